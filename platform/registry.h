#pragma once
// The registry stand-in. Keys are folders under <state root>/registry/, one
// folder per key segment; a value is a file named as the value that holds
// exactly its data bytes (its type is kept aside in the key's ".types" folder).
#include <string>

enum RegistryRoot { HKEY_LOCAL_MACHINE };
enum RegistryType : unsigned long { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4 };

struct RegistryKey {
    std::string folder;  // empty: not open
    bool isOpen() const { return !folder.empty(); }
};

// All return ERROR_SUCCESS or a system error number (ERROR_FILE_NOT_FOUND
// for a missing key or value).
long RegOpenKeyEx(RegistryRoot root, const char* subKey, RegistryKey& key);
long RegCreateKeyEx(RegistryRoot root, const char* subKey, RegistryKey& key, bool& created);
// size: in, the buffer's size; out, the data's size. A buffer that is too
// small gives ERROR_MORE_DATA and is left alone.
long RegQueryValueEx(const RegistryKey& key, const char* name, unsigned long* type, unsigned char* data,
                     unsigned long* size);
long RegSetValueEx(const RegistryKey& key, const char* name, unsigned long type, const unsigned char* data,
                   unsigned long size);
long RegDeleteValue(const RegistryKey& key, const char* name);
// Deletes the key with all its values and subkeys.
long RegDeleteTree(RegistryRoot root, const char* subKey);
void RegCloseKey(RegistryKey& key);

// The folder that holds a key (for administrators and tests).
std::string registryKeyFolder(RegistryRoot root, const char* subKey);
