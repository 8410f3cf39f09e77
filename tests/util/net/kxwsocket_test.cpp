/*
 * Runs KXWCloseSocket against a table of descriptor states, using real stream sockets from the
 * system calls, and checks each return value.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "util/net/kxwsocket.h"

namespace {

TEST(KxwSocketTest, CloseSocket) {
    // Closing an open socket succeeds; closing one already closed, or no socket, fails.
    struct Row {
        const char* what;
        bool closeFirst;
        bool invalid;
        int expected;
    };
    const Row rows[] = {
        {"open socket", false, false, 0},
        {"socket already closed", true, false, -1},
        {"no socket", false, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int socket = -1;
        if (!row.invalid) {
            socket = ::socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(socket, 0);
        }
        if (row.closeFirst) {
            // No descriptor may be opened between this close and the call below: it could reuse
            // the number, and the second close would then succeed.
            ASSERT_EQ(0, ::close(socket));
        }
        EXPECT_EQ(row.expected, KXWCloseSocket(socket));
    }
}

}  // namespace
