/*
 * Keeps one bit per sequence number in a ring of 16384 bits, where a number and the one Span later
 * share a slot. advanceTo has to run before arriveOld, since it alone allocates the ring.
 */
#include "agent/results/sequence_window.h"

#include <algorithm>

void SequenceWindow::advanceTo(int64_t sequence) {
    if (bits.empty()) bits.assign(Span / 64, 0);
    if (first < 0) {
        first = sequence;
    } else if (sequence - newest >= Span) {
        std::fill(bits.begin(), bits.end(), 0);
    } else {
        // The slots still hold bits from one Span earlier, so skipped numbers are cleared: going
        // from 10 to 13 clears 11 and 12.
        for (int64_t skipped = newest + 1; skipped < sequence; ++skipped) set(skipped, false);
    }
    set(sequence, true);
    newest = sequence;
}

SequenceWindow::Old SequenceWindow::arriveOld(int64_t sequence) {
    if (sequence < first) return Old::BeforeStream;
    if (newest - sequence >= Span) return Old::FillsHole;
    if (isSet(sequence)) return Old::Duplicate;
    set(sequence, true);
    return Old::FillsHole;
}

bool SequenceWindow::isSet(int64_t sequence) const {
    const uint64_t slot = static_cast<uint64_t>(sequence) % Span;
    return (bits[slot / 64] >> (slot % 64)) & 1;
}

void SequenceWindow::set(int64_t sequence, bool arrived) {
    const uint64_t slot = static_cast<uint64_t>(sequence) % Span;
    const uint64_t mask = uint64_t{1} << (slot % 64);
    if (arrived) {
        bits[slot / 64] |= mask;
    } else {
        bits[slot / 64] &= ~mask;
    }
}
