// The raw status reply, the status page and the settings pages of a running
// agent, and the settings' way through the registry across a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/page_text.h"
#include "support/sandbox.h"

namespace {

// Starts agents in sandboxes, sends them hand-built requests and searches the replies for the
// fragments defined here. Tests that store settings or look at counters have an agent of their
// own, while the SettingsForm tests share one, which works because a refused form must leave
// nothing stored; TearDown checks that after each of them. The restart test saves a password,
// collects pages and console output along the way and searches them for the plain text at the end.
const char* const kChallenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmo\"\r\n\r\n";
const char* const kBlankName = "<p>The name cannot be blank.</p>";
const char* const kDifferent = "<p>The password fields must be identical.</p>";
const char* const kNeedsPassword = "<p>Authentication needs a password: enter one in both password fields.</p>";
const char* const kColonInName = "<p>The name cannot hold a colon.</p>";
const char* const kTooLong = "<p>The name, password and hint can have at most 255 characters each.</p>";
// Opens the message block. Searching for this tag, the message and the closing tag as one string
// also shows that no other message is in the block.
const char* const kRed = "<font size=\"4\" color=\"#FF0000\">";
// Differs from kAuthChecked only after the value, so the space before the closing bracket matters.
const char* const kAuthUnchecked = "name=\"useBasicAuthentication\" id=\"useBasicAuthentication\" value=\"ON\" >";
const char* const kAuthChecked = "name=\"useBasicAuthentication\" id=\"useBasicAuthentication\" value=\"ON\" CHECKED>";
// Form-encoded in the requests below as "Zq7%2Dsecret%21".
const char* const kPassword = "Zq7-secret!";

// The value of a table row of the status page.
std::string rowValue(const std::string& page, const std::string& label) {
    // The label is matched together with the start of the value cell, so the same words elsewhere
    // on the page, for instance in the log, do not count.
    const std::string start = label + "</td><td align=\"left\">";
    size_t at = page.find(start);
    // Returning a text instead of failing lets the comparison in the caller show which row is
    // absent. Where the caller turns the value into a number, atoi makes 0 of it and the check for
    // at least 1 fails.
    if (at == std::string::npos) return "(no row " + label + ")";
    at += start.size();
    return page.substr(at, page.find("</td>", at) - at);
}

// Extra headers are given without their line ends, which are added here. The form has to be
// encoded already, since it is sent as it stands and its encoded size is the Content-Length.
HttpReply post(int port, const std::string& path, const std::string& form,
               const std::vector<std::string>& extraHeaders = {}) {
    std::string request = "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    request += "Content-Length: " + std::to_string(form.size()) + "\r\n";
    for (const auto& h : extraHeaders) request += h + "\r\n";
    // The added line end makes the blank line between the headers and the form.
    return httpExchange(port, request + "\r\n" + form);
}

// The name is fixed, so this fits only an agent whose stored name is chief, as the restart test
// saves it.
std::string credentials(const std::string& password) {
    return "Authorization: Basic " + base64("chief:" + password);
}

// The request carries no credentials in either round, so the status command has to answer even
// when authentication is on.
TEST(StatusCommand, AnswersSixRawLinesWithOrWithoutAuthentication) {
    for (bool authentication : {false, true}) {
        SCOPED_TRACE(authentication ? "authentication on" : "authentication off");
        Sandbox sandbox;
        if (authentication) {
            // Written before the agent starts, so that it runs with authentication from its first
            // request.
            sandbox.setSetting("authenticated", "ON");
            sandbox.setSetting("password", kPassword);
        }
        auto agent = sandbox.startAgent();
        HttpReply reply = httpGet(sandbox.ports.control, "/status");
        ASSERT_TRUE(reply.ok) << agent->out();
        std::vector<std::string> lines;
        size_t at = 0;
        // Each step cuts one line and moves past its two end characters. When no further line end
        // is found, at points behind the last one, so the comparison with the raw size shows
        // leftover bytes. Using the raw reply also proves that no HTTP header comes before the
        // first line.
        for (size_t end; (end = reply.raw.find("\r\n", at)) != std::string::npos; at = end + 2) {
            lines.push_back(reply.raw.substr(at, end - at));
        }
        EXPECT_EQ(at, reply.raw.size()) << "bytes after the last line end: " << reply.raw;
        // Has to stop the test on a wrong count, because the checks below index the lines
        // directly.
        ASSERT_EQ(lines.size(), 6u) << reply.raw;
        EXPECT_EQ(lines[0], "2.1");
        EXPECT_FALSE(lines[1].empty());
        // The split looks for the pair of characters, so a single carriage return or line feed
        // inside the line would still be there.
        EXPECT_EQ(lines[1].find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(lines[2], std::to_string(sandbox.ports.bandwidth));
        EXPECT_EQ(lines[3], std::to_string(sandbox.ports.stream));
        EXPECT_EQ(lines[4], std::to_string(sandbox.ports.reflector));
        EXPECT_EQ(lines[5], "0");
    }
}

TEST(ShowStatus, ShowsVersionPortsCountersAndTheAgentLogAsText) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    HttpReply reply = httpGet(sandbox.ports.control, "/showstatus");
    ASSERT_TRUE(reply.ok) << agent->out();
    EXPECT_EQ(reply.status, 200);
    const std::string& page = reply.body;
    EXPECT_EQ(rowValue(page, "Version:"), "2.1");
    EXPECT_EQ(rowValue(page, "TCP port for control:"), std::to_string(sandbox.ports.control));
    EXPECT_EQ(rowValue(page, "TCP port for bandwidth:"), std::to_string(sandbox.ports.bandwidth));
    EXPECT_EQ(rowValue(page, "UDP port for reflector:"), std::to_string(sandbox.ports.reflector));
    EXPECT_EQ(rowValue(page, "UDP port for stream client:"), std::to_string(sandbox.ports.stream));
    // Both rows were found just above, so this compares two real positions.
    EXPECT_LT(page.find("UDP port for reflector:"), page.find("UDP port for stream client:"));
    EXPECT_TRUE(containsTexts(rowValue(page, "Last started:"), {" GMT"}));
    EXPECT_EQ(rowValue(page, "No. tests run:"), "0");
    EXPECT_EQ(rowValue(page, "No. tests in progress:"), "0");
    EXPECT_EQ(rowValue(page, "No. test results stored:"), "0");
    // startAgent's probe of the control port counts too.
    EXPECT_GE(atoi(rowValue(page, "No. HTTP requests:").c_str()), 1);
    // Only a lower bound is certain, as the number of threads depends on what the agent is doing
    // at that moment.
    EXPECT_GE(atoi(rowValue(page, "No. active threads:").c_str()), 1);

    const std::string pre = "<pre class=\"log\" style=\"color: #006600\">";
    size_t start = page.find(pre);
    // Stops here when the log block is absent, since the position is used as an offset next.
    ASSERT_NE(start, std::string::npos) << page;
    start += pre.size();
    const std::string log = page.substr(start, page.find("</pre>", start) - start);
    EXPECT_EQ(log.find("Velmo agent version 2.1 started "), 0u) << log;
    EXPECT_TRUE(containsTexts(log, {"Wrote new file " + sandbox.htdocs() + "velmo_install_url.htm"})) << log;
    // A raw opening bracket would mean that log text can act as HTML in the page.
    EXPECT_EQ(log.find('<'), std::string::npos) << log;
}

// Settings are put in place before the start and must show up in the form, with the hint escaped
// and both password fields empty.
TEST(SettingsPage, FirstDisplayShowsTheStoredValuesButNoPassword) {
    Sandbox sandbox;
    sandbox.usePrivatePorts();
    sandbox.setSetting("name", "boss");
    sandbox.setSetting("hint", "my <cat>");
    sandbox.setSetting("password", kPassword);  // plain, as an older installation left it
    auto agent = sandbox.startAgent();
    HttpReply reply = httpGet(sandbox.ports.control, "/settings");
    ASSERT_TRUE(reply.ok) << agent->out();
    const std::string& page = reply.body;
    EXPECT_TRUE(containsTexts(page, {"name=\"userName\" size=\"20\" value=\"boss\"",
                                     "name=\"password1\" size=\"20\" value=\"\"",
                                     "name=\"password2\" size=\"20\" value=\"\"",
                                     "name=\"hint\" value=\"my &lt;cat&gt;\"", kAuthUnchecked,
                                     "method=\"POST\" action=\"runsettingscommand\""}));
    // No dollar sign may be left, since that would be a template placeholder that was not filled
    // in.
    EXPECT_TRUE(lacksTexts(page, {kPassword, "$"}));
}

// One agent for the settings form's refusals: none of them stores anything.
class SettingsForm : public ::testing::Test {
protected:
    // Runs once before the first test of the group. The members are static because gtest makes a
    // new fixture object for each test.
    static void SetUpTestSuite() {
        sandbox = new Sandbox;
        // release hands the process over to the raw pointer, so TearDownTestSuite has to delete
        // it.
        agent = sandbox->startAgent().release();
        port = sandbox->ports.control;
    }
    static void TearDownTestSuite() {
        // The agent goes first, as it was started from the sandbox.
        delete agent;
        delete sandbox;
    }
    // Runs after each test of the group and looks at both sides: the stored settings must not
    // exist and the page must still show authentication as off. A test that saved something would
    // fail here and spoil the ones after it.
    void TearDown() override {
        std::string stored;
        EXPECT_FALSE(sandbox->readSetting("authenticated", stored)) << stored;
        EXPECT_FALSE(sandbox->readSetting("name", stored)) << stored;
        EXPECT_TRUE(containsTexts(httpGet(port, "/settings").body, {kAuthUnchecked}));
    }

    static Sandbox* sandbox;
    static RunningProcess* agent;
    static int port;
};
Sandbox* SettingsForm::sandbox = nullptr;
RunningProcess* SettingsForm::agent = nullptr;
int SettingsForm::port = 0;

TEST_F(SettingsForm, ABlankNameAndDifferentPasswordsGetBothRedMessages) {
    const std::string blankAndDifferent = "userName=&password1=a&password2=b&hint=h";
    // The form must be judged alike whether its values come in the body or in the address.
    for (bool usePost : {true, false}) {
        SCOPED_TRACE(usePost ? "POST" : "GET");
        HttpReply reply = usePost ? post(port, "/runsettingscommand", blankAndDifferent)
                                  : httpGet(port, "/runsettingscommand?" + blankAndDifferent);
        ASSERT_TRUE(reply.ok) << agent->out();
        // Both messages share one red block, the name first, and the password typed is not sent
        // back.
        EXPECT_TRUE(containsTexts(reply.body, {std::string(kRed) + kBlankName + kDifferent + "</font>",
                                               "name=\"password1\" size=\"20\" value=\"\""}));
    }
}

TEST_F(SettingsForm, FieldsTheRequestLacksShowEmptyNeverAsPlaceholders) {
    // With no fields at all the name counts as blank, so the form is shown again with its message.
    HttpReply bare = httpGet(port, "/runsettingscommand");
    EXPECT_TRUE(containsTexts(bare.body, {kBlankName}));
    EXPECT_TRUE(lacksTexts(bare.body, {"$"}));
}

TEST_F(SettingsForm, WhatTheUserTypedComesBackEscapedWithADollarSignAsTyped) {
    // The name decodes to a text holding $hint, which looks like a placeholder. If values were
    // filled in one after another, it could turn into H1; it has to come back as typed. The
    // unequal passwords p and q are what make the agent show the form again.
    HttpReply typed = post(port, "/runsettingscommand",
                           "userName=a%22b%24hint%3Cx&password1=p&password2=q&hint=H1&useBasicAuthentication=ON");
    ASSERT_TRUE(typed.ok);
    EXPECT_TRUE(containsTexts(typed.body, {"value=\"a&quot;b$hint&lt;x\"", "name=\"hint\" value=\"H1\"", kAuthChecked}));
    EXPECT_TRUE(lacksTexts(typed.body, {"value=\"p\""}));
}

TEST_F(SettingsForm, AuthenticationWithoutAnyPasswordIsRefused) {
    // Nobody could log in again.
    HttpReply noPassword = post(port, "/runsettingscommand", "userName=chief&useBasicAuthentication=ON");
    ASSERT_TRUE(noPassword.ok);
    EXPECT_TRUE(containsTexts(noPassword.body, {std::string(kRed) + kNeedsPassword + "</font>"}));
    // The name was given, so the refusal must be about the password alone.
    EXPECT_TRUE(lacksTexts(noPassword.body, {kBlankName}));
}

TEST_F(SettingsForm, EntriesNobodyCouldLogInWithAreRefused) {
    // A colon ends the name in the credentials; a value over 255 characters is
    // not read back at the next start.
    const std::string longText(256, 'p');
    // Each form breaks one rule only: the two long passwords are equal, so the message about
    // different passwords cannot come up instead. The long text has 256 characters, one more than
    // allowed.
    struct Case {
        std::string form;
        const char* message;
    } cases[] = {
        {"userName=a%3Ab&password1=x&password2=x&useBasicAuthentication=ON", kColonInName},
        {"userName=chief&password1=" + longText + "&password2=" + longText, kTooLong},
        {"userName=" + longText + "&password1=x&password2=x", kTooLong},
        {"userName=chief&hint=" + longText, kTooLong},
    };
    for (const Case& c : cases) {
        HttpReply refused = post(port, "/runsettingscommand", c.form);
        EXPECT_TRUE(containsTexts(refused.body, {std::string(kRed) + c.message + "</font>"})) << c.form;
    }
}

TEST(SettingsPage, SwitchingAuthenticationOnHoldsAcrossARestartAndHidesThePassword) {
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    const int port = sandbox.ports.control;
    // Collects the raw replies, headers included, for the search at the end. A new request made
    // with the password should be added here too.
    std::string pages;

    HttpReply saved = post(port, "/runsettingscommand",
                           "userName=chief&password1=Zq7%2Dsecret%21&password2=Zq7%2Dsecret%21&hint=cat&"
                           "useBasicAuthentication=ON&B1=Submit");
    ASSERT_TRUE(saved.ok) << agent->out();
    pages += saved.raw;
    EXPECT_EQ(saved.status, 200);
    // A saved form answers with a page that sends the browser on to the settings; a refused one
    // shows the form again.
    EXPECT_TRUE(containsTexts(saved.body, {"content=\"0;URL=http://127.0.0.1:" + std::to_string(port) + "/settings\""}))
        << saved.body;

    // Authentication applies at once, without a restart, and a wrong password gets the same
    // challenge as none.
    EXPECT_EQ(httpGet(port, "/settings").raw, kChallenge);
    EXPECT_EQ(httpGet(port, "/settings", {credentials("wrong")}).raw, kChallenge);
    HttpReply settings = httpGet(port, "/settings", {credentials(kPassword)});
    pages += settings.raw;
    EXPECT_EQ(settings.status, 200);
    EXPECT_TRUE(containsTexts(settings.body, {kAuthChecked}));
    EXPECT_TRUE(containsTexts(settings.body, {"name=\"hint\" value=\"cat\""}));

    std::string value;
    ASSERT_TRUE(sandbox.readSetting("authenticated", value));
    EXPECT_EQ(value, "ON");
    ASSERT_TRUE(sandbox.readSetting("password", value));
    EXPECT_FALSE(value.empty());
    // The stored value must not contain the plain password; its form is left open here.
    EXPECT_TRUE(lacksTexts(value, {kPassword})) << value;

    // Both password fields empty keep the stored password (the settings page never shows it).
    HttpReply kept = httpGet(port, "/runsettingscommand?userName=chief&useBasicAuthentication=ON&hint=cat",
                             {credentials(kPassword)});
    pages += kept.raw;
    // Being sent on to the settings means the form was accepted, although it held no password.
    // That the old one still works shows after the restart.
    EXPECT_TRUE(containsTexts(kept.body, {"/settings\""})) << kept.body;

    // Typing q ends the agent in the normal way, and the wait makes sure it is gone before a new
    // one takes the same ports.
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(20000));
    // Taken now because the assignment below replaces the process object and its captured output
    // with it.
    std::string output = agent->out() + agent->err();
    agent = sandbox.startAgent();
    ASSERT_TRUE(waitForAgent(port, 10000)) << agent->out() << agent->err();
    // The new process was told nothing, so the challenge proves that it read the stored settings.
    EXPECT_EQ(httpGet(port, "/showstatus").raw, kChallenge);
    HttpReply status = httpGet(port, "/showstatus", {credentials(kPassword)});
    pages += status.raw;
    EXPECT_EQ(status.status, 200);
    pages += httpGet(port, "/settings", {credentials(kPassword)}).raw;

    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(20000));
    output += agent->out() + agent->err();
    // The searches come last so that they cover both agents: the pages, the console output and the
    // log file.
    EXPECT_TRUE(lacksTexts(pages, {kPassword}));
    EXPECT_TRUE(lacksTexts(output, {kPassword}));
    EXPECT_TRUE(lacksTexts(sandbox.readFile("htdocs/log.txt"), {kPassword}));
}

}  // namespace
