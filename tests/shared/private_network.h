#pragma once
// Tests that use the fixed ports of an installed agent run only in a network
// namespace of their own (see private_network.cpp), and skip elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#define SKIP_WITHOUT_PRIVATE_NETWORK()                                                                  \
    do {                                                                                                \
        if (!getenv("VELMO_PRIVATE_NETWORK")) {                                                         \
            const char* why = getenv("VELMO_NO_PRIVATE_NETWORK");                                       \
            GTEST_SKIP() << "needs the fixed candidate ports in a private network namespace: "          \
                         << (why ? why : "not started through velmo_private_network");                  \
        }                                                                                               \
    } while (0)
