/*
 * Copies bytes through memcpy; with size 0 neither pointer is used.
 */
#include "util/base/kxwbytecopy.h"

#include <cstring>

void KXWCopyBytes(void* to, const void* from, size_t size) {
    if (size > 0) {
        std::memcpy(to, from, size);
    }
}
