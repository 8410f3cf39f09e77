// The crypto backend of the QUIC tunnel's TLS: the tagless AES-256-CBC "AEAD", the header-
// protection cipher, SHA-256 with its final modes, and key-exchange group 23.

#include "net/tls/tls_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/tls/tls_alloc.h"
#include "net/tls/tls_primitives.h"
#include "support/crypto_reference.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using testenv::fromHex;
using testenv::toHex;

const std::string kKey =
    fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const std::string kIv = fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// An AEAD context of the backend keyed directly (the primitives layer derives keys; here the
// backend alone is under test).
struct Aead {
    std::vector<uint8_t> storage;
    tls_aead_context* ctx;
    Aead(int isEnc, const std::string& key) : storage(tls_aes256cbc_aead.context_size) {
        ctx = reinterpret_cast<tls_aead_context*>(storage.data());
        ctx->algo = &tls_aes256cbc_aead;
        EXPECT_EQ(0, tls_aes256cbc_aead.setup_crypto(ctx, isEnc, key.data()));
    }
    ~Aead() { ctx->dispose_crypto(ctx); }

    std::string encrypt(const std::vector<std::string>& pieces, const std::string& nonce) {
        std::string out(4096, '\0');
        size_t n = 0;
        ctx->do_encrypt_init(ctx, nonce.data(), "aad", 3);
        for (const std::string& piece : pieces) {
            n += ctx->do_encrypt_update(ctx, &out[n], piece.data(), piece.size());
        }
        n += ctx->do_encrypt_final(ctx, &out[n]);
        out.resize(n);
        return out;
    }
    std::string decrypt(const std::string& cipher, const std::string& nonce, size_t* n) {
        std::string out(cipher.size(), '\0');
        *n = ctx->do_decrypt(ctx, &out[0], cipher.data(), cipher.size(), nonce.data(), "", 0);
        return out;
    }
};

std::string complement(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        c = static_cast<char>(~c);
    }
    return out;
}

}  // namespace

// The records carry the values the devices' backend has: tag 0, key 32, IV 16, suite 0x003D.
TEST(TlsCryptoBackendTest, RecordsMatchTheDevicesBackend) {
    EXPECT_STREQ("AES256-CBC", tls_aes256cbc_aead.name);
    EXPECT_EQ(0u, tls_aes256cbc_aead.tag_size);
    EXPECT_EQ(32u, tls_aes256cbc_aead.key_size);
    EXPECT_EQ(16u, tls_aes256cbc_aead.iv_size);
    EXPECT_EQ(&tls_aes256cbc_cipher, tls_aes256cbc_aead.header_protection_cipher);
    EXPECT_EQ(nullptr, tls_aes256cbc_aead.ecb_cipher);
    EXPECT_EQ(1u, tls_aes256cbc_cipher.block_size);
    EXPECT_EQ(0x003D, tls_backend_cipher_suites[0]->id);
    EXPECT_EQ(nullptr, tls_backend_cipher_suites[1]);
    EXPECT_EQ(23, tls_backend_key_exchanges[0]->id);
    EXPECT_EQ(nullptr, tls_backend_key_exchanges[1]);
}

// Streaming 1 + 7 + 9 bytes equals one call of 17; decryption restores it; the tail byte is
// the complement of its plaintext byte.
TEST(TlsCryptoBackendTest, AeadStreamsAndInverts) {
    const std::string plain = "seventeen bytes!!";
    ASSERT_EQ(17u, plain.size());
    Aead enc(1, kKey);
    const std::string whole = enc.encrypt({plain}, kIv);
    ASSERT_EQ(17u, whole.size());
    EXPECT_EQ(complement(plain.substr(16)), whole.substr(16));
    EXPECT_EQ(whole, enc.encrypt({plain.substr(0, 1), plain.substr(1, 7), plain.substr(8)}, kIv));
    // A second message with the same nonce restarts the chain.
    EXPECT_EQ(whole, enc.encrypt({plain}, kIv));

    Aead dec(0, kKey);
    EXPECT_EQ(nullptr, dec.ctx->do_encrypt_init);
    size_t n = 0;
    EXPECT_EQ(plain, dec.decrypt(whole, kIv, &n));
    EXPECT_EQ(17u, n);
}

// A wrong key decrypts to garbage of full length without an error: nothing authenticates.
TEST(TlsCryptoBackendTest, WrongKeyGivesFullLengthGarbage) {
    const std::string plain(40, 'p');
    Aead enc(1, kKey);
    const std::string cipher = enc.encrypt({plain}, kIv);
    std::string otherKey = kKey;
    otherKey[0] ^= 1;
    Aead dec(0, otherKey);
    size_t n = 0;
    const std::string out = dec.decrypt(cipher, kIv, &n);
    EXPECT_EQ(plain.size(), n);
    EXPECT_NE(plain.substr(0, 32), out.substr(0, 32));
    // The 8-byte tail is only complemented, so it survives any key.
    EXPECT_EQ(plain.substr(32), out.substr(32));
}

// Inputs shorter than a block come out complemented whatever the key: the header protection
// of five zero bytes is FF FF FF FF FF.
TEST(TlsCryptoBackendTest, HeaderProtectionCipherComplementsShortInputs) {
    tls_cipher_context* hp = tls_cipher_new(&tls_aes256cbc_cipher, 1, kKey.data());
    ASSERT_NE(nullptr, hp);
    hp->do_init(hp, kIv.data());
    uint8_t mask[5] = {};
    const uint8_t zeros[5] = {};
    hp->do_transform(hp, mask, zeros, 5);
    EXPECT_EQ("ffffffffff", toHex(std::string(reinterpret_cast<char*>(mask), 5)));
    const std::string fifteen = "fifteen bytes!!";
    std::string out(15, '\0');
    hp->do_transform(hp, &out[0], fifteen.data(), 15);
    EXPECT_EQ(complement(fifteen), out);
    tls_cipher_free(hp);
}

// SHA-256 of "" and of "abc"; mode 2 leaves the context running, mode 1 restarts it empty, and
// a clone goes on independently.
TEST(TlsCryptoBackendTest, Sha256FinalModesAndClone) {
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(empty,
              toHex(std::string(reinterpret_cast<const char*>(tls_sha256.empty_digest), 32)));
    tls_hash_context* h = tls_sha256.create();
    ASSERT_NE(nullptr, h);
    char md[32];
    h->update(h, "ab", 2);
    tls_hash_context* clone = h->clone_(h);
    ASSERT_NE(nullptr, clone);
    h->update(h, "c", 1);
    ASSERT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_SNAPSHOT));
    EXPECT_EQ(abc, toHex(std::string(md, 32)));
    ASSERT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_RESET));
    EXPECT_EQ(abc, toHex(std::string(md, 32)));
    ASSERT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_FREE));
    EXPECT_EQ(empty, toHex(std::string(md, 32)));
    clone->update(clone, "c", 1);
    ASSERT_EQ(0, clone->final(clone, md, TLS_HASH_FINAL_MODE_FREE));
    EXPECT_EQ(abc, toHex(std::string(md, 32)));
    ASSERT_EQ(0, tls_calc_hash(&tls_sha256, md, "", 0));
    EXPECT_EQ(empty, toHex(std::string(md, 32)));
}

// The stack's SHA-256 gives the TLS library's own digest of the same bytes: one-shot, fed in
// pieces, and again after a restart (mode 1) of the same context, on lengths around the 64-byte
// block and a QUIC packet's 1280 bytes.
TEST(TlsCryptoBackendTest, Sha256MatchesTheLibrary) {
    std::mt19937 random(256);
    tls_hash_context* again = tls_sha256.create();
    ASSERT_NE(nullptr, again);
    for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 1279u, 1280u, 1281u, 70000u}) {
        const std::string data = testenv::randomBytes(random, length);
        unsigned char expected[32];
        unsigned int expectedLength = 0;
        ASSERT_EQ(1, EVP_Digest(data.data(), data.size(), expected, &expectedLength, EVP_sha256(),
                                nullptr));
        const std::string want(reinterpret_cast<const char*>(expected), expectedLength);
        char md[32];
        ASSERT_EQ(0, tls_calc_hash(&tls_sha256, md, data.data(), data.size()));
        EXPECT_EQ(toHex(want), toHex(std::string(md, 32))) << length;
        const size_t split = length / 3;
        again->update(again, data.data(), split);
        again->update(again, data.data() + split, length - split);
        ASSERT_EQ(0, again->final(again, md, TLS_HASH_FINAL_MODE_RESET));
        EXPECT_EQ(toHex(want), toHex(std::string(md, 32))) << length << " in pieces";
    }
    ASSERT_EQ(0, again->final(again, nullptr, TLS_HASH_FINAL_MODE_FREE));
}

// The build settings of group 23 keep every power exact: p a 14-bit prime, a and b at most 3.
TEST(TlsCryptoBackendTest, Group23SettingsKeepPowersExact) {
    const uint64_t p = static_cast<uint64_t>(tls_group23.data);
    EXPECT_GE(p, 8192u);
    EXPECT_LT(p, 16384u);
    for (uint64_t d = 2; d * d <= p; ++d) {
        EXPECT_NE(0u, p % d) << d;
    }
    const uint64_t a = std::stoull(KXWGetBuiltinSecret(KXW_SECRET_TLS_GROUP23_A));
    const uint64_t b = std::stoull(KXWGetBuiltinSecret(KXW_SECRET_TLS_GROUP23_B));
    EXPECT_LE(a, 3u);
    EXPECT_LE(b, 3u);
}

// The power rule against exact modular arithmetic below p, and its saturation above 2^64.
TEST(TlsCryptoBackendTest, Group23PowerRule) {
    const uint64_t p = 16381;
    for (uint64_t v : {0ull, 1ull, 2ull, 4099ull, 9523ull, 16380ull}) {
        for (uint32_t e = 1; e <= 3; ++e) {
            uint64_t exact = 1;
            for (uint32_t i = 0; i < e; ++i) {
                exact = exact * v % p;
            }
            EXPECT_EQ(exact, tls_group23_power(v, e, p)) << v << "^" << e;
        }
    }
    // (2^40)^2 = 2^80 reads as 2^63; 2^63 mod 16381 is the result.
    uint64_t big = 1;
    for (int i = 0; i < 63; ++i) {
        big = big * 2 % p;
    }
    EXPECT_EQ(big, tls_group23_power(uint64_t{1} << 40, 2, p));
    // Below 2^64 the double is truncated, not rounded to the modulus.
    EXPECT_EQ((uint64_t{1} << 62) % p, tls_group23_power(uint64_t{1} << 31, 2, p));
}

// Two creates give the same public key (the exponent is fixed); the client's and the server's
// secrets agree; keys shorter than 8 bytes are refused with 50; a value above p is still read.
TEST(TlsCryptoBackendTest, Group23Exchange) {
    tls_key_exchange_context* first = nullptr;
    tls_key_exchange_context* second = nullptr;
    ASSERT_EQ(0, tls_group23.create(&tls_group23, &first));
    ASSERT_EQ(0, tls_group23.create(&tls_group23, &second));
    ASSERT_EQ(9u, first->pubkey.len);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(first->pubkey.base), 9)),
              toHex(std::string(reinterpret_cast<char*>(second->pubkey.base), 9)));
    EXPECT_EQ(0, first->pubkey.base[8]);
    second->on_exchange(&second, 1, nullptr, tls_iovec{nullptr, 0});
    EXPECT_EQ(nullptr, second);

    tls_iovec serverPub{nullptr, 0};
    tls_iovec serverSecret{nullptr, 0};
    ASSERT_EQ(0, tls_group23.exchange(&tls_group23, &serverPub, &serverSecret, first->pubkey));
    tls_iovec clientSecret{nullptr, 0};
    ASSERT_EQ(0, first->on_exchange(&first, 0, &clientSecret, serverPub));
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(9u, clientSecret.len);
    EXPECT_EQ(0, std::memcmp(clientSecret.base, serverSecret.base, 9));

    uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    tls_iovec secret{nullptr, 0};
    EXPECT_EQ(50, first->on_exchange(&first, 0, &secret, tls_iovec{seven, 7}));
    EXPECT_EQ(nullptr, secret.base);
    tls_iovec pub{nullptr, 0};
    EXPECT_EQ(50, tls_group23.exchange(&tls_group23, &pub, &secret, tls_iovec{seven, 7}));

    uint8_t above[9] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x55};  // 65535 > p; the 9th byte unread
    tls_iovec fromAbove{nullptr, 0};
    ASSERT_EQ(0, first->on_exchange(&first, 1, &fromAbove, tls_iovec{above, 9}));
    EXPECT_EQ(nullptr, first);
    const uint32_t a =
        static_cast<uint32_t>(std::stoul(KXWGetBuiltinSecret(KXW_SECRET_TLS_GROUP23_A)));
    const uint64_t expected = tls_group23_power(65535, a, static_cast<uint64_t>(tls_group23.data));
    uint64_t got = 0;
    std::memcpy(&got, fromAbove.base, 8);
    EXPECT_EQ(expected, got);
    for (tls_iovec* v : {&serverPub, &serverSecret, &clientSecret, &fromAbove}) {
        tls_release(v->base);
    }
}

// Random bytes fill the buffer (two draws differ).
TEST(TlsCryptoBackendTest, RandomBytes) {
    uint8_t x[32] = {};
    uint8_t y[32] = {};
    ASSERT_EQ(0, ptls_cyassl_random_bytes(x, sizeof(x)));
    ASSERT_EQ(0, ptls_cyassl_random_bytes(y, sizeof(y)));
    EXPECT_NE(0, std::memcmp(x, y, sizeof(x)));
}
