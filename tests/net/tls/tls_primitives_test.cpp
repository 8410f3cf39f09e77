// The generic layer: buffer, decoders, HMAC and HKDF against published vectors, the label
// expansion, the key schedule against RFC 8448's simple handshake, nonces and AEAD objects.

#include "net/tls/tls_primitives.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/tls/tls_alloc.h"
#include "platform/clock.h"
#include "support/crypto_reference.h"

namespace {

using testenv::fromHex;
using testenv::toHex;

// Tests the generic TLS layer from its small helpers up to whole sealed packets. Expected values
// come from published vectors, from the TLS library, or from lower functions that other tests here
// check: HMAC backs HKDF, HKDF backs label expansion, and label expansion backs the AEAD keys and
// IVs. Strings pass into the layer as borrowed tls_iovec views, so the string must live until the
// call ends, and results are compared as hex. The allocator and the wall clock are process-wide
// hooks, which the tests using them set and then clear.
tls_iovec iov(const std::string& s) {
    return tls_iovec{reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size()};
}

std::string hmacHex(const std::string& key, const std::string& data) {
    tls_hash_context* h = tls_hmac_create(&tls_sha256, key.data(), key.size());
    EXPECT_NE(nullptr, h);
    if (h == nullptr) {
        return "<none>";
    }
    h->update(h, data.data(), data.size());
    char md[32];
    EXPECT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_FREE));
    return toHex(std::string(md, 32));
}

// The info that tls_hkdf_expand_label builds, seen through an expansion with tls_hkdf_expand.
std::string expandLabelHex(const std::string& secret, const char* label, const std::string& ctx,
                           size_t n, const char* prefix = nullptr) {
    std::string out(n, '\0');
    // A null prefix selects the default "tls13 ", so callers pass one only to replace it.
    EXPECT_EQ(0,
              tls_hkdf_expand_label(&tls_sha256, &out[0], n, iov(secret), label, iov(ctx), prefix));
    return toHex(out);
}

// Shows the schedule's current secret, which each extract replaces. The 32 bytes are the SHA-256
// digest size.
std::string secretHex(const tls_key_schedule* sched) {
    return toHex(std::string(reinterpret_cast<const char*>(sched->secret), 32));
}

}  // namespace

// A buffer starts on caller storage, moves to the heap at 1024 bytes and doubles; one whose
// storage pointer is null refuses with 513 and allocates nothing.
TEST(TlsPrimitivesTest, BufferGrowthAndFailedState) {
    uint8_t small[8];
    tls_buffer buf;
    tls_buffer_init(&buf, small, sizeof(small));
    // Eight bytes fill the caller's storage exactly and must not trigger a move; the ninth byte
    // does.
    ASSERT_EQ(0, tls_buffer_push(&buf, "12345678", 8));
    EXPECT_EQ(small, buf.base);
    ASSERT_EQ(0, tls_buffer_push(&buf, "9", 1));
    EXPECT_NE(small, buf.base);
    EXPECT_EQ(1024u, buf.capacity);
    EXPECT_EQ(1, buf.is_allocated);
    EXPECT_EQ(std::string(8, '\0'), std::string(reinterpret_cast<char*>(small), 8));  // wiped
    // Doubling 1024 gives 2048, still too small for 3000 bytes, so the capacity ends at 4096. The
    // nine bytes already stored must survive the move.
    ASSERT_EQ(0, tls_buffer_reserve(&buf, 3000));
    EXPECT_EQ(4096u, buf.capacity);
    EXPECT_EQ("123456789", std::string(reinterpret_cast<char*>(buf.base), buf.off));
    // A null source is accepted when the length is zero.
    EXPECT_EQ(0, tls_buffer_push(&buf, nullptr, 0));
    tls_buffer_dispose(&buf);
    // Dispose leaves the storage pointer null, which is the refusing state that the rest of the
    // test relies on.
    EXPECT_EQ(nullptr, buf.base);

    // The counter is static because a lambda that captures a local could not be passed as a plain
    // function pointer.
    static int allocations = 0;
    tls_set_allocator(
        [](size_t n) {
            ++allocations;
            return std::malloc(n);
        },
        std::free);
    EXPECT_EQ(513, tls_buffer_reserve(&buf, 1));
    EXPECT_EQ(513, tls_buffer_push(&buf, "x", 1));
    tls_set_allocator(nullptr, nullptr);
    EXPECT_EQ(0, allocations);
}

// The big-endian readers stop at the end with 50 and leave the cursor.
TEST(TlsPrimitivesTest, DecodersCheckTheirBounds) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t* src = bytes;
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    ASSERT_EQ(0, tls_decode16(&v16, &src, bytes + 8));
    EXPECT_EQ(0x0102, v16);
    ASSERT_EQ(0, tls_decode24(&v32, &src, bytes + 8));
    EXPECT_EQ(0x030405u, v32);
    // Two and three bytes have been read, so three remain and a four-byte read must fail without
    // moving src from offset 5.
    EXPECT_EQ(50, tls_decode32(&v32, &src, bytes + 8));
    EXPECT_EQ(bytes + 5, src);
    src = bytes;
    // The read takes all eight bytes, which shows that ending exactly at the limit is allowed. The
    // next read then fails with nothing left.
    ASSERT_EQ(0, tls_decode64(&v64, &src, bytes + 8));
    EXPECT_EQ(0x0102030405060708ull, v64);
    EXPECT_EQ(50, tls_decode16(&v16, &src, bytes + 8));
}

// Constant-time comparison, hex dump.
TEST(TlsPrimitivesTest, MemoryHelpers) {
    EXPECT_EQ(1, tls_mem_equal("abcd", "abcd", 4));
    EXPECT_EQ(0, tls_mem_equal("abcd", "abce", 4));
    // With length zero no byte is compared, so different strings count as equal.
    EXPECT_EQ(1, tls_mem_equal("a", "b", 0));
    // Four bytes need eight hex digits and a terminating zero. The values 9f and a0 cover the step
    // from digits to letters in both halves of a byte.
    char text[9];
    const uint8_t bytes[] = {0x00, 0x9f, 0xa0, 0xff};
    EXPECT_STREQ("009fa0ff", tls_hexdump(text, bytes, 4));
    uint8_t secret[4] = {1, 2, 3, 4};
    tls_clear_memory(secret, 4);
    // The OR is zero only if all four bytes were cleared.
    EXPECT_EQ(0, secret[0] | secret[1] | secret[2] | secret[3]);
}

// HMAC-SHA-256 equals RFC 4231 test cases 1 to 4; mode 1 restarts with the same key and mode 2
// gives the MAC so far.
TEST(TlsPrimitivesTest, HmacRfc4231) {
    struct Case {
        std::string key, data, mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mac, hmacHex(c.key, c.data));
    }
    tls_hash_context* h = tls_hmac_create(&tls_sha256, "Jefe", 4);
    ASSERT_NE(nullptr, h);
    char md[32];
    h->update(h, "what do ya want ", 16);
    h->update(h, "for nothing?", 12);
    // The snapshot has to come before the reset: both must give the same MAC, which proves that
    // the snapshot did not disturb the running state.
    ASSERT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_SNAPSHOT));
    EXPECT_EQ(cases[1].mac, toHex(std::string(md, 32)));
    ASSERT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_RESET));
    EXPECT_EQ(cases[1].mac, toHex(std::string(md, 32)));
    // After the reset the context must be keyed again, not just an empty hash, or this MAC would
    // differ from that of a fresh "Jefe" context.
    h->update(h, "Hi There", 8);
    ASSERT_EQ(0, h->final(h, md, TLS_HASH_FINAL_MODE_FREE));
    EXPECT_EQ(hmacHex("Jefe", "Hi There"), toHex(std::string(md, 32)));
    // A key longer than the block is refused.
    EXPECT_EQ(nullptr, tls_hmac_create(&tls_sha256, std::string(65, 'k').data(), 65));
}

// HKDF equals RFC 5869 test case 1; an empty salt stands for 32 zero bytes; an empty input
// keying material is accepted.
TEST(TlsPrimitivesTest, HkdfRfc5869) {
    const std::string ikm(22, '\x0b');
    const std::string salt = fromHex("000102030405060708090a0b0c");
    const std::string info = fromHex("f0f1f2f3f4f5f6f7f8f9");
    uint8_t prk[32];
    ASSERT_EQ(0, tls_hkdf_extract(&tls_sha256, prk, iov(salt), iov(ikm)));
    EXPECT_EQ("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
              toHex(std::string(reinterpret_cast<char*>(prk), 32)));
    // 42 bytes take two HMAC blocks, 32 bytes and then 10, so this covers both the chaining of one
    // block into the next and the cut of the last one.
    std::string okm(42, '\0');
    ASSERT_EQ(0, tls_hkdf_expand(&tls_sha256, &okm[0], 42, tls_iovec{prk, 32}, iov(info)));
    EXPECT_EQ(
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865",
        toHex(okm));

    uint8_t withEmpty[32];
    uint8_t withZeros[32];
    ASSERT_EQ(0, tls_hkdf_extract(&tls_sha256, withEmpty, tls_iovec{nullptr, 0}, iov(ikm)));
    ASSERT_EQ(0, tls_hkdf_extract(&tls_sha256, withZeros, iov(std::string(32, '\0')), iov(ikm)));
    EXPECT_EQ(0, std::memcmp(withEmpty, withZeros, 32));
    EXPECT_EQ(0, tls_hkdf_extract(&tls_sha256, withEmpty, iov(salt), tls_iovec{nullptr, 0}));
    // Extraction is an HMAC keyed with the salt, so empty keying material gives the MAC of an
    // empty message.
    EXPECT_EQ(hmacHex(salt, ""), toHex(std::string(reinterpret_cast<char*>(withEmpty), 32)));
}

// The label info of "key", an empty context and 32 bytes is 00 20 09 "tls13 key" 00; another
// prefix replaces "tls13 ".
TEST(TlsPrimitivesTest, ExpandLabelInfo) {
    const std::string secret(32, '\x42');
    std::string expected(32, '\0');
    // 0020 is the output length 32, 09 the length of "tls13 key", and the last zero byte the
    // length of the empty context.
    const std::string info = fromHex("002009") + "tls13 key" + std::string(1, '\0');
    ASSERT_EQ(0, tls_hkdf_expand(&tls_sha256, &expected[0], 32, iov(secret), iov(info)));
    EXPECT_EQ(toHex(expected), expandLabelHex(secret, "key", "", 32));
    // Here 0010 stands for 16 output bytes and 08 for the length of "quic key". As the output
    // length is part of the info, a 16-byte result is not simply the start of the 32-byte one.
    const std::string quicInfo = fromHex("001008") + "quic key" + std::string(1, '\0');
    std::string quic(16, '\0');
    ASSERT_EQ(0, tls_hkdf_expand(&tls_sha256, &quic[0], 16, iov(secret), iov(quicInfo)));
    EXPECT_EQ(toHex(quic), expandLabelHex(secret, "key", "", 16, "quic "));
}

// RFC 8448 section 3: early secret, handshake secret and the two handshake traffic secrets
// over the RFC's transcript.
TEST(TlsPrimitivesTest, KeyScheduleRfc8448) {
    const std::string serverHello = fromHex(
        "020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e26928001301"
        "00002e00330024001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f"
        "0f002b00020304");
    const std::string clientHello = fromHex(
        "010000c00303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece7000006130113"
        "031302010000910000000b0009000006736572766572ff01000100000a00140012001d001700180019010001"
        "0101020103010400230000003300260024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae"
        "4d5413691e529aaf2c002b0003020304000d0020001e04030503060302030804080508060401050106010201"
        "0402050206020202002d00020101001c00024001");
    // The length checks catch a damaged constant early. Both messages include their 4-byte
    // handshake header: 0xc0 is 192, plus 4 is 196, and 0x56 is 86, plus 4 is 90.
    ASSERT_EQ(196u, clientHello.size());
    ASSERT_EQ(90u, serverHello.size());
    tls_key_schedule* sched = tls_key_schedule_new(nullptr, tls_backend_cipher_suites, nullptr);
    ASSERT_NE(nullptr, sched);
    // Without a pre-shared key the schedule feeds in 32 zero bytes, as TLS 1.3 prescribes. Plain
    // tls_hkdf_extract does not do this: it takes empty keying material as an empty message.
    ASSERT_EQ(0, tls_key_schedule_extract(sched, tls_iovec{nullptr, 0}));
    EXPECT_EQ("33ab8fdebe2bde2377d006321373a2e8941cd3ed2b2017eee1d84434338dfa86", secretHex(sched));
    // The traffic secrets depend on the transcript, so the messages must be hashed in the order
    // they are sent.
    tls_key_schedule_update_hash(sched, clientHello.data(), clientHello.size());
    tls_key_schedule_update_hash(sched, serverHello.data(), serverHello.size());
    // Selecting the suite must leave the early secret as it is, because the next extract builds on
    // it.
    ASSERT_EQ(0, tls_key_schedule_select(sched, tls_backend_cipher_suites[0], 0));
    EXPECT_EQ("33ab8fdebe2bde2377d006321373a2e8941cd3ed2b2017eee1d84434338dfa86", secretHex(sched));
    const std::string shared =
        fromHex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d");
    ASSERT_EQ(0, tls_key_schedule_extract(sched, iov(shared)));
    EXPECT_EQ("1dc5e52bcb060486164940bdc47d66a9be4c19b60d299f366ce82b5904c87aca", secretHex(sched));
    // The generation counts the extracts: the early secret was the first, the handshake secret the
    // second.
    EXPECT_EQ(2u, sched->generation);
    char secret[32];
    ASSERT_EQ(0, tls_derive_secret(sched, secret, "c hs traffic"));
    EXPECT_EQ("b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21",
              toHex(std::string(secret, 32)));
    // The second secret comes from the same transcript, so deriving the first must not have
    // consumed the running hash.
    ASSERT_EQ(0, tls_derive_secret(sched, secret, "s hs traffic"));
    EXPECT_EQ("b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38",
              toHex(std::string(secret, 32)));
    tls_key_schedule_free(sched);
}

// After a retry request the transcript is FE 00 00 20 and the digest of the first ClientHello.
TEST(TlsPrimitivesTest, RewindForRetry) {
    tls_key_schedule* sched = tls_key_schedule_new(nullptr, tls_backend_cipher_suites, nullptr);
    ASSERT_NE(nullptr, sched);
    const std::string clientHello = "a first ClientHello";
    tls_key_schedule_update_hash(sched, clientHello.data(), clientHello.size());
    ASSERT_EQ(0, tls_key_schedule_rewind_for_retry(sched));
    char digest[32];
    ASSERT_EQ(0, tls_calc_hash(&tls_sha256, digest, clientHello.data(), clientHello.size()));
    // FE is the message type and 000020 the length 32, so the replacement transcript is 36 bytes
    // long.
    const std::string messageHash = fromHex("fe000020") + std::string(digest, 32);
    char expected[32];
    ASSERT_EQ(0, tls_calc_hash(&tls_sha256, expected, messageHash.data(), messageHash.size()));
    char got[32];
    // A snapshot leaves the context in place, since the schedule still owns it and releases it
    // below.
    ASSERT_EQ(0,
              sched->hashes[0].ctx->final(sched->hashes[0].ctx, got, TLS_HASH_FINAL_MODE_SNAPSHOT));
    EXPECT_EQ(toHex(std::string(expected, 32)), toHex(std::string(got, 32)));
    tls_key_schedule_free(sched);
}

// The nonce of sequence 1 differs from the static IV in its last byte only; an AEAD object
// made from a secret encrypts and decrypts a record of its own length.
TEST(TlsPrimitivesTest, AeadObjectsAndNonces) {
    const std::string secret(32, '\x17');
    tls_aead_context* enc =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 1, secret.data(), nullptr);
    tls_aead_context* dec =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 0, secret.data(), nullptr);
    ASSERT_NE(nullptr, enc);
    ASSERT_NE(nullptr, dec);
    EXPECT_EQ(expandLabelHex(secret, "iv", "", 16),
              toHex(std::string(reinterpret_cast<char*>(enc->static_iv), 16)));
    uint8_t nonce[16];
    tls_aead_build_nonce(enc, 1, nonce);
    EXPECT_EQ(0, std::memcmp(nonce, enc->static_iv, 15));
    EXPECT_EQ(enc->static_iv[15] ^ 1, nonce[15]);
    // Each byte of this sequence number is different, so a wrong byte order or offset would show
    // up. The first eight IV bytes must stay unchanged.
    tls_aead_build_nonce(enc, 0x0102030405060708ull, nonce);
    EXPECT_EQ(0, std::memcmp(nonce, enc->static_iv, 8));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(enc->static_iv[8 + i] ^ (i + 1), nonce[8 + i]) << i;
    }

    const std::string plain(1280, 'r');
    std::string cipher(plain.size(), '\0');
    ASSERT_EQ(plain.size(),
              tls_aead_encrypt(enc, &cipher[0], plain.data(), plain.size(), 5, "h", 1));
    std::string back(plain.size(), '\0');
    ASSERT_EQ(plain.size(),
              tls_aead_decrypt(dec, &back[0], cipher.data(), cipher.size(), 5, "h", 1));
    EXPECT_EQ(plain, back);
    // The wrong sequence number still returns the full length, as there is no tag to check. CBC
    // decryption mixes the nonce into the first block only, and 5 XOR 6 is 3, so just byte 15
    // changes, from 'r' to 'q'.
    ASSERT_EQ(plain.size(),
              tls_aead_decrypt(dec, &back[0], cipher.data(), cipher.size(), 6, "h", 1));
    EXPECT_NE(plain.substr(0, 16), back.substr(0, 16));  // another sequence, another nonce
    // Without tag or padding an empty plaintext gives an empty record, so zero is the correct
    // length here.
    EXPECT_EQ(0u, tls_aead_encrypt(enc, &cipher[0], plain.data(), 0, 7, nullptr, 0));
    tls_aead_free(enc);
    tls_aead_free(dec);
}

// Packets sealed one after the other under one traffic secret are, each, the TLS library's
// AES-256-CBC of the whole blocks from that packet's nonce, with the tail complemented; and
// they open again in any order.
TEST(TlsPrimitivesTest, AeadPacketsMatchTheLibrary) {
    const std::string secret(32, '\x29');
    tls_aead_context* enc =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 1, secret.data(), "quic ");
    tls_aead_context* dec =
        tls_aead_new(&tls_aes256cbc_aead, &tls_sha256, 0, secret.data(), "quic ");
    ASSERT_NE(nullptr, enc);
    ASSERT_NE(nullptr, dec);
    // The test derives the key and IV itself with the same prefix, so the library's result does
    // not depend on the AEAD object's own fields.
    const std::string key = fromHex(expandLabelHex(secret, "key", "", 32, "quic "));
    const std::string iv = fromHex(expandLabelHex(secret, "iv", "", 16, "quic "));
    std::mt19937 random(1280);
    struct Packet {
        uint64_t seq;
        std::string plain;
        std::string sealed;
    };
    std::vector<Packet> packets;
    // 255 and 256 cross a byte boundary, the large value touches all eight bytes, and the 4 after
    // it shows that numbers need not rise.
    const uint64_t seqs[] = {0, 1, 2, 3, 255, 256, 0x0102030405060708ull, 4};
    // The lengths cover whole blocks as well as tails of 3, 15 and 1 bytes, from 1283, 31 and 17.
    const size_t lengths[] = {1280, 16, 1283, 1280, 31, 1200, 1280, 17};
    for (size_t i = 0; i < sizeof(seqs) / sizeof(seqs[0]); ++i) {
        Packet packet{seqs[i], testenv::randomBytes(random, lengths[i]), {}};
        packet.sealed.assign(packet.plain.size(), '\0');
        // One context seals every packet, so each call must restart the chain from its own nonce.
        ASSERT_EQ(packet.plain.size(), tls_aead_encrypt(enc, &packet.sealed[0], packet.plain.data(),
                                                        packet.plain.size(), packet.seq, "hdr", 3));
        // The IV of the secret with the sequence number XOR-ed into its last 8 bytes, big-endian.
        std::string nonce = iv;
        for (int b = 0; b < 8; ++b) {
            // The lowest byte goes to position 15. For 256 that byte is zero, and position 14 gets
            // the 1.
            nonce[static_cast<size_t>(15 - b)] ^= static_cast<char>(packet.seq >> (8 * b));
        }
        // Integer division rounds down to whole blocks: 1283 gives 1280 and leaves a tail of 3.
        const size_t whole = packet.plain.size() / 16 * 16;
        std::string expected = testenv::libraryCrypt(EVP_aes_256_cbc(), key, nonce,
                                                     packet.plain.substr(0, whole), true, false);
        for (size_t j = whole; j < packet.plain.size(); ++j) {
            expected += static_cast<char>(~packet.plain[j]);
        }
        EXPECT_EQ(toHex(expected), toHex(packet.sealed)) << i;
        packets.push_back(packet);
    }
    // The index is tested before it is decremented, so the body sees the last index down to 0
    // without the unsigned value wrapping inside it. Opening in reverse shows that no packet needs
    // the one before it.
    for (size_t i = packets.size(); i-- > 0;) {
        std::string back(packets[i].sealed.size(), '\0');
        ASSERT_EQ(back.size(), tls_aead_decrypt(dec, &back[0], packets[i].sealed.data(),
                                                back.size(), packets[i].seq, "hdr", 3));
        EXPECT_EQ(toHex(packets[i].plain), toHex(back)) << i;
    }
    tls_aead_free(enc);
    tls_aead_free(dec);
}

// The stack's clock reads the platform's wall clock; a time-zone argument is refused.
TEST(TlsPrimitivesTest, PreciseClock) {
    // The source gives milliseconds: 1700000000123 splits into 1700000000 seconds and 123 ms,
    // which is 123000 microseconds.
    platform::setWallClockSource([]() -> int64_t { return 1700000000123; });
    tls_timeval tv{};
    EXPECT_EQ(0, precise_gettimeofday(&tv, nullptr));
    EXPECT_EQ(1700000000, tv.tv_sec);
    EXPECT_EQ(123000, tv.tv_usec);
    EXPECT_EQ(1700000000123u, tls_clock_ms());
    int tz = 0;
    // The sevens are markers that show the refused call wrote no time.
    tls_timeval untouched{7, 7};
    EXPECT_EQ(-1, precise_gettimeofday(&untouched, &tz));
    EXPECT_EQ(7, untouched.tv_sec);
    // The source is shared by the whole process, so it is cleared to keep later tests off this
    // frozen time.
    platform::setWallClockSource(nullptr);
}
