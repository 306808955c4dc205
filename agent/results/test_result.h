#pragma once
// Everything one test run produces and every results page shows: its state,
// titles, computers and ports, times, texts, report rows, XML properties,
// the request that started it and the counters of its statistics.
//
// The test log makes every result and hands it out as a shared_ptr, so a
// result stays valid for every thread that still holds it after the log has
// dropped it. Texts, rows and properties are guarded by the result's
// recursive lock; the single-word values that test loops read or write
// without it are atomics.
#include <netinet/in.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/results/reply_tally.h"
#include "agent/results/sequence_window.h"
#include "agent/web/parameters.h"
#include "netlib/timestamp.h"

class ActionForm;
class PageFill;
class SocketException;

// Test states.
constexpr int TestCreated = 1000;
constexpr int TestStarted = 1001;
constexpr int TestRunning = 1002;
constexpr int TestWaitingForData = 1003;
constexpr int TestDone = 1004;

// Test types.
constexpr int TestTypeBandwidth = 100;
constexpr int TestTypeResponse = 101;
constexpr int TestTypeStreamingTitle = 102;  // named in display titles only
constexpr int TestTypeStreaming = 103;
constexpr int TestTypePlugin = 104;

// Streaming kinds.
constexpr int StreamingVoip = 200;
constexpr int StreamingVideo = 201;
constexpr int StreamingCustom = 202;

// The streaming statistics as they stand, for checks and pages.
struct StreamingCounts {
    int packets = 0;
    int64_t bytes = 0;
    int64_t late = 0;
    int64_t duplicates = 0;
    int64_t missing = 0;
    int gapsBySize[5] = {};
    int largeGaps = 0;
    int64_t openGap = 0;
    int transitVariation = -1;
    int smoothedJitter = 0;
    int jitterSamples = 0;
    int jitterSumCount = 0;
};

struct ReportRow {
    time_t time = 0;
    std::vector<std::string> cells;
};

class TestResult {
public:
    // Made by the test log only; takes the next test id.
    TestResult();
    virtual ~TestResult();
    TestResult(const TestResult&) = delete;
    TestResult& operator=(const TestResult&) = delete;

    // The result's lock, for callers that read several values as one.
    void lock() const { mutex.lock(); }
    void unlock() const { mutex.unlock(); }

    int getId() const { return id; }
    int getState() const { return state; }
    // The first change to TestDone records the finish (and a plug-in's output).
    void setState(int newState);
    time_t getCreationTime() const { return creationTime; }
    std::string getResultsUrl() const;

    void setTimeLimit(int seconds);
    void setReportInterval(int seconds) { reportInterval = seconds; }
    void setStreamingKind(int kind) { streamingKind = kind; }
    std::string getOutputPage() const;
    void setOutputPage(const std::string& page);
    std::string getUrl() const;
    void setUrl(const std::string& text);
    std::string getType() const;
    void setType(const std::string& text);
    std::string getTitle() const;
    void setTitle(const std::string& text);
    // HTML written by the agent.
    std::string getExplanation() const;
    void setExplanation(const std::string& html);
    std::string getPortExplanation() const;
    void setPortExplanation(const std::string& html);
    void setBandwidthPortExplanation();
    std::string getLocalName() const;
    int getLocalPort() const { return localPort; }
    std::string getRemoteName() const;
    void setRemoteName(const std::string& name);
    int getRemotePort() const { return remotePort; }
    void setRemotePort(int port);
    std::string getLocalRole() const;
    void setLocalRole(const std::string& role);
    std::string getRemoteRole() const;
    void setRemoteRole(const std::string& role);
    int getRefreshInterval() const { return refreshInterval; }
    void setRefreshInterval(int seconds) { refreshInterval = seconds; }
    void setBytesSent(int64_t bytes);
    void setBandwidth(int64_t bytesPerSecond);
    void setRemoteReflectorPort(int port);
    int getRemoteReflectorPort() const { return remoteReflectorPort; }
    void setLocalResponsePort(int port);
    int getLocalResponsePort() const { return localResponsePort; }
    void setRemoteBandwidthPort(int port);
    int getRemoteBandwidthPort() const { return remoteBandwidthPort; }
    void setLocalBandwidthPort(int port);
    int getLocalBandwidthPort() const { return localBandwidthPort; }
    void setLocalStreamPort(int port) { localStreamPort = port; }
    int getLocalStreamPort() const { return localStreamPort; }
    void setRemoteStreamPort(int port) { remoteStreamPort = port; }
    int getRemoteStreamPort() const { return remoteStreamPort; }
    void countPacketSent() { ++probesSent; }
    int getProbesSent() const { return probesSent; }
    // Probes that have had their reply; never more than were sent.
    int getRepliesReceived() const { return repliesReceived; }

    // Response-time test: one reflected probe, with the four stamps its words
    // carried (differences of wire words are taken modulo 2^32): the first
    // reply to a probe sent is measured, a further one only counted; and the
    // final figures, computed once, while the test is running or waiting for
    // its last replies.
    void onReply(uint32_t sequence, const Timestamp& clientSend, const Timestamp& reflectorReceive,
                 const Timestamp& reflectorSend, const Timestamp& clientReceive);
    void finishResponse();

    // HTML written by the agent; the run-entire-time and cancel sentences
    // are added as the flags stand at the call.
    void setFinalResults(const std::string& html);
    std::string getFinalResults() const;
    void setStartTime(time_t t);
    void setFinishTime();
    // Seconds left of the time limit (negative once past it); -1 before the start.
    int getSecondsRemaining() const;
    void setRanEntireTime(bool ran) { ranEntireTime = ran; }
    bool getRanEntireTime() const { return ranEntireTime; }
    void cancel();
    std::string getDisplayTitle() const;
    void setBookmarkTitle(const std::string& text);
    void setDestination(const std::string& text);
    std::string getDestination() const;
    void copyParameters(const Parameters& params);
    // The stored values of the named parameters, HTML-escaped, for the
    // placeholders that the fill does not hold yet (a page's own placeholders
    // are set first and win). No other stored name becomes a placeholder.
    void fillPageWithParameters(PageFill& fill, const std::vector<std::string>& names) const;

    // A result made for another agent's streaming test, which only the
    // address that asked for it may cancel.
    void setStreamServerPeer(const in_addr& peer);
    bool mayBeCancelledBy(const in_addr& peer) const;

    // Report table: the first MaxReportRows rows are kept; those beyond are
    // only counted, and the table says how many.
    static constexpr size_t MaxReportRows = 10000;
    void setReportColumns(const std::vector<std::string>& names);
    void addReportRow(time_t time, const std::vector<std::string>& cells);
    // The cells are the TAB-separated fields of line, count of them (at most 100).
    void addReportRowFromLine(time_t time, const std::string& line, int count);
    std::optional<ReportRow> getReportRow(int index) const;
    std::string getReportTableHtml() const;

    // Output and error texts, HTML-escaped as they arrive unless declared HTML.
    void appendOutput(const std::string& text);
    void appendOutput(const char* text);
    void appendError(const std::string& text);
    // The same, for as much of text as fits in room bytes of stored (escaped)
    // text, whole characters only: how much of text was used and stored.
    struct Appended {
        size_t used = 0;
        size_t stored = 0;
    };
    Appended appendOutput(const std::string& text, size_t room);
    Appended appendError(const std::string& text, size_t room);
    // Formats, appends with appendOutput and prints the same on standard output.
    void printOutput(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string getOutputText() const;
    std::string getErrorText() const;
    void recordSocketException(const SocketException& e, const char* file, int line);
    void recordRuntimeException(const std::runtime_error& e, const char* file, int line);
    void recordUnknownException(const char* file, int line);

    // Streaming statistics: one packet of the stream, sorted by its sequence
    // number; sent is the sender's stamp, received its arrival here.
    void onStreamPacket(uint32_t sequence, int packetSize, uint32_t previousSendMicros, const Timestamp& sent,
                        const Timestamp& received);
    // The final sentences, gap table and XML properties of a running stream
    // test that ended at end; nothing in any other state.
    void finishStreaming(const Timestamp& end);
    StreamingCounts getStreamingCounts() const;

    // XML properties: raw values, escaped when the document is written.
    void setProperty(const std::string& name, const std::string& value);
    void setProperty(const std::string& name, const char* value);
    void setProperty(const std::string& name, int value);
    void setProperty(const std::string& name, long long value);
    void setProperty(const std::string& name, double value);
    std::string toXml() const;
    void parametersToXml(const Parameters& params);
    void outputToXml();

    // Read and written directly by the tests and pages.
    std::atomic<int> testType{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> stdoutHtml{false};
    std::atomic<bool> stderrHtml{false};
    std::atomic<ActionForm*> actionForm{nullptr};  // a plug-in test's form; not owned
    std::string longResults;           // HTML; under the lock

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    std::string outputPage;
    std::atomic<int> state{TestCreated};
    const time_t creationTime;
    std::atomic<time_t> startTime{-1};
    std::atomic<time_t> finishTime{0};
    std::atomic<int> timeLimit{0};
    const int id;
    std::atomic<bool> ranEntireTime{false};
    std::string resultsUrl;
    std::string bookmarkTitle;
    std::atomic<int> refreshInterval{10};
    std::string typeText;
    std::string title;
    std::string localRole;
    std::string remoteRole;
    std::vector<std::string> columnNames;
    std::string explanation;
    std::string portExplanation;
    std::string localName;
    std::atomic<int> localPort{0};
    std::string remoteName;
    std::atomic<int> remotePort{0};
    std::string url;
    mutable std::recursive_mutex mutex;
    std::vector<ReportRow> rows;
    long long rowsLeftOut = 0;
    std::string outputText;
    std::string errorText;
    // A property holds its value, or names the output or error text: the
    // plug-in output is not kept twice, the XML shows it as it stood when set.
    struct XmlProperty {
        std::string name;
        std::string value;
        const std::string* text = nullptr;  // &outputText or &errorText
        size_t length = 0;                  // of text
    };
    std::vector<XmlProperty> xmlProperties;
    std::string finalResults;

    // Statistics of the bandwidth, response-time and streaming tests.
    int64_t byteCount = 0;
    int64_t bandwidth = 0;
    // Response figures are kept in microseconds, so a LAN round trip well
    // below a millisecond still counts; pages show milliseconds.
    int64_t travelTimeSumUs = 0;
    int packetCount = 0;
    std::atomic<int> probesSent{0};
    std::atomic<int> repliesReceived{0};
    double averageTravelTime = 0;  // ms
    double lostPercent = 0;
    bool responseFinished = false;
    ReplyTally replyTally;
    // Sequence numbers are the wire's 32-bit words, so no arithmetic on them wraps.
    int64_t firstSequence = -1;
    int64_t lastSequence = -1;
    int64_t nextSequence = -1;
    int64_t lateCount = 0;
    int64_t lateFilledHoles = 0;  // the late packets that a gap had counted missing
    int64_t duplicateCount = 0;  // stream packets, or probe replies, that came again
    int64_t missingTotal = 0;
    int gapsBySize[5] = {};
    int largeGapCount = 0;
    int64_t openGap = 0;
    SequenceWindow sequenceWindow;
    bool jitterReference = false;  // previousSent and previousReceived are a packet's
    Timestamp streamStart;
    Timestamp streamEnd;
    Timestamp previousSent;
    Timestamp previousReceived;
    int intervalPackets = 0;
    int64_t intervalLost = 0;
    int maxJitterMicros = 0;  // of the interval, from the average it began with
    int64_t intervalMaxGap = 0;
    int64_t nextStreamRowMicros = 0;  // on the arrival clock
    std::atomic<int> streamingKind{0};
    int transitVariation = -1;
    int smoothedJitter = 0;
    double jitterSum = 0;
    int jitterSumCount = 0;
    int jitterSamples = 0;
    std::atomic<int> remoteReflectorPort{0};
    std::atomic<int> localResponsePort{0};
    std::atomic<int> localBandwidthPort{0};
    std::atomic<int> remoteBandwidthPort{0};
    std::atomic<int> localStreamPort{0};
    std::atomic<int> remoteStreamPort{0};
    std::atomic<int> reportInterval{0};

    void recordGap(int64_t size);
    void addStreamingRows(int64_t receivedMicros);
    int64_t streamRowPeriodMicros() const;

    std::string destination;
    Parameters parameters;

    std::atomic<bool> streamServerResult{false};
    std::atomic<in_addr_t> streamServerPeer{0};
};
