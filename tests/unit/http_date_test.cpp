/*
 * Checks the parsing of HTTP dates into seconds since 1970 and the helpers for it: name lookup,
 * leap years and the conversion of a broken-down UTC time. parseHttpDate answers -1 for a text it
 * refuses, which keeps 0 free for the first second of 1970. The conversion is compared with
 * gmtime_r across the accepted years.
 */
#include "agent/web/http_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

TEST(HttpDate, AcceptedForms) {
    const int64_t sunday = 784111777;  // Sun, 06 Nov 1994 08:49:37 UTC
    // The weekday may be missing, the time may stand before the date, and GMT may precede the
    // year. Names match in any case, short or in full. The leap second 23:59:60 counts as the next
    // midnight, so 31 Dec 1998 gives 1 Jan 1999.
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
        {"Sunday, 06-Nov-94 08:49:37 GMT", sunday},
        {"Sun Nov 6 08:49:37 GMT 1994", sunday},
        {"06 nov 1994 08:49:37 GMT", sunday},
        {"06-Nov-1994 08:49:37 GMT", sunday},
        {"08:49:37 GMT 06-Nov-1994", sunday},
        {"08:49:37 GMT 6 Nov 1994", sunday},
        {" \tSUNDAY, 06 NOVEMBER 1994 08:49:37 GMT \t", sunday},
        {"Sun,06   Nov 1994 08:49:37   GMT", sunday},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"01 Jan 70 00:00:00 GMT", 0},
        {"01 Jan 69 00:00:00 GMT", 3124224000},    // two digits below 70: 20xx
        {"01 Jan 104 00:00:00 GMT", 1072915200},   // years since 1900
        {"29 Feb 2000 00:00:00 GMT", 951782400},
        {"01 Mar 2000 00:00:00 GMT", 951868800},
        {"01 Mar 2100 00:00:00 GMT", 4107542400},
        {"01 Jan 2101 00:00:00 GMT", 4133980800},
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},  // past 32 bits
        {"31 Dec 9999 23:59:59 GMT", 253402300799},
        {"31 Dec 1998 23:59:60 GMT", 915148800},   // leap second
    };
    for (const Case& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.expected) << c.text;
}

TEST(HttpDate, RejectedTexts) {
    // GMT is required and nothing but blanks and tabs may follow the date, so even a line end is
    // refused. Years run from 1970 to 9999, and second 61 is one past the leap second.
    const char* cases[] = {
        "",
        "   ",
        "Sun Nov  6 08:49:37 1994",             // C-library form without GMT
        "Xyz, 06 Nov 1994 08:49:37 GMT",         // weekday unknown
        "Sun, 06 Novem 1994 08:49:37 GMT",       // month unknown
        "Sun, 06 Nov 1994 08:49:37 GMT trailing",
        "Sun, 06 Nov 1994 08:49:37 GMTX",
        "Sun, 06 Nov 1994 08:49:37 GMT\r\n",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:61 GMT",
        "Sun, 06 Nov 1969 08:49:37 GMT",
        "Sun, 06 Nov 10000 08:49:37 GMT",
        "Sun, 06 Nov 99999999999999999999 08:49:37 GMT",
        "Sun, -6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37",
    };
    for (const char* text : cases) EXPECT_EQ(parseHttpDate(text), -1) << text;
    EXPECT_EQ(parseHttpDate(nullptr), -1);
    // A word far longer than a weekday name must be refused like any other unknown word.
    std::string longWord(500, 'a');
    EXPECT_EQ(parseHttpDate((longWord + ", 06 Nov 1994 08:49:37 GMT").c_str()), -1);
}

TEST(HttpDate, NameLookupLowerCasesInPlace) {
    const char* weekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    const char* longWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i) {
        for (const char* name : {weekdays[i], longWeekdays[i]}) {
            std::string word = name;
            // Starts at a value that no name has, so a lookup that returns true without setting
            // the number is noticed. Numbers count from 0 for Sunday and January, as in std::tm.
            int number = -1;
            EXPECT_TRUE(lookupWeekday(&word[0], number)) << name;
            EXPECT_EQ(number, i) << name;
        }
    }
    const char* months[] = {"JAN", "feb", "Mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const char* longMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                                "August", "September", "October", "November", "December"};
    for (int i = 0; i < 12; ++i) {
        for (const char* name : {months[i], longMonths[i]}) {
            std::string word = name;
            int number = -1;
            EXPECT_TRUE(lookupMonth(&word[0], number)) << name;
            EXPECT_EQ(number, i) << name;
        }
    }
    // An array and not a pointer to a literal, because the lookup writes the lower case letters
    // back into it.
    char word[] = "NOVEMBER";
    int number = 0;
    EXPECT_TRUE(lookupMonth(word, number));
    EXPECT_STREQ(word, "november");

    for (const char* unknown : {"", "novem", "mayy", "sunday2", "tues"}) {
        std::string copy = unknown;
        // Gives the empty text a character of its own to point at. Names must match whole: "novem"
        // is too short and "mayy" too long.
        copy.push_back('\0');
        EXPECT_FALSE(lookupMonth(&copy[0], number)) << unknown;
        EXPECT_FALSE(lookupWeekday(&copy[0], number)) << unknown;
    }
}

// Centuries are leap years only when 400 divides them: 2000 is one, 1900 and 2100 are not.
TEST(HttpDate, LeapYears) {
    EXPECT_TRUE(isLeapYear(2000));
    EXPECT_TRUE(isLeapYear(2004));
    EXPECT_FALSE(isLeapYear(1900));
    EXPECT_FALSE(isLeapYear(2100));
    EXPECT_FALSE(isLeapYear(2023));
}

TEST(HttpDate, UtcToSecondsAgreesWithTheCLibrary) {
    // Every 13th day from 1970 to 9999, at a time of day that moves along.
    for (int64_t day = 0; day < 2932896; day += 13) {
        // Day 13 gets 13 * 7919 % 86400 = 16547 seconds, that is 04:35:47, so hours, minutes and
        // seconds vary along with the date.
        const time_t seconds = static_cast<time_t>(day * 86400 + (day * 7919) % 86400);
        std::tm broken{};
        ASSERT_NE(gmtime_r(&seconds, &broken), nullptr);
        ASSERT_EQ(utcToSeconds(broken), static_cast<int64_t>(seconds)) << day;
    }
    std::tm badMonth{};
    // Months run from 0 to 11; 12 must give an error and not roll over into the next year.
    badMonth.tm_mon = 12;
    EXPECT_EQ(utcToSeconds(badMonth), -1);
}
