#pragma once
// Checks on numbers typed into forms.

// False only for optional blanks/tabs, one or more digits, optional blanks/tabs.
bool isNotInteger(const char* text);
bool outOfRange(long long value, long long min, long long max);
void safeFree(void* pointer);
