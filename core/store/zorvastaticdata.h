#pragma once

#include "util/base/kxwidgenerator.h"

// Process-wide objects of the core that exist before main() runs and live until the process
// ends, built in a fixed order by one static initialiser (and destroyed in reverse order):
// the request-id generators of the core and of the media store, the host-name cache and the TLS
// context store of the base library, the media-defaults record, and the core's message-text
// lookup installed into the base library.
//
// Id generators hand out prefix << 24 | counter (24 bits, wrapping); ids of different generators
// may coincide. The comm ids (prefix 1), the error-message stash ids (prefix 1) and the media
// engine's sequence numbers (prefix 0) have their generators in the libraries that use them.

// Request ids of every task (prefix 1): the first is 0x01000000.
KXWIdGenerator* ZorvaTaskIdGenerator();
// Ids of messages that answer no request (prefix 0xFF): the first is 0xFF000000.
KXWIdGenerator* ZorvaBroadcastIdGenerator();
// Request ids of the playback context (prefix 3).
KXWIdGenerator* ZorvaPlaybackIdGenerator();
// Request ids of the local album (prefix 4).
KXWIdGenerator* ZorvaAlbumIdGenerator();

// The message kind of a cloud notice that carries "msgTime" and "projectId".
constexpr char ZORVA_CLOUD_MESSAGE_KIND_NEW_DEVICE[] = "newDeviceMsg";
