// The backend's AES-256-CBC against the openssl command line ("enc -aes-256-cbc -nopad").

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tls/tls_crypto.h"
#include "net/tls/tls_primitives.h"
#include "support/crypto_reference.h"
#include "support/peer_process.h"

namespace {

using testenv::fromHex;
using testenv::toHex;

// Runs one fixed key and IV through two AES-256-CBC implementations, the backend and a separate
// openssl process, and compares the results in both directions. The constants stay in hex because
// openssl takes them as arguments, and the tests decode the same strings to raw bytes for the
// backend. Only whole 16-byte blocks go to openssl, since -nopad rejects any other length. The
// shorter tail is compared with a complement computed in the test.
const std::string kKeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";

// The input goes to the process and its output is returned as raw bytes. EXPECT is used because
// ASSERT cannot return from a function with a result, so a failed run is recorded and its output
// still reaches the caller's comparison.
std::string opensslCbc(const std::string& input, const std::string& keyHex,
                       const std::string& ivHex, bool decrypt) {
    std::vector<std::string> argv = {"openssl", "enc",  "-aes-256-cbc", "-nopad",
                                     "-K",      keyHex, "-iv",          ivHex};
    if (decrypt) {
        argv.push_back("-d");
    }
    const testenv::ProcessResult r = testenv::runProcess(argv, input);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(0, r.exitCode) << r.err;
    return r.out;
}

std::string aeadEncrypt(const std::string& key, const std::string& nonce,
                        const std::string& plain) {
    // The context lives in this vector, so the storage has to outlast the last call through ctx.
    std::vector<uint8_t> storage(tls_aes256cbc_aead.context_size);
    auto* ctx = reinterpret_cast<tls_aead_context*>(storage.data());
    ctx->algo = &tls_aes256cbc_aead;
    EXPECT_EQ(0, aead_aes256_setup_crypto(ctx, 1, key.data()));
    std::string out(plain.size(), '\0');
    ctx->do_encrypt_init(ctx, nonce.data(), nullptr, 0);
    size_t n = ctx->do_encrypt_update(ctx, &out[0], plain.data(), plain.size());
    // Final writes straight after the bytes update has already produced, and the two counts must
    // add up to the plaintext length because no tag is added.
    n += ctx->do_encrypt_final(ctx, &out[n]);
    EXPECT_EQ(plain.size(), n);
    ctx->dispose_crypto(ctx);
    return out;
}

}  // namespace

// A 17-byte plaintext: the first 16 bytes are openssl's CBC block, the 17th is complemented.
// 15 bytes come out as their complement; 1280 bytes (a QUIC packet) are plain CBC.
TEST(TlsCryptoBackendPeerTest, AeadEqualsOpensslCbcOnWholeBlocks) {
    const std::string key = fromHex(kKeyHex);
    const std::string iv = fromHex(kIvHex);
    const std::string plain17 = "0123456789abcdefX";
    const std::string ours = aeadEncrypt(key, iv, plain17);
    EXPECT_EQ(toHex(opensslCbc(plain17.substr(0, 16), kKeyHex, kIvHex, false)),
              toHex(ours.substr(0, 16)));
    EXPECT_EQ(static_cast<char>(~'X'), ours[16]);

    const std::string plain15 = "fifteen bytes!!";
    std::string complemented = plain15;
    for (char& c : complemented) {
        c = static_cast<char>(~c);
    }
    EXPECT_EQ(complemented, aeadEncrypt(key, iv, plain15));

    std::string packet(1280, '\0');
    for (size_t i = 0; i < packet.size(); ++i) {
        // The cast keeps the low 8 bits, so the pattern repeats after 256 bytes and neighbouring
        // blocks differ.
        packet[i] = static_cast<char>(i * 7);
    }
    const std::string cbc = aeadEncrypt(key, iv, packet);
    EXPECT_EQ(toHex(opensslCbc(packet, kKeyHex, kIvHex, false)), toHex(cbc));
    // openssl decrypts what we wrote back to the packet.
    EXPECT_EQ(toHex(packet), toHex(opensslCbc(cbc, kKeyHex, kIvHex, true)));
}

// What openssl encrypted, our decryption restores (the nonce of a record, as the primitives
// build it, is the IV).
TEST(TlsCryptoBackendPeerTest, AeadDecryptsOpensslCbc) {
    const std::string key = fromHex(kKeyHex);
    const std::string iv = fromHex(kIvHex);
    const std::string plain(64, 'q');
    const std::string cipher = opensslCbc(plain, kKeyHex, kIvHex, false);
    std::vector<uint8_t> storage(tls_aes256cbc_aead.context_size);
    auto* ctx = reinterpret_cast<tls_aead_context*>(storage.data());
    ctx->algo = &tls_aes256cbc_aead;
    ASSERT_EQ(0, aead_aes256_setup_crypto(ctx, 0, key.data()));
    std::string out(cipher.size(), '\0');
    // Four cipher blocks go in and 64 bytes must come back, as there is no tag to strip.
    EXPECT_EQ(cipher.size(),
              ctx->do_decrypt(ctx, &out[0], cipher.data(), cipher.size(), iv.data(), nullptr, 0));
    EXPECT_EQ(plain, out);
    ctx->dispose_crypto(ctx);
}
