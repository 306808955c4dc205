#pragma once
// Whether a browser sent a request from another site without its user going
// there: a page elsewhere that loads an image, a script or a frame from this
// agent, or fetches from it. Such a request may not start, change or cancel
// anything. A link the user follows (a top-level navigation), a form of this
// agent's own pages and a program (which sends none of these headers) pass:
// the rule browsers apply to their Lax cookies.
#include <string>

// What a request's headers say of where it comes from.
struct RequestSite {
    std::string host;  // Host
    bool hasOrigin = false;
    std::string origin;     // Origin
    std::string fetchSite;  // Sec-Fetch-Site
    std::string fetchMode;  // Sec-Fetch-Mode
    std::string fetchDest;  // Sec-Fetch-Dest
};

// "Sec-Fetch-Site: cross-site" on anything but a top-level navigation, or an
// Origin whose host and port are not those of Host (a missing Host included).
bool comesFromAnotherSite(const RequestSite& site);
