#pragma once
// "streaming": starts a streaming-media test from its form or a program's URL.
#include "agent/tests/test_run_command.h"

class StreamingCommand : public TestRunCommand {
public:
    StreamingCommand();

protected:
    std::vector<const CheckedNumber*> checkedNumbers(const Parameters& params) const override;
    void completeValues(const Parameters& params, TestRunValues& values) const override;
    void setMarks(Parameters& params) const override;
    std::string explain(const TestRunValues& values, const std::string& local, const std::string& remote) const override;
    void fillOwnResult(TestResult& result, const TestRunValues& values) const override;
    void addOwnProperties(TestResult& result, const TestRunValues& values) const override;
    PerformanceTestThread* makeThread(std::shared_ptr<TestResult> result, const TestRunValues& values) const override;
};

// The pause between packets in whole milliseconds, as the explanation shows it ("20.00").
std::string streamIntervalText(long long packetSize, long long bytesPerSecond);
