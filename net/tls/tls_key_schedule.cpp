/*
 * Runs the TLS 1.3 key schedule: it keeps running transcript hashes and one chained secret, and
 * derives traffic secrets, Finished values and record keys from them. A schedule may start with
 * several hashes, since the suite is not known yet; selecting a suite leaves its hash alone in
 * slot 0, the slot that derivations use. Messages go into the transcript in handshake order, and a
 * derivation covers just what was added before it, so the place of a call among the updates is
 * part of its meaning.
 */
#include <cstring>

#include "net/tls/tls_alloc.h"
#include "net/tls/tls_client.h"
#include "net/tls/tls_primitives.h"

namespace {

const char kDefaultLabelPrefix[] = "tls13 ";

// Slot 0 exists in every schedule that tls_key_schedule_new returns. Before a suite is selected,
// this is the size of the first hash added.
size_t digestSize(const tls_key_schedule* sched) {
    return sched->hashes[0].algo->digest_size;
}

// The transcript so far, without ending it.
int transcriptSnapshot(tls_key_schedule* sched, uint8_t* out) {
    tls_hash_context* hash = sched->hashes[0].ctx;
    return hash->final(hash, out, TLS_HASH_FINAL_MODE_SNAPSHOT);
}

}  // namespace

// The preferred suite's hash is added first and so takes slot 0, where an extract made before
// selection finds it. The label prefix is kept as a pointer, not copied, so the string must
// outlive the schedule.
tls_key_schedule* tls_key_schedule_new(const tls_cipher_suite* preferred,
                                       const tls_cipher_suite* const* offered,
                                       const char* label_prefix) {
    auto* sched = static_cast<tls_key_schedule*>(tls_alloc(sizeof(tls_key_schedule)));
    if (sched == nullptr) {
        return nullptr;
    }
    // The zeros matter: the count lets tls_key_schedule_free handle a half-built schedule, and the
    // zero secret is the salt of the first extract.
    std::memset(sched, 0, sizeof(*sched));
    sched->label_prefix = label_prefix != nullptr ? label_prefix : kDefaultLabelPrefix;
    // Fails only when a hash context cannot be created. A hash already present counts as added, so
    // two suites with the same hash share one transcript. With the table full, a further hash is
    // left out, and selecting a suite that needs it later returns TLS_ERROR_LIBRARY.
    auto addHash = [sched](const tls_hash_algorithm* algo) {
        for (size_t i = 0; i < sched->num_hashes; ++i) {
            if (sched->hashes[i].algo == algo) {
                return true;
            }
        }
        if (sched->num_hashes == TLS_MAX_TRANSCRIPT_HASHES) {
            return true;
        }
        tls_hash_context* ctx = algo->create();
        if (ctx == nullptr) {
            return false;
        }
        sched->hashes[sched->num_hashes].algo = algo;
        sched->hashes[sched->num_hashes].ctx = ctx;
        ++sched->num_hashes;
        return true;
    };
    bool ok = preferred == nullptr || addHash(preferred->hash);
    for (size_t i = 0; ok && offered != nullptr && offered[i] != nullptr; ++i) {
        ok = addHash(offered[i]->hash);
    }
    // A schedule without a hash is refused because the other functions read slot 0 without
    // checking the count.
    if (!ok || sched->num_hashes == 0) {
        tls_key_schedule_free(sched);
        return nullptr;
    }
    return sched;
}

void tls_key_schedule_free(tls_key_schedule* sched) {
    if (sched == nullptr) {
        return;
    }
    for (size_t i = 0; i < sched->num_hashes; ++i) {
        // With a null output this mode just releases the hash context and produces no digest.
        sched->hashes[i].ctx->final(sched->hashes[i].ctx, nullptr, TLS_HASH_FINAL_MODE_FREE);
    }
    tls_clear_memory(sched, sizeof(*sched));
    tls_release(sched);
}

// Moves the chain one stage on: the current secret becomes the salt and ikm the new input. A null
// ikm stands for a digest's length of zeros, as TLS 1.3 asks when there is no input. From the
// second stage on, the secret first passes through the "derived" label with the hash of an empty
// message. The stages thus run from generation 0 to 1 for the early secret, 2 for the handshake
// secret and 3 for the master secret.
int tls_key_schedule_extract(tls_key_schedule* sched, tls_iovec ikm) {
    const tls_hash_algorithm* algo = sched->hashes[0].algo;
    const size_t size = algo->digest_size;
    uint8_t zeros[TLS_MAX_DIGEST_SIZE] = {};
    if (ikm.base == nullptr) {
        ikm = tls_iovec{zeros, size};
    }
    int ret = 0;
    if (sched->generation != 0) {
        ret = tls_hkdf_expand_label(
            algo, sched->secret, size, tls_iovec{sched->secret, size}, "derived",
            tls_iovec{const_cast<uint8_t*>(algo->empty_digest), size}, sched->label_prefix);
        if (ret != 0) {
            return ret;
        }
    }
    ++sched->generation;
    return tls_hkdf_extract(algo, sched->secret, tls_iovec{sched->secret, size}, ikm);
}

// Narrows the schedule to the hash of the chosen suite. If that hash is not among those being
// kept, the call fails before anything has changed.
int tls_key_schedule_select(tls_key_schedule* sched, const tls_cipher_suite* suite, int reset) {
    size_t found = sched->num_hashes;
    for (size_t i = 0; i < sched->num_hashes; ++i) {
        if (sched->hashes[i].algo == suite->hash) {
            found = i;
            break;
        }
    }
    if (found == sched->num_hashes) {
        return TLS_ERROR_LIBRARY;
    }
    // The other contexts are released before the chosen entry moves, so slot 0 can be overwritten
    // without losing a live context.
    for (size_t i = 0; i < sched->num_hashes; ++i) {
        if (i != found) {
            sched->hashes[i].ctx->final(sched->hashes[i].ctx, nullptr, TLS_HASH_FINAL_MODE_FREE);
        }
    }
    if (found != 0) {
        sched->hashes[0] = sched->hashes[found];
    }
    // The old slot of the moved entry still holds the same pointer; a count of 1 keeps
    // tls_key_schedule_free from releasing it twice.
    sched->num_hashes = 1;
    // Redoing the early secret assumes exactly one extract so far: generation goes from 1 to 0,
    // the secret is zeroed, and the extract brings generation back to 1. The new input is zeros,
    // so a nonzero reset also discards an early secret made from another input. If the hash was
    // already in slot 0 and reset is 0, the existing secret stays.
    if (found != 0 || reset) {
        // The early secret was computed with another hash: compute it again with this one.
        --sched->generation;
        tls_clear_memory(sched->secret, sizeof(sched->secret));
        return tls_key_schedule_extract(sched, tls_iovec{nullptr, 0});
    }
    return 0;
}

// Every hash still held gets the message, so whichever one is selected later has seen the full
// transcript.
void tls_key_schedule_update_hash(tls_key_schedule* sched, const void* msg, size_t len) {
    for (size_t i = 0; i < sched->num_hashes; ++i) {
        sched->hashes[i].ctx->update(sched->hashes[i].ctx, msg, len);
    }
}

// Replaces the transcript so far with a synthetic message holding its digest, as TLS 1.3 requires
// after a HelloRetryRequest. Call it when the first ClientHello has been hashed and before the
// retry request is added.
int tls_key_schedule_rewind_for_retry(tls_key_schedule* sched) {
    for (size_t i = 0; i < sched->num_hashes; ++i) {
        const size_t size = sched->hashes[i].algo->digest_size;
        // Type 254, then a 24-bit length: a 32-byte digest gives the header FE 00 00 20. The
        // single length byte suffices for digests up to 255 bytes.
        uint8_t message[4 + TLS_MAX_DIGEST_SIZE] = {254, 0, 0, static_cast<uint8_t>(size)};
        tls_hash_context* hash = sched->hashes[i].ctx;
        // The reset mode writes the digest and restarts the same context, so the update below
        // begins a new transcript.
        if (hash->final(hash, message + 4, TLS_HASH_FINAL_MODE_RESET) != 0) {
            return TLS_ERROR_LIBRARY;
        }
        hash->update(hash, message, 4 + size);
        tls_clear_memory(message, sizeof(message));
    }
    return 0;
}

// Binds the chained secret to the label and to the messages hashed so far, and writes one digest
// length to secret. A message added too early or too late gives a different secret from the
// peer's.
int tls_derive_secret(tls_key_schedule* sched, void* secret, const char* label) {
    const size_t size = digestSize(sched);
    uint8_t transcript[TLS_MAX_DIGEST_SIZE];
    int ret = transcriptSnapshot(sched, transcript);
    if (ret == 0) {
        ret = tls_hkdf_expand_label(sched->hashes[0].algo, secret, size,
                                    tls_iovec{sched->secret, size}, label,
                                    tls_iovec{transcript, size}, sched->label_prefix);
    }
    tls_clear_memory(transcript, sizeof(transcript));
    return ret;
}

// Computes the Finished value in two steps: a key is expanded from base_secret under "finished",
// then an HMAC with that key runs over the transcript digest. The output must have room for one
// digest.
int tls_calc_verify_data(void* output, tls_key_schedule* sched, const void* base_secret) {
    const tls_hash_algorithm* algo = sched->hashes[0].algo;
    const size_t size = algo->digest_size;
    uint8_t finishedKey[TLS_MAX_DIGEST_SIZE];
    uint8_t transcript[TLS_MAX_DIGEST_SIZE];
    int ret = tls_hkdf_expand_label(
        algo, finishedKey, size,
        tls_iovec{static_cast<uint8_t*>(const_cast<void*>(base_secret)), size}, "finished",
        tls_iovec{nullptr, 0}, sched->label_prefix);
    if (ret == 0) {
        ret = transcriptSnapshot(sched, transcript);
    }
    if (ret == 0) {
        tls_hash_context* hmac = tls_hmac_create(algo, finishedKey, size);
        if (hmac == nullptr) {
            ret = TLS_ERROR_NO_MEMORY;
        } else {
            hmac->update(hmac, transcript, size);
            // This mode releases the HMAC object even when writing the result fails, so no
            // separate cleanup is needed.
            ret = hmac->final(hmac, output, TLS_HASH_FINAL_MODE_FREE);
        }
    }
    tls_clear_memory(finishedKey, sizeof(finishedKey));
    tls_clear_memory(transcript, sizeof(transcript));
    return ret;
}

// ---- Traffic protection ----

int tls_setup_traffic_protection(tls_connection* tls, int is_enc, const char* label, size_t epoch,
                                 int skip_notify) {
    tls_traffic_protection* tp =
        is_enc ? &tls->traffic_protection.enc : &tls->traffic_protection.dec;
    // A null label means the secret is already in place; tls_update_traffic_key relies on this
    // after storing the next one.
    if (label != nullptr) {
        const int ret = tls_derive_secret(tls->key_schedule, tp->secret, label);
        if (ret != 0) {
            return ret;
        }
    }
    tp->epoch = epoch;
    if (tls->ctx->update_traffic_key != nullptr) {
        // The QUIC transport derives its own packet keys from the secret.
        if (skip_notify) {
            return 0;
        }
        return tls->ctx->update_traffic_key(tls->ctx, tls, is_enc, epoch, tp->secret);
    }
    // The old object goes first, and tls_aead_free accepts null for the first key. If creating the
    // new one fails, the field holds null and no freed pointer.
    tls_aead_free(tp->aead);
    tp->aead = new_aead(tls->cipher_suite->aead, tls->cipher_suite->hash, is_enc, tp->secret,
                        tls_iovec{nullptr, 0}, tls->ctx->hkdf_label_prefix);
    if (tp->aead == nullptr) {
        return TLS_ERROR_NO_MEMORY;
    }
    // The record nonce is the static IV combined with this counter, so it restarts with each new
    // key.
    tp->seq = 0;
    return 0;
}

int tls_update_traffic_key(tls_connection* tls, int is_enc) {
    tls_traffic_protection* tp =
        is_enc ? &tls->traffic_protection.enc : &tls->traffic_protection.dec;
    const tls_hash_algorithm* algo = tls->cipher_suite->hash;
    const size_t size = algo->digest_size;
    // The next secret is built apart and copied only on success, so a failed derivation leaves the
    // current one usable. With an update_traffic_key callback set, the final argument 1 stores the
    // new secret without calling it.
    uint8_t next[TLS_MAX_SECRET_SIZE];
    int ret = tls_hkdf_expand_label(algo, next, size, tls_iovec{tp->secret, size}, "traffic upd",
                                    tls_iovec{nullptr, 0}, tls->ctx->hkdf_label_prefix);
    if (ret == 0) {
        std::memcpy(tp->secret, next, size);
        ret = tls_setup_traffic_protection(tls, is_enc, nullptr, 3, 1);
    }
    tls_clear_memory(next, sizeof(next));
    return ret;
}

int tls_send_finished(tls_connection* tls, tls_message_emitter* emitter) {
    const size_t size = tls->key_schedule->hashes[0].algo->digest_size;
    int ret = emitter->begin_message(emitter);
    if (ret != 0) {
        return ret;
    }
    // A Finished message has type 20 and a 24-bit length; with a 32-byte digest the header is 14
    // 00 00 20 in hex and the message has 36 bytes.
    uint8_t message[4 + TLS_MAX_DIGEST_SIZE] = {20, 0, 0, static_cast<uint8_t>(size)};
    // Must run before the message joins the transcript, because the peer computes its value over
    // the messages preceding Finished.
    ret = tls_calc_verify_data(message + 4, tls->key_schedule, tls->traffic_protection.enc.secret);
    if (ret == 0) {
        ret = tls_buffer_push(emitter->buf, message, 4 + size);
    }
    if (ret == 0) {
        tls_key_schedule_update_hash(tls->key_schedule, message, 4 + size);
        ret = emitter->commit_message(emitter);
    }
    tls_clear_memory(message, sizeof(message));
    return ret;
}

// Takes the whole message with its 4-byte header, so 36 bytes for a 32-byte digest. It does not
// add the message to the transcript; the caller does that, and only after this call, since the
// expected value covers what came before.
int tls_verify_finished(tls_connection* tls, const uint8_t* message, size_t len) {
    const size_t size = tls->key_schedule->hashes[0].algo->digest_size;
    if (len != size + 4) {
        return TLS_ALERT_DECODE_ERROR;
    }
    uint8_t expected[TLS_MAX_DIGEST_SIZE];
    int ret = tls_calc_verify_data(expected, tls->key_schedule, tls->traffic_protection.dec.secret);
    // The comparison looks at all bytes whatever the first difference, so its duration does not
    // tell how much of the value matched.
    if (ret == 0 && !tls_mem_equal(expected, message + 4, size)) {
        ret = TLS_ALERT_HANDSHAKE_FAILURE;
    }
    tls_clear_memory(expected, sizeof(expected));
    return ret;
}
