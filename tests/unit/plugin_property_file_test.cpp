#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/plugins/property_file.h"
#include "agent/core/page_fill.h"
#include "plugin_folder.h"

namespace {

std::string errorAt(const std::string& path, int line) {
    return "Error in file " + path + ", at line " + std::to_string(line) +
           ".  Missing the '=' or the ':' after the property name\n";
}

}  // namespace

TEST(PropertyFile, LinesBecomeNamesAndValues) {
    PluginFolder folder;
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;  // name, value
        std::vector<std::string> names;
    } cases[] = {
        {"", {}, {}},
        {"# comment\n\n  \t\n! another\n  #indented\n", {}, {}},
        {"a=1\nb:2\nc 3\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {"a", "b", "c"}},
        // The separator is one character; the rest of the line is the value as it stands.
        {"timeLimit = 30\n", {{"timeLimit", "= 30"}}, {"timeLimit"}},
        {"k: v \nx==y\n", {{"k", " v "}, {"x", "=y"}}, {"k", "x"}},
        {"   indented=yes\n", {{"indented", "yes"}}, {"indented"}},
        // The first character belongs to the name whatever it is.
        {"=odd=1\n:c:2\n", {{"=odd", "1"}, {":c", "2"}}, {"=odd", ":c"}},
        {"menu=\n", {{"menu", ""}}, {"menu"}},
        // The first value wins; the name is listed each time.
        {"title=A\ntitle=B\n", {{"title", "A"}}, {"title", "title"}},
        {"host.type=integer\n", {{"host.type", "integer"}}, {"host.type"}},
        {"crlf=v\r\nnext=w\r\n", {{"crlf", "v"}, {"next", "w"}}, {"crlf", "next"}},
        {"last=no line end", {{"last", "no line end"}}, {"last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PropertyFile file;
        file.load(folder.write("case.conf", c.text));
        EXPECT_EQ(file.getErrors(), "");
        EXPECT_EQ(file.getNames(), c.names);
        for (const auto& pair : c.expected) EXPECT_EQ(file.getProperty(pair.first), pair.second) << pair.first;
        EXPECT_EQ(file.getProperty("absent"), "");
    }
}

TEST(PropertyFile, ALineWithoutSeparatorIsReportedAndReadingGoesOn) {
    PluginFolder folder;
    const std::string path = folder.write("bad.conf", "# c\na=1\nmenu\nb=2\n  word  \n");
    PropertyFile file;
    file.load(path);
    // "word  " has a blank separator: a value of one blank, no error.
    EXPECT_EQ(file.getErrors(), errorAt(path, 3));
    EXPECT_EQ(file.getProperty("b"), "2");
    EXPECT_EQ(file.getProperty("word"), " ");
}

TEST(PropertyFile, LongLinesAreReadInPiecesOf999Characters) {
    PluginFolder folder;
    const std::string value(1200 - 2, 'v');
    const std::string path = folder.write("long.conf", "a=" + value + "\nnext\n");
    PropertyFile file;
    file.load(path);
    // The piece of 201 characters holds no separator: line 2; "next" is line 3.
    EXPECT_EQ(file.getProperty("a"), value.substr(0, 997));
    EXPECT_EQ(file.getErrors(), errorAt(path, 2) + errorAt(path, 3));
}

TEST(PropertyFile, FileProblemsReplaceTheErrors) {
    PropertyFile none;
    none.load("");
    EXPECT_EQ(none.getErrors(), "No property file provided\n");
    PropertyFile missing;
    missing.load("/nonexistent/x.conf");
    EXPECT_EQ(missing.getErrors(), "Could not open property file /nonexistent/x.conf\n");
    EXPECT_TRUE(missing.getNames().empty());
}

TEST(PropertyFile, SectionLookupAndPageTags) {
    PluginFolder folder;
    PropertyFile file;
    file.load(folder.write("p.conf", "host.type=integer\nmenu=M\nmenuText=T\nvalue=$menu\n"));
    EXPECT_EQ(file.getProperty("host", "type"), "integer");
    EXPECT_EQ(file.getProperty("host.type"), "integer");
    PageFill fill;
    file.substituteProperties(fill);
    // Names with a dot are never tags; the longest tag wins; values are not searched again.
    EXPECT_EQ(fill.apply("$host.type|$menu|$menuText|$value"), "$host.type|M|T|$menu");
}
