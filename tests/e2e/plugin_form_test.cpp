// A plug-in's input page, the checks of its form, refused ".conf" files and
// its password gate, on a running agent.
#include <gtest/gtest.h>

#include <string>

#include "support/plugin_sandbox.h"

using namespace std::string_literals;

namespace {

// Opening tag the agent puts before its messages. The checks compare everything between the
// <<MSG>> marks, so this tag, the messages and the closing font tag must match to the byte.
const char* const kRed = "<font size=\"4\" color=\"#FF0000\">";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One field for each kind of check: an integer with both limits, a float with only an upper one, a
// boolean, a required text, a checkbox and a host to look up. There is no commandLine here, and a
// plug-in without one is refused, so each test appends its own.
const char* const kFields =
    "field.1=count\ncount.type=integer\ncount.min=1\ncount.max=10\ncount.defaultValue=4\n"
    "count.helpMessage=how many\n"
    "field.2=ratio\nratio.type=float\nratio.max=2.5\nratio.defaultValue=1\n"
    "field.3=flag\nflag.type=boolean\n"
    "field.4=name\nname.required=yes\nname.helpMessage=a name\nname.defaultValue=x<y\n"
    "field.5=verbose\nverbose.formField=checkbox\nverbose.isChecked=yes\n"
    "field.6=host\nhost.isDestination=yes\n";

const char* const kInputPage =
    "<<MSG>>$messages<</MSG>>RUN[$runPage] TITLE[$title] MENU[$menuPrompt] TL[$timeLimit] RI[$refreshInterval] "
    "OWN[$ownProperty] COUNT[$count] NAME[$name] CHECKED[$checked_verbose] HTML[$stdoutHtml] "
    "ROOT[$rootDir] HOST[$localComputer] CMD[$actualCommandLine] DOT[$count.type]";

}  // namespace

TEST(PluginForm, TheInputPageFillsItsTagsAndTheDefaults) {
    PluginSandbox plugins;
    plugins.addPlugin("demo", std::string(kFields) + "ownProperty=own value\ncommandLine=true\n",
                      {{"input.htm", kInputPage}});
    plugins.start();
    // "messages" and "$" names are the agent's own: a request cannot set them.
    HttpReply reply = plugins.get("/demo?messages=%3Cb%3Einjected&%24count=9&count=7");
    ASSERT_EQ(reply.status, 200) << plugins.agent->out();
    // COUNT is 4 although the request says count=7: the input page shows the defaults of the
    // ".conf" file. Its default x<y appears unescaped, unlike a value entered by a user. The host
    // name differs between machines, so the expected text borrows it from the reply itself.
    EXPECT_EQ(reply.body,
              "<<MSG>><</MSG>>RUN[run_demo] TITLE[demo title] MENU[demo menu] TL[20] RI[10] OWN[own value] COUNT[4] "
              "NAME[x<y] CHECKED[checked] HTML[true] ROOT[" +
                  plugins.sandbox.htdocs() + "plugins/demo] HOST[" + between(reply.body, "HOST[", "]") +
                  "] CMD[] DOT[4.type]\r\n");
    // Needed because the comparison above takes HOST from the reply and would also pass with an
    // empty one.
    EXPECT_FALSE(between(reply.body, "HOST[", "]").empty());
}

TEST(PluginForm, EachCheckSaysWhatIsWrongAndKeepsTheValuesEntered) {
    PluginSandbox plugins;
    plugins.addPlugin("demo", std::string(kFields) + "commandLine=true\n", {{"input.htm", kInputPage}});
    plugins.start();
    // A required name left out adds its own message, so the cases about other fields send name=n.
    // The default x<y does not stand in for it: "count=1" alone is refused. A minus sign fails the
    // integer check before the limits are looked at, so -5 gets a different message from 0. Two
    // wrong fields give two messages in field order, joined by <br>. The ".invalid" domain is
    // reserved and never resolves, and the s suffix keeps the text after the NUL.
    struct Case {
        std::string query;
        std::string messages;
    } cases[] = {
        {"count=0&name=n", "The value for \"count\" must be greater than or equal to 1.\n"},
        {"count=11&name=n", "The value for \"count\" must be less than or equal to 10.\n"},
        {"count=-5&name=n", "Please enter an integer number for the count field.\n"},
        {"ratio=2.9&name=n", "The value for \"ratio\" must be less than or equal to 2.5.\n"},
        {"ratio=abc&name=n", "Please enter an integer number for the ratio field.\n"},
        {"flag=1&name=n", "Field flag should be one of \"true\", \"on\", \"false\", or \"off\"\n"},
        {"name=", "Please supply a value for the  name field\n(a name)\n"},
        {"count=1", "Please supply a value for the  name field\n(a name)\n"},
        {"name=n&host=no-such-host.invalid",
         "Sorry, but Velmo could not find another computer named no-such-host.invalid\n"},
        {"count=x&ratio=9&name=n",
         "Please enter an integer number for the count field.\n<br>The value for \"ratio\" must be less than or equal "
         "to 2.5.\n"},
        {"name=" + urlEncode("a\0b"s),
         "The value for the name field holds a NUL character, which cannot be passed to the command.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HttpReply reply = plugins.get("/run_demo?" + c.query);
        // A refused form is no HTTP error: the input page comes back with the messages filled in.
        ASSERT_EQ(reply.status, 200) << reply.raw;
        EXPECT_EQ(between(reply.body, "<<MSG>>", "<</MSG>>"), kRed + c.messages + "</font>");
    }
    // The values entered come back escaped; an unchecked box stays unchecked.
    HttpReply reply = plugins.get("/run_demo?count=0&name=%3Cscript%3E");
    // The field has isChecked=yes, yet a run request that leaves verbose out means unchecked.
    // Falling back on the default here would tick a box the user had cleared.
    EXPECT_TRUE(contains(reply.body, "COUNT[0] NAME[&lt;script&gt;] CHECKED[]")) << reply.body;
    // No test was made for any of them.
    EXPECT_TRUE(contains(plugins.get("/results?id=1").body, "Sorry, no data is available for test number 1."));
}

TEST(PluginForm, RefusedConfFilesAreLoggedAndTheOthersServed) {
    PluginSandbox plugins;
    plugins.addPlugin("good", "commandLine=true\n");
    plugins.addPlugin("pathfield", "field.1=f\nf.environmentVariable=PATH\ncommandLine=true\n");
    plugins.addPlugin("velmofield", "field.1=f\nf.environmentVariable=VELMO_TITLE\ncommandLine=true\n");
    plugins.addPlugin("nocommand", "");
    // Placed in the folder of a working plug-in, so that one unreadable file is shown not to take
    // its neighbour down with it.
    plugins.sandbox.writeFile("htdocs/plugins/good/syntax.conf", "noseparator\n");
    plugins.start();
    const std::string status = plugins.get("/showstatus").body;
    for (const char* message :
         {"The environment variable of field f is refused: PATH changes what the command runs",
          "The environment variable of field f is refused: the names beginning with VELMO_ are the agent's own",
          "Missing property commandLine What it does: Command to run.", "syntax.conf, at line 1."}) {
        EXPECT_TRUE(contains(status, message)) << message << "\n" << status;
    }
    EXPECT_EQ(plugins.get("/good").status, 200);
    // A refused plug-in loses its run address as well as its input page, so its command cannot be
    // reached by skipping the form.
    for (const char* refused : {"/pathfield", "/run_pathfield", "/velmofield", "/nocommand", "/syntax"}) {
        EXPECT_EQ(plugins.get(refused).status, 404) << refused;
    }
    EXPECT_TRUE(contains(plugins.agent->out(), "Failed to register form pathfield, errors="));
}

TEST(PluginForm, WithAuthenticationOnBothAddressesAskForThePassword) {
    PluginSandbox plugins;
    plugins.addPlugin("guarded", "commandLine=true\n");
    plugins.sandbox.setSetting("authenticated", "ON");
    plugins.sandbox.setSetting("password", "secret-9");
    plugins.start();
    // The run address must ask too, or a command could be started without ever opening the form.
    // Comparing the raw reply also shows that no page content comes with the 401.
    for (const char* path : {"/guarded", "/run_guarded?x=1"}) {
        HttpReply reply = plugins.get(path);
        EXPECT_EQ(reply.raw, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Velmo\"\r\n\r\n") << path;
    }
    HttpReply reply =
        httpGet(plugins.sandbox.ports.control, "/guarded", {"Authorization: Basic " + base64("chief:secret-9")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(contains(reply.body, "<<MSG>>")) << reply.raw;
}

TEST(PluginForm, AValueEnteredNeverChoosesTheProgram) {
    PluginSandbox plugins;
    // The placeholder stands where the program's name belongs. Elsewhere on the line it would be
    // an ordinary argument, as a value entered may be.
    plugins.addPlugin("chooser", "field.1=tool\ncommandLine=$tool --help\n");
    plugins.start();
    HttpReply reply = plugins.get("/run_chooser?tool=%2Fbin%2Ftouch");
    EXPECT_EQ(between(reply.body, "<<MSG>>", "<</MSG>>"),
              std::string(kRed) +
                  "This test cannot run: its command line would take the program to run from a value entered.\n"
                  "</font>");
    EXPECT_TRUE(contains(plugins.get("/results?id=1").body, "Sorry, no data is available for test number 1."));
}

TEST(PluginForm, TheTestChoicePageListsThePluginsAndOpensTheirForms) {
    PluginSandbox plugins;
    // The menu order runs against the alphabet, so sorting by name would fail the test. The hidden
    // plug-in has the lowest number and would come first if it were listed.
    plugins.addPlugin("zeta", "menuOrder=1\ncommandLine=true\n");
    plugins.addPlugin("alpha", "menuOrder=2\ncommandLine=true\n");
    plugins.addPlugin("hidden", "menuOrder=0\ninvisible=yes\ncommandLine=true\n");
    plugins.start();
    const std::string page = plugins.get("/firstpage").body;
    const size_t zeta = page.find("value=\"zeta\">");
    const size_t alpha = page.find("value=\"alpha\">");
    EXPECT_NE(zeta, std::string::npos) << page;
    EXPECT_LT(zeta, alpha);
    // Searched without the closing bracket, so an entry marked CHECKED would be found as well.
    EXPECT_FALSE(contains(page, "value=\"hidden\""));
    // Choosing a plug-in shows its input page and marks it on the next visit.
    EXPECT_EQ(plugins.get("/collectTestParams?testType=alpha").body, "<<MSG>><</MSG>>\r\n");
    EXPECT_TRUE(contains(plugins.get("/firstpage").body, "value=\"alpha\"CHECKED>"));
}
