#pragma once

// A TLS 1.3 server for the client's tests, built from our own primitives (key schedule, group
// 23's one-shot exchange, verify data). It answers a ClientHello with a ServerHello or a retry
// request, writes its epoch-2 flight, and checks the client's Finished. Its settings and the
// hooks on each message let a test make it misbehave in one place.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/tls/tls_alloc.h"
#include "net/tls/tls_crypto.h"
#include "net/tls/tls_primitives.h"

namespace tlstest {

inline std::string u8(unsigned v) {
    return std::string(1, static_cast<char>(v));
}
inline std::string u16(unsigned v) {
    return u8(v >> 8) + u8(v & 0xFF);
}
inline std::string u24(size_t v) {
    return u8((v >> 16) & 0xFF) + u16(v & 0xFFFF);
}
inline std::string u32(uint32_t v) {
    return u16(v >> 16) + u16(v & 0xFFFF);
}
inline std::string block8(const std::string& s) {
    return u8(static_cast<unsigned>(s.size())) + s;
}
inline std::string block16(const std::string& s) {
    return u16(static_cast<unsigned>(s.size())) + s;
}
inline std::string block24(const std::string& s) {
    return u24(s.size()) + s;
}
inline std::string ext(unsigned type, const std::string& data) {
    return u16(type) + block16(data);
}
inline std::string handshake(unsigned type, const std::string& body) {
    return u8(type) + block24(body);
}

const std::string kHelloRetryRandom(
    "\xCF\x21\xAD\x74\xE5\x9A\x61\x11\xBE\x1D\x8C\x02\x1E\x65\xB8\x91"
    "\xC2\xA2\x11\x16\x7A\xBB\x8C\x5E\x07\x9E\x09\xE2\xC8\xA8\x33\x9C",
    32);

// The parts of a ClientHello the server needs.
struct ParsedClientHello {
    bool ok = false;
    std::string random;
    std::string sessionId;
    std::vector<uint16_t> suites;
    std::vector<std::pair<uint16_t, std::string>> extensions;
    uint16_t group = 0;
    std::string keyShare;

    const std::string* find(uint16_t type) const {
        for (const auto& e : extensions) {
            if (e.first == type) {
                return &e.second;
            }
        }
        return nullptr;
    }
};

inline ParsedClientHello parseClientHello(const std::string& m) {
    ParsedClientHello ch;
    auto at = [&m](size_t i) { return static_cast<uint8_t>(m[i]); };
    if (m.size() < 4 + 2 + 32 + 1 || at(0) != 1) {
        return ch;
    }
    size_t p = 4 + 2;
    ch.random = m.substr(p, 32);
    p += 32;
    const size_t sid = at(p++);
    ch.sessionId = m.substr(p, sid);
    p += sid;
    const size_t suites = (at(p) << 8) | at(p + 1);
    p += 2;
    for (size_t i = 0; i < suites; i += 2) {
        ch.suites.push_back(static_cast<uint16_t>((at(p + i) << 8) | at(p + i + 1)));
    }
    p += suites;
    p += 1 + at(p);  // compression methods
    const size_t extEnd = p + 2 + ((at(p) << 8) | at(p + 1));
    p += 2;
    while (p + 4 <= extEnd && extEnd <= m.size()) {
        const uint16_t type = static_cast<uint16_t>((at(p) << 8) | at(p + 1));
        const size_t len = (at(p + 2) << 8) | at(p + 3);
        ch.extensions.emplace_back(type, m.substr(p + 4, len));
        if (type == 51 && len >= 6) {
            const std::string& d = ch.extensions.back().second;
            ch.group = static_cast<uint16_t>((static_cast<uint8_t>(d[2]) << 8) |
                                             static_cast<uint8_t>(d[3]));
            ch.keyShare = d.substr(6);
        }
        p += 4 + len;
    }
    ch.ok = p == m.size();
    return ch;
}

class ScriptedServer {
public:
    // What the server does; tests change these before the handshake.
    bool sendRetry = false;           // answer the first ClientHello with a retry request
    uint16_t retryGroup = 23;         // the group the retry request names
    std::string retryCookie = "ck";   // empty: no cookie extension
    uint16_t suite = 0x003D;          // the suite the ServerHello names
    bool echoSessionId = true;        // false: a different legacy session id
    bool requestCertificate = false;  // send a CertificateRequest
    std::string encryptedExtensions;  // extra entries of EncryptedExtensions
    // Resumption: the key of a ticket this server gave earlier (empty: it knows none). A
    // ClientHello offering it with the right binder resumes; its early data is then taken when
    // acceptEarlyData.
    std::string psk;
    bool acceptEarlyData = false;
    // Last-minute edits of a message before it is sent (type, bytes).
    std::function<void(unsigned, std::string*)> edit;

    // Secrets of the schedule and the traffic secrets, for the tests to compare.
    std::string sharedSecret, earlySecret, handshakeSecret, masterSecret;
    std::string clientHs, serverHs, clientAp, serverAp;
    std::vector<std::string> clientHellos;
    bool resumed = false;            // the handshake used the ticket's key
    bool earlyDataAccepted = false;  // and took the early data
    std::string clientEarly;         // "c e traffic", when it did
    std::string resumptionSecret;    // "res master", once the client's Finished checked

    // A NewSessionTicket (an early_data extension when maxEarlyData is not 0).
    static std::string newSessionTicket(uint32_t lifetime, uint32_t ageAdd,
                                        const std::string& nonce, const std::string& ticket,
                                        uint32_t maxEarlyData) {
        return handshake(4, u32(lifetime) + u32(ageAdd) + block8(nonce) + block16(ticket) +
                                block16(maxEarlyData != 0 ? ext(42, u32(maxEarlyData)) : ""));
    }

    // The key of the ticket with this nonce, from this handshake's resumption secret.
    std::string ticketKey(const std::string& nonce) const {
        char out[32];
        tls_hkdf_expand_label(
            tls_aes256cbc_sha256.hash, out, 32,
            tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(resumptionSecret.data())), 32},
            "resumption",
            tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(nonce.data())), nonce.size()},
            nullptr);
        return std::string(out, 32);
    }

    ScriptedServer() {
        sched_ = tls_key_schedule_new(&tls_aes256cbc_sha256, nullptr, nullptr);
        tls_key_schedule_extract(sched_, tls_iovec{nullptr, 0});
        earlySecret = secret();
    }
    ~ScriptedServer() { tls_key_schedule_free(sched_); }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // The reply to a ClientHello: a retry request or the ServerHello (epoch 0).
    std::string onClientHello(const std::string& clientHello) {
        clientHellos.push_back(clientHello);
        const ParsedClientHello ch = parseClientHello(clientHello);
        if (!psk.empty() && ch.find(41) != nullptr && !sendRetry && binderMatches(clientHello)) {
            resumed = true;
            tls_key_schedule_free(sched_);
            sched_ = tls_key_schedule_new(&tls_aes256cbc_sha256, nullptr, nullptr);
            tls_key_schedule_extract(sched_, iovec(psk));
            earlySecret = secret();
        }
        tls_key_schedule_update_hash(sched_, clientHello.data(), clientHello.size());
        if (resumed && acceptEarlyData && ch.find(42) != nullptr) {
            earlyDataAccepted = true;
            clientEarly = derive("c e traffic");
        }
        if (sendRetry && clientHellos.size() == 1) {
            std::string exts = ext(43, u16(0x0304)) + ext(51, u16(retryGroup));
            if (!retryCookie.empty()) {
                exts += ext(44, block16(retryCookie));
            }
            std::string msg = handshake(2, u16(0x0303) + kHelloRetryRandom + block8(ch.sessionId) +
                                               u16(suite) + u8(0) + block16(exts));
            finish(2, &msg);
            tls_key_schedule_rewind_for_retry(sched_);
            tls_key_schedule_update_hash(sched_, msg.data(), msg.size());
            return msg;
        }
        tls_iovec pub{nullptr, 0};
        tls_iovec shared{nullptr, 0};
        tls_iovec peer{reinterpret_cast<uint8_t*>(const_cast<char*>(ch.keyShare.data())),
                       ch.keyShare.size()};
        tls_group23.exchange(&tls_group23, &pub, &shared, peer);
        const std::string pubKey(reinterpret_cast<char*>(pub.base), pub.len);
        sharedSecret.assign(reinterpret_cast<char*>(shared.base), shared.len);
        tls_release(pub.base);
        tls_clear_memory(shared.base, shared.len);
        tls_release(shared.base);
        std::string sessionId = ch.sessionId;
        if (!echoSessionId && !sessionId.empty()) {
            sessionId[0] = static_cast<char>(sessionId[0] ^ 1);
        }
        std::string exts = ext(51, u16(23) + block16(pubKey)) + ext(43, u16(0x0304));
        if (resumed) {
            exts += ext(41, u16(0));
        }
        std::string msg = handshake(2, u16(0x0303) + std::string(32, '\x5a') + block8(sessionId) +
                                           u16(suite) + u8(0) + block16(exts));
        finish(2, &msg);
        tls_key_schedule_update_hash(sched_, msg.data(), msg.size());
        tls_key_schedule_extract(
            sched_, tls_iovec{reinterpret_cast<uint8_t*>(&sharedSecret[0]), sharedSecret.size()});
        handshakeSecret = secret();
        clientHs = derive("c hs traffic");
        serverHs = derive("s hs traffic");
        return msg;
    }

    // EncryptedExtensions, the optional CertificateRequest, Certificate and CertificateVerify
    // (epoch 2), without the Finished.
    std::vector<std::string> flightBeforeFinished() {
        std::vector<std::string> msgs;
        msgs.push_back(
            handshake(8, block16(encryptedExtensions + (earlyDataAccepted ? ext(42, "") : ""))));
        // A resumed session sends no certificate.
        if (!resumed) {
            if (requestCertificate) {
                msgs.push_back(handshake(
                    13, block8("") + block16(ext(13, block16(u16(0x0804) + u16(0x0403))))));
            }
            msgs.push_back(handshake(11, block8("") + block24(block24("a certificate") + u16(0))));
            msgs.push_back(handshake(15, u16(0x0804) + block16("a signature")));
        }
        for (size_t i = 0; i < msgs.size(); ++i) {
            finish(static_cast<uint8_t>(msgs[i][0]), &msgs[i]);
            tls_key_schedule_update_hash(sched_, msgs[i].data(), msgs[i].size());
        }
        return msgs;
    }

    // The server's Finished; afterwards the master and application secrets.
    std::string finished() {
        char verify[32];
        tls_calc_verify_data(verify, sched_, serverHs.data());
        std::string msg = handshake(20, std::string(verify, 32));
        finish(20, &msg);
        tls_key_schedule_update_hash(sched_, msg.data(), msg.size());
        tls_key_schedule_extract(sched_, tls_iovec{nullptr, 0});
        masterSecret = secret();
        serverAp = derive("s ap traffic");
        clientAp = derive("c ap traffic");
        return msg;
    }

    // The whole epoch-2 flight in one string.
    std::string flight() {
        std::string all;
        for (const std::string& m : flightBeforeFinished()) {
            all += m;
        }
        return all + finished();
    }

    // Checks the client's epoch-2 bytes: its Certificate when one was requested, then its
    // Finished over the transcript.
    bool acceptClientFlight(std::string bytes) {
        if (requestCertificate && !resumed) {
            const std::string expected("\x0b\x00\x00\x04\x00\x00\x00\x00", 8);
            if (bytes.compare(0, 8, expected) != 0) {
                return false;
            }
            tls_key_schedule_update_hash(sched_, bytes.data(), 8);
            bytes.erase(0, 8);
        }
        char verify[32];
        tls_calc_verify_data(verify, sched_, clientHs.data());
        if (bytes != handshake(20, std::string(verify, 32))) {
            return false;
        }
        tls_key_schedule_update_hash(sched_, bytes.data(), bytes.size());
        resumptionSecret = derive("res master");
        return true;
    }

private:
    tls_key_schedule* sched_;

    static tls_iovec iovec(const std::string& s) {
        return tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size()};
    }

    // The binder ends the ClientHello (one identity, so one binder: 2 + 1 + 32 bytes); it is
    // the Finished-style MAC, under the key's binder key, of everything before the binders.
    bool binderMatches(const std::string& hello) const {
        constexpr size_t kBinders = 2 + 1 + 32;
        if (hello.size() < kBinders) {
            return false;
        }
        const tls_hash_algorithm* algo = tls_aes256cbc_sha256.hash;
        tls_key_schedule* early = tls_key_schedule_new(&tls_aes256cbc_sha256, nullptr, nullptr);
        tls_key_schedule_extract(early, iovec(psk));
        uint8_t binderKey[32];
        tls_hkdf_expand_label(algo, binderKey, 32, tls_iovec{early->secret, 32}, "res binder",
                              tls_iovec{const_cast<uint8_t*>(algo->empty_digest), 32}, nullptr);
        tls_key_schedule_update_hash(early, hello.data(), hello.size() - kBinders);
        char binder[32];
        tls_calc_verify_data(binder, early, binderKey);
        tls_key_schedule_free(early);
        return hello.compare(hello.size() - 32, 32, std::string(binder, 32)) == 0;
    }

    std::string secret() const {
        return std::string(reinterpret_cast<const char*>(sched_->secret), 32);
    }
    std::string derive(const char* label) {
        char out[32];
        tls_derive_secret(sched_, out, label);
        return std::string(out, 32);
    }
    void finish(unsigned type, std::string* msg) {
        if (edit) {
            edit(type, msg);
        }
    }
};

}  // namespace tlstest
