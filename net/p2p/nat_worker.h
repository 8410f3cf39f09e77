#pragma once

// The middleware's NAT-type worker and NAT-type cache.
//
// The worker runs the slow classic-STUN classification (stun_detect_nat_type) on a thread of
// its own, one request at a time, so that no event loop waits for it. Requests queue in a ring
// of 20 entries (at most 19 wait); a requester wakes the worker with one byte on a socket
// pair. The callback runs on the worker thread with the classification code, and only when the
// classification ended before the request's deadline. stun_stop_nat_worker (stun.h) stops it.
//
// The cache remembers, per device id, the NAT type that a device reported: 16 entries, the
// oldest store replaced when full.

using nat_worker_cb = void (*)(int code, void* user);

// 0; -1 when it already runs (nothing is done) or the socket pair or thread cannot be made.
int nat_worker_start();
// 0 when queued; -1 when the server text is empty or 128 characters or longer, the queue is
// full, or the worker cannot be started.
int nat_worker_request(const char* server, int verbose, int timeoutSeconds, nat_worker_cb callback,
                       void* user);
// True while the worker thread runs.
bool nat_worker_running();
// Replaces the classification the worker runs (null: stun_detect_nat_type again). For tests,
// which must not depend on the time a real classification takes.
void nat_worker_set_classifier_for_test(int (*classifier)(const char* server, int verbose));

// Kind of the cached values.
constexpr int kNatCacheKindNatType = 1;

// Enables the cache, clearing every entry.
void nat_cache_init();
// Disables the cache (stores and lookups fail until the next init).
void nat_cache_off();
// 0; -1 unless the cache is on, the key is non-empty and shorter than 48, the kind is 1 and a
// value of at least 4 bytes is given. The value's low 4 bits are kept.
int nat_cache_store(const char* key, int kind, const void* value, int size);
// 0 with the NAT type as a 4-byte value and the size set to 4; -1 when not found or on the same
// argument errors (a size below 4 included).
int nat_cache_lookup(const char* key, int kind, void* value, int* size);
