#pragma once
// System error numbers of the platform layer (the Win32 numbers the service
// host reports), the calling thread's last error and the message text.
#include <string>

enum SystemError {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_GEN_FAILURE = 31,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DISK_FULL = 112,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_MORE_DATA = 234,
    ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
    ERROR_SERVICE_NO_THREAD = 1054,
    ERROR_SERVICE_ALREADY_RUNNING = 1056,
    ERROR_SERVICE_DOES_NOT_EXIST = 1060,
    ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
    ERROR_SERVICE_NOT_ACTIVE = 1062,
    ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063,
    ERROR_SERVICE_SPECIFIC_ERROR = 1066,
    ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
    ERROR_SERVICE_EXISTS = 1073,
};

unsigned long GetLastError();
void SetLastError(unsigned long code);
// Maps an errno value to the nearest system error number.
unsigned long systemErrorFromErrno(int err);
// Sets the last error from errno and returns false, for one-line failure paths.
bool failWithErrno();
bool failWith(unsigned long code);

// The system's message text for an error number, ending with a CR LF line end
// as the system's own texts do; empty for a number without a text.
std::string systemMessageText(unsigned long code);
