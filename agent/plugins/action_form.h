#pragma once
// One plug-in test, made from a ".conf" file in a folder under the web root's
// "plugins" folder: its properties and form fields with their checks, the URL
// command that shows its input page, the source of its tags for pages and of
// the texts of each run, and one row of the test menu.
#include <atomic>
#include <string>
#include <vector>

#include "agent/core/guarded_text.h"
#include "agent/plugins/command_line.h"
#include "agent/plugins/form_field.h"
#include "agent/plugins/property_file.h"
#include "agent/web/command.h"

class Environment;
class PageFill;
class Parameters;

// How the request values and tags of a run are put into one of its texts.
enum class RunText {
    CommandLine,  // each value a literal part of one argument; the .conf file's own texts are command-line syntax
    Html,         // request values HTML-escaped
    Plain,        // values as they are
};

class ActionForm : public Command {
public:
    // Reads and checks the ".conf" file; never fails: see getErrors.
    ActionForm(const std::string& name, const std::string& confPath, const std::string& pluginDir);

    // The input page: a fresh form, or the form again with the values entered
    // and the messages of a refused run (the "messages" parameter).
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

    // Every definition problem, each ending in a line end; "" when the plug-in is accepted.
    std::string getErrors() const { return errors; }
    // The run command "run_" + name; the caller owns it.
    Command* createRunner();
    std::string getRunPage() const { return "run_" + name; }
    // The plug-in named "sample" follows the agent's sampleInvisible setting.
    bool isInvisible() const;
    bool isPasswordProtected() const { return password; }
    // "$actionchecked_" + the menu position: the mark of this plug-in's test-menu row.
    std::string getActionCheckedTag() const;
    // With the agent's Basic authentication on, a password-protected plug-in
    // answers a request without valid credentials with the 401 challenge only:
    // true when that was sent.
    bool deniesAccess(HttpConnection& request) const;

    const std::string& getMenu() const { return menu; }
    const std::string& getMenuHelp() const { return menuHelp; }
    const std::string& getRootDir() const { return rootDir; }
    const std::string& getTitle() const { return title; }
    const std::string& getExplanation() const { return explanation; }
    const std::string& getInputPage() const { return inputPage; }
    const std::string& getOutputPage() const { return outputPage; }
    const std::string& getCommandLine() const { return commandLine; }
    // The ".conf" file's folder, with a trailing separator.
    const std::string& getConfDirectory() const { return confDirectory; }
    const std::string& getLocalRole() const { return localRole; }
    const std::string& getRemoteRole() const { return remoteRole; }
    const std::string& getBookmarkTitle() const { return bookmarkTitle; }
    const std::vector<FormField>& getFields() const { return fields; }
    // The command line of the latest run ("" before the first), shown on pages.
    std::string getActualCommandLine() const { return actualCommandLine.get(); }
    void setActualCommandLine(const std::string& line) { actualCommandLine.set(line); }

    // The plug-in's tags ($runPage, $title, the properties, ...) for a page;
    // the one request-made value among them is escaped.
    void substituteFormTags(PageFill& fill) const;
    // "$" + field: the default values as written in the ".conf" file.
    void substituteDefaults(PageFill& fill) const;
    // "$checked_" + checkbox field: "checked" when the field is checked on a fresh form.
    void substituteDefaultChecks(PageFill& fill) const;
    // The values entered (escaped) and the checkbox marks of a form shown again.
    void substituteValues(const Parameters& params, PageFill& fill) const;
    // The messages of the fields whose values fail their checks, joined with
    // "<br>"; "" when all pass. Fields the request lacks are not checked, except
    // required text fields.
    std::string validate(const Parameters& params) const;
    // Checkbox fields the request lacks get an empty value.
    void addEmptyCheckboxValues(Parameters& params) const;
    // The variables that fields route their values to.
    void setFieldEnvironment(const Parameters& params, Environment& environment) const;
    // The value of the first destination field, and of the first agent-computer field.
    std::string getDestination(const Parameters& params) const;
    std::string getRemoteComputer(const Parameters& params) const;

    // The values of one run for its texts, in one pass: the run's own
    // parameters first, then the plug-in's tags, then the values of its fields.
    RunTextFill runFill(const Parameters& params, RunText use) const;
    // The messages for the values that the command line would take and
    // refuses (a double quotation mark, a percent sign, a control character),
    // one per parameter; "" when there are none.
    std::string refusedCommandLineValues(const Parameters& params) const;
    // The stored parameters that a result's pages show: the run's own and the fields.
    std::vector<std::string> pageParameterNames() const;
    // What a run keeps in its result and its XML: the parameters of the page
    // names and the numbers the run reads. Any other name a request sends
    // stays in its query alone.
    Parameters keptParameters(const Parameters& params) const;
    // The run's command line split into its arguments. false when a
    // request's value would be part of the program's name: it must not run.
    bool commandArguments(const Parameters& params, std::vector<std::string>& arguments) const;
    // The parameters that a run sets itself.
    static const char* const kRunParameters[5];

    // Read directly by the test menu and the run command.
    int menuOrder = 0;
    int timeLimit = 0;
    int refreshInterval = 0;
    int reportInterval = 0;
    bool stdoutHtml = false;
    bool stderrHtml = false;
    bool parentEnvVars = false;
    std::atomic<int> menuIndex{0};  // written each time the test menu is made

private:
    struct Tag;
    std::vector<Tag> formTags() const;

    std::string getProperty(const std::string& property, const std::string& defaultValue, bool required,
                            const char* description);
    bool readFlag(const std::string& property, bool defaultValue, const char* description, const char* messageName);
    int readNumber(const std::string& property, const char* defaultValue, bool required, const char* min,
                   const char* max, const char* description);
    void checkPage(const std::string& page, const char* kind);
    void readFields();
    const FormField* firstField(bool (FormField::*flag)() const) const;

    std::string menu;
    std::string menuHelp;
    std::string rootDir;
    std::string title;
    std::string explanation;
    std::string errors;
    std::string inputPage;
    bool password = false;
    std::string outputPage;
    std::string commandLine;
    std::string confDirectory;
    std::string localRole;
    std::string remoteRole;
    GuardedText actualCommandLine;
    std::string bookmarkTitle;
    bool invisible = false;
    PropertyFile properties;
    std::vector<FormField> fields;
};
