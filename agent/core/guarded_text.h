#pragma once
// A text that request threads change while others read it: whole values are
// exchanged under its own lock, and readers get a copy.
#include <mutex>
#include <string>

class GuardedText {
public:
    std::string get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};
