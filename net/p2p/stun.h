#pragma once

#include <cstddef>
#include <cstdint>

// Classic STUN (RFC 3489): the messages as this client encodes and decodes them, and the NAT
// classification run against a STUN server. The first byte of every transaction id we send is
// the number of the test it belongs to, so each answer names its test. Diagnostics go to the
// log as module 12, level 4, written only when that module's mask bit is set.

struct StunAddress {
    uint16_t port;  // host byte order
    uint32_t addr;  // host byte order
};

struct StunAtrAddress {
    uint8_t family;
    StunAddress ipv4;
};

constexpr int kStunMaxString = 256;
constexpr int kStunMaxReason = 258;
constexpr int kStunMaxUnknown = 4;

struct StunAtrString {
    char value[kStunMaxString];  // NUL-terminated
    uint16_t sizeValue;
};

struct StunAtrError {
    uint8_t errorClass;
    uint8_t number;
    char reason[kStunMaxReason];  // NUL-terminated
    uint16_t sizeReason;
};

struct StunMessageHeader {
    uint16_t msgType;
    uint16_t msgLength;  // bytes after the 20-byte header
    uint8_t id[16];
};

struct StunMessage {
    StunMessageHeader msgHdr;
    bool hasMappedAddress;
    StunAtrAddress mappedAddress;
    bool hasResponseAddress;
    StunAtrAddress responseAddress;
    bool hasChangeRequest;
    uint32_t changeRequest;
    bool hasSourceAddress;
    StunAtrAddress sourceAddress;
    bool hasChangedAddress;
    StunAtrAddress changedAddress;
    bool hasUsername;
    StunAtrString username;
    bool hasPassword;
    StunAtrString password;
    bool hasMessageIntegrity;
    uint8_t messageIntegrity[20];
    bool hasErrorCode;
    StunAtrError errorCode;
    bool hasUnknownAttributes;
    uint16_t unknownAttributes[kStunMaxUnknown];
    uint16_t numUnknownAttributes;
    bool hasReflectedFrom;
    StunAtrAddress reflectedFrom;
    bool hasXorMappedAddress;
    StunAtrAddress xorMappedAddress;
    bool xorOnly;
    bool hasServerName;
    StunAtrString serverName;
    bool hasSecondaryAddress;
    StunAtrAddress secondaryAddress;
};

// Message types and CHANGE-REQUEST flags.
constexpr uint16_t kStunBindRequest = 0x0001;
constexpr uint16_t kStunBindResponse = 0x0101;
constexpr uint32_t kStunChangeIpFlag = 0x04;
constexpr uint32_t kStunChangePortFlag = 0x02;
// The port of the feedback datagram that ends every classification.
constexpr int kStunFeedbackPort = 8089;
// The default port of a STUN server text without one.
constexpr int kStunDefaultPort = 3478;
// Room for "255.255.255.255:65535" and its terminator.
constexpr int kStunAddressTextSize = 22;

// Result codes of stun_run_tests.
enum StunNatResult : int {
    kStunResultUnknown = 0,
    kStunResultFailure = 1,
    kStunResultOpen = 2,
    kStunResultBlocked = 3,
    kStunResultIndependentFilter = 4,
    kStunResultAddressDependentFilter = 5,
    kStunResultPortDependentFilter = 6,
    kStunResultDependentMapping = 7,
    kStunResultFirewall = 8,
};

// Starts the socket layer: 1, or 0.
int stun_init_network();
// "host[:port]": a dotted address when the text begins with a digit, otherwise the first IPv4
// address of a host-name lookup. The port is the default when there is none or when other
// characters follow its digits; below 1024 or above 65534 fails. 1, or 0 (the address is then
// 127.0.0.1 when the lookup failed).
int stun_parse_host(const char* text, StunAddress* out, uint16_t defaultPort);
// A UDP socket bound to the port (and to the interface unless it is 0 or 127.0.0.1). With
// retry, a port in use moves 5 up and binds again. The socket, or -1.
int stun_open_port(uint16_t port, uint32_t interfaceIp, bool retry, int verbose);
// Sends to address:port (port 0: on the connected socket). 1 when every byte went out.
int stun_send(int fd, const char* buf, int len, uint32_t dstIp, int dstPort, int verbose);
// A Binding Request of the given test number (its CHANGE-REQUEST flags by the test).
void stun_build_request(StunMessage* msg, int testNum);
// Encodes the message; the number of bytes written, or 0 when it does not fit.
unsigned stun_encode_message(const StunMessage* msg, char* buf, unsigned bufLen,
                             const StunAtrString* password, int verbose);
// Decodes one datagram: true when the header and every attribute parse.
bool stun_parse_message(const char* buf, unsigned size, StunMessage* msg, int verbose);
// Builds, encodes and sends the request of one test, then waits 10 ms.
void stun_send_test(int fd, const StunAddress& dest, int testNum, int verbose);
// Runs the classic tests from ports localPort and localPort + 1: a StunNatResult.
int stun_run_tests(const StunAddress& dest, int verbose, bool* preservePort, bool* hairpin,
                   int localPort, StunAddress* sAddr);
// Classifies the NAT in front of this host against the server text: the code of the table in
// stun.cpp (0x10 added for a NAT that hairpins), or -1.
int stun_detect_nat_type(const char* server, int verbose);

// How many of its last requests stun_encode_binding_request remembers for the answers.
constexpr int kStunRememberedRequests = 256;
// A 28-byte test-1 Binding Request: 28, or -1 when the buffer is null or too small. Its
// transaction id is remembered among the last kStunRememberedRequests.
int stun_encode_binding_request(char* buf, int size);
// The MAPPED-ADDRESS of a test-1 answer as "a.b.c.d:port" into `out` (kStunAddressTextSize
// bytes): 0, or -1 when the datagram does not parse, answers another test, carries the whole
// transaction id of none of the remembered requests or names no address.
int stun_parse_binding_response(const char* buf, int len, char* out, int verbose);

// Stops the middleware's NAT-type worker (nat_worker.h): 0, or -1 when it is not running.
int stun_stop_nat_worker();
