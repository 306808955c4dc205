#pragma once
// The file system as the agent uses it: what a path names, whole-file reads,
// whole-file replacement and removal. Every file the agent reads or writes
// goes through here.
#include <sys/types.h>

#include <string>
#include <vector>

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

struct FileInfo {
    bool exists = false;
    bool isRegularFile = false;
    bool isDirectory = false;
    long long size = 0;
    long long modified = 0;  // seconds since 1970
};
// false (last error set) when nothing can be found at the path.
bool fileInfo(const std::string& path, FileInfo& info);

struct DirectoryEntry {
    std::string name;
    bool isDirectory;
};
// The entries of a folder (without "." and ".."), in name order, so that what
// is built from them comes out the same on every start; false when the folder
// cannot be searched.
bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// The whole content of a regular file. Anything else (a folder, a FIFO, a
// device) is refused without waiting on it. false with the last error set.
bool readWholeFile(const std::string& path, std::string& bytes);

// A file opened first and read whole only when what was opened allows it;
// closed with the object.
class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // Opens without waiting on the file (a FIFO cannot hold the open). false
    // with the last error set when nothing could be opened.
    bool open(const std::string& path);
    // What was opened: its path with every link resolved (from the open file
    // itself, so a link swapped meanwhile cannot mislead), and its kind, size
    // and time, whatever kind of file it is.
    const std::string& realPath() const { return real; }
    const FileInfo& info() const { return opened; }
    // As readWholeFile, from the open file; once.
    bool readAll(std::string& bytes);

private:
    int fd = -1;
    std::string real;
    FileInfo opened;
};
// The last failure of a file call meant that nothing is at the path.
bool lastErrorIsNotFound();
// The path with every link and "." or ".." resolved; "" when it does not exist.
std::string resolvedPath(const std::string& path);
// path lies inside folder (both resolved), not the folder itself.
bool isInsideFolder(const std::string& path, const std::string& folder);

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;
// Replaces the file whole: the bytes go to a new file beside it, which is then
// renamed over it, so nobody ever reads it half-written. An existing file
// keeps its mode; a new one gets newFileMode. false with the last error set.
// The new file's name begins with ".tmp-" and the writer's process id: a
// hidden name, never taken for a setting or a page.
bool replaceFile(const std::string& path, const std::string& bytes, mode_t newFileMode);
// Removes, in one folder, what replaceFile left when its writer was killed
// mid-save: new files whose writer is gone, or that are older than an hour.
void removeAbandonedTemporaryFiles(const std::string& folder);

// Removes a file or a folder with everything in it.
bool removeTree(const std::string& path);
