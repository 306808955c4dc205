// An agent run without an installation (no settings key yet, default ports)
// still keeps what the settings page saved across a restart.
#include <gtest/gtest.h>

#include "shared/private_network.h"
#include "support/sandbox.h"

namespace {

TEST(SettingsWithoutInstall, SavedLoginSurvivesARestart) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    Sandbox sandbox;
    // Makes sure the key found later was created by saving the settings, not left by an
    // installation.
    ASSERT_FALSE(sandbox.fileExists("state/registry"));
    {
        // This block limits the first agent's life. It has to exit before the second one starts,
        // because both use port 4044 and the same state folder.
        auto agent = sandbox.start({"-console"});
        ASSERT_TRUE(waitForAgent(4044, 10000)) << agent->out();
        std::string form = "userName=ann&password1=pw123&password2=pw123&useBasicAuthentication=ON&hint=x";
        HttpReply saved = httpExchange(4044, "POST /runsettingscommand HTTP/1.0\r\n"
                                             "Content-Type: application/x-www-form-urlencoded\r\n"
                                             "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
        EXPECT_EQ(saved.status, 200) << saved.raw;
        agent->send("q");
        ASSERT_TRUE(agent->waitForExit(15000));
        // The first save creates the missing key.
        EXPECT_NE(agent->out().find("Created new key: "), std::string::npos) << agent->out();
    }
    std::string value;
    ASSERT_TRUE(sandbox.readSetting("authenticated", value));
    EXPECT_EQ(value, "ON");
    ASSERT_TRUE(sandbox.readSetting("password", value));
    // The stored value must not contain the password as typed.
    EXPECT_EQ(value.find("pw123"), std::string::npos);

    auto agent = sandbox.start({"-console"});
    ASSERT_TRUE(waitForAgent(4044, 10000)) << agent->out();
    // A refusal without credentials shows that the new process loaded the saved login; the next
    // request shows that the saved name and password still open the page.
    EXPECT_EQ(httpGet(4044, "/settings").raw.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    HttpReply page = httpGet(4044, "/settings", {"Authorization: Basic " + base64("ann:pw123")});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("value=\"ann\""), std::string::npos);
    agent->send("q");
    EXPECT_TRUE(agent->waitForExit(15000));
}

}  // namespace
