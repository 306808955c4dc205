#include "agent/results/cancel_commands.h"

#include "agent/results/results_commands.h"
#include "agent/results/test_log.h"
#include "agent/results/test_result.h"
#include "agent/web/buffer.h"
#include "agent/web/http_connection.h"
#include "platform/threads.h"

namespace {

// Gives the test a moment to notice before its page is shown again.
const unsigned long kSettleMs = 200;

std::shared_ptr<TestResult> lookUp(int id) {
    TestLog* log = TestLog::instance();
    return log ? log->findTestResult(id) : nullptr;
}

}  // namespace

int CancelCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    const int id = testIdParameter(params);
    // Only the stream another agent asked for, only by that agent, and never
    // through a browser that a web page steers.
    std::shared_ptr<TestResult> result = id > 0 && !request.browserHeaders ? lookUp(id) : nullptr;
    const bool allowed = result && result->mayBeCancelledBy(request.getPeerAddress().sin_addr);
    if (allowed) result->cancel();
    out.append(allowed ? "OK" : "FAILED");
    out.appendCrLf();
    return 0;
}

int CancelTestCommand::execute(HttpConnection& request, Parameters& params, Buffer& out) {
    const int id = testIdParameter(params);
    if (std::shared_ptr<TestResult> result = lookUp(id)) result->cancel();
    Sleep(kSettleMs);
    redirectToResults(request, id, out);
    return 0;
}
