#pragma once
// Which of a stream's recent sequence numbers have arrived, so that a packet
// older than the newest can be told apart: a late one fills a hole that a gap
// left, a duplicate has arrived before, and one from before the first packet
// was never missed.
#include <stdint.h>

#include <vector>

class SequenceWindow {
public:
    enum class Old { FillsHole, Duplicate, BeforeStream };

    // Sequence numbers this far behind the newest are still told apart; older
    // ones are taken as filling a hole.
    static constexpr int64_t Span = 1 << 14;

    // The newest number arrived; those skipped on the way to it are holes.
    void advanceTo(int64_t newest);
    // A number below the newest arrived; it counts as arrived from now on.
    Old arriveOld(int64_t sequence);

private:
    bool isSet(int64_t sequence) const;
    void set(int64_t sequence, bool arrived);

    std::vector<uint64_t> bits;  // ring over the last Span numbers
    int64_t first = -1;
    int64_t newest = -1;
};
