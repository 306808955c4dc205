#pragma once
// Paths use one separator everywhere; these helpers join and split them.
#include <string>

constexpr char kPathSeparator = '/';
extern const char* const kPathSeparatorText;

// a + "/" + b, without doubling a separator that a already ends with.
std::string joinPath(const std::string& a, const std::string& b);
// The part after the last separator (the whole path when there is none).
std::string baseName(const std::string& path);
// Full path of the running program; empty when it cannot be had.
std::string programPath();
// The folder of the running program, with a trailing separator.
std::string programFolder();
