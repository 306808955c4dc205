// A plug-in definition read from its ".conf" file, its input page's fills and
// the checks of a submitted form.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/plugins/action_form.h"
#include "agent/plugins/environment.h"
#include "agent/core/page_fill.h"
#include "agent/web/parameters.h"
#include "plugin_folder.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// These values are what a plug-in gets by leaving a property out, so changing one changes existing
// plug-ins. Password protection and the parent's environment are on unless the definition turns
// them off.
TEST(ActionForm, TheRequiredPropertiesAloneTakeTheDefaults) {
    PluginFolder folder;
    ActionForm form("demo", folder.writePlugin("demo", "demo"), folder.path("demo"));
    EXPECT_EQ(form.getErrors(), "");
    EXPECT_EQ(form.getName(), "demo");
    EXPECT_EQ(form.getRunPage(), "run_demo");
    // The folder was passed without a trailing slash; the form adds it.
    EXPECT_EQ(form.getConfDirectory(), folder.path("demo/"));
    EXPECT_EQ(form.timeLimit, 100);
    EXPECT_EQ(form.refreshInterval, 10);
    EXPECT_EQ(form.reportInterval, 1);
    EXPECT_EQ(form.menuOrder, 10);
    EXPECT_FALSE(form.stdoutHtml || form.stderrHtml || form.isInvisible());
    EXPECT_TRUE(form.isPasswordProtected());
    EXPECT_TRUE(form.parentEnvVars);
    EXPECT_TRUE(form.getFields().empty());
}

TEST(ActionForm, DefinitionProblemsAreAllReported) {
    const std::string required = PluginFolder::requiredProperties();
    // Cuts the property's whole line, newline included, so that a case can test its absence or
    // append another value, which would otherwise lose to the first one. A property that is not in
    // the text makes erase() throw.
    auto without = [&required](const std::string& property) {
        std::string text = required;
        size_t at = text.find(property + "=");
        return text.erase(at, text.find('\n', at) + 1 - at);
    };
    // A case with nothing expected demands no errors at all. The limits are inclusive: a timeLimit
    // of 180 passes and 181 does not. Several problems in one definition are reported together,
    // except that a syntax error stops the other checks.
    struct Case {
        std::string conf;
        std::vector<std::string> expected;  // in this order
        // The default lets a case leave this list out.
        std::vector<std::string> absent = {};
    } cases[] = {
        {without("commandLine"),
         {"Missing property commandLine What it does: Command to run.\n", "Missing the \"commandLine\" property.\n"}},
        {without("inputPage"),
         {"Missing property inputPage What it does:", "Failed to open the input HTML file named \n"}},
        {required + "inputPage=gone.htm\n", {}, {"Failed"}},  // the first value wins
        {without("menuOrder") + "menuOrder=101\n",
         {"The default value \"101\" for field \"menuOrder\" is greater than the max value.\n"}},
        {without("menuOrder") + "menuOrder=5x\n",
         {"The value \"5x\" for field \"menuOrder\" is not a valid integer number.\n"}},
        {required + "timeLimit=180\n", {}, {"timeLimit"}},
        {required + "timeLimit=181\n", {"\"timeLimit\" is greater than the max value.\n"}},
        {required + "stdoutHtml=true\nstderrHtml=no\npassword=yes\n", {}, {"property can only"}},
        {required + "stdoutHtml=false\n",
         {"The \"stdoutHtml\" property can only be blank or missing, or equal to \"yes\" or \"no\".\n"}},
        {required + "invisible=Yes\n",
         {"The \"invisible\" property can only be blank or missing, or equal to \"yes\" or \"no\".\n"}},
        {required + "parentEnvVars=maybe\n",
         {"The \"setParentEnvVars\" property can only be blank or missing, or equal to \"yes\" or \"no\".\n"}},
        {required + "field.1=a\na.type=bad\nfield.2=b\nb.environmentVariable=LD_PRELOAD\n",
         {"Unknown type string for field a.", "field b is refused: LD_PRELOAD changes what the command runs\n"}},
        {required + "field.1=my-host\nfield.2=Host_2\nfield.3=a b\n",
         {"The field name my-host can hold only letters, digits and underscores.\n",
          "The field name a b can hold only letters, digits and underscores.\n"},
         {"Host_2"}},
        // A syntax error reports only itself.
        {"brokenline\n" + required, {"at line 1.  Missing the '=' or the ':'"}, {"Missing property", "Failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        PluginFolder folder;
        folder.writePlugin("p", "p");
        // The case's definition is written after writePlugin() has set up the plug-in, so the
        // complaints come from the definition and not from a missing input page.
        ActionForm form("p", folder.write("p/p.conf", c.conf), folder.path("p"));
        const std::string errors = form.getErrors();
        size_t from = 0;
        for (const std::string& message : c.expected) {
            size_t at = errors.find(message, from);
            EXPECT_NE(at, std::string::npos) << message << "\nin:\n" << errors;
            // Searching on from the end of the last match checks the order and keeps one piece of
            // text from serving two messages. A message not found leaves the position alone, so
            // the later ones are still looked for.
            if (at != std::string::npos) from = at + message.size();
        }
        if (c.expected.empty()) {
            EXPECT_EQ(errors, "");
        }
        for (const std::string& part : c.absent) EXPECT_FALSE(contains(errors, part)) << part;
    }
}

// Numbers are tried from 1 upwards, so with 1, 2 and 4 defined the gap at 3 ends the list and "d"
// is left out.
TEST(ActionForm, FieldsEndAtTheFirstMissingNumber) {
    PluginFolder folder;
    ActionForm form("p", folder.writePlugin("p", "p", "field.1=a\nfield.2=b\nfield.4=d\n"), folder.path("p"));
    ASSERT_EQ(form.getFields().size(), 2u);
    EXPECT_EQ(form.getFields()[1].getName(), "b");
}

// One form with a field of each kind the tests need: a required integer with a default, a maximum
// and an environment variable, a checkbox ticked by default and one not, a required destination,
// and a field named after the form's own timeLimit.
class FormPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The definition must be on disk before the form reads it, so the form is made here and
        // not as a plain member.
        form = std::make_unique<ActionForm>(
            "p",
            folder.writePlugin("p", "p",
                               "field.1=count\ncount.type=integer\ncount.defaultValue=10\ncount.max=20\n"
                               "count.required=yes\ncount.environmentVariable=COUNT\n"
                               "field.2=verbose\nverbose.formField=checkbox\nverbose.isChecked=yes\n"
                               "field.3=host\nhost.isDestination=yes\nhost.required=yes\n"
                               "field.4=timeLimit\nfield.5=box\nbox.formField=checkbox\n"),
            folder.path("p"));
        // A fatal failure in SetUp() keeps the test body from running on a broken form.
        ASSERT_EQ(form->getErrors(), "");
    }
    // Fills the page as a command would: the form's own tags first, then the fills chosen by the
    // caller. The function pointer accepts only lambdas without captures, so everything they use
    // comes in as arguments.
    std::string fill(const std::string& page, void (*how)(const ActionForm&, const Parameters&, PageFill&),
                     const std::string& query) {
        Parameters params(query);
        PageFill pageFill;
        form->substituteFormTags(pageFill);
        how(*form, params, pageFill);
        return pageFill.apply(page);
    }
    PluginFolder folder;
    std::unique_ptr<ActionForm> form;
};

TEST_F(FormPageTest, AFreshFormShowsTheDefaults) {
    auto fresh = [](const ActionForm& f, const Parameters&, PageFill& fill) {
        f.substituteDefaults(fill);
        f.substituteDefaultChecks(fill);
    };
    // "box" has no isChecked, so its mark becomes empty. The timeLimit field has no default of its
    // own here and shows the form's limit, 100.
    EXPECT_EQ(fill("$count|$checked_verbose|$checked_box|$timeLimit|$runPage", fresh, ""), "10|checked||100|run_p");
}

TEST_F(FormPageTest, AFormShownAgainKeepsTheValuesEnteredEscaped) {
    auto again = [](const ActionForm& f, const Parameters& params, PageFill& fill) {
        f.substituteValues(params, fill);
    };
    // Once a form is submitted, presence decides a checkbox: "box=" is ticked though empty, and
    // "verbose" is not, although it is by default. The submitted timeLimit of 1 is ignored in
    // favour of the form's 100.
    EXPECT_EQ(fill("$count|$checked_verbose|$checked_box|$timeLimit", again, "count=a<b&box=&timeLimit=1"),
              "a&lt;b||checked|100");
}

// Messages follow the order of the fields and are joined with <br>. An empty required field is
// reported like an absent one, and text that is no number gets the integer message instead of the
// range one.
TEST_F(FormPageTest, SubmittedValuesAreChecked) {
    struct Case {
        const char* query;
        std::string expected;
    } cases[] = {
        {"count=5&host=localhost", ""},
        // An absent required text field fails; an absent optional one is not checked.
        {"", "Please supply a value for the  count field\n()\n<br>Please supply a value for the  host field\n()\n"},
        {"count=30&host=localhost&verbose=x", "The value for \"count\" must be less than or equal to 20.\n"},
        {"count=x&host=",
         "Please enter an integer number for the count field.\n<br>Please supply a value for the  host field\n()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(form->validate(Parameters(c.query)), c.expected);
    }
}

TEST_F(FormPageTest, WhatTheRunTakesFromTheForm) {
    Parameters params("count=7&host=h1");
    EXPECT_EQ(form->getDestination(params), "h1");
    EXPECT_EQ(form->getRemoteComputer(params), "");
    // Browsers leave an unticked checkbox out of the request, so both must be added, with empty
    // values, before a command can refer to them.
    form->addEmptyCheckboxValues(params);
    // getParameter() gives an empty string for an absent name too, so only hasParameter() proves
    // that the name was added.
    EXPECT_TRUE(params.hasParameter("verbose"));
    EXPECT_EQ(params.getParameter("box"), "");
    Environment environment;
    form->setFieldEnvironment(Parameters("host=h1"), environment);
    // A field with an environment variable sets it even when the request lacks the field: COUNT is
    // empty, not its default of 10. "host" names no variable and so adds none.
    EXPECT_EQ(environment.getBlock(), std::vector<std::string>{"COUNT="});
}
