/*
 * Answers the start page and the test-choice page by loading a template and filling its dollar
 * marks. The mark of the test chosen last is one text for the whole process, stored through
 * setLastTestType and read back whenever the choice page is built. The plug-in menu has its own
 * marks filled first and then enters the page as a single value.
 */
#include "agent/web/start_pages.h"

#include "agent/core/guarded_text.h"
#include "agent/core/performance_agent.h"
#include "agent/web/buffer.h"
#include "agent/web/html_entities.h"
#include "agent/web/http_server.h"
#include "agent/core/page_fill.h"
#include "agent/web/parameters.h"

namespace {

const char* const kBuiltInMarks[] = {"$responsechecked", "$bandwidthchecked", "$streamingchecked"};
const char* const kPluginMark = "$actionchecked_";
const int kMaxPluginMarks = 999;

// Created on first use, already holding the response test's mark, and never deleted, so a thread
// still serving while the process exits can go on using it.
GuardedText& lastTestType() {
    static auto* text = [] {
        auto* guarded = new GuardedText;
        guarded->set("$responsechecked");
        return guarded;
    }();
    return *text;
}

const char* checkedIf(bool chosen) { return chosen ? "CHECKED" : ""; }

}  // namespace

int IndexCommand::execute(HttpConnection&, Parameters&, Buffer& out) {
    if (!loadPage("index.htm", out)) return 0;
    HttpServer* server = HttpServer::getInstance();
    // Both stand inside script strings.
    PageFill fill;
    fill.set("$hostName", scriptStringEscape(server->getHostName()));
    fill.set("$portNumber", server->getPort());
    fill.applyTo(out);
    return 0;
}

void FirstPageCommand::setLastTestType(const std::string& mark) { lastTestType().set(mark); }

std::string FirstPageCommand::getLastTestType() { return lastTestType().get(); }

void FirstPageCommand::markCheckedTest(PageFill& fill) {
    // Read once, so every mark in the loop is compared with the same choice even if another
    // request stores a new one meanwhile.
    const std::string last = getLastTestType();
    for (const char* mark : kBuiltInMarks) fill.set(mark, checkedIf(last == mark));
}

std::string FirstPageCommand::markCheckedPlugin(const std::string& menu) {
    const std::string last = getLastTestType();
    PageFill fill;
    // The first position absent from the menu ends the loop, so rows must be numbered from 0
    // without gaps. With rows 0 to 2 and "$actionchecked_1" chosen last, the marks become "",
    // "CHECKED" and "".
    for (int i = 0; i < kMaxPluginMarks; ++i) {
        const std::string mark = kPluginMark + std::to_string(i);
        if (menu.find(mark) == std::string::npos) break;
        fill.set(mark, checkedIf(last == mark));
    }
    return fill.apply(menu);
}

int FirstPageCommand::execute(HttpConnection&, Parameters& params, Buffer& out) {
    if (!loadPage("firstpage.htm", out)) return 0;
    HttpServer* server = HttpServer::getInstance();
    PageFill fill;
    fill.set("$localComputer", htmlEscape(server->getHostName()));
    fill.set("$actionFormMenu", markCheckedPlugin(server->makeTestMenu()));
    // The marks come from the server only: a page shown again with a message
    // still marks the test chosen last.
    markCheckedTest(fill);
    const std::string messages = params.getParameter("messages");
    if (messages.empty()) {
        fill.set("$messages", "");
        fill.set("$remoteComputer", htmlEscape(PerformanceAgent::getInstance()->getRemoteComputer()));
    } else {
        fill.set("$messages", messages);
        params.fillDollarValues(fill);
    }
    fill.applyTo(out);
    return 0;
}

void registerStartPageCommands(HttpServer& server) {
    server.addCommand(new IndexCommand);
    server.addCommand(new FirstPageCommand);
}
