// Commands that start, change or cancel something refuse what a page of
// another site makes a browser send (an image, a script, a fetch, a frame),
// with 403 and one line in the agent log; a link the user follows, the
// agent's own pages and programs without these headers work as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plugin_sandbox.h"

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct Command {
    std::string path;  // a request the command takes without harm
    int acceptedStatus;
};

struct Sender {
    const char* what;
    std::vector<std::string> headers;  // "$host" stands for the agent's host and port
    bool refused;
};

}  // namespace

TEST(CrossSite, CommandsThatActRefuseWhatAnotherSiteMakesABrowserSend) {
    PluginSandbox plugins;
    plugins.addPlugin("quiet", "commandLine=true\n");
    plugins.start();
    const std::string host = "127.0.0.1:" + std::to_string(plugins.sandbox.ports.control);
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(plugins.sandbox.ports.control + 1);

    const Command commands[] = {
        {"/bandwidth?remoteComputer=", 200},  {"/response?remoteComputer=", 200},
        {"/streaming?remoteComputer=", 200},  {"/run_quiet?refresh=off", 302},
        {"/runsettingscommand?userName=", 200}, {"/cancelCommand?id=999", 302},
    };
    auto crossSite = [](const char* mode, const char* dest) {
        return std::vector<std::string>{"Sec-Fetch-Site: cross-site", std::string("Sec-Fetch-Mode: ") + mode,
                                        std::string("Sec-Fetch-Dest: ") + dest};
    };
    auto with = [](std::vector<std::string> headers, const std::string& extra) {
        headers.push_back(extra);
        return headers;
    };
    const Sender senders[] = {
        {"an image elsewhere", crossSite("no-cors", "image"), true},
        {"a script elsewhere", crossSite("no-cors", "script"), true},
        {"a fetch elsewhere", with(crossSite("cors", "empty"), "Origin: http://evil.example"), true},
        {"a frame elsewhere", crossSite("navigate", "iframe"), true},
        {"a form elsewhere", with(crossSite("navigate", "document"), "Origin: http://evil.example"), true},
        {"a link followed", with(crossSite("navigate", "document"), "Sec-Fetch-User: ?1"), false},
        {"the agent's own page",
         {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document",
          "Origin: http://" + host},
         false},
        {"another port of the host", {"Sec-Fetch-Site: same-site", "Sec-Fetch-Mode: cors", "Origin: " + otherPort},
         true},
        {"a hidden origin", {"Origin: null"}, true},
        {"a program", {}, false},
    };

    int runs = 0;
    for (const Command& command : commands) {
        for (const Sender& sender : senders) {
            SCOPED_TRACE(command.path + " from " + sender.what);
            std::vector<std::string> headers = {"Host: " + host};
            headers.insert(headers.end(), sender.headers.begin(), sender.headers.end());
            const size_t logged = countOf(plugins.get("/showstatus").body, "sent from another site");
            const HttpReply reply = httpGet(plugins.sandbox.ports.control, command.path, headers);
            EXPECT_EQ(reply.status, sender.refused ? 403 : command.acceptedStatus) << reply.raw;
            EXPECT_EQ(countOf(plugins.get("/showstatus").body, "sent from another site"), logged + sender.refused);
            // Only the runs let through made a test, one each.
            if (command.path.rfind("/run_quiet", 0) == 0 && !sender.refused) {
                EXPECT_NE(reply.header("Location").find("id=" + std::to_string(++runs) + "&"), std::string::npos)
                    << reply.raw;
            }
        }
    }
    // Looking is not acting: the pages themselves answer any site.
    EXPECT_EQ(httpGet(plugins.sandbox.ports.control, "/results?id=1", crossSite("no-cors", "image")).status, 200);
}
