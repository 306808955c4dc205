#pragma once
// The results page of a test (HTML or XML) and its debug page.
#include <memory>
#include <string>

#include "agent/web/command.h"

class HttpServer;
class TestResult;

// The request's test id: its decimal value, 0 when missing or not a number.
int testIdParameter(const Parameters& params);

class ShowResultsCommand : public Command {
public:
    ShowResultsCommand() : Command("results") {}
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

    // Waits up to about 200 ms for the result to appear; without one, out
    // holds the no-data page.
    std::shared_ptr<TestResult> findResult(int id, Buffer& out);
    // The result's own page template, else results.htm.
    bool loadResultsPage(const TestResult& result, Buffer& out);
    // Fills every placeholder of the page in out with the result's values,
    // read under its lock.
    // localUrl is "http://<address>:<port>" on which the browser reached us:
    // the page's links to this agent use it.
    void fillResultsPage(Buffer& out, int id, TestResult& result, const std::string& localUrl);

protected:
    explicit ShowResultsCommand(const std::string& commandName) : Command(commandName) {}
};

class ShowDebugCommand : public ShowResultsCommand {
public:
    ShowDebugCommand() : ShowResultsCommand("debug") {}
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;
};

// Registers this folder's commands: the results, debug and status pages, the
// status request of other agents, and both ways of cancelling a test.
void registerResultsCommands(HttpServer& server);
