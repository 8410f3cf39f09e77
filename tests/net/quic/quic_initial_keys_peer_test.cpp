// The Initial keys against an independent computation in python3's cryptography package: the
// header-protection key (through one AES block of a sample) and the packet key and IV (through
// the sealing of two blocks with packet number 5), for both directions.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "net/quic/quic_packet.h"
#include "net/tls/tls_primitives.h"
#include "peers/process.h"
#include "support/crypto_reference.h"

namespace {

const char kCid[] = "8394c8f03e515708";

struct Direction {
    std::string mask;
    std::string sealed;
};

// What our keys make of the same inputs.
Direction ours(quicly_cipher_pair_t* egress) {
    uint8_t sample[16];
    for (int i = 0; i < 16; ++i) {
        sample[i] = static_cast<uint8_t>(i);
    }
    const uint8_t zeros[16] = {};
    uint8_t block[16];
    egress->header_protection->do_init(egress->header_protection, sample);
    egress->header_protection->do_transform(egress->header_protection, block, zeros, 16);
    uint8_t plaintext[32];
    for (int i = 0; i < 32; ++i) {
        plaintext[i] = static_cast<uint8_t>(0x20 + i);
    }
    uint8_t sealed[32];
    const size_t n = tls_aead_encrypt(egress->aead, sealed, plaintext, 32, 5, "aad", 3);
    return {testenv::toHex(std::string(reinterpret_cast<char*>(block), 16)),
            testenv::toHex(std::string(reinterpret_cast<char*>(sealed), n))};
}

}  // namespace

// Both directions' keys equal the independent computation.
TEST(QuicInitialKeysPeerTest, MatchPythonCryptography) {
    peers::Process py;
    ASSERT_TRUE(py.start({peers::python(), peers::scriptDir() + "/quic_initial_keys.py", kCid}));
    ASSERT_EQ(0, py.wait(20000)) << py.output();
    std::istringstream lines(py.output());
    Direction expected[2];
    for (Direction& d : expected) {
        std::string label;
        lines >> label >> d.mask >> d.sealed;
    }
    ASSERT_EQ(32u, expected[1].mask.size()) << py.output();

    const std::string cid = testenv::fromHex(kCid);
    const tls_iovec cidIov{reinterpret_cast<uint8_t*>(const_cast<char*>(cid.data())), cid.size()};
    quicly_cipher_pair_t clientIn{}, clientOut{}, serverIn{}, serverOut{};
    ASSERT_EQ(
        0, setup_initial_encryption(&clientIn, &clientOut, tls_backend_cipher_suites, cidIov, 1));
    ASSERT_EQ(
        0, setup_initial_encryption(&serverIn, &serverOut, tls_backend_cipher_suites, cidIov, 0));
    const Direction client = ours(&clientOut);
    const Direction server = ours(&serverOut);
    EXPECT_EQ(expected[0].mask, client.mask);
    EXPECT_EQ(expected[0].sealed, client.sealed);
    EXPECT_EQ(expected[1].mask, server.mask);
    EXPECT_EQ(expected[1].sealed, server.sealed);
    EXPECT_NE(client.sealed, server.sealed);
    for (auto* p : {&clientIn, &clientOut, &serverIn, &serverOut}) {
        quicly_dispose_cipher(p);
    }
}
