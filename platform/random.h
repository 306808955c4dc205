#pragma once
// Random bytes from the system's generator, for keys, nonces and tokens.
#include <stddef.h>

// false when the system cannot give them (then out is not to be used).
bool randomBytes(void* out, size_t length);
