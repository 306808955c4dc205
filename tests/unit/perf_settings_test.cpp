// The engine's one-letter options.
#include "agent/tests/perf_settings.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// A fraction is scaled before it becomes whole, so "1.5k" is 1.5 * 1024 = 1536. "5G" does not fit
// in 32 bits, hence the int64_t, and text without a number counts as 0.
TEST(PerfSettings, ByteCountsCountInStepsOf1024WhateverTheLetterCase) {
    struct Case {
        const char* text;
        int64_t amount;
    } cases[] = {
        {"1m", 1048576},     {"1M", 1048576},       {"2g", 2147483648LL}, {"1.5k", 1536},
        {"1000000", 1000000}, {"5G", 5368709120LL}, {"", 0},              {"x", 0},
    };
    for (const Case& c : cases) {
        PerfSettings settings;
        settings.interpret('n', c.text);
        EXPECT_EQ(settings.amount, c.amount) << c.text;
    }
}

// Each case checks both fields, so a letter that changes the wrong one fails too. Short intervals
// and "nan" rise to 0.5; "2.9" seconds is cut to 2, and 1e30 stops at INT_MAX instead of
// overflowing. The unknown 'q' shows the defaults, 0.0 and 10.
TEST(PerfSettings, IntervalIsAtLeastHalfASecondAndTheTimeLimitWholeSeconds) {
    struct Case {
        char letter;
        const char* text;
        double interval;
        int timeLimit;
    } cases[] = {
        {'i', "0.2", 0.5, 10}, {'i', "2.7", 2.7, 10},       {'i', "0", 0.5, 10},
        {'i', "nan", 0.5, 10}, {'t', "2.9", 0.0, 2},        {'t', "30", 0.0, 30},
        {'t', "1e30", 0.0, INT_MAX}, {'t', "nan", 0.0, 0}, {'q', "7", 0.0, 10},
    };
    for (const Case& c : cases) {
        PerfSettings settings;
        settings.interpret(c.letter, c.text);
        EXPECT_DOUBLE_EQ(settings.interval, c.interval) << c.letter << " " << c.text;
        EXPECT_EQ(settings.timeLimit, c.timeLimit) << c.letter << " " << c.text;
        EXPECT_EQ(settings.amount, 2147483647) << "the byte count keeps its default";
    }
}

}  // namespace
