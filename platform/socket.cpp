#include "platform/socket.h"

#include <unistd.h>

namespace platform {

int closeSocket(SocketHandle socket) {
    return ::close(socket) == 0 ? 0 : -1;
}

}  // namespace platform
