/*
 * Checks the rules for one form field at three levels: the plain check functions, the definition
 * read from a property file, and the value a user submits. The checks return their messages as
 * text, one line for each problem, and an empty string means that all is well. The form field
 * tests write property lines to a temporary file, load them and build a field named f from them.
 * getErrors then reports on the definition and validate on a submitted value, with wording of its
 * own for each. The messages are compared in full, so a change of wording, spacing or order fails
 * here.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/plugins/field_checks.h"
#include "agent/plugins/form_field.h"
#include "agent/plugins/property_file.h"
#include "plugin_folder.h"

namespace {

// A field named f read from these property lines.
struct FieldFixture {
    // The order is fixed: the file must exist before it is loaded, and the properties must be
    // loaded before the field is built from them.
    FieldFixture(const std::string& lines) {
        properties.load(folder.write("f.conf", lines));
        field = std::make_unique<FormField>("f", properties);
    }
    // Members are destroyed in reverse order, so the field goes first, then the properties, and
    // the folder removes its files last.
    PluginFolder folder;
    PropertyFile properties;
    // A pointer, because the field can be built only in the constructor's body, once the
    // properties are loaded.
    std::unique_ptr<FormField> field;
};

}  // namespace

// An empty value or bound is no error. A bound that cannot be read gives only its own message and
// is not compared: 3 with the max "b" is not called too great, although text without digits reads
// as 0. Integers take digits alone, so "-5" is refused, and floats take no exponent.
TEST(FieldChecks, NumberCheckMessages) {
    struct Case {
        bool isFloat;
        const char* value;
        const char* min;
        const char* max;
        std::string expected;
    } cases[] = {
        {false, "5", "1", "10", ""},
        {false, "", "", "", ""},
        {false, "20", "1", "10", "The default value \"20\" for field \"n\" is greater than the max value.\n"},
        {false, "0", "1", "10", "The default value \"0\" for field \"n\" is lower than the min value.\n"},
        {false, "5x", "", "", "The value \"5x\" for field \"n\" is not a valid integer number.\n"},
        {false, "-5", "", "", "The value \"-5\" for field \"n\" is not a valid integer number.\n"},
        {false, "3", "a", "b",
         "The min value \"a\" for field \"n\" is not a valid integer number.\n"
         "The max value \"b\" for field \"n\" is not a valid integer number.\n"},
        // Every check runs: a bad value still meets the bounds with its integer part.
        {false, "50x", "", "10",
         "The value \"50x\" for field \"n\" is not a valid integer number.\n"
         "The default value \"50x\" for field \"n\" is greater than the max value.\n"},
        {true, "2.5", "0", "2.5", ""},
        {true, "2.9", "", "2.5", "The default value \"2.9\" for field \"n\" is greater than the max value.\n"},
        {true, "1e3", "", "",
         "The value \"1e3\" for field \"n\" is not a valid float number. Try something in the form of 99 or 99. or "
         "99.99 etc.\n"},
        {true, "1", "x", "y",
         "The min value \"x\" for field \"n\" is not a valid floating point number.\n"
         "The max value \"y\" for field \"n\" is not a valid floating point number.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Both functions take the name, value, min and max in this order, so one table serves
        // both.
        EXPECT_EQ((c.isFloat ? checkFloatField : checkIntegerField)("n", c.value, c.min, c.max), c.expected);
    }
}

// These predicates look at the characters and not at whether a number is there: the empty string
// passes both, and "+." passes as a float. Callers that need a value must test for emptiness
// themselves.
TEST(FieldChecks, WordsAndPredicates) {
    for (const char* ok : {"true", "ON", "Off", "FALSE"}) EXPECT_EQ(checkBooleanField("b", ok), "") << ok;
    EXPECT_EQ(checkBooleanField("b", "1"), "Field b should be one of \"true\", \"on\", \"false\", or \"off\"\n");
    struct Case {
        const char* text;
        bool digits;
        bool number;
    } cases[] = {
        {"", true, true},     {"123", true, true},   {"-5", false, true},     {"+.", false, true},
        {"5.", false, true},  {".5", false, true},   {"1.2.3", false, false}, {"1e3", false, false},
        {" 1", false, false}, {"--1", false, false}, {"1,5", false, false},   {"\xb2", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAllDigits(c.text), c.digits) << c.text;
        EXPECT_EQ(isFloatNumber(c.text), c.number) << c.text;
    }
    // Only ASCII letters change; the byte \xc4 passes through untouched.
    EXPECT_EQ(toLowerCase("AbC-\xc4"), "abc-\xc4");
    // Leading blanks are skipped and reading stops at the first character that is no digit, which
    // is how "50x" is compared as 50 above.
    EXPECT_EQ(toInteger("  42abc"), 42);
    EXPECT_EQ(toInteger("x"), 0);
    // A number too large for an int stops at the largest int instead of wrapping round to a
    // negative one.
    EXPECT_EQ(toInteger("99999999999"), 2147483647);
}

TEST(FormField, AFieldWithoutPropertiesAcceptsEverything) {
    // The file has a property, but none that begins with "f.", so each getter returns its default.
    FieldFixture f("other=1\n");
    EXPECT_EQ(f.field->getErrors(), "");
    EXPECT_EQ(f.field->getKind(), FormField::Text);
    EXPECT_EQ(f.field->getDataType(), FormField::String);
    EXPECT_FALSE(f.field->isRequired() || f.field->isDestination() || f.field->isChecked() ||
                 f.field->isVelmoComputer());
    for (const char* value : {"", "anything; at all"}) EXPECT_EQ(f.field->validate(value), "");
}

// The words are matched in their exact letter case, so "Integer" and "Yes" are refused, although
// the value of a boolean field may be in any case. Each wrong flag adds its own line, here
// isDestination before isChecked.
TEST(FormField, DefinitionMessages) {
    struct Case {
        const char* lines;
        std::string expected;
    } cases[] = {
        {"f.type=Integer\n",
         "Unknown type string for field f. Found Integer but was expecting one of string, integer, boolean, float\n"},
        {"f.formField=radio\n",
         "Unknown form field type for  field f.  Found radio but was expecting one of text, checkbox, radio, or "
         "nothing (default is text)\n"},
        {"f.type=integer\nf.min=1\nf.max=10\nf.defaultValue=20\n",
         "The default value \"20\" for field \"f\" is greater than the max value.\n"},
        {"f.required=Yes\n", "The value for \"required\" for field f must be one of true, yes, false, no, or blank.\n"},
        {"f.isDestination=1\nf.isChecked=on\n",
         "The value for \"isDestination\" for field f must be one of true, yes, false, no, or blank.\n"
         "The value for \"isChecked\" for field f must be one of true, yes, false, no, or blank.\n"},
        {"f.environmentVariable=PATH\n",
         "The environment variable of field f is refused: PATH changes what the command runs\n"},
        {"f.environmentVariable=VELMO_X\n",
         "The environment variable of field f is refused: the names beginning with VELMO_ are the agent's own\n"},
        {"f.type=float\nf.required=true\nf.isDestination=yes\nf.isChecked=false\nf.isVelmoComputer=no\n"
         "f.environmentVariable=FIELD_F\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        FieldFixture f(c.lines);
        EXPECT_EQ(f.field->getErrors(), c.expected);
    }
}

// An empty integer counts as 0, so a minimum of 1 refuses it even though the field is not
// required. Both bounds are inclusive: 2.5 passes a max of 2.5. The computer name comes back with
// "<" and ">" encoded, because the message is shown in a page, and names under .invalid are
// reserved never to resolve.
TEST(FormField, SubmittedValueMessages) {
    struct Case {
        const char* lines;
        const char* value;
        std::string expected;
    } cases[] = {
        {"f.required=yes\nf.helpMessage=help text\n", "", "Please supply a value for the  f field\n(help text)\n"},
        {"f.type=integer\nf.min=1\nf.max=10\nf.defaultValue=5\n", "5", ""},
        {"f.type=integer\nf.min=1\nf.max=10\nf.defaultValue=5\n", "0",
         "The value for \"f\" must be greater than or equal to 1.\n"},
        {"f.type=integer\nf.min=1\nf.max=10\nf.defaultValue=5\n", "11",
         "The value for \"f\" must be less than or equal to 10.\n"},
        {"f.type=integer\nf.min=1\nf.defaultValue=1\n", "",
         "The value for \"f\" must be greater than or equal to 1.\n"},
        {"f.type=integer\n", "-5", "Please enter an integer number for the f field.\n"},
        {"f.type=float\nf.max=2.5\n", "2.9", "The value for \"f\" must be less than or equal to 2.5.\n"},
        {"f.type=float\nf.max=2.5\n", "2.5", ""},
        {"f.type=float\n", "abc", "Please enter an integer number for the f field.\n"},
        {"f.type=boolean\n", "TRUE", ""},
        {"f.type=boolean\n", "1", "Field f should be one of \"true\", \"on\", \"false\", or \"off\"\n"},
        {"f.isDestination=yes\n", "localhost", ""},
        {"f.isDestination=yes\n", "<no such host>.invalid",
         "Sorry, but Velmo could not find another computer named &lt;no such host&gt;.invalid\n"},
        // Flags mean nothing to a number.
        {"f.type=integer\nf.isDestination=yes\n", "12", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + c.value);
        FieldFixture f(c.lines);
        // The definition itself must be valid first, so that the message below can come only from
        // the submitted value.
        EXPECT_EQ(f.field->getErrors(), "");
        EXPECT_EQ(f.field->validate(c.value), c.expected);
    }
}
