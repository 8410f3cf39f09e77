/*
 * Starts a scripted TLS peer as a child process and reads back what it saw. The constructor turns
 * the entries into a JSON script file, launches the peer and learns its port; afterwards the query
 * methods parse the process's printed lines afresh on each call, so their results can grow while a
 * test runs. The certificates are shared by the whole test program through pki(), and the socket
 * helpers play the client on the loopback side.
 */
#pragma once

// The relay peer (tests/peers/relay_peer.py) as the relay connection's tests drive it: a test CA
// registered with the TLS store, the peer started from a script of scripted answers, and the
// bridge client's helpers.

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "peers/process.h"
#include "peers/servers.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"

namespace relaytest {

// Four certificates for different handshake outcomes: leaf names the loopback host, otherName has
// the same issuer but names another host, and unknownCa is signed by itself rather than by root.
// Check made before relying on them, because the chain of calls stops at the first failure.
struct Pki {
    peers::OpensslPki pki{"relaypki"};
    peers::CertFiles root, leaf, otherName, unknownCa;
    bool made = false;
    Pki() {
        made = pki.makeRoot("root", &root) &&
               pki.makeLeaf("relay", root, "DNS:localhost,IP:127.0.0.1", &leaf) &&
               pki.makeLeaf("other", root, "DNS:other.example,IP:192.0.2.1", &otherName) &&
               pki.makeSelfSigned("self", "IP:127.0.0.1", &unknownCa);
        if (made) {
            const std::string pem = testenv::readFile(root.cert);
            made = KXSSLContextStore::Get()->AddDomain("127.0.0.1", pem.c_str()) == 0;
        }
    }
};

// The static is built on the first call and kept until the program ends, so certificates are
// generated and the root registered once, however many peers are started.
inline const Pki& pki() {
    static const Pki made;
    return made;
}

// One scripted answer, written to the peer's script in list order. The fields split and bodyMatch
// reach the script only when set; the others are written with their defaults.
struct Entry {
    std::string match;
    std::string reply;
    long stream = 0;
    std::string after = "keep";
    bool repeat = false;
    int split = 0;
    std::string bodyMatch = "";  // text the body must hold as well
};

class RelayPeer {
public:
    // `extra`: further arguments of the peer (--hangup, --drop-from, --slow-tls, --keylog).
    explicit RelayPeer(const std::vector<Entry>& script, const peers::CertFiles* cert = nullptr,
                       const std::vector<std::string>& extra = {}) {
        const peers::CertFiles& files = cert != nullptr ? *cert : pki().leaf;
        const std::string dir = testenv::makeTempDir("relaypeer");
        cJSON* list = cJSON_CreateArray();
        for (const Entry& e : script) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "match", e.match.c_str());
            cJSON_AddStringToObject(item, "reply", e.reply.c_str());
            cJSON_AddNumberToObject(item, "stream", static_cast<double>(e.stream));
            cJSON_AddStringToObject(item, "after", e.after.c_str());
            cJSON_AddBoolToObject(item, "repeat", e.repeat);
            if (e.split > 0) {
                cJSON_AddNumberToObject(item, "split", e.split);
            }
            if (!e.bodyMatch.empty()) {
                cJSON_AddStringToObject(item, "body_match", e.bodyMatch.c_str());
            }
            cJSON_AddItemToArray(list, item);
        }
        char* text = cJSON_PrintUnformatted(list);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the peer is started to read it.
        std::ofstream(dir + "/script") << text;
        cJSON_free(text);
        // The list owns the items added to it, so one delete frees them all; the printed text is a
        // separate allocation.
        cJSON_Delete(list);
        std::vector<std::string> args = {"--cert",   files.cert,      "--key",      files.key,
                                         "--script", dir + "/script", "--lifetime", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The port is known only from here on, after the script was written. Test started() before
        // using port(), which is 0 until the peer reports one.
        started_ = peers::startPythonPeer(&process_, "relay_peer.py", args, &port_);
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    // Heads (and bodies) in the order the peer read them.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::vector<std::pair<std::string, std::string>> seen;
        const std::string out = process_.output();
        size_t at = 0;
        // Each request is one line, "REQ " and then JSON. With the line at 10 and its newline at
        // 50, the JSON starts at 14 and is 36 characters long.
        while ((at = out.find("REQ ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            cJSON* root = cJSON_Parse(out.substr(at + 4, end - at - 4).c_str());
            const cJSON* head = cJSON_GetObjectItemCaseSensitive(root, "head");
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(root, "body");
            // The cJSON getters and type checks accept null, so a line that does not parse gives
            // two empty strings instead of a crash.
            seen.emplace_back(cJSON_IsString(head) ? head->valuestring : "",
                              cJSON_IsString(body) ? body->valuestring : "");
            cJSON_Delete(root);
            at = end;
        }
        return seen;
    }
    // Lines the peer printed that start with `word` ("DROP", "HANGUP").
    int lines(const std::string& word) const {
        int n = 0;
        const std::string out = process_.output();
        for (size_t at = 0; (at = out.find(word + " ", at)) != std::string::npos; ++at) {
            // Counts a match only at the start of a line, so the same word in the middle of
            // another line adds nothing.
            n += at == 0 || out[at - 1] == '\n' ? 1 : 0;
        }
        return n;
    }
    // When the peer read each request holding `part` (seconds of its monotonic clock).
    std::vector<double> times(const std::string& part) const {
        std::vector<double> at;
        const std::string out = process_.output();
        for (size_t from = 0; (from = out.find("REQ ", from)) != std::string::npos; ++from) {
            const size_t end = out.find('\n', from);
            cJSON* root = cJSON_Parse(out.substr(from + 4, end - from - 4).c_str());
            const cJSON* head = cJSON_GetObjectItemCaseSensitive(root, "head");
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(root, "body");
            const cJSON* when = cJSON_GetObjectItemCaseSensitive(root, "at");
            const std::string text = std::string(cJSON_IsString(head) ? head->valuestring : "") +
                                     (cJSON_IsString(body) ? body->valuestring : "");
            // Head and body are searched as one joined text, and a line without a numeric time is
            // skipped.
            if (cJSON_IsNumber(when) && text.find(part) != std::string::npos) {
                at.push_back(when->valuedouble);
            }
            cJSON_Delete(root);
        }
        return at;
    }
    // The most that one stream of the peer had written so far: its last "SENT" line.
    long streamed() const {
        const std::string out = process_.output();
        const size_t at = out.rfind("\nSENT ");
        if (at == std::string::npos) {
            return 0;
        }
        // Skips the six characters of the marker and then the first field. For "\nSENT 3 4096"
        // found at 0, the search starts at 6, finds the space at 7, and the number is read from 8,
        // giving 4096.
        const size_t bytes = out.find(' ', at + 6);
        return bytes == std::string::npos ? 0 : std::atol(out.c_str() + bytes + 1);
    }
    // The number of the connection that carried the first request holding `part` (0: none);
    // the peer numbers connections from 1 as it accepts them.
    int connectionOf(const std::string& part) const {
        const std::string out = process_.output();
        int conn = 0;
        // The loop ends once conn is non-zero, which works because 0 is never a connection's
        // number.
        for (size_t from = 0; conn == 0 && (from = out.find("REQ ", from)) != std::string::npos;
             ++from) {
            const size_t end = out.find('\n', from);
            cJSON* root = cJSON_Parse(out.substr(from + 4, end - from - 4).c_str());
            const cJSON* head = cJSON_GetObjectItemCaseSensitive(root, "head");
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(root, "body");
            const cJSON* number = cJSON_GetObjectItemCaseSensitive(root, "conn");
            const std::string text = std::string(cJSON_IsString(head) ? head->valuestring : "") +
                                     (cJSON_IsString(body) ? body->valuestring : "");
            if (cJSON_IsNumber(number) && text.find(part) != std::string::npos) {
                conn = number->valueint;
            }
            cJSON_Delete(root);
        }
        return conn;
    }
    // Counts requests that hold the text, not occurrences: a request with the text twice adds 1.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& [head, body] : requests()) {
            n += (head + body).find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    peers::Process process_;
    int port_ = 0;
    bool started_ = false;
};

// The {port} mark stays literal here because the script is written before the peer's port is
// known. The path is inserted into the JSON unescaped, so it must not hold quotes or backslashes.
inline std::string urlReply(const std::string& path = "/relay/live?channel=3") {
    return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
           R"({"error_code":0,"result":{"cookie":"SC=1","url":"https://127.0.0.1:{port})" +
           path + R"("}})";
}

inline std::string jsonReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Returns a connected loopback socket that the caller must close, or -1 after closing it here.
inline int connectBridge(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    // Limits each receive to 20 seconds, so a stalled stream ends readExactly() with a short
    // result instead of hanging the test.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

inline std::string readExactly(int fd, size_t size) {
    std::string out;
    out.reserve(size);
    char buffer[65536];
    while (out.size() < size) {
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. For 70000 bytes, a full first read of 65536 leaves a request for 4464.
        const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - out.size()), 0);
        // Zero means the other side closed, and a negative value is an error or the timeout. Both
        // return what has arrived, so callers must compare the size.
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Expects byte i to be i % 251, counted from the start of the data: 250 is followed by 0 at index
// 251. As 65536 % 251 is 25, a lost 64 KiB block shifts the values and is noticed. Empty data
// passes, so check the size as well.
inline bool isPattern(const std::string& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        // The cast matters where char is signed: a byte of 200 would otherwise compare as a
        // negative number and never match.
        if (static_cast<unsigned char>(data[i]) != i % 251) {
            return false;
        }
    }
    return true;
}

}  // namespace relaytest
