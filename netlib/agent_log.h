#pragma once
// The agent log: an append-only text held in memory for the life of the
// process and shown on the status page. It exists before the agent object,
// so the socket and thread layers can write it at any time.
#include <mutex>
#include <sstream>
#include <string>

class AgentLog {
public:
    // Appends the pieces as one unit, so a writer's line is never split by another's.
    template <typename... Pieces>
    void write(const Pieces&... pieces) {
        std::ostringstream line;
        (line << ... << pieces);
        append(line.str());
    }
    void append(const std::string& text);
    // A copy of the whole text as it stands.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The process-wide agent log.
AgentLog& agentLog();
