#include "comm/engine/kxwcommtext.h"

#include <cstring>

int KXWCommCopyText(char* field, size_t width, const char* text) {
    if (field == nullptr || width == 0) {
        return 0;
    }
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > width - 1) {
        length = width - 1;
        // Back off to the start of the cut UTF-8 sequence, so no half character is kept.
        size_t start = length;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (start < length && (static_cast<unsigned char>(text[start]) & 0xC0) == 0xC0) {
            length = start;
        }
    }
    if (length > 0) {
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
    return static_cast<int>(length);
}
