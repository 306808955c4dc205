/*
 * Exercises registry calls in the Windows style that keep a key as a folder and a value as a file
 * in it. Each test runs in a fixture whose PrivateStateRoot gives it an empty hive of its own, so
 * tests share no keys and need no order. They act through the calls and then look at the same
 * state from the other side, by reading, writing or listing the files in the key's folder. A
 * query's size must be set before the call, since the result is written back there.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/state_root.h"
#include "platform/win_errors.h"
#include "private_state_root.h"

namespace {

class Registry : public testing::Test {
protected:
    // Passes text.size(), so no terminating zero is counted: "hello" goes in as 5 bytes and "" as
    // 0. The sizes expected from later queries rest on this.
    long setText(const RegistryKey& key, const char* name, const std::string& text) {
        return RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned long>(text.size()));
    }
    long create(const char* subKey, RegistryKey& key) {
        bool created = false;
        return RegCreateKeyEx(HKEY_LOCAL_MACHINE, subKey, key, created);
    }
    std::string fileText(const std::string& path) {
        std::string bytes;
        // EXPECT is used because the ASSERT macros only compile in functions returning void. A
        // failed read is reported and the test goes on with what bytes holds.
        EXPECT_TRUE(readWholeFile(path, bytes)) << path;
        return bytes;
    }

    // Google Test builds a new fixture for each test, so VELMOAGENT_ROOT points at a fresh folder
    // before the body runs and the folder is removed after it.
    PrivateStateRoot root;
};

}  // namespace

TEST_F(Registry, MissingKeyOrValueIsErrorTwo) {
    RegistryKey key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Nobody", key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Nobody"), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(create("Software\\Somebody", key), ERROR_SUCCESS);
    unsigned char data[16];
    unsigned long size = sizeof data;
    EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, data, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key, "missing"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, data, &size), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, CreateTellsNewFromExistingAndIgnoresTheTrailingBackslash) {
    RegistryKey key;
    bool created = false;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Q\\agent\\", key, created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    ASSERT_EQ(setText(key, "v", "1"), ERROR_SUCCESS);
    RegistryKey again;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Q\\agent", again, created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.folder, key.folder);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Q\\agent\\", again), ERROR_SUCCESS);
}

TEST_F(Registry, ValueFileHoldsExactlyTheDataBytes) {
    RegistryKey key;
    ASSERT_EQ(create("Software\\Raw", key), ERROR_SUCCESS);
    std::string folder = registryKeyFolder(HKEY_LOCAL_MACHINE, "Software\\Raw");
    EXPECT_EQ(folder, key.folder);

    ASSERT_EQ(setText(key, "greeting", "hello"), ERROR_SUCCESS);
    EXPECT_EQ(fileText(joinPath(folder, "greeting")), "hello");  // no terminating zero

    // Written by hand, with a zero byte inside and no type recorded.
    const std::string handMade("ab\0cd", 5);
    // The file is written without RegSetValueEx, so the query has to fall back to REG_SZ. It must
    // also return all 5 bytes and not stop after the 2 before the zero.
    ASSERT_TRUE(replaceFile(joinPath(folder, "handMade"), handMade, kPrivateFileMode));
    unsigned char data[16];
    unsigned long size = sizeof data;
    unsigned long type = 99;
    ASSERT_EQ(RegQueryValueEx(key, "handMade", &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), handMade);
    EXPECT_EQ(type, REG_SZ);

    // The type is kept aside, not in the value's bytes.
    const unsigned char word[4] = {1, 2, 3, 4};
    ASSERT_EQ(RegSetValueEx(key, "word", REG_DWORD, word, 4), ERROR_SUCCESS);
    EXPECT_EQ(fileText(joinPath(folder, "word")), std::string("\1\2\3\4", 4));
    // The last query left 5 in size; without a reset that would be taken as the buffer's capacity.
    size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, "word", &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);

    // An empty value is a value, not a missing one.
    ASSERT_EQ(setText(key, "empty", ""), ERROR_SUCCESS);
    size = sizeof data;
    EXPECT_EQ(RegQueryValueEx(key, "empty", nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
}

TEST_F(Registry, BufferTooSmallGivesMoreDataAndTheNeededSize) {
    RegistryKey key;
    ASSERT_EQ(create("Software\\Sizes", key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, "v", "hello"), ERROR_SUCCESS);

    unsigned char data[8] = "#######";
    // Claims 4 bytes for a 5-byte value. The call must set size to 5 and leave the buffer alone,
    // which the filler shows.
    unsigned long size = 4;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "#######");

    size = 5;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "hello");

    size = 0;  // no buffer: only the size is asked for
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
}

TEST_F(Registry, DeleteValueAndDeleteTree) {
    RegistryKey key;
    ASSERT_EQ(create("Software\\Tree\\Branch\\Leaf", key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, "leafValue", "x"), ERROR_SUCCESS);
    RegistryKey trunk;
    ASSERT_EQ(create("Software\\Tree", trunk), ERROR_SUCCESS);
    ASSERT_EQ(setText(trunk, "a", "1"), ERROR_SUCCESS);
    ASSERT_EQ(setText(trunk, "b", "2"), ERROR_SUCCESS);
    // Shares the leading text of Software\Tree without lying under it, so a delete that matched by
    // prefix and not by whole path parts would take it too.
    RegistryKey sibling;
    ASSERT_EQ(create("Software\\TreeHouse", sibling), ERROR_SUCCESS);
    ASSERT_EQ(setText(sibling, "c", "3"), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteValue(trunk, "a"), ERROR_SUCCESS);
    unsigned long size = 0;
    EXPECT_EQ(RegQueryValueEx(trunk, "a", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(trunk, "b", nullptr, nullptr, &size), ERROR_SUCCESS);

    std::string folder = registryKeyFolder(HKEY_LOCAL_MACHINE, "Software\\Tree");
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(pathExists(folder));
    RegistryKey gone;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch\\Leaf", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tree", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\TreeHouse", gone), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesThatWouldLeaveTheHiveAreRefused) {
    // These are steps upward, a lone dot, slashes, an absolute path, and .types, a name the key's
    // folder already uses for an entry of its own.
    const char* badKeys[] = {
        "Software\\..\\..\\..\\escape", "..", "Software\\.", "a/b", "/etc", "Software\\.types",
    };
    for (const char* name : badKeys) {
        RegistryKey key;
        EXPECT_NE(create(name, key), ERROR_SUCCESS) << name;
        EXPECT_FALSE(key.isOpen()) << name;
        EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, name, key), ERROR_SUCCESS) << name;
        EXPECT_NE(RegDeleteTree(HKEY_LOCAL_MACHINE, name), ERROR_SUCCESS) << name;
        EXPECT_EQ(registryKeyFolder(HKEY_LOCAL_MACHINE, name), "") << name;
    }
    EXPECT_FALSE(pathExists(joinPath(root.folder(), "escape")));
    EXPECT_FALSE(pathExists(joinPath(root.folder(), "registry/escape")));

    RegistryKey key;
    ASSERT_EQ(create("Software\\Values", key), ERROR_SUCCESS);
    for (const char* name : {"", ".", "..", ".types", "../x", "a/b"}) {
        EXPECT_NE(setText(key, name, "x"), ERROR_SUCCESS) << name;
    }
    EXPECT_FALSE(pathExists(joinPath(key.folder, "../x")));
}

TEST_F(Registry, AKeyCannotTakeTheNameOfAValue) {
    RegistryKey key;
    ASSERT_EQ(create("Software\\Clash", key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, "both", "value"), ERROR_SUCCESS);
    RegistryKey sub;
    // The value is already a file in the key's folder, and a folder of the same name cannot stand
    // beside it.
    EXPECT_NE(create("Software\\Clash\\both", sub), ERROR_SUCCESS);
    EXPECT_FALSE(sub.isOpen());
    unsigned char data[8];
    unsigned long size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, "both", nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "value");
}

TEST_F(Registry, HiveIsPrivate) {
    RegistryKey key;
    ASSERT_EQ(create("Software\\Private", key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, "secret", "s"), ERROR_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(key.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(joinPath(key.folder, "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, ASaveKilledHalfWayLeavesNoValueAndTheNextOpenClearsItsFile) {
    RegistryKey key;
    ASSERT_EQ(create("Software\\Killed", key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, "testLogSize", "100"), ERROR_SUCCESS);
    // 1 MiB is 256 times the 4096 bytes the child may write, so the save cannot finish.
    const std::string big(1 << 20, '7');
    pid_t saver = fork();
    if (saver == 0) {
        // The system kills the writer once it writes past 4 KiB, in the middle of the save.
        rlimit noCore{0, 0};
        // Passing the size limit raises SIGXFSZ, whose default action also dumps core; this keeps
        // a core file from being left behind.
        setrlimit(RLIMIT_CORE, &noCore);
        rlimit small{4096, 4096};
        // Set in the child only, because the limit holds for the whole process and would otherwise
        // hit the parent's own writes.
        setrlimit(RLIMIT_FSIZE, &small);
        setText(key, "testLogSize", big);
        // Reached only if the save came back. Leaving by _exit keeps the child from running on
        // into the test and the fixture's cleanup, which would remove the folder the parent still
        // reads; the parent's WIFSIGNALED check then fails.
        _exit(0);
    }
    ASSERT_GT(saver, 0);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(listDirectory(key.folder, entries));
    std::string left;
    for (const DirectoryEntry& e : entries) {
        if (e.name != "testLogSize" && e.name != ".types") left = e.name;
    }
    ASSERT_FALSE(left.empty()) << "the killed save left no file";
    // rfind from position 0 is a starts-with test: process 1234 would leave a name beginning with
    // .tmp-1234- here.
    EXPECT_EQ(left.rfind(".tmp-" + std::to_string(saver) + "-", 0), 0u) << left;
    unsigned char data[16];
    unsigned long size = sizeof data;
    EXPECT_EQ(RegQueryValueEx(key, left.c_str(), nullptr, data, &size), ERROR_FILE_NOT_FOUND);
    // The old value is whole because the new bytes went to the other file, which never took over
    // its name.
    EXPECT_EQ(fileText(joinPath(key.folder, "testLogSize")), "100");

    RegistryKey reopened;
    // This is the only open since the kill, and the leftover must be gone after it.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Killed", reopened), ERROR_SUCCESS);
    EXPECT_FALSE(pathExists(joinPath(key.folder, left)));
    EXPECT_EQ(fileText(joinPath(key.folder, "testLogSize")), "100");
}
