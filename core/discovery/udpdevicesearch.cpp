/*
 * Finds devices on the local network by broadcasting one request over UDP and filling the caller's
 * record array from the answers until the time runs out or the array is full. ds_discover shows
 * the order of calls: open, send, receive steps, close, with one ds_state carried through them.
 * The send has to come before the first receive step, because it sets the start time from which
 * the remaining seconds are worked out. A received datagram goes from ds_recv to
 * ds_accept_datagram, which drops repeated devices and has ds_parse_answer check the frame and
 * store its elements.
 */
#include "core/discovery/udpdevicesearch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/discovery/l2discovery.h"
#include "platform/socket.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr int kMacTextLength = 17;

// Frame header fields (shared with the layer-2 frames).
constexpr int kOffsetType = 1;
constexpr int kOffsetMagic = 4;
constexpr int kOffsetChecksum = 8;
constexpr int kOffsetPayloadLength = 10;

// Cuts the millisecond tick down to whole seconds, 1999 giving 1, so a search can end up to a
// second early.
int nowSeconds() {
    return static_cast<int>(KXWGetTickCount() / 1000);
}

uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// A text element into its slot: at most width - 1 bytes, always terminated.
void copyText(char* slot, size_t width, const uint8_t* value, int length) {
    // An overlong value keeps its front: 20 bytes for the 18-byte szMac leave the first 17 and the
    // terminator. A negative length would become a huge size here, so callers pass zero or more.
    const size_t n = std::min(static_cast<size_t>(length), width - 1);
    std::memcpy(slot, value, n);
    slot[n] = '\0';
}

// One element of a known type into the record; others are skipped.
void storeElement(ds_record* record, int type, const uint8_t* value, int length) {
    switch (type) {
        case ME_T_MACADDR:
            copyText(record->szMac, sizeof(record->szMac), value, length);
            break;
        case 6:
            copyText(record->szElement6, sizeof(record->szElement6), value, length);
            break;
        case ME_T_DEVTYPE:
            if (length > 0) {
                // The cast keeps the sign of the byte: 0xF0 is stored as -16, not 240.
                record->iDevKind = static_cast<int8_t>(value[0]);
            }
            break;
        case ME_T_IPADDR:
            copyText(record->szIp, sizeof(record->szIp), value, length);
            break;
        case 9:
            copyText(record->szElement9, sizeof(record->szElement9), value, length);
            break;
        case 10:
        case ME_T_DEVINFO:
            copyText(record->szDevInfo, sizeof(record->szDevInfo), value, length);
            break;
        case 11:
            copyText(record->szElement11, sizeof(record->szElement11), value, length);
            break;
        case 12:
            copyText(record->szElement12, sizeof(record->szElement12), value, length);
            break;
        case 18:
            copyText(record->szElement18, sizeof(record->szElement18), value, length);
            break;
        case 24:
            copyText(record->szQRCode, sizeof(record->szQRCode), value, length);
            break;
        case 25:
            if (length > 0) {
                record->iElement25 = static_cast<int8_t>(value[0]);
                // A length of 1 carries the number alone and leaves the text empty.
                copyText(record->szElement25, sizeof(record->szElement25), value + 1, length - 1);
            }
            break;
        case ME_T_HTTPPORT:
            // Bytes 1F 90 give 0x1F90, which is port 8080.
            if (length == 2) {
                record->iHttpPort = readU16(value);
            } else {
                // Four bytes in network order; a shorter value is taken as far as it goes, so
                // nothing past the element is read.
                uint32_t port = 0;
                // The same port sent as 00 00 1F 90 also ends at 8080. An empty element gives 0,
                // and bytes after the fourth are ignored.
                for (int i = 0; i < std::min(length, 4); ++i) {
                    port = (port << 8) | value[i];
                }
                record->iHttpPort = static_cast<int32_t>(port);
            }
            break;
        default:
            break;
    }
}

bool validKind(int kind) {
    return kind == 16 || kind == 24 || kind == 32 || kind == 40;
}

}  // namespace

// Run over a frame whose checksum is already in place, the words add up to 0xFFFF and the result
// is 0, which is the test ds_parse_answer makes. For the bytes 01 02 03 the sum is 0x0201 + 0x0300
// = 0x0501 and the result 0xFAFE.
uint16_t ds_checksum(const void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(p[i] | (p[i + 1] << 8));
    }
    if (i < length) {
        sum += static_cast<uint32_t>(p[i]) << 8;
    }
    // Adding the carry can produce another carry, hence the loop: 0x1FFFF becomes 0x10000 and then
    // 1.
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

int ds_build_discovery(uint8_t* out, const char* mac) {
    std::memset(out, 0, DS_REQUEST_LENGTH);
    out[0] = 1;
    out[kOffsetType] = L2_FRAME_DISCOVERY;
    out[2] = L2_PROTO_HEADER_LEN;
    out[kOffsetMagic] = static_cast<uint8_t>(L2_MAGIC >> 24);
    out[kOffsetMagic + 1] = static_cast<uint8_t>(L2_MAGIC >> 16);
    out[kOffsetMagic + 2] = static_cast<uint8_t>(L2_MAGIC >> 8);
    out[kOffsetMagic + 3] = static_cast<uint8_t>(L2_MAGIC);
    // The payload is one element, 4 bytes of type and length and 17 of text, so 21. It fits the
    // low byte, and the high byte stays zero from the memset.
    out[kOffsetPayloadLength + 1] = 4 + kMacTextLength;
    out[15] = ME_T_MACADDR;
    out[17] = kMacTextLength;
    // Without a MAC, or behind a short one, the text bytes stay zero, while the element still
    // states its full 17 bytes.
    if (mac != nullptr) {
        std::memcpy(out + 18, mac, strnlen(mac, kMacTextLength));
    }
    // The checksum field must still be zero at this point, and the sum is stored low byte first to
    // match the little-endian words it was built from.
    const uint16_t sum = ds_checksum(out, DS_REQUEST_LENGTH);
    out[kOffsetChecksum] = static_cast<uint8_t>(sum);
    out[kOffsetChecksum + 1] = static_cast<uint8_t>(sum >> 8);
    return DS_REQUEST_LENGTH;
}

int ds_socket_open(const char* localIp, int waitMode, int maxRecords, int timeout,
                   ds_record* records, ds_state* state) {
    if (state == nullptr) {
        return -1;
    }
    std::memset(state, 0, sizeof(*state));
    // Set before the first check that can fail, so that ds_close finds nothing to close after a
    // failed open.
    state->iSocket = -1;
    std::snprintf(state->szLocalIp, sizeof(state->szLocalIp), "%s",
                  localIp != nullptr ? localIp : "");
    state->iWaitMode = waitMode;
    state->iTimeout = timeout;
    state->iMaxRecords = maxRecords;
    state->pRecords = records;
    uint8_t address[4] = {};
    unsigned parts[4] = {};
    char tail = 0;
    if (localIp == nullptr || std::sscanf(localIp, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2],
                                          &parts[3], &tail) != 4) {
        KXWLogPrint(kLogModule, 1, "ds_socket_open: bad local address\n");
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255) {
            return -1;
        }
        address[i] = static_cast<uint8_t>(parts[i]);
    }
    const platform::SocketHandle s =
        platform::openSocket(platform::kFamilyInet, platform::kSocketDatagram);
    if (s == platform::kInvalidSocket) {
        return -1;
    }
    const uint32_t host = (static_cast<uint32_t>(address[0]) << 24) | (address[1] << 16) |
                          (address[2] << 8) | address[3];
    // In wait mode 1 the socket stays blocking, since ds_recv polls before it reads. Without the
    // broadcast option the system refuses a send to 255.255.255.255.
    if ((waitMode == 0 && platform::setNonBlocking(s, true) != 0) ||
        platform::setIntOption(s, platform::kLevelSocket, platform::kOptionBroadcast, 1) != 0 ||
        platform::bindSocket(s, platform::makeInet4Address(host, DS_PORT)) != 0) {
        // The error is read before the socket is closed, as closing may replace it.
        KXWLogPrint(kLogModule, 1, "ds_socket_open: socket set-up failed (%d)\n",
                    platform::lastError());
        platform::closeSocket(s);
        return -1;
    }
    state->iSocket = s;
    return 0;
}

int ds_send_discovery(ds_state* state, const char* mac) {
    if (state == nullptr || state->iSocket < 0) {
        return -1;
    }
    uint8_t request[DS_REQUEST_LENGTH];
    ds_build_discovery(request, mac);
    // Sending again on the same state restarts the clock but keeps the records already held.
    state->iStartTime = nowSeconds();
    state->iRemaining = state->iTimeout;
    const int sent = platform::sendToSocket(state->iSocket, request, DS_REQUEST_LENGTH,
                                            platform::makeInet4Address(kBroadcast, DS_PORT));
    return sent == DS_REQUEST_LENGTH ? 0 : -1;
}

int ds_send_discovery_all(ds_state* state) {
    return ds_send_discovery(state, nullptr);
}

int ds_recv(uint8_t* buffer, int* size, int seconds, ds_state* state) {
    if (buffer == nullptr || size == nullptr || *size <= 0 || state == nullptr ||
        state->iSocket < 0) {
        return -1;
    }
    if (state->iWaitMode == 1) {
        const int ready =
            platform::pollSocket(state->iSocket, platform::kPollRead, std::max(seconds, 0) * 1000);
        if (ready < 0) {
            return -1;
        }
        if (ready == 0) {
            return -2;
        }
    }
    // One byte more than the caller's room tells a datagram that did not fit.
    uint8_t datagram[DS_MAX_DATAGRAM + 1];
    // Room is at most 512, so reading room + 1 bytes stays within the 513-byte local buffer.
    const int room = std::min(*size, DS_MAX_DATAGRAM);
    const int got = platform::recvFromSocket(state->iSocket, datagram, room + 1, nullptr);
    if (got < 0) {
        if (platform::isRetryError(platform::lastError())) {
            *size = 0;
            return 0;
        }
        return -1;
    }
    if (got > room) {
        *size = 0;
        return -3;
    }
    std::memcpy(buffer, datagram, static_cast<size_t>(got));
    *size = got;
    return 0;
}

int ds_parse_answer(const uint8_t* data, int length, ds_record* record) {
    std::memset(record, 0, sizeof(*record));
    // The length test comes first because the fields read below lie inside the header. The
    // checksum covers the whole datagram, including bytes behind the stated payload.
    if (data == nullptr || length < L2_PROTO_HEADER_LEN || ds_checksum(data, length) != 0) {
        return -1;
    }
    const uint32_t magic = (static_cast<uint32_t>(data[kOffsetMagic]) << 24) |
                           (data[kOffsetMagic + 1] << 16) | (data[kOffsetMagic + 2] << 8) |
                           data[kOffsetMagic + 3];
    // Requests travel to the same port as the answers, so another searcher's broadcast can arrive
    // here and is turned away by its type.
    if (magic != L2_MAGIC || data[kOffsetType] == L2_FRAME_DISCOVERY) {
        return -1;
    }
    // The walk ends at the payload length the header claims or at the datagram's end, whichever
    // comes first; an element running past either ends it.
    const int payload =
        std::min<int>(readU16(data + kOffsetPayloadLength), length - L2_PROTO_HEADER_LEN);
    const uint8_t* p = data + L2_PROTO_HEADER_LEN;
    int offset = 0;
    // Each round moves on by at least 4 bytes, so empty elements cannot stall the walk. With a
    // payload of 21, an element of length 17 just fits and takes the offset to 21. Elements stored
    // before a broken one are kept, and the answer still counts as valid.
    while (offset < payload) {
        if (payload - offset < 4) {
            break;
        }
        const int type = readU16(p + offset);
        const int elementLength = readU16(p + offset + 2);
        if (elementLength > payload - offset - 4) {
            break;
        }
        storeElement(record, type, p + offset + 4, elementLength);
        offset += 4 + elementLength;
    }
    // In a frame of this type a kind other than 16, 24, 32 or 40 is replaced by 6, and so is the 0
    // left when the element is absent. Other frame types keep the value as sent.
    if (data[kOffsetType] == L2_FRAME_ADVERTISEMENT_V2 && !validKind(record->iDevKind)) {
        record->iDevKind = 6;
    }
    return 0;
}

int ds_accept_datagram(ds_state* state, const uint8_t* data, int length) {
    if (state == nullptr || state->pRecords == nullptr || state->iCount >= state->iMaxRecords) {
        return 0;
    }
    ds_record record;
    if (ds_parse_answer(data, length, &record) != 0) {
        return 0;
    }
    // Answers without a MAC element all have the empty text as their key, so only the first of
    // them is kept.
    for (int i = 0; i < state->iCount; ++i) {
        if (std::strcmp(state->pRecords[i].szMac, record.szMac) == 0) {
            return 0;
        }
    }
    state->pRecords[state->iCount] = record;
    ++state->iCount;
    // Not 1, because ds_recv_response passes this value on and 1 there ends the search.
    return 2;
}

int ds_recv_response(ds_state* state) {
    if (state == nullptr) {
        return -1;
    }
    // With a start at 100 and a timeout of 5, second 103 leaves 2 and second 105 leaves 0, which
    // ends the search.
    state->iRemaining = state->iStartTime + state->iTimeout - nowSeconds();
    if (state->iRemaining < 1 || state->iCount >= state->iMaxRecords) {
        return 1;
    }
    uint8_t datagram[DS_MAX_DATAGRAM];
    int size = sizeof(datagram);
    const int rc = ds_recv(datagram, &size, state->iRemaining, state);
    if (rc == -1) {
        return -1;
    }
    // A wait that ran out (-2) and an oversized datagram (-3) are not errors here; the next step
    // checks the clock again.
    if (rc != 0 || size == 0) {
        return 0;
    }
    return ds_accept_datagram(state, datagram, size);
}

int ds_get_count(const ds_state* state) {
    return state != nullptr ? state->iCount : 0;
}

int ds_close(ds_state* state) {
    if (state != nullptr && state->iSocket >= 0) {
        platform::closeSocket(state->iSocket);
        // Makes a second close do nothing.
        state->iSocket = -1;
    }
    return 0;
}

int ds_discover(int* count, ds_record* records, const char* localIp, int timeout) {
    if (count == nullptr || records == nullptr) {
        return -1;
    }
    ds_state state;
    if (ds_socket_open(localIp, 1, *count, timeout, records, &state) != 0) {
        *count = 0;
        return -1;
    }
    int rc = ds_send_discovery_all(&state);
    if (rc == 0) {
        do {
            // A search that ran its course therefore returns 1, not 0; results 0 and 2 keep the
            // loop going.
            rc = ds_recv_response(&state);
        } while (rc != -1 && rc != 1);
    }
    *count = state.iCount;
    ds_close(&state);
    return rc;
}
