/*
 * Exercises a growing byte buffer that web requests are received into and pages are loaded, filled
 * in and sent from. The rule that ties the tests together is the closing NUL: it counts in the
 * length, and placeholders are replaced only in a buffer that ends with one, which keeps images
 * and other binary content unchanged. Files and sockets are real ones, made in temporary folders
 * or as connected pairs, so short reads, early closes and blocking calls behave as they do in use.
 */
#include "agent/web/buffer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/web/builtin_files.h"
#include "agent/web/parameters.h"

namespace {

// Takes the full length, so NUL bytes inside and at the end take part in a comparison. toString
// stops at the first NUL and would hide them.
std::string bytesOf(const Buffer& buffer) { return std::string(buffer.getData(), buffer.getLength()); }

// Makes the buffer ready for replace, which does nothing without the closing NUL. The length
// becomes the text plus one.
Buffer& terminatedText(Buffer& buffer, const std::string& text) {
    buffer.append(text);
    buffer.terminate();
    return buffer;
}

const BuiltInFile* builtIn(const std::string& name) {
    for (int i = 0; i < builtInFileCount; ++i) {
        if (name == builtInFiles[i].name) return &builtInFiles[i];
    }
    return nullptr;
}

class TempDir {
public:
    TempDir() {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char pattern[] = "/tmp/velmo_buffer_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name, const std::string& content) const {
        std::string full = path + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before the path is returned. An existing file is overwritten.
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string path;
};

// A connected pair of plain stream sockets.
struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    // Runs before anyone reads, so the bytes must fit into the socket's own buffer. The longest
    // text sent this way is 3000 bytes.
    void write(const std::string& bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    void closeWriter() {
        close(fds[1]);
        // Marks the end as closed, so the destructor does not close a descriptor number that may
        // have been reused.
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// Returns only at end of stream or on an error, so the other side has to shut down its sending
// half first.
std::string readAll(int fd) {
    std::string all;
    char piece[4096];
    ssize_t n;
    while ((n = read(fd, piece, sizeof piece)) > 0) all.append(piece, n);
    return all;
}

}  // namespace

// Capacity moves in steps of 500 and only when needed: 1 + 499 bytes fill the first step exactly,
// the 501st opens the second, and 1001 bytes at once take three steps. After clear the data
// pointer still gives an empty string and not null.
TEST(Buffer, CapacityGrowsInSteps) {
    Buffer buffer;
    EXPECT_EQ(buffer.getCapacity(), 0u);
    buffer.append("x");
    EXPECT_EQ(buffer.getCapacity(), 500u);
    buffer.append(std::string(499, 'y'));
    EXPECT_EQ(buffer.getCapacity(), 500u);
    buffer.append("z");
    EXPECT_EQ(buffer.getCapacity(), 1000u);
    EXPECT_EQ(buffer.getLength(), 501);

    Buffer big;
    big.append(std::string(1001, 'a'));
    EXPECT_EQ(big.getCapacity(), 1500u);
    big.clear();
    EXPECT_EQ(big.getCapacity(), 0u);
    EXPECT_EQ(big.getLength(), 0);
    EXPECT_STREQ(big.getData(), "");
}

TEST(Buffer, AppendForms) {
    Buffer buffer;
    buffer.append("text");
    // The cast picks the text overload, for which null adds nothing.
    buffer.append(static_cast<const char*>(nullptr));
    buffer.append(-42);
    buffer.append(std::string("line"), true);
    buffer.append(std::string("more"));
    buffer.append("\x01\x00\x02", 3);
    buffer.appendCrLf();
    buffer.terminate();
    // 4 + 3 + 5 + 4 + 3 + 2 + 1 = 22 bytes, where the 5 is "line" with the line end that its
    // second argument asks for.
    EXPECT_EQ(bytesOf(buffer), std::string("text-42line\nmore\x01\x00\x02\r\n\0", 22));
    EXPECT_EQ(buffer.toString(), "text-42line\nmore\x01");
}

TEST(Buffer, AppendOfItsOwnBytes) {
    Buffer buffer;
    buffer.append(std::string(400, 'a'));
    // 800 bytes exceed the first 500, so the storage is replaced while the source still points
    // into the old block. The bytes must be copied before that block is released.
    buffer.append(buffer.getData(), 400);  // crosses a reallocation
    EXPECT_EQ(bytesOf(buffer), std::string(800, 'a'));
}

// Each call cuts one line off in place. CR LF counts as a single break, and a lone CR or LF also
// ends a line. A break at the very end yields one more empty line, as does an empty buffer, and
// after that getLine keeps returning null.
TEST(Buffer, GetLineSplitsInPlace) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {std::string("a\r\nb\nc\0", 7), {"a", "b", "c"}},
        {"a\r\nb\nc", {"a", "b", "c"}},  // terminated by getLine itself
        {"x\r\n\r\nbody", {"x", "", "body"}},
        {"one\rtwo\n", {"one", "two", ""}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        Buffer buffer;
        buffer.append(c.bytes.data(), c.bytes.size());
        std::vector<std::string> lines;
        while (char* line = buffer.getLine()) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.bytes;
        EXPECT_EQ(buffer.getLine(), nullptr);
    }
}

TEST(Buffer, ReplaceCases) {
    // Inserted text is not searched again, otherwise "$x" replaced by "$x$x" would never end. An
    // empty name, a null value or a value equal to the name counts as no replacement. Names match
    // without regard to word ends, so "$time" also hits the front of "$timeLimit".
    struct Case {
        std::string text;
        const char* name;
        const char* value;
        int count;
        std::string after;
    } cases[] = {
        {"$x and $x", "$x", "$x$x", 2, "$x$x and $x$x"},
        {"<$a>", "$a", "", 1, "<>"},
        {"no placeholder", "$a", "v", 0, "no placeholder"},
        {"$a", "$a", "$a", 0, "$a"},
        {"$a", "$a", nullptr, 0, "$a"},
        {"$a", "", "v", 0, "$a"},
        {"$time $timeLimit", "$time", "5", 2, "5 5Limit"},
    };
    for (const Case& c : cases) {
        Buffer buffer;
        terminatedText(buffer, c.text);
        EXPECT_EQ(buffer.replace(c.name, c.value), c.count) << c.text;
        EXPECT_EQ(buffer.toString(), c.after) << c.text;
        EXPECT_EQ(buffer.getLength(), static_cast<int>(c.after.size()) + 1) << c.text;
    }
}

TEST(Buffer, ReplaceNeedsATerminatedBufferAndStopsAtTheFirstNul) {
    Buffer open;
    open.append("$a");
    EXPECT_EQ(open.replace("$a", "v"), 0);

    Buffer buffer;
    // The string's own last byte is the NUL that makes this buffer count as terminated. The second
    // "$a" lies behind the first NUL and stays, so the length goes from 6 to 6 - 2 + 5 = 9.
    buffer.append(std::string("$a\0$a\0", 6));
    EXPECT_EQ(buffer.replace("$a", "value"), 1);
    EXPECT_EQ(bytesOf(buffer), std::string("value\0$a\0", 9));
}

TEST(Buffer, ReplaceValueKinds) {
    Buffer buffer;
    terminatedText(buffer, "$i $s $o");
    std::ostringstream stream;
    stream << "out" << 7;
    EXPECT_EQ(buffer.replace("$i", -3), 1);
    EXPECT_EQ(buffer.replace(std::string("$s"), std::string("str")), 1);
    EXPECT_EQ(buffer.replace("$o", stream), 1);
    EXPECT_EQ(buffer.toString(), "-3 str out7");
}

TEST(Buffer, ReplaceGrowsTheNominalCapacity) {
    Buffer buffer;
    terminatedText(buffer, "$a");  // 3 bytes, capacity 500
    EXPECT_EQ(buffer.replace("$a", std::string(600, 'v')), 1);
    // The text grows by 598 bytes to 601, and the capacity rises by 1000, although 1000 in all
    // would have held it.
    EXPECT_EQ(buffer.getCapacity(), 500u + 1000u);
}

// Each "$v " of 3 bytes becomes "value " of 6, plus the closing NUL. Moving the whole rest of the
// text for every match would copy it 50000 times.
TEST(Buffer, ReplaceManyPlaceholders) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "$v ";
    Buffer buffer;
    terminatedText(buffer, text);
    EXPECT_EQ(buffer.replace("$v", "value"), 50000);
    EXPECT_EQ(buffer.getLength(), 50000 * 6 + 1);
}

TEST(Buffer, ReplaceParameters) {
    Parameters params("time=5&host=%3Cb%3E&a=short&tag=%24host");
    Buffer plain;
    terminatedText(plain, "$timeLimit $host $a $tag");
    // Three of the four placeholders are filled and "$a" stays, although a has a value. The
    // "$host" that arrives as the value of tag is not expanded in turn.
    EXPECT_EQ(plain.replaceParameters(params, false), 3);
    EXPECT_EQ(plain.toString(), "5Limit <b> $a $host");

    params.setParameter("text", "\"x\" & <y>\r\n");
    params.addDollarNames();
    Buffer form;
    terminatedText(form, "<input value=\"$text\"> $host $$text");
    // With true, values are escaped for use inside HTML: quotes, ampersands and angle brackets
    // become entities, and the CR turns into a blank. Of "$$text" only the second dollar belongs
    // to the placeholder.
    EXPECT_EQ(form.replaceParameters(params, true), 3);
    EXPECT_EQ(form.toString(), "<input value=\"&quot;x&quot; &amp; &lt;y&gt; \n\"> &lt;b&gt; $&quot;x&quot; &amp; &lt;y&gt; \n");
}

// Only the part after the last slash is looked up, with case respected and a backslash taken as
// part of the name. A failed lookup leaves the buffer empty.
TEST(Buffer, LoadBuiltInByBaseName) {
    const BuiltInFile* status = builtIn("status.htm");
    ASSERT_NE(status, nullptr);
    for (const char* path : {"status.htm", "/some/web/root/status.htm", "plugins/x/status.htm"}) {
        Buffer buffer;
        ASSERT_TRUE(buffer.loadBuiltIn(path)) << path;
        EXPECT_EQ(buffer.getLength(), status->length + 1) << path;
        EXPECT_EQ(buffer.getData()[buffer.getLength() - 1], '\0');
        EXPECT_EQ(std::memcmp(buffer.getData(), status->data, status->length), 0);
    }
    Buffer other;
    EXPECT_FALSE(other.loadBuiltIn("dir\\status.htm"));
    EXPECT_FALSE(other.loadBuiltIn("Status.htm"));
    EXPECT_FALSE(other.loadBuiltIn("missing.htm"));
    EXPECT_EQ(other.getLength(), 0);
}

// The folder does not exist, so loadFile must have found the image among the built-in files. With
// no closing NUL, replace leaves it alone even though "GIF" would be a plausible match.
TEST(Buffer, BuiltInImagesAreNotTerminated) {
    const BuiltInFile* image = builtIn("running.gif");
    ASSERT_NE(image, nullptr);
    Buffer buffer;
    ASSERT_TRUE(buffer.loadFile("/nowhere/running.gif"));
    EXPECT_EQ(buffer.getLength(), image->length);
    EXPECT_EQ(buffer.replace("GIF", "x"), 0);
}

TEST(Buffer, LoadFileFromDisk) {
    TempDir dir;
    std::string text = dir.file("page.txt", "hello $who");
    std::string image = dir.file("pic.gif", std::string("GIF89a\0\x01", 8));
    // A built-in page wins over a file of the same name on disk, which the length checked at the
    // end shows.
    std::string builtInName = dir.file("status.htm", "from disk");

    Buffer page;
    ASSERT_TRUE(page.loadFile(text));
    EXPECT_EQ(bytesOf(page), std::string("hello $who\0", 11));
    EXPECT_EQ(page.replace("$who", "you"), 1);

    Buffer gif;
    ASSERT_TRUE(gif.loadFile(image));
    EXPECT_EQ(bytesOf(gif), std::string("GIF89a\0\x01", 8));
    EXPECT_EQ(gif.replace("GIF", "x"), 0);

    Buffer status;
    ASSERT_TRUE(status.loadFile(builtInName));
    EXPECT_EQ(status.getLength(), builtIn("status.htm")->length + 1);
}

// Opening a pipe for reading normally waits for a writer, and there is none here, so the refusal
// must come without blocking.
TEST(Buffer, LoadFileRefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::string fifo = dir.path + "/pipe.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.path, dir.path + "/missing.txt", fifo, std::string("/dev/null")}) {
        Buffer buffer;
        EXPECT_FALSE(buffer.loadFile(path)) << path;
        EXPECT_EQ(buffer.getLength(), 0) << path;
    }
}

TEST(Buffer, LoadLargeFile) {
    TempDir dir;
    std::string content;
    // Running numbers make each part of the content different, so a lost or swapped block would
    // show. The file gets no closing NUL.
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
    std::string path = dir.file("big.bin", content);
    Buffer buffer;
    ASSERT_TRUE(buffer.loadFile(path));
    EXPECT_EQ(bytesOf(buffer), content);
}

TEST(Buffer, SaveToFile) {
    TempDir dir;
    const std::string bytes("a\r\nb\0\xff", 6);
    Buffer buffer;
    buffer.append(bytes.data(), bytes.size());
    std::string path = dir.path + "/saved.bin";
    // The file already holds 24 bytes and only 6 are saved, so leftovers would show if it were not
    // cut first.
    dir.file("saved.bin", "older and longer content");
    ASSERT_TRUE(buffer.saveToFile(path));
    std::ifstream in(path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, bytes);

    std::string bad = dir.path + "/no/such/folder/x.txt";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(buffer.saveToFile(bad));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File open for file " + bad + " failed\n");
}

TEST(Buffer, ReceiveRequestEndsAtTheEmptyLine) {
    // Receiving goes on until the empty line is complete, and body bytes that came in the same
    // piece are kept. In the third case the first 500 bytes end after the first CR LF, 5 + 493 +
    // 2, so the end is seen only when the next piece is joined to it.
    struct Case {
        std::string sent;
        size_t held;
    } cases[] = {
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\nbody", 31},
        {"GET / HTTP/1.0\nHost: a\n\nbody", 28},
        // The empty line straddles the first 500-byte piece.
        {"GET /" + std::string(493, 'x') + "\r\n\r\nrest", 506},
        {"GET /" + std::string(494, 'x') + "\n\nrest", 505},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        pair.write(c.sent);
        Buffer buffer;
        // Starts with the opposite of the expected value, so the test notices if the call does not
        // set it.
        bool closed = true;
        EXPECT_EQ(buffer.receiveRequest(pair.fds[0], closed, SIZE_MAX, 5000), ReceiveEnd::HeadComplete);
        EXPECT_FALSE(closed);
        EXPECT_EQ(static_cast<size_t>(buffer.getLength()), c.held);
        EXPECT_EQ(bytesOf(buffer), c.sent.substr(0, c.held));
    }
}

TEST(Buffer, ReceiveRequestWithoutDeadline) {
    SocketPair pair;
    pair.write("GET / HTTP/1.0\r\n\r\n");
    Buffer buffer;
    bool closed = true;
    EXPECT_EQ(buffer.receiveRequest(pair.fds[0], closed), ReceiveEnd::HeadComplete);
    EXPECT_FALSE(closed);
}

TEST(Buffer, ReceiveRequestClosedTooLargeTimedOut) {
    {
        SocketPair pair;
        pair.write("GET / HTTP/1.0\r\n");
        // The stream ends before the empty line. What has arrived stays in the buffer.
        pair.closeWriter();
        Buffer buffer;
        bool closed = false;
        EXPECT_EQ(buffer.receiveRequest(pair.fds[0], closed, SIZE_MAX, 5000), ReceiveEnd::Closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(buffer.toString(), "GET / HTTP/1.0\r\n");
    }
    {
        SocketPair pair;
        pair.write(std::string(3000, 'x'));
        Buffer buffer;
        bool closed = true;
        // The limit is tested after each 500-byte piece: 1000 bytes are not yet over it, 1500 are,
        // and the rest of the 3000 stays unread.
        EXPECT_EQ(buffer.receiveRequest(pair.fds[0], closed, 1000, 5000), ReceiveEnd::TooLarge);
        EXPECT_FALSE(closed);
        EXPECT_GT(buffer.getLength(), 1000);
        EXPECT_LE(buffer.getLength(), 1500);
    }
    {
        SocketPair pair;
        pair.write("GET / HTTP/1.0\r\n");
        Buffer buffer;
        bool closed = true;
        // The writer stays open and silent, so only the 50 ms limit can end the wait.
        EXPECT_EQ(buffer.receiveRequest(pair.fds[0], closed, SIZE_MAX, 50), ReceiveEnd::TimedOut);
        EXPECT_FALSE(closed);
    }
}

TEST(Buffer, SendWritesEveryByte) {
    SocketPair pair;
    std::string content(1024 * 1024, 'x');
    content[12345] = '\0';
    Buffer buffer;
    buffer.append(content.data(), content.size());
    std::string received;
    // A megabyte is more than a socket normally holds, so send would block without a reader
    // running beside it.
    std::thread reader([&] { received = readAll(pair.fds[1]); });
    EXPECT_TRUE(buffer.send(pair.fds[0], false));
    // With false, send leaves the socket open. The reader sees the end of the stream only through
    // this call, and join would wait forever without it.
    shutdown(pair.fds[0], SHUT_WR);
    reader.join();
    EXPECT_EQ(received, content);
}

TEST(Buffer, SendAndCloseOnALoopbackConnection) {
    wsaStartup();
    SOCKET listener = sockSocket(false);
    ASSERT_NE(listener, INVALID_SOCKET);
    // The port stays zero, so the system picks a free one, and sockGetSockName then fetches it for
    // the client.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sockBind(listener, address), 0);
    ASSERT_EQ(sockListen(listener, 1), 0);
    ASSERT_EQ(sockGetSockName(listener, &address), 0);
    SOCKET client = sockSocket(false);
    // Connecting before the accept does not block, because the listening socket queues the
    // connection.
    ASSERT_EQ(sockConnect(client, address), 0);
    SOCKET server = sockAccept(listener, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);

    Buffer reply;
    reply.append("HTTP/1.0 200 Ok\r\n\r\nbody");
    std::string received;
    std::thread reader([&] {
        char piece[100];
        int n;
        while ((n = sockRecv(client, piece, sizeof piece)) > 0) received.append(piece, n);
        sockShutdownSend(client);  // lets the gentle close finish at once
    });
    EXPECT_TRUE(reply.send(server, true));
    reader.join();
    EXPECT_EQ(received, "HTTP/1.0 200 Ok\r\n\r\nbody");
    EXPECT_NE(sockClose(server), 0);  // already closed by send
    sockClose(client);
    sockClose(listener);
}

// 4 threads x 1000 appends x 2 bytes make 8000. A smaller length would mean that two appends had
// overwritten each other.
TEST(Buffer, SharedBetweenThreads) {
    Buffer buffer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&buffer] {
            for (int i = 0; i < 1000; ++i) buffer.append("ab", 2);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(buffer.getLength(), 8000);
}
