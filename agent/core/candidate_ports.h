#pragma once
// The candidate base ports. A base B gives the control port B (TCP), the
// bandwidth port B+1 (TCP), the stream destination port B+2 (UDP) and the
// reflector port B+3 (UDP). The list ends with 0.

extern const int candidatePorts[];
constexpr int kDefaultControlPort = 4044;
