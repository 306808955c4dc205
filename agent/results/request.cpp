/*
 * Sends a GET for one page and keeps the reply as terminated text, cut at kMaxReply bytes. ask
 * connects a socket of its own and askOn uses the caller's; both run exchange inside
 * withFailuresLogged, which turns exceptions into log entries and a length. exchange appends to
 * response without clearing it, so use one object for one request.
 */
#include "agent/results/request.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "netlib/agent_log.h"
#include "netlib/socket.h"
#include "netlib/socket_exception.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {
// Agents answer with a few lines; anything longer is not an agent.
const size_t kMaxReply = 64 * 1024;
}  // namespace

Request::Request(const std::string& remoteHost, int remotePort, const std::string& remotePage, int timeout)
    : host(remoteHost), port(remotePort), page(remotePage), timeoutMs(timeout) {}

Request::Request(in_addr remoteAddress, int remotePort, const std::string& remotePage, int timeout)
    : port(remotePort), page(remotePage), timeoutMs(timeout), address(remoteAddress) {}

int Request::ask() {
    return withFailuresLogged([this] {
        TimeoutSocket socket(false, timeoutMs, -1);
        if (!host.empty()) {
            socket.Connect(host.c_str(), port);
        } else {
            socket.ConnectAddr(address, port);
        }
        return exchange(socket);
    });
}

int Request::askOn(Socket& connected) {
    return withFailuresLogged([&] { return exchange(connected); });
}

int Request::withFailuresLogged(const std::function<int()>& work) {
    try {
        return work();
    } catch (const SocketException& e) {
        e.print();
    } catch (const std::runtime_error& e) {
        agentLog().write("std::runtime_error: ", e.what(), "\n");
    } catch (...) {
        rethrowIfForcedStop();
        agentLog().write("Request caught unexpected exception\n");
    }
    agentLog().write("Request::ask() ", baseName(__FILE__), " at line ", __LINE__, "\n");
    // exchange fills response only after receiving has ended, so a failure while connecting,
    // sending or receiving leaves it as it was before.
    return response.getLength();
}

int Request::exchange(Socket& socket) {
    // With 5 characters before the page and 13 after it, the cut at 981 keeps the whole request
    // within 999.
    std::string text = "GET /" + page.substr(0, 981) + " HTTP/1.0\r\n\r\n";
    if (sockSendAll(socket.sock, text.data(), static_cast<int>(text.size())) <= 0) {
        socket.Close();
        return 0;
    }
    // The reader stops only after the piece that passed the cap: keep the cap.
    Buffer received;
    bool closed = false;
    received.receiveRequest(socket.sock, closed, kMaxReply, timeoutMs);
    const int kept = std::min(received.getLength(), static_cast<int>(kMaxReply));
    response.append(received.getData(), static_cast<size_t>(kept));
    response.terminate();
    socket.Close();
    return response.getLength();
}
