// Prints a free loopback port ("tcp" or "udp"), chosen as the tests choose
// theirs: below the system's ephemeral range, never one of an installed
// agent's candidate ports.
#include <stdio.h>
#include <string.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "tcp") != 0 && strcmp(argv[1], "udp") != 0)) {
        fprintf(stderr, "usage: %s tcp|udp\n", argv[0]);
        return 2;
    }
    printf("%d\n", strcmp(argv[1], "tcp") == 0 ? freeTcpPort() : freeUdpPort());
    return 0;
}
