// The platform's file access: whole-file reads of regular files only,
// replacement through a temporary file with the mode kept, and deadlines.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/threads.h"
#include "platform/win_errors.h"
#include "shared/ended_process.h"

namespace {

// A scratch folder for one test, created under a unique name and removed with its content when the
// test ends, also when an ASSERT returns early.
class Folder {
public:
    Folder() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char pattern[] = "/tmp/velmo_files_XXXXXX";
        if (!mkdtemp(pattern)) abort();
        path_ = pattern;
    }
    ~Folder() { removeTree(path_); }
    std::string file(const char* name) const { return joinPath(path_, name); }
    // Tests compare the result with sorted lists, so they rely on listDirectory delivering names
    // in that order.
    std::vector<std::string> names() const {
        std::vector<DirectoryEntry> entries;
        listDirectory(path_, entries);
        std::vector<std::string> result;
        for (const DirectoryEntry& e : entries) result.push_back(e.name);
        return result;
    }

private:
    std::string path_;
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    // The mask drops the file type and keeps the permission bits. A file that cannot be examined
    // gives 0, which shows up as a wrong mode in the comparisons.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(Files, ReadWholeFileTakesRegularFilesOnly) {
    Folder folder;
    // The length is given because the text holds a zero byte, at which the constructor would
    // otherwise stop after "a".
    const std::string bytes("a\0b\r\n\xff", 6);
    ASSERT_TRUE(replaceFile(folder.file("data"), bytes, kPrivateFileMode));
    // The old content has to be replaced, not appended to.
    std::string read = "stale";
    ASSERT_TRUE(readWholeFile(folder.file("data"), read));
    EXPECT_EQ(read, bytes);

    const std::string big(300000, 'x');  // more than one read
    ASSERT_TRUE(replaceFile(folder.file("big"), big, kPrivateFileMode));
    ASSERT_TRUE(readWholeFile(folder.file("big"), read));
    EXPECT_EQ(read.size(), big.size());

    EXPECT_FALSE(readWholeFile(folder.file("missing"), read));
    EXPECT_EQ(GetLastError(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    // An ordinary open of a FIFO for reading blocks until a writer comes, so a reader that did not
    // guard against this would hang here.
    ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(readWholeFile(folder.file("fifo"), read));  // refused at once, nobody writes it
    ASSERT_EQ(mkdir(folder.file("dir").c_str(), 0700), 0);
    EXPECT_FALSE(readWholeFile(folder.file("dir"), read));
}

TEST(Files, AnOpenedFileTellsWhatWasOpenedBeforeItIsRead) {
    Folder folder;
    ASSERT_TRUE(replaceFile(folder.file("target"), "first", kPrivateFileMode));
    ASSERT_EQ(symlink(folder.file("target").c_str(), folder.file("link").c_str()), 0);
    OpenedFile file;
    ASSERT_TRUE(file.open(folder.file("link")));
    // The expected path is resolved as well, since the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(file.realPath(), resolvedPath(folder.file("target")));
    EXPECT_TRUE(file.info().isRegularFile);
    EXPECT_EQ(file.info().size, 5);
    // Nothing is read until asked: the file written in place meanwhile is what comes.
    FILE* writer = fopen(folder.file("target").c_str(), "r+");
    ASSERT_NE(writer, nullptr);
    // Opened with "r+", the file is overwritten in place and stays the one already open;
    // replaceFile would put a new file under the name instead. "later" has the five bytes of
    // "first", so the size taken at opening still holds.
    fputs("later", writer);
    // Closing flushes the buffered bytes, which must reach the file before readAll.
    fclose(writer);
    std::string read;
    ASSERT_TRUE(file.readAll(read));
    EXPECT_EQ(read, "later");

    ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
    OpenedFile fifo;
    ASSERT_TRUE(fifo.open(folder.file("fifo")));  // at once, nobody writes it
    EXPECT_TRUE(fifo.info().exists);
    EXPECT_FALSE(fifo.info().isRegularFile);
    EXPECT_FALSE(fifo.readAll(read));
    OpenedFile missing;
    EXPECT_FALSE(missing.open(folder.file("missing")));
    EXPECT_TRUE(lastErrorIsNotFound());
}

TEST(Files, ReplaceFileKeepsTheModeAndLeavesNoTemporaryFile) {
    Folder folder;
    const std::string script = folder.file("run.sh");
    ASSERT_TRUE(replaceFile(script, "one", kPublicFileMode));
    EXPECT_EQ(modeOf(script), kPublicFileMode);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ASSERT_TRUE(replaceFile(script, "two", kPrivateFileMode));
    EXPECT_EQ(modeOf(script), 0755u) << "an existing file keeps its mode";
    ASSERT_TRUE(replaceFile(folder.file("key"), "k", kPrivateFileMode));
    EXPECT_EQ(modeOf(folder.file("key")), kPrivateFileMode);

    std::string read;
    ASSERT_TRUE(readWholeFile(script, read));
    EXPECT_EQ(read, "two");
    // Empty content is valid and leaves an empty file.
    ASSERT_TRUE(replaceFile(script, "", kPublicFileMode));
    ASSERT_TRUE(readWholeFile(script, read));
    EXPECT_EQ(read, "");

    // A folder in the way: nothing replaced, nothing left behind.
    ASSERT_EQ(mkdir(folder.file("dir").c_str(), 0700), 0);
    // The two failures differ: here the target is a folder, which a file cannot replace, and in
    // the next line the folder that should hold the file does not exist.
    EXPECT_FALSE(replaceFile(folder.file("dir"), "x", kPublicFileMode));
    EXPECT_FALSE(replaceFile(folder.file("nowhere/file"), "x", kPublicFileMode));
    std::vector<std::string> names = folder.names();
    // The full listing is compared, so a leftover temporary file would show under whatever name it
    // had.
    EXPECT_EQ(names, (std::vector<std::string>{"dir", "key", "run.sh"}));
}

TEST(Files, TemporaryFilesLeftByWritersThatAreGoneAreRemoved) {
    Folder folder;
    const pid_t gone = endedProcessId();
    ASSERT_GT(gone, 0);
    // The child only sleeps, to supply the id of a living process other than this one. Should
    // pause() return, _exit ends it without running the parent's cleanup, which would delete the
    // folder.
    pid_t living = fork();
    if (living == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(living, 0);
    // The name carries the writer's process id, as in .tmp-123-0-value for process 123.
    auto temporary = [](pid_t writer, const char* name) {
        return ".tmp-" + std::to_string(writer) + "-0-" + name;
    };
    // Two of the six should go: the first, whose writer has ended, and the fourth, which gets an
    // old time below although its process lives. The files of this process and of the living child
    // stay, as do ".tmp-x", which holds no process id, and the ordinary "value".
    const std::string planted[] = {temporary(gone, "value"), temporary(getpid(), "mine"),
                                   temporary(living, "saving"), temporary(living, "stale"), ".tmp-x", "value"};
    for (const std::string& name : planted) ASSERT_TRUE(replaceFile(folder.file(name.c_str()), "x", kPrivateFileMode));
    // Hours old: its process id now names another process.
    const timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    // Index 3 is the "stale" file; both its times are moved back 7200 seconds, two hours.
    ASSERT_EQ(utimensat(AT_FDCWD, folder.file(planted[3].c_str()).c_str(), old, 0), 0);

    removeAbandonedTemporaryFiles(folder.file(""));
    // Killed only after the cleanup, which has to find the process alive. waitpid then collects it
    // so that no zombie remains.
    kill(living, SIGKILL);
    waitpid(living, nullptr, 0);
    std::vector<std::string> expected = {".tmp-x", planted[1], planted[2], "value"};
    // Process ids change from run to run and decide the order of the names, so the list is sorted
    // here instead of being written in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
}

TEST(Files, FileInfo) {
    Folder folder;
    ASSERT_TRUE(replaceFile(folder.file("f"), "12345", kPublicFileMode));
    FileInfo info;
    ASSERT_TRUE(fileInfo(folder.file("f"), info));
    EXPECT_TRUE(info.isRegularFile);
    EXPECT_FALSE(info.isDirectory);
    EXPECT_EQ(info.size, 5);
    // Five seconds of tolerance cover a slow run and the coarser clock of file times.
    EXPECT_NEAR(static_cast<double>(info.modified), static_cast<double>(time(nullptr)), 5.0);
    // The same structure is used again, so its earlier values must be overwritten.
    ASSERT_TRUE(fileInfo("/tmp", info));
    EXPECT_TRUE(info.isDirectory);
    EXPECT_FALSE(fileInfo(folder.file("missing"), info));
}

TEST(Deadline, CountsDownAndAWaitOfWhatIsLeftReachesIt) {
    // A deadline of zero or negative length has passed from the start.
    EXPECT_TRUE(Deadline(0).passed());
    EXPECT_TRUE(Deadline(-5).passed());
    const Deadline deadline(120);
    EXPECT_FALSE(deadline.passed());
    EXPECT_GT(deadline.remainingMs(), 0);
    EXPECT_LE(deadline.remainingMs(), 120);
    // The argument caps the answer: with about 120 ms left, at most 30 is returned.
    EXPECT_LE(deadline.remainingMs(30), 30);
    // If the remainder were rounded down, this sleep could end just before the deadline and the
    // next check would fail.
    Sleep(static_cast<unsigned long>(deadline.remainingMs()));
    EXPECT_TRUE(deadline.passed());
    // Once the deadline has passed the answer is 0, not a negative number.
    EXPECT_EQ(deadline.remainingMs(30), 0);
}

TEST(Random, BytesDifferFromDrawToDraw) {
    // Both buffers start as zeros, so a call that reported success without filling them is caught
    // below. Two equal draws of 32 random bytes are too unlikely to matter.
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(randomBytes(a, sizeof a));
    ASSERT_TRUE(randomBytes(b, sizeof b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(32, '\0'));
}
