#pragma once
// The first pages a user sees: the start page and the test-choice page with
// the last test chosen marked.
#include <string>

#include "agent/web/command.h"

class HttpServer;
class PageFill;

class IndexCommand : public Command {
public:
    IndexCommand() : Command("index.htm") {}
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};

class FirstPageCommand : public Command {
public:
    FirstPageCommand() : Command("firstpage") {}
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

    // The radio mark of the test chosen last ("$responsechecked", ...,
    // "$actionchecked_" + a plug-in's menu position); shared by every browser.
    static void setLastTestType(const std::string& mark);
    static std::string getLastTestType();
    // "CHECKED" for the built-in test chosen last, "" for the others.
    static void markCheckedTest(PageFill& fill);
    // The plug-in rows with the mark of the plug-in chosen last.
    static std::string markCheckedPlugin(const std::string& menu);
};

void registerStartPageCommands(HttpServer& server);
