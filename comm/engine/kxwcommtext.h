#pragma once

#include <cstddef>

// The one cut of the comm library's readers: copies `text` into a field of `width` bytes, at
// most width - 1 bytes, never splitting a UTF-8 sequence, always NUL-terminated. A null text
// empties the field; a null field or a width of 0 writes nothing. Returns the bytes copied.
int KXWCommCopyText(char* field, size_t width, const char* text);
template <size_t N>
int KXWCommCopyText(char (&field)[N], const char* text) {
    return KXWCommCopyText(field, N, text);
}
