#include "agent/plugins/environment.h"

#include "platform/process.h"

namespace {

enum LetterCase { Exact, AnyCase };

struct RefusedName {
    const char* pattern;  // a name, or one "*" at its start or end
    LetterCase letterCase;
};

// Variables that make a program run other code, load other code or read
// other files (options, configuration, helpers, pagers, editors, proxies).
// A value routed to one of them would let a request choose what runs.
const RefusedName kRefusedNames[] = {
    // Program search, shell start-up and word splitting.
    {"PATH", Exact}, {"ENV", Exact}, {"BASH_*", Exact}, {"BASHOPTS", Exact}, {"SHELLOPTS", Exact},
    {"SHELL", Exact}, {"IFS", Exact}, {"CDPATH", Exact}, {"FPATH", Exact}, {"GLOBIGNORE", Exact},
    {"PS1", Exact}, {"PS2", Exact}, {"PS4", Exact}, {"PROMPT_COMMAND", Exact}, {"ZDOTDIR", Exact},
    // The loader and the C library's loading of code and data.
    {"LD_*", Exact}, {"GCONV_PATH", Exact}, {"GLIBC_TUNABLES", Exact}, {"MALLOC_*", Exact}, {"LOCPATH", Exact},
    {"NLSPATH", Exact}, {"HOSTALIASES", Exact}, {"LOCALDOMAIN", Exact}, {"TZDIR", Exact}, {"TERMINFO*", Exact},
    // Interpreters' search paths and start-up code.
    {"PYTHON*", Exact}, {"PERL*", Exact}, {"RUBY*", Exact}, {"GEM_*", Exact}, {"BUNDLE_*", Exact},
    {"NODE_*", Exact}, {"NPM_CONFIG_*", AnyCase}, {"LUA_*", Exact}, {"CLASSPATH", Exact}, {"TCLLIBPATH", Exact},
    {"PHPRC", Exact}, {"PHP_INI_SCAN_DIR", Exact}, {"R_PROFILE*", Exact}, {"R_ENVIRON*", Exact},
    // Tools' options and helpers: TAR_OPTIONS, GIT_SSH_COMMAND, RSYNC_RSH, MAKEFLAGS, RUBYOPT, ...
    {"*_OPTIONS", Exact}, {"*FLAGS", Exact}, {"*OPT", Exact}, {"GIT_*", Exact}, {"RSYNC_*", Exact},
    {"*_RSH", Exact}, {"*_ASKPASS", Exact}, {"MAKEFILES", Exact}, {"GZIP", Exact}, {"BZIP", Exact},
    {"BZIP2", Exact}, {"XZ_DEFAULTS", Exact},
    // Programs that other programs start.
    {"*PAGER", Exact}, {"LESS*", Exact}, {"*EDITOR", Exact}, {"FCEDIT", Exact}, {"VISUAL", Exact},
    {"BROWSER", Exact},
    // Where programs read their configuration, keys and certificates, or write temporary files.
    {"HOME", Exact}, {"XDG_*", Exact}, {"TMPDIR", Exact}, {"TMP", Exact}, {"TEMP", Exact},
    {"OPENSSL_*", Exact}, {"SSL_CERT_*", Exact}, {"SSLKEYLOGFILE", Exact}, {"CURL_HOME", Exact},
    {"CURL_CA_BUNDLE", Exact}, {"WGETRC", Exact}, {"GNUPGHOME", Exact},
    // Proxies, which programs read in either letter case (http_proxy, HTTPS_PROXY, no_proxy).
    {"*_PROXY", AnyCase},
};
const char* const kAgentPrefix = "VELMO_";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string upperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool matches(const std::string& name, const RefusedName& refused) {
    const std::string text = refused.letterCase == AnyCase ? upperCase(name) : name;
    const std::string pattern = refused.pattern;
    if (pattern.front() == '*') return endsWith(text, pattern.substr(1));
    if (pattern.back() == '*') return startsWith(text, pattern.substr(0, pattern.size() - 1));
    return text == pattern;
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
    for (const RefusedName& refused : kRefusedNames) {
        if (matches(name, refused)) return name + " changes what the command runs";
    }
    return "";
}
