/*
 * Runs the client side of a TLS 1.3 handshake. tls_handle_message writes the ClientHello when
 * called without input; later calls pass received bytes to handleInput, which cuts them into
 * messages, and handleOneMessage admits a message by tls->state. A handler checks its message,
 * adds it to the transcript hash, installs the keys that have become derivable and moves the state
 * on. The order of hashing and deriving is part of the protocol, since a secret covers the
 * transcript up to an exact message. Calls report TLS_ERROR_IN_PROGRESS until the server's
 * Finished has been answered; after that tickets and key updates are handled.
 */
#include "net/tls/tls_client.h"

#include <cstring>

#include "net/tls/tls_alloc.h"
#include "util/net/kxwnetutil.h"

namespace {

// Handshake message types.
constexpr uint8_t kClientHello = 1;
constexpr uint8_t kServerHello = 2;
constexpr uint8_t kNewSessionTicket = 4;
constexpr uint8_t kEncryptedExtensions = 8;
constexpr uint8_t kCertificate = 11;
constexpr uint8_t kCertificateRequest = 13;
constexpr uint8_t kCertificateVerify = 15;
constexpr uint8_t kFinished = 20;
constexpr uint8_t kKeyUpdate = 24;
constexpr uint8_t kCompressedCertificate = 25;

// Extension types.
constexpr uint16_t kExtServerName = 0;
constexpr uint16_t kExtSignatureAlgorithms = 13;
constexpr uint16_t kExtSupportedGroups = 10;
constexpr uint16_t kExtAlpn = 16;
constexpr uint16_t kExtPreSharedKey = 41;
constexpr uint16_t kExtEarlyData = 42;
constexpr uint16_t kExtSupportedVersions = 43;
constexpr uint16_t kExtCookie = 44;
constexpr uint16_t kExtPskKeyExchangeModes = 45;
constexpr uint16_t kExtKeyShare = 51;
constexpr uint16_t kExtEncryptedServerName = 0xFFCE;
// Not an extension that is sent: it marks the end of a tls_raw_extension array.
constexpr uint16_t kExtEnd = 0xFFFF;

constexpr uint8_t kPskDheKe = 1;  // the only key-exchange mode offered with a resumption key

// TLS 1.3 and drafts 28, 27, 26, in the order offered.
constexpr uint16_t kVersions[] = {0x0304, 0x7F1C, 0x7F1B, 0x7F1A};
// The last two are offered for signatures inside certificates; handleCertificateVerify takes just
// the first two for the handshake itself.
constexpr uint16_t kSignatureAlgorithms[] = {0x0804, 0x0403, 0x0401, 0x0201};
constexpr uint16_t kSigEcdsaP256Sha256 = 0x0403;
constexpr uint16_t kSigRsaPssRsaeSha256 = 0x0804;

// The random of a HelloRetryRequest (RFC 8446 section 4.1.3).
constexpr uint8_t kHelloRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

const char kServerContextString[] = "TLS 1.3, server CertificateVerify";
const char kClientContextString[] = "TLS 1.3, client CertificateVerify";

// Limits how many certificates reach the verifier, not how many a server may send.
constexpr size_t kMaxCertificates = 16;

// Appends to a buffer and remembers the first failure, so that a message is written as a
// sequence of calls and checked once.
struct Writer {
    tls_buffer* buf;
    // 0, or the first error. Once it is set, further writes do nothing, so the callers test it at
    // the end of a message.
    int ret = 0;

    void bytes(const void* p, size_t n) {
        if (ret == 0) {
            ret = tls_buffer_push(buf, p, n);
        }
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    // Starts a block with a length of lengthBytes bytes; returns where the length goes.
    size_t open(size_t lengthBytes) {
        // Returned as an offset and not as a pointer, so that it still holds if a push moves
        // buf->base.
        const size_t at = buf->off;
        // Three bytes is the widest length field this can reserve.
        const uint8_t zeros[3] = {};
        bytes(zeros, lengthBytes);
        return at;
    }
    void close(size_t at, size_t lengthBytes) {
        if (ret != 0) {
            return;
        }
        // The block reaches to the end of the buffer, so nested blocks must be closed innermost
        // first and before anything that follows them is written.
        const size_t n = buf->off - at - lengthBytes;
        if (n >> (8 * lengthBytes) != 0) {
            ret = TLS_ERROR_LIBRARY;  // a block longer than its length field can say
            return;
        }
        // Big-endian: a block of 300 bytes with a 2-byte length gets 0x01 0x2C.
        for (size_t i = 0; i < lengthBytes; ++i) {
            buf->base[at + i] = static_cast<uint8_t>(n >> (8 * (lengthBytes - 1 - i)));
        }
    }
};

// A bounded reader over one message or block; every miss is a decode error.
struct Reader {
    // A Reader owns nothing: it and the sub-readers cut from it are valid as long as the message
    // bytes they point into.
    const uint8_t* src;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - src); }
    int u8(uint8_t* v) { return tls_decode8(v, &src, end); }
    int u16(uint16_t* v) { return tls_decode16(v, &src, end); }
    int u24(uint32_t* v) { return tls_decode24(v, &src, end); }
    int u32(uint32_t* v) { return tls_decode32(v, &src, end); }
    int u64(uint64_t* v) { return tls_decode64(v, &src, end); }
    // n bytes as a sub-reader.
    int take(size_t n, Reader* out) {
        // Compares with what is left and does not advance src first, so a huge length cannot carry
        // the pointer past the end.
        if (left() < n) {
            return TLS_ALERT_DECODE_ERROR;
        }
        *out = Reader{src, src + n};
        src += n;
        return 0;
    }
    // A block with a length of lengthBytes bytes.
    int block(size_t lengthBytes, Reader* out) {
        uint32_t n = 0;
        int ret = 0;
        switch (lengthBytes) {
            case 1: {
                uint8_t v = 0;
                ret = u8(&v);
                n = v;
                break;
            }
            case 2: {
                uint16_t v = 0;
                ret = u16(&v);
                n = v;
                break;
            }
            // Any length size other than 1 or 2 is read as 3 bytes.
            default:
                ret = u24(&n);
                break;
        }
        return ret != 0 ? ret : take(n, out);
    }
};

// Walks an extension block (2-byte length, which must end the enclosing reader when
// mustEnd), refusing a repeated type below 64 with 47 and lengths that do not fit with 50.
template <typename Handler>
int forEachExtension(Reader* r, bool mustEnd, Handler handle) {
    Reader list{};
    int ret = r->block(2, &list);
    if (ret != 0) {
        return ret;
    }
    // Certificate entries pass false here, because further entries follow their extension block.
    if (mustEnd && r->left() != 0) {
        return TLS_ALERT_DECODE_ERROR;
    }
    // One bit for each type below 64, enough for the extensions this client handles apart from the
    // encrypted server name.
    uint64_t seen = 0;
    while (list.left() != 0) {
        uint16_t type = 0;
        Reader data{};
        if ((ret = list.u16(&type)) != 0 || (ret = list.block(2, &data)) != 0) {
            return ret;
        }
        if (type < 64) {
            if ((seen >> type) & 1) {
                return TLS_ALERT_ILLEGAL_PARAMETER;
            }
            seen |= uint64_t{1} << type;
        }
        // The handler gets its own copy of the reader. Bytes it leaves unread are not noticed
        // here, so a handler that needs an exact length must test left() itself.
        if ((ret = handle(type, data)) != 0) {
            return ret;
        }
    }
    return 0;
}

// ---- Emitter ----

int beginMessage(tls_message_emitter* self) {
    // commitMessage and the transcript hashing both measure the message from this offset, so it
    // must be set before the first byte is written.
    self->mess_start = self->buf->off;
    return 0;
}

int commitMessage(tls_message_emitter* self) {
    size_t epoch = self->enc->epoch;
    // After early data was offered the write keys are already in epoch 1 when a retry request
    // calls for a second ClientHello. That message still has to go out in plaintext, hence epoch
    // 0.
    if (epoch == 1 && self->buf->off > self->mess_start &&
        self->buf->base[self->mess_start] == kClientHello) {
        epoch = 0;
    }
    // Moves the start of the later epochs to the end of the buffer, so the bytes of epoch e lie
    // between entries e and e + 1. If a Finished in epoch 2 ends at byte 36, entries 3 and 4
    // become 36.
    for (size_t i = epoch + 1; i < 5; ++i) {
        self->epoch_offsets[i] = self->buf->off;
    }
    return 0;
}

// Begins a handshake message of the type; returns where its 24-bit length goes.
size_t beginHandshake(tls_message_emitter* emitter, Writer* w, uint8_t type) {
    emitter->begin_message(emitter);
    w->u8(type);
    return w->open(3);
}

// Ends the message: its length, the epoch, and the transcript.
int endHandshake(tls_connection* tls, tls_message_emitter* emitter, Writer* w, size_t lengthAt) {
    // The length is filled in before hashing because the 4-byte header is part of the transcript.
    w->close(lengthAt, 3);
    if (w->ret != 0) {
        return w->ret;
    }
    const int ret = emitter->commit_message(emitter);
    if (ret != 0) {
        return ret;
    }
    tls_key_schedule_update_hash(tls->key_schedule, emitter->buf->base + emitter->mess_start,
                                 emitter->buf->off - emitter->mess_start);
    return 0;
}

// The server_name extension carries host names and not addresses, so a connection to an address
// literal goes without it.
bool isIpLiteral(const char* name) {
    uint8_t address[16];
    return KXWInetPton(KXW_AF_INET, name, address) == 1 ||
           KXWInetPton(KXW_AF_INET6, name, address) == 1;
}

// Asked when the ClientHello is written and again when the server acknowledges the name, so
// server_name must not change in between.
bool serverNameSent(const tls_connection* tls) {
    return tls->server_name != nullptr && !isIpLiteral(tls->server_name);
}

// ---- Resumption ----

// The fields of a NewSessionTicket, checked.
struct NewSessionTicket {
    // nonce and ticket point into the message that was decoded and must not outlive it.
    uint32_t lifetime = 0;
    uint32_t ageAdd = 0;
    Reader nonce{};
    Reader ticket{};
    uint32_t maxEarlyData = 0;  // 0: the ticket allows no early data
};

int decodeNewSessionTicket(const uint8_t* msg, size_t len, NewSessionTicket* out) {
    // Skips the 4-byte handshake header, so len must be at least 4; both callers have made sure of
    // that.
    Reader r{msg + 4, msg + len};
    int ret = r.u32(&out->lifetime);
    if (ret == 0) {
        ret = r.u32(&out->ageAdd);
    }
    if (ret == 0) {
        ret = r.block(1, &out->nonce);
    }
    if (ret == 0) {
        ret = r.block(2, &out->ticket);
    }
    // An empty ticket could not be offered as an identity later.
    if (ret == 0 && out->ticket.left() == 0) {
        ret = TLS_ALERT_DECODE_ERROR;
    }
    if (ret != 0) {
        return ret;
    }
    return forEachExtension(&r, true, [out](uint16_t type, Reader data) {
        // Extensions other than early_data are ignored. The limit must be exactly 4 bytes and
        // stays 0 when the extension is absent.
        if (type == kExtEarlyData && (data.left() != 4 || data.u32(&out->maxEarlyData) != 0)) {
            return TLS_ALERT_DECODE_ERROR;
        }
        return 0;
    });
}

// A session ticket as tls_encode_resumption_ticket writes it: when it came (ms of the
// context's clock), its lifetime (s) and age_add, the suite, the early-data limit, the identity
// the server gave and the resumption key.
struct ResumptionTicket {
    // The fixed fields take 8 + 4 + 4 + 2 + 4 = 22 bytes, followed by the two length-prefixed
    // blocks. identity and key point into the caller's ticket, which must stay in place while the
    // ClientHello is written.
    uint64_t obtainedAt = 0;
    uint32_t lifetime = 0;
    uint32_t ageAdd = 0;
    const tls_cipher_suite* suite = nullptr;
    uint32_t maxEarlyData = 0;
    Reader identity{};
    Reader key{};
};

// False for a ticket that is malformed, expired or of a suite this context does not offer: the
// handshake is then a full one.
bool decodeResumptionTicket(const tls_connection* tls, tls_iovec bytes, ResumptionTicket* out) {
    Reader r{bytes.base, bytes.base + bytes.len};
    uint16_t suiteId = 0;
    // Reads in the order in which tls_encode_resumption_ticket writes; the two must change
    // together. Trailing bytes make the ticket malformed.
    if (r.u64(&out->obtainedAt) != 0 || r.u32(&out->lifetime) != 0 || r.u32(&out->ageAdd) != 0 ||
        r.u16(&suiteId) != 0 || r.u32(&out->maxEarlyData) != 0 || r.block(2, &out->identity) != 0 ||
        r.block(1, &out->key) != 0 || r.left() != 0 || out->identity.left() == 0) {
        return false;
    }
    for (size_t i = 0; tls->ctx->cipher_suites[i] != nullptr; ++i) {
        if (tls->ctx->cipher_suites[i]->id == suiteId) {
            out->suite = tls->ctx->cipher_suites[i];
        }
    }
    // The key must be one digest long, since it goes into the key schedule of this suite's hash.
    if (out->suite == nullptr || out->key.left() != out->suite->hash->digest_size) {
        return false;
    }
    // No ticket is used past seven days, whatever lifetime the server gave.
    constexpr uint32_t kMaxLifetime = 7 * 24 * 3600;
    // Seconds to milliseconds after the cap: a lifetime of 864000 s counts as 604800 s, or
    // 604800000 ms.
    const uint64_t lifetimeMs =
        uint64_t{out->lifetime < kMaxLifetime ? out->lifetime : kMaxLifetime} * 1000;
    const uint64_t now = tls->ctx->get_time();
    // The first test covers a clock that was set back or restarted; without it the unsigned
    // subtraction would wrap to a huge age.
    return now >= out->obtainedAt && now - out->obtainedAt <= lifetimeMs;
}

// Ends a ClientHello that offers a resumption key: the binder over the ClientHello up to the
// binders (bindersAt), written in place, then the transcript and the epoch.
int endClientHelloWithBinder(tls_connection* tls, tls_message_emitter* emitter, Writer* w,
                             size_t lengthAt, size_t bindersAt) {
    // The binder also covers the message header, which must already state the full length with the
    // binders included.
    w->close(lengthAt, 3);
    if (w->ret != 0) {
        return w->ret;
    }
    tls_key_schedule* sched = tls->key_schedule;
    const tls_hash_algorithm* algo = sched->hashes[0].algo;
    const size_t size = algo->digest_size;
    // The binder key hashes an empty transcript, after a retry request too.
    uint8_t binderKey[TLS_MAX_DIGEST_SIZE];
    // Derived from sched->secret, which must still be the early secret made from the resumption
    // key; after the next extract it would be too late.
    int ret = tls_hkdf_expand_label(
        algo, binderKey, size, tls_iovec{sched->secret, size}, "res binder",
        tls_iovec{const_cast<uint8_t*>(algo->empty_digest), size}, sched->label_prefix);
    uint8_t* base = emitter->buf->base;
    // Hashes the message just up to the binders, because a binder cannot cover itself. The rest is
    // added once the binder is in place, so the transcript holds the whole message exactly once.
    tls_key_schedule_update_hash(sched, base + emitter->mess_start,
                                 bindersAt - emitter->mess_start);
    if (ret == 0) {
        // Past the binders' 2-byte length and the binder's 1-byte length.
        ret = tls_calc_verify_data(base + bindersAt + 3, sched, binderKey);
    }
    // Wiped before the result is tested, so the key does not stay on the stack after a failure.
    tls_clear_memory(binderKey, sizeof(binderKey));
    if (ret != 0) {
        return ret;
    }
    tls_key_schedule_update_hash(sched, base + bindersAt, emitter->buf->off - bindersAt);
    return emitter->commit_message(emitter);
}

// ---- ClientHello ----

// The first ClientHello, or with isSecond the one after a retry request (with its cookie when
// the request carried one).
int sendClientHello(tls_connection* tls, tls_message_emitter* emitter,
                    tls_handshake_properties* properties, bool isSecond, const Reader* cookie) {
    tls_context* ctx = tls->ctx;
    int ret = 0;
    // A ticket is offered in the first ClientHello, and again after a retry request.
    ResumptionTicket ticket;
    // The ticket is decoded last, after the cheaper tests. On a second ClientHello it is decoded
    // again, so one that has expired since then is dropped; the fields of ticket are used only
    // when this is true.
    const bool resume = properties != nullptr && properties->client.session_ticket.len != 0 &&
                        (!isSecond || tls->offered_psk) &&
                        decodeResumptionTicket(tls, properties->client.session_ticket, &ticket);
    // Early data goes only with the first ClientHello, and only where the transport carries the
    // end of it itself (no EndOfEarlyData message is ever written).
    const bool earlyData = resume && !isSecond && ticket.maxEarlyData != 0 &&
                           properties->client.max_early_data_size != nullptr &&
                           ctx->omit_end_of_early_data;
    // No schedule yet means the first ClientHello. After a retry request the existing one is kept,
    // as it holds the transcript so far.
    if (tls->key_schedule == nullptr) {
        // With a ticket the suite is known and its hash is needed at once for the binder.
        // Otherwise all offered suites are passed, as the server has yet to choose.
        tls->key_schedule = tls_key_schedule_new(resume ? ticket.suite : nullptr,
                                                 ctx->cipher_suites, ctx->hkdf_label_prefix);
        if (tls->key_schedule == nullptr) {
            return TLS_ERROR_NO_MEMORY;
        }
        const tls_iovec psk =
            resume ? tls_iovec{const_cast<uint8_t*>(ticket.key.src), ticket.key.left()}
                   : tls_iovec{nullptr, 0};
        if ((ret = tls_key_schedule_extract(tls->key_schedule, psk)) != 0) {
            return ret;
        }
    } else if (tls->offered_psk && !resume &&
               (ret = tls_key_schedule_select(tls->key_schedule, tls->cipher_suite, 1)) != 0) {
        return ret;  // (the ticket expired meanwhile: back to an early secret without it)
    }
    // decodeServerHello accepts a selected resumption key just when this is set.
    tls->offered_psk = resume;
    // The first group of the context is the default. A retry request may have stored another one
    // here, which is then kept.
    if (tls->key_share == nullptr) {
        tls->key_share = ctx->key_exchanges[0];
    }
    // A fresh key pair is made after a retry request too, because handling that request has
    // released the earlier one.
    if (tls->key_share_ctx == nullptr &&
        (ret = tls->key_share->create(tls->key_share, &tls->key_share_ctx)) != 0) {
        return ret;
    }

    Writer w{emitter->buf};
    const size_t messageLength = beginHandshake(emitter, &w, kClientHello);
    // The legacy version field stays at the TLS 1.2 value; the versions really offered are in
    // supported_versions.
    w.u16(0x0303);
    w.bytes(tls->client_random, sizeof(tls->client_random));
    // The server has to echo this id, which decodeServerHello compares.
    w.u8(sizeof(tls->legacy_session_id));
    w.bytes(tls->legacy_session_id, sizeof(tls->legacy_session_id));
    const size_t suites = w.open(2);
    for (size_t i = 0; ctx->cipher_suites[i] != nullptr; ++i) {
        w.u16(ctx->cipher_suites[i]->id);
    }
    w.close(suites, 2);
    // One compression method, the null one, as TLS 1.3 demands.
    w.u8(1);
    w.u8(0);
    const size_t extensions = w.open(2);
    {
        // Carries a key for a single group. The other groups are listed in supported_groups below,
        // so a server that wants one of them answers with a retry request.
        w.u16(kExtKeyShare);
        const size_t data = w.open(2);
        const size_t shares = w.open(2);
        w.u16(tls->key_share->id);
        const size_t key = w.open(2);
        w.bytes(tls->key_share_ctx->pubkey.base, tls->key_share_ctx->pubkey.len);
        w.close(key, 2);
        w.close(shares, 2);
        w.close(data, 2);
    }
    if (serverNameSent(tls)) {
        w.u16(kExtServerName);
        const size_t data = w.open(2);
        const size_t list = w.open(2);
        w.u8(0);  // host_name
        const size_t name = w.open(2);
        w.bytes(tls->server_name, std::strlen(tls->server_name));
        w.close(name, 2);
        w.close(list, 2);
        w.close(data, 2);
    }
    {
        w.u16(kExtSupportedVersions);
        const size_t data = w.open(2);
        w.u8(sizeof(kVersions));
        for (uint16_t version : kVersions) {
            w.u16(version);
        }
        w.close(data, 2);
    }
    {
        w.u16(kExtSignatureAlgorithms);
        const size_t data = w.open(2);
        const size_t list = w.open(2);
        for (uint16_t algorithm : kSignatureAlgorithms) {
            w.u16(algorithm);
        }
        w.close(list, 2);
        w.close(data, 2);
    }
    {
        w.u16(kExtSupportedGroups);
        const size_t data = w.open(2);
        const size_t list = w.open(2);
        for (size_t i = 0; ctx->key_exchanges[i] != nullptr; ++i) {
            w.u16(ctx->key_exchanges[i]->id);
        }
        w.close(list, 2);
        w.close(data, 2);
    }
    // Returned unchanged. The bytes still lie in the retry request, which is therefore kept in
    // memory until this message is written.
    if (cookie != nullptr) {
        w.u16(kExtCookie);
        const size_t data = w.open(2);
        const size_t value = w.open(2);
        w.bytes(cookie->src, cookie->left());
        w.close(value, 2);
        w.close(data, 2);
    }
    // The extension is an empty marker here; the amount of early data is limited by the ticket and
    // not stated.
    if (earlyData) {
        w.u16(kExtEarlyData);
        w.u16(0);
    }
    // Tells the server that the resumption key must be combined with a fresh key exchange, so a
    // resumed ServerHello needs a key share as well.
    if (resume) {
        w.u16(kExtPskKeyExchangeModes);
        const size_t data = w.open(2);
        w.u8(1);
        w.u8(kPskDheKe);
        w.close(data, 2);
    }
    if (properties != nullptr && properties->additional_extensions != nullptr) {
        // The array has no count: its last element must have type kExtEnd or the loop runs past
        // it.
        for (const tls_raw_extension* ext = properties->additional_extensions; ext->type != kExtEnd;
             ++ext) {
            w.u16(ext->type);
            const size_t data = w.open(2);
            w.bytes(ext->data.base, ext->data.len);
            w.close(data, 2);
        }
    }
    // pre_shared_key must be the last extension: its binder covers everything before it.
    size_t bindersAt = 0;
    if (resume) {
        w.u16(kExtPreSharedKey);
        const size_t data = w.open(2);
        const size_t identities = w.open(2);
        const size_t identity = w.open(2);
        w.bytes(ticket.identity.src, ticket.identity.left());
        w.close(identity, 2);
        // The obfuscated age: milliseconds since the ticket came, plus its age_add.
        w.u32(static_cast<uint32_t>(ctx->get_time() - ticket.obtainedAt) + ticket.ageAdd);
        w.close(identities, 2);
        // Taken before the binders' length field, because the hash for the binder stops ahead of
        // that field.
        bindersAt = emitter->buf->off;
        const size_t binders = w.open(2);
        const size_t binder = w.open(1);
        // Zeros of the final size hold the binder's place, so the enclosing lengths are right
        // before the binder can be computed.
        const uint8_t zeros[TLS_MAX_DIGEST_SIZE] = {};
        w.bytes(zeros, ticket.suite->hash->digest_size);
        w.close(binder, 1);
        w.close(binders, 2);
        w.close(data, 2);
    }
    w.close(extensions, 2);
    ret = resume ? endClientHelloWithBinder(tls, emitter, &w, messageLength, bindersAt)
                 : endHandshake(tls, emitter, &w, messageLength);
    if (ret != 0) {
        return ret;
    }
    // Reset first, so the caller sees 0 unless early data is really possible on this connection.
    if (properties != nullptr && properties->client.max_early_data_size != nullptr && !isSecond) {
        *properties->client.max_early_data_size = 0;
    }
    if (earlyData) {
        // The suite of the ticket protects the early data before any ServerHello names one.
        tls->cipher_suite = ticket.suite;
        // Runs after the ClientHello was committed and hashed: this secret covers that message,
        // and switching the write epoch earlier would assign the message to epoch 1.
        if ((ret = tls_setup_traffic_protection(tls, 1, "c e traffic", 1, 0)) != 0) {
            return ret;
        }
        tls->offered_early_data = 1;
        *properties->client.max_early_data_size = ticket.maxEarlyData;
    }
    tls->state = isSecond ? TLS_STATE_CLIENT_EXPECT_SECOND_SERVER_HELLO
                          : TLS_STATE_CLIENT_EXPECT_SERVER_HELLO;
    return TLS_ERROR_IN_PROGRESS;
}

// ---- ServerHello ----

struct ServerHello {
    // What decodeServerHello found; peerKey and cookie point into the message and are used before
    // the handler returns.
    bool isRetry = false;
    const tls_cipher_suite* suite = nullptr;
    bool hasVersion = false;
    bool hasKeyShare = false;
    uint16_t group = 0;
    tls_iovec peerKey{nullptr, 0};
    bool hasCookie = false;
    Reader cookie{};
    bool pskSelected = false;
};

int decodeServerHello(tls_connection* tls, const uint8_t* msg, size_t len, ServerHello* sh) {
    Reader r{msg + 4, msg + len};
    // Covers the version, the random and the session id's length byte, so the unchecked steps
    // below stay inside the message.
    if (r.left() < 2 + 32 + 1) {
        return TLS_ALERT_DECODE_ERROR;
    }
    r.src += 2;  // legacy_version
    // A retry request has the same message type as a ServerHello and is told apart by its fixed
    // random alone.
    sh->isRetry = std::memcmp(r.src, kHelloRetryRandom, 32) == 0;
    r.src += 32;
    uint8_t sessionIdLength = 0;
    r.u8(&sessionIdLength);
    Reader sessionId{};
    if (sessionIdLength > 32 || r.take(sessionIdLength, &sessionId) != 0) {
        return TLS_ALERT_DECODE_ERROR;
    }
    // The server must echo the session id of the ClientHello, length and bytes.
    if (sessionIdLength != sizeof(tls->legacy_session_id) ||
        std::memcmp(sessionId.src, tls->legacy_session_id, sizeof(tls->legacy_session_id)) != 0) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    uint16_t suiteId = 0;
    int ret = r.u16(&suiteId);
    if (ret != 0) {
        return ret;
    }
    // A suite that was not offered leaves the pointer null and is refused below.
    for (size_t i = 0; tls->ctx->cipher_suites[i] != nullptr; ++i) {
        if (tls->ctx->cipher_suites[i]->id == suiteId) {
            sh->suite = tls->ctx->cipher_suites[i];
        }
    }
    if (sh->suite == nullptr) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    uint8_t compression = 0;
    if ((ret = r.u8(&compression)) != 0) {
        return ret;
    }
    if (compression != 0) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    ret = forEachExtension(&r, true, [&](uint16_t type, Reader data) {
        switch (type) {
            case kExtSupportedVersions: {
                uint16_t version = 0;
                if (data.u16(&version) != 0 || data.left() != 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                bool offered = false;
                // Any version of the offered list is good, the drafts included.
                for (uint16_t v : kVersions) {
                    offered = offered || v == version;
                }
                if (!offered) {
                    return TLS_ALERT_ILLEGAL_PARAMETER;
                }
                sh->hasVersion = true;
                return 0;
            }
            case kExtKeyShare: {
                if (data.u16(&sh->group) != 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                // The same extension has two forms: a retry request names a group only, while a
                // ServerHello gives the group and the server's public key.
                if (sh->isRetry) {
                    if (data.left() != 0) {
                        return TLS_ALERT_DECODE_ERROR;
                    }
                } else {
                    // The key must belong to the group of our own share, as there is no private
                    // key for another one.
                    if (sh->group != tls->key_share->id) {
                        return TLS_ALERT_ILLEGAL_PARAMETER;
                    }
                    Reader key{};
                    if (data.block(2, &key) != 0 || data.left() != 0) {
                        return TLS_ALERT_DECODE_ERROR;
                    }
                    sh->peerKey = tls_iovec{const_cast<uint8_t*>(key.src), key.left()};
                }
                sh->hasKeyShare = true;
                return 0;
            }
            // A cookie belongs to a retry request; it must not be empty, as it has to be sent
            // back.
            case kExtCookie:
                if (!sh->isRetry) {
                    return TLS_ALERT_ILLEGAL_PARAMETER;
                }
                if (data.block(2, &sh->cookie) != 0 || data.left() != 0 || sh->cookie.left() == 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                sh->hasCookie = true;
                return 0;
            case kExtPreSharedKey: {
                // A retry request cannot select a key yet, and without an offer there is nothing
                // to select.
                if (!tls->offered_psk || sh->isRetry) {
                    return TLS_ALERT_ILLEGAL_PARAMETER;
                }
                uint16_t selected = 0;
                if (data.u16(&selected) != 0 || data.left() != 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                if (selected != 0) {
                    return TLS_ALERT_ILLEGAL_PARAMETER;  // one identity is offered
                }
                sh->pskSelected = true;
                return 0;
            }
            default:
                return 0;
        }
    });
    if (ret != 0) {
        return ret;
    }
    // Without supported_versions the server is answering with TLS 1.2 or older.
    if (!sh->hasVersion) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    // Needed for a resumed session too, because the only mode offered combines the key with a key
    // exchange.
    if (!sh->isRetry && !sh->hasKeyShare) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    return 0;
}

// The server's answer to the early data offered, once known.
void decideEarlyData(tls_connection* tls, tls_handshake_properties* properties, bool accepted) {
    if (!tls->offered_early_data) {
        return;
    }
    // Cleared so that the first decision stands: after a rejection on a retry request the later
    // calls change nothing.
    tls->offered_early_data = 0;
    if (properties != nullptr) {
        properties->client.early_data_acceptance =
            accepted ? TLS_EARLY_DATA_ACCEPTED : TLS_EARLY_DATA_REJECTED;
    }
}

void rejectEarlyData(tls_connection* tls, tls_handshake_properties* properties) {
    decideEarlyData(tls, properties, false);
}

int handleHelloRetryRequest(tls_connection* tls, tls_message_emitter* emitter, const uint8_t* msg,
                            size_t len, const ServerHello& sh,
                            tls_handshake_properties* properties) {
    // Settles on the hash of the chosen suite. The last argument is 0, so a resumption key stays
    // in the schedule and can be offered again in the second ClientHello.
    int ret = tls_key_schedule_select(tls->key_schedule, sh.suite, 0);
    if (ret != 0) {
        return ret;
    }
    if (tls->key_share_ctx != nullptr) {
        // Without a place for a secret this call just releases the key pair; sendClientHello then
        // makes a new one for the group wanted.
        tls->key_share_ctx->on_exchange(&tls->key_share_ctx, 1, nullptr, tls_iovec{nullptr, 0});
    }
    if (sh.hasKeyShare) {
        const tls_key_exchange_algorithm* named = nullptr;
        for (size_t i = 0; tls->ctx->key_exchanges[i] != nullptr; ++i) {
            if (tls->ctx->key_exchanges[i]->id == sh.group) {
                named = tls->ctx->key_exchanges[i];
            }
        }
        // The server may name only a group that the ClientHello listed.
        if (named == nullptr) {
            return TLS_ALERT_ILLEGAL_PARAMETER;
        }
        // sendClientHello reads this to pick the group of the new key share.
        tls->key_share = named;
    } else if (tls->key_share == nullptr) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    tls->cipher_suite = sh.suite;
    // Early data never survives a retry request; the second ClientHello offers none.
    rejectEarlyData(tls, properties);
    // In TLS 1.3 a hash of the first ClientHello takes its place in the transcript after a retry
    // request. That has to happen before the request itself and the second ClientHello are added.
    if ((ret = tls_key_schedule_rewind_for_retry(tls->key_schedule)) != 0) {
        return ret;
    }
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    return sendClientHello(tls, emitter, properties, true, sh.hasCookie ? &sh.cookie : nullptr);
}

int handleServerHello(tls_connection* tls, tls_message_emitter* emitter, const uint8_t* msg,
                      size_t len, tls_handshake_properties* properties) {
    ServerHello sh;
    int ret = decodeServerHello(tls, msg, len, &sh);
    if (ret != 0) {
        return ret;
    }
    if (sh.isRetry) {
        return handleHelloRetryRequest(tls, emitter, msg, len, sh, properties);
    }
    // Read again after EncryptedExtensions, where it decides whether a certificate is expected.
    tls->is_psk_handshake = sh.pskSelected;
    // A server that did not take the resumption key runs a full handshake, from an early secret
    // without it; early data then goes unread.
    if ((ret = tls_key_schedule_select(tls->key_schedule, sh.suite,
                                       tls->offered_psk && !sh.pskSelected)) != 0) {
        return ret;
    }
    if (!sh.pskSelected) {
        rejectEarlyData(tls, properties);
    }
    tls->cipher_suite = sh.suite;
    if (tls->key_share_ctx == nullptr) {
        return TLS_ALERT_UNEXPECTED_MESSAGE;  // a refused retry request released it
    }
    tls_iovec secret{nullptr, 0};
    // Computes the shared secret and, through the release argument, gives up the key pair. The
    // secret comes back in a block that this function has to release.
    if ((ret = tls->key_share_ctx->on_exchange(&tls->key_share_ctx, 1, &secret, sh.peerKey)) != 0) {
        return ret;
    }
    // The ServerHello goes into the hash first, because both handshake traffic secrets cover the
    // transcript up to and including it.
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    ret = tls_key_schedule_extract(tls->key_schedule, secret);
    // Done before the result is looked at, so that the shared secret is wiped and released on
    // failure too.
    tls_clear_memory(secret.base, secret.len);
    tls_release(secret.base);
    if (ret != 0 || (ret = tls_setup_traffic_protection(tls, 0, "s hs traffic", 2, 0)) != 0 ||
        (ret = tls_setup_traffic_protection(tls, 1, "c hs traffic", 2, 0)) != 0) {
        return ret;
    }
    // From here on tls_get_read_epoch gives 2, so further input is accepted only as
    // handshake-encrypted.
    tls->state = TLS_STATE_CLIENT_EXPECT_ENCRYPTED_EXTENSIONS;
    return TLS_ERROR_IN_PROGRESS;
}

// ---- Server's flight ----

int handleEncryptedExtensions(tls_connection* tls, const uint8_t* msg, size_t len,
                              tls_handshake_properties* properties) {
    Reader r{msg + 4, msg + len};
    // One more than the limit, for the end marker.
    tls_raw_extension collected[TLS_MAX_COLLECTED_EXTENSIONS + 1];
    size_t numCollected = 0;
    // Held locally until the whole block has been accepted; an error further on releases it and
    // leaves the connection's protocol unchanged.
    char* protocol = nullptr;
    bool earlyDataAccepted = false;
    int ret = forEachExtension(&r, true, [&](uint16_t type, Reader data) {
        switch (type) {
            case kExtServerName:
                if (data.left() != 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                // The server may acknowledge a name only if the ClientHello carried one.
                return serverNameSent(tls) ? 0 : TLS_ALERT_ILLEGAL_PARAMETER;
            case kExtAlpn: {
                Reader list{};
                Reader name{};
                if (data.block(2, &list) != 0 || data.left() != 0 || list.block(1, &name) != 0 ||
                    name.left() == 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                if (list.left() != 0) {
                    return TLS_ALERT_HANDSHAKE_FAILURE;  // only one protocol may be chosen
                }
                // One extra byte, since the name comes with a length and is kept as a C string.
                auto* copy = static_cast<char*>(tls_alloc(name.left() + 1));
                if (copy == nullptr) {
                    return TLS_ERROR_NO_MEMORY;
                }
                std::memcpy(copy, name.src, name.left());
                copy[name.left()] = '\0';
                tls_release(protocol);
                protocol = copy;
                return 0;
            }
            case kExtEncryptedServerName:
                return TLS_ALERT_ILLEGAL_PARAMETER;  // never offered
            case kExtEarlyData:
                // An acceptance without an offer is a protocol error. After a retry request the
                // offer is already withdrawn, so this refuses it then too.
                if (!tls->offered_early_data) {
                    return TLS_ALERT_ILLEGAL_PARAMETER;
                }
                if (data.left() != 0) {
                    return TLS_ALERT_DECODE_ERROR;
                }
                earlyDataAccepted = true;
                return 0;
            default:
                // The caller's callback picks the extensions it wants to see. Those beyond the
                // array's limit are dropped without an error.
                if (properties != nullptr && properties->collect_extension != nullptr &&
                    properties->collect_extension(tls, properties, type) &&
                    numCollected < TLS_MAX_COLLECTED_EXTENSIONS) {
                    collected[numCollected++] =
                        tls_raw_extension{type, {const_cast<uint8_t*>(data.src), data.left()}};
                }
                return 0;
        }
    });
    if (ret != 0) {
        tls_release(protocol);
        return ret;
    }
    // Ownership passes to the connection, and tls_free releases it.
    if (protocol != nullptr) {
        tls_release(tls->negotiated_protocol);
        tls->negotiated_protocol = protocol;
    }
    if (properties != nullptr && properties->collected_extensions != nullptr) {
        // The callback also runs when nothing was collected and then gets the end marker alone.
        // The data it sees points into the message, so it must copy what it wants to keep.
        collected[numCollected] = tls_raw_extension{kExtEnd, {nullptr, 0}};
        if ((ret = properties->collected_extensions(tls, properties, collected)) != 0) {
            return ret;
        }
    }
    // By now the server has had its say: a missing early_data extension counts as a rejection.
    decideEarlyData(tls, properties, earlyDataAccepted);
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    // A resumed session is already authenticated: no certificate follows.
    tls->state = tls->is_psk_handshake ? TLS_STATE_CLIENT_EXPECT_FINISHED
                                       : TLS_STATE_CLIENT_EXPECT_CERTIFICATE_REQUEST_OR_CERTIFICATE;
    return TLS_ERROR_IN_PROGRESS;
}

int handleCertificateRequest(tls_connection* tls, const uint8_t* msg, size_t len) {
    Reader r{msg + 4, msg + len};
    Reader context{};
    int ret = r.block(1, &context);
    if (ret != 0) {
        return ret;
    }
    // During the handshake the request context must be empty; it has a use only in requests made
    // later.
    if (context.left() != 0) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    // Collected locally and copied to the connection at the end, so a malformed request leaves the
    // stored one alone.
    uint16_t algorithms[TLS_MAX_SIGNATURE_ALGORITHMS];
    size_t numAlgorithms = 0;
    bool hasAlgorithms = false;
    ret = forEachExtension(&r, true, [&](uint16_t type, Reader data) {
        if (type != kExtSignatureAlgorithms) {
            return 0;
        }
        Reader list{};
        if (data.block(2, &list) != 0 || data.left() != 0 || list.left() % 2 != 0) {
            return TLS_ALERT_DECODE_ERROR;
        }
        while (list.left() != 0) {
            uint16_t algorithm = 0;
            list.u16(&algorithm);
            // Algorithms beyond the array's limit are read but not remembered.
            if (numAlgorithms < TLS_MAX_SIGNATURE_ALGORITHMS) {
                algorithms[numAlgorithms++] = algorithm;
            }
        }
        hasAlgorithms = true;
        return 0;
    });
    if (ret != 0) {
        return ret;
    }
    // The extension is mandatory: without it there is no way to know which signatures the server
    // takes.
    if (!hasAlgorithms) {
        return TLS_ALERT_MISSING_EXTENSION;
    }
    // The context is empty; a one-byte block marks that a request came.
    tls_release(tls->certificate_request.context.base);
    tls->certificate_request.context.base = static_cast<uint8_t*>(tls_alloc(1));
    if (tls->certificate_request.context.base == nullptr) {
        return TLS_ERROR_NO_MEMORY;
    }
    // Length 0 with a non-null base is the intended state: handleFinished tests base, and
    // sendCertificate writes the length.
    tls->certificate_request.context.len = 0;
    std::memcpy(tls->certificate_request.signature_algorithms, algorithms,
                numAlgorithms * sizeof(uint16_t));
    tls->certificate_request.num_signature_algorithms = numAlgorithms;
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    // This state no longer admits a request, so a second one is refused.
    tls->state = TLS_STATE_CLIENT_EXPECT_CERTIFICATE;
    return TLS_ERROR_IN_PROGRESS;
}

// The body of a Certificate message (also the decompressed one).
int readCertificateBody(tls_connection* tls, Reader r) {
    Reader context{};
    int ret = r.block(1, &context);
    if (ret != 0) {
        return ret;
    }
    if (context.left() != 0) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    Reader list{};
    if ((ret = r.block(3, &list)) != 0) {
        return ret;
    }
    if (r.left() != 0) {
        return TLS_ALERT_DECODE_ERROR;
    }
    // The entries point into the message, or into the decompressed body, and are not copied.
    tls_iovec certs[kMaxCertificates];
    size_t numCerts = 0;
    size_t numEntries = 0;
    while (list.left() != 0) {
        Reader cert{};
        if ((ret = list.block(3, &cert)) != 0) {
            return ret;
        }
        // Certificates past the limit are still parsed, so a malformed tail is an error, but the
        // verifier does not get them.
        if (numCerts < kMaxCertificates) {
            certs[numCerts++] = tls_iovec{const_cast<uint8_t*>(cert.src), cert.left()};
        }
        ++numEntries;
        // The extensions of an entry are checked for form and otherwise ignored. mustEnd is false
        // because the next entry follows.
        if ((ret = forEachExtension(&list, false, [](uint16_t, Reader) { return 0; })) != 0) {
            return ret;
        }
    }
    // A server has to send at least one certificate.
    if (numEntries == 0) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    if (tls->ctx->verify_certificate != nullptr) {
        // The verifier sees the chain and may set a callback with its data, which
        // handleCertificateVerify uses for the signature. The chain's memory can go away after
        // this returns, so the verifier must copy what the callback will need.
        return tls->ctx->verify_certificate(tls, &tls->certificate_verify_cb,
                                            &tls->certificate_verify_data, certs, numCerts);
    }
    // No verifier: the chain is taken unchecked (the tunnel is not authenticated, README.md).
    return 0;
}

int handleCertificate(tls_connection* tls, const uint8_t* msg, size_t len) {
    const int ret = readCertificateBody(tls, Reader{msg + 4, msg + len});
    if (ret != 0) {
        return ret;
    }
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    tls->state = TLS_STATE_CLIENT_EXPECT_CERTIFICATE_VERIFY;
    return TLS_ERROR_IN_PROGRESS;
}

int handleCompressedCertificate(tls_connection* tls, const uint8_t* msg, size_t len) {
    // Without a decompressor the message type was not asked for and is refused.
    if (tls->ctx->decompress_certificate == nullptr) {
        return TLS_ALERT_UNEXPECTED_MESSAGE;
    }
    Reader r{msg + 4, msg + len};
    uint16_t algorithm = 0;
    uint32_t uncompressedSize = 0;
    Reader compressed{};
    int ret = r.u16(&algorithm);
    if (ret == 0) {
        ret = r.u24(&uncompressedSize);
    }
    if (ret == 0) {
        ret = r.block(3, &compressed);
    }
    if (ret == 0 && r.left() != 0) {
        ret = TLS_ALERT_DECODE_ERROR;
    }
    if (ret != 0) {
        return ret;
    }
    uint8_t storage[512];
    tls_buffer body;
    tls_buffer_init(&body, storage, sizeof(storage));
    ret = tls->ctx->decompress_certificate(
        tls, &body, algorithm, uncompressedSize,
        tls_iovec{const_cast<uint8_t*>(compressed.src), compressed.left()});
    if (ret == 0) {
        // Runs the same checks as for a plain Certificate. body must live until this returns, as
        // the certificates point into it.
        ret = readCertificateBody(tls, Reader{body.base, body.base + body.off});
    }
    tls_buffer_dispose(&body);
    if (ret != 0) {
        return ret;
    }
    // The transcript takes the message as received, compressed, and not the body unpacked from it;
    // the server hashes the same bytes.
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    tls->state = TLS_STATE_CLIENT_EXPECT_CERTIFICATE_VERIFY;
    return TLS_ERROR_IN_PROGRESS;
}

// The content a CertificateVerify signs (RFC 8446 section 4.4.3). Its length.
size_t signedContent(tls_connection* tls, const char* contextString, uint8_t* out, int* ret) {
    // Builds 64 spaces, the context string with its NUL as separator, and the transcript hash.
    // With the 33-character server string and a 32-byte digest that is 64 + 33 + 1 + 32 = 130
    // bytes.
    const size_t contextLen = std::strlen(contextString);
    std::memset(out, 0x20, 64);
    std::memcpy(out + 64, contextString, contextLen + 1);
    const size_t at = 64 + contextLen + 1;
    // The snapshot mode reads the digest while the running hash goes on, as later messages are
    // still added to it.
    tls_hash_context* hash = tls->key_schedule->hashes[0].ctx;
    *ret = hash->final(hash, out + at, TLS_HASH_FINAL_MODE_SNAPSHOT);
    return at + tls->key_schedule->hashes[0].algo->digest_size;
}

int handleCertificateVerify(tls_connection* tls, const uint8_t* msg, size_t len) {
    Reader r{msg + 4, msg + len};
    uint16_t algorithm = 0;
    Reader signature{};
    int ret = r.u16(&algorithm);
    if (ret != 0) {
        return ret;
    }
    // Narrower than the list offered in the ClientHello: PKCS #1 signatures are not allowed for
    // this message in TLS 1.3.
    if (algorithm != kSigEcdsaP256Sha256 && algorithm != kSigRsaPssRsaeSha256) {
        return TLS_ALERT_ILLEGAL_PARAMETER;
    }
    if ((ret = r.block(2, &signature)) != 0) {
        return ret;
    }
    if (r.left() != 0) {
        return TLS_ALERT_DECODE_ERROR;
    }
    // sizeof counts the string's NUL, so this is exactly the largest size signedContent writes.
    uint8_t content[64 + sizeof(kServerContextString) + TLS_MAX_DIGEST_SIZE];
    // The transcript must end with the Certificate here. This message is added further down, since
    // a signature cannot cover itself.
    const size_t contentLen = signedContent(tls, kServerContextString, content, &ret);
    if (ret == 0 && tls->certificate_verify_cb != nullptr) {
        ret = tls->certificate_verify_cb(
            tls->certificate_verify_data, algorithm, tls_iovec{content, contentLen},
            tls_iovec{const_cast<uint8_t*>(signature.src), signature.left()});
    }
    // Without a checker any signature passes: the context verifies nothing (README.md).
    tls_clear_memory(content, sizeof(content));
    // The callback is used once. tls_free calls a callback that is still set, so leaving it would
    // run it a second time on data it may have released.
    tls->certificate_verify_cb = nullptr;
    tls->certificate_verify_data = nullptr;
    if (ret != 0) {
        return ret;
    }
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    tls->state = TLS_STATE_CLIENT_EXPECT_FINISHED;
    return TLS_ERROR_IN_PROGRESS;
}

// The built-in writer of the client's Certificate: the request's context and our own chain
// (empty in this system).
int sendCertificate(tls_connection* tls, tls_message_emitter* emitter) {
    Writer w{emitter->buf};
    const size_t message = beginHandshake(emitter, &w, kCertificate);
    const size_t context = w.open(1);
    w.bytes(tls->certificate_request.context.base, tls->certificate_request.context.len);
    w.close(context, 1);
    const size_t list = w.open(3);
    // With no certificates the list stays empty, and the whole message is 0B 00 00 04 00 00 00 00:
    // type, body length 4, empty context, empty list.
    for (size_t i = 0; i < tls->ctx->certificates.count; ++i) {
        const size_t cert = w.open(3);
        w.bytes(tls->ctx->certificates.list[i].base, tls->ctx->certificates.list[i].len);
        w.close(cert, 3);
        w.u16(0);  // no extensions
    }
    w.close(list, 3);
    return endHandshake(tls, emitter, &w, message);
}

int sendCertificateVerify(tls_connection* tls, tls_message_emitter* emitter) {
    uint8_t content[64 + sizeof(kClientContextString) + TLS_MAX_DIGEST_SIZE];
    int ret = 0;
    // Taken before this message is begun and after our Certificate was hashed, so the signature
    // covers the transcript up to that Certificate.
    const size_t contentLen = signedContent(tls, kClientContextString, content, &ret);
    Writer w{emitter->buf};
    if (ret == 0) {
        const size_t message = beginHandshake(emitter, &w, kCertificateVerify);
        // Reserves the algorithm's two bytes. This is a plain field without a matching close,
        // filled in once the signer has told which algorithm it chose.
        const size_t algorithmAt = w.open(2);
        const size_t signature = w.open(2);
        uint16_t algorithm = 0;
        if (w.ret == 0) {
            // The signer appends its signature straight to the buffer; closing the block
            // afterwards measures what it wrote.
            w.ret = tls->ctx->sign_certificate(tls, &algorithm, emitter->buf,
                                               tls_iovec{content, contentLen},
                                               tls->certificate_request.signature_algorithms,
                                               tls->certificate_request.num_signature_algorithms);
        }
        w.close(signature, 2);
        if (w.ret == 0) {
            // Goes through buf->base again, as the buffer may have moved while the signature was
            // appended.
            emitter->buf->base[algorithmAt] = static_cast<uint8_t>(algorithm >> 8);
            emitter->buf->base[algorithmAt + 1] = static_cast<uint8_t>(algorithm);
        }
        ret = endHandshake(tls, emitter, &w, message);
    }
    tls_clear_memory(content, sizeof(content));
    return ret;
}

int handleFinished(tls_connection* tls, tls_message_emitter* emitter, const uint8_t* msg,
                   size_t len) {
    // Checked before this message joins the transcript, because the server's value covers what
    // came before it.
    int ret = tls_verify_finished(tls, msg, len);
    if (ret != 0) {
        return ret;
    }
    tls_key_schedule_update_hash(tls->key_schedule, msg, len);
    // Both application secrets are derived now, while the transcript ends with the server's
    // Finished; our own messages below would change them. The client's secret is parked in
    // client_ap_secret, because those messages still go out under the handshake keys.
    if ((ret = tls_key_schedule_extract(tls->key_schedule, tls_iovec{nullptr, 0})) != 0 ||
        (ret = tls_setup_traffic_protection(tls, 0, "s ap traffic", 3, 0)) != 0 ||
        (ret = tls_derive_secret(tls->key_schedule, tls->client_ap_secret, "c ap traffic")) != 0) {
        return ret;
    }
    // The base pointer is the mark that a request came, even though its length is 0.
    if (tls->certificate_request.context.base != nullptr) {
        const tls_iovec context = tls->certificate_request.context;
        ret = tls->ctx->emit_certificate != nullptr
                  ? tls->ctx->emit_certificate(tls, emitter, tls->key_schedule, context)
                  : sendCertificate(tls, emitter);
        // An empty Certificate proves nothing and is not followed by a signature, so both a signer
        // and a certificate are required.
        if (ret == 0 && tls->ctx->sign_certificate != nullptr &&
            tls->ctx->certificates.count != 0) {
            ret = sendCertificateVerify(tls, emitter);
        }
        if (ret != 0) {
            return ret;
        }
    }
    // The resumption secret covers our own Finished as well, so it is derived after that message
    // has been written and hashed.
    if ((ret = tls_send_finished(tls, emitter)) != 0 ||
        (ret = tls_derive_secret(tls->key_schedule, tls->resumption_secret, "res master")) != 0) {
        return ret;
    }
    // Moves the parked secret into place now that the Finished is written. The null label below
    // means that the secret is already there and needs no deriving.
    std::memcpy(tls->traffic_protection.enc.secret, tls->client_ap_secret,
                sizeof(tls->client_ap_secret));
    tls_clear_memory(tls->client_ap_secret, sizeof(tls->client_ap_secret));
    if ((ret = tls_setup_traffic_protection(tls, 1, nullptr, 3, 0)) != 0) {
        return ret;
    }
    tls->state = TLS_STATE_CLIENT_POST_HANDSHAKE;
    // 0 in place of TLS_ERROR_IN_PROGRESS tells the caller that the handshake is complete.
    return 0;
}

// ---- After the handshake ----

int handleNewSessionTicket(tls_connection* tls, const uint8_t* msg, size_t len) {
    NewSessionTicket nst;
    // Decoded just to refuse a malformed ticket. save_ticket gets the raw message with its header,
    // the form tls_encode_resumption_ticket expects, and the message is not added to the
    // transcript.
    const int ret = decodeNewSessionTicket(msg, len, &nst);
    if (ret != 0) {
        return ret;
    }
    if (tls->ctx->save_ticket != nullptr) {
        return tls->ctx->save_ticket(tls, tls_iovec{const_cast<uint8_t*>(msg), len});
    }
    return 0;
}

int handleKeyUpdate(tls_connection* tls, tls_message_emitter* emitter, const uint8_t* msg,
                    size_t len) {
    // A 4-byte header and one flag byte: 0 for a plain notice, 1 when the peer asks us to change
    // our key too.
    if (len != 5 || msg[4] > 1) {
        return TLS_ALERT_DECODE_ERROR;
    }
    // The server's next records already use its new key, so the read side changes whether or not a
    // reply is wanted.
    int ret = tls_update_traffic_key(tls, 0);
    if (ret != 0 || msg[4] == 0) {
        return ret;
    }
    if (tls->ctx->update_traffic_key != nullptr) {
        // The QUIC transport updates its keys its own way, never through TLS.
        return TLS_ALERT_UNEXPECTED_MESSAGE;
    }
    Writer w{emitter->buf};
    const size_t message = beginHandshake(emitter, &w, kKeyUpdate);
    // The reply asks for nothing in return; with a 1 here the two sides would keep answering each
    // other.
    w.u8(0);
    // Closed and committed by hand and not through endHandshake, as messages after the handshake
    // do not enter the transcript.
    w.close(message, 3);
    if (w.ret != 0) {
        return w.ret;
    }
    if ((ret = emitter->commit_message(emitter)) != 0) {
        return ret;
    }
    // Comes after the commit because the KeyUpdate itself still belongs to the old key.
    return tls_update_traffic_key(tls, 1);
}

int handleOneMessage(tls_connection* tls, tls_message_emitter* emitter, const uint8_t* msg,
                     size_t len, bool isLast, tls_handshake_properties* properties) {
    const uint8_t type = msg[0];
    switch (tls->state) {
        case TLS_STATE_CLIENT_EXPECT_SERVER_HELLO:
        case TLS_STATE_CLIENT_EXPECT_SECOND_SERVER_HELLO:
            // Must be the last message of the input: the read keys change after it, so bytes
            // behind it in the same epoch cannot be valid. The server's Finished is treated alike.
            if (type == kServerHello && isLast) {
                return handleServerHello(tls, emitter, msg, len, properties);
            }
            break;
        case TLS_STATE_CLIENT_EXPECT_ENCRYPTED_EXTENSIONS:
            if (type == kEncryptedExtensions) {
                return handleEncryptedExtensions(tls, msg, len, properties);
            }
            break;
        case TLS_STATE_CLIENT_EXPECT_CERTIFICATE_REQUEST_OR_CERTIFICATE:
            if (type == kCertificateRequest) {
                return handleCertificateRequest(tls, msg, len);
            }
            // Asking for a client certificate is optional for the server, so its Certificate may
            // come directly.
            [[fallthrough]];
        case TLS_STATE_CLIENT_EXPECT_CERTIFICATE:
            if (type == kCertificate) {
                return handleCertificate(tls, msg, len);
            }
            if (type == kCompressedCertificate) {
                return handleCompressedCertificate(tls, msg, len);
            }
            break;
        case TLS_STATE_CLIENT_EXPECT_CERTIFICATE_VERIFY:
            if (type == kCertificateVerify) {
                return handleCertificateVerify(tls, msg, len);
            }
            break;
        case TLS_STATE_CLIENT_EXPECT_FINISHED:
            if (type == kFinished && isLast) {
                return handleFinished(tls, emitter, msg, len);
            }
            break;
        case TLS_STATE_CLIENT_POST_HANDSHAKE:
            if (type == kNewSessionTicket) {
                return handleNewSessionTicket(tls, msg, len);
            }
            if (type == kKeyUpdate) {
                return handleKeyUpdate(tls, emitter, msg, len);
            }
            break;
        default:
            break;
    }
    return TLS_ALERT_UNEXPECTED_MESSAGE;
}

// Splits the bytes (after what an earlier call left) into messages and handles each.
int handleInput(tls_connection* tls, tls_message_emitter* emitter, const uint8_t* input,
                size_t inlen, tls_handshake_properties* properties) {
    const uint8_t* src = input;
    const uint8_t* end = input + inlen;
    // Once a partial message is waiting, new bytes are appended to it and parsing runs over
    // recvbuf; otherwise the input is parsed in place without a copy.
    const bool buffered = tls->recvbuf.off != 0;
    if (buffered) {
        const int ret = tls_buffer_push(&tls->recvbuf, input, inlen);
        if (ret != 0) {
            return ret;
        }
        src = tls->recvbuf.base;
        end = src + tls->recvbuf.off;
    }
    int ret = TLS_ERROR_IN_PROGRESS;
    // Four bytes are the type and the 24-bit length; with fewer the size of the message is not
    // known yet.
    while (end - src >= 4) {
        const size_t bodyLen = (size_t{src[1]} << 16) | (size_t{src[2]} << 8) | src[3];
        // The four header bytes are taken off the left side, which the loop condition allows, so
        // nothing can overflow.
        if (static_cast<size_t>(end - src) - 4 < bodyLen) {
            break;
        }
        const uint8_t* next = src + 4 + bodyLen;
        // next == end tells the handler whether more bytes follow. Of 70 bytes holding a 60-byte
        // message, the last 10 are kept as the start of the next one.
        ret = handleOneMessage(tls, emitter, src, 4 + bodyLen, next == end, properties);
        src = next;
        // An error leaves at once, without tidying recvbuf; the connection is not meant to go on
        // after it.
        if (ret != 0 && ret != TLS_ERROR_IN_PROGRESS) {
            return ret;
        }
    }
    // Keep the start of a message that has not fully arrived.
    const size_t rest = static_cast<size_t>(end - src);
    if (buffered) {
        // The ranges can overlap, hence memmove. The bytes behind the kept part are wiped because
        // handled messages may hold secrets.
        std::memmove(tls->recvbuf.base, src, rest);
        tls_clear_memory(tls->recvbuf.base + rest, tls->recvbuf.off - rest);
        tls->recvbuf.off = rest;
    } else if (rest != 0) {
        const int pushed = tls_buffer_push(&tls->recvbuf, src, rest);
        if (pushed != 0) {
            return pushed;
        }
    }
    // The result of the last complete message, or TLS_ERROR_IN_PROGRESS when none was complete,
    // which can also happen after the handshake.
    return ret;
}

}  // namespace

// ---- API ----

tls_context tls_default_context() {
    // The braces initialise the members not set below. Optional callbacks that are null count as
    // not given, which the handlers test before calling them.
    tls_context ctx{};
    ctx.random_bytes = ptls_cyassl_random_bytes;
    ctx.get_time = tls_clock_ms;
    ctx.key_exchanges = tls_backend_key_exchanges;
    ctx.cipher_suites = tls_backend_cipher_suites;
    return ctx;
}

tls_connection* tls_new(tls_context* ctx, int is_server) {
    if (is_server) {
        return nullptr;  // this stack is only ever the client
    }
    auto* tls = static_cast<tls_connection*>(tls_alloc(sizeof(tls_connection)));
    if (tls == nullptr) {
        return nullptr;
    }
    // Zeroed pointers let tls_free run on a half-built connection.
    std::memset(tls, 0, sizeof(*tls));
    // Counted before the random bytes are drawn, because on failure tls_free takes the count back.
    if (ctx->update_open_count != nullptr) {
        ctx->update_open_count(ctx, 1);
    }
    // Has to be set before the first possible tls_free, which reads the context.
    tls->ctx = ctx;
    tls->state = TLS_STATE_CLIENT_START;
    tls_buffer_init(&tls->recvbuf, nullptr, 0);
    tls->send_change_cipher_spec = ctx->send_change_cipher_spec;
    if (ctx->random_bytes(tls->client_random, sizeof(tls->client_random)) != 0 ||
        ctx->random_bytes(tls->legacy_session_id, sizeof(tls->legacy_session_id)) != 0) {
        tls_free(tls);
        return nullptr;
    }
    return tls;
}

void tls_free(tls_connection* tls) {
    if (tls == nullptr) {
        return;
    }
    tls_buffer_dispose(&tls->recvbuf);
    tls_key_schedule_free(tls->key_schedule);
    tls_aead_free(tls->traffic_protection.dec.aead);
    tls_aead_free(tls->traffic_protection.enc.aead);
    tls_release(tls->server_name);
    // Still set when the handshake ended before a ServerHello was used; the call without a secret
    // just releases the key pair.
    if (tls->key_share_ctx != nullptr) {
        tls->key_share_ctx->on_exchange(&tls->key_share_ctx, 1, nullptr, tls_iovec{nullptr, 0});
    }
    tls_release(tls->certificate_request.context.base);
    // Set here if the connection ends between Certificate and CertificateVerify. The call with
    // empty arguments gives the verifier its chance to release its data.
    if (tls->certificate_verify_cb != nullptr) {
        tls->certificate_verify_cb(tls->certificate_verify_data, 0, tls_iovec{nullptr, 0},
                                   tls_iovec{nullptr, 0});
    }
    tls_release(tls->negotiated_protocol);
    // Read before the block is wiped below.
    tls_context* ctx = tls->ctx;
    if (ctx->update_open_count != nullptr) {
        ctx->update_open_count(ctx, -1);
    }
    // The structure holds traffic and resumption secrets, so it is wiped before the memory goes
    // back.
    tls_clear_memory(tls, sizeof(*tls));
    tls_release(tls);
}

int tls_set_server_name(tls_connection* tls, const char* server_name, size_t len) {
    // Length 0 means a NUL-terminated name; with a length given no terminator is needed.
    if (len == 0) {
        len = std::strlen(server_name);
    }
    auto* copy = static_cast<char*>(tls_alloc(len + 1));
    if (copy == nullptr) {
        return TLS_ERROR_NO_MEMORY;
    }
    std::memcpy(copy, server_name, len);
    copy[len] = '\0';
    // Released after the copy was made, so a failed allocation keeps the old name and passing the
    // current one works.
    tls_release(tls->server_name);
    tls->server_name = copy;
    return 0;
}

int tls_handle_message(tls_connection* tls, tls_buffer* sendbuf, size_t epoch_offsets[5],
                       size_t in_epoch, const void* input, size_t inlen,
                       tls_handshake_properties* properties) {
    tls_message_emitter emitter{
        sendbuf, &tls->traffic_protection.enc, 0, epoch_offsets, beginMessage, commitMessage};
    // Null input starts the handshake and is valid once, as sendClientHello leaves the start
    // state.
    if (input == nullptr) {
        if (tls->state != TLS_STATE_CLIENT_START) {
            return TLS_ALERT_UNEXPECTED_MESSAGE;
        }
        return sendClientHello(tls, &emitter, properties, false, nullptr);
    }
    // Refuses bytes that came under other keys than the state calls for, for example plaintext
    // after the ServerHello.
    if (in_epoch != tls_get_read_epoch(tls)) {
        return TLS_ALERT_UNEXPECTED_MESSAGE;
    }
    return handleInput(tls, &emitter, static_cast<const uint8_t*>(input), inlen, properties);
}

int tls_encode_resumption_ticket(tls_connection* tls, tls_iovec new_session_ticket,
                                 tls_buffer* out) {
    const uint8_t* msg = new_session_ticket.base;
    const size_t len = new_session_ticket.len;
    // handleFinished sets the resumption secret just before it enters this state, so earlier there
    // is nothing to derive from. The stated length must match the message exactly.
    if (tls->state != TLS_STATE_CLIENT_POST_HANDSHAKE || tls->cipher_suite == nullptr || len < 4 ||
        msg[0] != kNewSessionTicket ||
        ((size_t{msg[1]} << 16) | (size_t{msg[2]} << 8) | msg[3]) != len - 4) {
        return TLS_ALERT_DECODE_ERROR;
    }
    NewSessionTicket nst;
    int ret = decodeNewSessionTicket(msg, len, &nst);
    if (ret != 0) {
        return ret;
    }
    const tls_hash_algorithm* algo = tls->cipher_suite->hash;
    const size_t size = algo->digest_size;
    uint8_t key[TLS_MAX_DIGEST_SIZE];
    // The server's nonce goes into the key, so tickets with different nonces on one connection
    // give different keys.
    ret = tls_hkdf_expand_label(algo, key, size, tls_iovec{tls->resumption_secret, size},
                                "resumption",
                                tls_iovec{const_cast<uint8_t*>(nst.nonce.src), nst.nonce.left()},
                                tls->ctx->hkdf_label_prefix);
    if (ret == 0) {
        Writer w{out};
        // The ticket's age is counted from this moment, so this should be called as soon as the
        // ticket arrives.
        w.u64(tls->ctx->get_time());
        w.u32(nst.lifetime);
        w.u32(nst.ageAdd);
        w.u16(tls->cipher_suite->id);
        w.u32(nst.maxEarlyData);
        // With a 200-byte identity and a 32-byte key the ticket is 22 + 2 + 200 + 1 + 32 = 257
        // bytes. On a write error the buffer may be left with part of it.
        const size_t identity = w.open(2);
        w.bytes(nst.ticket.src, nst.ticket.left());
        w.close(identity, 2);
        const size_t keyAt = w.open(1);
        w.bytes(key, size);
        w.close(keyAt, 1);
        ret = w.ret;
    }
    tls_clear_memory(key, sizeof(key));
    return ret;
}

// Epoch 0 is plaintext, 2 the handshake keys and 3 the application keys. Epoch 1, early data, does
// not occur on the read side, because the client alone sends it.
size_t tls_get_read_epoch(const tls_connection* tls) {
    switch (tls->state) {
        case TLS_STATE_CLIENT_START:
        case TLS_STATE_CLIENT_EXPECT_SERVER_HELLO:
        case TLS_STATE_CLIENT_EXPECT_SECOND_SERVER_HELLO:
            return 0;
        case TLS_STATE_CLIENT_POST_HANDSHAKE:
            return 3;
        default:
            return 2;
    }
}

int tls_handshake_is_complete(const tls_connection* tls) {
    // Depends on the order of the state enumeration: a state added after this one counts as
    // complete.
    return tls->state >= TLS_STATE_CLIENT_POST_HANDSHAKE;
}

int tls_is_server(const tls_connection* tls) {
    return tls->is_server;
}

const tls_cipher_suite* tls_get_cipher_suite(const tls_connection* tls) {
    // Null until a server has chosen; with early data the ticket's suite is here earlier and may
    // still be replaced.
    return tls->cipher_suite;
}

tls_context* tls_get_context(tls_connection* tls) {
    return tls->ctx;
}

void** tls_get_data_slot(tls_connection* tls) {
    // The slot belongs to the caller: tls_free does not release what it points to.
    return &tls->data_ptr;
}
