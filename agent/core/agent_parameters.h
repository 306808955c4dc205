#pragma once
// The agent's settings: a name-to-text map filled with built-in defaults and
// then with the registry's values, and written back to the registry.
#include <map>
#include <string>
#include <vector>

// The settings' registry key under HKEY_LOCAL_MACHINE.
extern const char* const kAgentRegistryKey;

struct ParameterEntry {
    std::string name;
    std::string value;
};

class AgentParameters {
public:
    void add(const std::string& name, const std::string& value);
    void set(const std::string& name, const std::string& value);
    std::string get(const std::string& name) const;
    void setInt(const std::string& name, int value);
    // The text's leading decimal number, clamped to the int range; 0 without digits.
    int getInt(const std::string& name) const;
    const ParameterEntry* find(const std::string& name) const;
    std::vector<std::string> getNames() const;

    // 0, or the registry's error number when the key cannot be opened.
    int readRegistry();
    void writeRegistry();
    void updateRegistry();
    bool hasRegistryKey() const;
    void deleteRegistryKey();

private:
    std::map<std::string, ParameterEntry> entries;
};
