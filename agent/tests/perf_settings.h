#pragma once
// The options of one test engine, set through one-letter options.
#include <stdint.h>

struct PerfSettings {
    double interval = 0.0;        // seconds between interval reports; 0: none
    int64_t amount = 2147483647;  // the TCP sender stops once this many bytes are sent
    int timeLimit = 10;           // seconds
    int bufferLength = 8192;      // bytes of every send and receive
    char format = 'a';            // unit letter of the report texts
    int probeLength = 0;          // response test: bytes of one probe
    int probeCount = 0;           // response test: probes to send

    // n: byte count (K, M, G in steps of 1024, whatever their case);
    // i: report interval in seconds, at least 0.5; t: time limit in whole
    // seconds. Other letters are ignored.
    void interpret(char letter, const char* text);
};
