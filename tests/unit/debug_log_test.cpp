// Only the pure helpers: the log file itself is shared by every test process.
#include "netlib/debug_log.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netlib/agent_log.h"
#include "netlib/log_text.h"
#include "netlib/timestamp.h"

namespace {

// GCC refuses an attribute after the parameter list of a definition, hence the separate
// declaration. It lets the compiler check each call's values against its format.
std::string logText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string logText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatLogText(format, args);
    va_end(args);
    return text;
}

// What a hostile value holds: a cleared screen, a new window title, a bell.
const char* const kEscapes = "\x1b[2J\x1b]0;TITLE\x07";

}  // namespace

// The rows include the leap day of 2000, a century year that has one, and 2147483648, one past the
// largest signed 32-bit number.
TEST(DebugLog, HttpTimeText) {
    struct Case {
        long long seconds;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08 GMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(httpTimeText(c.seconds), c.text) << c.seconds;
    // The current time changes from run to run, so only the fixed width of the form is compared.
    EXPECT_EQ(currentGmtText().size(), std::string("Thu, 01 Jan 1970 00:00:00 GMT").size());
}

TEST(AgentLog, PiecesAndNumbersMakeOneText) {
    AgentLog log;
    EXPECT_EQ(log.text(), "");
    // Nothing is added between or after the pieces; blanks and line ends come from the caller.
    log.write("Stop thread forcibly: ", 42, "\n");
    log.write(std::string("a"), ' ', -1, "\n");
    log.append("raw");
    EXPECT_EQ(log.text(), "Stop thread forcibly: 42\na -1\nraw");
}

TEST(AgentLog, ValuesCannotHoldControlBytesOrEndTheLine) {
    AgentLog log;
    const char* pointer = "p\r\n";
    // The kind of argument decides. String objects, char pointers and the single '\a' are values,
    // so their control bytes are escaped and a line end becomes \x0a, while the literal "\tx\n"
    // keeps its own. Text given to append() keeps tabs and line ends, but its 0x7f is still
    // escaped.
    log.write("Refused ", std::string(kEscapes) + "\nforged line", " from ", pointer, ' ', '\a', "\tx\n");
    log.append("made\tby the agent\n\x7f\n");
    EXPECT_EQ(log.text(),
              "Refused \\x1b[2J\\x1b]0;TITLE\\x07\\x0aforged line from p\\x0d\\x0a \\x07\tx\n"
              "made\tby the agent\n\\x7f\n");
}

TEST(DebugLog, ConvertedValuesAreEscapedAndTheFormatsOwnTextStays) {
    // The reported value, and the format's own line ends.
    EXPECT_EQ(logText("Command=%s\nrootDir=%s\n", kEscapes, "a\nb\tc"),
              "Command=\\x1b[2J\\x1b]0;TITLE\\x07\nrootDir=a\\x0ab\tc\n");
    EXPECT_EQ(logText("%c|%c|%s", 7, 'x', "\x7f\x1f "), "\\x07|x|\\x7f\\x1f ");
    // Everything else as printf has it.
    char expected[200];
    snprintf(expected, sizeof expected, "%d|%5.2f|%-4s|%*d|%.*s|%lld|%zu|%#x|%%|%+i|%lu|%e|%.3s|%-*d|%.*s|",
             -12, 3.14159, "ab", 6, 42, 2, "xyz", 1LL << 40, static_cast<size_t>(7), 255, 5, 9UL, 0.5, "abcdef", -5,
             3, -1, "all");
    // The * forms take extra arguments, so a miscount would shift all later values: in %*d the 6
    // is the width and 42 the number. A precision of -1 counts as none, which prints "all" whole.
    EXPECT_EQ(logText("%d|%5.2f|%-4s|%*d|%.*s|%lld|%zu|%#x|%%|%+i|%lu|%e|%.3s|%-*d|%.*s|", -12, 3.14159, "ab", 6, 42,
                      2, "xyz", 1LL << 40, static_cast<size_t>(7), 255, 5, 9UL, 0.5, "abcdef", -5, 3, -1, "all"),
              expected);
    EXPECT_EQ(logText("line\n"), "line\n");
    // Width and precision count the bytes before escaping: a line end under %5s gets four blanks,
    // then \x0a.
    EXPECT_EQ(logText("%s|%5s|%-3c|%.2s", "", "\n", '\r', "\x1b\x1b\x1b"), "|    \\x0a|\\x0d  |\\x1b\\x1b");
}

TEST(AgentLog, ConcurrentWritersLeaveWholeLines) {
    AgentLog log;
    const int writers = 8, lines = 500;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&log, w] {
            for (int i = 0; i < lines; ++i) log.write("writer ", w, " line ", i, " end\n");
        });
    }
    std::string snapshot;
    for (int i = 0; i < 50; ++i) snapshot = log.text();  // readers meanwhile
    for (auto& t : threads) t.join();

    std::istringstream in(log.text());
    std::vector<int> next(writers, 0);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        int w = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line;
        ASSERT_TRUE(w >= 0 && w < writers) << line;
        // The sscanf above ignores what follows the second number, so the whole line is rebuilt
        // and compared to catch pieces mixed in from other writers.
        ASSERT_EQ(line, "writer " + std::to_string(w) + " line " + std::to_string(i) + " end");
        EXPECT_EQ(i, next[w]++) << line;  // each writer's lines in its own order
        ++count;
    }
    // The total, 8 * 500 = 4000, also catches lines lost at the end of a writer's run, which leave
    // no gap in its numbering.
    EXPECT_EQ(count, writers * lines);
}
