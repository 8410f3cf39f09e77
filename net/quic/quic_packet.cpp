/*
 * Splits received datagrams into QUIC packets, removes and applies packet protection, and derives
 * the keys for both. On receipt quicly_decode_packet only parses and records where the
 * packet-number field starts; decrypt_packet takes that record, unmasks the header, recovers the
 * full packet number and opens the payload in the same buffer. On send quicly_finalize_packet runs
 * the mirror order: pad, fill in Length and number, seal, then mask. The key functions form a
 * chain from the connection id through a secret per direction to a cipher pair.
 */
#include "net/quic/quic_packet.h"

#include <algorithm>
#include <cstring>

#include "net/quic/quic_result.h"
#include "net/quic/quic_varint.h"
#include "net/tls/tls_primitives.h"

namespace {

constexpr size_t kSampleSize = 16;
// Bytes between the packet-number offset and the sample: the longest packet number.
constexpr size_t kSampleOffset = 4;

// The draft-18 initial salt.
constexpr uint8_t kInitialSalt[] = {0xef, 0x4f, 0xb0, 0xab, 0xb4, 0x74, 0x70, 0xc4, 0x1b, 0xef,
                                    0xcf, 0x80, 0x31, 0x33, 0x4f, 0xae, 0x48, 0x5e, 0x09, 0xa0};

constexpr uint16_t kInitialSuite = 0x003D;

// A connection-id length nibble: 0 for none, else the length minus 3.
size_t cidLength(uint8_t nibble) {
    // Nibble 5 gives 8 and nibble 15 gives 18, which is QUICLY_MAX_CID_LEN; lengths 1 to 3 cannot
    // be expressed.
    return nibble == 0 ? 0 : nibble + 3u;
}

// The mask of header protection. The sample starts kSampleOffset bytes after the packet number;
// a short packet has fewer than 16 bytes there, so the sample is what it has, zero-padded, and
// nothing past the packet is read. The backend's mask does not depend on the sample anyway.
void headerProtectionMask(tls_cipher_context* hp, const uint8_t* pn_field, const uint8_t* end,
                          uint8_t* mask, size_t mask_len) {
    uint8_t sample[kSampleSize] = {};
    const uint8_t* from = pn_field + kSampleOffset;
    if (from < end) {
        std::memcpy(sample, from, std::min<size_t>(kSampleSize, end - from));
    }
    // Transforming zeros yields the bare mask bytes, which the callers XOR in. mask_len must not
    // exceed these 8 bytes; the callers ask for 5 and 3.
    static const uint8_t zeros[8] = {};
    hp->do_init(hp, sample);
    hp->do_transform(hp, mask, zeros, mask_len);
}

}  // namespace

void quicly_dispose_cipher(quicly_cipher_pair_t* pair) {
    if (pair->aead != nullptr) {
        tls_aead_free(pair->aead);
        pair->aead = nullptr;
    }
    if (pair->header_protection != nullptr) {
        tls_cipher_free(pair->header_protection);
        pair->header_protection = nullptr;
    }
}

size_t quicly_decode_packet(quicly_cid_encryptor_t* cid_encryptor, quicly_decoded_packet_t* packet,
                            uint8_t* datagram, size_t len) {
    if (len < 2) {
        return SIZE_MAX;
    }
    uint8_t* const src_end = datagram + len;
    uint8_t* src = datagram;
    packet->octets.base = datagram;
    packet->datagram_size = len;
    packet->token = {nullptr, 0};
    packet->is_stateless_reset = quicly_decoded_packet_t::QUICLY_RESET_UNKNOWN;
    ++src;

    if (!quicly_is_long_header(datagram[0])) {
        packet->version = 0;
        if (cid_encryptor != nullptr) {
            // The encryptor gets length 0 for a short header and no end of buffer, so the longest
            // possible id must lie inside the datagram before it is called.
            if (static_cast<size_t>(src_end - src) < QUICLY_MAX_CID_LEN) {
                return SIZE_MAX;
            }
            const size_t cid_len =
                cid_encryptor->decrypt_cid(cid_encryptor, &packet->cid_dest.plaintext, src, 0);
            if (cid_len == SIZE_MAX || cid_len > static_cast<size_t>(src_end - src)) {
                return SIZE_MAX;
            }
            packet->cid_dest.encrypted = {src, cid_len};
        } else {
            packet->cid_dest.encrypted = {src, 0};
            std::memset(&packet->cid_dest.plaintext, 0, sizeof(packet->cid_dest.plaintext));
        }
        packet->cid_dest.might_be_client_generated = 0;
        src += packet->cid_dest.encrypted.len;
        packet->cid_src = {nullptr, 0};
        packet->encrypted_off = src - packet->octets.base;
        // A short header has no Length field, so the packet takes the rest of the datagram and
        // nothing can follow it.
        packet->octets.len = len;
        return len;
    }

    // Long header: version and the two id-length nibbles.
    if (static_cast<size_t>(src_end - src) < 5) {
        return SIZE_MAX;
    }
    packet->version =
        (uint32_t{src[0]} << 24) | (uint32_t{src[1]} << 16) | (uint32_t{src[2]} << 8) | src[3];
    src += 4;
    const size_t dest_len = cidLength(*src >> 4);
    const size_t src_len = cidLength(*src & 0x0F);
    ++src;
    if (static_cast<size_t>(src_end - src) < dest_len + src_len) {
        return SIZE_MAX;
    }
    packet->cid_dest.encrypted = {src, dest_len};
    if (cid_encryptor != nullptr) {
        QUIC_LOG_AT("cid encryptor is not empty.\n");
        cid_encryptor->decrypt_cid(cid_encryptor, &packet->cid_dest.plaintext, src, dest_len);
    } else {
        std::memset(&packet->cid_dest.plaintext, 0, sizeof(packet->cid_dest.plaintext));
    }
    src += dest_len;
    packet->cid_src = {src, src_len};
    src += src_len;
    const uint8_t type = datagram[0] & QUICLY_PACKET_TYPE_BITMASK;
    packet->cid_dest.might_be_client_generated =
        type == QUICLY_PACKET_TYPE_INITIAL || type == QUICLY_PACKET_TYPE_0RTT;
    packet->is_stateless_reset = quicly_decoded_packet_t::QUICLY_RESET_NO;
    QUIC_LOG_AT("PACKET TYPE: %d\n", type);

    // Only draft versions (0xff0000xx) have a known layout past the ids; anything else, Version
    // Negotiation (version 0) included, is the whole rest of the datagram.
    if (packet->version != QUICLY_PROTOCOL_VERSION &&
        (packet->version & 0xFFFFFF00) != 0xff000000) {
        packet->encrypted_off = src - packet->octets.base;
        packet->octets.len = len;
        return len;
    }

    if (type == QUICLY_PACKET_TYPE_RETRY) {
        // The original destination id, then a token that runs to the end of the datagram.
        const size_t odcid_len = cidLength(datagram[0] & 0x0F);
        if (static_cast<size_t>(src_end - src) < odcid_len) {
            return SIZE_MAX;
        }
        src += odcid_len;
        packet->token = {src, static_cast<size_t>(src_end - src)};
        packet->encrypted_off = src - packet->octets.base;
        packet->octets.len = len;
        return len;
    }

    if (type == QUICLY_PACKET_TYPE_INITIAL) {
        // p moves past the varint while src stays put until both the varint and the token are
        // known to fit. A one-byte length of 5 followed by its token advances src by 6.
        const uint8_t* p = src;
        const uint64_t token_len = quicly_decodev(&p, src_end);
        if (token_len == QUICLY_VARINT_INVALID || token_len > static_cast<uint64_t>(src_end - p)) {
            return SIZE_MAX;
        }
        packet->token = {p, static_cast<size_t>(token_len)};
        src += (p - src) + token_len;
    }

    const uint8_t* p = src;
    const uint64_t rest = quicly_decodev(&p, src_end);
    if (rest == QUICLY_VARINT_INVALID || rest == 0 || rest > static_cast<uint64_t>(src_end - p)) {
        return SIZE_MAX;
    }
    src += p - src;
    packet->encrypted_off = src - packet->octets.base;
    // Length counts from the packet-number field: with the field at offset 30 and Length 200 the
    // packet ends at 230, where the next coalesced packet would start.
    packet->octets.len = packet->encrypted_off + static_cast<size_t>(rest);
    packet->datagram_size = packet->octets.len;
    return packet->octets.len;
}

// Puts the received low bits under the high bits of expected, then moves up or down by one window
// if the result is too far from expected. With 8 bits and expected 1000, a received 5 gives 773
// first; 773 + 128 is not above 1000, so the result is 1029.
uint64_t quicly_decode_packet_number(uint32_t truncated, size_t bits, uint64_t expected) {
    const uint64_t win = uint64_t{1} << bits;
    const uint64_t hwin = win / 2;
    const uint64_t mask = win - 1;
    const uint64_t candidate = (expected & ~mask) | truncated;
    if (candidate + hwin <= expected) {
        return candidate + win;
    }
    // Expected 1025 and a received 254 give 1278, beyond 1153, so the result is 1022. The test
    // against win keeps the subtraction from wrapping: with expected 0, a received 254 stays 254.
    if (candidate > expected + hwin && candidate > win) {
        return candidate - win;
    }
    return candidate;
}

// The steps depend on each other: the number's length and the key phase can be read only once the
// first byte is unmasked, and the unmasked header is the associated data for opening. A failure
// after unmasking leaves the header changed, so the same bytes cannot be passed in again.
tls_iovec decrypt_packet(tls_cipher_context* header_protection, tls_aead_context** aead,
                         uint64_t* next_expected_pn, quicly_decoded_packet_t* packet,
                         uint64_t* pn) {
    uint8_t* const base = packet->octets.base;
    uint8_t* const end = base + packet->octets.len;
    uint8_t* const pn_field = base + packet->encrypted_off;
    // At least 4 bytes must be there from the number field on, so that the longest number fits and
    // payload never passes end. quicly_finalize_packet pads to the same 4 bytes.
    if (packet->octets.len <= packet->encrypted_off + 3) {
        return {nullptr, 0};
    }

    uint8_t mask[5];
    headerProtectionMask(header_protection, pn_field, end, mask, sizeof(mask));
    const bool is_long = quicly_is_long_header(base[0]);
    // The mask covers only the low 4 bits of a long header's first byte or the low 5 of a short
    // one's, so the form bit behind is_long is unaffected.
    base[0] ^= mask[0] & (is_long ? 0x0F : 0x1F);
    const size_t pn_len = (base[0] & 3) + 1u;
    uint32_t truncated = 0;
    for (size_t i = 0; i < pn_len; ++i) {
        pn_field[i] ^= mask[1 + i];
        truncated = (truncated << 8) | pn_field[i];
    }
    *pn = quicly_decode_packet_number(truncated, pn_len * 8, *next_expected_pn);

    tls_aead_context* key = nullptr;
    if (is_long) {
        key = aead[0];
    } else {
        // Key phase 1 would be 0-RTT keys, which a client never holds: key updates are not
        // supported.
        key = aead[(base[0] & QUICLY_KEY_PHASE_BIT) != 0 ? 0 : 1];
    }
    if (key == nullptr) {
        return {nullptr, 0};
    }

    uint8_t* const payload = pn_field + pn_len;
    const size_t aad_len = payload - base;
    const size_t sealed_len = end - payload;
    const size_t opened = tls_aead_decrypt(key, payload, payload, sealed_len, *pn, base, aad_len);
    // A zero length also counts as failure unless there was nothing to open, and a result longer
    // than the input is refused.
    if (opened == SIZE_MAX || (opened == 0 && sealed_len != 0) || opened > sealed_len) {
        QUIC_LOG("%s: aead decryption failure (pn: %llu)\n", "decrypt_packet",
                 static_cast<unsigned long long>(*pn));
        QUIC_LOG_AT("%s: aead decryption failure (pn: %llu)\n", "decrypt_packet",
                    static_cast<unsigned long long>(*pn));
        return {nullptr, 0};
    }
    if ((base[0] &
         (is_long ? QUICLY_LONG_HEADER_RESERVED_BITS : QUICLY_SHORT_HEADER_RESERVED_BITS)) != 0) {
        QUIC_LOG("%s: non-zero reserved bits (pn: %llu)\n", "decrypt_packet",
                 static_cast<unsigned long long>(*pn));
        QUIC_LOG_AT("%s: non-zero reserved bits (pn: %llu)\n", "decrypt_packet",
                    static_cast<unsigned long long>(*pn));
        return {nullptr, 0};
    }
    // Only a number at or past the expected one moves it: with 10 expected, packet 14 sets 15, and
    // a late packet 12 leaves 15.
    if (*pn >= *next_expected_pn) {
        *next_expected_pn = *pn + 1;
    }
    // An empty payload comes back with length 0 but a non-null pointer, which tells it from a
    // dropped packet.
    return {payload, opened};
}

uint8_t* quicly_finalize_packet(quicly_cipher_pair_t* egress, uint8_t* packet, size_t pn_off,
                                uint8_t* end, uint64_t pn, uint8_t* pad_until) {
    uint8_t* const pn_field = packet + pn_off;
    uint8_t* const payload = pn_field + QUICLY_SEND_PN_SIZE;
    // At least 2 bytes after the packet number.
    while (end - pn_field < 2 + static_cast<ptrdiff_t>(QUICLY_SEND_PN_SIZE)) {
        *end++ = 0;
    }
    const size_t tag_size = egress->aead->algo->tag_size;
    // The first Initial datagram is padded so that, with the tag, it reaches the size asked for.
    if (pad_until != nullptr && end + tag_size < pad_until) {
        // With end at offset 300, a goal of 1264 and no tag, 964 zero bytes are added. Each zero
        // byte is a PADDING frame to the receiver.
        const size_t n = static_cast<size_t>(pad_until - end) - tag_size;
        std::memset(end, 0, n);
        end += n;
    }
    if (quicly_is_long_header(packet[0])) {
        // Length sits in the two bytes just before the number, which the header writer must have
        // left free. The 0x40 prefix marks a 2-byte varint, good for values up to 16383: 1264
        // becomes 0x44 0xF0.
        const uint16_t length = static_cast<uint16_t>((end - pn_field) + tag_size);
        pn_field[-2] = static_cast<uint8_t>(0x40 | (length >> 8));
        pn_field[-1] = static_cast<uint8_t>(length);
    }
    // Only the low 16 bits travel, while the full pn goes to the seal. Length and number must be
    // in place before sealing because the header is the associated data.
    pn_field[0] = static_cast<uint8_t>(pn >> 8);
    pn_field[1] = static_cast<uint8_t>(pn);
    const size_t sealed = tls_aead_encrypt(egress->aead, payload, payload, end - payload, pn,
                                           packet, payload - packet);
    end = payload + sealed;

    uint8_t mask[3];
    // The sample is taken from sealed bytes, the ones the receiver will see, so masking has to
    // follow the seal.
    headerProtectionMask(egress->header_protection, pn_field, end, mask, sizeof(mask));
    packet[0] ^= mask[0] & (quicly_is_long_header(packet[0]) ? 0x0F : 0x1F);
    pn_field[0] ^= mask[1];
    pn_field[1] ^= mask[2];
    return end;
}

// Each step runs only if the one before succeeded. Both outputs start as null and are null again
// after a failure, so the caller never holds a freed or half-built pair.
int setup_cipher(tls_cipher_context** hp_ctx, tls_aead_context** aead_ctx,
                 const tls_cipher_suite* cs, int is_enc, const void* secret) {
    *hp_ctx = nullptr;
    *aead_ctx = nullptr;
    const tls_cipher_algorithm* hp_algo = cs->aead->header_protection_cipher;
    uint8_t hp_key[TLS_MAX_SECRET_SIZE];
    const tls_iovec secret_vec{static_cast<uint8_t*>(const_cast<void*>(secret)),
                               cs->hash->digest_size};
    int ret = tls_hkdf_expand_label(cs->hash, hp_key, hp_algo->key_size, secret_vec, "quic hp",
                                    tls_iovec{nullptr, 0}, nullptr);
    if (ret != 0) {
        QUIC_LOG_AT("expand label failed.\n");
    } else if ((*hp_ctx = tls_cipher_new(hp_algo, is_enc, hp_key)) == nullptr) {
        QUIC_LOG_AT("NEW header protection cipher failed.\n");
        ret = QUICLY_ERROR_NO_MEMORY;
    } else if ((*aead_ctx = tls_aead_new(cs->aead, cs->hash, is_enc, secret, "tls13 quic ")) ==
               nullptr) {
        QUIC_LOG_AT("New aead cipher failed.\n");
        ret = QUICLY_ERROR_NO_MEMORY;
    }
    // Only the header-protection cipher can exist here, since creating the AEAD is the last step
    // that can fail.
    if (ret != 0) {
        if (*hp_ctx != nullptr) {
            tls_cipher_free(*hp_ctx);
            *hp_ctx = nullptr;
        }
    }
    tls_clear_memory(hp_key, sizeof(hp_key));
    return ret;
}

int setup_initial_key(quicly_cipher_pair_t* pair, const tls_cipher_suite* cs,
                      const void* master_secret, const char* label, int is_enc) {
    uint8_t secret[TLS_MAX_DIGEST_SIZE];
    const tls_iovec master{static_cast<uint8_t*>(const_cast<void*>(master_secret)),
                           cs->hash->digest_size};
    int ret = tls_hkdf_expand_label(cs->hash, secret, cs->hash->digest_size, master, label,
                                    tls_iovec{nullptr, 0}, nullptr);
    if (ret != 0) {
        KXWLogPrint(12, 4, "[%s:%u] expand label failed.\n", "setup_initial_key",
                    static_cast<unsigned>(__LINE__));
    } else if ((ret = setup_cipher(&pair->header_protection, &pair->aead, cs, is_enc, secret)) !=
               0) {
        KXWLogPrint(12, 4, "[%s:%u] setup cipher failed.\n", "setup_initial_key",
                    static_cast<unsigned>(__LINE__));
    }
    tls_clear_memory(secret, sizeof(secret));
    return ret;
}

int setup_initial_encryption(quicly_cipher_pair_t* ingress, quicly_cipher_pair_t* egress,
                             const tls_cipher_suite* const* cipher_suites, tls_iovec cid,
                             int is_client) {
    const tls_cipher_suite* cs = nullptr;
    for (const tls_cipher_suite* const* p = cipher_suites; p != nullptr && *p != nullptr; ++p) {
        if ((*p)->id == kInitialSuite) {
            cs = *p;
            break;
        }
    }
    if (cs == nullptr) {
        // The devices' Initial packets use this suite only.
        return QUICLY_TRANSPORT_ERROR_INTERNAL;
    }
    uint8_t master[TLS_MAX_DIGEST_SIZE];
    // The salt and the connection id are the only inputs, so both ends reach the same master
    // secret once the client's first packet shows the id.
    int ret = tls_hkdf_extract(
        cs->hash, master, tls_iovec{const_cast<uint8_t*>(kInitialSalt), sizeof(kInitialSalt)}, cid);
    // Each side reads with the other's label: a client opens with "server in" and seals with
    // "client in".
    if (ret != 0) {
        QUIC_LOG_AT("hkdf extract failed.\n");
    } else if ((ret = setup_initial_key(ingress, cs, master, is_client ? "server in" : "client in",
                                        0)) != 0) {
        QUIC_LOG_AT("setup_initial_key server failed.\n");
    } else if ((ret = setup_initial_key(egress, cs, master, is_client ? "client in" : "server in",
                                        1)) != 0) {
        QUIC_LOG_AT("setup_initial_key client failed.\n");
        // The ingress pair is already built when the egress one fails, so it is released here
        // rather than left to the caller.
        quicly_dispose_cipher(ingress);
    }
    tls_clear_memory(master, sizeof(master));
    return ret;
}
