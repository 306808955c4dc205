#pragma once
// "response": starts a response-time test from its form or a program's URL.
#include "agent/tests/test_run_command.h"

class ResponseCommand : public TestRunCommand {
public:
    ResponseCommand();

protected:
    std::vector<const CheckedNumber*> checkedNumbers(const Parameters& params) const override;
    std::string explain(const TestRunValues& values, const std::string& local, const std::string& remote) const override;
    void addOwnProperties(TestResult& result, const TestRunValues& values) const override;
    PerformanceTestThread* makeThread(std::shared_ptr<TestResult> result, const TestRunValues& values) const override;
};
