#pragma once
// A moment a number of milliseconds ahead on the monotonic clock: loops that
// wait in several steps check it, so the whole wait ends in time.
#include <chrono>

class Deadline {
public:
    explicit Deadline(long long ms);

    // Whole milliseconds left, rounded up, so a wait of that long reaches the
    // moment; 0 once it has passed.
    int remainingMs() const;
    // The milliseconds left, at most slice: for waits that look up in between.
    int remainingMs(int slice) const;
    bool passed() const { return remainingMs() == 0; }

private:
    std::chrono::steady_clock::time_point end;
};
