#pragma once
// The exception of the network code, the socket error texts and the checks
// that print a failed call and turn socket failures into exceptions.
#include <string>

#include "platform/sockets.h"

class SocketException {
public:
    SocketException(const std::string& message, int errorCode, int isError);
    // Appends "Socket exception (error|warning) <message> (Error <code>)" to the agent log.
    void print() const;
    int isError() const { return errorFlag; }
    int getErrorCode() const { return errorCode; }
    const std::string& getMessage() const { return message; }

private:
    int errorFlag;  // 1 error, 0 warning
    int errorCode;  // the socket error number
    std::string message;
};

// The table's text for a socket error number; "Unknown error" for other numbers.
const char* socketErrorText(int code);

// Prints a failed call; with socketError also the last socket error, and throws.
// what names the call ("bind failed", "getpeername"); the printed line adds
// "failed" where what does not end with it.
void failCheck(bool failed, bool socketError, const char* what, const char* file, int line);
// The same as a warning; never throws.
void warnCheck(bool failed, bool socketError, const char* what, const char* file, int line);
#define FAIL_CHECK(failed, socketError, what) failCheck((failed), (socketError), (what), __FILE__, __LINE__)
#define WARN_CHECK(failed, socketError, what) warnCheck((failed), (socketError), (what), __FILE__, __LINE__)

void printSocketFailure(const char* what);
void printProblem(const char* text);

// One socket call each: no loop, no retry.
int socketClose(SOCKET s);
int socketRecv(SOCKET s, void* buffer, int length);
int socketSend(SOCKET s, const void* buffer, int length);
