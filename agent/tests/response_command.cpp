/*
 * Describes the response-time test to the shared run command. The tables give the page texts and
 * the accepted numbers; TestRunCommand receives kResponse in the constructor, and the overrides
 * supply the rest: which numbers to check, the sentence that explains the run, the properties
 * stored with the result and the thread that does the work. The values are looked up by the names
 * in the tables, so a renamed entry needs the same change in explain, addOwnProperties and
 * makeThread.
 */
#include "agent/tests/response_command.h"

#include "agent/results/test_result.h"
#include "agent/tests/probe_packet.h"
#include "agent/tests/response_test_thread.h"

namespace {

const TestRunTable kResponse = {"response",
                                "responsepage",
                                {"Report", "Min:Sec", "Packets<br>Sent / Received", "Travel time<br>(Each way)",
                                 "Delay time<br>at remote reflector", "Average travel time<br>for all packets"},
                                "Source",
                                "Packet reflector",
                                "Round Trip Response Time Test",
                                TestTypeResponse,
                                "Response",
                                false,
                                false};

// The reflector answers probes of these sizes only.
const CheckedNumber kPacketSize = {"testSize",
                                   100,
                                   1500,
                                   "<p>Please enter a number for the test packet size.<p>",
                                   "<p>Please enter a test packet size between 100 and 1500.</p>",
                                   kProbeHeaderLength,
                                   kLongestReflected,
                                   "bytes"};

// The message quotes the first pair of limits, 50 and 10000, not the wider second pair, 1 and
// 60000; a change to the first pair needs the same change in the text.
const CheckedNumber kPause = {"pause",
                              50,
                              10000,
                              "<p>Please enter a number for the pause between packets time.<p>",
                              "<p>Please enter a pause between packets time between 50 and 10,000 milliseconds.</p>",
                              1,
                              60000,
                              "milliseconds"};

// Without a probe to send, the test would report figures of nothing.
const CheckedNumber kRepeatCount = {"repeatCount",
                                    1,
                                    2147483647,
                                    "<p>Please enter a number for the repeat count.</p>",
                                    "<p>Please enter a repeat count of at least 1.</p>",
                                    1,
                                    2147483647,
                                    "packets"};

// Only the texts stand here; the limits come from secondsNumber, and the second text has to agree
// with them.
const CheckedNumber kRefreshInterval = secondsNumber(
    "refreshInterval", "<p>Please enter a number for the time to wait before refreshing the screen.</p>",
    "<p>Please enter time to wait before refreshing the screen between 1 and 60 seconds.</p>");

}  // namespace

ResponseCommand::ResponseCommand() : TestRunCommand(kResponse) {}

// The list holds addresses, which stay valid because the tables of this file live as long as the
// program. refreshInterval is checked too, though neither addOwnProperties nor makeThread passes
// it on.
std::vector<const CheckedNumber*> ResponseCommand::checkedNumbers(const Parameters&) const {
    return {&kPacketSize, &kPause, &kRepeatCount, &kDscpNumber, &kTimeLimitNumber, &kRefreshInterval};
}

// Returns HTML: testSize 200, repeatCount 10 and a time limit of 30 give 200 byte packets, 10
// times, in no more than 30 seconds.
std::string ResponseCommand::explain(const TestRunValues& values, const std::string& local,
                                     const std::string& remote) const {
    return "Send <b>" + std::to_string(values.number("testSize")) + "</b> byte packets from <b>" + local +
           "</b> to a packet reflector running on <b>" + remote +
           "</b> which will send them back.  Measure the round trip time.  Repeat this <b>" +
           std::to_string(values.number("repeatCount")) + "</b> times.  Spend no more than <b>" +
           std::to_string(values.timeLimit) + "</b> seconds.  ";
}

void ResponseCommand::addOwnProperties(TestResult& result, const TestRunValues& values) const {
    result.setProperty("payload", values.number("testSize"));
    result.setProperty("repeat", values.number("repeatCount"));
    result.setProperty("pause", values.number("pause"));
    result.setProperty("timeLimit", values.timeLimit);
}

PerformanceTestThread* ResponseCommand::makeThread(std::shared_ptr<TestResult> result,
                                                   const TestRunValues& values) const {
    // The literal 1 is the thread's report interval. The casts keep the value of a number within
    // the tables' limits, as the largest, 2147483647, still fits a 32-bit int.
    return new ResponseTestThread(std::move(result), values.remoteComputer, values.remoteControlPort, values.dscp, 1,
                                  values.timeLimit, static_cast<int>(values.number("testSize")),
                                  static_cast<int>(values.number("repeatCount")),
                                  static_cast<int>(values.number("pause")));
}
