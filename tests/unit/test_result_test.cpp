// TestResult: ids, states, final results, times, display titles, counters.
#include "agent/results/test_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(TestResult, IdsFollowOneAnotherAndANewResultHoldsItsDefaults) {
    TestResult first;
    TestResult second;
    // This holds because no other result is made between the two constructions; ids come from a
    // counter shared by the results of the process.
    EXPECT_EQ(second.getId(), first.getId() + 1);
    EXPECT_EQ(first.getState(), TestCreated);
    EXPECT_EQ(first.getFinalResults(), "Test is still running...");
    EXPECT_EQ(first.getSecondsRemaining(), -1);
    EXPECT_EQ(first.getRefreshInterval(), 10);
    // Without a web server: no name, port 0, and the two opening properties.
    EXPECT_EQ(first.getResultsUrl(), "http://:0/results?id=" + std::to_string(first.getId()) + "&format=html");
    const std::string xml = first.toXml();
    // The match runs through the closing tag, which shows that no further property follows the two
    // opening ones.
    EXPECT_NE(xml.find("<done>0</done>\n    <localName></localName>\n    <localPort>0</localPort>\n</Result>"),
              std::string::npos)
        << xml;
}

TEST(TestResult, TheFirstChangeToDoneRecordsTheFinishOnce) {
    TestResult result;
    result.setState(TestRunning);
    result.setState(TestDone);
    // The state leaves done and comes back, which must not write a second finish: the counts below
    // stay at 1 while the state itself follows each call.
    result.setState(TestWaitingForData);
    result.setState(TestDone);
    const std::string xml = result.toXml();
    EXPECT_EQ(result.getState(), TestDone);
    EXPECT_EQ(occurrences(xml, "<finish>"), 1);
    EXPECT_EQ(occurrences(xml, "<finishTime>"), 1);
    EXPECT_NE(xml.find("<done>1</done>"), std::string::npos);
    // Network tests write no output properties.
    EXPECT_EQ(xml.find("<stdout>"), std::string::npos);
}

TEST(TestResult, APluginResultWritesItsOutputOnceAsItStoodAtTheEnd) {
    TestResult result;
    // The type is set before the result is done, because the change to done is where the type
    // decides whether the output becomes properties.
    result.testType = TestTypePlugin;
    result.appendOutput("before");
    result.appendError("oops");
    result.setState(TestDone);
    // Text added after the end is left out of the properties, and a second change to done does not
    // write them again, so stdout stays "before".
    result.appendOutput(" after");
    result.setState(TestDone);
    const std::string xml = result.toXml();
    EXPECT_EQ(occurrences(xml, "<stdout>"), 1);
    EXPECT_EQ(occurrences(xml, "<stderr>"), 1);
    EXPECT_NE(xml.find("<stdout>before</stdout>\n    <stderr>oops</stderr>"), std::string::npos) << xml;
}

// The expected texts fix the order of the sentences: the entire-time sentence comes before the
// cancelled one when both flags are set.
TEST(TestResult, FinalResultsAddTheSentencesOfTheFlagsAsTheyStandAtTheCall) {
    struct Case {
        bool ranEntireTime, cancelled;
        const char* expected;
    } cases[] = {
        {false, false, "<b>12</b>"},
        {true, false, "<b>12</b><br>Test ran entire time period you asked for."},
        {false, true, "<b>12</b><br>This test was cancelled by the user."},
        {true, true, "<b>12</b><br>Test ran entire time period you asked for.<br>This test was cancelled by the user."},
    };
    for (const Case& c : cases) {
        TestResult result;
        result.setRanEntireTime(c.ranEntireTime);
        if (c.cancelled) {
            result.cancel();
            // A repeated cancel must not add its sentence twice.
            result.cancel();
        }
        // The flags have to be set before this call, since it builds the text from them once.
        result.setFinalResults("<b>12</b>");
        EXPECT_EQ(result.getFinalResults(), c.expected);
        EXPECT_EQ(result.cancelled.load(), c.cancelled);
        // The property holds the text as passed, escaped once by the document.
        EXPECT_NE(result.toXml().find("<finalResults>&lt;b&gt;12&lt;/b&gt;</finalResults>"), std::string::npos);
    }
    // A cancel after the final results leaves the text as it was, which shows that the getter does
    // not build the sentences anew.
    TestResult late;
    late.setFinalResults("done");
    late.cancel();
    EXPECT_EQ(late.getFinalResults(), "done");
}

TEST(TestResult, SecondsRemainingCountDownFromTheStart) {
    TestResult result;
    result.setTimeLimit(60);
    // A time limit alone gives no countdown; without a start time the answer stays -1.
    EXPECT_EQ(result.getSecondsRemaining(), -1);
    // Starting 75 seconds ago with a limit of 60 gives 60 - 75 = -15, or -16 if the clock passes
    // to the next second before the call. An overrun is reported as a negative number rather than
    // cut to 0.
    result.setStartTime(time(nullptr) - 75);
    const int remaining = result.getSecondsRemaining();
    EXPECT_TRUE(remaining == -15 || remaining == -16) << remaining;
    result.setStartTime(time(nullptr));
    // The same clock step is allowed here: the value is 60, or 59 if a second has just passed.
    EXPECT_GE(result.getSecondsRemaining(), 59);
    const std::string xml = result.toXml();
    EXPECT_NE(xml.find("<timeLimit>60</timeLimit>"), std::string::npos);
    EXPECT_NE(xml.find("<startTime>"), std::string::npos);
}

// A bookmark title wins over the type and is returned as it stands, with $host not filled in.
// Without one the type picks the title, and for streaming the kind refines it; an unlisted kind
// such as 7 falls back to the plain streaming title, and types with no title of their own get the
// general one.
TEST(TestResult, DisplayTitleByTypeAndKind) {
    struct Case {
        int type, kind;
        const char* bookmark;
        const char* expected;
    } cases[] = {
        {TestTypeBandwidth, 0, "", "Bandwidth test from  to far"},
        {TestTypeResponse, 0, "", "Response test from  to far"},
        {TestTypeStreamingTitle, 0, "", "Streaming test from  to far"},
        {TestTypeStreaming, StreamingVoip, "", "VoIP streaming test from  to far"},
        {TestTypeStreaming, StreamingVideo, "", "Video streaming test from  to far"},
        {TestTypeStreaming, StreamingCustom, "", "Custom streaming test from  to far"},
        {TestTypeStreaming, 7, "", "Streaming test from  to far"},
        {TestTypePlugin, 0, "", "Velmo test from  to far"},
        {0, 0, "", "Velmo test from  to far"},
        {TestTypeBandwidth, 0, "My bookmark", "My bookmark"},
        {TestTypePlugin, 0, "Ping $host", "Ping $host"},
    };
    for (const Case& c : cases) {
        // No local name is set, so the titles have two spaces between "from" and "to".
        TestResult result;
        result.testType = c.type;
        result.setStreamingKind(c.kind);
        result.setRemoteName("far");
        result.setBookmarkTitle(c.bookmark);
        EXPECT_EQ(result.getDisplayTitle(), c.expected) << c.type << " " << c.kind;
    }
    // With no remote name either, the title ends in a space after "to".
    TestResult noRemote;
    EXPECT_EQ(noRemote.getDisplayTitle(), "Velmo test from  to ");
}

// The two large figures catch different cuts. 5000000000 is above 4294967296 and would shrink to
// 705032704 in 32 bits, while 3000000000 fits an unsigned 32-bit number but would turn negative in
// a signed one.
TEST(TestResult, BytesSentAndBandwidthAreWrittenWhole) {
    // Loopback moves more than 2 GB a second: no figure is cut to 32 bits.
    struct Case {
        int64_t bytes;
        const char* property;
    } cases[] = {
        {5000000000LL, "<bytesSent>5000000000</bytesSent>"},
        {3000000000LL, "<bytesSent>3000000000</bytesSent>"},
        {12345, "<bytesSent>12345</bytesSent>"},
    };
    for (const Case& c : cases) {
        TestResult result;
        result.setBytesSent(c.bytes);
        EXPECT_NE(result.toXml().find(c.property), std::string::npos) << c.bytes;
    }
    TestResult fast;
    fast.setBandwidth(6000000000LL);
    EXPECT_NE(fast.toXml().find("<bandwidth>6000000000</bandwidth>"), std::string::npos);
}

TEST(TestResult, PortSettersWriteTheirPropertiesAndTheBandwidthSentence) {
    TestResult result;
    result.setLocalBandwidthPort(5001);
    result.setRemoteBandwidthPort(4045);
    // Both ports must be set first, because the sentence is made from them at this call.
    result.setBandwidthPortExplanation();
    EXPECT_EQ(result.getPortExplanation(), "<br>Sent TCP packets from port 5001 to remote port 4045.</p>");
    const std::string xml = result.toXml();
    // The three properties are expected side by side in the order of the setters, with the
    // sentence's markup escaped in the document though the getter returns it raw.
    EXPECT_NE(xml.find("<localBandwidthPort>5001</localBandwidthPort>\n    <remoteBandwidthPort>4045</remoteBandwidthPort>\n"
                       "    <portExplanation>&lt;br&gt;Sent TCP packets from port 5001 to remote port "
                       "4045.&lt;/p&gt;</portExplanation>"),
              std::string::npos)
        << xml;
}

TEST(TestResult, OnlyTheRecordedPeerMayCancelAStreamServerResult) {
    in_addr asker{}, other{};
    asker.s_addr = htonl(0x0A010203);
    other.s_addr = htonl(0x0A010204);
    // A result with no recorded peer refuses the request, so a remote agent cannot cancel an
    // ordinary test.
    TestResult plain;
    EXPECT_FALSE(plain.mayBeCancelledBy(asker));
    TestResult stream;
    stream.setStreamServerPeer(asker);
    EXPECT_TRUE(stream.mayBeCancelledBy(asker));
    EXPECT_FALSE(stream.mayBeCancelledBy(other));
}

}  // namespace
