#pragma once
// The agent log: an append-only text held in memory for the life of the
// process and shown on the status page. It exists before the agent object,
// so the socket and thread layers can write it at any time.
#include <stddef.h>

#include <mutex>
#include <sstream>
#include <string>

#include "netlib/log_text.h"

class AgentLog {
public:
    // Appends the pieces as one unit, so a writer's line is never split by
    // another's. Pieces written as string literals are the writer's own text
    // and stand as they are; every other piece (a string, a pointer, a
    // number) is a value, whose control bytes, line ends included, go in as \xNN.
    template <typename... Pieces>
    void write(const Pieces&... pieces) {
        std::string line;
        (addPiece(line, pieces), ...);
        add(line);
    }
    // A text of whole lines that the agent made: its line ends stay, any
    // other control byte goes in as \xNN.
    void append(const std::string& text) { add(escapeControlBytes(text, true)); }
    // A copy of the whole text as it stands.
    std::string text() const;

private:
    template <size_t N>
    static void addPiece(std::string& line, const char (&literal)[N]) {
        line += literal;
    }
    static void addPiece(std::string& line, const std::string& value) { line += escapeControlBytes(value); }
    template <typename Value>
    static void addPiece(std::string& line, const Value& value) {
        std::ostringstream text;
        text << value;
        line += escapeControlBytes(text.str());
    }
    void add(const std::string& text);

    mutable std::mutex mutex_;
    std::string text_;
};

// The process-wide agent log.
AgentLog& agentLog();
