/*
 * Hands the socket to the platform layer's close and returns that call's result unchanged.
 */
#include "util/net/kxwsocket.h"

#include "platform/socket.h"

int KXWCloseSocket(int socket) {
    return platform::closeSocket(socket);
}
