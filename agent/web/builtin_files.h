#pragma once
// The pages and images compiled into the program from htdocs/ at build time.

struct BuiltInFile {
    const char* name;
    const unsigned char* data;
    int length;
};

extern const BuiltInFile builtInFiles[];
extern const int builtInFileCount;
