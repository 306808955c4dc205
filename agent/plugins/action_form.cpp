/*
 * Reads a plug-in's definition into members and collects every problem found as text instead of
 * stopping at the first. The constructor loads the property file, then fetches the values through
 * getProperty, readFlag and readNumber, which add to errors, and finally checks the two pages and
 * reads the form fields. Members are filled even when a check fails, so a caller has to look at
 * getErrors before using the form.
 */
#include "agent/plugins/action_form.h"

#include "netlib/debug_log.h"
#include "agent/core/performance_agent.h"
#include "agent/plugins/action_form_runner.h"
#include "agent/plugins/field_checks.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Longest path and field count a definition reads.
constexpr size_t kMaxPath = 999;
// The limit is inclusive: field.998 is the last one looked up.
constexpr int kMaxFields = 998;

// The folder of a path, with its trailing separator ("" without one).
std::string folderOf(const std::string& path) {
    // With "/" as separator, "/a/b/test.conf" gives "/a/b/". Keeping the separator lets checkPage
    // append a file name directly.
    size_t last = path.rfind(kPathSeparator);
    return last == std::string::npos ? "" : path.substr(0, last + 1);
}

}  // namespace

ActionForm::ActionForm(const std::string& pluginName, const std::string& confPath, const std::string& pluginDir)
    : Command(pluginName), rootDir(pluginDir) {
    debugLog("Entering ActionForm::ActionForm\n");
    properties.load(confPath);
    errors = properties.getErrors();
    // Goes no further with a file that did not load, as the required properties would then be
    // reported missing on top of the real cause. The members keep their initial values.
    if (!errors.empty()) return;
    // Must be set before checkPage, which looks for both pages in this folder.
    confDirectory = folderOf(confPath.substr(0, kMaxPath));

    invisible =
        readFlag("invisible", false,
                 "Does this test appear on the first page?  Set invisible=true to hide it from the first menu page.",
                 "invisible");
    menu = getProperty("menu", "", true, "Short prompt user sees on first page.");
    menuHelp = getProperty("menuHelp", "", true, "Longer help message user sees on first page.");
    menuOrder = readNumber("menuOrder", "", true, "0", "100",
                           "Number used to sort all plugins for benefit of first page menu.");
    inputPage = getProperty("inputPage", "", true,
                            "HTML file used to collect input from user and to tell them what will happen.");
    timeLimit = readNumber("timeLimit", "100", false, "0", "180", "Maximum seconds to let this run.");
    refreshInterval = readNumber("refreshInterval", "10", false, "0", "999999", "Time between screen refreshes.");
    reportInterval = readNumber("reportInterval", "1", false, "0", "999999", "Time between progress report lines.");
    outputPage = getProperty("outputPage", "", true, "HTML file used to show the results of stdout in $results tag.");
    title = getProperty("title", "", true, "Title string for results page.");
    explanation = getProperty("explanation", "", true, "Explanation string for results page.");
    localRole = getProperty("localRole", "", false, "Part that this (local) computer plays.");
    remoteRole = getProperty("remoteRole", "", false, "Part that the other (remote) computer plays.");
    bookmarkTitle = getProperty("bookmarkTitle", "", true, "Title used in bookmarks.");
    stdoutHtml = readFlag("stdoutHtml", false, "Is the stdout output in HTML format?", "stdoutHtml");
    stderrHtml = readFlag("stderrHtml", false, "Is the stderr output in HTML format?", "stderrHtml");
    password = readFlag("password", true, "Is there an HTTP password on this?", "password");
    parentEnvVars = readFlag("parentEnvVars", true,
                             "Set true to include parent environment variables in process running the command.",
                             "setParentEnvVars");
    commandLine = getProperty("commandLine", "", true, "Command to run.");
    if (commandLine.empty()) errors += "Missing the \"commandLine\" property.\n";

    checkPage(inputPage, "input");
    checkPage(outputPage, "output");
    readFields();
}

// Makes a new runner on each call.
Command* ActionForm::createRunner() { return new ActionFormRunner(getRunPage(), *this); }

bool ActionForm::isInvisible() const {
    PerformanceAgent* agent = PerformanceAgent::getInstance();
    // The agent's setting is read at each call, so a change shows without reloading the plug-in.
    // With no agent, the sample falls back to its own "invisible" property like the others.
    if (name == "sample" && agent) return agent->sampleInvisible;
    return invisible;
}

// Built anew each time because menuIndex can change whenever the menu is made; position 3 gives
// "$actionchecked_3".
std::string ActionForm::getActionCheckedTag() const { return "$actionchecked_" + std::to_string(menuIndex); }

std::string ActionForm::getProperty(const std::string& property, const std::string& defaultValue, bool required,
                                    const char* description) {
    std::string value = properties.getProperty(property);
    // A property that is present but blank counts as missing. An optional one then takes its
    // default silently; a required one adds an error and returns "", and its default is not used.
    if (!value.empty()) return value;
    if (!required) return defaultValue;
    errors += "Missing property " + property + " What it does: " + description + "\n";
    return "";
}

bool ActionForm::readFlag(const std::string& property, bool defaultValue, const char* description,
                          const char* messageName) {
    // The default is passed as text so that it goes through the same comparisons as a value from
    // the file. Anything but "yes", "true" or "no", even "false" or "Yes", adds an error and reads
    // as false.
    const std::string value = getProperty(property, defaultValue ? "yes" : "no", false, description);
    if (value == "yes" || value == "true") return true;
    if (value != "no") {
        errors += std::string("The \"") + messageName +
                  "\" property can only be blank or missing, or equal to \"yes\" or \"no\".\n";
    }
    return false;
}

int ActionForm::readNumber(const std::string& property, const char* defaultValue, bool required, const char* min,
                           const char* max, const char* description) {
    const std::string value = getProperty(property, defaultValue, required, description);
    // Defaults are range-checked too: without a timeLimit, "100" is tested against 0 to 180 and
    // becomes 100. The conversion below runs even if the check added an error.
    errors += checkIntegerField(property, value, min, max);
    return toInteger(value);
}

void ActionForm::checkPage(const std::string& page, const char* kind) {
    const std::string path = confDirectory + page;
    std::string content;
    // The page is read only to prove that it can be; its content is dropped.
    if (!readWholeFile(path, content)) {
        errors += std::string("Failed to open the ") + kind + " HTML file named " + page + "\n";
    }
}

void ActionForm::readFields() {
    for (int n = 1; n <= kMaxFields; ++n) {
        const std::string fieldName = properties.getProperty("field." + std::to_string(n));
        // The first gap ends the list, so numbering must start at 1 and run on unbroken: with
        // field.1, field.2 and field.4, only the first two are read and field.4 is passed over
        // without an error.
        if (fieldName.empty()) break;
        fields.emplace_back(fieldName, properties);
        // Each field checks its own properties, and its messages join the plug-in's, so one bad
        // field shows up in getErrors of the whole form.
        errors += fields.back().getErrors();
    }
}
