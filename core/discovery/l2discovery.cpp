/*
 * Speaks a small device-discovery protocol directly over Ethernet through pcap. A discovery run
 * opens the adapter, broadcasts a request, gathers answers until the time budget is spent and
 * closes the handle. A captured frame passes the length, header, checksum and element checks in
 * that order before its values reach a record. The payload is a run of elements, each a 2-byte
 * type, a 2-byte length and the value, with numbers in network byte order. The set-IP request is
 * built and sent the same way but waits for no answer. The receiving side of both requests and
 * some plain socket helpers follow.
 */
#include "core/discovery/l2discovery.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/discovery/capturedevice.h"
#include "core/discovery/discoverylog.h"
#include "platform/netif.h"

namespace {

// Serves both as the pcap read time-out and as the longest single wait in the receive loop.
constexpr int kReadTimeoutMs = 1000;

// Reads byte by byte because elements follow one another without padding: after a 17-byte value
// the next one starts at an odd offset. Bytes 01 02 give 258 on a host of either byte order.
uint16_t readBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The casts come before the shifts: a plain byte is promoted to int, and one of 0x80 or more
// shifted by 24 would not fit.
uint32_t readBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void writeBe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// This is the length the sender claims, anything up to 65,535, so it must be bounded before the
// payload is read by it.
int payloadLengthOf(const L2DiscoveryFrame* header) {
    return readBe16(header->payloadLength);
}

const char* elementName(int type) {
    switch (type) {
        case ME_T_DEVINFO:
            return "ME_T_DEVINFO";
        case ME_T_MACADDR:
            return "ME_T_MACADDR";
        case ME_T_IPADDR:
            return "ME_T_IPADDR";
        case ME_T_HTTPPORT:
            return "ME_T_HTTPPORT";
        case ME_T_UUID:
            return "ME_T_UUID";
        case ME_T_SYSFACDEF:
            return "ME_T_SYSFACDEF";
        default:
            return "?";
    }
}

// Frames come from calloc, so they have to go back through free and not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using FrameBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Zeroed, so bytes no builder sets go out as 0. The result is null when memory runs out, which the
// senders test for.
FrameBuffer newFrame() {
    return FrameBuffer(static_cast<uint8_t*>(std::calloc(1, L2_MAX_FRAME)));
}

// A view into the frame's own buffer, valid only as long as that buffer lives.
L2DiscoveryFrame* headerOf(uint8_t* frame) {
    return reinterpret_cast<L2DiscoveryFrame*>(frame + L2_ETH_HEADER_LEN);
}

// Appends one element; the caller keeps the payload inside its 1,472 bytes.
void putElement(L2DiscoveryFrame* header, int* length, uint16_t type, const void* value,
                int valueLength) {
    uint8_t* at = header->payload + *length;
    writeBe16(at, type);
    writeBe16(at + 2, static_cast<uint16_t>(valueLength));
    // An empty value still takes its four bytes of type and length. The offset moves by 4 plus the
    // value, so a 17-byte MAC text uses 21 bytes.
    if (valueLength > 0) {
        std::memcpy(at + 4, value, static_cast<size_t>(valueLength));
    }
    *length += 4 + valueLength;
}

// Payload length and checksum, then 28 + payload bytes out on the handle.
int finishAndSend(pcap_t* handle, uint8_t* frame, int payloadLength) {
    L2DiscoveryFrame* header = headerOf(frame);
    writeBe16(header->payloadLength, static_cast<uint16_t>(payloadLength));
    // The checksum covers the header too, so its own field must be 0 while the sum is taken, and
    // the payload length must already be in place. Changing either afterwards makes the receiver
    // refuse the frame.
    writeBe16(header->checksum, 0);
    writeBe16(header->checksum, calc_checksum(header, L2_PROTO_HEADER_LEN + payloadLength));
    if (pcap_sendpacket(handle, frame, L2_ETH_HEADER_LEN + L2_PROTO_HEADER_LEN + payloadLength) !=
        0) {
        DISCOVERY_LOG(2, "raw data send error");
        return -1;
    }
    return 0;
}

// A text cut to 16 characters, as the set-IP request carries its addresses.
int cutAddressText(const char* text, char out[17]) {
    // At most 16 bytes of the source are looked at. The longest dotted IPv4 text has 15
    // characters, so the message below appears only for something longer than an address. The
    // returned length leaves out the terminator, which is therefore not sent.
    const size_t length = strnlen(text, 16);
    if (length >= 16) {
        DISCOVERY_LOG(2, "chm_strncpy overflowing : the des is not large enough");
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

// The steady clock keeps a change of the system time from stretching or shortening the receive
// budget.
int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every element lies inside the payload, from its first byte to its last.
bool elementsFit(const uint8_t* payload, int payloadLength) {
    int offset = 0;
    while (offset < payloadLength) {
        // With fewer than four bytes left there is no full type and length to read, so this test
        // has to precede the read.
        if (payloadLength - offset < 4) {
            return false;
        }
        const int length = readBe16(payload + offset + 2);
        // Compares with the space left after the element's header. A 17-byte value in a 21-byte
        // payload gives 17 > 17, which is false, and fits; in a 20-byte payload 17 > 16 refuses
        // it.
        if (length > payloadLength - offset - 4) {
            return false;
        }
        offset += 4 + length;
    }
    return true;
}

}  // namespace

// The capture device of an adapter is the interface of exactly that name: a substring match
// would take "veth0" for "eth0".
pcap_t* openCaptureDevice(const char* adapter, int readTimeoutMs) {
    // The caller owns the returned handle and closes it with pcap_close; null stands for every
    // failure.
    if (adapter == nullptr) {
        return nullptr;
    }
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0) {
        KXWLogPrint(kDiscoveryLogModule, 2, "Error in pcap_findalldevs_ex: %s\n", error);
        return nullptr;
    }
    bool found = false;
    for (pcap_if_t* device = devices; device != nullptr; device = device->next) {
        if (device->name != nullptr && std::strcmp(device->name, adapter) == 0) {
            found = true;
            break;
        }
    }
    // Only the flag is needed from here on, and pcap_create takes the caller's own name, so the
    // list can go before either outcome.
    pcap_freealldevs(devices);
    if (!found) {
        KXWLogPrint(kDiscoveryLogModule, 2, "the adapter not found\n");
        return nullptr;
    }
    // The options can only be set between pcap_create and pcap_activate. The chain stops at the
    // first failure, and only a negative activation result counts as one, since positive values
    // are warnings on a working handle.
    pcap_t* handle = pcap_create(adapter, error);
    // Immediate mode hands every frame over at once instead of holding it until the read
    // time-out; the budget loops wait on the descriptor themselves.
    if (handle == nullptr || pcap_set_snaplen(handle, L2_MAX_FRAME) != 0 ||
        pcap_set_promisc(handle, 0) != 0 || pcap_set_timeout(handle, readTimeoutMs) != 0 ||
        pcap_set_immediate_mode(handle, 1) != 0 || pcap_activate(handle) < 0) {
        KXWLogPrint(kDiscoveryLogModule, 2,
                    "Unable to open the adapter. %s is not supported by WinPcap\n", adapter);
        // The handle is null here when pcap_create itself failed.
        if (handle != nullptr) {
            pcap_close(handle);
        }
        return nullptr;
    }
    return handle;
}

pcap_t* raw_socket_init(const char* adapter) {
    return openCaptureDevice(adapter, kReadTimeoutMs);
}

// Ones' complement sum of big-endian 16-bit words, inverted. Bytes 01 02 03 add up to 0x0102 +
// 0x0300 = 0x0402 and give 0xFBFD. Over a message whose checksum is already filled in, the result
// is 0, which is what check_hdr_validity asks for.
uint16_t calc_checksum(const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        sum += readBe16(bytes + i);
    }
    // An odd last byte counts as the high half of a word whose low half is 0.
    if (i < length) {
        sum += static_cast<uint32_t>(bytes[i]) << 8;
    }
    // Adding the carry can itself carry, hence the loop: 0x1FFFF becomes 0x10000 and only then 1.
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// The checksum reads as many payload bytes as the header claims, so those bytes must really lie
// behind the header. accept_advertisement_frame makes sure of that before calling.
int check_hdr_validity(const L2DiscoveryFrame* header) {
    if (header == nullptr) {
        return -1;
    }
    const int payloadLength = payloadLengthOf(header);
    // The bound on the payload length has to hold before the checksum below runs over that length.
    if (header->version != 1 || header->frameType < 1 || header->frameType > 4 ||
        header->headerLength != L2_PROTO_HEADER_LEN || payloadLength > L2_MAX_PAYLOAD ||
        readBe32(header->magic) != L2_MAGIC) {
        DISCOVERY_LOG(2, "protocol header error");
        return -1;
    }
    if (calc_checksum(header, L2_PROTO_HEADER_LEN + payloadLength) != 0) {
        DISCOVERY_LOG(2, "csum error");
        return -1;
    }
    return 0;
}

// Skips the element's type and length and copies the raw value. No terminator is added, and the
// caller must have checked the length against both buffers.
int copy_msg_element_value(const uint8_t* element, void* out, int length) {
    if (element == nullptr || out == nullptr || length < 0) {
        return -1;
    }
    std::memcpy(out, element + 4, static_cast<size_t>(length));
    return 0;
}

// Walks the elements from the start and copies the value of the wanted type. Text arrives without
// a terminator, so callers pass a zeroed buffer and, for text, a size one byte short. A type that
// is absent or has no case in the switch gives -1.
int parse_msg_element(const uint8_t* payload, int payloadLength, int type, void* out, int outSize) {
    if (payload == nullptr || out == nullptr || payloadLength < 4 || outSize <= 0 ||
        payloadLength > L2_MAX_PAYLOAD) {
        return -1;
    }
    bool found = false;
    int macSlots = 0;
    // For MAC elements the output is an array of fixed slots, and its size decides how many are
    // collected.
    const int macSlotCount = outSize / L2_MAC_SLOT_SIZE;
    int offset = 0;
    while (offset < payloadLength) {
        // Every element lies inside the payload: a truncated element or one whose length runs
        // past the end ends the walk, and the frame is refused.
        if (payloadLength - offset < 4) {
            return -1;
        }
        const uint8_t* element = payload + offset;
        const int elementType = readBe16(element);
        const int length = readBe16(element + 2);
        if (length > payloadLength - offset - 4) {
            return -1;
        }
        if (elementType == type) {
            switch (type) {
                case 6:
                case 7:
                case 8:
                case 9:
                case 10:
                case 11:
                case 13:
                case 14:
                case 17:
                    // A value longer than its slot is refused, not cut.
                    if (length > outSize) {
                        return -1;
                    }
                    copy_msg_element_value(element, out, length);
                    found = true;
                    break;
                // The port may come in two or four bytes and is always handed out as a 32-bit
                // number in host order: both 00 50 and 00 00 00 50 give 80.
                case 19: {
                    if ((length != 2 && length != 4) || outSize < 4) {
                        return -1;
                    }
                    const int32_t port = length == 2 ? readBe16(element + 4)
                                                     : static_cast<int32_t>(readBe32(element + 4));
                    std::memcpy(out, &port, sizeof(port));
                    found = true;
                    break;
                }
                case ME_T_MACADDR:
                    // The last byte of a slot stays untouched, so a slot zeroed by the caller
                    // holds a terminated text.
                    if (macSlotCount < 1 || length > L2_MAC_SLOT_SIZE - 1) {
                        return -1;
                    }
                    // With several slots, one MAC more than they can hold refuses the whole frame.
                    if (macSlots == macSlotCount) {
                        return -1;
                    }
                    copy_msg_element_value(
                        element, static_cast<uint8_t*>(out) + macSlots * L2_MAC_SLOT_SIZE, length);
                    ++macSlots;
                    found = true;
                    // A record with room for one MAC takes the first and ignores the rest.
                    if (macSlotCount == 1) {
                        return 0;
                    }
                    break;
                default:
                    break;
            }
            // Every type but the MAC ends at its first match, so elements behind it are not
            // examined. That is why parse_advertisement_frame checks the whole payload with
            // elementsFit beforehand.
            if (found && type != ME_T_MACADDR) {
                return 0;
            }
        }
        offset += 4 + length;
    }
    // Reached when the type did not occur, or after a walk that gathered MACs into several slots.
    return found ? 0 : -1;
}

// Expects a zeroed record, because the text copies rely on it for their terminators. Device info,
// MAC, address, port and UUID are required; device kind and factory state are optional. A failure
// can leave the record half filled, and accept_advertisement_frame then clears it.
int parse_advertisement_frame(const L2DiscoveryFrame* header, advertisement_info* info) {
    if (header == nullptr || info == nullptr) {
        return -1;
    }
    const uint8_t* payload = header->payload;
    const int length = payloadLengthOf(header);
    if (length > L2_MAX_PAYLOAD || !elementsFit(payload, length)) {
        DISCOVERY_LOG(2, "parse msg element failed, me type = %s", elementName(ME_T_DEVINFO));
        return -1;
    }
    auto failed = [](int type) {
        KXWLogPrint(kDiscoveryLogModule, 2,
                    "[parse_advertisement_frame]: "
                    "parse msg element failed, me type = %s\n",
                    elementName(type));
        return -1;
    };
    // Text slots keep their last byte for the terminator.
    if (parse_msg_element(payload, length, ME_T_DEVINFO, info->szDevInfo,
                          sizeof(info->szDevInfo) - 1) != 0) {
        return failed(ME_T_DEVINFO);
    }
    if (parse_msg_element(payload, length, ME_T_MACADDR, info->szMac, sizeof(info->szMac)) != 0) {
        return failed(ME_T_MACADDR);
    }
    if (parse_msg_element(payload, length, ME_T_IPADDR, info->szIp, sizeof(info->szIp) - 1) != 0) {
        return failed(ME_T_IPADDR);
    }
    int32_t port = 0;
    if (parse_msg_element(payload, length, ME_T_HTTPPORT, &port, sizeof(port)) != 0) {
        return failed(ME_T_HTTPPORT);
    }
    info->iHttpPort = port;
    uint8_t kind = 0;
    // When no one-byte kind can be read, the device counts as kind 5.
    if (parse_msg_element(payload, length, ME_T_DEVTYPE, &kind, 1) == 0) {
        info->iDevKind = kind;
    } else {
        info->iDevKind = 5;
    }
    // The second advertisement type admits only kinds 6, 16 and 32. A frame of that type without a
    // kind first gets 5 above and ends as 6.
    if (header->frameType == L2_FRAME_ADVERTISEMENT_V2 && info->iDevKind != 6 &&
        info->iDevKind != 16 && info->iDevKind != 32) {
        info->iDevKind = 6;
    }
    char uuid[64] = {};
    if (parse_msg_element(payload, length, ME_T_UUID, uuid, sizeof(uuid) - 1) != 0) {
        return failed(ME_T_UUID);
    }
    // Devices send the UUID with or without the prefix; the record always carries it, so both
    // forms look alike later. At most 63 bytes were read, so the local text is terminated.
    if (std::strncmp(uuid, "uuid:", 5) == 0) {
        std::memcpy(info->szUuid, uuid, sizeof(uuid));
    } else {
        std::snprintf(info->szUuid, sizeof(info->szUuid), "uuid:%s", uuid);
    }
    // A missing element is only logged, and the field keeps the 0 of the cleared record.
    uint8_t factory[4] = {};
    if (parse_msg_element(payload, length, ME_T_SYSFACDEF, factory, sizeof(factory)) == 0) {
        info->iFactoryDefault = static_cast<int32_t>(readBe32(factory));
    } else {
        KXWLogPrint(kDiscoveryLogModule, 3,
                    "[parse_advertisement_frame]: "
                    "parse msg element failed, me type = %s\n",
                    elementName(ME_T_SYSFACDEF));
    }
    return 0;
}

// Takes one captured Ethernet frame. The record is meaningful only after 0; foreign traffic and
// damaged frames give -1 and are simply skipped by the receive loop.
int accept_advertisement_frame(const uint8_t* frame, size_t length, advertisement_info* info) {
    if (frame == nullptr || info == nullptr || length > L2_MAX_FRAME ||
        length < static_cast<size_t>(L2_ETH_HEADER_LEN + L2_PROTO_HEADER_LEN)) {
        return -1;
    }
    // A zeroed full-size copy: the header is read in place, and its payload must lie within
    // the bytes actually captured (a short frame claiming a long payload is refused, not read
    // past its end).
    L2DiscoveryFrame copy;
    std::memset(&copy, 0, sizeof(copy));
    // A full-size Ethernet frame holds 28 bytes more than header and largest payload; what
    // lies behind the payload is not part of the message.
    std::memcpy(&copy, frame + L2_ETH_HEADER_LEN,
                std::min(length - L2_ETH_HEADER_LEN, sizeof(copy)));
    // A captured frame of 60 bytes that claims 40 of payload needs 28 + 40 = 68 and is refused.
    // One that claims fewer than were captured passes, since short Ethernet frames are padded.
    // This must come before the checksum, which trusts the claimed length.
    const size_t claimed =
        static_cast<size_t>(L2_ETH_HEADER_LEN + L2_PROTO_HEADER_LEN) + payloadLengthOf(&copy);
    if (claimed > length) {
        return -1;
    }
    if (check_hdr_validity(&copy) != 0) {
        return -1;
    }
    // The header check admits all four frame types; requests, should the capture return any, are
    // dropped here.
    if (copy.frameType != L2_FRAME_ADVERTISEMENT && copy.frameType != L2_FRAME_ADVERTISEMENT_V2) {
        return -1;
    }
    // The parser needs these zeros as text terminators and as the default of the optional fields.
    std::memset(info, 0, sizeof(*info));
    if (parse_advertisement_frame(&copy, info) != 0) {
        DISCOVERY_LOG(2, "parse advertisement frame failed!");
        std::memset(info, 0, sizeof(*info));
        return -1;
    }
    return 0;
}

// The list must hold null or a heap block on entry, since the old one is freed first; afterwards
// the caller owns the new one. The time-out is overwritten with what is left. The result is 0 even
// when nobody answered or a read error ended the wait, so the count tells what was found.
int recv_advertisement_frame(pcap_t* handle, l2_timeout* timeout, advertisement_list* list) {
    if (handle == nullptr || timeout == nullptr || list == nullptr) {
        return -1;
    }
    std::free(list->infos);
    list->infos = nullptr;
    list->count = 0;
    // Counted in microseconds in 64 bits: 5 seconds are 5,000,000, and 32 bits would overflow from
    // 2,148 seconds on.
    int64_t budget = static_cast<int64_t>(timeout->sec) * 1000000 + timeout->usec;
    const int fd = pcap_get_selectable_fd(handle);
    char error[PCAP_ERRBUF_SIZE] = {};
    // Without blocking, the inner loop can empty the queue and return to the poll. With no
    // descriptor to wait on, ready stays 1 and the handle's own read time-out paces the loop.
    if (fd >= 0) {
        pcap_setnonblock(handle, 1, error);
    }
    while (budget > 0) {
        const int64_t start = nowMicroseconds();
        // Wait on the descriptor at most the read time-out and never past the budget, so the
        // receive ends when the budget does.
        int ready = 1;
        if (fd >= 0) {
            // Rounds up so that a rest below one millisecond still waits: 400 microseconds give
            // (400 + 999) / 1000 = 1, where 0 would make the loop spin.
            const int64_t waitMs = std::min<int64_t>(kReadTimeoutMs, (budget + 999) / 1000);
            pollfd p{fd, POLLIN, 0};
            ready = ::poll(&p, 1, static_cast<int>(waitMs));
            // An interrupted poll is no error: nothing is read, the time spent is charged and the
            // loop goes on.
            if (ready < 0 && errno != EINTR) {
                DISCOVERY_LOG(2, "readable error");
                break;
            }
        }
        while (ready > 0) {
            pcap_pkthdr* meta = nullptr;
            const u_char* data = nullptr;
            const int rc = pcap_next_ex(handle, &meta, &data);
            if (rc < 0) {
                DISCOVERY_LOG(2, "readable error");
                // The negative budget carries the read error out of both loops; records gathered
                // so far are kept.
                budget = -1;
                break;
            }
            if (rc == 0) {
                break;
            }
            if (meta->caplen > L2_MAX_FRAME) {
                continue;
            }
            advertisement_info info;
            if (accept_advertisement_frame(data, meta->caplen, &info) != 0) {
                continue;
            }
            // A failed realloc leaves the old block valid and still in the list, so only this one
            // record is lost.
            void* grown = std::realloc(
                list->infos, sizeof(advertisement_info) * static_cast<size_t>(list->count + 1));
            if (grown == nullptr) {
                DISCOVERY_LOG(2, "realloc failed!");
                std::perror("realloc");
                continue;
            }
            list->infos = static_cast<advertisement_info*>(grown);
            list->infos[list->count++] = info;
        }
        if (ready == 0) {
            DISCOVERY_LOG(4, "readable timeout error");
        }
        if (budget < 0) {
            break;
        }
        // Charges the whole round, parsing included. The result can fall below 0, which is evened
        // out before the rest is split into seconds and microseconds.
        budget -= nowMicroseconds() - start;
    }
    if (budget < 0) {
        budget = 0;
    }
    timeout->sec = static_cast<int32_t>(budget / 1000000);
    timeout->usec = static_cast<int32_t>(budget % 1000000);
    return 0;
}

// Clears the header and sets its fixed fields. Payload length and checksum stay 0 until
// finishAndSend, so elements are added between the two calls.
int proto_header_init(L2DiscoveryFrame* header, int type) {
    if (header == nullptr || type < 1 || type > 4) {
        return -1;
    }
    std::memset(header, 0, sizeof(*header));
    header->version = 1;
    header->frameType = static_cast<uint8_t>(type);
    header->headerLength = L2_PROTO_HEADER_LEN;
    header->magic[0] = 0xE1;
    header->magic[1] = 0x2B;
    header->magic[2] = 0x83;
    header->magic[3] = 0xC7;
    return 0;
}

// Accepts colons or hyphens between the groups. Reading stops at the first mismatch and the
// remaining groups stay 0, so "AA:BB" yields AA BB 00 00 00 00 and still returns 0; only a null
// argument gives -1.
int parse_macaddr_str(const char* text, uint8_t out[6]) {
    if (text == nullptr || out == nullptr) {
        return -1;
    }
    unsigned int groups[6] = {};
    std::sscanf(text, "%x%*[:-]%x%*[:-]%x%*[:-]%x%*[:-]%x%*[:-]%x", &groups[0], &groups[1],
                &groups[2], &groups[3], &groups[4], &groups[5]);
    for (int i = 0; i < 6; ++i) {
        out[i] = static_cast<uint8_t>(groups[i] & 0xFF);
    }
    return 0;
}

// Destination at byte 0, source at 6 and type at 12 make up the 14-byte Ethernet header.
int eth_header_init(uint8_t* frame, const char* destinationMac, const char* sourceMac,
                    uint16_t ethertype) {
    if (frame == nullptr || destinationMac == nullptr || sourceMac == nullptr) {
        return -1;
    }
    if (parse_macaddr_str(destinationMac, frame) != 0 ||
        parse_macaddr_str(sourceMac, frame + 6) != 0) {
        return -1;
    }
    writeBe16(frame + 12, ethertype);
    return 0;
}

int get_local_macaddr(const char* adapter, char* outText) {
    if (adapter == nullptr || outText == nullptr) {
        return -1;
    }
    std::vector<platform::NetworkAdapter> adapters;
    if (platform::listNetworkAdapters(&adapters) != 0) {
        return -1;
    }
    for (const platform::NetworkAdapter& item : adapters) {
        if (item.name == adapter) {
            const uint8_t* m = item.mac;
            // The text is appended, so the buffer must already hold a terminated string with 18
            // bytes free behind it; callers pass a zeroed one. The upper-case colon form matters,
            // as parse_discovery_frame compares it byte by byte.
            std::snprintf(outText + std::strlen(outText), 18, "%02X:%02X:%02X:%02X:%02X:%02X", m[0],
                          m[1], m[2], m[3], m[4], m[5]);
            return 0;
        }
    }
    return -1;
}

// A null list asks every device to answer; otherwise there is one element per listed MAC, and a
// null entry becomes an empty element.
int send_discovery_frame(pcap_t* handle, const char* const* macTexts, int count,
                         const char* adapter) {
    if (handle == nullptr || adapter == nullptr || (macTexts != nullptr && count < 1)) {
        return -1;
    }
    FrameBuffer frame = newFrame();
    if (!frame) {
        DISCOVERY_LOG(2, "calloc frame buf error");
        return -1;
    }
    char mac[18] = {};
    if (get_local_macaddr(adapter, mac) != 0) {
        DISCOVERY_LOG(2, "get local macaddr failed");
        return -1;
    }
    if (eth_header_init(frame.get(), "FF:FF:FF:FF:FF:FF", mac, L2_ETHERTYPE) != 0) {
        DISCOVERY_LOG(2, "eth header init failed");
        return -1;
    }
    L2DiscoveryFrame* header = headerOf(frame.get());
    if (proto_header_init(header, L2_FRAME_DISCOVERY) != 0) {
        DISCOVERY_LOG(2, "protocol header init failed");
        return -1;
    }
    int length = 0;
    if (macTexts == nullptr) {
        // Seventeen zero bytes, the length of a MAC text, address everyone; parse_discovery_frame
        // recognises them as an all-zero first slot.
        const uint8_t everyone[17] = {};
        putElement(header, &length, ME_T_MACADDR, everyone, sizeof(everyone));
    } else {
        for (int i = 0; i < count; ++i) {
            const char* text = macTexts[i] != nullptr ? macTexts[i] : "";
            const int valueLength = static_cast<int>(strnlen(text, 17));
            // A full MAC element takes 21 bytes, so 70 of them (1,470 bytes) fit into the payload.
            // A longer list sends nothing at all.
            if (length + 4 + valueLength > L2_MAX_PAYLOAD) {
                return -1;
            }
            putElement(header, &length, ME_T_MACADDR, text, valueLength);
        }
    }
    return finishAndSend(handle, frame.get(), length);
}

int device_discovery(advertisement_list* list, const l2_timeout* timeout, const char* adapter) {
    if (list == nullptr || timeout == nullptr || adapter == nullptr) {
        return -1;
    }
    pcap_t* handle = raw_socket_init(adapter);
    if (handle == nullptr) {
        DISCOVERY_LOG(2, "raw socket init error");
        return -1;
    }
    // The capture is already open when the request goes out, so a quick answer is not missed.
    if (send_discovery_frame(handle, nullptr, 0, adapter) != 0) {
        DISCOVERY_LOG(2, "send discovery frame failed");
        pcap_close(handle);
        return -1;
    }
    // The receive writes the remaining time back, so it works on a copy and the caller's time-out
    // stays unchanged for other probes.
    l2_timeout left = *timeout;
    const int rc = recv_advertisement_frame(handle, &left, list);
    pcap_close(handle);
    if (rc != 0) {
        DISCOVERY_LOG(2, "recv advertisement frame failed");
        return -1;
    }
    return 0;
}

// Addresses the device by its MAC, so it can be reached whatever its present IP address is. A 0
// says the frame was sent, not that the device took the address.
int send_set_ipaddr_frame(const char* deviceMac, const char* newIp, const char* address15,
                          const char* address16, const char* adapter) {
    if (deviceMac == nullptr || newIp == nullptr || address15 == nullptr || adapter == nullptr) {
        return -1;
    }
    pcap_t* handle = raw_socket_init(adapter);
    if (handle == nullptr) {
        DISCOVERY_LOG(2, "raw socket init error");
        return -1;
    }
    // Each failing step leaves this -1 in place and falls through to the one pcap_close at the
    // end.
    int rc = -1;
    FrameBuffer frame = newFrame();
    char mac[18] = {};
    if (!frame) {
        DISCOVERY_LOG(2, "calloc frame buf error");
    } else if (get_local_macaddr(adapter, mac) != 0) {
        DISCOVERY_LOG(2, "get local macaddr failed");
    } else if (eth_header_init(frame.get(), deviceMac, mac, L2_ETHERTYPE) != 0) {
        DISCOVERY_LOG(2, "eth header init failed");
    } else if (proto_header_init(headerOf(frame.get()), L2_FRAME_SET_IP) != 0) {
        DISCOVERY_LOG(2, "protocol header init failed");
    } else {
        L2DiscoveryFrame* header = headerOf(frame.get());
        int length = 0;
        char value[17];
        // The same buffer serves all the addresses, since putElement copies the value into the
        // frame before the next one is cut.
        int valueLength = cutAddressText(newIp, value);
        putElement(header, &length, ME_T_IPADDR, value, valueLength);
        valueLength = cutAddressText(address15, value);
        putElement(header, &length, ME_T_SETIP_ADDR15, value, valueLength);
        if (address16 != nullptr) {
            valueLength = cutAddressText(address16, value);
            putElement(header, &length, ME_T_SETIP_ADDR16, value, valueLength);
        }
        rc = finishAndSend(handle, frame.get(), length);
    }
    pcap_close(handle);
    return rc;
}

// Tells whether a discovery request should be answered: 1 for yes, 0 for no. A request without a
// readable MAC element counts as meant for everyone, and so does the case where the own MAC cannot
// be found.
int parse_discovery_frame(const L2DiscoveryFrame* header) {
    if (header == nullptr) {
        DISCOVERY_LOG(2, "invalid argument, ph = NULL");
        return 0;
    }
    char slots[L2_MAC_SLOTS][L2_MAC_SLOT_SIZE] = {};
    if (parse_msg_element(header->payload, payloadLengthOf(header), ME_T_MACADDR, slots,
                          sizeof(slots)) != 0) {
        DISCOVERY_LOG(2, "parse msg element failed, me type = ME_T_MACADDR");
        return 1;
    }
    static const char kEveryone[L2_MAC_SLOT_SIZE] = {};
    if (std::memcmp(slots[0], kEveryone, sizeof(kEveryone)) == 0) {
        return 1;
    }
    char mac[18] = {};
    if (get_local_macaddr("eth0", mac) != 0) {
        DISCOVERY_LOG(2, "get device mac failed");
        return 1;
    }
    // The comparison includes the terminator, so only an equal text in upper case with colons
    // matches. Unused slots are all zero and cannot equal a real MAC text.
    for (const auto& slot : slots) {
        if (std::memcmp(slot, mac, sizeof(mac)) == 0) {
            return 1;
        }
    }
    return 0;
}

// The output needs 16 bytes and is written only on success. At most 15 characters are read into a
// zeroed local, which keeps the text terminated.
int parse_set_ip_frame(const L2DiscoveryFrame* header, char* outIp) {
    if (header == nullptr || outIp == nullptr) {
        return -1;
    }
    char ip[16] = {};
    if (parse_msg_element(header->payload, payloadLengthOf(header), ME_T_IPADDR, ip,
                          sizeof(ip) - 1) != 0) {
        DISCOVERY_LOG(2, "parse msg element failed, me type = ME_T_IPADDR");
        return -1;
    }
    std::memcpy(outIp, ip, sizeof(ip));
    return 0;
}

int gen_device_uuid(const char* macText, char* out) {
    if (macText == nullptr || out == nullptr) {
        return -1;
    }
    char groups[6][3] = {};
    const int read = std::sscanf(macText,
                                 "%2[0-9a-fA-F]%*[:-]%2[0-9a-fA-F]%*[:-]%2[0-9a-fA-F]"
                                 "%*[:-]%2[0-9a-fA-F]%*[:-]%2[0-9a-fA-F]%*[:-]"
                                 "%2[0-9a-fA-F]",
                                 groups[0], groups[1], groups[2], groups[3], groups[4], groups[5]);
    // All six groups must be read. "00:1A:2B:3C:4D:5E" then ends the UUID in 001A2B3C4D5E, so the
    // MAC can be taken back from its last 12 characters. The output must have room for 64 bytes.
    if (read != 6) {
        return -1;
    }
    std::snprintf(out, 64, "3fa1fe68-b915-4053-a3e1-%s%s%s%s%s%s", groups[0], groups[1], groups[2],
                  groups[3], groups[4], groups[5]);
    return 0;
}

int raw_data_send(int socket, const raw_data* buffer) {
    if (buffer == nullptr || buffer->data == nullptr) {
        return -1;
    }
    if (buffer->length < L2_ETH_HEADER_LEN || buffer->length > L2_MAX_FRAME) {
        DISCOVERY_LOG(2, "invalid data len : %d, min = %d, max = %d", buffer->length,
                      L2_ETH_HEADER_LEN, L2_MAX_FRAME);
        return -1;
    }
    const ssize_t sent = ::send(socket, buffer->data, static_cast<size_t>(buffer->length), 0);
    // Catches both the -1 of a failed call and a frame sent only in part.
    if (sent < buffer->length) {
        DISCOVERY_LOG(2, "raw data send failed, ret = %d;error=%d", static_cast<int>(sent), errno);
        return -1;
    }
    return 0;
}

// Overwrites the data pointer without freeing it, so an earlier block must be released first.
// After 0 the caller owns the new block, even when nothing was waiting and the length is 0; after
// -1 it is already freed and null.
int raw_data_recv(int socket, raw_data* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    buffer->length = 0;
    buffer->data = static_cast<uint8_t*>(std::malloc(L2_MAX_FRAME));
    if (buffer->data == nullptr) {
        return -1;
    }
    size_t capacity = L2_MAX_FRAME;
    for (;;) {
        // Each read needs a full frame's room behind the bytes so far. The block grows by that
        // much after every full read, which keeps this true.
        const ssize_t got =
            ::recv(socket, buffer->data + buffer->length, L2_MAX_FRAME, MSG_DONTWAIT);
        if (got < 0) {
            // Nothing more is waiting, which is the normal end after a read that filled its chunk
            // exactly.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return 0;
            }
            std::perror("recv");
            break;
        }
        if (got == 0) {
            DISCOVERY_LOG(2, "socket %d disconnected", socket);
            break;
        }
        buffer->length += static_cast<int32_t>(got);
        if (got < L2_MAX_FRAME) {
            return 0;
        }
        void* grown = std::realloc(buffer->data, capacity + L2_MAX_FRAME);
        // The old block survives a failed realloc and is freed below the loop.
        if (grown == nullptr) {
            break;
        }
        buffer->data = static_cast<uint8_t*>(grown);
        capacity += L2_MAX_FRAME;
    }
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->length = 0;
    return -1;
}

// Zero for both seconds and microseconds is accepted and, by the socket rules, means waiting
// without limit.
int set_socket_timeout_val(int socket, int option, int seconds, int microseconds) {
    if ((option != SO_SNDTIMEO && option != SO_RCVTIMEO) || socket < 0 || seconds < 0 ||
        microseconds < 0) {
        return -1;
    }
    timeval value{seconds, microseconds};
    if (::setsockopt(socket, SOL_SOCKET, option, &value, sizeof(value)) != 0) {
        DISCOVERY_LOG(2, "set sock timeout error, socket: %d, type: %s, sec: %d, usec: %d", socket,
                      option == SO_RCVTIMEO ? "SO_RCVTIMEO" : "SO_SNDTIMEO", seconds, microseconds);
        return -1;
    }
    return 0;
}

int wait_socket_readable(int socket, int seconds, int microseconds) {
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET with a larger one would
    // write outside it.
    if (socket < 0 || socket >= FD_SETSIZE) {
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait{seconds, microseconds};
    // Passes on select's result: 1 when readable, 0 when the time ran out, -1 on an error.
    return ::select(socket + 1, &readable, nullptr, nullptr, &wait);
}
