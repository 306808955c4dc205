#include "agent/plugins/environment.h"

#include "platform/process.h"

namespace {

const char* const kRefusedNames[] = {
    // Program search, shell start-up and word splitting.
    "PATH", "ENV", "BASH_ENV", "IFS", "CDPATH", "SHELLOPTS", "BASHOPTS", "PS4", "GLOBIGNORE",
    // The C library's loading of code and data.
    "GCONV_PATH", "GLIBC_TUNABLES", "LOCPATH", "NLSPATH", "HOSTALIASES", "MALLOC_CHECK_",
    // Interpreter search paths and start-up options.
    "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONINSPECT", "PERL5LIB", "PERLLIB", "PERL5OPT",
    "PERL5DB", "RUBYLIB", "RUBYOPT", "GEM_PATH", "GEM_HOME", "NODE_PATH", "NODE_OPTIONS", "CLASSPATH",
    "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "LUA_PATH", "LUA_CPATH", "LUA_INIT", "TCLLIBPATH",
    "PHPRC", "PHP_INI_SCAN_DIR"};
// The loader's variables and a shell's exported functions.
const char* const kRefusedPrefixes[] = {"LD_", "BASH_FUNC_"};
const char* const kAgentPrefix = "VELMO_";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void Environment::set(const std::string& name, const std::string& value) { put(name, name + "=" + value); }

void Environment::set(const std::string& name, int value) { set(name, std::to_string(value)); }

void Environment::put(const std::string& name, const std::string& entry) { entries[name] = entry; }

void Environment::addParentEnvironment() {
    for (const std::string& entry : currentEnvironment()) {
        // A leading "=" belongs to the name; an entry without a separator ends the list.
        size_t equals = entry.find('=', 1);
        if (equals == std::string::npos) return;
        put(entry.substr(0, equals), entry);
    }
}

std::vector<std::string> Environment::getBlock() const {
    std::vector<std::string> block;
    block.reserve(entries.size());
    for (const auto& entry : entries) block.push_back(entry.second);
    return block;
}

std::string environmentNameRefusal(const std::string& name) {
    if (name.find('=') != std::string::npos) return "a variable name cannot hold \"=\"";
    if (startsWith(name, kAgentPrefix)) {
        return std::string("the names beginning with ") + kAgentPrefix + " are the agent's own";
    }
    for (const char* refused : kRefusedNames) {
        if (name == refused) return name + " changes what the command runs";
    }
    for (const char* prefix : kRefusedPrefixes) {
        if (startsWith(name, prefix)) return name + " changes what the command runs";
    }
    return "";
}
