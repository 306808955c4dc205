#pragma once
// Manual-reset events reached through handles. A wait on a missing or closed
// handle fails instead of touching freed memory.
#include <memory>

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

// A descriptor that poll and epoll find readable while a manual-reset event is
// set, so that one wait ends on sockets or on the event, whichever comes
// first. A copy keeps the descriptor open, even after the event's handle has
// been closed: a wait that still watches it never meets a reused number.
class EventDescriptor {
public:
    EventDescriptor() = default;
    // None (-1) when the event is missing or resets itself, or when the
    // process may open no more descriptors.
    explicit EventDescriptor(HANDLE event);
    int get() const { return descriptor; }

private:
    std::shared_ptr<void> owner;  // the event's state, which closes the descriptor
    int descriptor = -1;
};
