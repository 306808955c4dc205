#include "support/agent_client.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/page_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string between(const std::string& text, size_t from, const std::string& open, const std::string& close) {
    size_t start = text.find(open, from);
    if (start == std::string::npos) return "";
    start += open.size();
    size_t end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

}  // namespace

AgentClient::AgentClient(int loopbackPort) : connect([loopbackPort] { return connectLoopback(loopbackPort); }) {}

HttpReply AgentClient::get(const std::string& path, int timeoutMs) const {
    int s = connect();
    if (s < 0) return HttpReply();
    return httpExchangeOn(s, "GET " + path + " HTTP/1.0\r\n\r\n", timeoutMs);
}

bool AgentClient::waitUntilUp(int timeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Answered only once every port of the agent is open.
    do {
        if (get("/status", 2000).ok) return true;
        pause(20);
    } while (Clock::now() < until);
    return false;
}

std::string AgentClient::resultXml(int id) const {
    return get("/results?id=" + std::to_string(id) + "&format=xml").body;
}

std::string AgentClient::resultPage(int id) const {
    return get("/results?id=" + std::to_string(id) + "&format=html").body;
}

std::string AgentClient::property(int id, const std::string& name) const { return xmlValue(resultXml(id), name); }

long long AgentClient::number(int id, const std::string& name) const { return atoll(property(id, name).c_str()); }

bool AgentClient::waitUntilDone(int id, int timeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (property(id, "done") != "1") {
        if (Clock::now() >= until) return false;
        pause(50);
    }
    return true;
}

int AgentClient::runToEnd(const std::string& commandAndQuery, int timeoutMs) const {
    return runXml(commandAndQuery + "&refresh=off", timeoutMs);
}

int AgentClient::start(const std::string& commandAndQuery) const { return runXml(commandAndQuery, 10000); }

int AgentClient::runXml(const std::string& commandAndQuery, int timeoutMs) const {
    HttpReply reply = get("/" + commandAndQuery + "&format=xml", timeoutMs);
    return reply.status == 200 ? resultsIdOf(reply.body) : 0;
}

int AgentClient::submitForm(const std::string& commandAndQuery) const {
    HttpReply reply = get("/" + commandAndQuery + "&format=html&run=Run+Test");
    return reply.status == 302 ? resultsIdOf(reply.header("Location")) : 0;
}

std::string AgentClient::waitForFinalPage(int id, int timeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string page = resultPage(id);
        if (page.find("<img src=\"stopped.gif\"") != std::string::npos) return page;
        if (Clock::now() >= until) return "";
        pause(50);
    }
}

std::string finalResultsCell(const std::string& page) {
    const size_t image = page.find("<img src=\"stopped.gif\"");
    if (image == std::string::npos) return "<still running>";
    return between(page, image, "</td>\n    <td>", "</td>");
}

std::string cancelLinkPath(const std::string& page) {
    const std::string url = between(page, 0, "<A HREF=\"", "\">Cancel</A>");
    const size_t path = url.find("/cancelCommand?");
    return path == std::string::npos ? "" : url.substr(path);
}

int resultsIdOf(const std::string& url) {
    const size_t at = url.find("/results?id=");
    return at == std::string::npos ? 0 : atoi(url.c_str() + at + 12);
}
