// A request chooses values, never names: parameters named like a placeholder
// and more ("rootDir/sample.sh", "countdownSeconds + 1") neither change what
// a plug-in runs nor the pages its results are shown on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/plugin_sandbox.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The agent as installed (the sample hidden, authentication off), with the
// filter its script pipes through and a plug-in made like the README's.
void installSample(PluginSandbox& plugins) {
    std::filesystem::create_hard_link(std::string(VELMO_BUILD_DIR) + "/htmlsafe",
                                      plugins.sandbox.folder() + "htmlsafe");
    plugins.addPlugin("readme", "field.1=word\ncommandLine=sh \"$rootDir/x.sh\" $word\n",
                      {{"x.sh", "echo \"said $1\"\necho \"query $VELMO_QUERY\"\n"}});
    plugins.start();
}

}  // namespace

TEST(PluginRequestNames, ANameThatExtendsAPlaceholderChangesNothingThatRuns) {
    PluginSandbox plugins;
    installSample(plugins);
    const std::string marker = plugins.sandbox.folder() + "ran-id";
    struct Attack {
        std::string plugin;
        std::string query;
        std::string output;       // what the plug-in's own script writes
        std::string commandLine;  // as it ran, on the debug page
    } attacks[] = {
        {"sample",
         "host=127.0.0.1&count=1&rootDir%2Fsample.sh=%2Fproc%2Fself%2Fenviron&z=" + urlEncode("';id>" + marker + ";#"),
         "Looking up 127.0.0.1:", "sh " + plugins.sandbox.htdocs() + "plugins/sample/sample.sh 127.0.0.1 1"},
        {"readme", "rootDir%2Fx.sh=-c&word=" + urlEncode("id>" + marker), "said id>" + marker,
         "sh " + plugins.sandbox.htdocs() + "plugins/readme/x.sh id&gt;" + marker},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.plugin);
        const int id = plugins.startRun(attack.plugin, attack.query + "&refresh=off");
        ASSERT_GT(id, 0) << plugins.agent->out();
        const std::string page = plugins.waitForEnd(id);
        EXPECT_TRUE(contains(page, attack.output)) << page;
        EXPECT_FALSE(std::filesystem::exists(marker));
        const std::string debug = plugins.get("/debug?id=" + std::to_string(id)).body;
        EXPECT_TRUE(contains(debug, "Value: " + attack.commandLine + "</td>")) << debug;
    }
}

TEST(PluginRequestNames, StoredNamesLeaveTheResultsPageAndItsScriptIntact) {
    PluginSandbox plugins;
    installSample(plugins);
    const std::string attack = "host=127.0.0.1&count=1&" + urlEncode("countdownSeconds + 1") +
                               "=alert(document.domain)&" + urlEncode("onload>") + "=onfocus%3Dalert(1)&" +
                               urlEncode("title<") + "=%3Cscript%3Ealert(2)%3C%2Fscript%3E";
    // The values show only where a page shows the query or the URL, escaped.
    auto injected = [](const std::string& page) {
        return contains(page, "<script>alert(2)") || contains(page, "onfocus=alert(1)") ||
               contains(page, "Value: alert(document.domain)");
    };
    const int id = plugins.startRun("sample", attack);
    ASSERT_GT(id, 0) << plugins.agent->out();
    // While it runs and once it is done: every reader of the stored test gets the page as made.
    for (const std::string& page : {plugins.get("/results?id=" + std::to_string(id)).body, plugins.waitForEnd(id)}) {
        // The page's own number of seconds, and its own " + 1".
        const std::string countdown = between(page, "var countdown = ", ";");
        const size_t digits = countdown.find_first_not_of("0123456789");
        EXPECT_TRUE(digits > 0 && digits != std::string::npos && countdown.substr(digits) == " + 1") << page;
        const std::string body = between(page, "<body bgcolor=\"#FFFFFF\" ", ">");
        EXPECT_TRUE(body == "onLoad=\"startCountdown()\"" || body == "   ") << page;
        EXPECT_TRUE(contains(page, "<title>Velmo: Look up and ping</title>")) << page;
        EXPECT_FALSE(injected(page)) << page;
    }
    const std::string debug = plugins.get("/debug?id=" + std::to_string(id)).body;
    EXPECT_FALSE(injected(debug)) << debug;
}

TEST(PluginRequestNames, AnyOtherNameStaysInTheQueryAlone) {
    PluginSandbox plugins;
    installSample(plugins);
    const std::string query = "word=hi&done=1&stdout=forged&id=99&x=y&refresh=off";
    const int id = plugins.startRun("readme", query);
    ASSERT_GT(id, 0) << plugins.agent->out();
    EXPECT_TRUE(contains(plugins.waitForEnd(id), "query " + query));
    // The result keeps what the run knows, so no stored name can stand for one of its own.
    const std::string xml = plugins.get("/results?id=" + std::to_string(id) + "&format=xml").body;
    EXPECT_EQ(xml.find("<done>"), xml.rfind("<done>")) << xml;
    EXPECT_EQ(xml.find("<id>"), xml.rfind("<id>")) << xml;
    EXPECT_EQ(xml.find("<stdout>"), xml.rfind("<stdout>")) << xml;
    EXPECT_FALSE(contains(xml, "<x>")) << xml;
    EXPECT_TRUE(contains(xml, "<word>hi</word>") && contains(xml, "<refresh>off</refresh>")) << xml;
}
