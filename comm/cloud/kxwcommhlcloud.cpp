/*
 * Sets up the communication object behind the client and converts between bar-joined texts and
 * arrays of fixed-size entries. The two list helpers work on the caller's buffers alone:
 * JoinBarList appends to a text, SplitBarList fills the entries from the first one on.
 */
#include "comm/cloud/kxwcommhlcloud.h"

#include <cstring>

#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwlog.h"

KXWCOMMHLCLOUD::KXWCOMMHLCLOUD(const CommConfig* schema, const char* address, int port) {
    pComm = new KXWCOMMUNICATION();
    // No certificate pattern of its own: the TLS store picks the domain entry of the host.
    pComm->Init(schema, address, port, "");
    pComm->SetProtocol(KXWCLOUD_PROTOCOL, 0);
}

KXWCOMMHLCLOUD::~KXWCOMMHLCLOUD() = default;

int KXWCOMMHLCLOUD::JoinBarList(char* out, int outSize,
                                const char (*entries)[KXWCLOUD_BAR_ENTRY_SIZE], int count) {
    if (out == nullptr || outSize <= 0 || (entries == nullptr && count > 0)) {
        return -1;
    }
    // The text already in out is kept, so out must hold a terminated string on entry; start a
    // fresh list with out[0] = 0. Without a terminator within outSize the call fails and writes
    // nothing.
    size_t used = strnlen(out, static_cast<size_t>(outSize));
    if (used >= static_cast<size_t>(outSize)) {
        return -1;
    }
    const size_t size = static_cast<size_t>(outSize);
    for (int i = 0; i < count; ++i) {
        const size_t length = strnlen(entries[i], KXWCLOUD_BAR_ENTRY_SIZE - 1);
        const size_t bar = used > 0 ? 1 : 0;
        // One byte stays free for the terminator: with outSize 8 and "abc" stored, "defg" makes 3
        // + 1 + 4 = 8 and is refused, while "def" fits.
        if (used + bar + length >= size) {
            // The text keeps only whole entries.
            out[used] = '\0';
            return -1;
        }
        if (bar != 0) {
            out[used++] = '|';
        }
        std::memcpy(out + used, entries[i], length);
        used += length;
        out[used] = '\0';
    }
    return 0;
}

int KXWCOMMHLCLOUD::SplitBarList(char (*entries)[KXWCLOUD_BAR_ENTRY_SIZE], int32_t* count,
                                 const char* text) {
    if (entries == nullptr || count == nullptr || text == nullptr) {
        return -1;
    }
    *count = 0;
    const size_t length = std::strlen(text);
    // Holding the whole text below one entry's size means that every piece fits with its
    // terminator, so the copy below needs no length check.
    if (length >= KXWCLOUD_BAR_ENTRY_SIZE) {
        return -1;
    }
    const char* p = text;
    const char* end = text + length;
    int dropped = 0;
    while (p < end) {
        const char* bar = static_cast<const char*>(std::memchr(p, '|', end - p));
        const char* pieceEnd = bar != nullptr ? bar : end;
        if (pieceEnd > p) {
            if (*count < KXWCLOUD_BAR_ENTRIES) {
                const size_t n = static_cast<size_t>(pieceEnd - p);
                std::memcpy(entries[*count], p, n);
                entries[*count][n] = '\0';
                ++*count;
            } else {
                ++dropped;
            }
        }
        p = pieceEnd + (bar != nullptr ? 1 : 0);
    }
    if (dropped > 0) {
        KXWLogPrint(1, 3, "KXWCOMMHLCLOUD: list text has %d entries past the first %d, left out\n",
                    dropped, KXWCLOUD_BAR_ENTRIES);
    }
    return 0;
}
