/*
 * Turns failed socket calls into printed lines and, where asked, exceptions. Callers use failCheck
 * or warnCheck right after the call, because both take the error number from wsaGetLastError,
 * which a later socket call may replace. Both print through report; failCheck alone can then
 * throw, with the text that socketErrorText finds in the table.
 */
#include "netlib/socket_exception.h"

#include <stdio.h>

#include <string>

#include "netlib/agent_log.h"

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// Searched from the top by socketErrorText, so the order has no meaning as long as no code appears
// twice. The texts are literals, so pointers to them stay valid for the whole run.
const ErrorText errorTexts[] = {
    {10013, "Permission denied"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10047, "Address family not supported by protocol family"},
    {10037, "Operation already in progress"},
    {10053, "Software caused connection abort"},
    {10061, "Connection refused"},
    {10054, "Connection reset by peer"},
    {10039, "Destination address required"},
    {10014, "Bad address"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10036, "Operation now in progress"},
    {10004, "Interrupted function call"},
    {10022, "Invalid argument"},
    {10056, "Socket is already connected"},
    {10024, "Too many open files"},
    {10040, "Message too long"},
    {10050, "Network is down"},
    {10052, "Network dropped connection on reset"},
    {10051, "Network is unreachable"},
    {10055, "No buffer space available"},
    {10042, "Bad protocol option"},
    {10057, "Socket is not connected"},
    {10038, "Socket operation on non-socket"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10067, "Too many processes"},
    {10043, "Protocol not supported"},
    {10041, "Protocol wrong type for socket"},
    {10058, "Cannot send after socket shutdown"},
    {10044, "Socket type not supported"},
    {10060, "Connection timed out."},
    {10109, "Class type not found"},
    {10035, "Resource temporarily unavailable"},
    {11001, "Host not found."},
    {6, "Specified event object handle is invalid."},
    {87, "One or more parameters are invalid."},
    {996, "Overlapped I/O event object not in signaled state."},
    {997, "Overlapped operations will complete later."},
    {8, "Insufficient memory available."},
    {10093, "Successful WSAStartup not yet performed."},
    {11004, "Valid name, no data record of requested type."},
    {11003, "This is a non-recoverable error."},
    {10107, "System call failure."},
    {10091, "Network subsystem is unavailable."},
    {11002, "Non-authoritative host not found."},
    {10092, "WINSOCK.DLL version out of range."},
    {10101, "Graceful shutdown in progress."},
    {995, "Overlapped operation aborted."},
    {0, "No error."},
};

bool endsWithFailed(const std::string& text) {
    static const std::string failed = "failed";
    // The size test comes first, as the subtraction would wrap around for a shorter text. "bind
    // failed" has 11 characters, so its last 6 are compared from position 5 and match;
    // "getpeername" does not match and gets the word added.
    return text.size() >= failed.size() && text.compare(text.size() - failed.size(), failed.size(), failed) == 0;
}

void report(const char* heading, bool failed, bool socketError, const char* what, const char* file, int line) {
    // Successful calls pass through here too, so nothing may be printed before this test.
    if (!failed) return;
    const std::string call = what ? what : "";
    // Most callers name the call with its failure already ("bind failed").
    fprintf(stderr, "%s: %s%s (%s:%d)\n", heading, call.c_str(), endsWithFailed(call) ? "" : " failed",
            file ? file : "", line);
    if (!socketError) return;
    int code = wsaGetLastError();
    fprintf(stderr, "\tSocket error %d:\"%s\"\n", code, socketErrorText(code));
}

}  // namespace

SocketException::SocketException(const std::string& message, int errorCode, int isError)
    : errorFlag(isError), errorCode(errorCode), message(message) {}

void SocketException::print() const {
    agentLog().write("Socket exception ", errorFlag ? "(error) " : "(warning) ", message, " (Error ", errorCode, ")\n");
}

const char* socketErrorText(int code) {
    for (const ErrorText& row : errorTexts) {
        if (row.code == code) return row.text;
    }
    return "Unknown error";
}

void failCheck(bool failed, bool socketError, const char* what, const char* file, int line) {
    // Read before report prints, since output can change the last error and the exception must
    // carry the failed call's number.
    int code = wsaGetLastError();
    report("Failure test", failed, socketError, what, file, line);
    // Without socketError a failure is printed and control returns, so the caller must handle it,
    // as Thread::Start does by returning false.
    if (failed && socketError) throw SocketException(socketErrorText(code), code, 1);
}

void warnCheck(bool failed, bool socketError, const char* what, const char* file, int line) {
    report("Warning", failed, socketError, what, file, line);
}

void printSocketFailure(const char* what) {
    int code = wsaGetLastError();
    // Buffered output goes out first, so this line follows what was printed before it. The error
    // number is already taken, because flushing may change it.
    fflush(nullptr);
    fprintf(stderr, "%s failed: %s\n", what ? what : "", socketErrorText(code));
}

void printProblem(const char* text) { printf("/nPROBLEM: %s\n", text ? text : ""); }

int socketClose(SOCKET s) { return sockClose(s); }
// The result is passed on unchanged: a receive or send may cover fewer than length bytes, and
// going on with the rest is up to the caller.
int socketRecv(SOCKET s, void* buffer, int length) { return sockRecv(s, buffer, length); }
int socketSend(SOCKET s, const void* buffer, int length) { return sockSend(s, buffer, length); }
