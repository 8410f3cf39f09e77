#pragma once

#include <cstddef>
#include <cstdint>

// Network helpers shared by the clients and the rest of the system: socket start-up and
// options, the machine's IPv4 addresses, address, MAC and port texts, and URL splitting.
// Results are 0 (or 1 for a "yes" check) for success and -1 for failure unless noted.

// Address families of KXWInetPton, KXWInetNtop and KXWSocketPair, with this platform's values.
constexpr int KXW_AF_UNIX = 1;
constexpr int KXW_AF_INET = 2;
constexpr int KXW_AF_INET6 = 10;

// Room for any IPv4 or IPv6 address text with its terminator.
constexpr int KXW_IP_TEXT_SIZE = 48;
// One slot of the adapter names of KXWGetLocalAddresses.
constexpr int KXW_ADAPTER_NAME_SIZE = 64;
// A MAC text of KXWFormatMac with its terminator.
constexpr int KXW_MAC_TEXT_SIZE = 18;

// ---- socket layer ----

// Prepares the socket layer; may be called any number of times. 0.
int KXWSocketStartup();
// The socket's non-blocking mode: 0, or -1.
int KXWSetNonBlocking(int socket, int flag);
// The error of the last failed socket call on this thread.
int KXWSocketError();
// 1 for the errors after which a non-blocking call is simply made again (would block, connect
// in progress, interrupted), else 0.
int KXWIsSocketRetryError(int code);
// Two connected stream sockets over the IPv4 loopback (sockets[0] connected to sockets[1]).
// A non-zero protocol or a family other than KXW_AF_UNIX or KXW_AF_INET fails with the
// unsupported-family error; other failures leave their error in KXWSocketError(). 0, or -1.
int KXWSocketPair(int family, int type, int protocol, int sockets[2]);

// Writes the IPv4 addresses of the adapters that are up, except "127.0.0.1", into consecutive
// KXW_IP_TEXT_SIZE-byte slots of `addresses`, and, when `adapterNames` is given, each one's
// adapter name into consecutive KXW_ADAPTER_NAME_SIZE-byte slots; at most `maximum` of them.
// Returns the number written.
int KXWGetLocalAddresses(char* addresses, char* adapterNames, int maximum);

// ---- address, MAC and port texts ----

// "%d.%d.%d.%d" from the most significant byte into `out` (KXW_IP_TEXT_SIZE bytes). The output
// is emptied first; -1 for a null output or the address 0.
int KXWFormatIPv4(uint32_t hostOrderAddress, char* out);
// 1 for exactly four decimal numbers 0..255 separated by dots with nothing after them.
int KXWIsIPv4Address(const char* text);
// 1 for a text of digits and exactly three dots whose parts have at most three digits and are
// below 256, the last one 1..255 (an empty part counts as 0).
int KXWIsIPv4Text(const char* text);
// 1 with version 1 for an IPv4 address, 1 with version 2 for an IPv6 address, else 0. The
// version output may be null.
int KXWIsIPv4Literal(const char* text, int* version);
// (Port texts: KXWIsPortText in kxwcheck.h.)
// KXW_AF_INET: the four-number check, 4 bytes written in network order; KXW_AF_INET6: up to
// eight groups of at most four hex digits, one "::" for a run of zero groups and an optional
// dotted IPv4 tail, 16 bytes written. 1 written, 0 malformed, -1 for another family.
int KXWInetPton(int family, const char* text, void* out);
// The text of a 4- or 16-byte network-order address; `out`, or null when the text and its
// terminator do not fit in `size` or the family is unknown.
const char* KXWInetNtop(int family, const void* address, char* out, int size);
// Six upper-case hex pairs, most significant first, joined by '-' when the separator is '-',
// else by ':' (KXW_MAC_TEXT_SIZE bytes). 0, -1 for a null output.
int KXWFormatMac(uint64_t value, char separator, char* out);
// The host-order value of a dotted IPv4 text, 0 when it is not one.
uint32_t KXWIPv4TextToHost(const char* text);
// 1 when the text is an IPv6 address.
int KXWIsIPv6Text(const char* text);
// 1 for an IPv4 address whose bits are contiguous leading ones (0.0.0.0 included).
int KXWIsNetmaskText(const char* text);
// 1 for 0..65535.
int KXWIsPortNumber(int port);
// Six groups of two hex digits separated by '-' or ':' as a 48-bit value; 0 when malformed.
uint64_t KXWParseMac(const char* text);

// ---- URLs ----

// Skips "http://" (any case, port 80), "https://" or "rtsp://" (port 443); any other text is
// returned unchanged with port -1. The port output may be null. Null for a null URL.
const char* KXWSkipUrlScheme(const char* url, int* defaultPort);

// The URL splitters write the host, the port after a ':' of the authority (left unchanged when
// the URL gives none) and the path from the first '/' (empty when there is none). Any output
// may be null; a text that does not fit its size empties the outputs and fails with -1.
//
// http and https: after an "http..." scheme the host is taken up to ':' or '/'. An IPv4 host
// is given bare; a host name keeps the URL's scheme prefix (callers drop it with
// KXWSkipUrlScheme). Without ':' and '/' the whole URL is the host. -1 for a null URL or a
// scheme without "://".
int KXWParseHttpUrl(char* host, int hostSize, int* port, char* path, int pathSize, const char* url);
// rtsp: skips "rtsp://" (any case); host up to ':' or '/' (all the rest without either). -1 for
// a null URL.
int KXWParseRtspUrl(char* host, int hostSize, int* port, char* path, int pathSize, const char* url);
// The same with "ssl://".
int KXWParseSslUrl(char* host, int hostSize, int* port, char* path, int pathSize, const char* url);

// Copies a host name or URL for the log with its credentials masked (KXWLogRedactUrl, also for
// a text without a scheme). Always terminated; returns `out`.
char* KXWRedactHostForLog(const char* host, char* out, size_t outSize);
