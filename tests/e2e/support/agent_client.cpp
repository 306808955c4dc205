/*
 * Drives an agent through HTTP GET requests on its control port, one new connection for each
 * request. Starting a test gives back an id read from the answer, and that id is what the result
 * methods take. Waiting is done by polling: the XML document or the results page is fetched again
 * until it shows the end or the time is up. The free functions at the end only cut text out of
 * pages and addresses, so they need no client.
 */
#include "support/agent_client.h"

#include <stdlib.h>

#include "shared/wait_until.h"
#include "support/page_probe.h"

namespace {

// The text between the first open marker at or after from and the next close marker. A missing
// marker gives "", the same as two markers with nothing between them.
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
    // Answered only once every port of the agent is open.
    return waitUntil([this] { return get("/status", 2000).ok; }, timeoutMs, 20);
}

std::string AgentClient::resultXml(int id) const {
    return get("/results?id=" + std::to_string(id) + "&format=xml").body;
}

std::string AgentClient::resultPage(int id) const {
    return get("/results?id=" + std::to_string(id) + "&format=html").body;
}

std::string AgentClient::property(int id, const std::string& name) const { return xmlValue(resultXml(id), name); }

// An absent element arrives as "<no NAME>", which atoll turns into 0, so absent and zero read
// alike here.
long long AgentClient::number(int id, const std::string& name) const { return atoll(property(id, name).c_str()); }

bool AgentClient::waitUntilDone(int id, int timeoutMs) const {
    return waitUntil([this, id] { return property(id, "done") == "1"; }, timeoutMs, 50);
}

int AgentClient::runToEnd(const std::string& commandAndQuery, int timeoutMs) const {
    return runXml(commandAndQuery + "&refresh=off", timeoutMs);
}

int AgentClient::start(const std::string& commandAndQuery) const { return runXml(commandAndQuery, 10000); }

int AgentClient::runXml(const std::string& commandAndQuery, int timeoutMs) const {
    // The format is appended with '&', so commandAndQuery must already hold its '?'.
    HttpReply reply = get("/" + commandAndQuery + "&format=xml", timeoutMs);
    return reply.status == 200 ? resultsIdOf(reply.body) : 0;
}

int AgentClient::submitForm(const std::string& commandAndQuery) const {
    HttpReply reply = get("/" + commandAndQuery + "&format=html&run=Run+Test");
    return reply.status == 302 ? resultsIdOf(reply.header("Location")) : 0;
}

std::string AgentClient::waitForFinalPage(int id, int timeoutMs) const {
    std::string page;
    const bool ended = waitUntil(
        [&] {
            // The page is kept from the poll that found the image, so the caller gets the very
            // page that showed the end, without another request.
            page = resultPage(id);
            return page.find("<img src=\"stopped.gif\"") != std::string::npos;
        },
        timeoutMs, 50);
    return ended ? page : "";
}

std::string finalResultsCell(const std::string& page) {
    const size_t image = page.find("<img src=\"stopped.gif\"");
    if (image == std::string::npos) return "<still running>";
    // Searching from the image passes over earlier cells with the same markup. The marker includes
    // the line break and four spaces between the cells, so it depends on the page's layout.
    return between(page, image, "</td>\n    <td>", "</td>");
}

std::string cancelLinkPath(const std::string& page) {
    // When other links come first, this text starts at the first of them and runs on to the Cancel
    // link; cutting at "/cancelCommand?" below drops that lead, and any host before the path.
    const std::string url = between(page, 0, "<A HREF=\"", "\">Cancel</A>");
    const size_t path = url.find("/cancelCommand?");
    return path == std::string::npos ? "" : url.substr(path);
}

int resultsIdOf(const std::string& url) {
    const size_t at = url.find("/results?id=");
    // 12 is the length of "/results?id=". atoi stops at the first character that is no digit, so
    // "/results?id=42&format=xml" gives 42.
    return at == std::string::npos ? 0 : atoi(url.c_str() + at + 12);
}
