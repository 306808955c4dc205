#include "netlib/agent_log.h"

void AgentLog::add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
}

std::string AgentLog::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

AgentLog& agentLog() {
    // Never destroyed: threads may still log while the process exits.
    static AgentLog* log = new AgentLog;
    return *log;
}
