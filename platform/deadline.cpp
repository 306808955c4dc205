/*
 * Fixes the end moment once, so repeated waits share one time budget; a negative duration counts
 * as 0.
 */
#include "platform/deadline.h"

#include <climits>

using Clock = std::chrono::steady_clock;

Deadline::Deadline(long long ms) : end(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms)) {}

int Deadline::remainingMs() const {
    // With 0.4 ms left this gives 1, so passed() does not turn true early.
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int Deadline::remainingMs(int slice) const {
    const int left = remainingMs();
    return left < slice ? left : slice;
}
