#include "agent/tests/socket_threads.h"

#include <mutex>

#include "netlib/agent_log.h"

namespace {

// Where the system refuses time-critical priority (no privilege), the
// threads run at normal priority, and the agent log says so once.
class TimeCritical {
public:
    explicit TimeCritical(Thread& thread) : thread(thread) {
        if (thread.setTimeCritical()) return;
        static std::once_flag told;
        std::call_once(told, [] {
            agentLog().write("Time-critical priority is not allowed here: test data moves at normal priority.\n");
        });
    }
    ~TimeCritical() { thread.setNormalPriority(); }

private:
    Thread& thread;
};

}  // namespace

EngineThread::EngineThread(const char* kind, int mode, Socket& socket, bool udp, std::shared_ptr<TestResult> result)
    : Thread(kind), perf(mode, socket, udp, std::move(result)) {
    kindName = kind;
}

void EngineThread::runTimeCritical(void (PerfSocket::*loop)()) {
    TimeCritical priority(*this);
    (perf.*loop)();
}
