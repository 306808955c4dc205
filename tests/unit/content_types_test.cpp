/*
 * Tests how file names map to content types and how a wildcard matcher treats slashes,
 * alternatives and empty texts. The type is found by suffix, ignoring case, and comes back as a
 * template: HTML and plain text carry a %s that contentTypeWithCharset fills in. A name with no
 * known suffix counts as plain text.
 */
#include "agent/web/content_types.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/web/glob_match.h"

// Suffixes must match whole, since some begin with others: .mov and .movie differ in type, as do
// .wmls and .wmlsc. The dot is needed too, so a file called "htm" gets the default type.
TEST(ContentTypes, BySuffix) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=%s"},
        {"PAGE.HTML", "text/html; charset=%s"},
        {"dir/page.Htm", "text/html; charset=%s"},
        {"log.txt", "text/plain; charset=%s"},
        {"style.css", "text/css"},
        {"data.xml", "text/xml"},
        {"logo.gif", "image/gif"},
        {"photo.JPEG", "image/jpeg"},
        {"song.mp3", "audio/mpeg"},
        {"clip.movie", "video/x-sgi-movie"},
        {"clip.mov", "video/quicktime"},
        {"lib.a", "application/octet-stream"},
        {"run.sh", "application/x-shar"},
        {"page.man", "application/x-troff-man"},
        {"x.cdf", "application/x-netcdf"},
        {"x.nc", "application/x-netcdf"},
        {"x.wmls", "text/vnd.wap.wmlscript"},
        {"x.wmlsc", "application/vnd.wap.wmlscriptc"},
        {"x.wbmp", "image/vnd.wap.wbmp"},
        {"archive.tar.gz", "text/plain; charset=%s"},
        {"README", "text/plain; charset=%s"},
        {"htm", "text/plain; charset=%s"},
        {"data", "text/plain; charset=%s"},
        {"", "text/plain; charset=%s"},
    };
    for (const Case& c : cases) EXPECT_STREQ(contentTypeFor(c.name), c.type) << c.name;
}

TEST(ContentTypes, CharsetAndTextKinds) {
    EXPECT_EQ(contentTypeWithCharset("a.HTML"), "text/html; charset=iso-8859-1");
    EXPECT_EQ(contentTypeWithCharset("unknown"), "text/plain; charset=iso-8859-1");
    // A type without %s comes through unchanged.
    EXPECT_EQ(contentTypeWithCharset("a.gif"), "image/gif");

    // Being text is wider than having a charset: a .css name counts as text although its type has
    // no %s.
    for (const char* name : {"a.htm", "a.txt", "a.css", "a.xml", "a.wml", "unknown"}) {
        EXPECT_TRUE(isTextContentType(name)) << name;
    }
    for (const char* name : {"a.gif", "a.js", "a.png", "a.sh"}) EXPECT_FALSE(isTextContentType(name)) << name;
}

// A single * stops at a slash while ** crosses it, and ? takes exactly one character, even a
// slash. The bar separates alternatives, and an empty one matches the empty text. A pattern has to
// cover the whole text, so "abc" refuses "abcd".
TEST(GlobMatch, Cases) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"**MSIE**", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", true},
        {"**MSIE**", "MSIE", true},
        {"**MSIE**", "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0", false},
        {"**MSIE**", "", false},
        {"*MSIE*", "xMSIEy", true},
        {"*MSIE*", "a/MSIE", false},
        {"a*", "a/b", false},
        {"a**", "a/b", true},
        {"a?c", "abc", true},
        {"a?c", "a/c", true},
        {"a?c", "ac", false},
        {"*.gif|*.jpg", "x.jpg", true},
        {"*.gif|*.jpg", "x.gif", true},
        {"*.gif|*.jpg", "x.png", false},
        {"a|", "", true},
        {"", "", true},
        {"", "a", false},
        {"**", "", true},
        {"abc", "abcd", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(globMatch(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
    }
    EXPECT_FALSE(globMatch(nullptr, "a"));
    EXPECT_FALSE(globMatch("a", nullptr));
}

TEST(GlobMatch, ManyStarsOnALongTextStayFast) {
    // The text holds no b, so a matcher that retried every way of sharing it among the stars would
    // need a number of steps that grows with a high power of 20000. No time limit is asserted;
    // slowness shows as a test that drags on.
    std::string text(20000, 'a');
    EXPECT_FALSE(globMatch("*a*a*a*a*a*a*a*a*a*a*b", text.c_str()));
    EXPECT_TRUE(globMatch("**a**a**a**a**a**a**a**a**a**a**", text.c_str()));
}
