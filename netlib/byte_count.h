#pragma once
// Sizes and rates as texts with unit letters: bytes in steps of 1024 (upper
// case), bits in steps of 1000 (lower case); and the payload filler.
#include <stddef.h>
#include <stdint.h>

int64_t parseByteCount(const char* text);
void formatByteCount(char* buffer, size_t length, double bytes, char format);
void fillPattern(char* buffer, int length);
