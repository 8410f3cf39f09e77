/*
 * Fills a result message whose text is kept in the error stash, and reads a message's text back
 * from its payload or, when iArg is positive, from the stash record with that id.
 */
#include "records/zorvaresultmessage.h"

#include <algorithm>
#include <cstring>

int ZorvaResultMessage::InitFromStash(KXERRORMESSAGESTASH* stash, int resultCode, int peerCode,
                                      const char* text) {
    msg.iParam0 = resultCode;
    // The id goes into iParam1 and iArg is not touched, so GetExtraText does not follow it.
    msg.iParam1 = stash != nullptr
                      ? stash->PutMessage(resultCode, peerCode, text != nullptr ? text : "")
                      : -1;
    msg.llParam = static_cast<int64_t>(peerCode);
    return stash != nullptr ? 0 : -1;
}

int ZorvaResultMessage::GetExtraText(KXERRORMESSAGESTASH* stash, char* out, int size) const {
    if (out == nullptr || size <= 0) {
        return -1;
    }
    // Emptied before the lookup, so that a stash failure still leaves a terminated text.
    out[0] = '\0';
    if (msg.iArg > 0) {
        char text[KXW_STASH_TEXT_SIZE] = {};
        if (stash == nullptr || stash->GetMessage(nullptr, nullptr, text, msg.iArg) != 0) {
            return -1;
        }
        const size_t length =
            std::min(strnlen(text, sizeof(text) - 1), static_cast<size_t>(size - 1));
        std::memcpy(out, text, length);
        out[length] = '\0';
        return static_cast<int>(length);
    }
    // Holds the message's own length to the payload array: -4 becomes 0, 600 becomes 512.
    const int stored = std::clamp(msg.iDataLen, 0, static_cast<int>(sizeof(data)));
    // The payload may carry a cut text that ends in a NUL of its own.
    const size_t length =
        std::min(strnlen(data, static_cast<size_t>(stored)), static_cast<size_t>(size - 1));
    std::memcpy(out, data, length);
    out[length] = '\0';
    return static_cast<int>(length);
}
