/*
 * Checks a table of named text settings, first in memory and then on its way to and from a
 * registry key, which here is a folder holding one file per value. The fixture plants ten
 * defaults. Its tests either put raw bytes into that folder before a read or look at the stored
 * bytes after a write, so both directions are checked apart from each other. What the calls print
 * is captured and compared too, since the wording, the line order and the absence of a password
 * are part of the behaviour.
 */
#include "agent/core/agent_parameters.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

#include "agent/core/password_protect.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/state_root.h"
#include "private_state_root.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// An unknown name reads as empty text or 0, and only find tells it apart from a setting that is
// empty.
TEST(AgentParameters, GetSetAndNumbers) {
    AgentParameters p;
    EXPECT_EQ(p.get("absent"), "");
    EXPECT_EQ(p.find("absent"), nullptr);
    EXPECT_EQ(p.getInt("absent"), 0);

    // The number is read from the front after blanks and a sign, and ends at the first character
    // that is no digit, so "12abc" gives 12. Values outside int stop at its ends: 2147483648, one
    // above INT_MAX, gives INT_MAX.
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"4044", 4044},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  -7", -7},
        {"+8", 8},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        p.set("n", c.text);
        EXPECT_EQ(p.get("n"), c.text);
        EXPECT_EQ(p.getInt("n"), c.expected) << '"' << c.text << '"';
    }
    p.setInt("n", INT_MIN);
    EXPECT_EQ(p.get("n"), "-2147483648");
    // Thirteen writes to "n" still leave a single name, as set replaces the value in place.
    p.set("n", "replaced");
    ASSERT_NE(p.find("n"), nullptr);
    EXPECT_EQ(p.find("n")->value, "replaced");
    EXPECT_EQ(p.getNames().size(), 1u);
}

// Names sort by byte value, so the capital C of "ControlPort" comes before "a". The registry tests
// rely on this order for their expected lines.
TEST(AgentParameters, NamesAreCaseSensitiveAndSorted) {
    AgentParameters p;
    p.add("controlPort", "4044");
    p.add("ControlPort", "9");
    p.add("b", "");
    p.add("a", "");
    EXPECT_EQ(p.get("controlPort"), "4044");
    EXPECT_EQ(p.get("ControlPort"), "9");
    EXPECT_EQ(p.get("CONTROLPORT"), "");
    EXPECT_EQ(p.getNames(), (std::vector<std::string>{"ControlPort", "a", "b", "controlPort"}));
}

namespace {

const char* const kKey = "Software\\QuintavelSoftware\\velmo\\agent\\";

class AgentParametersRegistry : public testing::Test {
protected:
    void SetUp() override {
        // The names matter as much as the values: a read fills in only names already in the table.
        const char* defaults[][2] = {
            {"controlPort", "4044"}, {"serverTcpPort", "4045"}, {"streamDestinationUdpPort", "4046"},
            {"reflectorUdpPort", "4047"}, {"testLogSize", "100"}, {"authenticated", "OFF"},
            {"name", "chief"}, {"password", ""}, {"hint", ""}, {"sampleInvisible", "yes"},
        };
        for (const auto& d : defaults) params.add(d[0], d[1]);
    }

    std::string keyFolder() { return registryKeyFolder(HKEY_LOCAL_MACHINE, kKey); }
    // Goes round the class under test, so a test can plant values that writeRegistry would never
    // store, such as one that is too long. A failed ASSERT here leaves only this helper, and the
    // calling test runs on.
    void putValue(const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(makePrivateDirs(keyFolder()));
        ASSERT_TRUE(replaceFile(joinPath(keyFolder(), name), bytes, kPrivateFileMode));
    }
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::string storedValue(const std::string& name) {
        std::string bytes;
        EXPECT_TRUE(readWholeFile(joinPath(keyFolder(), name), bytes)) << name;
        return bytes;
    }
    // Returns what the action printed to stdout. Only one capture may be open at a time, so calls
    // must not be nested.
    template <typename F>
    std::string output(F action) {
        CaptureStdout();
        action();
        return GetCapturedStdout();
    }
    std::string notFound(const std::string& name) {
        return "Parameter " + name + " not found, will use default value\n";
    }

    // Declared before params, so it is constructed first and destroyed last.
    PrivateStateRoot root;
    AgentParameters params;
};

}  // namespace

TEST_F(AgentParametersRegistry, NoKeyKeepsTheDefaultsSilently) {
    int rc = 0;
    EXPECT_EQ(output([&] { rc = params.readRegistry(); }), "");
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(params.get("controlPort"), "4044");
    EXPECT_EQ(params.get("name"), "chief");
}

TEST_F(AgentParametersRegistry, ReadTakesKnownValuesUpTo255Characters) {
    const std::string longest(255, 'n');
    putValue("controlPort", "5050");
    putValue("name", longest);
    putValue("hint", std::string(256, 'h'));  // too long: as if missing
    putValue("stranger", "ignored");
    putValue("ControlPort", "1");  // another name
    // The read succeeds with 0 even though eight of the ten settings are absent. Values under
    // unknown names are passed over without a line or a new setting.
    std::string out = output([&] { EXPECT_EQ(params.readRegistry(), 0); });

    EXPECT_EQ(params.get("controlPort"), "5050");
    EXPECT_EQ(params.get("name"), longest);
    EXPECT_EQ(params.get("hint"), "");
    EXPECT_EQ(params.find("stranger"), nullptr);
    EXPECT_EQ(params.find("ControlPort"), nullptr);
    // One line per setting that the key lacks, in name order.
    std::string expected;
    for (const char* name : {"authenticated", "hint", "password", "reflectorUdpPort", "sampleInvisible",
                             "serverTcpPort", "streamDestinationUdpPort", "testLogSize"}) {
        expected += notFound(name);
    }
    EXPECT_EQ(out, expected);
}

TEST_F(AgentParametersRegistry, WriteOnAFreshComputerThenAgain) {
    params.set("password", "topSecret");
    // The password line ends after the equals sign although a password is set, so the secret does
    // not reach the output.
    const std::string values =
        "Added value authenticated = OFF\n"
        "Added value controlPort = 4044\n"
        "Added value hint = \n"
        "Added value name = chief\n"
        "Added value password = \n"
        "Added value reflectorUdpPort = 4047\n"
        "Added value sampleInvisible = yes\n"
        "Added value serverTcpPort = 4045\n"
        "Added value streamDestinationUdpPort = 4046\n"
        "Added value testLogSize = 100\n";
    std::string first = output([&] { params.writeRegistry(); });
    EXPECT_EQ(first, std::string("Created new key: ") + kKey + "\n" + values);
    // Writing over existing values prints the same "Added value" lines. Only the line about the
    // key differs.
    std::string second = output([&] { params.writeRegistry(); });
    EXPECT_EQ(second, std::string("Opened existing key: ") + kKey + "\n" + values);
    EXPECT_EQ(storedValue("controlPort"), "4044");
    EXPECT_EQ(storedValue("hint"), "");

    // The names must be added first or nothing would be read. No "not found" line appears, so the
    // stored empty hint counts as present.
    AgentParameters fresh;
    for (const std::string& name : params.getNames()) fresh.add(name, "");
    EXPECT_EQ(output([&] { EXPECT_EQ(fresh.readRegistry(), 0); }), "");
    for (const std::string& name : params.getNames()) EXPECT_EQ(fresh.get(name), params.get(name)) << name;
}

TEST_F(AgentParametersRegistry, PasswordIsStoredProtectedAndReadBackPlain) {
    // 255 characters is the longest plain value a read accepts, so a password of that length must
    // also survive the way through its protected form.
    for (const std::string& password : {std::string("topSecret"), std::string(200, 'x'), std::string(255, 'y')}) {
        params.set("password", password);
        std::string out = output([&] { params.writeRegistry(); });
        EXPECT_EQ(out.find(password), std::string::npos);
        std::string stored = storedValue("password");
        EXPECT_TRUE(isProtectedPassword(stored));
        EXPECT_EQ(stored.find(password), std::string::npos);

        AgentParameters reader;
        reader.add("password", "");
        EXPECT_EQ(output([&] { EXPECT_EQ(reader.readRegistry(), 0); }), "") << password.size();
        EXPECT_EQ(reader.get("password"), password);
    }
}

// A stored password without protection is taken as it is. The next updateRegistry, which prints
// nothing, replaces it with the protected form.
TEST_F(AgentParametersRegistry, PlainLegacyPasswordIsReadAndProtectedAtTheNextSave) {
    putValue("password", "oldStyle");
    output([&] { params.readRegistry(); });
    EXPECT_EQ(params.get("password"), "oldStyle");
    EXPECT_EQ(output([&] { params.updateRegistry(); }), "");
    EXPECT_TRUE(isProtectedPassword(storedValue("password")));

    putValue("password", std::string(256, 'z'));  // too long, as any other value
    // A value other than the default shows that a refused password leaves the current setting
    // alone and does not blank it.
    params.set("password", "kept");
    EXPECT_EQ(output([&] { params.readRegistry(); }), notFound("password"));
    EXPECT_EQ(params.get("password"), "kept");
}

// Without a key the password must fail by itself: the old stored value stays, the plain text
// appears neither in the store nor in the output, and the settings after it in name order are
// still written.
TEST_F(AgentParametersRegistry, PasswordThatCannotBeProtectedIsNotWritten) {
    putValue("password", "previous");
    // The key file's place is taken, so no key can be made.
    ASSERT_TRUE(makePrivateDirs(joinPath(root.folder(), "password.key")));
    params.set("password", "newSecret");
    std::string out = output([&] { params.writeRegistry(); });
    EXPECT_NE(out.find("Failed with RegSetValueEx call for password\n"), std::string::npos);
    EXPECT_EQ(out.find("Added value password"), std::string::npos);
    EXPECT_NE(out.find("Added value testLogSize = 100\n"), std::string::npos);  // the others go on
    EXPECT_EQ(storedValue("password"), "previous");
    EXPECT_EQ(out.find("newSecret"), std::string::npos);
}

TEST_F(AgentParametersRegistry, DamagedProtectedPasswordCountsAsMissing) {
    params.set("password", "secret");
    output([&] { params.writeRegistry(); });
    std::string stored = storedValue("password");
    // Cutting off the last byte makes the protected form invalid. The reader must then report the
    // password as absent and not hand out a shortened or garbled one.
    putValue("password", stored.substr(0, stored.size() - 1));
    AgentParameters reader;
    reader.add("password", "");
    EXPECT_EQ(output([&] { reader.readRegistry(); }), notFound("password"));
    EXPECT_EQ(reader.get("password"), "");
}

// Unlike writeRegistry, updateRegistry never creates the key. It only reports its absence and
// leaves no folder behind.
TEST_F(AgentParametersRegistry, UpdateNeedsAnExistingKey) {
    EXPECT_EQ(output([&] { params.updateRegistry(); }), "No registry key found.\n\n");
    EXPECT_FALSE(pathExists(keyFolder()));

    output([&] { params.writeRegistry(); });
    params.set("testLogSize", "7");
    EXPECT_EQ(output([&] { params.updateRegistry(); }), "");
    EXPECT_EQ(storedValue("testLogSize"), "7");
}

// Deleting an absent key also reports success, but with a text that names no key and has no line
// end.
TEST_F(AgentParametersRegistry, DeleteTwice) {
    output([&] { params.writeRegistry(); });
    EXPECT_EQ(output([&] { params.deleteRegistryKey(); }),
              std::string("Registry update success: Removed old registry key ") + kKey + "\n");
    EXPECT_FALSE(pathExists(keyFolder()));
    EXPECT_EQ(output([&] { params.deleteRegistryKey(); }),
              "Registry update success: Old version of Velmo is not present.");
}
