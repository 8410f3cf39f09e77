// The TLS client against the scripted server: the ClientHello, full handshakes with and
// without a retry or a certificate request, the hook's order, every refusal the client owes
// the devices' servers, and what the stack leaves in the blocks it releases.

#include "net/tls/tls_client.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/tls/tls_alloc.h"
#include "support/log_capture.h"
#include "support/crypto_reference.h"
#include "tls_scripted_server.h"

namespace {

using testenv::fromHex;
using testenv::toHex;
using namespace tlstest;

int countingRandom(void* buf, size_t len) {
    static uint8_t next = 0;
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < len; ++i) {
        p[i] = next++;
    }
    return 0;
}

struct HookCall {
    int isEnc;
    size_t epoch;
    std::string secret;
};

std::vector<HookCall>& hookCalls() {
    static std::vector<HookCall> calls;
    return calls;
}

int recordingHook(tls_context*, tls_connection*, int isEnc, size_t epoch, const void* secret) {
    hookCalls().push_back({isEnc, epoch, std::string(static_cast<const char*>(secret), 32)});
    return 0;
}

// One client connection with its send buffer; each call returns what it wrote per epoch.
class Client {
public:
    tls_context ctx = tls_default_context();
    tls_connection* tls = nullptr;
    tls_handshake_properties props{};
    std::array<std::string, 4> sent;  // per epoch, of the last call

    explicit Client(bool withHook = true) {
        hookCalls().clear();
        if (withHook) {
            ctx.update_traffic_key = recordingHook;
        }
    }
    ~Client() { tls_free(tls); }

    void open(const char* serverName = nullptr) {
        tls = tls_new(&ctx, 0);
        ASSERT_NE(nullptr, tls);
        if (serverName != nullptr) {
            ASSERT_EQ(0, tls_set_server_name(tls, serverName, 0));
        }
    }
    int start() { return call(0, nullptr, 0); }
    int feed(size_t epoch, const std::string& bytes) {
        return call(epoch, bytes.data(), bytes.size());
    }

private:
    int call(size_t epoch, const void* input, size_t len) {
        uint8_t storage[256];
        tls_buffer buf;
        tls_buffer_init(&buf, storage, sizeof(storage));
        size_t offsets[5] = {};
        const int ret = tls_handle_message(tls, &buf, offsets, epoch, input, len, &props);
        for (size_t e = 0; e < 4; ++e) {
            sent[e].assign(reinterpret_cast<char*>(buf.base) + offsets[e],
                           offsets[e + 1] - offsets[e]);
        }
        EXPECT_EQ(buf.off, offsets[4]);
        tls_buffer_dispose(&buf);
        return ret;
    }
};

// Runs a handshake to the end: ClientHello, ServerHello, the server's flight, the client's
// Finished checked by the server.
void fullHandshake(Client& c, ScriptedServer& s) {
    ASSERT_EQ(514, c.start());
    std::string reply = s.onClientHello(c.sent[0]);
    if (s.sendRetry) {
        ASSERT_EQ(514, c.feed(0, reply));
        reply = s.onClientHello(c.sent[0]);
    }
    ASSERT_EQ(514, c.feed(0, reply));
    ASSERT_EQ(0, c.feed(2, s.flight()));
    EXPECT_TRUE(s.acceptClientFlight(c.sent[2]));
    EXPECT_TRUE(tls_handshake_is_complete(c.tls));
}

}  // namespace

// With an injected random source the ClientHello is byte for byte the golden one: extensions
// 51, 0, 43, 13, 10, then the caller's extra one.
TEST(TlsClientTest, ClientHelloGoldenVector) {
    Client c;
    c.ctx.random_bytes = countingRandom;
    c.open("device.local");
    uint8_t extra[] = {1, 2, 3};
    tls_raw_extension extensions[] = {{0xffa5, {extra, 3}}, {0xffff, {nullptr, 0}}};
    c.props.additional_extensions = extensions;
    ASSERT_EQ(514, c.start());
    EXPECT_EQ(
        "0100009d0303000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202021222324"
        "25262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f0002003d010000520033000f000d001700"
        "0933250000000000000000000011000f00000c6465766963652e6c6f63616c002b00090803047f1c7f1b7f1a"
        "000d000a00080804040304010201000a000400020017ffa50003010203",
        toHex(c.sent[0]));
    EXPECT_EQ(1, c.tls->state);
    EXPECT_EQ(0u, tls_get_read_epoch(c.tls));
    // A second ClientHello is not written on request.
    EXPECT_EQ(10, c.start());
}

// An IPv4 or IPv6 literal is not sent as the server name, and an EncryptedExtensions carrying
// server_name is then refused with 47; with a real name it is accepted.
TEST(TlsClientTest, ServerNameLiteralsAreNotSent) {
    for (const char* name : {"192.168.1.20", "fe80::1", "device.local"}) {
        SCOPED_TRACE(name);
        const bool literal = std::strcmp(name, "device.local") != 0;
        Client c;
        ScriptedServer s;
        s.encryptedExtensions = ext(0, "");
        c.open(name);
        ASSERT_EQ(514, c.start());
        EXPECT_EQ(!literal, parseClientHello(c.sent[0]).find(0) != nullptr);
        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        EXPECT_EQ(literal ? 47 : 514, c.feed(2, s.flightBeforeFinished()[0]));
    }
}

// A full handshake: the hook sees (receive, 2), (send, 2), (receive, 3), (send, 3) in that
// order with the server's secrets; the suite is 0x003D and the read epoch ends at 3.
TEST(TlsClientTest, FullHandshakeNotifiesTheHookInOrder) {
    Client c;
    ScriptedServer s;
    c.open("device.local");
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    ASSERT_EQ(4u, hookCalls().size());
    const std::pair<int, size_t> order[] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
    const std::string secrets[] = {s.serverHs, s.clientHs, s.serverAp, s.clientAp};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(order[i].first, hookCalls()[i].isEnc) << i;
        EXPECT_EQ(order[i].second, hookCalls()[i].epoch) << i;
        EXPECT_EQ(toHex(secrets[i]), toHex(hookCalls()[i].secret)) << i;
    }
    EXPECT_EQ(0x003D, tls_get_cipher_suite(c.tls)->id);
    EXPECT_EQ(3u, tls_get_read_epoch(c.tls));
    EXPECT_EQ(0, tls_is_server(c.tls));
    EXPECT_EQ(&c.ctx, tls_get_context(c.tls));
    *tls_get_data_slot(c.tls) = &c;
    EXPECT_EQ(&c, c.tls->data_ptr);
    // The handshake's own bytes came only at epochs 0 and 2.
    EXPECT_TRUE(c.sent[0].empty() && c.sent[1].empty() && c.sent[3].empty());
}

// Server messages handed in one byte per call complete the handshake.
TEST(TlsClientTest, OneBytePerCallCompletes) {
    Client c;
    ScriptedServer s;
    c.open();
    ASSERT_EQ(514, c.start());
    const std::string hello = s.onClientHello(c.sent[0]);
    for (size_t i = 0; i < hello.size(); ++i) {
        ASSERT_EQ(514, c.feed(0, hello.substr(i, 1))) << i;
    }
    const std::string flight = s.flight();
    std::string clientFlight;
    for (size_t i = 0; i < flight.size(); ++i) {
        const int ret = c.feed(2, flight.substr(i, 1));
        clientFlight += c.sent[2];
        ASSERT_EQ(i + 1 == flight.size() ? 0 : 514, ret) << i;
    }
    EXPECT_TRUE(s.acceptClientFlight(clientFlight));
}

// A retry request naming group 23 with a cookie: the second ClientHello carries the cookie and
// a fresh key share, and the handshake completes over the rewound transcript.
TEST(TlsClientTest, RetryRequestThenHandshake) {
    Client c;
    ScriptedServer s;
    s.sendRetry = true;
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    ASSERT_EQ(2u, s.clientHellos.size());
    const ParsedClientHello second = parseClientHello(s.clientHellos[1]);
    ASSERT_TRUE(second.ok);
    ASSERT_NE(nullptr, second.find(44));
    EXPECT_EQ(block16("ck"), *second.find(44));
    EXPECT_EQ(parseClientHello(s.clientHellos[0]).random, second.random);
    EXPECT_EQ(parseClientHello(s.clientHellos[0]).keyShare, second.keyShare);  // fixed exponent
    EXPECT_EQ(4u, hookCalls().size());
}

// A certificate request gives the 8-byte empty Certificate before the client's Finished.
TEST(TlsClientTest, CertificateRequestGetsAnEmptyCertificate) {
    Client c;
    ScriptedServer s;
    s.requestCertificate = true;
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    EXPECT_EQ("0b00000400000000", toHex(c.sent[2].substr(0, 8)));
    EXPECT_EQ(8u + 36u, c.sent[2].size());
}

// Without the hook the stack makes its own AEADs: records from the server's application secret
// decrypt on the client's receive side.
TEST(TlsClientTest, WithoutHookTheConnectionHoldsItsAeads) {
    Client c(false);
    ScriptedServer s;
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    ASSERT_NE(nullptr, c.tls->traffic_protection.dec.aead);
    ASSERT_NE(nullptr, c.tls->traffic_protection.enc.aead);
    EXPECT_EQ(3u, c.tls->traffic_protection.enc.epoch);
    tls_aead_context* serverEnc =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 1, s.serverAp.data(), nullptr);
    ASSERT_NE(nullptr, serverEnc);
    const std::string plain = "application data of the tunnel";
    std::string cipher(plain.size(), '\0');
    tls_aead_encrypt(serverEnc, &cipher[0], plain.data(), plain.size(), 0, nullptr, 0);
    std::string back(plain.size(), '\0');
    tls_aead_decrypt(c.tls->traffic_protection.dec.aead, &back[0], cipher.data(), cipher.size(), 0,
                     nullptr, 0);
    EXPECT_EQ(plain, back);
    tls_aead_free(serverEnc);
    // A KeyUpdate asking for one in return is answered without the hook: a KeyUpdate(0) at
    // epoch 3 and new send keys.
    const std::string sendBefore(reinterpret_cast<char*>(c.tls->traffic_protection.enc.secret), 32);
    ASSERT_EQ(0, c.feed(3, handshake(24, u8(1))));
    EXPECT_EQ("1800000100", toHex(c.sent[3]));
    EXPECT_NE(sendBefore,
              std::string(reinterpret_cast<char*>(c.tls->traffic_protection.enc.secret), 32));
}

// With the hook present tls_update_traffic_key changes the stored secret without calling it.
TEST(TlsClientTest, UpdateTrafficKeyWithHookDoesNotNotify) {
    Client c;
    ScriptedServer s;
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    const size_t calls = hookCalls().size();
    const std::string before(reinterpret_cast<char*>(c.tls->traffic_protection.dec.secret), 32);
    ASSERT_EQ(0, tls_update_traffic_key(c.tls, 0));
    const std::string after(reinterpret_cast<char*>(c.tls->traffic_protection.dec.secret), 32);
    std::string expected(32, '\0');
    tls_hkdf_expand_label(
        &tls_sha256, &expected[0], 32,
        tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(before.data())), 32}, "traffic upd",
        tls_iovec{nullptr, 0}, nullptr);
    EXPECT_EQ(toHex(expected), toHex(after));
    EXPECT_EQ(calls, hookCalls().size());
    EXPECT_EQ(nullptr, c.tls->traffic_protection.dec.aead);
}

// A Finished one byte short gives 50, a wrong body of the right length 40.
TEST(TlsClientTest, VerifyFinished) {
    for (const auto& row : std::vector<std::pair<int, int>>{{-1, 50}, {0, 40}}) {
        Client c;
        ScriptedServer s;
        s.edit = [&row](unsigned type, std::string* msg) {
            if (type != 20) {
                return;
            }
            if (row.first < 0) {
                msg->pop_back();
                (*msg)[3] = static_cast<char>((*msg)[3] - 1);
            } else {
                (*msg)[10] = static_cast<char>((*msg)[10] ^ 0x40);
            }
        };
        c.open();
        ASSERT_EQ(514, c.start());
        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        EXPECT_EQ(row.second, c.feed(2, s.flight()));
        EXPECT_EQ(7, c.tls->state);  // an error leaves the state
    }
}

namespace {

// One way a server goes wrong, and the code the client answers with.
struct Refusal {
    const char* what;
    int expected;
    std::function<void(ScriptedServer&)> setup;
    // Where it shows: 0 at the ServerHello, 2 in the server's flight, 3 after the handshake
    // (the bytes are then the post-handshake message).
    int stage;
    std::string postHandshake;
};

std::string withExtensions(unsigned type, const std::string& body, const std::string& exts) {
    return handshake(type, body + block16(exts));
}

void replaceServerHelloExtensions(std::string* msg, const std::string& exts) {
    // The body up to the extensions: version, random, session id, suite, compression.
    const size_t head = 4 + 2 + 32 + 1 + static_cast<uint8_t>((*msg)[4 + 2 + 32]) + 2 + 1;
    *msg = handshake(2, msg->substr(4, head - 4) + block16(exts));
}

std::string serverHelloKeyShare(const std::string& key) {
    return ext(51, u16(23) + block16(key));
}

const std::string kNineByteKey("\x01\x02\x00\x00\x00\x00\x00\x00\x00", 9);

std::vector<Refusal> refusals() {
    auto editSh = [](std::function<void(std::string*)> f) {
        return [f](ScriptedServer& s) {
            s.edit = [f](unsigned type, std::string* msg) {
                if (type == 2) {
                    f(msg);
                }
            };
        };
    };
    auto eeEntry = [](const std::string& entries) {
        return [entries](ScriptedServer& s) { s.encryptedExtensions = entries; };
    };
    auto replaceType = [](unsigned type, std::string message) {
        return [type, message](ScriptedServer& s) {
            s.edit = [type, message](unsigned t, std::string* msg) {
                if (t == type) {
                    *msg = message;
                }
            };
        };
    };
    return {
        {"different legacy session id",
         47,
         [](ScriptedServer& s) { s.echoSessionId = false; },
         0,
         {}},
        {"suite 0x1301", 47, [](ScriptedServer& s) { s.suite = 0x1301; }, 0, {}},
        {"retry naming group 29",
         47,
         [](ScriptedServer& s) {
             s.sendRetry = true;
             s.retryGroup = 29;
         },
         0,
         {}},
        {"7-byte peer key",
         50,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(
                 m, serverHelloKeyShare(std::string(7, '\x01')) + ext(43, u16(0x0304)));
         }),
         0,
         {}},
        {"key share of another group",
         47,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(
                 m, ext(51, u16(29) + block16(kNineByteKey)) + ext(43, u16(0x0304)));
         }),
         0,
         {}},
        {"no key share",
         47,
         editSh([](std::string* m) { replaceServerHelloExtensions(m, ext(43, u16(0x0304))); }),
         0,
         {}},
        {"no supported_versions",
         47,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(m, serverHelloKeyShare(kNineByteKey));
         }),
         0,
         {}},
        {"TLS 1.2 version",
         47,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(m,
                                          serverHelloKeyShare(kNineByteKey) + ext(43, u16(0x0303)));
         }),
         0,
         {}},
        {"cookie outside a retry",
         47,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(m, serverHelloKeyShare(kNineByteKey) +
                                                 ext(43, u16(0x0304)) + ext(44, block16("c")));
         }),
         0,
         {}},
        {"pre_shared_key",
         47,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(
                 m, serverHelloKeyShare(kNineByteKey) + ext(43, u16(0x0304)) + ext(41, u16(0)));
         }),
         0,
         {}},
        {"duplicate supported_versions",
         47,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(m, serverHelloKeyShare(kNineByteKey) +
                                                 ext(43, u16(0x0304)) + ext(43, u16(0x0304)));
         }),
         0,
         {}},
        {"extension longer than its block",
         50,
         editSh([](std::string* m) {
             replaceServerHelloExtensions(
                 m, serverHelloKeyShare(kNineByteKey) + u16(43) + u16(9) + u16(0x0304));
         }),
         0,
         {}},
        {"compression 1",
         47,
         editSh([](std::string* m) { (*m)[4 + 2 + 32 + 1 + 32 + 2] = 1; }),
         0,
         {}},
        {"session id of 33 bytes",
         50,
         editSh([](std::string* m) { (*m)[4 + 2 + 32] = 33; }),
         0,
         {}},
        {"body too short",
         50,
         editSh([](std::string* m) { *m = handshake(2, std::string(30, 'x')); }),
         0,
         {}},
        {"encrypted server name", 47, eeEntry(ext(0xFFCE, "")), 2, {}},
        {"early_data in EncryptedExtensions", 47, eeEntry(ext(42, "")), 2, {}},
        {"duplicate ALPN",
         47,
         eeEntry(ext(16, block16(block8("hq"))) + ext(16, block16(block8("hq")))),
         2,
         {}},
        {"two ALPN names", 40, eeEntry(ext(16, block16(block8("hq") + block8("h3")))), 2, {}},
        {"empty ALPN name", 50, eeEntry(ext(16, block16(block8("")))), 2, {}},
        {"server_name with data", 50, eeEntry(ext(0, "x")), 2, {}},
        {"certificate request with a context",
         47,
         [](ScriptedServer& s) {
             s.requestCertificate = true;
             s.edit = [](unsigned t, std::string* msg) {
                 if (t == 13) {
                     *msg = withExtensions(13, block8("c"), ext(13, block16(u16(0x0804))));
                 }
             };
         },
         2,
         {}},
        {"certificate request without algorithms",
         109,
         [](ScriptedServer& s) {
             s.requestCertificate = true;
             s.edit = [](unsigned t, std::string* msg) {
                 if (t == 13) {
                     *msg = withExtensions(13, block8(""), ext(5, ""));
                 }
             };
         },
         2,
         {}},
        {"empty certificate list",
         47,
         replaceType(11, handshake(11, block8("") + block24(""))),
         2,
         {}},
        {"certificate with a context",
         47,
         replaceType(11, handshake(11, block8("x") + block24(block24("c") + u16(0)))),
         2,
         {}},
        {"certificate entry overrunning",
         50,
         replaceType(11, handshake(11, block8("") + block24(u24(9) + "c" + u16(0)))),
         2,
         {}},
        {"compressed certificate",
         10,
         replaceType(11, handshake(25, u16(1) + u24(3) + block24("z"))),
         2,
         {}},
        {"certificate verify with scheme 0x0401",
         47,
         replaceType(15, handshake(15, u16(0x0401) + block16("s"))),
         2,
         {}},
        {"certificate verify with trailing bytes",
         50,
         replaceType(15, handshake(15, u16(0x0403) + block16("s") + "!")),
         2,
         {}},
        {"NewSessionTicket with a 3-byte early_data", 50, nullptr, 3,
         withExtensions(4, std::string(8, '\0') + block8("n") + block16("ticket"),
                        ext(42, std::string(3, '\0')))},
        {"NewSessionTicket with an empty ticket", 50, nullptr, 3,
         withExtensions(4, std::string(8, '\0') + block8("n") + block16(""), "")},
        {"NewSessionTicket with a duplicate extension", 47, nullptr, 3,
         withExtensions(4, std::string(8, '\0') + block8("n") + block16("t"),
                        ext(42, std::string(4, '\0')) + ext(42, std::string(4, '\0')))},
        {"KeyUpdate asking for an update", 10, nullptr, 3, handshake(24, u8(1))},
        {"KeyUpdate of value 2", 50, nullptr, 3, handshake(24, u8(2))},
        {"KeyUpdate of two bytes", 50, nullptr, 3, handshake(24, u16(0))},
        {"Finished after the handshake", 10, nullptr, 3, handshake(20, std::string(32, '\0'))},
    };
}

}  // namespace

// Every refusal owed to a misbehaving server, each in the stage where it shows.
TEST(TlsClientTest, RefusalsOfMisbehavingServers) {
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        Client c;
        ScriptedServer s;
        if (r.setup) {
            r.setup(s);
        }
        c.open("device.local");
        ASSERT_EQ(514, c.start());
        if (r.stage == 0) {
            EXPECT_EQ(r.expected, c.feed(0, s.onClientHello(c.sent[0])));
            continue;
        }
        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        if (r.stage == 2) {
            EXPECT_EQ(r.expected, c.feed(2, s.flight()));
            continue;
        }
        ASSERT_EQ(0, c.feed(2, s.flight()));
        EXPECT_EQ(r.expected, c.feed(3, r.postHandshake));
    }
}

// Accepted after the handshake: a NewSessionTicket with a 4-byte early_data (saved when a
// save-ticket operation is set) and a KeyUpdate that asks for nothing.
TEST(TlsClientTest, PostHandshakeMessagesAccepted) {
    Client c;
    ScriptedServer s;
    static std::string saved;
    c.ctx.save_ticket = [](tls_connection*, tls_iovec ticket) {
        saved.assign(reinterpret_cast<char*>(ticket.base), ticket.len);
        return 0;
    };
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    const std::string ticket = withExtensions(4, std::string(8, '\0') + block8("n") + block16("t"),
                                              ext(42, std::string(4, '\xff')));
    EXPECT_EQ(0, c.feed(3, ticket));
    EXPECT_EQ(ticket, saved);
    EXPECT_EQ(0, c.feed(3, handshake(24, u8(0))));
    EXPECT_EQ(4u, hookCalls().size());
}

// Bytes after the server's Finished in one call give 10; so do bytes after the ServerHello; a
// message at another epoch than the read epoch gives 10.
TEST(TlsClientTest, FinishedAndServerHelloMustEndTheInput) {
    {
        Client c;
        ScriptedServer s;
        c.open();
        ASSERT_EQ(514, c.start());
        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        EXPECT_EQ(10, c.feed(2, s.flight() + handshake(4, "")));
    }
    {
        Client c;
        ScriptedServer s;
        c.open();
        ASSERT_EQ(514, c.start());
        EXPECT_EQ(10, c.feed(0, s.onClientHello(c.sent[0]) + "\x08"));
    }
    {
        Client c;
        ScriptedServer s;
        c.open();
        ASSERT_EQ(514, c.start());
        EXPECT_EQ(10, c.feed(2, s.onClientHello(c.sent[0])));
    }
}

// The collected-extensions callback gets the entries the collector picks, and ALPN is kept.
TEST(TlsClientTest, CollectsUnknownEncryptedExtensions) {
    Client c;
    ScriptedServer s;
    s.encryptedExtensions =
        ext(0xffa5, "params") + ext(0x1234, "skip") + ext(16, block16(block8("hq")));
    static std::vector<std::pair<uint16_t, std::string>> got;
    got.clear();
    c.props.collect_extension = [](tls_connection*, tls_handshake_properties*, uint16_t type) {
        return type == 0xffa5 ? 1 : 0;
    };
    c.props.collected_extensions = [](tls_connection*, tls_handshake_properties*,
                                      tls_raw_extension* list) {
        for (; list->type != 0xffff; ++list) {
            got.emplace_back(list->type,
                             std::string(reinterpret_cast<char*>(list->data.base), list->data.len));
        }
        return 0;
    };
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0xffa5, got[0].first);
    EXPECT_EQ("params", got[0].second);
    EXPECT_STREQ("hq", c.tls->negotiated_protocol);
}

// Random bytes that cannot be had fail the connection's creation; the open count follows
// creation and release.
TEST(TlsClientTest, FailingRandomAndOpenCount) {
    tls_context ctx = tls_default_context();
    ctx.random_bytes = [](void*, size_t) { return 515; };
    static int open = 0;
    ctx.update_open_count = [](tls_context*, int delta) { open += delta; };
    EXPECT_EQ(nullptr, tls_new(&ctx, 0));
    EXPECT_EQ(0, open);
    ctx.random_bytes = ptls_cyassl_random_bytes;
    tls_connection* tls = tls_new(&ctx, 0);
    ASSERT_NE(nullptr, tls);
    EXPECT_EQ(1, open);
    tls_free(tls);
    EXPECT_EQ(0, open);
    EXPECT_EQ(nullptr, tls_new(&ctx, 1));
}

namespace {

// The stack's allocator for the memory test: every block released keeps a copy of its bytes.
struct BlockHeader {
    size_t size;
    size_t pad;
};

std::vector<std::string>& releasedBlocks() {
    static std::vector<std::string> blocks;
    return blocks;
}

void* recordingAlloc(size_t size) {
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) {
        return nullptr;
    }
    header->size = size;
    return header + 1;
}

void recordingRelease(void* block) {
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    releasedBlocks().emplace_back(static_cast<char*>(block), header->size);
    std::free(header);
}

struct AllocatorGuard {
    AllocatorGuard() {
        releasedBlocks().clear();
        tls_set_allocator(recordingAlloc, recordingRelease);
    }
    ~AllocatorGuard() { tls_set_allocator(nullptr, nullptr); }
};

std::string derived(const std::string& secret, const char* label, size_t n) {
    std::string out(n, '\0');
    tls_hkdf_expand_label(
        &tls_sha256, &out[0], n,
        tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(secret.data())), secret.size()},
        label, tls_iovec{nullptr, 0}, nullptr);
    return out;
}

}  // namespace

// After full handshakes (with and without the hook, with a retry and a key update) and
// tls_free, no block the stack released holds a secret of the schedule, a traffic secret or a
// key or IV derived from one.
TEST(TlsClientTest, NoReleasedBlockHoldsASecret) {
    for (bool withHook : {true, false}) {
        SCOPED_TRACE(withHook ? "with hook" : "without hook");
        std::vector<std::string> needles;
        {
            AllocatorGuard guard;
            ScriptedServer s;
            s.sendRetry = true;
            {
                Client c(withHook);
                c.open("device.local");
                ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
                ASSERT_EQ(0, c.feed(3, handshake(24, u8(0))));
                needles.emplace_back(reinterpret_cast<char*>(c.tls->traffic_protection.dec.secret),
                                     32);
            }
            EXPECT_GT(releasedBlocks().size(), 10u);
            needles.push_back(s.sharedSecret);
            for (const std::string* secret :
                 {&s.earlySecret, &s.handshakeSecret, &s.masterSecret, &s.clientHs, &s.serverHs,
                  &s.clientAp, &s.serverAp, &s.resumptionSecret}) {
                needles.push_back(*secret);
                needles.push_back(derived(*secret, "key", 32));
                needles.push_back(derived(*secret, "iv", 16));
            }
            needles.push_back(derived(needles[0], "key", 32));
            needles.push_back(derived(needles[0], "iv", 16));
        }
        for (const std::string& block : releasedBlocks()) {
            for (const std::string& needle : needles) {
                EXPECT_EQ(std::string::npos, block.find(needle))
                    << "a released block of " << block.size() << " bytes holds " << toHex(needle);
            }
        }
    }
}

// With module 12's diagnostics switched on, the key exchange's lines are written at level 4 and
// none carries the exponent's results: neither the public value's nor the shared secret's
// number appears.
TEST(TlsClientTest, DiagnosticsNeverCarryKeyMaterial) {
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 12);
    Client c;
    ScriptedServer s;
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    KXWLogSetModule(0, 12);
    EXPECT_TRUE(log.contains("] x962 create key exchange...\n"));
    EXPECT_TRUE(log.contains("] x962 on exchange...\n"));
    uint64_t shared = 0;
    std::memcpy(&shared, s.sharedSecret.data(), 8);
    char decimal[32];
    char hex[32];
    std::snprintf(decimal, sizeof(decimal), " %llu", static_cast<unsigned long long>(shared));
    std::snprintf(hex, sizeof(hex), "%#llx", static_cast<unsigned long long>(shared));
    EXPECT_FALSE(log.contains(decimal)) << log.text();
    EXPECT_FALSE(log.contains(hex)) << log.text();
    EXPECT_FALSE(log.contains("secret key is"));
    EXPECT_FALSE(log.contains("pre_share_key"));
}

// After a refused retry request (it named group 29) the key share is gone: a ServerHello handed
// in anyway is unexpected instead of used.
TEST(TlsClientTest, ServerHelloAfterARefusedRetry) {
    Client c;
    ScriptedServer retry;
    retry.sendRetry = true;
    retry.retryGroup = 29;
    c.open();
    ASSERT_EQ(514, c.start());
    const std::string clientHello = c.sent[0];
    ASSERT_EQ(47, c.feed(0, retry.onClientHello(clientHello)));
    ScriptedServer plain;
    EXPECT_EQ(10, c.feed(0, plain.onClientHello(clientHello)));
}

// A context with a decompressor takes a CompressedCertificate (here the "compression" is the
// identity) and completes the handshake over the message as sent.
TEST(TlsClientTest, CompressedCertificateWithADecompressor) {
    Client c;
    ScriptedServer s;
    c.ctx.decompress_certificate = [](tls_connection*, tls_buffer* out, uint16_t algorithm,
                                      uint32_t size, tls_iovec compressed) {
        if (algorithm != 1 || size != compressed.len) {
            return 50;
        }
        return tls_buffer_push(out, compressed.base, compressed.len);
    };
    s.edit = [](unsigned type, std::string* msg) {
        if (type == 11) {
            const std::string body = msg->substr(4);
            *msg = handshake(25, u16(1) + u24(body.size()) + block24(body));
        }
    };
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
}

// A context with a chain and a signer answers a certificate request with its Certificate and a
// CertificateVerify over the client's context string, before its Finished.
TEST(TlsClientTest, SignerWritesCertificateAndCertificateVerify) {
    Client c;
    ScriptedServer s;
    s.requestCertificate = true;
    static std::string signedContent;
    uint8_t cert[] = {'c', 'e', 'r', 't'};
    tls_iovec chain[] = {{cert, sizeof(cert)}};
    c.ctx.certificates.list = chain;
    c.ctx.certificates.count = 1;
    c.ctx.sign_certificate = [](tls_connection*, uint16_t* selected, tls_buffer* out,
                                tls_iovec input, const uint16_t* algorithms, size_t num) {
        signedContent.assign(reinterpret_cast<char*>(input.base), input.len);
        if (num != 2 || algorithms[0] != 0x0804) {
            return 40;
        }
        *selected = algorithms[0];
        return tls_buffer_push(out, "sig", 3);
    };
    c.open();
    ASSERT_EQ(514, c.start());
    ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
    ASSERT_EQ(0, c.feed(2, s.flight()));
    const std::string certificate = handshake(11, block8("") + block24(block24("cert") + u16(0)));
    const std::string verify = handshake(15, u16(0x0804) + block16("sig"));
    ASSERT_EQ(certificate.size() + verify.size() + 36, c.sent[2].size());
    EXPECT_EQ(toHex(certificate), toHex(c.sent[2].substr(0, certificate.size())));
    EXPECT_EQ(toHex(verify), toHex(c.sent[2].substr(certificate.size(), verify.size())));
    EXPECT_EQ(20, c.sent[2][certificate.size() + verify.size()]);
    EXPECT_EQ(std::string(64, ' ') + "TLS 1.3, client CertificateVerify" + std::string(1, '\0'),
              signedContent.substr(0, 98));
    EXPECT_EQ(98u + 32u, signedContent.size());
}

// A context with a verifier gets the chain and installs a checker, which decides the
// CertificateVerify over the server's context string; its refusal is the result.
TEST(TlsClientTest, VerifierAndCheckerDecide) {
    for (int refuse : {0, 1}) {
        Client c;
        ScriptedServer s;
        static std::vector<std::string> certs;
        static std::string content;
        static int checkerResult;
        certs.clear();
        checkerResult = refuse ? 42 : 0;
        c.ctx.verify_certificate = [](tls_connection*, tls_verify_signature_function* verifier,
                                      void** data, tls_iovec* list, size_t num) {
            for (size_t i = 0; i < num; ++i) {
                certs.emplace_back(reinterpret_cast<char*>(list[i].base), list[i].len);
            }
            *data = &content;
            *verifier = [](void* self, uint16_t algorithm, tls_iovec data, tls_iovec signature) {
                if (data.base == nullptr) {
                    return 0;  // the release call
                }
                static_cast<std::string*>(self)->assign(reinterpret_cast<char*>(data.base),
                                                        data.len);
                const bool ok = algorithm == 0x0804 && signature.len == 11;
                return ok ? checkerResult : 40;
            };
            return 0;
        };
        c.open();
        ASSERT_EQ(514, c.start());
        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        EXPECT_EQ(refuse ? 42 : 0, c.feed(2, s.flight()));
        ASSERT_EQ(1u, certs.size());
        EXPECT_EQ("a certificate", certs[0]);
        EXPECT_EQ(std::string(64, ' ') + "TLS 1.3, server CertificateVerify" + std::string(1, '\0'),
                  content.substr(0, 98));
    }
}

// ---- Resumption ----

namespace {

uint64_t g_nowMs = 5000000;
uint64_t testClock() {
    return g_nowMs;
}

tls_iovec iovecOf(const std::string& s) {
    return tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size()};
}

// A ticket from a full handshake: the client turns the server's NewSessionTicket (age_add
// 0x01020304, nonce "nonce-1", identity "ticket-1") into a session ticket; the server knows it
// by the key from its own resumption secret.
struct Issued {
    std::string ticket;
    std::string key;
};

void issueTicket(uint32_t lifetime, uint32_t maxEarlyData, Issued* out) {
    Client c;
    c.ctx.get_time = testClock;
    ScriptedServer s;
    c.open();
    ASSERT_NO_FATAL_FAILURE(fullHandshake(c, s));
    const std::string nst =
        ScriptedServer::newSessionTicket(lifetime, 0x01020304, "nonce-1", "ticket-1", maxEarlyData);
    ASSERT_EQ(0, c.feed(3, nst));
    tls_buffer buf;
    tls_buffer_init(&buf, nullptr, 0);
    ASSERT_EQ(0, tls_encode_resumption_ticket(c.tls, iovecOf(nst), &buf));
    out->ticket.assign(reinterpret_cast<char*>(buf.base), buf.off);
    tls_buffer_dispose(&buf);
    out->key = s.ticketKey("nonce-1");
}

}  // namespace

// A saved ticket is offered in the next ClientHello: psk_key_exchange_modes (psk_dhe_ke) and,
// last, pre_shared_key with the identity, the obfuscated age and a binder the server checks;
// with early data asked for, allowed by the ticket and ended by the transport, also early_data,
// and the early traffic secret reaches the hook at once. The server's answer decides: it takes
// the early data, refuses it, or does not know the ticket (a full handshake). An expired ticket
// is not offered.
TEST(TlsClientTest, ResumptionOffersTheTicketAndEarlyData) {
    struct Row {
        const char* name;
        uint32_t maxEarlyData;
        bool askEarlyData;
        bool transportEndsEarlyData;
        uint64_t ageMs;
        bool serverKnowsTicket;
        bool serverTakesEarlyData;
        bool offersTicket;
        bool offersEarlyData;
        tls_early_data_acceptance acceptance;
        bool resumed;
    };
    const Row rows[] = {
        {"accepted", 0xFFFFFFFF, true, true, 1500, true, true, true, true, TLS_EARLY_DATA_ACCEPTED,
         true},
        {"early data refused", 0xFFFFFFFF, true, true, 1500, true, false, true, true,
         TLS_EARLY_DATA_REJECTED, true},
        {"ticket unknown to the server", 0xFFFFFFFF, true, true, 1500, false, true, true, true,
         TLS_EARLY_DATA_REJECTED, false},
        {"ticket allowing no early data", 0, true, true, 1500, true, true, true, false,
         TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN, true},
        {"early data not asked for", 0xFFFFFFFF, false, true, 1500, true, true, true, false,
         TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN, true},
        {"no transport to end early data", 0xFFFFFFFF, true, false, 1500, true, true, true, false,
         TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN, true},
        {"expired ticket", 0xFFFFFFFF, true, true, 3600 * 1000 + 1, true, true, false, false,
         TLS_EARLY_DATA_ACCEPTANCE_UNKNOWN, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Issued issued;
        ASSERT_NO_FATAL_FAILURE(issueTicket(3600, row.maxEarlyData, &issued));
        g_nowMs += row.ageMs;

        Client c;
        c.ctx.get_time = testClock;
        c.ctx.omit_end_of_early_data = row.transportEndsEarlyData;
        size_t maxEarlyData = 77;
        c.props.client.session_ticket = iovecOf(issued.ticket);
        c.props.client.max_early_data_size = row.askEarlyData ? &maxEarlyData : nullptr;
        ScriptedServer s;
        s.psk = row.serverKnowsTicket ? issued.key : "";
        s.acceptEarlyData = row.serverTakesEarlyData;
        c.open();
        ASSERT_EQ(514, c.start());

        const ParsedClientHello ch = parseClientHello(c.sent[0]);
        ASSERT_TRUE(ch.ok);
        EXPECT_EQ(row.offersTicket, ch.find(41) != nullptr);
        EXPECT_EQ(row.offersTicket, ch.find(45) != nullptr);
        EXPECT_EQ(row.offersEarlyData, ch.find(42) != nullptr);
        if (row.offersTicket) {
            EXPECT_EQ(41, ch.extensions.back().first);
            EXPECT_EQ(u8(1) + u8(1), *ch.find(45));
            const std::string identities =
                block16(block16("ticket-1") + u32(static_cast<uint32_t>(row.ageMs) + 0x01020304));
            EXPECT_EQ(toHex(identities), toHex(ch.find(41)->substr(0, identities.size())));
            EXPECT_EQ(identities.size() + 2 + 1 + 32, ch.find(41)->size());
        }
        if (row.offersEarlyData) {
            EXPECT_EQ("", *ch.find(42));
        }
        if (row.askEarlyData) {
            EXPECT_EQ(row.offersEarlyData ? 0xFFFFFFFFu : 0u, maxEarlyData);
        }
        ASSERT_EQ(row.offersEarlyData ? 1u : 0u, hookCalls().size());

        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        EXPECT_EQ(row.resumed, s.resumed) << "the binder must match";
        if (s.earlyDataAccepted) {
            EXPECT_EQ(1, hookCalls()[0].isEnc);
            EXPECT_EQ(1u, hookCalls()[0].epoch);
            EXPECT_EQ(toHex(s.clientEarly), toHex(hookCalls()[0].secret));
        }
        ASSERT_EQ(0, c.feed(2, s.flight()));
        EXPECT_TRUE(s.acceptClientFlight(c.sent[2]));
        EXPECT_EQ(row.acceptance, c.props.client.early_data_acceptance);
        EXPECT_EQ(row.resumed, c.tls->is_psk_handshake != 0);
        EXPECT_TRUE(tls_handshake_is_complete(c.tls));
    }
}

// A ticket is made only from a whole NewSessionTicket after the handshake; a ServerHello that
// selects an identity never offered, or early_data in EncryptedExtensions with a body, is
// refused.
TEST(TlsClientTest, ResumptionRefusals) {
    const std::string nst = ScriptedServer::newSessionTicket(60, 1, "n", "t", 0);
    tls_buffer buf;
    tls_buffer_init(&buf, nullptr, 0);
    {
        Client c;
        c.open();
        ASSERT_EQ(514, c.start());
        EXPECT_EQ(50, tls_encode_resumption_ticket(c.tls, iovecOf(nst), &buf));
        ScriptedServer s;
        ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
        ASSERT_EQ(0, c.feed(2, s.flight()));
        EXPECT_EQ(50, tls_encode_resumption_ticket(c.tls, iovecOf(nst.substr(0, 10)), &buf));
        EXPECT_EQ(0u, buf.off);
        EXPECT_EQ(0, tls_encode_resumption_ticket(c.tls, iovecOf(nst), &buf));
        EXPECT_NE(0u, buf.off);
    }
    tls_buffer_dispose(&buf);

    Issued issued;
    ASSERT_NO_FATAL_FAILURE(issueTicket(3600, 0xFFFFFFFF, &issued));
    struct Row {
        const char* name;
        unsigned type;
        std::function<void(std::string*)> edit;
        size_t stage;  // 0: the ServerHello gives the result, 2: the server's flight
    };
    const Row rows[] = {
        {"identity 1 selected", 2, [](std::string* m) { (*m)[m->size() - 1] = 1; }, 0},
        {"early_data with a body", 8,
         [](std::string* m) { *m = handshake(8, block16(ext(42, "x"))); }, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Client c;
        c.ctx.get_time = testClock;
        c.ctx.omit_end_of_early_data = 1;
        size_t maxEarlyData = 0;
        c.props.client.session_ticket = iovecOf(issued.ticket);
        c.props.client.max_early_data_size = &maxEarlyData;
        ScriptedServer s;
        s.psk = issued.key;
        s.acceptEarlyData = true;
        s.edit = [&row](unsigned type, std::string* m) {
            if (type == row.type) {
                row.edit(m);
            }
        };
        c.open();
        ASSERT_EQ(514, c.start());
        const std::string reply = s.onClientHello(c.sent[0]);
        ASSERT_TRUE(s.resumed);
        if (row.stage == 0) {
            EXPECT_EQ(47, c.feed(0, reply));
            continue;
        }
        ASSERT_EQ(514, c.feed(0, reply));
        EXPECT_EQ(50, c.feed(2, s.flight()));
    }
}

// A retry request rejects the early data: the second ClientHello offers the ticket again (last,
// with a fresh binder) but no early data; a server that then does not take the ticket runs a
// full handshake, from an early secret without the ticket's key.
TEST(TlsClientTest, RetryRequestRejectsEarlyDataAndOffersTheTicketAgain) {
    Issued issued;
    ASSERT_NO_FATAL_FAILURE(issueTicket(3600, 0xFFFFFFFF, &issued));
    Client c;
    c.ctx.get_time = testClock;
    c.ctx.omit_end_of_early_data = 1;
    size_t maxEarlyData = 0;
    c.props.client.session_ticket = iovecOf(issued.ticket);
    c.props.client.max_early_data_size = &maxEarlyData;
    ScriptedServer s;
    s.sendRetry = true;
    c.open();
    ASSERT_EQ(514, c.start());
    ASSERT_NE(nullptr, parseClientHello(c.sent[0]).find(42));
    EXPECT_EQ(0xFFFFFFFFu, maxEarlyData);
    ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
    EXPECT_EQ(TLS_EARLY_DATA_REJECTED, c.props.client.early_data_acceptance);
    const ParsedClientHello second = parseClientHello(c.sent[0]);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(nullptr, second.find(42));
    EXPECT_EQ(41, second.extensions.back().first);
    EXPECT_NE(parseClientHello(s.clientHellos[0]).find(41)->substr(18), second.find(41)->substr(18))
        << "the binder covers the retry";
    ASSERT_EQ(514, c.feed(0, s.onClientHello(c.sent[0])));
    EXPECT_FALSE(s.resumed);
    ASSERT_EQ(0, c.feed(2, s.flight()));
    EXPECT_TRUE(s.acceptClientFlight(c.sent[2]));
    EXPECT_FALSE(c.tls->is_psk_handshake);
}
