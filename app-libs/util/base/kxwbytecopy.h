#pragma once

#include <cstddef>

// Copies `size` bytes from `from` to `to` (which do not overlap) with the C library's memcpy,
// from a function of its own source file: the call and its run-time size stay. A copy of a
// record of a known size of a few hundred bytes is otherwise inlined as a string move, which
// runs at about half the speed of the library's vector copy; callers that copy many such
// records (a device record's channel and tour lists) call this instead of assigning.
void KXWCopyBytes(void* to, const void* from, size_t size);
