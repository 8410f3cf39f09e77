/*
 * Converts IPv4, IPv6 and MAC addresses between bytes and text, splits URLs, and wraps the
 * platform socket layer. One strict dotted-IPv4 parser and one IPv6 parser sit under the address
 * checks and conversions, except for KXWIsIPv4Text, which has looser rules and its own loop. The
 * URL splitters empty the caller's buffers, locate the end of the host by the first colon or
 * slash, copy through one bounded helper, and write the port last, after the copies have
 * succeeded. Nothing is kept between calls here; socket failures travel through the platform's
 * last-error value, which has to be read before another socket call replaces it.
 */
#include "util/net/kxwnetutil.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/netif.h"
#include "platform/socket.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

// The public constants repeat the platform's numbers as plain literals. KXWGetLocalAddresses
// filters by the platform's family and then passes the KXW_ one, so a platform with other values
// must stop the build here.
static_assert(KXW_AF_UNIX == platform::kFamilyUnix && KXW_AF_INET == platform::kFamilyInet &&
              KXW_AF_INET6 == platform::kFamilyInet6);

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives 0 to 15, for example 12 for 'c', or -1 for other characters; parseIPv6 uses the -1 to
// recognise separators.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Exactly four decimal numbers 0..255 separated by dots and nothing else; the bytes in order.
bool parseDotted(const char* text, uint8_t bytes[4]) {
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (!isDigit(*p)) {
            return false;
        }
        int value = 0;
        while (isDigit(*p)) {
            value = value * 10 + (*p - '0');
            // Testing after each digit keeps the value at 2559 or less, so a long run of digits
            // cannot overflow. Leading zeros are accepted and read as decimal: "010" is 10.
            if (value > 255) {
                return false;
            }
            ++p;
        }
        bytes[part] = static_cast<uint8_t>(value);
        // A dot is consumed only after the first three parts. In "1.2.3.4." the last dot is
        // therefore left over and fails the end-of-text test below.
        if (part < 3) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
    }
    return *p == '\0';
}

// RFC 4291 text form: groups of up to four hex digits, one "::", an optional dotted tail.
bool parseIPv6(const char* text, uint8_t out[16]) {
    if (text == nullptr) {
        return false;
    }
    uint8_t bytes[16] = {};
    int used = 0;
    int gap = -1;  // where "::" stands
    const char* p = text;
    // A single leading colon is malformed. For "::" the pointer moves on to the second colon, so
    // the loop meets a colon with no digits before it and records the gap at byte 0.
    if (*p == ':' && *++p != ':') {
        return false;
    }
    // Start of the current group. When a '.' turns up, the digits already read as hex are read
    // again from here as decimal.
    const char* token = p;
    bool sawDigit = false;
    int digits = 0;
    unsigned value = 0;
    while (*p != '\0') {
        const char c = *p++;
        const int h = hexValue(c);
        if (h >= 0) {
            if (++digits > 4) {
                return false;
            }
            value = (value << 4) | static_cast<unsigned>(h);
            sawDigit = true;
            continue;
        }
        if (c == ':') {
            token = p;
            // A colon with no digits since the previous one completes a "::". Only one is allowed,
            // because two gaps would leave their lengths undecided.
            if (!sawDigit) {
                if (gap >= 0) {
                    return false;
                }
                gap = used;
                continue;
            }
            // Refuses a single colon at the end, as in "1:". In "1::" another colon still follows,
            // so the group is stored and the next round records the gap.
            if (*p == '\0' || used + 2 > 16) {
                return false;
            }
            bytes[used++] = static_cast<uint8_t>(value >> 8);
            bytes[used++] = static_cast<uint8_t>(value);
            sawDigit = false;
            digits = 0;
            value = 0;
            continue;
        }
        // parseDotted accepts only a text that runs to the terminator, so the dotted form has to
        // come last and the loop can stop. Clearing sawDigit keeps the hex reading of the first
        // decimal number from being stored as one more group.
        if (c == '.' && used + 4 <= 16 && parseDotted(token, bytes + used)) {
            used += 4;
            sawDigit = false;
            break;
        }
        return false;
    }
    // The last hex group has no colon after it, so it is stored here.
    if (sawDigit) {
        if (used + 2 > 16) {
            return false;
        }
        bytes[used++] = static_cast<uint8_t>(value >> 8);
        bytes[used++] = static_cast<uint8_t>(value);
    }
    if (gap >= 0) {
        if (used == 16) {
            return false;  // "::" must stand for at least one group
        }
        // Moves the groups after the gap to the end and zeroes the middle. For "1::2", used is 4
        // and gap is 2: two bytes move to offset 14 and the twelve bytes from offset 2 become
        // zero.
        const int moved = used - gap;
        std::memmove(bytes + 16 - moved, bytes + gap, static_cast<size_t>(moved));
        std::memset(bytes + gap, 0, static_cast<size_t>(16 - moved - gap));
        used = 16;
    }
    if (used != 16) {
        return false;
    }
    // The output is written only now, so a malformed text leaves it unchanged.
    std::memcpy(out, bytes, 16);
    return true;
}

// Appends formatted text to a bounded buffer; remembers when it did not fit.
class TextOut {
public:
    TextOut(char* out, int size) : out_(out), size_(size) {
        // With a size of zero or less the buffer is not touched and ok() stays false.
        if (size_ > 0) {
            out_[0] = '\0';
        }
    }
    void add(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
        if (failed_) {
            return;
        }
        const int room = size_ - used_;
        const int n = std::snprintf(out_ + used_, room > 0 ? static_cast<size_t>(room) : 0, format,
                                    a, b, c, d);
        // snprintf returns the length the whole text needs without its terminator, so n equal to
        // room already means a cut. The cut text stays in the buffer, and later additions are
        // skipped so that nothing is appended after a hole.
        if (n < 0 || n >= room) {
            failed_ = true;
            return;
        }
        used_ += n;
    }
    void addText(const char* text) {
        if (failed_) {
            return;
        }
        const int n = static_cast<int>(std::strlen(text));
        if (n >= size_ - used_) {
            failed_ = true;
            return;
        }
        // Copies the terminator too, so the buffer is a complete string after each piece.
        std::memcpy(out_ + used_, text, static_cast<size_t>(n) + 1);
        used_ += n;
    }
    bool ok() const { return !failed_ && size_ > 0; }

private:
    char* out_;
    int size_;
    int used_ = 0;
    bool failed_ = false;
};

// Takes 16 bytes in network order, tries the two forms with a dotted tail first, then hex groups
// with the zero run shortened. On null the buffer may hold a partial text, which KXWInetNtop
// empties.
const char* formatIPv6(const uint8_t* bytes, char* out, int size) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    TextOut text(out, size);
    const bool firstFiveZero =
        groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
    if (firstFiveZero && groups[5] == 0xffff) {
        text.add("::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return text.ok() ? out : nullptr;
    }
    if (firstFiveZero && groups[5] == 0 && groups[6] != 0 && groups[7] != 0) {
        text.add("::%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return text.ok() ? out : nullptr;
    }
    // The longest run of zero groups, the first on ties, becomes "::" when it has two or more.
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        // The strict comparison keeps the earlier of two equally long runs.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // A lone zero group is printed as "0"; a start of -1 never matches a group index below.
    if (bestLength < 2) {
        bestStart = -1;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text.addText("::");
            i += bestLength - 1;
            continue;
        }
        // The "::" already supplies the colon for the group after it. 2001:db8:0:0:1:0:0:1 has its
        // run at 2 with length 2, so group 4 gets no colon and the result is "2001:db8::1:0:0:1".
        if (i > 0 && !(bestStart >= 0 && i == bestStart + bestLength)) {
            text.addText(":");
        }
        text.add("%x", groups[i]);
    }
    return text.ok() ? out : nullptr;
}

// Copies [begin, end) with its terminator when it fits.
bool copyBounded(char* out, int size, const char* begin, size_t length) {
    // A null output means the caller does not want this part, which counts as success.
    if (out == nullptr) {
        return true;
    }
    // The sign is tested first because the cast would turn a negative size into a huge one. A
    // length equal to the size fails too, since the terminator needs a byte.
    if (size <= 0 || length >= static_cast<size_t>(size)) {
        return false;
    }
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return true;
}

// The splitters call this before they start and again after a failed copy, so a failure does not
// leave a host without its path.
void clearOutputs(char* host, int hostSize, char* path, int pathSize) {
    if (host != nullptr && hostSize > 0) {
        host[0] = '\0';
    }
    if (path != nullptr && pathSize > 0) {
        path[0] = '\0';
    }
}

// "%d" after the colon; leaves the port alone when no number follows.
void readPort(const char* afterColon, int* port) {
    if (port == nullptr) {
        return;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an older ERANGE would be
    // mistaken for a failure of this call.
    errno = 0;
    const long value = std::strtol(afterColon, &end, 10);
    // Parsing stops at the first non-digit, so "554/live" gives 554. The value is held to the
    // range of int, not to that of a port; KXWIsPortNumber tests the latter.
    if (end == afterColon || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return;
    }
    *port = static_cast<int>(value);
}

// The authority's ':' counts only before the first '/', so a colon in the path is no port.
const char* authorityColon(const char* rest, const char* slash) {
    const char* colon = std::strchr(rest, ':');
    if (colon != nullptr && slash != nullptr && colon > slash) {
        return nullptr;
    }
    return colon;
}

// The common tail of the rtsp and ssl splitters.
int splitAfterPrefix(const char* prefix, char* host, int hostSize, int* port, char* path,
                     int pathSize, const char* url) {
    if (url == nullptr) {
        return -1;
    }
    // Emptying first is what gives an empty path when the URL has no slash.
    clearOutputs(host, hostSize, path, pathSize);
    const size_t prefixLength = std::strlen(prefix);
    // The prefix is optional: a text without it is split from its first character.
    const char* rest = strncasecmp(url, prefix, prefixLength) == 0 ? url + prefixLength : url;
    const char* slash = std::strchr(rest, '/');
    const char* colon = authorityColon(rest, slash);
    const char* hostEnd = colon != nullptr ? colon : slash;
    if (hostEnd == nullptr) {
        return copyBounded(host, hostSize, rest, std::strlen(rest)) ? 0 : -1;
    }
    if (!copyBounded(host, hostSize, rest, static_cast<size_t>(hostEnd - rest))) {
        clearOutputs(host, hostSize, path, pathSize);
        return -1;
    }
    if (slash != nullptr && !copyBounded(path, pathSize, slash, std::strlen(slash))) {
        clearOutputs(host, hostSize, path, pathSize);
        return -1;
    }
    // Read last, so a failed copy leaves the caller's port as it was.
    if (colon != nullptr) {
        readPort(colon + 1, port);
    }
    return 0;
}

}  // namespace

// ---- socket layer ----

int KXWSocketStartup() {
    // BSD sockets need no start-up; kept so that callers stay the same on every platform.
    return 0;
}

int KXWSetNonBlocking(int socket, int flag) {
    return platform::setNonBlocking(socket, flag != 0);
}

// Call this straight after the failure, since a later socket call may replace the value.
int KXWSocketError() {
    return platform::lastError();
}

int KXWIsSocketRetryError(int code) {
    return platform::isRetryError(code) ? 1 : 0;
}

int KXWSocketPair(int family, int type, int protocol, int sockets[2]) {
    if (sockets == nullptr) {
        platform::setLastError(EINVAL);
        return -1;
    }
    if (protocol != 0 || (family != KXW_AF_UNIX && family != KXW_AF_INET)) {
        platform::setLastError(platform::errorAddressFamilyNotSupported());
        return -1;
    }
    // The pair is built from a temporary listener on the loopback, one socket that connects to it
    // and the one it accepts. KXW_AF_UNIX requests get IPv4 sockets as well.
    const int listener = platform::openSocket(platform::kFamilyInet, type);
    if (listener == platform::kInvalidSocket) {
        return -1;
    }
    int connector = platform::kInvalidSocket;
    int accepted = platform::kInvalidSocket;
    platform::SocketAddress listening;
    platform::SocketAddress connectorLocal;
    platform::SocketAddress acceptedPeer;
    // 0x7F000001 is 127.0.0.1. Port 0 lets the system choose a free port, so the address must be
    // read back before the connector can use it.
    bool ok = platform::bindSocket(listener, platform::makeInet4Address(0x7F000001u, 0)) == 0 &&
              platform::listenSocket(listener, 1) == 0 &&
              platform::localAddress(listener, &listening) == 0;
    if (ok) {
        // The connection completes against the listener's backlog before it is accepted, so a
        // single thread can do both steps in this order.
        connector = platform::openSocket(platform::kFamilyInet, type);
        ok = connector != platform::kInvalidSocket &&
             platform::connectSocket(connector, listening) == 0;
    }
    if (ok) {
        accepted = platform::acceptSocket(listener, &acceptedPeer, false);
        ok = accepted != platform::kInvalidSocket &&
             platform::localAddress(connector, &connectorLocal) == 0;
    }
    // Someone else may have connected to the listener first: both ends must be ours.
    if (ok && (connectorLocal.port != acceptedPeer.port ||
               std::memcmp(connectorLocal.address, acceptedPeer.address, 4) != 0)) {
        platform::setLastError(ECONNABORTED);
        ok = false;
    }
    // Saved before the clean-up, because closing sockets may change the last error; it is put back
    // before the failing return.
    const int error = platform::lastError();
    platform::closeSocket(listener);
    if (!ok) {
        if (connector != platform::kInvalidSocket) {
            platform::closeSocket(connector);
        }
        if (accepted != platform::kInvalidSocket) {
            platform::closeSocket(accepted);
        }
        platform::setLastError(error);
        return -1;
    }
    // Both sockets now belong to the caller, who must close them. On failure the array is left
    // unwritten.
    sockets[0] = connector;
    sockets[1] = accepted;
    return 0;
}

// An address and its adapter name share the same slot index. A failed listing also returns 0, so
// it looks the same as a machine without a matching address.
int KXWGetLocalAddresses(char* addresses, char* adapterNames, int maximum) {
    if (addresses == nullptr || maximum <= 0) {
        return 0;
    }
    std::vector<platform::InterfaceAddress> list;
    if (platform::listInterfaceAddresses(&list) != 0) {
        return 0;
    }
    int count = 0;
    for (const platform::InterfaceAddress& item : list) {
        if (count >= maximum) {
            break;
        }
        if (item.family != platform::kFamilyInet || !item.up) {
            continue;
        }
        char text[KXW_IP_TEXT_SIZE];
        if (KXWInetNtop(KXW_AF_INET, item.address, text, sizeof(text)) == nullptr ||
            std::strcmp(text, "127.0.0.1") == 0) {
            continue;
        }
        std::memcpy(addresses + count * KXW_IP_TEXT_SIZE, text, std::strlen(text) + 1);
        if (adapterNames != nullptr) {
            char* slot = adapterNames + count * KXW_ADAPTER_NAME_SIZE;
            // strncpy adds no terminator when the name fills the space, so the last byte of the
            // slot is set by hand and longer names are cut to 63 characters.
            std::strncpy(slot, item.name.c_str(), KXW_ADAPTER_NAME_SIZE - 1);
            slot[KXW_ADAPTER_NAME_SIZE - 1] = '\0';
        }
        ++count;
    }
    return count;
}

// ---- address, MAC and port texts ----

int KXWFormatIPv4(uint32_t hostOrderAddress, char* out) {
    if (out == nullptr) {
        return -1;
    }
    out[0] = '\0';
    if (hostOrderAddress == 0) {
        return -1;
    }
    std::snprintf(out, KXW_IP_TEXT_SIZE, "%d.%d.%d.%d", (hostOrderAddress >> 24) & 0xFF,
                  (hostOrderAddress >> 16) & 0xFF, (hostOrderAddress >> 8) & 0xFF,
                  hostOrderAddress & 0xFF);
    return 0;
}

int KXWIsIPv4Address(const char* text) {
    uint8_t bytes[4];
    return parseDotted(text, bytes) ? 1 : 0;
}

int KXWIsIPv4Text(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    int dots = 0;
    int digits = 0;
    int value = 0;
    for (const char* p = text;; ++p) {
        if (*p == '.' || *p == '\0') {
            // The terminator takes the same path as a dot so that the last part is range-checked
            // too; the loop ends before value is reset.
            if (value >= 256) {
                return 0;
            }
            if (*p == '\0') {
                break;
            }
            ++dots;
            digits = 0;
            value = 0;
            continue;
        }
        // The limit of three digits keeps value at 999 or less.
        if (!isDigit(*p) || ++digits > 3) {
            return 0;
        }
        value = value * 10 + (*p - '0');
    }
    // `value` now holds the last part.
    return dots == 3 && value >= 1 && value <= 255 ? 1 : 0;
}

// Despite its name this accepts IPv6 texts as well; the version tells them apart and is left
// unchanged when the result is 0.
int KXWIsIPv4Literal(const char* text, int* version) {
    uint8_t bytes[16];
    if (KXWIsIPv4Address(text) != 0) {
        if (version != nullptr) {
            *version = 1;
        }
        return 1;
    }
    if (KXWInetPton(KXW_AF_INET6, text, bytes) == 1) {
        if (version != nullptr) {
            *version = 2;
        }
        return 1;
    }
    return 0;
}

int KXWInetPton(int family, const char* text, void* out) {
    if (family == KXW_AF_INET) {
        // Parsed into a local array first, so a malformed text leaves the caller's bytes
        // unchanged.
        uint8_t bytes[4];
        if (out == nullptr || !parseDotted(text, bytes)) {
            return 0;
        }
        std::memcpy(out, bytes, 4);
        return 1;
    }
    if (family == KXW_AF_INET6) {
        uint8_t bytes[16];
        if (out == nullptr || !parseIPv6(text, bytes)) {
            return 0;
        }
        std::memcpy(out, bytes, 16);
        return 1;
    }
    return -1;
}

const char* KXWInetNtop(int family, const void* address, char* out, int size) {
    if (address == nullptr || out == nullptr || size <= 0) {
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(address);
    if (family == KXW_AF_INET) {
        TextOut text(out, size);
        text.add("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        // Removes the cut text, so a caller that ignores the null result reads an empty string.
        if (!text.ok()) {
            out[0] = '\0';
            return nullptr;
        }
        return out;
    }
    if (family == KXW_AF_INET6) {
        if (formatIPv6(bytes, out, size) == nullptr) {
            out[0] = '\0';
            return nullptr;
        }
        return out;
    }
    return nullptr;
}

int KXWFormatMac(uint64_t value, char separator, char* out) {
    if (out == nullptr) {
        return -1;
    }
    // Seventeen characters and the terminator fill KXW_MAC_TEXT_SIZE exactly. Bits above the low
    // 48 of the value are ignored.
    const char* format =
        separator == '-' ? "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X" : "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X";
    std::snprintf(out, KXW_MAC_TEXT_SIZE, format, static_cast<unsigned>((value >> 40) & 0xFF),
                  static_cast<unsigned>((value >> 32) & 0xFF),
                  static_cast<unsigned>((value >> 24) & 0xFF),
                  static_cast<unsigned>((value >> 16) & 0xFF),
                  static_cast<unsigned>((value >> 8) & 0xFF), static_cast<unsigned>(value & 0xFF));
    return 0;
}

uint32_t KXWIPv4TextToHost(const char* text) {
    uint8_t bytes[4];
    if (!parseDotted(text, bytes)) {
        return 0;
    }
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

int KXWIsIPv6Text(const char* text) {
    uint8_t bytes[16];
    return parseIPv6(text, bytes) ? 1 : 0;
}

int KXWIsNetmaskText(const char* text) {
    // This check must come first: KXWIPv4TextToHost returns 0 for malformed text, and 0 would pass
    // as the mask 0.0.0.0.
    if (KXWIsIPv4Address(text) == 0) {
        return 0;
    }
    const uint32_t mask = KXWIPv4TextToHost(text);
    // Contiguous leading ones: the inverted mask plus one is a power of two (or zero).
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0 ? 1 : 0;
}

int KXWIsPortNumber(int port) {
    return port >= 0 && port < 65536 ? 1 : 0;
}

uint64_t KXWParseMac(const char* text) {
    return KXWParseMacText(text);
}

// ---- URLs ----

const char* KXWSkipUrlScheme(const char* url, int* defaultPort) {
    if (defaultPort != nullptr) {
        *defaultPort = -1;
    }
    if (url == nullptr) {
        return nullptr;
    }
    if (strncasecmp(url, "http://", 7) == 0) {
        if (defaultPort != nullptr) {
            *defaultPort = 80;
        }
        return url + 7;
    }
    if (std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "rtsp://", 7) == 0) {
        if (defaultPort != nullptr) {
            *defaultPort = 443;
        }
        return url + (url[4] == 's' ? 8 : 7);
    }
    return url;
}

int KXWParseHttpUrl(char* host, int hostSize, int* port, char* path, int pathSize,
                    const char* url) {
    if (url == nullptr) {
        return -1;
    }
    clearOutputs(host, hostSize, path, pathSize);
    const char* rest = url;
    // The four letters cover both http and https.
    if (strncasecmp(url, "http", 4) == 0) {
        const char* colon = std::strchr(url, ':');
        // The scheme's "://" is skipped without reading past the end of a cut-short URL.
        if (colon == nullptr || colon[1] == '\0' || colon[2] == '\0') {
            return -1;
        }
        rest = colon + 3;
    }
    const char* slash = std::strchr(rest, '/');
    const char* colon = authorityColon(rest, slash);
    const char* hostEnd = colon != nullptr ? colon : (slash != nullptr ? slash : nullptr);
    // End of the host without port or path, also when neither a colon nor a slash follows.
    const char* bareEnd = hostEnd != nullptr ? hostEnd : rest + std::strlen(rest);
    char bare[KXW_IP_TEXT_SIZE];
    // A host too long for the buffer fails the copy and so counts as a name, which is right
    // because a normal dotted address is far shorter.
    const bool ipv4 = copyBounded(bare, sizeof(bare), rest, static_cast<size_t>(bareEnd - rest)) &&
                      KXWIsIPv4Address(bare) != 0;
    if (!ipv4 && hostEnd == nullptr) {
        return copyBounded(host, hostSize, url, std::strlen(url)) ? 0 : -1;
    }
    const char* hostBegin = ipv4 ? rest : url;
    if (!copyBounded(host, hostSize, hostBegin, static_cast<size_t>(bareEnd - hostBegin)) ||
        (slash != nullptr && !copyBounded(path, pathSize, slash, std::strlen(slash)))) {
        clearOutputs(host, hostSize, path, pathSize);
        return -1;
    }
    if (colon != nullptr) {
        readPort(colon + 1, port);
    }
    return 0;
}

int KXWParseRtspUrl(char* host, int hostSize, int* port, char* path, int pathSize,
                    const char* url) {
    return splitAfterPrefix("rtsp://", host, hostSize, port, path, pathSize, url);
}

int KXWParseSslUrl(char* host, int hostSize, int* port, char* path, int pathSize, const char* url) {
    return splitAfterPrefix("ssl://", host, hostSize, port, path, pathSize, url);
}

char* KXWRedactHostForLog(const char* host, char* out, size_t outSize) {
    // Without room for even a terminator nothing can be written, so the pointer goes back as it
    // came.
    if (out == nullptr || outSize == 0) {
        return out;
    }
    if (host == nullptr) {
        out[0] = '\0';
        return out;
    }
    if (std::strstr(host, "://") != nullptr) {
        return KXWLogRedactUrl(host, out, outSize);
    }
    // Give a bare "user:password@host/path" a scheme so that its user-info is found, then drop
    // the scheme again.
    constexpr char kScheme[] = "x://";
    constexpr size_t kSchemeLength = sizeof(kScheme) - 1;
    std::vector<char> withScheme(kSchemeLength + std::strlen(host) + 1);
    std::memcpy(withScheme.data(), kScheme, kSchemeLength);
    std::memcpy(withScheme.data() + kSchemeLength, host, std::strlen(host) + 1);
    // The extra room makes up for the scheme that is dropped afterwards, so the caller's whole
    // size remains usable.
    std::vector<char> redacted(outSize + kSchemeLength);
    KXWLogRedactUrl(withScheme.data(), redacted.data(), redacted.size());
    // The redacted text starts with the whole scheme (the buffer holds it and more) and is
    // terminated inside its buffer.
    const char* text = redacted.data() + kSchemeLength;
    // After the scheme exactly outSize bytes remain in the buffer, which bounds the scan. The
    // second limit reserves the terminator, so a longer text is cut.
    const size_t length = std::min(strnlen(text, outSize), outSize - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}
