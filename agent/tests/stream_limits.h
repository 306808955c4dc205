#pragma once
// What a stream can be asked for: the run command's program path accepts
// these, and the remote agent's stream server refuses anything else, so a
// test that one agent starts is never refused by the other.
#include "agent/tests/stream_packet.h"

constexpr int kStreamPacketMin = StreamHeaderBytes;
constexpr int kStreamPacketMax = MaxStreamPacketBytes;  // the sender's buffer
constexpr int kStreamRateMax = 1250000;  // bytes per second: 10 Mbit/s
constexpr int kTestSecondsMax = 3600;    // time limits and report intervals
