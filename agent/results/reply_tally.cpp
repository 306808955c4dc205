/*
 * Sorts replies into first, repeated and unsent by one bit each, 70 being bit 6 of word 1; unsent
 * numbers never grow the vector.
 */
#include "agent/results/reply_tally.h"

#include <cstddef>

ReplyTally::Reply ReplyTally::arrive(uint32_t sequence, int sent) {
    if (sent <= 0 || sequence >= static_cast<uint32_t>(sent)) return Reply::NotSent;
    const size_t word = sequence / 64;
    const uint64_t bit = uint64_t{1} << (sequence % 64);
    if (word >= replied.size()) replied.resize(word + 1, 0);
    if (replied[word] & bit) return Reply::Again;
    replied[word] |= bit;
    return Reply::First;
}
