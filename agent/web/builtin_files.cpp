/*
 * Looks up a compiled-in file by a linear scan for the exact, case-sensitive name.
 */
#include "agent/web/builtin_files.h"

const BuiltInFile* findBuiltInFile(const std::string& name) {
    for (int i = 0; i < builtInFileCount; ++i) {
        if (name == builtInFiles[i].name) return &builtInFiles[i];
    }
    return nullptr;
}
