/*
 * Supplies what is particular to the bandwidth test to the general TestRunCommand: the page texts,
 * the numbers to check with their limits, the unit marks, the explanation and the thread. The test
 * size ties these together: it is typed with a unit, checked in bytes, and then read back as a
 * byte count for the explanation, the stored property and the thread.
 */
#include "agent/tests/bandwidth_command.h"

#include "agent/results/test_result.h"
#include "agent/tests/bandwidth_test_thread.h"
#include "agent/web/parameters.h"

namespace {

const TestRunTable kBandwidth = {"bandwidth",
                                 "bandwidthpage",
                                 {"Report", "Min:Sec", "Interval", "Bytes Sent", "Total Bytes", "Bandwidth"},
                                 "Source",
                                 "Destination",
                                 "Bandwidth Test",
                                 TestTypeBandwidth,
                                 "Bandwidth",
                                 true,
                                 false};

// Each multiplier is the bytes in one unit, with decimal prefixes: a K Bit is 1000 / 8 = 125
// bytes, so 8 "K Bits" make 1000 bytes. unitMultiplier compares the texts exactly and stops at the
// row with the null text, which therefore has to stay last.
const UnitName kSizeUnits[] = {
    {"Bytes", 1}, {"K Bits", 125}, {"K Bytes", 1000}, {"M Bits", 125000}, {"M Bytes", 1000000}, {nullptr, 0},
};

// The submitted testSizeUnits value is matched against these texts, so they must be spelled as in
// kSizeUnits; a unit added there needs a row here too.
const std::vector<MarkOption> kSizeMarks = {
    {"Bytes", "$bytesselected"},   {"K Bits", "$kbitsselected"},   {"K Bytes", "$kbytesselected"},
    {"M Bits", "$mbitsselected"}, {"M Bytes", "$mbytesselected"},
};

// Both ranges apply to the size in bytes, after the unit multiplier. checkFormNumber uses the
// first and checkProgramNumber the second, so 2000 "M Bytes", which is 2000000000 bytes, is too
// much for the form but accepted from a program. The upper limit 2147483647 is the largest 32-bit
// int, which the cast in makeThread relies on.
const CheckedNumber kTestSize = {"testSize",
                                 1,
                                 1000000000,
                                 "<p>Please enter a number for the test file size.<p>",
                                 "<p>Please enter a test size between 1 byte and  1 gigabyte.</p>",
                                 1,
                                 2147483647,
                                 "bytes",
                                 "testSizeUnits",
                                 kSizeUnits,
                                 "<p>Please choose the unit of the test file size.</p>"};

const CheckedNumber kReportInterval = secondsNumber(
    "reportInterval", "<p>Please enter number for the list progress interval.</p>",
    "<p>Please enter a list progress interval between 1 and 60 seconds.</p>");

const CheckedNumber kRefreshInterval = secondsNumber(
    "refreshInterval", "<p>Please enter number for the time to wait before refreshing the screen.</p>",
    "<p>Please enter time to wait before refreshing the screen between 1 and 60 seconds.</p>");

}  // namespace

BandwidthCommand::BandwidthCommand() : TestRunCommand(kBandwidth) {}

std::vector<const CheckedNumber*> BandwidthCommand::checkedNumbers(const Parameters&) const {
    // The vector holds addresses, not copies, so the numbers must outlive it; the constants of
    // this file do, having static storage.
    return {&kTestSize, &kDscpNumber, &kTimeLimitNumber, &kReportInterval, &kRefreshInterval};
}

void BandwidthCommand::setMarks(Parameters& params) const {
    setChoiceMarks(params, params.getParameter("testSizeUnits"), kSizeMarks, "SELECTED");
}

std::string BandwidthCommand::explain(const TestRunValues& values, const std::string& local,
                                      const std::string& remote) const {
    return "Copy data from <b>" + local + "</b> to <b>" + remote +
           "</b> and calculate how many bytes can be sent per second.  Copy <b>" +
           std::to_string(values.number("testSize")) + "</b> bytes.  Spend no more than <b>" +
           std::to_string(values.timeLimit) + "</b> seconds.  ";
}

void BandwidthCommand::addOwnProperties(TestResult& result, const TestRunValues& values) const {
    result.setProperty("testFileSize", values.number("testSize"));
}

PerformanceTestThread* BandwidthCommand::makeThread(std::shared_ptr<TestResult> result,
                                                    const TestRunValues& values) const {
    // The size is kept as a wider integer; the cast to int loses nothing as long as the limits of
    // kTestSize have been enforced first.
    return new BandwidthTestThread(std::move(result), values.remoteComputer, values.remoteControlPort, values.dscp,
                                   values.reportInterval, values.timeLimit,
                                   static_cast<int>(values.number("testSize")));
}
