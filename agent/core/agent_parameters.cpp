/*
 * Holds the settings as text in a map and carries them to and from one registry key. The names in
 * the map decide what is transferred: readRegistry asks only for names already added, so the
 * defaults must be in place before it runs, and an empty map reads nothing. Each registry method
 * opens and closes the key itself. The password is the one value converted on the way, protected
 * when written and unprotected when read. Nothing here takes a lock, so callers that share an
 * object must take turns.
 */
#include "agent/core/agent_parameters.h"

#include <limits.h>
#include <stdlib.h>

#include "agent/core/password_protect.h"
#include "netlib/debug_log.h"
#include "platform/registry.h"
#include "platform/win_errors.h"

const char* const kAgentRegistryKey = "Software\\QuintavelSoftware\\velmo\\agent\\";

namespace {

const char* const kPasswordName = "password";
// Values are read through a buffer of 256 bytes.
const size_t kMaxValueLength = 255;

// The password is kept protected in the registry, plain only in memory. When
// it cannot be protected, the stored one is left as it is.
bool writeValue(const RegistryKey& key, const std::string& name, const std::string& plainValue) {
    std::string value = plainValue;
    // Preset to an error, so a password that cannot be protected is reported like a failed write
    // and no registry call is made.
    long rc = ERROR_INVALID_DATA;
    if (name != kPasswordName || protectPassword(plainValue, value)) {
        rc = RegSetValueEx(key, name.c_str(), REG_SZ, reinterpret_cast<const unsigned char*>(value.data()),
                           static_cast<unsigned long>(value.size()));
    }
    if (rc != ERROR_SUCCESS) writeLog("Failed with RegSetValueEx call for %s\n", name.c_str());
    return rc == ERROR_SUCCESS;
}

// The value's text, or false when it is missing, too long or cannot be opened.
// The password's protected form is longer than its text: the length limit
// holds for the text, so a password that fits is read back whole.
bool readValue(const RegistryKey& key, const std::string& name, std::string& value) {
    bool isPassword = name == kPasswordName;
    // One byte more than the longest accepted value: 256 bytes for an ordinary setting. The final
    // check still refuses a text above 255.
    std::string data((isPassword ? protectedPasswordLength(kMaxValueLength) : kMaxValueLength) + 1, '\0');
    unsigned long size = static_cast<unsigned long>(data.size());
    if (RegQueryValueEx(key, name.c_str(), nullptr, reinterpret_cast<unsigned char*>(&data[0]), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    // The query replaced the capacity in size with the stored length, so this cuts off the unused
    // zero bytes.
    data.resize(size);
    if (isPassword && !unprotectPassword(data, value)) return false;
    if (!isPassword) value = data;
    return value.size() <= kMaxValueLength;
}

}  // namespace

// An existing entry stays as it is, because emplace does not overwrite; set is the method that
// replaces.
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

// A missing name and an empty value both give ""; find tells them apart.
std::string AgentParameters::get(const std::string& name) const {
    auto it = entries.find(name);
    return it == entries.end() ? "" : it->second.value;
}

void AgentParameters::setInt(const std::string& name, int value) { set(name, std::to_string(value)); }

// "4044x" gives 4044 and "3000000000" gives 2147483647. The clamp works on long long because a
// plain cast would change such a number into an unrelated int.
int AgentParameters::getInt(const std::string& name) const {
    std::string text = get(name);
    if (text.empty()) return 0;
    long long value = strtoll(text.c_str(), nullptr, 10);  // saturates at the long long range
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The pointer leads into the map. Later add calls do not move the entry, but set changes the text
// behind it.
const ParameterEntry* AgentParameters::find(const std::string& name) const {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

std::vector<std::string> AgentParameters::getNames() const {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    return names;
}

// A value that cannot be read keeps what the map held, and the result is still 0; only a failed
// open is returned as an error.
int AgentParameters::readRegistry() {
    RegistryKey key;
    long rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAgentRegistryKey, key);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    for (const std::string& name : getNames()) {
        std::string value;
        if (readValue(key, name, value)) {
            set(name, value);
        } else {
            writeLog("Parameter %s not found, will use default value\n", name.c_str());
        }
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
        // One failed value does not stop the rest; writeValue has already logged it.
        if (!writeValue(key, name, get(name))) continue;
        // The password never reaches a log.
        writeLog("Added value %s = %s\n", name.c_str(), name == kPasswordName ? "" : get(name).c_str());
    }
    RegCloseKey(key);
}

// Unlike writeRegistry, this never creates the key: without one, the settings stay in memory only.
void AgentParameters::updateRegistry() {
    RegistryKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAgentRegistryKey, key) != ERROR_SUCCESS) {
        writeLog("No registry key found.\n\n");
        return;
    }
    for (const std::string& name : getNames()) writeValue(key, name, get(name));
    RegCloseKey(key);
}

bool AgentParameters::hasRegistryKey() const {
    RegistryKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kAgentRegistryKey, key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Removes the key with its values and subkeys; the settings in memory are unchanged.
void AgentParameters::deleteRegistryKey() {
    if (RegDeleteTree(HKEY_LOCAL_MACHINE, kAgentRegistryKey) == ERROR_SUCCESS) {
        writeLog("Registry update success: Removed old registry key %s\n", kAgentRegistryKey);
    } else {
        writeLog("%s", "Registry update success: Old version of Velmo is not present.");
    }
}
