#pragma once
// What the system tells of a process or thread in its stat file
// (/proc/<pid>/stat, /proc/<pid>/task/<tid>/stat), as the tests read it.
#include <fstream>
#include <string>

// The fields after the name, the state first; "" when it is gone. The name
// is read past its last ")", as a name may hold one.
inline std::string statFieldsAfterName(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string line;
    if (!std::getline(in, line)) return "";
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2);
}

// Neither gone nor a zombie that nobody has reaped yet.
inline bool processAlive(int pid) {
    const std::string fields = statFieldsAfterName("/proc/" + std::to_string(pid) + "/stat");
    return !fields.empty() && fields[0] != 'Z';
}
