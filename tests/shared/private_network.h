#pragma once
// A private network namespace for the calling thread and the processes it
// starts afterwards, with its own loopback up: tests that need the fixed
// candidate ports meet no other agent there.
#include <string>

// false, with the reason, where the system does not allow it (not root).
bool enterPrivateNetwork(std::string& reason);

// First step of a test on the fixed candidate ports: a network of its own,
// or a skip that says why there is none.
#define SKIP_WITHOUT_PRIVATE_NETWORK()                                                              \
    do {                                                                                            \
        std::string whyNotPrivate;                                                                  \
        if (!enterPrivateNetwork(whyNotPrivate)) {                                                  \
            GTEST_SKIP() << "needs the fixed candidate ports in a private network: " << whyNotPrivate; \
        }                                                                                           \
    } while (0)
