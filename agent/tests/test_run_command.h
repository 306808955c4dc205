#pragma once
// The run commands of the network tests: where a test begins. One procedure
// for the three tests (check the form or the program's values, find the
// remote agent, make and fill the result, start the test thread, answer);
// each test supplies its table of differences and its own few steps.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/tests/form_values.h"
#include "agent/web/command.h"

class PerformanceTestThread;
class TestResult;

// What a run command starts a test with.
struct TestRunValues {
    std::string remoteComputer;
    int remoteControlPort = 0;  // the port the test thread is given
    int dscp = -1;
    int timeLimit = 0;
    int reportInterval = 1;
    int refreshInterval = 0;
    std::map<std::string, long long> numbers;  // every checked value, by query key
    long long number(const std::string& key) const;
};

// The differences between the tests that are plain data.
struct TestRunTable {
    const char* name;
    const char* formPage;
    std::vector<std::string> columns;
    const char* localRole;
    const char* remoteRole;
    const char* title;
    int testType;
    const char* typeText;
    bool hasReportInterval;   // else the thread reports every second
    bool urlAfterProperties;  // the URL property after the test's own ones
};

class TestRunCommand : public Command {
public:
    int execute(HttpConnection& request, Parameters& params, Buffer& out) override;

protected:
    explicit TestRunCommand(const TestRunTable& table);

    // The checked values in the order of their messages.
    virtual std::vector<const CheckedNumber*> checkedNumbers(const Parameters& params) const = 0;
    // Called once the values are known (on both paths), before anything uses them.
    virtual void completeValues(const Parameters&, TestRunValues&) const {}
    // The selection marks of the form shown again, as query values.
    virtual void setMarks(Parameters&) const {}
    // The test's own part of the explanation (HTML); names are escaped already.
    virtual std::string explain(const TestRunValues& values, const std::string& local,
                                const std::string& remote) const = 0;
    virtual void fillOwnResult(TestResult&, const TestRunValues&) const {}
    virtual void addOwnProperties(TestResult& result, const TestRunValues& values) const = 0;
    virtual PerformanceTestThread* makeThread(std::shared_ptr<TestResult> result,
                                              const TestRunValues& values) const = 0;

    const TestRunTable& table;

private:
    std::string checkForm(Parameters& params, TestRunValues& values) const;
    std::string checkProgramValues(const Parameters& params, TestRunValues& values) const;
    void fillResult(TestResult& result, HttpConnection& request, const TestRunValues& values,
                    const std::string& explanation) const;
    // Starts the thread, waiting for its end when asked; a thread that cannot
    // start ends its result with the reason.
    void startTest(const std::shared_ptr<TestResult>& result, const TestRunValues& values, bool wait) const;
};

// Sets every mark of a choice list to "" and the one of the chosen text to word.
struct MarkOption {
    const char* text;
    const char* placeholder;
};
void setChoiceMarks(Parameters& params, const std::string& chosen, const std::vector<MarkOption>& options,
                    const char* word);

// The checks every test shares.
extern const CheckedNumber kDscpNumber;
extern const CheckedNumber kTimeLimitNumber;
// A time limit or interval: 1 to 60 seconds on the form, up to an hour from a program.
CheckedNumber secondsNumber(const char* key, const char* notANumber, const char* outOfRange);
