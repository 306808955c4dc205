// A request chooses values, never names. Every placeholder name a plug-in run
// knows (its tags, fields and properties, the run's own parameters, and the
// marks of its pages and of the results and debug pages), each followed by
// every character that could extend it, is sent as a request parameter. The
// command line, the explanation, the bookmark title and the input page stay
// exactly what they are without it, and no page shows its value: for the
// sample plug-in and for a fixture whose field names begin like the tags.
#include <ctype.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/performance_agent.h"
#include "agent/plugins/action_form.h"
#include "agent/plugins/property_file.h"
#include "agent/results/results_commands.h"
#include "agent/results/test_result.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "ntservice/agent_assembly.h"
#include "plugin_folder.h"
#include "private_state_root.h"
#include "running_server.h"

namespace {

const char* const kToken = "velmoprobe";
const char* const kValue = "velmoprobe<b>;id";

bool isNameCharacter(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The "$" names written in a text, without their "$".
void addNamesIn(const std::string& text, std::set<std::string>& names) {
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
        size_t end = at + 1;
        while (end < text.size() && isNameCharacter(text[end])) ++end;
        if (end > at + 1) names.insert(text.substr(at + 1, end - at - 1));
    }
}

// What may follow a name: every printable character that cannot be part of
// one, a few longer tails, and characters that can.
std::vector<std::string> extensions() {
    std::vector<std::string> tails = {" + 1", "/sample.sh", "/x.sh", "\t", "\n", "X", "_", "0"};
    for (char c = ' '; c < 127; ++c) {
        if (!isNameCharacter(c)) tails.emplace_back(1, c);
    }
    return tails;
}

// The fixture: the README's pattern of a script beside its ".conf" file, with
// fields that begin like tags ($run, $time) or are one ($title).
const char* const kFixtureConf =
    "menu=Fixture\nmenuHelp=help\nmenuOrder=60\ninputPage=in.htm\noutputPage=out.htm\ntitle=Fixture title\n"
    "explanation=Says <b>$word</b> $time times $title\nbookmarkTitle=Say $word $run\nstdoutHtml=no\n"
    "commandLine=sh \"$rootDir/x.sh\" $word --time=$time $run $title\n"
    "field.1=word\nword.required=yes\nfield.2=time\ntime.type=integer\nfield.3=run\nrun.formField=checkbox\n"
    "field.4=title\n";
const char* const kFixtureInput =
    "<form action=\"$runPage\">$messages<input name=word value=\"$word\">$title<$rootDir/x.sh $time$timeLimit "
    "$run$runPage <input type=checkbox name=run $checked_run>$onload> $countdownSeconds + 1</form>";

struct Plugin {
    std::string name;
    std::string baselineQuery;
};

class Probed {
public:
    Probed(ActionForm& form, const std::string& baselineQuery) : form(form), baseline(baselineQuery) {
        baseline.setParameter("localComputer", "agent-host");
        baseline.setParameter("localControlPort", "4044");
        baseline.setParameter("query", baselineQuery);
        baseline.setParameter("testID", "7");
        baseline.setParameter("refreshUrl", "http://127.0.0.1:4044/results?id=7&format=html");
        expected = texts(baseline);
    }

    // "" when the name changed nothing, else what it changed.
    std::string probe(const std::string& name) {
        Parameters params = baseline;
        params.setParameter(name, kValue);
        const std::vector<std::string> got = texts(params);
        const char* const what[] = {"the command line", "the explanation", "the bookmark title",
                                    "the fresh input page", "the input page shown again"};
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != expected[i]) return std::string(what[i]) + " became: " + got[i];
        }
        for (const char* page : {"", "debug.htm"}) {
            const std::string filled = resultsPage(params, page);
            const size_t at = filled.find(kToken);
            if (at != std::string::npos) {
                return std::string(*page ? "the debug page" : "the results page") +
                       " shows it: ..." + filled.substr(at < 40 ? 0 : at - 40, 80) + "...";
            }
        }
        return "";
    }

private:
    std::vector<std::string> texts(const Parameters& params) {
        std::vector<std::string> arguments;
        form.commandArguments(params, arguments);
        std::string line;
        for (const std::string& argument : arguments) line += "[" + argument + "]";
        return {line, form.runFill(params, RunText::Html).apply(form.getExplanation()),
                form.runFill(params, RunText::Plain).apply(form.getBookmarkTitle()), inputPage(params, false),
                inputPage(params, true)};
    }

    std::string inputPage(Parameters params, bool again) {
        if (again) {
            params.addDollarNames();
            params.setParameter("messages", "<font>refused</font>");
        }
        HttpConnection request(INVALID_SOCKET, sockaddr_in{});
        Buffer out;
        form.execute(request, params, out);
        return out.toString();
    }

    // The page a browser gets for a run of these parameters: its results
    // page, or the named one in its place.
    std::string resultsPage(const Parameters& params, const std::string& page) {
        TestResult result;
        result.setOutputPage(form.getConfDirectory() + form.getOutputPage());
        result.setState(TestRunning);
        result.copyParameters(params);
        result.actionForm = &form;
        ShowResultsCommand command;
        Buffer out;
        if (page.empty()) {
            command.loadResultsPage(result, out);
        } else {
            loadPage(page, out);
        }
        command.fillResultsPage(out, 7, result, "http://127.0.0.1:4044");
        return out.toString();
    }

    ActionForm& form;
    Parameters baseline;
    std::vector<std::string> expected;
};

TEST(PluginPlaceholders, NoRequestNameExtendsOrReplacesAPlaceholder) {
    PrivateStateRoot stateRoot;
    PluginFolder plugins;
    std::filesystem::copy(VELMO_SOURCE_DIR "/htdocs/plugins/sample", plugins.path("sample"));
    plugins.write("fixture/fixture.conf", kFixtureConf);
    plugins.write("fixture/in.htm", kFixtureInput);
    plugins.write("fixture/out.htm", readText(VELMO_SOURCE_DIR "/htdocs/plugins/sample/sample_output.htm") +
                                         "$word $time $run $title<$rootDir/x.sh $onload>");
    plugins.write("fixture/x.sh", "echo \"$1\"\n");
    RunningServer server(testLimits(5000), registerAgentCommands, plugins.root());
    PerformanceAgent agent(server.folder.c_str());
    agent.initialize();

    const Plugin tested[] = {{"sample", "host=127.0.0.1&count=1"}, {"fixture", "word=hello&time=2&run=on"}};
    const std::vector<std::string> tails = extensions();
    size_t probes = 0;
    std::vector<std::string> failures;
    for (const Plugin& plugin : tested) {
        auto* form = dynamic_cast<ActionForm*>(server.server->findCommand(plugin.name));
        ASSERT_NE(form, nullptr) << plugin.name;
        form->setActualCommandLine("prog previous-run");

        // The tags, the run's own parameters, the fields, the properties, and
        // every name written in the plug-in's files and the results pages.
        std::set<std::string> names = {"localComputer", "runPage",     "rootDir",         "localRole",
                                       "remoteRole",    "title",       "explanation",     "menuPrompt",
                                       "menuHelp",      "menuOrder",   "timeLimit",       "refreshInterval",
                                       "reportInterval", "stdoutHtml", "stderrHtml",      "actualCommandLine",
                                       "localControlPort", "query",    "testID",          "refreshUrl",
                                       "messages",      "commandLine", "checked_run"};
        for (const FormField& field : form->getFields()) names.insert(field.getName());
        PropertyFile properties;
        const std::string conf = form->getConfDirectory() + plugin.name + ".conf";
        properties.load(conf);
        for (const std::string& property : properties.getNames()) names.insert(property);
        for (const std::string& file : {conf, form->getConfDirectory() + form->getInputPage(),
                                        form->getConfDirectory() + form->getOutputPage(),
                                        std::string(VELMO_SOURCE_DIR "/htdocs/results.htm"),
                                        std::string(VELMO_SOURCE_DIR "/htdocs/debug.htm")}) {
            addNamesIn(readText(file), names);
        }
        ASSERT_GT(names.size(), 60u) << plugin.name;

        Probed probed(*form, plugin.baselineQuery);
        for (const std::string& name : names) {
            for (const std::string& tail : tails) {
                ++probes;
                const std::string problem = probed.probe(name + tail);
                if (!problem.empty()) failures.push_back(plugin.name + ": \"" + name + tail + "\": " + problem);
            }
        }
    }
    std::string listed;
    for (size_t i = 0; i < failures.size(); ++i) listed += "\n  " + failures[i].substr(0, 300);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << probes << " probes:" << listed;
    RecordProperty("probes", static_cast<int>(probes));
}

}  // namespace
