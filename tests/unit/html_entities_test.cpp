/*
 * Checks the entity table, the lookup in it, and the two text functions htmlEscape and replaceAll.
 * The table test fixes the row order and the end mark, and the lookup and escape tests then expect
 * the entities of those rows.
 */
#include "agent/web/html_entities.h"

#include <gtest/gtest.h>

#include <string>

TEST(HtmlEntities, TableHoldsTheFourSpecialsThenLatin1InOrder) {
    const int specials[] = {34, 38, 60, 62};
    int row = 0;
    for (int code : specials) EXPECT_EQ(htmlEntities[row++].code, code);
    for (int code = 160; code <= 255; ++code, ++row) {
        // A wrong code ends the test here, before the entity text of a misplaced row or of the end
        // row is read.
        ASSERT_EQ(htmlEntities[row].code, code);
        std::string entity = htmlEntities[row].entity;
        EXPECT_EQ(entity.front(), '&') << code;
        EXPECT_EQ(entity.back(), ';') << code;
    }
    // 4 specials and the 96 codes from 160 to 255 make 100 rows, followed by the end mark -1.
    EXPECT_EQ(row, 100);
    EXPECT_EQ(htmlEntities[row].code, -1);
}

TEST(HtmlEntities, EntityLookup) {
    struct Case {
        int code;
        const char* entity;
    } cases[] = {
        {34, "&quot;"},    {38, "&amp;"},    {60, "&lt;"},     {62, "&gt;"},     {160, "&nbsp;"},
        {169, "&copy;"},   {198, "&AElig;"}, {208, "&ETH;"},   {215, "&times;"}, {222, "&THORN;"},
        {223, "&szlig;"},  {233, "&eacute;"}, {247, "&divide;"}, {255, "&yuml;"}, {39, nullptr},
        {0, nullptr},      {13, nullptr},    {128, nullptr},   {159, nullptr},   {-1, nullptr},
        {256, nullptr},
    };
    for (const Case& c : cases) {
        // Codes without an entity give null, among them the apostrophe (39) and 128 to 159. So
        // does -1, although the end row carries that code.
        const char* entity = htmlEntity(c.code);
        if (c.entity == nullptr) {
            EXPECT_EQ(entity, nullptr) << c.code;
        } else {
            ASSERT_NE(entity, nullptr) << c.code;
            EXPECT_STREQ(entity, c.entity);
        }
    }
}

TEST(HtmlEscape, Cases) {
    // A CR turns into a blank and the LF stays. The NUL case needs an explicit length, since a
    // plain literal would end at the NUL.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"say \"a\" & <b>", "say &quot;a&quot; &amp; &lt;b&gt;"},
        {"it's", "it's"},
        {"line1\r\nline2\r\n", "line1 \nline2 \n"},
        {"\xe9t\xe9", "&eacute;t&eacute;"},
        {"\xa0\xff", "&nbsp;&yuml;"},
        {"\x80\x96\x9f", "\x80\x96\x9f"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(htmlEscape(c.in), c.out) << c.in;
}

TEST(ReplaceAll, Cases) {
    // Matches are taken from left to right without overlap, so "aaa" with "aa" gives "ba".
    // Inserted text is not searched again, or "$x" replaced by "$x$y" would not end. An empty or
    // null search text changes nothing, a null replacement deletes, and the text counts only up to
    // its first NUL.
    struct Case {
        std::string text;
        const char* find;
        const char* replacement;
        std::string expected;
    } cases[] = {
        {"abc", "", "x", "abc"},
        {"abc", nullptr, "x", "abc"},
        {"a-b-c", "-", nullptr, "abc"},
        {"word and word", "word", "wordword", "wordword and wordword"},
        {"aaa", "aa", "b", "ba"},
        {"$x$y", "$x", "$x$y", "$x$y$y"},
        {"no match", "zz", "y", "no match"},
        {"", "a", "b", ""},
        {std::string("a-b\0-c", 6), "-", "+", "a+b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceAll(c.text, c.find, c.replacement), c.expected) << c.text;
    }
}

TEST(ReplaceAll, ManyReplacementsInALongText) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "$a.";
    std::string result = replaceAll(text, "$a", "xyz");
    // 100000 pieces grow from "$a." to "xyz.", from 3 to 4 characters each.
    EXPECT_EQ(result.size(), 400000u);
    EXPECT_EQ(result.substr(0, 8), "xyz.xyz.");
}
