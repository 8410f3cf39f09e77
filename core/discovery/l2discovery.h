#pragma once

#include <cstddef>
#include <cstdint>

// The maker's layer-2 discovery and address-setting protocol: Ethernet II frames of EtherType
// 0x8110 carrying a 14-byte header and a payload of type-length-value elements. The client
// broadcasts a discovery request and collects the advertisements devices answer with; it can
// also tell one device (by its MAC) to take a new IPv4 address. The same header and elements
// travel in the UDP device search. Every reader here takes LAN input: nothing is read or written
// outside the frame received or the slot an element is copied to.

struct pcap;
typedef struct pcap pcap_t;

constexpr uint16_t L2_ETHERTYPE = 0x8110;
constexpr int L2_ETH_HEADER_LEN = 14;
constexpr int L2_PROTO_HEADER_LEN = 14;
constexpr int L2_MAX_PAYLOAD = 1472;
constexpr int L2_MAX_FRAME = 1514;
constexpr uint32_t L2_MAGIC = 0xE12B83C7;
constexpr int L2_MAC_SLOTS = 32;
constexpr int L2_MAC_SLOT_SIZE = 18;

enum L2FrameType : uint8_t {
    L2_FRAME_ADVERTISEMENT = 1,
    L2_FRAME_DISCOVERY = 2,
    L2_FRAME_SET_IP = 3,
    L2_FRAME_ADVERTISEMENT_V2 = 4,
};

// Element types (the protocol's own names).
enum L2ElementType : uint16_t {
    ME_T_MACADDR = 5,
    ME_T_DEVTYPE = 7,
    ME_T_IPADDR = 8,
    ME_T_UUID = 13,
    ME_T_DEVINFO = 14,
    ME_T_SETIP_ADDR15 = 15,
    ME_T_SETIP_ADDR16 = 16,
    ME_T_SYSFACDEF = 17,
    ME_T_HTTPPORT = 19,
};

#pragma pack(push, 1)
// The protocol header and the payload area behind it; multi-byte fields big-endian as on the
// wire.
struct L2DiscoveryFrame {
    uint8_t version;       // 1
    uint8_t frameType;     // L2FrameType
    uint8_t headerLength;  // 14
    uint8_t reserved3;
    uint8_t magic[4];  // E1 2B 83 C7
    uint8_t checksum[2];
    uint8_t payloadLength[2];  // at most 1472
    uint8_t reserved12[2];
    uint8_t payload[L2_MAX_PAYLOAD];
};

// One parsed advertisement; zeroed before it is filled, so every text is terminated.
struct advertisement_info {
    char szDevInfo[32];
    char szMac[18];
    char szIp[16];
    char szUuid[64];  // always begins "uuid:"
    int32_t iFactoryDefault;
    int32_t iDevKind;  // 5 when the advertisement names none
    int32_t iHttpPort;
};
#pragma pack(pop)
static_assert(sizeof(L2DiscoveryFrame) == L2_PROTO_HEADER_LEN + L2_MAX_PAYLOAD, "");
static_assert(sizeof(advertisement_info) == 142, "packed without padding");

// The advertisements of one receive; the array is malloc'ed and freed by the consumer.
struct advertisement_list {
    int32_t count;
    advertisement_info* infos;
};

// A {seconds, microseconds} time budget.
struct l2_timeout {
    int32_t sec;
    int32_t usec;
};

// A byte buffer of the raw-socket helpers.
struct raw_data {
    int32_t length;
    uint8_t* data;
};

// ---- client side ----

// Opens the capture device whose name is exactly the adapter's (snapshot 1514, not
// promiscuous, immediate delivery); null on failure.
pcap_t* raw_socket_init(const char* adapter);
// One discovery request on the adapter, then every advertisement of the whole budget.
int device_discovery(advertisement_list* list, const l2_timeout* timeout, const char* adapter);
// A discovery request (type 2): one empty MAC element without list, else one per text.
int send_discovery_frame(pcap_t* handle, const char* const* macTexts, int count,
                         const char* adapter);
// Empties the list, then appends every valid advertisement until the budget is used; the
// budget left is written back. 0 (also when a capture error ended the wait), -1 for a missing
// argument.
int recv_advertisement_frame(pcap_t* handle, l2_timeout* timeout, advertisement_list* list);
// A set-IP request (type 3) to the device: elements 8, 15 and, when given, 16.
int send_set_ipaddr_frame(const char* deviceMac, const char* newIp, const char* address15,
                          const char* address16, const char* adapter);

// A whole captured frame (Ethernet header included) read as an advertisement: 0 and `info`
// filled when the frame holds all it claims, its header and checksum are valid, its type is 1
// or 4 and its elements parse; else -1.
int accept_advertisement_frame(const uint8_t* frame, size_t length, advertisement_info* info);
// Fills `info` from a header whose payload is known to lie within the buffer (validated).
int parse_advertisement_frame(const L2DiscoveryFrame* header, advertisement_info* info);
// 0 when the header is valid and the checksum over header and payload comes out 0. The payload
// must lie within the caller's buffer (accept_advertisement_frame checks that).
int check_hdr_validity(const L2DiscoveryFrame* header);
// The Internet checksum (RFC 1071) of big-endian 16-bit words.
uint16_t calc_checksum(const void* data, int length);
// Finds the element `type` in the payload and copies its value into `out` of `outSize` bytes.
// Texts and raw values must fit: a value longer than outSize is refused (a text slot passes its
// size less one, for the terminator). ME_T_HTTPPORT (2 or 4 bytes) is stored as int32.
// ME_T_MACADDR fills 18-byte slots (outSize / 18 of them): with one slot the first MAC element
// is taken and the rest ignored, with more every one is collected and one slot too few fails.
// An element that runs past the payload ends the walk with -1. 0 found, -1 not found.
int parse_msg_element(const uint8_t* payload, int payloadLength, int type, void* out, int outSize);
// Copies `length` value bytes of an element (behind its 4-byte type and length).
int copy_msg_element_value(const uint8_t* element, void* out, int length);
// Zeroes header and payload area, then version 1, the type, length 14, the magic.
int proto_header_init(L2DiscoveryFrame* header, int type);
// The 14-byte Ethernet header from two MAC texts and the EtherType.
int eth_header_init(uint8_t* frame, const char* destinationMac, const char* sourceMac,
                    uint16_t ethertype);
// Appends the adapter's MAC ("%02X" pairs joined by colons) to a cleared buffer of 18 bytes.
int get_local_macaddr(const char* adapter, char* outText);
// Six hexadecimal groups separated by ':' or '-' (missing groups give 0).
int parse_macaddr_str(const char* text, uint8_t out[6]);

// ---- device side ----

// 1 when the discovery request addresses this device (its "eth0"), 0 when not.
int parse_discovery_frame(const L2DiscoveryFrame* header);
// The new address of a set-IP request (16 bytes).
int parse_set_ip_frame(const L2DiscoveryFrame* header, char* outIp);
// "3fa1fe68-b915-4053-a3e1-" followed by the MAC's 12 digits, into 64 bytes.
int gen_device_uuid(const char* macText, char* out);

// ---- raw-socket helpers ----

int raw_data_recv(int socket, raw_data* buffer);
int raw_data_send(int socket, const raw_data* buffer);
int set_socket_timeout_val(int socket, int option, int seconds, int microseconds);
int wait_socket_readable(int socket, int seconds, int microseconds);
