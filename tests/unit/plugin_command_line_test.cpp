// A plug-in's command line: split into arguments, filled with request values
// that each stay one argument, and the child's environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/plugins/action_form.h"
#include "agent/plugins/command_line.h"
#include "agent/plugins/environment.h"
#include "agent/web/parameters.h"
#include "plugin_folder.h"

using Args = std::vector<std::string>;

TEST(CommandLine, SplittingRules) {
    struct Case {
        const char* line;
        Args expected;
    } cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"  prog  ", {"prog"}},
        {"", {}},
        {"prog \"a b\" c\"d e\"f", {"prog", "a b", "cd ef"}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog a\\b c\\\\d", {"prog", "a\\b", "c\\\\d"}},
        {"prog \\\"a \\\\\"b c\" \\\\\\\"d", {"prog", "\"a", "\\b c", "\\\"d"}},
        {"prog \"a \"\"quoted\"\" b\"", {"prog", "a \"quoted\" b"}},
        {"prog \"unclosed arg", {"prog", "unclosed arg"}},
        {"prog ; | & > $(x) `y` *", {"prog", ";", "|", "&", ">", "$(x)", "`y`", "*"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.expected) << c.line;
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    // Each entry breaks a simpler way of joining: an empty argument would vanish without quotes,
    // and a trailing backslash would escape the closing quote unless it is doubled.
    const Args arguments = {"prog",        "",          "plain",     "two words", "\"", "a\\", "a\\\\", "\\\"",
                            "x\"y\\\"z\\", "tab\there", "new\nline", "%PATH%",    "*"};
    EXPECT_EQ(splitCommandLine(joinCommandLine(arguments)), arguments);
    // Quotes go only around an argument that needs them, so plain words stay as they are.
    EXPECT_EQ(joinCommandLine({"prog", "a b", "c"}), "prog \"a b\" c");
}

TEST(CommandLine, EachValueIsExactlyOneArgument) {
    // Blanks, quotes and trailing backslashes could end the argument early or merge it with the
    // next. "$other" is also a name set in the same fill, so a second pass would turn it into
    // OTHER.
    const std::string hostile[] = {
        "a b; rm -rf /",
        "x | y",
        "$(id)",
        "`id`",
        "\"quoted\" 'single'",
        "line1\nline2\r\n",
        "*",
        "back\\slash\\",
        "",
        "  ",
        "$other",
        "--option",
        "a\\\" b",
        "& echo > /tmp/f",
        "%HOME%",
    };
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        RunTextFill fill;
        // The last argument true keeps the value one argument. With false the value becomes part
        // of the line's syntax and is split with it.
        fill.set("$value", value, true);
        fill.set("$other", "OTHER", true);
        // An unquoted place must quote for itself: the empty value still has to give an empty
        // argument between prog and end.
        EXPECT_EQ(splitCommandLine(fill.expand("prog $value end")), (Args{"prog", value, "end"}));
        // Here the value lands inside quotes the line already opened, so the filling has to follow
        // the quoting state of the text around it.
        EXPECT_EQ(splitCommandLine(fill.expand("prog \"$value\" end")), (Args{"prog", value, "end"}));
        EXPECT_EQ(splitCommandLine(fill.expand("prog --name=$value")), (Args{"prog", "--name=" + value}));
        EXPECT_EQ(splitCommandLine(fill.expand("prog \"--name $value!\"")), (Args{"prog", "--name " + value + "!"}));
    }
}

TEST(CommandLine, FillingIsOnePassOfWholeNames) {
    RunTextFill fill;
    fill.set("$a", "$b", true);
    fill.set("$b", "B", true);
    fill.set("$ab", "AB", true);
    fill.set("$a", "second", true);           // the first value stays
    fill.set("$macro", "-x \"y z\"", false);  // syntax: split like the line itself
    fill.set("not", "ignored", true);
    fill.set("$a/x", "ignored", true);  // no name
    // The value "$b" put in for $a is not searched again. A name runs as far as its characters go,
    // so $abc is unknown and stays, while "/" and "-" end a name: $a/x gives $b/x and $ab-c gives
    // AB-c.
    EXPECT_EQ(fill.apply("$a $ab $b $abc $a/x $ab-c $ $c not"), "$b AB B $abc $b/x AB-c $ $c not");
    EXPECT_EQ(splitCommandLine(fill.expand("prog $macro $a")), (Args{"prog", "-x", "y z", "$b"}));
}

// The form's own values and properties come before a field of the same name, so the property title
// beats both field.3 and the request's title=evil. Property values are syntax and field values are
// single arguments: title gives "The" and "title", but host gives "a b".
TEST(CommandLine, RunValuesTagsAndFieldValuesInThatPrecedence) {
    PluginFolder folder;
    ActionForm form("p",
                    folder.writePlugin("p", "p", "opts=-c 3\nquoted=\"a b\"\nfield.1=host\nfield.2=x\nfield.3=title\n"),
                    folder.path("p"));
    ASSERT_EQ(form.getErrors(), "");
    // Only the form's fields fill: any other name a request sends stays as written.
    Parameters params("rootDir=/evil&title=evil&localComputer=evil&host=a b&opts=evil&x=<&quot&other=evil");
    // The run sets this name itself, which replaces the value the request sent.
    params.setParameter("localComputer", "agent-host");
    const std::string line = "prog $rootDir/run $title $localComputer $host $opts $quoted $x $other $hostx";
    EXPECT_EQ(splitCommandLine(form.runFill(params, RunText::CommandLine).expand(line)),
              (Args{"prog", folder.path("p") + "/run", "The", "title", "agent-host", "a b", "-c", "3", "a b", "<",
                    "$other", "$hostx"}));
    // The kind of run text decides the encoding: "<" becomes &lt; for a page and stays bare in
    // plain text.
    EXPECT_EQ(form.runFill(params, RunText::Html).apply("$host $x $title $other"), "a b &lt; The title $other");
    EXPECT_EQ(form.runFill(params, RunText::Plain).apply("$host $x<"), "a b <<");
}

// An empty result means the name is accepted, otherwise the text says why not. Case matters for
// most names, so "path" and "home" pass, but the proxy names are refused in mixed case too, as
// with Https_Proxy.
TEST(Environment, RefusedNames) {
    // Each family that makes a program run or load other code, or read other files.
    for (const char* name :
         {"PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "BASH_ENV", "ENV", "IFS", "BASH_FUNC_x%%", "SHELLOPTS", "PS4",
          "PROMPT_COMMAND", "GCONV_PATH", "GLIBC_TUNABLES", "PYTHONPATH", "PYTHONSTARTUP", "PERL5LIB", "PERL5OPT",
          "RUBYLIB", "RUBYOPT", "NODE_PATH", "NODE_OPTIONS", "npm_config_script_shell", "CLASSPATH", "GIT_SSH_COMMAND",
          "GIT_PAGER", "TAR_OPTIONS", "GREP_OPTIONS", "JAVA_TOOL_OPTIONS", "MAKEFLAGS", "CFLAGS", "RSYNC_RSH",
          "RSYNC_CONNECT_PROG", "CVS_RSH", "SSH_ASKPASS", "PAGER", "MANPAGER", "LESSOPEN", "LESSCLOSE", "EDITOR",
          "GIT_EDITOR", "VISUAL", "BROWSER", "HOME", "XDG_CONFIG_HOME", "TMPDIR", "OPENSSL_CONF", "OPENSSL_ENGINES",
          "SSL_CERT_FILE", "CURL_HOME", "WGETRC", "http_proxy", "HTTPS_PROXY", "Https_Proxy", "all_proxy",
          "no_proxy", "VELMO_TITLE", "VELMO_X", "A=B"}) {
        EXPECT_NE(environmentNameRefusal(name), "") << name;
    }
    // Names of the plug-in's own, and the refused ones in a letter case that no program reads.
    for (const char* name : {"", "path", "HOST", "MY_LD_", "VELMOX", "SAMPLE_COUNT", "COUNT", "FIELD_HOST", "home",
                             "git_dir", "tar_options", "PROXY", "OPTIONS_FILE", "TARGET_HOST", "TZ", "LANG"}) {
        EXPECT_EQ(environmentNameRefusal(name), "") << name;
    }
}

// A later set replaces the earlier value, unlike RunTextFill, where the first one stays. An empty
// value still makes an entry, "A=". Byte order puts capitals before "_" and "_" before small
// letters.
TEST(Environment, TheBlockHoldsOneEntryPerNameInByteOrder) {
    Environment environment;
    environment.set("a", "1");
    environment.set("B", 2);
    environment.set("A", "");
    environment.set("_u", "x");
    environment.set("a", "second");
    environment.put("Path", "Path=/bin");
    EXPECT_EQ(environment.getBlock(), (Args{"A=", "B=2", "Path=/bin", "_u=x", "a=second"}));
}

// The inherited name must keep its letter case, or the later set would add a second entry instead
// of replacing the first.
TEST(Environment, TheAgentsOwnVariablesKeepTheirNames) {
    setenv("VelmoUnitMixed", "m", 1);
    Environment environment;
    environment.addParentEnvironment();
    environment.set("VelmoUnitMixed", "set");
    Args block = environment.getBlock();
    EXPECT_NE(std::find(block.begin(), block.end(), "VelmoUnitMixed=set"), block.end());
    EXPECT_EQ(std::find(block.begin(), block.end(), "VELMOUNITMIXED=m"), block.end());
    // The variable belongs to the whole test process, so it must not outlive this test.
    unsetenv("VelmoUnitMixed");
}

// The command is refused when a request value forms even part of the first argument, as in
// "/bin/$tool". The same value is accepted in later arguments. "$prog" runs although prog is also
// a field, because the property /bin/echo wins over the request's /bin/rm.
TEST(CommandLine, ARequestValueNeverNamesTheProgram) {
    struct Case {
        const char* commandLine;
        bool runs;
    } cases[] = {
        {"$tool --x", false}, {"\"/bin/$tool\" --x", false},       {"/usr/bin/$query", false},
        {"prog $tool", true}, {"\"$rootDir/run.sh\" $tool", true}, {"$prog $tool", true},
        {"$unset --x", true},  // a name the request lacks stays as written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        PluginFolder folder;
        // The extra lines come before the required properties and the first value of a name wins,
        // so this commandLine replaces the default "prog".
        ActionForm form("p",
                        folder.writePlugin("p", "p",
                                           std::string("prog=/bin/echo\nfield.1=tool\nfield.2=prog\ncommandLine=") +
                                               c.commandLine + "\n"),
                        folder.path("p"));
        Args arguments;
        EXPECT_EQ(form.commandArguments(Parameters("tool=/bin/rm&query=x&prog=/bin/rm"), arguments), c.runs);
    }
}
