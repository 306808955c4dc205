/*
 * Keeps a last error number for each thread and translates between errno, system error numbers and
 * message texts. A failing platform function returns through failWithErrno or failWith, which
 * record the reason and yield false; the caller then reads it with GetLastError. Success does not
 * reset the number, so it is meaningful only right after a failure.
 */
#include "platform/win_errors.h"

#include <errno.h>

namespace {
// One per thread, so a failure on one thread cannot replace the reason another is about to read.
thread_local unsigned long lastError = 0;

struct MessageRow {
    unsigned long code;
    const char* text;
};

const MessageRow messages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
};
}  // namespace

unsigned long GetLastError() { return lastError; }
void SetLastError(unsigned long code) { lastError = code; }

unsigned long systemErrorFromErrno(int err) {
    // Several causes can share one number: EACCES, EPERM and EROFS all become 5. An errno without
    // a case, such as EIO, becomes 31, so a failure is never reported as success.
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOSPC: return ERROR_DISK_FULL;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        default: return ERROR_GEN_FAILURE;
    }
}

bool failWithErrno() {
    // Reads errno as it stands, so no call that may change it belongs between the failure and this
    // function.
    lastError = systemErrorFromErrno(errno);
    return false;
}

bool failWith(unsigned long code) {
    lastError = code;
    return false;
}

std::string systemMessageText(unsigned long code) {
    // The rows hold bare sentences and the line end is added here, so a new row must not bring its
    // own. Code 5 gives "Access is denied." followed by CR LF.
    for (const MessageRow& row : messages) {
        if (row.code == code) return std::string(row.text) + "\r\n";
    }
    // ERROR_SUCCESS has a row of its own, so an empty text means an unlisted number, not success.
    return "";
}
