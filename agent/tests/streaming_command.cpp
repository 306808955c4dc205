/*
 * Supplies the streaming-specific parts of a test run command: which parameters to check, which
 * stream they describe, the texts shown and the thread that runs the test. presetOf decides
 * between a fixed stream and the custom one for checkedNumbers, completeValues and setMarks alike,
 * so the three agree on the choice. completeValues stores the chosen kind, packet size and rate
 * under keys of their own; explain, fillOwnResult, addOwnProperties and makeThread read those
 * keys, so it has to run before them.
 */
#include "agent/tests/streaming_command.h"

#include <stdio.h>

#include "agent/results/test_result.h"
#include "agent/tests/stream_limits.h"
#include "agent/tests/streaming_test_thread.h"
#include "agent/web/parameters.h"

namespace {

// "streamingpage" has to stay the name StreamingPageCommand registers under. The two roles are the
// mirror image of those StreamServer gives its own result at the sending end.
const TestRunTable kStreaming = {"streaming",
                                 "streamingpage",
                                 {"Report", "Min:Sec", "No.<br>Packets", "Lost", "%Lost", "Max<br>gap",
                                  "Max<br>Jitter<br>MilliSec", "Average<br>Jitter<br>MilliSec"},
                                 "Player or Viewer",
                                 "Media Source",
                                 "Streaming Media Simulation Test",
                                 TestTypeStreaming,
                                 "Streaming",
                                 true,
                                 true};

struct StreamPreset {
    const char* option;
    int kind;
    int packetSize;
    int bytesPerSecond;
};
// Rates are in bytes per second. voip is 8600 / 172 = 50 packets a second, one every 20 ms; video
// is 250000 / 1000 = 250 packets a second, one every 4 ms.
const StreamPreset kPresets[] = {
    {"voip", StreamingVoip, 172, 8600},
    {"video", StreamingVideo, 1000, 250000},
};

// nullptr for the custom stream: every other option text.
const StreamPreset* presetOf(const Parameters& params) {
    const std::string option = params.getParameter("StreamTypeOption");
    for (const StreamPreset& preset : kPresets) {
        if (option == preset.option) return &preset;
    }
    return nullptr;
}

// Factors that turn an entered rate into bytes per second. K and M are decimal: 1000 bits are 125
// bytes, so 2 "M Bits / second" become 250000, the rate of the video preset. The null name ends
// the table.
const UnitName kRateUnits[] = {
    {"Bytes", 1},
    {"K Bits / second", 125},
    {"K Bytes / second", 1000},
    {"M Bits / second", 125000},
    {"M Bytes / second", 1000000},
    {nullptr, 0},
};

// The unit texts have to match kRateUnits letter for letter, and the mark names those
// StreamingPageCommand lists, or the chosen unit is lost when the form comes back.
const std::vector<MarkOption> kRateMarks = {
    {"K Bits / second", "$kbitsselected"},
    {"K Bytes / second", "$kbytesselected"},
    {"M Bits / second", "$mbitsselected"},
    {"M Bytes / second", "$mbytesselected"},
};

// Two ranges: 100 to 1500 is the one the form's message names, while the kStreamPacket limits are
// the wider ones the remote stream server accepts. The lower of those is the header size, as a
// smaller packet could not hold the seven header words.
const CheckedNumber kPacketSize = {"packetSize",
                                   100,
                                   1500,
                                   "<p>Please enter a number for the packet size.</p>",
                                   "<p>Please enter a packet size between 100 and 1500.</p>",
                                   kStreamPacketMin,
                                   kStreamPacketMax,
                                   "bytes"};

// The limits are in bytes per second, after the unit is applied: 10 "M Bits / second" is 10 *
// 125000 = 1250000, just within the limit.
const CheckedNumber kFlowRate = {"flowRate",
                                 1,
                                 1250000,
                                 "<p>Please enter a number for the flow rate.</p>",
                                 "<p>Please enter a rate between 1 and 10,000,000 bits per second.</p>",
                                 1,
                                 kStreamRateMax,
                                 "bytes per second",
                                 "rateUnits",
                                 kRateUnits,
                                 "<p>Please choose the unit of the flow rate.</p>"};

const CheckedNumber kReportInterval = secondsNumber(
    "reportInterval", "<p>Please enter a number for the list progress interval.</p>",
    "<p>Please enter a list progress interval between 1 and 60 seconds.</p>");

const CheckedNumber kRefreshInterval = secondsNumber(
    "refreshInterval", "<p>Please enter a number for the time to wait before refreshing the screen.</p>",
    "<p>Please enter a time to wait before refreshing the screen between 1 and 60 seconds.</p>");

// Keys of the values completeValues settles.
const char* const kKind = "kind";
// Kept apart from the form's "packetSize" and "flowRate", which are checked for a custom stream
// only; these two are set for the presets as well.
const char* const kPacket = "packet";
const char* const kRate = "rate";

}  // namespace

// A rate of zero or less gives "0.00" instead of a division by zero. For voip, 172 * 1000 / 8600
// gives "20.00".
std::string streamIntervalText(long long packetSize, long long bytesPerSecond) {
    // The interval as the sender keeps it, not cut to whole milliseconds: a
    // fast stream sends every 0.8 ms, not every 0.
    const double ms = bytesPerSecond > 0 ? static_cast<double>(packetSize) * 1000 / static_cast<double>(bytesPerSecond) : 0;
    char text[32];
    snprintf(text, sizeof text, "%3.2f", ms);
    return text;
}

StreamingCommand::StreamingCommand() : TestRunCommand(kStreaming) {}

std::vector<const CheckedNumber*> StreamingCommand::checkedNumbers(const Parameters& params) const {
    std::vector<const CheckedNumber*> checked;
    // A preset brings its own size and rate, so whatever is left in the custom fields must not
    // make its run fail.
    if (!presetOf(params)) checked = {&kPacketSize, &kFlowRate};
    checked.insert(checked.end(), {&kDscpNumber, &kTimeLimitNumber, &kReportInterval, &kRefreshInterval});
    return checked;
}

// The custom branch relies on checkedNumbers having listed packetSize and flowRate, which it does
// exactly when presetOf finds no preset.
void StreamingCommand::completeValues(const Parameters& params, TestRunValues& values) const {
    if (const StreamPreset* preset = presetOf(params)) {
        values.numbers[kKind] = preset->kind;
        values.numbers[kPacket] = preset->packetSize;
        values.numbers[kRate] = preset->bytesPerSecond;
    } else {
        values.numbers[kKind] = StreamingCustom;
        values.numbers[kPacket] = values.number("packetSize");
        values.numbers[kRate] = values.number("flowRate");
    }
}

// Exactly one of the three stream marks is CHECKED and the others are empty. TestFormPageCommand
// compares the words exactly, so a different spelling here would leave the form with no choice
// marked.
void StreamingCommand::setMarks(Parameters& params) const {
    const StreamPreset* preset = presetOf(params);
    const long long kind = preset ? preset->kind : StreamingCustom;
    params.setParameter("$voipchecked", kind == StreamingVoip ? "CHECKED" : "");
    params.setParameter("$videochecked", kind == StreamingVideo ? "CHECKED" : "");
    params.setParameter("$customchecked", kind == StreamingCustom ? "CHECKED" : "");
    setChoiceMarks(params, params.getParameter("rateUnits"), kRateMarks, "SELECTED");
}

std::string StreamingCommand::explain(const TestRunValues& values, const std::string& local,
                                      const std::string& remote) const {
    return "Tell the remote computer <b>" + remote +
           "</b> to send a simulated media stream with a fixed bit rate to the local computer <b>" + local +
           ".</b>  Measure packet loss and jitter (variation in arrival time between packets.)  "
           "Each UDP packet payload carries <b>" +
           std::to_string(values.number(kPacket)) + "</b> bytes.  Wait for <b>" +
           streamIntervalText(values.number(kPacket), values.number(kRate)) +
           "</b> milliseconds between packets.  Run this test for <b>" + std::to_string(values.timeLimit) +
           "</b> seconds.  ";
}

void StreamingCommand::fillOwnResult(TestResult& result, const TestRunValues& values) const {
    result.setStreamingKind(static_cast<int>(values.number(kKind)));
}

// The interval is stored as text to keep its two decimals: 1000 bytes at 1250000 bytes per second
// is "0.80", which a whole number would turn into 0.
void StreamingCommand::addOwnProperties(TestResult& result, const TestRunValues& values) const {
    result.setProperty("payload", values.number(kPacket));
    result.setProperty("interval", streamIntervalText(values.number(kPacket), values.number(kRate)));
    result.setProperty("rate", values.number(kRate));
}

PerformanceTestThread* StreamingCommand::makeThread(std::shared_ptr<TestResult> result,
                                                    const TestRunValues& values) const {
    // The five numbers from dscp on are all plain int parameters, so a swapped pair would still
    // compile; packet size comes before rate. Both fit an int, being preset constants or numbers
    // held to the limits above.
    return new StreamingTestThread(std::move(result), values.remoteComputer, values.remoteControlPort, values.dscp,
                                   values.reportInterval, values.timeLimit, static_cast<int>(values.number(kPacket)),
                                   static_cast<int>(values.number(kRate)));
}
