#include "platform/tcp_progress.h"

#include <errno.h>
#include <linux/tcp.h>  // the kernel's tcp_info: the C library's lacks the byte counts
#include <stddef.h>

int sockSendProgress(SOCKET s, TcpSendProgress* progress) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        wsaSetLastError(wsaErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    // An older system fills less of the record.
    if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        wsaSetLastError(WSAENOPROTOOPT);
        return SOCKET_ERROR;
    }
    // The count includes our opening SYN.
    progress->bytesAcked = info.tcpi_bytes_acked > 0 ? static_cast<long long>(info.tcpi_bytes_acked) - 1 : 0;
    progress->msSinceLastAck = info.tcpi_last_ack_recv;
    progress->retransmitTimeoutUs = info.tcpi_rto;
    return 0;
}
