#pragma once

#include <udt/udt.h>

// The UDT library's start and end for the middleware, and the closing of its sockets.
//
// A closed UDT socket stays with the library for about a second: its receive thread still
// holds it until it has dropped it from its lists, and the library's collector frees it only
// after that. UDT::cleanup skips that wait and frees every closed socket at once, while the
// queue threads may still touch it (a crash or an exception thrown on a library thread, which
// nothing can catch). A socket still in its rendezvous has a second hazard: the library completes
// the handshake on its receive thread without holding the socket, and a close in between makes
// that thread throw. So sockets are closed here: a connecting one only once its handshake has
// settled (or after 2 s), and each is remembered until the library has freed it; the end waits
// for all of them before it cleans up.

// Closes the socket (an invalid one is ignored), or defers the close of a connecting one; every
// later call and the waits below close deferred sockets once they are no longer connecting.
void p2p_udt_close(UDTSOCKET socket);
// Waits until every socket given to p2p_udt_close is closed and has left the library, at most
// `timeoutMs`; true when all have.
bool p2p_udt_wait_released(int timeoutMs);
// Waits as above (at most 5 s), then ends the library's use (UDT::cleanup).
void p2p_udt_cleanup();
