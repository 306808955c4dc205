#pragma once
// Parses an IPv4 dotted quad ("192.168.0.1") into 4 bytes in order.

// 1 when parsed (output written), else 0. Only AF_INET is accepted.
int parseDottedQuad(int family, const char* text, unsigned char* output);
