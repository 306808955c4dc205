#pragma once
// A running agent's control port as a browser or a program uses it: pages,
// tests started through the run commands, and the results they leave.
#include <functional>
#include <string>

#include "support/sandbox.h"

class AgentClient {
public:
    // Opens a connected socket to the control port, or -1.
    using Connector = std::function<int()>;

    explicit AgentClient(int loopbackPort);
    explicit AgentClient(Connector connector) : connect(std::move(connector)) {}

    HttpReply get(const std::string& path, int timeoutMs = 10000) const;
    // True once the agent answers on its control port.
    bool waitUntilUp(int timeoutMs) const;

    std::string resultXml(int id) const;
    std::string resultPage(int id) const;
    // One element of a result's XML document ("<no NAME>" when absent).
    std::string property(int id, const std::string& name) const;
    long long number(int id, const std::string& name) const;
    bool waitUntilDone(int id, int timeoutMs) const;

    // A program's way: the XML path with refresh=off, answered when the test
    // has ended. Returns the new test's id, 0 when the answer is no results address.
    int runToEnd(const std::string& commandAndQuery, int timeoutMs = 30000) const;
    // The same, answered at once while the test runs.
    int start(const std::string& commandAndQuery) const;
    // A browser's way: the form's request, whose answer redirects to the new
    // test's results page. Returns its id, 0 when there was no such redirect.
    int submitForm(const std::string& commandAndQuery) const;
    // Reloads the results page, as its refresh does, until it shows the end;
    // returns that last page ("" after timeoutMs).
    std::string waitForFinalPage(int id, int timeoutMs) const;

private:
    int runXml(const std::string& commandAndQuery, int timeoutMs) const;
    Connector connect;
};

// The final results cell of a results page.
std::string finalResultsCell(const std::string& page);
// The target of the page's Cancel link, as a path ("" without one).
std::string cancelLinkPath(const std::string& page);
// The test ids of a results address ("...results?id=N&format=..."), else 0.
int resultsIdOf(const std::string& url);
