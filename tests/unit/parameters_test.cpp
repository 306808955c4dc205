/*
 * Checks how a query string is split and decoded into name and value pairs, how those pairs are
 * changed, and how expand() puts them into text in place of $name references. Tests that care
 * about the whole content compare it through pairsOf(), so a name too many fails as surely as a
 * wrong value. The last tests give expand() values that refer to themselves and pin down its three
 * limits: the number of passes, the work done and the size of the text. Each test builds its own
 * Parameters, so they share no state.
 */
#include "agent/web/parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::map<std::string, std::string> pairsOf(const Parameters& params) {
    std::map<std::string, std::string> pairs;
    // A map hides order and repeated names; tests that care about the order compare
    // getParameterNames() itself.
    for (const std::string& name : params.getParameterNames()) pairs[name] = params.getParameter(name);
    return pairs;
}

}  // namespace

// The first of two equal names wins. A name runs up to the next '=', even across an '&', so
// "flag&b=2" gives the name "flag&b", and a tail without '=' is dropped. An escape takes two
// characters whatever they are: "%4gz" uses up "4g", yields byte 4 and leaves "z", while "%zz"
// yields '?'.
TEST(Parameters, ParseCases) {
    const std::string longValue(300, 'v');
    const std::string longName(150, 'n');
    struct Case {
        std::string query;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"", {}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}}},
        {"a=x+y%21", {{"a", "x y!"}}},
        {"a=1&flag&b=2", {{"a", "1"}, {"flag&b", "2"}}},
        {"x", {}},
        {"x=", {{"x", ""}}},
        {"a=1&x", {{"a", "1"}}},
        {"a=1&", {{"a", "1"}}},
        {"=v", {{"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=%zz", {{"a", "?"}}},
        {"a=%4", {{"a", "?"}}},
        {"a=%", {{"a", "?"}}},
        {"a=%4gz", {{"a", "\x04z"}}},
        {"a=%41%6a%6A", {{"a", "Ajj"}}},
        {"%41%2B=%2b+", {{"A+", "+ "}}},
        {longName + "=" + longValue, {{longName, longValue}}},
    };
    for (const Case& c : cases) EXPECT_EQ(pairsOf(Parameters(c.query)), c.expected) << c.query;
}

TEST(Parameters, UrlDecodeStopsAtATruncatedEscape) {
    std::string out = "old";
    Parameters::urlDecode("ab%4", out);
    EXPECT_EQ(out, "ab?");
    // The first '%' takes "%4" as its two digits, which gives '?', and the "1" is left as plain
    // text. The old content of the output is replaced.
    Parameters::urlDecode("%%41", out);
    EXPECT_EQ(out, "?1");
}

TEST(Parameters, GetSetRemove) {
    Parameters params("b=2&a=1");
    EXPECT_TRUE(params.hasParameter("a"));
    EXPECT_FALSE(params.hasParameter("A"));
    // Absent and null names read as empty, just like a present name with an empty value; only
    // hasParameter() tells them apart.
    EXPECT_EQ(params.getParameter("absent"), "");
    EXPECT_EQ(params.getParameter(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(params.getParameter(std::string("b")), "2");
    params.setParameter("a", "changed");
    params.setParameter(std::string("c"), "3");
    params.removeParameter("b");
    params.removeParameter("never there");
    EXPECT_EQ(pairsOf(params), (std::map<std::string, std::string>{{"a", "changed"}, {"c", "3"}}));
}

TEST(Parameters, NamesComeInByteOrder) {
    Parameters params("b=1&a=2&B=3&%24x=4&_=5");
    EXPECT_EQ(params.getParameterNames(), (std::vector<std::string>{"$x", "B", "_", "a", "b"}));
}

// Names added during the call get no further dollar: "a" gives "$a" but no "$$a", while "$b",
// there from the start, gives "$$b".
TEST(Parameters, AddDollarNamesCopiesTheNamesPresentAtTheStart) {
    Parameters params("a=1&%24b=2");
    params.addDollarNames();
    EXPECT_EQ(pairsOf(params), (std::map<std::string, std::string>{
                                   {"a", "1"}, {"$a", "1"}, {"$b", "2"}, {"$$b", "2"}}));
}

TEST(Parameters, SetParametersOverwrites) {
    Parameters params("a=1&b=2");
    params.setParameters(Parameters("b=new&c=3"));
    EXPECT_EQ(pairsOf(params), (std::map<std::string, std::string>{{"a", "1"}, {"b", "new"}, {"c", "3"}}));
}

// What goes is "messages" and each name that starts with '$'. "message", "x$" and the neighbours
// of '$' in byte order, '#' and '%', must stay.
TEST(Parameters, RemoveReservedNames) {
    Parameters params("messages=x&%24=1&%24id=2&%24%24z=3&message=4&x%24=5&%23=6&%25=7&id=8");
    params.removeReservedNames();
    EXPECT_EQ(params.getParameterNames(), (std::vector<std::string>{"#", "%", "id", "message", "x$"}));
}

// Values are expanded again in later passes, so $p1 becomes $p2 and then z. The longest name does
// not win: "time" is replaced inside "$timeLimit", leaving "5Limit". Unknown names and a lone '$'
// stay as they are.
TEST(Parameters, ExpandCases) {
    struct Case {
        std::string query;
        std::string text;
        std::string expected;
    } cases[] = {
        {"host=a&count=4", "ping -n $count $host", "ping -n 4 a"},
        {"p1=%24p2&p2=z", "[$p1]", "[z]"},
        {"time=5&timeLimit=9", "$timeLimit", "5Limit"},
        {"a=1", "no references", "no references"},
        {"a=1", "$b $", "$b $"},
        {"b%00=x&a=1", "$a $b", "1 $b"},  // a name holding a NUL is no reference
    };
    for (const Case& c : cases) EXPECT_EQ(Parameters(c.query).expand(c.text), c.expected) << c.query;
}

TEST(Parameters, ExpandStopsAfterAThousandPasses) {
    Parameters params;
    params.setParameter("p", "$px");
    // Each pass turns "$p" into "$px", so the number of x characters is the number of passes made.
    EXPECT_EQ(params.expand("$p"), "$p" + std::string(1000, 'x'));
}

TEST(Parameters, ExpandStopsWhenItsWorkOutgrowsItsBound) {
    // Every pass looks for each of the 20000 names: far fewer than 1000
    // passes reach the bound, and the text is that of the last whole pass.
    Parameters params;
    for (int i = 0; i < 20000; ++i) params.setParameter("a" + std::to_string(i), "");
    params.setParameter("p", "$px");
    const std::string expanded = params.expand("$p");
    // The two characters taken off are the "$p" still at the front; each pass added one x.
    const size_t passes = expanded.size() - 2;
    EXPECT_GT(passes, 0u);
    EXPECT_LT(passes, 100u);
    EXPECT_EQ(expanded, "$p" + std::string(passes, 'x'));
}

TEST(Parameters, ExpandStopsBeforeTheTextOutgrowsItsCap) {
    Parameters params;
    params.setParameter("p", "$p$p");
    std::string doubled;
    // After n passes there are 2^n copies of the two-byte "$p". 15 passes give 32768 copies,
    // exactly 65536 bytes, which is still allowed.
    for (int i = 0; i < 32768; ++i) doubled += "$p";
    EXPECT_EQ(params.expand("$p"), doubled);  // the 16th pass would pass 64 KiB

    params.setParameter("p", std::string(70000, 'x'));
    // A single value over the cap is not cut short: the reference stays in the text unreplaced.
    EXPECT_EQ(params.expand("<$p>"), "<$p>");
}
