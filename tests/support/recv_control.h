#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>

namespace testenv {

// Receives one datagram from fd into buf and copies the data of its control message of (level,
// type), which a socket option asked the kernel for, into value. The datagram's length, or -1
// when nothing was read; *found says whether that control message came with it.
inline ssize_t recvWithControl(int fd, void* buf, size_t size, int level, int type, void* value,
                               size_t valueSize, bool* found) {
    char control[128];
    iovec iov{buf, size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    *found = false;
    const ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) {
        return -1;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == level && c->cmsg_type == type) {
            std::memcpy(value, CMSG_DATA(c), valueSize);
            *found = true;
        }
    }
    return n;
}

}  // namespace testenv
