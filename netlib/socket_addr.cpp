/*
 * Builds a sockaddr_in from a host name, a dotted quad or raw bytes. Both constructors zero the
 * structure first; notIPv4 then decides whether setPort may write, and setHostname makes the
 * object an IPv4 address again.
 */
#include "netlib/socket_addr.h"

#include <stdio.h>
#include <string.h>

#include "netlib/dotted_quad.h"
#include "netlib/log_text.h"
#include "netlib/socket_exception.h"
#include "platform/sockets.h"

SocketAddr::SocketAddr(const char* host, int port) {
    zero();
    address.sin_family = AF_INET;
    if (host) {
        setHostname(host);
    } else {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    setPort(port);
}

SocketAddr::SocketAddr(const sockaddr* source, size_t length) {
    zero();
    // A short source leaves the rest zero and a long one is cut; with no source the family stays
    // 0, so the address counts as not IPv4.
    if (source) memcpy(&address, source, length < sizeof address ? length : sizeof address);
    notIPv4 = address.sin_family != AF_INET;
}

void SocketAddr::zero() { memset(&address, 0, sizeof address); }

void SocketAddr::setHostname(const char* host) {
    address.sin_family = AF_INET;
    notIPv4 = false;
    unsigned char quad[4];
    // A dotted quad needs no lookup; its four bytes are already in network order.
    if (parseDottedQuad(AF_INET, host, quad)) {
        memcpy(&address.sin_addr, quad, 4);
        return;
    }
    int code = sockLookupHost(host, &address.sin_addr);
    if (code == 0) return;
    printSocketFailure("Connecting to server");
    const char* format;
    switch (code) {
        case WSAHOST_NOT_FOUND: format = "%s: Unknown host\n"; break;
        case WSATRY_AGAIN: format = "%s: Host name lookup failure\n"; break;
        case WSANO_RECOVERY: format = "%s: Unknown server error\n"; break;
        case WSANO_DATA: format = "%s: No address associated with name\n"; break;
        default: format = "%s: Unknown resolver error\n"; break;
    }
    fprintf(stderr, format, escapeControlBytes(host ? host : "").c_str());
    // A name that does not resolve is the caller's problem, not the process's end.
    throw SocketException(socketErrorText(code), code, 1);
}

void SocketAddr::setPort(int port) {
    // In another address family these bytes need not be a port, so they are left alone.
    if (!notIPv4) address.sin_port = htons(static_cast<uint16_t>(port));
}
