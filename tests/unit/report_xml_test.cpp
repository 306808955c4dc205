// The report table, the output and error texts, and the XML document.
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "agent/results/test_result.h"
#include "agent/results/xml_writer.h"
#include "agent/web/parameters.h"

namespace {

// Builds a stamp on 14 May 2024 from local clock fields. mktime applies the machine's own zone, so
// 10:05:07 reads back as 05:07 in local minutes and seconds wherever the test runs.
time_t localTime(int hour, int minute, int second) {
    struct tm when {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 14;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    return mktime(&when);
}

// A small well-formedness check for the documents the agent writes: the
// declaration, then elements with text only. Returns "" when well-formed,
// else what is wrong; values gets each element's decoded text by name.
std::string checkXml(const std::string& doc, std::multimap<std::string, std::string>* values = nullptr) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n";
    if (doc.compare(0, decl.size(), decl) != 0) return "bad declaration";
    // Taking unsigned char matters: isalpha and isdigit are undefined for most negative values,
    // which bytes above 127 can be as plain char.
    auto isNameStart = [](unsigned char c) { return isalpha(c) || c == '_' || c == ':'; };
    auto isNameChar = [&](unsigned char c) { return isNameStart(c) || isdigit(c) || c == '-' || c == '.'; };
    std::vector<std::string> open;
    std::string text;
    bool rootSeen = false;
    for (size_t i = decl.size(); i < doc.size();) {
        unsigned char c = doc[i];
        if (c == '<') {
            bool closing = doc.compare(i, 2, "</") == 0;
            size_t start = i + (closing ? 2 : 1);
            size_t end = doc.find('>', start);
            if (end == std::string::npos) return "unterminated tag";
            // The whole span between the brackets counts as the name, so attributes and
            // self-closing tags are refused: x a='1' fails at its space.
            std::string name = doc.substr(start, end - start);
            if (name.empty() || !isNameStart(name[0])) return "bad name " + name;
            for (unsigned char n : name) {
                if (!isNameChar(n)) return "bad name " + name;
            }
            if (closing) {
                if (open.empty() || open.back() != name) return "unbalanced " + name;
                // Taken before the pop, while a size of 2 means a direct child of the root. The
                // root's own text and anything deeper are not collected.
                if (values && open.size() == 2) values->emplace(name, text);
                open.pop_back();
            } else {
                if (open.empty() && rootSeen) return "second root";
                rootSeen = true;
                open.push_back(name);
            }
            text.clear();
            i = end + 1;
        } else if (c == '&') {
            size_t end = doc.find(';', i);
            if (end == std::string::npos) return "unterminated reference";
            std::string ref = doc.substr(i + 1, end - i - 1);
            static const std::map<std::string, char> named = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (named.count(ref)) {
                text += named.at(ref);
            } else if (ref.size() > 1 && ref[0] == '#' && ref.find_first_not_of("0123456789", 1) == std::string::npos) {
                long code = strtol(ref.c_str() + 1, nullptr, 10);
                // These are the characters XML 1.0 allows, up to 255 because the text is kept one
                // byte per character. An overlong number makes strtol return LONG_MAX and so fails
                // here too.
                if (!(code == 9 || code == 10 || code == 13 || (code >= 32 && code <= 255))) return "bad reference " + ref;
                text += static_cast<char>(code);
            } else {
                return "bad reference &" + ref + ";";
            }
            i = end + 1;
        } else {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "control byte";
            // Going back two bytes stays inside doc because the declaration comes first. The raw
            // document is compared, so an escaped &gt; after ]] passes.
            if (c == '>' && doc.compare(i - 2, 3, "]]>") == 0) return "]]> in text";
            if (open.empty() && !isspace(c)) return "text outside the root";
            text += static_cast<char>(c);
            ++i;
        }
    }
    if (!open.empty() || !rootSeen) return "unclosed element";
    return "";
}

// Newest means added last, not the latest time: the row for 10:00:00 stands above the one for
// 10:05:07 because it came second. The first cell is the row's number counted from 1, the second
// its minute and second without the hour, and the given cells fill the rest, an empty one as
// &nbsp;.
TEST(ReportTable, RowsNewestFirstWithMinuteAndSecond) {
    TestResult result;
    result.setReportColumns({"Report", "Min:Sec", "Bytes", "Rate"});
    result.addReportRow(localTime(10, 5, 7), {"1", "a"});
    result.addReportRow(localTime(10, 0, 0), {"2", ""});
    result.addReportRow(localTime(10, 9, 5), {"3", "c"});
    EXPECT_EQ(result.getReportTableHtml(),
              "<table border=\"1\" style=\"text-align: right\" >\n"
              "<tr><td><b>Report</b></td><td><b>Min:Sec</b></td><td><b>Bytes</b></td><td><b>Rate</b></td></tr>\n"
              "<tr>\n<td>3</td>\n<td>09:05</td>\n<td>3</td>\n<td>c</td>\n</tr>\n"
              "<tr>\n<td>2</td>\n<td>00:00</td>\n<td>2</td>\n<td>&nbsp;</td>\n</tr>\n"
              "<tr>\n<td>1</td>\n<td>05:07</td>\n<td>1</td>\n<td>a</td>\n</tr>\n"
              "</table>\n");
    // Rows are fetched in the order they were added, from 0, the reverse of the table: 0 is the
    // oldest and 3 is one past the end.
    ASSERT_TRUE(result.getReportRow(0).has_value());
    EXPECT_EQ(result.getReportRow(0)->cells, (std::vector<std::string>{"1", "a"}));
    EXPECT_FALSE(result.getReportRow(-1).has_value());
    EXPECT_FALSE(result.getReportRow(3).has_value());
}

TEST(ReportTable, NoColumnsAndNoRowsGiveTheBareTable) {
    TestResult result;
    EXPECT_EQ(result.getReportTableHtml(), "<table border=\"1\" style=\"text-align: right\" >\n</table>\n");
}

TEST(ReportTable, RowsFromTabSeparatedLines) {
    struct Case {
        const char* line;
        int count;
        std::vector<std::string> cells;
    } cases[] = {
        {"1.0\t2\t3", 2, {"1.0", "2"}},
        {"a\t\tc", 3, {"a", "", "c"}},
        {"a\tb", 4, {"a", "b", "", ""}},
        {"", 1, {""}},
    };
    for (const Case& c : cases) {
        TestResult result;
        // The count settles the number of cells: fields beyond it are dropped and missing ones are
        // added as empty. Two tabs side by side enclose an empty cell and are not merged.
        result.addReportRowFromLine(0, c.line, c.count);
        ASSERT_TRUE(result.getReportRow(0).has_value());
        EXPECT_EQ(result.getReportRow(0)->cells, c.cells) << c.line;
    }
}

TEST(OutputText, EscapedAsItArrivesUnlessDeclaredHtml) {
    TestResult result;
    // The two streams differ here: in output the carriage return becomes a space, in errors it is
    // kept.
    result.appendOutput(std::string("a<b\r\n\xE9\""));
    result.appendOutput(static_cast<const char*>(nullptr));
    result.appendError(std::string("a<b\r\n"));
    EXPECT_EQ(result.getOutputText(), "a&lt;b \n&eacute;&quot;");
    EXPECT_EQ(result.getErrorText(), "a&lt;b\r\n");

    TestResult html;
    // Set before appending, because escaping is done as text arrives and not when it is read.
    html.stdoutHtml = true;
    html.stderrHtml = true;
    html.appendOutput("<b>x</b>\r");
    html.appendError("<i>y</i>");
    EXPECT_EQ(html.getOutputText(), "<b>x</b>\r");
    EXPECT_EQ(html.getErrorText(), "<i>y</i>");

    TestResult printed;
    printed.printOutput("%d<%s>", 7, "z");
    EXPECT_EQ(printed.getOutputText(), "7&lt;z&gt;");
}

TEST(OutputText, ABoundedAppendStoresWholeCharactersWithinItsRoom) {
    struct Case {
        bool html;
        std::string text;
        size_t room;
        std::string stored;
        // Counts bytes taken from text, while stored is measured after escaping. With room 6, ab
        // and the four bytes of &lt; fit exactly and 3 bytes are used; with room 5 only 3 are left
        // after ab, so the bracket is not taken. Two \xE9 would need 16 bytes, so room 15 holds
        // one.
        size_t used;
    } cases[] = {
        {false, "ab<c", 6, "ab&lt;", 3},      // "&lt;" fits whole
        {false, "ab<c", 5, "ab", 2},          // it does not: nothing of it
        {false, "\xE9\xE9", 15, "&eacute;", 1},  // 8 bytes stored for 1 byte read
        {false, "abc", 0, "", 0},
        {true, "<b>x</b>", 3, "<b>", 3},
        {true, "abc", std::string::npos, "abc", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.room));
        for (bool errorStream : {false, true}) {
            TestResult result;
            result.stdoutHtml = c.html;
            result.stderrHtml = c.html;
            const TestResult::Appended appended =
                errorStream ? result.appendError(c.text, c.room) : result.appendOutput(c.text, c.room);
            EXPECT_EQ(errorStream ? result.getErrorText() : result.getOutputText(), c.stored);
            EXPECT_EQ(appended.stored, c.stored.size());
            EXPECT_EQ(appended.used, c.used);
        }
    }
}

TEST(OutputText, ExceptionRecords) {
    TestResult result;
    // The message is escaped but the record's own markup is not, although stdoutHtml is off. An
    // unknown exception has no message, hence the bare space before its file.
    result.recordRuntimeException(std::runtime_error("bad <thing>"), "test.cpp", 12);
    result.recordUnknownException("test.cpp", 34);
    EXPECT_EQ(result.getOutputText(),
              "<h4>Runtime exception recorded</h4><p>\nbad &lt;thing&gt; (File: test.cpp line 12)</p>\n"
              "<h4>Unidentified runtime exception recorded</h4><p>\n (File: test.cpp line 34)</p>\n");
}

TEST(XmlDocument, PropertyFormsInTheOrderSet) {
    TestResult result;
    result.setType("Bandwidth");
    // Doubles are printed at least eight wide with three decimals: 12.5 gets two leading spaces,
    // while 123456789.0 outgrows the width and is not cut.
    result.setProperty("latency", 12.5);
    result.setProperty("count", -5);
    // A repeated name adds a second element and does not replace the first, so both -5 and 6 are
    // expected.
    result.setProperty("count", 6);
    result.setProperty("big", 123456789.0);
    result.setProperty("text", "a&b");
    const std::string xml = result.toXml();
    const std::string id = std::to_string(result.getId());
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<Result>\n"
                   "    <type>Bandwidth</type>\n    <id>" + id + "</id>\n    <done>0</done>\n"
                   "    <localName></localName>\n    <localPort>0</localPort>\n"
                   "    <latency>  12.500</latency>\n    <count>-5</count>\n    <count>6</count>\n"
                   "    <big>123456789.000</big>\n    <text>a&amp;b</text>\n</Result>");
    EXPECT_EQ(checkXml(xml), "");
}

TEST(XmlDocument, WellFormedForHostileValuesWhichComeBackAsTheyWere) {
    const std::string hostile = "</Result><x a='1'>&amp; &eacute; ]]> \"q\" \xE9\xFF tab\there\r\nend";
    TestResult result;
    result.setType(hostile);
    result.setTitle(hostile);
    result.setUrl("http://h:4044/bandwidth?a=1&b=<2>");
    result.setFinalResults("<b>caf\xE9</b>&nbsp;");
    result.appendOutput("out <1>");
    result.appendError(std::string("ctl\x01\x1F\x7F!"));
    result.testType = TestTypePlugin;
    // Property names become element names, so these four, which cannot serve as such, must be left
    // out or they would break the document.
    result.setProperty("bad name", "x");
    result.setProperty("1abc", "x");
    result.setProperty("a<b", "x");
    result.setProperty("", "x");
    // Names and values are percent-decoded first: %3Cscript%3E turns into a name with brackets and
    // is left out, while a%26b%3Cc must come back as a&b<c.
    result.parametersToXml(Parameters("host=a%26b%3Cc&%3Cscript%3E=1&x%20y=2&n.ok-1=%C3%A9"));
    result.setState(TestDone);
    const std::string xml = result.toXml();

    std::multimap<std::string, std::string> values;
    ASSERT_EQ(checkXml(xml, &values), "") << xml;
    auto value = [&](const std::string& name) {
        auto it = values.find(name);
        return it == values.end() ? std::string("(missing)") : it->second;
    };
    EXPECT_EQ(value("type"), hostile);
    EXPECT_EQ(value("title"), hostile);
    EXPECT_EQ(value("URL"), "http://h:4044/bandwidth?a=1&b=<2>");
    EXPECT_EQ(value("finalResults"), "<b>caf\xE9</b>&nbsp;");
    // Escaped twice: on arrival the bracket became &lt;, and toXml then escaped that ampersand.
    // checkXml undoes one layer, so the first is still there.
    EXPECT_EQ(value("stdout"), "out &lt;1&gt;");
    // Control bytes that XML forbids are dropped; DEL is allowed.
    EXPECT_EQ(value("stderr"), "ctl\x7F!");
    EXPECT_EQ(value("host"), "a&b<c");
    EXPECT_EQ(value("n.ok-1"), "\xC3\xA9");
    EXPECT_EQ(value("done"), "1");
    for (const char* left : {"bad name", "1abc", "a<b", "<script>", "x y"}) {
        EXPECT_EQ(xml.find(std::string("<") + left + ">"), std::string::npos) << left;
    }
    // The document is ASCII: Latin-1 bytes go out as numeric references.
    for (unsigned char c : xml) EXPECT_LT(c, 0x80);
}

TEST(XmlWriter, NamesAndEscapes) {
    struct Case {
        const char* name;
        bool valid;
    } names[] = {{"a", true}, {"_x.y-1", true}, {"URL", true}, {"", false},
                 {"1a", false}, {"-a", false}, {"a b", false}, {"a:b", false}, {"\xE9t\xE9", false}};
    for (const Case& c : names) EXPECT_EQ(isXmlName(c.name), c.valid) << c.name;
    // The carriage return goes out as a reference because XML parsers turn a raw one into a line
    // feed; \x01 has no legal form in XML 1.0 and is dropped.
    EXPECT_EQ(xmlEscape("<&>\"'\r\t\n\x01\xE9"), "&lt;&amp;&gt;&quot;&apos;&#13;\t\n&#233;");
    EXPECT_EQ(xmlElement("a b", "v"), "");
}

}  // namespace
