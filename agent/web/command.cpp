/*
 * Loads pages into a reply buffer and answers a request that has started a test. Browsers go
 * through redirectToResults, loadRedirectPage and loadPage in turn; programs get a single address
 * line from writeXmlResultsUrl.
 */
#include "agent/web/command.h"

#include <stdio.h>

#include "agent/core/page_fill.h"
#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "agent/web/http_server.h"
#include "platform/paths.h"

std::string pagePath(const std::string& page) { return joinPath(HttpServer::getInstance()->getHtdocsDir(), page); }

bool loadPage(const std::string& page, Buffer& out) {
    std::string path = pagePath(page);
    if (out.loadFile(path)) return true;
    out.append("Internal error, file not found: " + path);
    return false;
}

// On a failed load the placeholder fill is skipped, so out keeps the error text.
void loadRedirectPage(const std::string& url, Buffer& out) {
    if (!loadPage("redirect.htm", out)) return;
    PageFill fill;
    fill.set("$go_here", url);
    fill.applyTo(out);
}

void Command::redirectToResults(HttpConnection& request, int testId, Buffer& out) {
    // The address the browser reached us on: it can reach it again.
    std::string url = request.getLocalUrl() + "/results?id=" + std::to_string(testId) + "&format=html";
    // Header and flag are set before the page loads, so the redirect stands even when out ends up
    // holding the error text.
    request.setExtraHeader("Location: " + url);
    request.redirect = true;
    loadRedirectPage(url, out);
}

void Command::writeXmlResultsUrl(int testId, Buffer& out) {
    HttpServer* server = HttpServer::getInstance();
    char line[600];
    snprintf(line, sizeof line, "http://%s:%d/results?id=%d&format=xml", PerformanceAgent::getInstance()->getLocalComputer().c_str(),
             server->getPort(), testId);
    out.append(line);
    out.appendCrLf();
}
