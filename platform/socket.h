#pragma once

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Closes a socket; 0 on success, -1 on failure.
int closeSocket(SocketHandle socket);

}  // namespace platform
