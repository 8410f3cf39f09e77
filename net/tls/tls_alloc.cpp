/*
 * Sends the TLS stack's allocations through two replaceable function pointers; a block must go
 * back through the pair that made it, so none may be outstanding when they change.
 */
#include "net/tls/tls_alloc.h"

#include <cstdlib>

namespace {

tls_alloc_function gAlloc = &std::malloc;
tls_release_function gRelease = &std::free;

}  // namespace

void tls_set_allocator(tls_alloc_function alloc, tls_release_function release) {
    if (alloc == nullptr || release == nullptr) {
        gAlloc = &std::malloc;
        gRelease = &std::free;
        return;
    }
    gAlloc = alloc;
    gRelease = release;
}

void* tls_alloc(size_t size) {
    return gAlloc(size);
}

void tls_release(void* block) {
    if (block != nullptr) {
        gRelease(block);
    }
}
