#include "agent/web/cross_site.h"

#include <ctype.h>
#include <strings.h>

namespace {

bool equalsWord(const std::string& value, const char* word) { return strcasecmp(value.c_str(), word) == 0; }

// Host and port of "host", "host:port" or "[v6]:port"; false when it is none.
bool splitAuthority(std::string text, int defaultPort, std::string& host, int& port) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text.empty()) return false;
    const size_t hostEnd = text[0] == '[' ? text.find(']') + 1 : text.rfind(':');
    host = text.substr(0, hostEnd);
    for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    port = defaultPort;
    if (hostEnd != std::string::npos && hostEnd < text.size()) {
        if (text[hostEnd] != ':' || hostEnd + 1 == text.size() || hostEnd + 6 < text.size()) return false;
        port = 0;
        for (size_t i = hostEnd + 1; i < text.size(); ++i) {
            if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
            port = port * 10 + (text[i] - '0');
        }
    }
    return !host.empty() && host != "[" && port > 0;
}

// An origin is "scheme://host[:port]", or "null" where the browser hides it.
bool sameHostAndPort(const std::string& origin, const std::string& hostHeader) {
    const size_t schemeEnd = origin.find("://");
    if (schemeEnd == std::string::npos || hostHeader.empty()) return false;
    const std::string scheme = origin.substr(0, schemeEnd);
    const int originDefault = equalsWord(scheme, "https") ? 443 : equalsWord(scheme, "http") ? 80 : -1;
    std::string originHost, host;
    int originPort = 0, port = 0;
    // Host leaves out the default port of the scheme the browser used (a
    // proxy in front may speak https).
    return splitAuthority(origin.substr(schemeEnd + 3), originDefault, originHost, originPort) &&
           splitAuthority(hostHeader, originDefault, host, port) && originHost == host && originPort == port;
}

}  // namespace

bool comesFromAnotherSite(const RequestSite& site) {
    if (equalsWord(site.fetchSite, "cross-site")) {
        // A frame is a navigation too, but not the user's: only a whole page counts.
        const bool topLevel = equalsWord(site.fetchMode, "navigate") &&
                              (site.fetchDest.empty() || equalsWord(site.fetchDest, "document"));
        if (!topLevel) return true;
    }
    return site.hasOrigin && !sameHostAndPort(site.origin, site.host);
}
