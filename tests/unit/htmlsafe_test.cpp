// Runs the built htmlsafe program with byte inputs through pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "agent/web/html_entities.h"

// Handed to posix_spawn so that the program gets the environment of the test.
extern char** environ;

namespace {

struct FilterRun {
    std::string out;
    std::string err;
    // Stays -1 if the program could not be started, and is set to -1 if it ended by a signal.
    int exitCode = -1;
};

// Reads until end of file or an error. End of file comes only when every write end of the pipe is
// closed, including the caller's own copy.
std::string readAll(int fd) {
    std::string all;
    char piece[65536];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) all.append(piece, n);
    return all;
}

FilterRun runHtmlsafe(const std::string& input, const char* argument = nullptr) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 as 0,
    // 1 and 2 stay open. Otherwise the program would hold the write end of its own input and wait
    // for an end that cannot come.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = std::string(VELMO_BUILD_DIR) + "/htmlsafe";
    // A null argument simply ends the list one place earlier, so one array serves both kinds of
    // call.
    char* argv[] = {&program[0], const_cast<char*>(argument), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The program's ends are closed here, because readAll would wait forever while this process
    // still held out[1] or err[1].
    close(in[0]);
    close(out[1]);
    close(err[1]);
    FilterRun run;
    if (spawned == 0) {
        // Writing needs its own thread: with input and output larger than a pipe holds, one thread
        // would block in write while the program blocks on its full output.
        std::thread writer([&] {
            size_t done = 0;
            while (done < input.size()) {
                ssize_t n = write(in[1], input.data() + done, input.size() - done);
                if (n <= 0) break;  // the program may stop reading at byte 26
                // write may take only part of the data, so the next round goes on from there.
                done += n;
            }
            // Gives the program its end of input.
            close(in[1]);
        });
        run.out = readAll(out[0]);
        run.err = readAll(err[0]);
        writer.join();
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        ADD_FAILURE() << "cannot start " << program;
        // No writer thread ran, so the write end is still open.
        close(in[1]);
    }
    close(out[0]);
    close(err[0]);
    return run;
}

// The expected output, worked out byte by byte.
std::string filtered(const std::string& input) {
    std::string out;
    // Unsigned, so that byte 0xe9 is looked up as 233 and not as a negative number.
    for (unsigned char c : input) {
        if (c == 26) break;
        // Dropping each CR and writing CR LF for each LF makes "a\nb" and "a\r\nb" come out alike.
        if (c == '\r') continue;
        if (c == '\n') {
            out += "\r\n";
        } else if (const char* entity = htmlEntity(c)) {
            out += entity;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

TEST(Htmlsafe, Cases) {
    // The ctrl-z input is written as two literals because "\x1acd" would be read as one long
    // hexadecimal escape.
    struct Case {
        const char* label;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty", "", ""},
        {"specials", "a<b & c>d", "a&lt;b &amp; c&gt;d"},
        {"quote", "say \"hi\"", "say &quot;hi&quot;"},
        {"latin-1", "\xe9", "&eacute;"},
        {"nbsp and yuml", "\xa0\xff", "&nbsp;&yuml;"},
        {"150 copied", "\x96", "\x96"},
        {"LF", "a\nb\n", "a\r\nb\r\n"},
        {"CR LF", "a\r\nb", "a\r\nb"},
        {"lone CR", "a\rb", "ab"},
        {"ctrl-z ends", "ab\x1a" "cd\n", "ab"},
        {"NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"apostrophe", "it's", "it's"},
    };
    for (const Case& c : cases) {
        FilterRun run = runHtmlsafe(c.in);
        EXPECT_EQ(run.out, c.out) << c.label;
        EXPECT_EQ(run.err, "") << c.label;
        EXPECT_EQ(run.exitCode, 0) << c.label;
    }
}

TEST(Htmlsafe, EveryByteOnce) {
    std::string input;
    for (int c = 0; c < 256; ++c) {
        if (c != 26) input += static_cast<char>(c);
    }
    input += '\x1a';  // last, since it ends the input
    std::string expected;
    for (int c = 0; c < 256; ++c) {
        if (c == 26 || c == '\r') continue;
        // Spelled out here instead of calling filtered(), so the specials are checked without the
        // table. Only codes from 160 on use it; 128 to 159 are copied.
        switch (c) {
            case '\n': expected += "\r\n"; break;
            case '"': expected += "&quot;"; break;
            case '&': expected += "&amp;"; break;
            case '<': expected += "&lt;"; break;
            case '>': expected += "&gt;"; break;
            default:
                if (c >= 160) {
                    expected += htmlEntity(c);
                } else {
                    expected += static_cast<char>(c);
                }
        }
    }
    FilterRun run = runHtmlsafe(input);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Htmlsafe, LargeInputAcrossBlocks) {
    std::string input;
    // The growing number shifts the line ends to varying offsets, and each line is followed by a
    // lone CR that must vanish.
    for (int i = 0; input.size() < 1000000; ++i) input += "line " + std::to_string(i) + " <\xe9>\r\n\r";
    FilterRun run = runHtmlsafe(input);
    EXPECT_EQ(run.out, filtered(input));
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Htmlsafe, ArgumentsAreIgnored) {
    FilterRun run = runHtmlsafe("<x>", "--help");
    EXPECT_EQ(run.out, "&lt;x&gt;");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}
