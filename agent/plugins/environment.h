#pragma once
// The environment of one plug-in run: the agent's own variables when the
// plug-in asks for them, the variables its form fields name, and the VELMO_
// variables of the run. A name set again keeps the value set last.
#include <map>
#include <string>
#include <vector>

class Environment {
public:
    // An empty value is valid: the entry is then the name and "=".
    void set(const std::string& name, const std::string& value);
    void set(const std::string& name, int value);
    // Stores a ready-made "name=value" entry under the name.
    void put(const std::string& name, const std::string& entry);
    // Copies the agent process's environment. Names keep their letter case:
    // on this system "Path" and "PATH" are two variables.
    void addParentEnvironment();
    // The entries in ascending byte order of their names: the child's environment.
    std::vector<std::string> getBlock() const;

private:
    std::map<std::string, std::string> entries;  // name to entry; std::string orders as unsigned bytes
};

// Why a plug-in field may not route its value to this variable ("" when it may):
// the variables that make a program run or load other code or read other
// files (search paths, start-up code, options, helpers, configuration,
// proxies), and the agent's own VELMO_ names.
std::string environmentNameRefusal(const std::string& name);
