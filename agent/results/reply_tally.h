#pragma once
// Which probes of a response-time test have had their reply, so that each
// probe counts once however often its reply arrives, and a reply to a probe
// never sent counts not at all. One bit a probe.
#include <stdint.h>

#include <vector>

class ReplyTally {
public:
    enum class Reply { First, Again, NotSent };

    // A reply carrying this sequence number, while probes 0 to sent - 1 have gone out.
    Reply arrive(uint32_t sequence, int sent);

private:
    std::vector<uint64_t> replied;
};
