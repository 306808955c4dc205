/*
 * Tests Windows-style error reporting: system message texts by number, the formatted last error,
 * and Winsock numbers for errno values. FormatLastError works on the code left by SetLastError and
 * shows its message without the line end, followed by the code in hex.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "ntservice/service_host.h"
#include "platform/sockets.h"
#include "platform/win_errors.h"

TEST(ErrorText, SystemTextsEndWithCrLf) {
    for (unsigned long code : {0ul, 2ul, 5ul, 1060ul, 1072ul}) {
        std::string text = systemMessageText(code);
        // Asserted, because substr below would throw on a text shorter than two characters.
        ASSERT_GE(text.size(), 3u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        // The first line-end character is the final CR, so the message is a single line.
        EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << code;
    }
    EXPECT_EQ(systemMessageText(123456), "");
}

TEST(ErrorText, FormatLastError) {
    char buffer[256];
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(FormatLastError(buffer, sizeof buffer), "The system cannot find the file specified. (0x2)");
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_STREQ(FormatLastError(buffer, sizeof buffer), "The specified service has been marked for deletion. (0x430)");

    // The old content shows that a code without a text empties the buffer.
    strcpy(buffer, "stale");
    SetLastError(123456);  // no text for it
    EXPECT_STREQ(FormatLastError(buffer, sizeof buffer), "");
}

TEST(ErrorText, FormatLastErrorNeedsRoomForTheTextPlus14) {
    SetLastError(ERROR_ACCESS_DENIED);
    // The limit is no exact fit: "Access is denied." with CR LF is 19 characters, so 33 bytes are
    // required although the result fills 24.
    const size_t room = systemMessageText(ERROR_ACCESS_DENIED).size() + 14;
    char buffer[256];
    strcpy(buffer, "stale");
    EXPECT_STREQ(FormatLastError(buffer, room - 1), "");
    EXPECT_STREQ(FormatLastError(buffer, room), "Access is denied. (0x5)");
    EXPECT_EQ(FormatLastError(buffer, room), buffer);
}

TEST(ErrorText, WinsockNumbersFromErrno) {
    struct Case {
        int err;
        int code;
    } cases[] = {
        {0, 0},
        {ECONNREFUSED, 10061},
        {EADDRINUSE, 10048},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {EMSGSIZE, 10040},
        {ENOTCONN, 10057},
        {EINTR, 10004},
        {EAGAIN, 10035},
        {EHOSTUNREACH, 10065},
        {EADDRNOTAVAIL, 10049},
    };
    for (const Case& c : cases) EXPECT_EQ(wsaErrorFromErrno(c.err), c.code) << strerror(c.err);
}
