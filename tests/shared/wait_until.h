#pragma once
// Waits for a condition with a deadline: a busy machine only makes it take longer.
#include <chrono>
#include <functional>
#include <thread>

// True as soon as condition holds (checked every pollMs); false when it
// still does not once timeoutMs have passed.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000, int pollMs = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}
