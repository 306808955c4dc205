#pragma once
// Manual-reset events reached through handles. A wait on a missing or closed
// handle fails instead of touching freed memory.

using HANDLE = unsigned long;
constexpr HANDLE NULL_HANDLE = 0;
constexpr unsigned long INFINITE = 0xFFFFFFFFul;

enum WaitResult : unsigned long { WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258, WAIT_FAILED = 0xFFFFFFFFul };

// NULL_HANDLE on failure.
HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
// Waits up to ms milliseconds (INFINITE: no limit). A thread stopped by force
// while it waits leaves no lock behind.
unsigned long WaitForSingleObject(HANDLE event, unsigned long ms);
bool CloseHandle(HANDLE event);
