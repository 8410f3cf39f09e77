#pragma once

#include <cstdint>

#include "util/base/kxerrormessagestash.h"
#include "util/queue/kxwmsgqueue.h"

// The result message of every task: the 32-byte queue header followed by up to 512 bytes of
// text, 544 bytes in all.
//
// Header use: iID the request (or broadcast) id; iParam0 the result code; iParam1 the stash id
// of the result text, or a value; llParam the peer's code, or a 64-bit value; iDataLen the
// bytes of text in the payload (no terminator).
//
// A text longer than the payload limit of the queue it is posted to does not fit the message;
// it is then kept in the error-message stash and iArg carries its stash id (iArg is 0
// otherwise). GetExtraText reads the text from either place.
struct ZorvaResultMessage : KXWMsgRecord {
    // iParam0 = result code; the text goes into the stash with (result code, peer code) and its
    // id into iParam1 (negative when the stash refused it); llParam = peer code. 0, or -1 for a
    // null stash (the message is filled all the same, with stash id -1).
    int InitFromStash(KXERRORMESSAGESTASH* stash, int resultCode, int peerCode, const char* text);

    // Copies the message's text into `out` (`size` bytes, NUL-terminated, cut when it does not
    // fit): from the payload, or from the stash when iArg names a record there. The text's
    // length; 0 and an empty text when there is none; -1 for a bad argument, or when the
    // stashed record is gone (out is then empty).
    int GetExtraText(KXERRORMESSAGESTASH* stash, char* out, int size) const;
};
static_assert(sizeof(ZorvaResultMessage) == 544, "result messages are 544 bytes");
