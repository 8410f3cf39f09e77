#pragma once

// Closes a socket through the platform layer; 0, or -1 when it could not be closed.
int KXWCloseSocket(int socket);
