#pragma once
// The pages and images compiled into the program from htdocs/ at build time.
#include <string>

struct BuiltInFile {
    const char* name;
    const unsigned char* data;
    int length;
};

extern const BuiltInFile builtInFiles[];
extern const int builtInFileCount;

// The built-in file of exactly that name, or nullptr.
const BuiltInFile* findBuiltInFile(const std::string& name);
