#pragma once
// A private network namespace for the calling thread and the processes it
// starts afterwards, with its own loopback up: tests that need the fixed
// candidate ports meet no other agent there.
#include <string>

// false, with the reason, where the system does not allow it (not root).
bool enterPrivateNetwork(std::string& reason);
