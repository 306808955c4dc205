#include "agent/core/agent_parameters.h"

#include <limits.h>
#include <stdlib.h>

#include "agent/core/debug_log.h"
#include "agent/core/password_protect.h"
#include "platform/registry.h"
#include "platform/win_errors.h"

const char* const kAgentRegistryKey = "Software\\QuintavelSoftware\\velmo\\agent\\";

namespace {

const char* const kPasswordName = "password";

// The password is kept protected in the registry, plain only in memory.
bool writeValue(const RegistryKey& key, const std::string& name, const std::string& plainValue) {
    std::string value = name == kPasswordName ? protectPassword(plainValue) : plainValue;
    long rc = RegSetValueEx(key, name.c_str(), REG_SZ, reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<unsigned long>(value.size()));
    if (rc != ERROR_SUCCESS) writeLog("Failed with RegSetValueEx call for %s\n", name.c_str());
    return rc == ERROR_SUCCESS;
}

}  // namespace

void AgentParameters::add(const std::string& name, const std::string& value) {
    entries.emplace(name, ParameterEntry{name, value});
}

void AgentParameters::set(const std::string& name, const std::string& value) {
    auto it = entries.find(name);
    if (it == entries.end()) {
        add(name, value);
    } else {
        it->second.value = value;
    }
}

std::string AgentParameters::get(const std::string& name) const {
    auto it = entries.find(name);
    return it == entries.end() ? "" : it->second.value;
}

void AgentParameters::setInt(const std::string& name, int value) { set(name, std::to_string(value)); }

int AgentParameters::getInt(const std::string& name) const {
    std::string text = get(name);
    if (text.empty()) return 0;
    long long value = strtoll(text.c_str(), nullptr, 10);  // saturates at the long long range
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

const ParameterEntry* AgentParameters::find(const std::string& name) const {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

std::vector<std::string> AgentParameters::getNames() const {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    return names;
}

int AgentParameters::readRegistry() {
    RegistryKey key;
    long rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAgentRegistryKey, key);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    for (const std::string& name : getNames()) {
        unsigned char data[256];
        unsigned long size = sizeof data;
        rc = RegQueryValueEx(key, name.c_str(), nullptr, data, &size);
        std::string value(reinterpret_cast<char*>(data), rc == ERROR_SUCCESS ? size : 0);
        std::string plain;
        bool readable = rc == ERROR_SUCCESS && size <= 255 &&
                        (name != kPasswordName || unprotectPassword(value, plain));
        if (!readable) {
            writeLog("Parameter %s not found, will use default value\n", name.c_str());
            continue;
        }
        set(name, name == kPasswordName ? plain : value);
    }
    RegCloseKey(key);
    return 0;
}

void AgentParameters::writeRegistry() {
    RegistryKey key;
    bool created = false;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kAgentRegistryKey, key, created) != ERROR_SUCCESS) {
        writeLog("Failed with RegCreateKeyEx call for %s\n", kAgentRegistryKey);
        return;
    }
    writeLog(created ? "Created new key: %s\n" : "Opened existing key: %s\n", kAgentRegistryKey);
    for (const std::string& name : getNames()) {
        if (!writeValue(key, name, get(name))) continue;
        // The password never reaches a log.
        writeLog("Added value %s = %s\n", name.c_str(), name == kPasswordName ? "" : get(name).c_str());
    }
    RegCloseKey(key);
}

void AgentParameters::updateRegistry() {
    RegistryKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAgentRegistryKey, key) != ERROR_SUCCESS) {
        writeLog("No registry key found.\n");
        return;
    }
    for (const std::string& name : getNames()) writeValue(key, name, get(name));
    RegCloseKey(key);
}

void AgentParameters::deleteRegistryKey() {
    if (RegDeleteTree(HKEY_LOCAL_MACHINE, kAgentRegistryKey) == ERROR_SUCCESS) {
        writeLog("Registry update success: Removed old registry key %s\n", kAgentRegistryKey);
    } else {
        writeLog("%s", "Registry update success: Old version of Velmo is not present.");
    }
}
