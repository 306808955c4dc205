// The web server's plug-in scan and the test menu it makes from the forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netlib/agent_log.h"
#include "agent/core/performance_agent.h"
#include "agent/plugins/action_form.h"
#include "agent/plugins/plugin_commands.h"
#include "agent/web/http_server.h"
#include "agent/web/settings_commands.h"
#include "plugin_folder.h"

namespace {

// Each test writes its plug-ins first and then calls startServer, because the scan runs while the
// server is set up and a later file would not be seen.
class TestMenuTest : public ::testing::Test {
protected:
    void SetUp() override { agent = std::make_unique<PerformanceAgent>(folder.root().c_str()); }
    void TearDown() override {
        // The menu depends on the agent's settings, so the server goes before the agent.
        server.reset();
        agent.reset();
    }

    // The extra lines come first in the file and the first value wins, so "menuOrder=5" here
    // overrides the default of 10.
    void plugin(const std::string& folderName, const std::string& name, const std::string& extra) {
        folder.writePlugin("htdocs/plugins/" + folderName, name, extra);
    }
    void startServer() {
        server = std::make_unique<HttpServer>(0, folder.root(), [](HttpServer& s) {
            // The built-in commands are registered before the plug-ins, so a plug-in called
            // "settings" finds that name already taken.
            registerSettingsCommands(s);
            registerPluginCommands(s);
        });
    }

    // The plug-in names of the menu rows, in order.
    std::vector<std::string> menuNames() {
        std::vector<std::string> names;
        const std::string menu = server->makeTestMenu();
        const std::string marker = "name=\"testType\" value=\"";
        for (size_t at = menu.find(marker); at != std::string::npos; at = menu.find(marker, at + 1)) {
            // The name runs from the end of the marker to the next quote: value="one" gives one.
            size_t from = at + marker.size();
            names.push_back(menu.substr(from, menu.find('"', from) - from));
        }
        return names;
    }

    PluginFolder folder;
    std::unique_ptr<PerformanceAgent> agent;
    std::unique_ptr<HttpServer> server;
};

}  // namespace

TEST_F(TestMenuTest, ByMenuOrderThenFolderAndFileName) {
    plugin("b", "later", "menuOrder=5\n");
    plugin("a", "zeta", "menuOrder=5\n");
    plugin("a", "alpha", "menuOrder=5\n");
    plugin("c", "first", "menuOrder=1\n");
    // An invisible plug-in takes no place in the menu: first is 0, alpha 1 and zeta 2, despite the
    // lower order of this one. Its form can still be found by name.
    plugin("d", "hidden", "menuOrder=0\ninvisible=yes\n");
    // Only the ending ".conf" is cut from the file name, so a dot within the name stays.
    plugin("e", "two.dots", "menuOrder=9\n");
    startServer();
    EXPECT_EQ(menuNames(), (std::vector<std::string>{"first", "alpha", "zeta", "later", "two.dots"}));
    // Each shown form learns its place, and its mark names it.
    EXPECT_EQ(server->findForm("zeta")->getActionCheckedTag(), "$actionchecked_2");
    EXPECT_NE(server->findForm("hidden"), nullptr);
    EXPECT_EQ(server->findForm("nothing"), nullptr);
    EXPECT_NE(server->findCommand("run_later"), nullptr);
}

// The mark $actionchecked_0 is still unfilled in the finished menu; its number is the row's place,
// counted from 0.
TEST_F(TestMenuTest, RowShape) {
    plugin("a", "one", "menuOrder=3\n");
    startServer();
    EXPECT_EQ(server->makeTestMenu(),
              "\n<tr><td style=\"margin:6 8; \" nowrap>\n    <input type=RADIO name=\"testType\" "
              "value=\"one\"$actionchecked_0><b>Menu text</b></td>\n    <td style=\"margin:6 8; \" nowrap><i>Menu "
              "help</i></td></tr>\n");
}

TEST_F(TestMenuTest, TheSamplePluginFollowsTheAgentSetting) {
    plugin("sample", "sample", "invisible=no\n");
    startServer();
    // The agent's setting beats the plug-in's own "invisible=no". It is read each time the menu is
    // made, so the change below works without a new server.
    agent->sampleInvisible = true;
    EXPECT_TRUE(menuNames().empty());
    agent->sampleInvisible = false;
    EXPECT_EQ(menuNames(), std::vector<std::string>{"sample"});
}

// Plug-ins are refused one by one: "good" stays in the menu although two bad files share its
// folder.
TEST_F(TestMenuTest, RefusedPluginsAreLoggedAndLeftOut) {
    plugin("a", "good", "");
    plugin("a", "bad", "field.1=f\nf.environmentVariable=PATH\n");
    folder.write("htdocs/plugins/a/broken.conf", "noseparator\n");
    startServer();
    EXPECT_EQ(menuNames(), std::vector<std::string>{"good"});
    EXPECT_EQ(server->findForm("bad"), nullptr);
    EXPECT_EQ(server->findCommand("run_bad"), nullptr);
    const std::string log = agentLog().text();
    EXPECT_NE(log.find("field f is refused: PATH changes what the command runs"), std::string::npos);
    EXPECT_NE(log.find("broken.conf, at line 1.  Missing the '=' or the ':'"), std::string::npos);
}

TEST_F(TestMenuTest, APluginNamedLikeABuiltInCommandStaysAFormOnly) {
    plugin("a", "settings", "");
    startServer();
    EXPECT_NE(server->findForm("settings"), nullptr);
    EXPECT_NE(server->findCommand("settings"), server->findForm("settings"));
    // The run command has the prefix "run_", so it does not clash with the built-in name and the
    // plug-in stays usable from the menu.
    EXPECT_NE(server->findCommand("run_settings"), nullptr);
    EXPECT_EQ(menuNames(), std::vector<std::string>{"settings"});
}
