#pragma once

#include <cstddef>

// Every heap block of the TLS stack goes through this one pair, so that a test can replace it
// and look into what the stack releases. The default pair is malloc and free.
using tls_alloc_function = void* (*)(size_t size);
using tls_release_function = void (*)(void* block);

// Installs a pair (null for either restores both defaults). Not thread-safe: call it while no
// connection exists.
void tls_set_allocator(tls_alloc_function alloc, tls_release_function release);

// A block of size bytes (uninitialised), or null.
void* tls_alloc(size_t size);
// Releases a block of tls_alloc; null is ignored.
void tls_release(void* block);
