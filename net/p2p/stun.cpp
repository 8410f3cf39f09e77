/*
 * Speaks STUN over IPv4 UDP: it encodes and parses messages and finds out what kind of NAT lies in
 * front of the host. A request is built from a test number, which is also the first byte of its
 * id, and encoded through a bounded writer; an answer is parsed and then matched by its id.
 * stun_detect_nat_type resolves the server, lets stun_run_tests gather the answers to five tests
 * on two sockets, and turns the result into a code. Callers with their own socket use the binding
 * request and response functions, which share one process-wide list of ids.
 */
#include "net/p2p/stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "net/p2p/p2p_mw_random.h"
#include "platform/clock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kLogLevel = 4;

#define STUN_LOG(...) KXWLogPrint(kLogModule, kLogLevel, __VA_ARGS__)

constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kResponseAddress = 0x0002;
constexpr uint16_t kChangeRequest = 0x0003;
constexpr uint16_t kSourceAddress = 0x0004;
constexpr uint16_t kChangedAddress = 0x0005;
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kPassword = 0x0007;
constexpr uint16_t kMessageIntegrity = 0x0008;
constexpr uint16_t kErrorCode = 0x0009;
constexpr uint16_t kUnknownAttribute = 0x000A;
constexpr uint16_t kReflectedFrom = 0x000B;
constexpr uint16_t kXorOnly = 0x0021;
constexpr uint16_t kXorMappedAddress = 0x8020;
constexpr uint16_t kServerName = 0x8022;
constexpr uint16_t kSecondaryAddress = 0x8050;

// Two bytes of type, two of length and the 16-byte id. The length field counts only what follows
// these 20 bytes.
constexpr int kHeaderSize = 20;
constexpr int kReceiveSize = 2048;
// Passes of the select loop without a datagram before a run ends. The first does not wait and the
// other six wait 150 ms each, so a silent server costs about 900 ms plus the pauses after the
// sends.
constexpr int kMaxEmptyPasses = 7;

// Builds the value byte by byte, so neither alignment nor the host's byte order matters. The casts
// keep a byte of 0x80 or more from being sign-extended where char is signed: 0x80 0x20 gives
// 0x8020.
uint16_t read16(const char* p) {
    return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

uint32_t read32(const char* p) {
    return (static_cast<uint32_t>(read16(p)) << 16) | read16(p + 2);
}

// Encoding writes through a cursor that refuses to pass the end of the buffer.
class Writer {
public:
    Writer(char* buf, unsigned size) : m_buf(buf), m_size(size) {}
    // The overflow flag is never cleared, so a caller can write a whole message and check once at
    // the end.
    void put8(uint8_t v) {
        if (m_pos + 1 > m_size) {
            m_overflow = true;
            return;
        }
        m_buf[m_pos++] = static_cast<char>(v);
    }
    void put16(uint16_t v) {
        put8(static_cast<uint8_t>(v >> 8));
        put8(static_cast<uint8_t>(v));
    }
    void put32(uint32_t v) {
        put16(static_cast<uint16_t>(v >> 16));
        put16(static_cast<uint16_t>(v));
    }
    // A block that does not fit is left out whole, not cut.
    void putBytes(const void* data, unsigned len) {
        if (m_pos + len > m_size) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_buf + m_pos, data, len);
        m_pos += len;
    }
    unsigned pos() const { return m_pos; }
    bool overflow() const { return m_overflow; }
    // Overwrites two bytes without moving the cursor. The header's length needs this, since it is
    // known only when the last attribute has been written.
    void patch16(unsigned at, uint16_t v) {
        if (at + 2 <= m_size) {
            m_buf[at] = static_cast<char>(v >> 8);
            m_buf[at + 1] = static_cast<char>(v);
        }
    }

private:
    char* m_buf;
    unsigned m_size;
    unsigned m_pos = 0;
    bool m_overflow = false;
};

// The parse helpers get a body that stun_parse_message has already checked to lie within the
// datagram; they judge only whether its length and content suit the attribute. Here byte 1 is the
// family, bytes 2 and 3 the port and bytes 4 to 7 the address, both turned into host order.
bool parseAtrAddress(const char* body, unsigned hdrLen, StunAtrAddress* result) {
    if (hdrLen != 8) {
        STUN_LOG("hdrLen wrong for Address\n");
        return false;
    }
    result->family = static_cast<uint8_t>(body[1]);
    if (result->family == 1) {
        result->ipv4.port = read16(body + 2);
        result->ipv4.addr = read32(body + 4);
        return true;
    }
    if (result->family == 2) {
        STUN_LOG("ipv6 not supported\n");
    } else {
        STUN_LOG("bad address family: %d\n", result->family);
    }
    return false;
}

bool parseAtrChangeRequest(const char* body, unsigned hdrLen, uint32_t* result) {
    if (hdrLen != 4) {
        STUN_LOG("hdr length = %u expecting %lu\n", hdrLen, 4UL);
        STUN_LOG("Incorrect size for ChangeRequest\n");
        return false;
    }
    *result = read32(body);
    return true;
}

bool parseAtrString(const char* body, unsigned hdrLen, StunAtrString* result) {
    if (hdrLen >= kStunMaxString) {
        STUN_LOG("String is too large\n");
        return false;
    }
    // The message loop steps by exactly the stated length and knows no padding, so a length that
    // is not a multiple of four is refused here.
    if (hdrLen % 4 != 0) {
        STUN_LOG("Bad length string %u\n", hdrLen);
        return false;
    }
    result->sizeValue = static_cast<uint16_t>(hdrLen);
    // The NUL added behind the copy lets the value be logged as text; sizeValue does not count it.
    std::memcpy(result->value, body, hdrLen);
    result->value[hdrLen] = '\0';
    return true;
}

bool parseAtrIntegrity(const char* body, unsigned hdrLen, uint8_t* result) {
    if (hdrLen != 20) {
        STUN_LOG("MessageIntegrity must be 20 bytes\n");
        return false;
    }
    std::memcpy(result, body, 20);
    return true;
}

bool parseAtrError(const char* body, unsigned hdrLen, StunAtrError* result) {
    // Four bytes precede the reason, so this limit leaves at most kStunMaxReason - 1 characters,
    // and with the NUL kStunMaxReason.
    if (hdrLen > kStunMaxReason + 3) {
        STUN_LOG("head on Error too large\n");
        return false;
    }
    // The two zero bytes, the class and the number come before the reason.
    if (hdrLen < 4) {
        STUN_LOG("head on Error too small\n");
        return false;
    }
    // The class is in the low three bits and stands for the hundreds: class 4 with number 1 is
    // error 401.
    result->errorClass = static_cast<uint8_t>(body[2] & 0x7);
    result->number = static_cast<uint8_t>(body[3]);
    result->sizeReason = static_cast<uint16_t>(hdrLen - 4);
    std::memcpy(result->reason, body + 4, result->sizeReason);
    result->reason[result->sizeReason] = '\0';
    return true;
}

bool parseAtrUnknown(const char* body, unsigned hdrLen, StunMessage* msg) {
    if (hdrLen > 4 * kStunMaxUnknown || hdrLen % 4 != 0) {
        return false;
    }
    msg->numUnknownAttributes = static_cast<uint16_t>(hdrLen / 4);
    for (unsigned i = 0; i < msg->numUnknownAttributes; ++i) {
        msg->unknownAttributes[i] = read16(body + 2 * i);
    }
    return true;
}

// Writes 12 bytes: the 4-byte attribute header and the 8-byte body that parseAtrAddress reads
// back. The family is written as 1 (IPv4) whatever the struct's own field says.
void encodeAtrAddress(Writer& w, uint16_t type, const StunAtrAddress& atr) {
    w.put16(type);
    w.put16(8);
    w.put8(0);
    w.put8(1);
    w.put16(atr.ipv4.port);
    w.put32(atr.ipv4.addr);
}

// No padding is added, so sizeValue must be a multiple of four if parseAtrString is to take the
// result back.
void encodeAtrString(Writer& w, uint16_t type, const StunAtrString& atr) {
    w.put16(type);
    w.put16(atr.sizeValue);
    w.putBytes(atr.value, atr.sizeValue);
}

void logAddress(const char* what, const StunAtrAddress& atr) {
    const uint32_t a = atr.ipv4.addr;
    STUN_LOG("Encoding %s: %u.%u.%u.%u:%u\n", what, (a >> 24) & 0xFF, (a >> 16) & 0xFF,
             (a >> 8) & 0xFF, a & 0xFF, atr.ipv4.port);
}

// Waits until the monotonic clock has advanced by the pause between two requests.
void pauseAfterSend() {
    platform::sleepMs(10);
}

// Each round makes 32 bits from three draws: 15-bit values shifted by 17, 2 and 0 cover bits 17 to
// 31, 2 to 16 and 0 to 14, so no bit of the word stays fixed.
void randomId(uint8_t id[16]) {
    for (int i = 0; i < 4; ++i) {
        const uint32_t r = (static_cast<uint32_t>(p2p_mw_rand15()) << 17) ^
                           (static_cast<uint32_t>(p2p_mw_rand15()) << 2) ^
                           static_cast<uint32_t>(p2p_mw_rand15());
        id[i * 4 + 0] = static_cast<uint8_t>(r);
        id[i * 4 + 1] = static_cast<uint8_t>(r >> 8);
        id[i * 4 + 2] = static_cast<uint8_t>(r >> 16);
        id[i * 4 + 3] = static_cast<uint8_t>(r >> 24);
    }
}

// A negative descriptor is passed over, so an error path can close both sockets even when only one
// was opened.
void closeSocket(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The ids of the last Binding Requests that stun_encode_binding_request made. An answer counts
// only when its whole id is one of them: the first byte alone (the test number) is what any
// stray or forged datagram has too. Many are kept: the P2P negotiation sends a request with a
// new id on every timeout, and every slot's connection may be negotiating at once (the pipe
// manager keeps up to 100 ahead of need); an answer to an earlier request is still an answer.
class RecentRequestIds {
public:
    // Works as a ring: once all places are taken, the newest id overwrites the oldest. m_count
    // then stays at kKept while m_next wraps to 0.
    void remember(const uint8_t id[16]) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::memcpy(m_ids[m_next], id, 16);
        m_next = (m_next + 1) % kKept;
        if (m_count < kKept) {
            ++m_count;
        }
    }
    // Until the ring is full the ids fill places 0 to m_count - 1, so the zeroed places behind
    // them are never compared. An id stays after a match, and a second copy of the same answer is
    // accepted too.
    bool contains(const uint8_t id[16]) const {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < m_count; ++i) {
            if (std::memcmp(m_ids[i], id, 16) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr int kKept = kStunRememberedRequests;
    mutable std::mutex m_lock;
    uint8_t m_ids[kKept][16] = {};  // 4 KiB
    int m_next = 0;
    int m_count = 0;
};

RecentRequestIds& recentRequestIds() {
    static RecentRequestIds ids;
    return ids;
}

// Encodes and sends one request, then waits the pause between two requests.
void sendRequest(int fd, const StunAddress& dest, const StunMessage& req, int verbose) {
    char buf[kReceiveSize];
    const unsigned len = stun_encode_message(&req, buf, sizeof(buf), nullptr, verbose);
    if (verbose) {
        const uint32_t a = dest.addr;
        STUN_LOG("About to send msg of len %u to %u.%u.%u.%u:%u\n", len, (a >> 24) & 0xFF,
                 (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, dest.port);
    }
    // The result is dropped: stun_run_tests repeats an unanswered test on its next empty pass, so
    // a lost datagram needs no handling here.
    stun_send(fd, buf, static_cast<int>(len), dest.addr, dest.port, verbose);
    pauseAfterSend();
}

// The tests of one classification run. Each keeps the request it sends, so that every resend
// carries the same id and an answer is taken only when it carries that whole id.
constexpr int kRunTests[] = {1, 2, 3, 10, 11};
constexpr size_t kRunTestCount = sizeof(kRunTests) / sizeof(kRunTests[0]);

struct RunRequests {
    StunMessage req[kRunTestCount];

    RunRequests() {
        for (size_t i = 0; i < kRunTestCount; ++i) {
            stun_build_request(&req[i], kRunTests[i]);
        }
    }
    // The fallback is for a number that is not in kRunTests; stun_run_tests asks only for numbers
    // that are.
    const StunMessage& of(int testNum) const {
        for (size_t i = 0; i < kRunTestCount; ++i) {
            if (kRunTests[i] == testNum) {
                return req[i];
            }
        }
        return req[0];
    }
    // True when the answer carries the whole id of the request of the test it names.
    bool answers(const StunMessage& resp) const {
        // The first id byte picks the request to compare with, which is why stun_build_request
        // must put the test number there. A number outside kRunTests is refused without a
        // comparison.
        const int testNum = resp.msgHdr.id[0];
        for (size_t i = 0; i < kRunTestCount; ++i) {
            if (kRunTests[i] == testNum) {
                return std::memcmp(req[i].msgHdr.id, resp.msgHdr.id, 16) == 0;
            }
        }
        return false;
    }
};

// The socket address is in network order and StunAddress in host order, so the former is converted
// before the comparison.
bool sameAddress(const sockaddr_in& from, const StunAddress& expected) {
    return ntohl(from.sin_addr.s_addr) == expected.addr && ntohs(from.sin_port) == expected.port;
}

}  // namespace

// Returns 1 for success and 0 for failure, the reverse of the start-up call that it wraps.
int stun_init_network() {
    if (KXWSocketStartup() != 0) {
        STUN_LOG("Could not load winsock\n");
        return 0;
    }
    return 1;
}

// Takes "host" or "host:port" and fills the output in host order. The output is written even when
// the result is 0, so only the return value tells whether it can be used; null arguments leave it
// untouched. The work is done on a copy, cut at 511 characters, because the colon is overwritten.
int stun_parse_host(const char* text, StunAddress* out, uint16_t defaultPort) {
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    char host[512];
    std::snprintf(host, sizeof(host), "%s", text);
    int port = defaultPort;
    bool ok = true;
    if (char* colon = std::strchr(host, ':')) {
        *colon = '\0';
        char* end = nullptr;
        const long value = std::strtol(colon + 1, &end, 10);
        // A port counts only when all the text after the colon is a number: "host:3479" takes
        // 3479, "host:80" fails for being below 1024, and "host:abc" or "host:" keeps the default
        // port.
        if (end != colon + 1 && *end == '\0') {
            if (value < 1024 || value > 65534) {
                ok = false;
            } else {
                port = static_cast<int>(value);
            }
        }
    }
    uint32_t addr = 0;
    // A leading digit marks a dotted address, which inet_pton must accept in full; other text goes
    // to the resolver. A name that begins with a digit is thus refused, not looked up.
    if (host[0] >= '0' && host[0] <= '9') {
        struct in_addr a {};
        if (inet_pton(AF_INET, host, &a) == 1) {
            addr = ntohl(a.s_addr);
        } else {
            ok = false;
        }
    } else {
        struct addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        struct addrinfo* list = nullptr;
        const int err = getaddrinfo(host, nullptr, &hints, &list);
        if (err != 0 || list == nullptr) {
            STUN_LOG("error was %d\n", err);
            addr = 0x7F000001;
            ok = false;
        } else {
            // The hints ask for IPv4 only, so the entry can be read as a sockaddr_in. Further
            // entries are not tried.
            addr = ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
        }
        if (list != nullptr) {
            freeaddrinfo(list);
        }
    }
    out->addr = addr;
    out->port = static_cast<uint16_t>(port);
    return ok ? 1 : 0;
}

// Returns a bound UDP socket that the caller must close, or -1 with nothing left open. An
// interface of 0 or 0x7F000001 binds to all local addresses, another value to that address alone.
// With `retry` the socket may end up on a higher port than the one asked for.
int stun_open_port(uint16_t port, uint32_t interfaceIp, bool retry, int verbose) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        STUN_LOG("Could not create a UDP socket: %d\n", errno);
        return -1;
    }
    for (;;) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (interfaceIp != 0 && interfaceIp != 0x7F000001) {
            local.sin_addr.s_addr = htonl(interfaceIp);
            if (verbose) {
                STUN_LOG("Binding to interface %#x\n", interfaceIp);
            }
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
            break;
        }
        const int e = errno;
        // Steps of five keep apart two sockets that start on neighbouring ports, as in
        // stun_run_tests: tries from 20000 go to 20005 and 20010, tries from 20001 to 20006 and
        // 20011, and the two rows never meet. The limit of 65530 keeps the sum within 16 bits.
        if (e == EADDRINUSE && retry && port <= 65535 - 5) {
            port = static_cast<uint16_t>(port + 5);
            continue;
        }
        if (e == EADDRINUSE) {
            STUN_LOG("Port %d for receiving UDP is in use\n", port);
        } else if (e == EADDRNOTAVAIL) {
            if (verbose) {
                STUN_LOG("Cannot assign requested address\n");
            }
        } else {
            STUN_LOG("Could not bind UDP receive port. Error=%d %s\n", e, std::strerror(e));
        }
        ::close(fd);
        return -1;
    }
    if (verbose) {
        STUN_LOG("Opened port %d with fd %d\n", port, fd);
    }
    return fd;
}

// Returns 1 only when the whole datagram was taken, otherwise 0. A destination port of 0 stands
// for a connected socket: the datagram goes to the peer set by connect, and `dstIp` is ignored.
int stun_send(int fd, const char* buf, int len, uint32_t dstIp, int dstPort, int verbose) {
    ssize_t sent;
    if (dstPort == 0) {
        sent = ::send(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(dstPort));
        to.sin_addr.s_addr = htonl(dstIp);
        sent = ::sendto(fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    if (sent < 0) {
        const int e = errno;
        switch (e) {
            case EAFNOSUPPORT:
                STUN_LOG("err EAFNOSUPPORT in send\n");
                return 0;
            // A peer that refuses or cannot be reached gives the plain 0 without a log line,
            // unlike the other errors.
            case ECONNREFUSED:
            case EHOSTDOWN:
            case EHOSTUNREACH:
                return 0;
            default:
                STUN_LOG("err %d %s in send\n", e, std::strerror(e));
                return 0;
        }
    }
    if (sent == 0) {
        STUN_LOG("no data sent in send\n");
        return 0;
    }
    if (sent != len) {
        if (verbose) {
            STUN_LOG("only %d out of %d bytes sent\n", static_cast<int>(sent), len);
        }
        return 0;
    }
    return 1;
}

// The test number decides what the server is asked: 2 and 4 want the answer from another address,
// 3 from another port, and the rest from where the request went. An unknown number is logged and
// still gives a plain request. The random id must be filled in first, because the test number then
// replaces its first byte.
void stun_build_request(StunMessage* msg, int testNum) {
    std::memset(msg, 0, sizeof(*msg));
    msg->msgHdr.msgType = kStunBindRequest;
    randomId(msg->msgHdr.id);
    msg->msgHdr.id[0] = static_cast<uint8_t>(testNum);
    bool changeIp = false;
    bool changePort = false;
    switch (testNum) {
        case 1:
        case 10:
        case 11:
            break;
        case 2:
        case 4:
            changeIp = true;
            break;
        case 3:
            changePort = true;
            break;
        default:
            STUN_LOG("Test %d is unknown\n", testNum);
            break;
    }
    // Sent even when neither flag is set, so a request built here always encodes to 28 bytes
    // without a password: 20 of header, 4 of attribute header and 4 of flags.
    msg->hasChangeRequest = true;
    msg->changeRequest =
        (changeIp ? kStunChangeIpFlag : 0) | (changePort ? kStunChangePortFlag : 0);
}

// Writes the header with a length of 0, then the attributes whose flags are set, in a fixed order,
// and puts in the real length at the end. Returns the total size, or 0 for a null argument or a
// buffer that is too small; in the latter case the buffer may hold part of a message.
unsigned stun_encode_message(const StunMessage* msg, char* buf, unsigned bufLen,
                             const StunAtrString* password, int verbose) {
    if (msg == nullptr || buf == nullptr) {
        return 0;
    }
    Writer w(buf, bufLen);
    w.put16(msg->msgHdr.msgType);
    w.put16(0);
    w.putBytes(msg->msgHdr.id, 16);
    if (verbose) {
        STUN_LOG("Encoding stun message: \n");
    }
    if (msg->hasMappedAddress) {
        if (verbose) {
            logAddress("MappedAddress", msg->mappedAddress);
        }
        encodeAtrAddress(w, kMappedAddress, msg->mappedAddress);
    }
    if (msg->hasResponseAddress) {
        if (verbose) {
            logAddress("ResponseAddress", msg->responseAddress);
        }
        encodeAtrAddress(w, kResponseAddress, msg->responseAddress);
    }
    if (msg->hasChangeRequest) {
        if (verbose) {
            STUN_LOG("Encoding ChangeRequest: %u\n", msg->changeRequest);
        }
        w.put16(kChangeRequest);
        w.put16(4);
        w.put32(msg->changeRequest);
    }
    if (msg->hasSourceAddress) {
        if (verbose) {
            logAddress("SourceAddress", msg->sourceAddress);
        }
        encodeAtrAddress(w, kSourceAddress, msg->sourceAddress);
    }
    if (msg->hasChangedAddress) {
        if (verbose) {
            logAddress("ChangedAddress", msg->changedAddress);
        }
        encodeAtrAddress(w, kChangedAddress, msg->changedAddress);
    }
    if (msg->hasUsername) {
        if (verbose) {
            STUN_LOG("Encoding Username: %s\n", msg->username.value);
        }
        encodeAtrString(w, kUsername, msg->username);
    }
    if (msg->hasPassword) {
        if (verbose) {
            STUN_LOG("Encoding Password: ***\n");
        }
        encodeAtrString(w, kPassword, msg->password);
    }
    if (msg->hasErrorCode) {
        if (verbose) {
            STUN_LOG("Encoding ErrorCode: class=%d number=%d reason=%s\n",
                     msg->errorCode.errorClass, msg->errorCode.number, msg->errorCode.reason);
        }
        // The body is two zero bytes, the class, the number and then the reason, hence the 4 added
        // to the reason's size. parseAtrError reads the same layout.
        w.put16(kErrorCode);
        w.put16(static_cast<uint16_t>(4 + msg->errorCode.sizeReason));
        w.put16(0);
        w.put8(msg->errorCode.errorClass);
        w.put8(msg->errorCode.number);
        w.putBytes(msg->errorCode.reason, msg->errorCode.sizeReason);
    }
    if (msg->hasUnknownAttributes) {
        if (verbose) {
            STUN_LOG("Encoding UnknownAttribute: ???\n");
        }
        w.put16(kUnknownAttribute);
        w.put16(static_cast<uint16_t>(msg->numUnknownAttributes * 2));
        for (unsigned i = 0; i < msg->numUnknownAttributes && i < kStunMaxUnknown; ++i) {
            w.put16(msg->unknownAttributes[i]);
        }
    }
    if (msg->hasReflectedFrom) {
        if (verbose) {
            logAddress("ReflectedFrom", msg->reflectedFrom);
        }
        encodeAtrAddress(w, kReflectedFrom, msg->reflectedFrom);
    }
    if (msg->hasXorMappedAddress) {
        if (verbose) {
            logAddress("XorMappedAddress", msg->xorMappedAddress);
        }
        encodeAtrAddress(w, kXorMappedAddress, msg->xorMappedAddress);
    }
    if (msg->xorOnly) {
        if (verbose) {
            STUN_LOG("Encoding xorOnly: \n");
        }
        w.put16(kXorOnly);
        w.put16(0);
    }
    if (msg->hasServerName) {
        if (verbose) {
            STUN_LOG("Encoding ServerName: %s\n", msg->serverName.value);
        }
        encodeAtrString(w, kServerName, msg->serverName);
    }
    if (msg->hasSecondaryAddress) {
        if (verbose) {
            logAddress("SecondaryAddress", msg->secondaryAddress);
        }
        encodeAtrAddress(w, kSecondaryAddress, msg->secondaryAddress);
    }
    if (password != nullptr && password->sizeValue > 0) {
        if (verbose) {
            STUN_LOG("HMAC with password: ***\n");
        }
        w.put16(kMessageIntegrity);
        w.put16(20);
        w.putBytes("hmac-not-implemented", 20);
    }
    if (w.overflow()) {
        return 0;
    }
    // Bytes 2 and 3 of the header get the size without the header: 8 for a 28-byte request.
    w.patch16(2, static_cast<uint16_t>(w.pos() - kHeaderSize));
    return w.pos();
}

// Walks the attributes and fills the matching fields. Most flags are set before their value is
// parsed, so after a false return the message is only partly filled and must not be used. When an
// attribute occurs twice, the later one wins.
bool stun_parse_message(const char* buf, unsigned size, StunMessage* msg, int verbose) {
    if (buf == nullptr || msg == nullptr) {
        return false;
    }
    // Makes an absent attribute read as zero. stun_run_tests copies the mapped address without
    // asking for its flag and later tests it against zero.
    std::memset(msg, 0, sizeof(*msg));
    if (size < static_cast<unsigned>(kHeaderSize)) {
        STUN_LOG("Bad message\n");
        return false;
    }
    msg->msgHdr.msgType = read16(buf);
    msg->msgHdr.msgLength = read16(buf + 2);
    std::memcpy(msg->msgHdr.id, buf + 4, 16);
    // The match must be exact, so a datagram that was cut short or has extra bytes behind it is
    // refused before its attributes are read.
    if (msg->msgHdr.msgLength + static_cast<unsigned>(kHeaderSize) != size) {
        STUN_LOG("Message header length doesn't match message size: %d - %u\n",
                 msg->msgHdr.msgLength, size);
        return false;
    }
    const char* body = buf + kHeaderSize;
    unsigned rest = msg->msgHdr.msgLength;
    // `rest` counts the unread bytes from `body` on. Both checks come before the attribute's body
    // is touched, so the subtractions below cannot wrap. For an answer of 32 bytes with one
    // address, `rest` starts at 12, falls to 8 after the attribute header and to 0 after the body.
    while (rest > 0) {
        if (rest < 4) {
            STUN_LOG("Bad message\n");
            return false;
        }
        const uint16_t atrType = read16(body);
        const unsigned atrLen = read16(body + 2);
        if (atrLen + 4 > rest) {
            STUN_LOG("claims attribute is larger than size of message (attribute type=%d)\n",
                     atrType);
            return false;
        }
        body += 4;
        rest -= 4;
        switch (atrType) {
            case kMappedAddress:
                msg->hasMappedAddress = true;
                if (!parseAtrAddress(body, atrLen, &msg->mappedAddress)) {
                    STUN_LOG("problem parsing MappedAddress\n");
                    return false;
                }
                break;
            case kResponseAddress:
                msg->hasResponseAddress = true;
                if (!parseAtrAddress(body, atrLen, &msg->responseAddress)) {
                    STUN_LOG("problem parsing ResponseAddress\n");
                    return false;
                }
                break;
            case kChangeRequest:
                msg->hasChangeRequest = true;
                if (!parseAtrChangeRequest(body, atrLen, &msg->changeRequest)) {
                    STUN_LOG("problem parsing ChangeRequest\n");
                    return false;
                }
                break;
            case kSourceAddress:
                msg->hasSourceAddress = true;
                if (!parseAtrAddress(body, atrLen, &msg->sourceAddress)) {
                    STUN_LOG("problem parsing SourceAddress\n");
                    return false;
                }
                break;
            case kChangedAddress:
                msg->hasChangedAddress = true;
                if (!parseAtrAddress(body, atrLen, &msg->changedAddress)) {
                    STUN_LOG("problem parsing ChangedAddress\n");
                    return false;
                }
                break;
            case kUsername:
                msg->hasUsername = true;
                if (!parseAtrString(body, atrLen, &msg->username)) {
                    STUN_LOG("problem parsing Username\n");
                    return false;
                }
                break;
            case kPassword:
                msg->hasPassword = true;
                if (!parseAtrString(body, atrLen, &msg->password)) {
                    STUN_LOG("problem parsing Password\n");
                    return false;
                }
                break;
            case kMessageIntegrity:
                msg->hasMessageIntegrity = true;
                if (!parseAtrIntegrity(body, atrLen, msg->messageIntegrity)) {
                    STUN_LOG("problem parsing MessageIntegrity\n");
                    return false;
                }
                break;
            case kErrorCode:
                msg->hasErrorCode = true;
                if (!parseAtrError(body, atrLen, &msg->errorCode)) {
                    STUN_LOG("problem parsing ErrorCode\n");
                    return false;
                }
                break;
            case kUnknownAttribute:
                msg->hasUnknownAttributes = true;
                if (!parseAtrUnknown(body, atrLen, msg)) {
                    STUN_LOG("problem parsing UnknownAttribute\n");
                    return false;
                }
                break;
            case kReflectedFrom:
                msg->hasReflectedFrom = true;
                if (!parseAtrAddress(body, atrLen, &msg->reflectedFrom)) {
                    STUN_LOG("problem parsing ReflectedFrom\n");
                    return false;
                }
                break;
            case kXorMappedAddress:
                msg->hasXorMappedAddress = true;
                if (!parseAtrAddress(body, atrLen, &msg->xorMappedAddress)) {
                    STUN_LOG("problem parsing XorMappedAddressn\n");
                    return false;
                }
                break;
            case kXorOnly:
                // The attribute counts by being there; a body, if it has one, is stepped over
                // unread.
                msg->xorOnly = true;
                break;
            case kServerName:
                msg->hasServerName = true;
                if (!parseAtrString(body, atrLen, &msg->serverName)) {
                    STUN_LOG("problem parsing ServerName\n");
                    return false;
                }
                break;
            case kSecondaryAddress:
                msg->hasSecondaryAddress = true;
                if (!parseAtrAddress(body, atrLen, &msg->secondaryAddress)) {
                    STUN_LOG("problem parsing secondaryAddress\n");
                    return false;
                }
                break;
            default:
                if (verbose) {
                    STUN_LOG("Unknown attribute: %d\n", atrType);
                }
                // Types below 0x8000 must be understood, so an unknown one spoils the whole
                // message; those from 0x8000 up are optional. An unknown 0x0024 fails here, while
                // 0x8024 is skipped.
                if (atrType < 0x8000) {
                    return false;
                }
                break;
        }
        body += atrLen;
        rest -= atrLen;
    }
    return true;
}

// The request lives only for this call and its id is not remembered, so
// stun_parse_binding_response does not accept an answer to it.
void stun_send_test(int fd, const StunAddress& dest, int testNum, int verbose) {
    StunMessage req;
    stun_build_request(&req, testNum);
    sendRequest(fd, dest, req, verbose);
}

// Test 1 learns the mapped address, test 10 asks the server's changed address for it again, tests
// 2 and 3 show whether answers from another address or port get in, and test 11 goes to our own
// mapped address. `sAddr` is read for the interface to bind to and overwritten with the mapped
// address once test 1 is answered. The caller is blocked until the run ends.
int stun_run_tests(const StunAddress& dest, int verbose, bool* preservePort, bool* hairpin,
                   int localPort, StunAddress* sAddr) {
    const uint32_t interfaceIp = sAddr != nullptr ? sAddr->addr : 0;
    const int fd1 = stun_open_port(static_cast<uint16_t>(localPort), interfaceIp, true, verbose);
    const int fd2 =
        stun_open_port(static_cast<uint16_t>(localPort + 1), interfaceIp, true, verbose);
    if (fd1 < 0 || fd2 < 0) {
        STUN_LOG("Some problem opening port/interface to send on\n");
        closeSocket(fd1);
        closeSocket(fd2);
        return kStunResultFailure;
    }
    bool respTestI = false;
    // Stays true when the probe socket at the end cannot be made, so a NAT is then assumed.
    bool isNat = true;
    StunAddress testIChangedAddr{};
    StunAddress testImappedAddr{};
    bool respTestI2 = false;
    // Holds until test 10 shows otherwise: when that test gets no answer, the mapping counts as
    // independent of the destination.
    bool mappedIpSame = true;
    bool respTestII = false;
    bool respTestIII = false;
    bool respTestHairpin = false;
    bool changedKnown = false;
    if (preservePort != nullptr) {
        *preservePort = false;
    }
    const RunRequests requests;
    int count = 0;
    while (count < kMaxEmptyPasses) {
        // select overwrites the set and, on Linux, the timeout as well, so both are built anew for
        // each pass.
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(fd1, &readSet);
        FD_SET(fd2, &readSet);
        timeval tv{};
        // With a count of 0 there is no wait, so the first requests go out at once, and so do the
        // follow-up tests after test 1 has set the count back.
        tv.tv_usec = count == 0 ? 0 : 150 * 1000;
        const int ready = ::select((fd1 > fd2 ? fd1 : fd2) + 1, &readSet, nullptr, nullptr, &tv);
        if (ready < 0) {
            const int e = errno;
            // An interrupted wait does not use up one of the empty passes.
            if (e == EINTR) {
                continue;
            }
            STUN_LOG("Error %d %s in select\n", e, std::strerror(e));
            closeSocket(fd1);
            closeSocket(fd2);
            return kStunResultFailure;
        }
        // Requests are sent only when nothing is waiting to be read, so answers that have already
        // arrived are taken before a test is repeated.
        if (ready == 0) {
            ++count;
            if (!respTestI) {
                sendRequest(fd1, dest, requests.of(1), verbose);
            }
            // Needs the changed address from the answer to test 1. It must use the socket of test
            // 1, since the question is whether one local port keeps its mapping towards another
            // destination.
            if (!respTestI2 && respTestI && changedKnown) {
                sendRequest(fd1, testIChangedAddr, requests.of(10), verbose);
            }
            // Tests 2 and 3 use the second socket, which never sends to the changed address. On
            // the first socket, test 10 would itself open an address-dependent filter for answers
            // from there, and test 2 would get through where it should not.
            if (!respTestII) {
                sendRequest(fd2, dest, requests.of(2), verbose);
            }
            if (!respTestIII) {
                sendRequest(fd2, dest, requests.of(3), verbose);
            }
            // Goes from the first socket to the address that the NAT gave that same socket. If the
            // NAT turns it round, what arrives is our own request, still with the id of test 11.
            if (respTestI && !respTestHairpin && testImappedAddr.addr != 0 &&
                testImappedAddr.port != 0) {
                sendRequest(fd1, testImappedAddr, requests.of(11), verbose);
            }
            continue;
        }
        // Takes at most one datagram from each ready socket per pass. Others stay queued, and the
        // next select then returns without waiting.
        for (const int fd : {fd1, fd2}) {
            if (!FD_ISSET(fd, &readSet)) {
                continue;
            }
            char msg[kReceiveSize];
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t got =
                ::recvfrom(fd, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (got <= 0) {
                continue;
            }
            if (got >= static_cast<ssize_t>(sizeof(msg)) && verbose) {
                STUN_LOG("Received a message that was too large\n");
            }
            StunMessage resp;
            if (!stun_parse_message(msg, static_cast<unsigned>(got), &resp, verbose)) {
                continue;
            }
            if (verbose) {
                STUN_LOG("Received message of type %d  id=%d\n", resp.msgHdr.msgType,
                         resp.msgHdr.id[0]);
            }
            // A datagram without the whole id of our request is no answer, whatever its
            // first byte says. Tests 1 and 10 are answered by the address they were sent to;
            // tests 2 and 3 ask for another address or port, and a hairpinned test 11 comes
            // back from wherever the NAT sends it.
            if (!requests.answers(resp)) {
                continue;
            }
            switch (resp.msgHdr.id[0]) {
                case 1:
                    // Only the first answer is used, so a late duplicate can neither set the pass
                    // count back nor change the mapped address in the middle of the run.
                    if (!respTestI && sameAddress(from, dest)) {
                        testIChangedAddr = resp.changedAddress.ipv4;
                        changedKnown = resp.hasChangedAddress;
                        testImappedAddr = resp.mappedAddress.ipv4;
                        respTestI = true;
                        if (preservePort != nullptr) {
                            *preservePort = testImappedAddr.port == localPort;
                        }
                        if (sAddr != nullptr) {
                            *sAddr = testImappedAddr;
                        }
                        // Tests 10 and 11 cannot be sent before this answer, so they get a full
                        // set of seven empty passes from here.
                        count = 0;
                    }
                    break;
                case 2:
                    respTestII = true;
                    break;
                case 3:
                    respTestIII = true;
                    break;
                case 10:
                    if (!respTestI2 && sameAddress(from, testIChangedAddr)) {
                        respTestI2 = true;
                        // Address and port must both agree: a NAT that keeps the address but gives
                        // each destination a new port has a dependent mapping.
                        mappedIpSame = resp.mappedAddress.ipv4.addr == testImappedAddr.addr &&
                                       resp.mappedAddress.ipv4.port == testImappedAddr.port;
                    }
                    break;
                case 11:
                    respTestHairpin = true;
                    break;
                default:
                    break;
            }
        }
    }
    if (respTestI) {
        // The mapped address is ours when a socket can be bound to it.
        const int s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s >= 0) {
            sockaddr_in probe{};
            probe.sin_family = AF_INET;
            probe.sin_addr.s_addr = htonl(testImappedAddr.addr);
            // Port 0 lets the system choose one, so the bind tests the address alone and cannot
            // fail because a certain port is taken.
            probe.sin_port = 0;
            isNat = ::bind(s, reinterpret_cast<sockaddr*>(&probe), sizeof(probe)) != 0;
            ::close(s);
        }
    }
    if (hairpin != nullptr) {
        *hairpin = respTestHairpin;
    }
    if (verbose) {
        STUN_LOG("test I = %d\n", respTestI);
        STUN_LOG("test II = %d\n", respTestII);
        STUN_LOG("test III = %d\n", respTestIII);
        STUN_LOG("test I(2) = %d\n", respTestI2);
        STUN_LOG("is nat = %d\n", isNat);
        STUN_LOG("mapped IP same = %d\n", mappedIpSame);
        STUN_LOG("hairpin = %d\n", respTestHairpin);
        STUN_LOG("preserver port = %d\n", preservePort != nullptr && *preservePort);
    }
    int result;
    // The order matters. Without test 1 nothing else can be judged, and with a dependent mapping
    // the filter tests are not looked at. For an independent mapping, an answer to test 2 means
    // that an unknown address gets in, an answer to test 3 alone means that only the address must
    // be known, and neither means that the port must be known too.
    if (!respTestI) {
        result = kStunResultBlocked;
    } else if (!isNat) {
        result = respTestII ? kStunResultOpen : kStunResultFirewall;
    } else if (mappedIpSame) {
        result = respTestII    ? kStunResultIndependentFilter
                 : respTestIII ? kStunResultAddressDependentFilter
                               : kStunResultPortDependentFilter;
    } else {
        result = kStunResultDependentMapping;
    }
    // An int takes at most 11 characters and the text behind it 12, so 32 is always enough.
    // Whether this datagram arrives does not change the result.
    char feedback[32];
    const int len = std::snprintf(feedback, sizeof(feedback), "%d,feedback yo", result);
    stun_send(fd1, feedback, len, dest.addr, kStunFeedbackPort, verbose);
    closeSocket(fd1);
    closeSocket(fd2);
    return result;
}

namespace {

// `result` is what stun_run_tests returns and `code` what stun_detect_nat_type makes of it. The
// codes of the four NAT rows (2, 4, 6 and 8) leave bit 0x10 free for the hairpin flag.
struct NatTypeRow {
    int result;
    int code;
    const char* text;
};

// The classification codes and their texts, by stun_run_tests result.
constexpr NatTypeRow kNatTypeTable[] = {
    {kStunResultUnknown, 238, "Some unknown type error detecting NAT type"},
    {kStunResultFailure, -1, "Some stun error detecting NAT type"},
    {kStunResultOpen, 0, "Open"},
    {kStunResultBlocked, 12, "Blocked or could not reach STUN server"},
    {kStunResultIndependentFilter, 2, "Independent Mapping, Independent Filter"},
    {kStunResultAddressDependentFilter, 4, "Independent Mapping, Address Dependent Filter"},
    {kStunResultPortDependentFilter, 6, "Independent Mapping, Port Dependent Filter"},
    {kStunResultDependentMapping, 8, "Dependent Mapping"},
    {kStunResultFirewall, 10, "Firewall"},
};

// The code for a result that has no row in the table.
constexpr int kUnknownNatCode = 14;

}  // namespace

// Returns a code from 0 to 255, or -1 when the server is null or cannot be resolved or the run
// fails. Both the lookup and the run block the caller.
int stun_detect_nat_type(const char* server, int verbose) {
    if (server == nullptr) {
        STUN_LOG("servername == NULL\n");
        return -1;
    }
    if (!stun_init_network()) {
        return -1;
    }
    StunAddress stunServerAddr{};
    if (!stun_parse_host(server, &stunServerAddr, kStunDefaultPort) || stunServerAddr.addr == 0) {
        STUN_LOG("%s is not a valid host name\n", server);
        return -1;
    }
    // The mask and the set bit keep the port between 0x4000 and 0x7FFF, that is 16384 to 32767,
    // which leaves room above for the second socket's port + 1 and for the steps of five on a
    // retry.
    const int localPort = (p2p_mw_rand15() & 0x3FFF) | 0x4000;
    bool preservePort = false;
    bool hairpin = false;
    // The address of 0 makes stun_run_tests bind to all local addresses.
    StunAddress sAddr{static_cast<uint16_t>(localPort), 0};
    const int r =
        stun_run_tests(stunServerAddr, verbose, &preservePort, &hairpin, localPort, &sAddr);

    int code = kUnknownNatCode;
    char text[160];
    std::snprintf(text, sizeof(text), "%d unknown NAT type", r);
    for (const NatTypeRow& row : kNatTypeTable) {
        if (row.result == r) {
            code = row.code;
            std::snprintf(text, sizeof(text), "%s", row.text);
        }
    }
    // Holds only while the four NAT results are consecutive numbers from the independent filter to
    // the dependent mapping.
    const bool behindNat = r >= kStunResultIndependentFilter && r <= kStunResultDependentMapping;
    if (behindNat) {
        // strncat writes its NUL beyond the given count, hence the 1 taken off the room that is
        // left.
        std::strncat(text, preservePort ? ", preserves ports" : ", random port",
                     sizeof(text) - std::strlen(text) - 1);
        std::strncat(text, hairpin ? ", will hairpin" : ", no hairpin",
                     sizeof(text) - std::strlen(text) - 1);
    }
    STUN_LOG("Primary: %s\t\n", text);
    // Without a NAT our own hairpin request always comes back, so only a NAT's answer counts.
    if (code != -1 && behindNat && hairpin) {
        // A port-dependent filter with hairpin gives 6 | 0x10, which is 0x16 or 22.
        code |= 0x10;
    }
    STUN_LOG("Return value is %#x\n", code);
    // -1 is returned unmasked, since the mask would turn it into 255.
    return code == -1 ? -1 : (code & 0xFF);
}

// Makes a test 1 request for the caller to send on its own socket, with a new id on each call. The
// id is remembered before the caller gets the bytes, so an answer cannot arrive ahead of it.
int stun_encode_binding_request(char* buf, int size) {
    // 28 is the exact size of the encoded request, so the encoding below cannot overflow.
    if (buf == nullptr || size < 28) {
        return -1;
    }
    StunMessage req;
    stun_build_request(&req, 1);
    const unsigned len = stun_encode_message(&req, buf, static_cast<unsigned>(size), nullptr, 0);
    recentRequestIds().remember(req.msgHdr.id);
    return static_cast<int>(len);
}

// Writes the public address from an answer as text. `out` must have room for kStunAddressTextSize
// characters and is written only when the result is 0.
int stun_parse_binding_response(const char* buf, int len, char* out, int verbose) {
    if (buf == nullptr || len < 0 || out == nullptr) {
        return -1;
    }
    StunMessage resp;
    if (!stun_parse_message(buf, static_cast<unsigned>(len), &resp, verbose)) {
        return -1;
    }
    if (resp.msgHdr.id[0] != 1) {
        STUN_LOG("resp.msgHdr.id.octet[0] is %c\n", resp.msgHdr.id[0]);
        return -1;
    }
    if (!recentRequestIds().contains(resp.msgHdr.id)) {
        STUN_LOG("STUN answer to none of our requests\n");
        return -1;
    }
    // An answer without a mapped address tells nothing about our public address.
    if (!resp.hasMappedAddress) {
        return -1;
    }
    const uint32_t a = resp.mappedAddress.ipv4.addr;
    // The address is in host order, so its highest byte is printed first. The longest text has 21
    // characters before the NUL: twelve digits, three dots, a colon and five digits of port.
    std::snprintf(out, kStunAddressTextSize, "%u.%u.%u.%u:%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF, resp.mappedAddress.ipv4.port);
    return 0;
}
