#pragma once
// A sandbox whose web root holds plug-in folders made by the test, and the
// requests that run a plug-in and wait for its results.
#include <map>
#include <memory>
#include <string>

#include "support/sandbox.h"

// Every byte but letters, digits and "-._~" as %XX.
std::string urlEncode(const std::string& text);
// The text between the first begin marker and the next end marker, or "(missing)".
std::string between(const std::string& text, const std::string& begin, const std::string& end);

class PluginSandbox {
public:
    // The output page every plug-in of these tests shows its results in.
    static constexpr const char* kOutputPage =
        "<<FINAL>>$finalResults<</FINAL>><<OUT>>$stdout<</OUT>><<ERR>>$stderr<</ERR>>"
        "<<CMD>>$actualCommandLine<</CMD>>";

    // htdocs/plugins/<name>/<name>.conf: lines, then the required properties
    // the lines lack (the first value of a name wins), with the fixture's
    // pages; files are written beside it.
    void addPlugin(const std::string& name, const std::string& lines,
                   const std::map<std::string, std::string>& files = {});
    std::unique_ptr<RunningProcess>& start();
    HttpReply get(const std::string& path, int timeoutMs = 10000);

    // Runs the plug-in with the query: the new test's id from the redirect, or -1.
    int startRun(const std::string& name, const std::string& query);
    // The results page once the test is done (its XML says so), or "" after timeoutMs.
    std::string waitForEnd(int id, int timeoutMs = 10000);
    // Both: the results page of a run once it is done, "" when it did not start or end.
    std::string runToEnd(const std::string& name, const std::string& query);

    Sandbox sandbox;
    std::unique_ptr<RunningProcess> agent;
};
