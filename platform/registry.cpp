/*
 * Maps registry calls onto the file system. One function turns a key path into a folder path and
 * refuses unsuitable segments; opening, creating and deleting a key all go through it. Opening or
 * creating stores the folder in the caller's key, and the value calls work from that string alone,
 * so nothing is locked or held open between calls. A value exists when its data file does, and a
 * failed file operation comes back as the return code, taken from GetLastError.
 */
#include "platform/registry.h"

#include <errno.h>
#include <string.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/state_root.h"
#include "platform/win_errors.h"

namespace {

// The enum has a single root, so the argument is not looked at; a second root would need its own
// folder name here.
const char* rootName(RegistryRoot) { return "HKEY_LOCAL_MACHINE"; }

// The leading dot keeps this folder apart from the value files, since validValueName refuses names
// that begin with one.
const char* const kTypesFolder = ".types";

// Key names keep their backslashes; each segment becomes one folder. Segments
// that would climb out of the hive, or reach a key's type folder, are refused.
bool keyFolder(RegistryRoot root, const char* subKey, std::string& folder) {
    folder = joinPath(joinPath(stateRoot(), "registry"), rootName(root));
    std::string segment;
    // The terminator is treated as a separator, so the last segment is added too. Empty segments
    // are dropped: "\A\\B" gives the folders A and B, and a null or empty path gives the root's
    // own folder.
    for (const char* p = subKey ? subKey : "";; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (segment == "." || segment == ".." || segment == kTypesFolder) return false;
            if (!segment.empty()) folder = joinPath(folder, segment);
            segment.clear();
            if (*p == '\0') break;
        } else if (*p == '/') {
            // A slash inside a segment would make several folders of it and carry a ".." past the
            // check above.
            return false;
        } else {
            segment += *p;
        }
    }
    return true;
}

// Value names become file names: names that are not plain file names are
// refused, and so are hidden ones (a save's temporary file among them).
bool validValueName(const char* name) {
    return name && *name && name[0] != '.' && strchr(name, '/') == nullptr;
}

std::string typeFile(const RegistryKey& key, const char* name) {
    return joinPath(joinPath(key.folder, kTypesFolder), name);
}

// A save cut off by a kill leaves its new file beside the values; the next
// one to open the key clears it away.
void removeAbandonedSaves(const std::string& folder) {
    removeAbandonedTemporaryFiles(folder);
    removeAbandonedTemporaryFiles(joinPath(folder, kTypesFolder));
}

}  // namespace

std::string registryKeyFolder(RegistryRoot root, const char* subKey) {
    std::string folder;
    // The path is worked out without looking at the disk, so a key that does not exist has one
    // too; a refused subKey gives an empty string.
    return keyFolder(root, subKey, folder) ? folder : "";
}

long RegOpenKeyEx(RegistryRoot root, const char* subKey, RegistryKey& key) {
    std::string folder;
    if (!keyFolder(root, subKey, folder)) return ERROR_INVALID_PARAMETER;
    if (!isDirectory(folder)) return ERROR_FILE_NOT_FOUND;
    removeAbandonedSaves(folder);
    // Set only once every check has passed, so a failed open leaves the caller's key as it was.
    key.folder = folder;
    return ERROR_SUCCESS;
}

long RegCreateKeyEx(RegistryRoot root, const char* subKey, RegistryKey& key, bool& created) {
    std::string folder;
    if (!keyFolder(root, subKey, folder)) return ERROR_INVALID_PARAMETER;
    // Settled before the folder is made, because afterwards a new key and an old one look alike.
    created = !isDirectory(folder);
    if (created && !makePrivateDirs(folder)) return static_cast<long>(GetLastError());
    if (!created) removeAbandonedSaves(folder);
    key.folder = folder;
    return ERROR_SUCCESS;
}

long RegQueryValueEx(const RegistryKey& key, const char* name, unsigned long* type, unsigned char* data,
                     unsigned long* size) {
    if (!key.isOpen()) return ERROR_INVALID_HANDLE;
    if (!validValueName(name)) return ERROR_FILE_NOT_FOUND;
    std::string path = joinPath(key.folder, name);
    if (!isRegularFile(path)) return ERROR_FILE_NOT_FOUND;
    std::string bytes;
    if (!readWholeFile(path, bytes)) return static_cast<long>(GetLastError());
    if (type) {
        std::string typeText;
        *type = readWholeFile(typeFile(key, name), typeText) ? strtoul(typeText.c_str(), nullptr, 10) : REG_SZ;
    }
    if (!size) return ERROR_SUCCESS;
    // The room is saved before the size is overwritten. With a 6-byte value and a buffer of 4,
    // size becomes 6, the data is left untouched and ERROR_MORE_DATA is returned; the caller can
    // then come back with 6 bytes.
    unsigned long room = *size;
    *size = static_cast<unsigned long>(bytes.size());
    if (!data) return ERROR_SUCCESS;
    if (bytes.size() > room) return ERROR_MORE_DATA;
    memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

long RegSetValueEx(const RegistryKey& key, const char* name, unsigned long type, const unsigned char* data,
                   unsigned long size) {
    if (!key.isOpen()) return ERROR_INVALID_HANDLE;
    if (!validValueName(name)) return ERROR_INVALID_PARAMETER;
    std::string types = joinPath(key.folder, kTypesFolder);
    if (!makePrivateDirs(types)) return static_cast<long>(GetLastError());
    // The type is written before the data, so a new value, which exists only from its data file
    // on, never appears without its type.
    if (!replaceFile(joinPath(types, name), std::to_string(type), kPrivateFileMode)) return static_cast<long>(GetLastError());
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    if (!replaceFile(joinPath(key.folder, name), bytes, kPrivateFileMode)) return static_cast<long>(GetLastError());
    return ERROR_SUCCESS;
}

long RegDeleteValue(const RegistryKey& key, const char* name) {
    if (!key.isOpen()) return ERROR_INVALID_HANDLE;
    if (!validValueName(name)) return ERROR_FILE_NOT_FOUND;
    std::string path = joinPath(key.folder, name);
    if (!isRegularFile(path)) return ERROR_FILE_NOT_FOUND;
    removeTree(typeFile(key, name));
    if (!removeTree(path)) return static_cast<long>(GetLastError());
    return ERROR_SUCCESS;
}

// A null or empty subKey stands for the root's own folder, so every key under it goes.
long RegDeleteTree(RegistryRoot root, const char* subKey) {
    std::string folder;
    if (!keyFolder(root, subKey, folder)) return ERROR_INVALID_PARAMETER;
    if (!isDirectory(folder)) return ERROR_FILE_NOT_FOUND;
    if (!removeTree(folder)) return static_cast<long>(GetLastError());
    return ERROR_SUCCESS;
}

// Clearing the folder is all that closing takes: isOpen turns false and later value calls return
// ERROR_INVALID_HANDLE.
void RegCloseKey(RegistryKey& key) { key.folder.clear(); }
