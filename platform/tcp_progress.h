#pragma once
// What the system knows of the sending side of a TCP connection: how much of
// the stream the peer has acknowledged, and when it last acknowledged.
#include "platform/sockets.h"

struct TcpSendProgress {
    // Data bytes the peer acknowledged; one more once it acknowledged our end
    // of the stream.
    long long bytesAcked = 0;
    // Since the last acknowledgement of any kind arrived.
    long long msSinceLastAck = 0;
    // The wait before the next retransmission, backed off after each loss.
    long long retransmitTimeoutUs = 0;
};

// 0 and the figures, or SOCKET_ERROR (the reason in wsaGetLastError) when the
// system does not give them.
int sockSendProgress(SOCKET s, TcpSendProgress* progress);
