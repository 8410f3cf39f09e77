/*
 * Names the encodings and converts between them with iconv, chunk by chunk into a string.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

const char* const kAnsiCodePage = "UTF-8";
const char* const kOemCodePage = "UTF-8";
const char* const kUtf8 = "UTF-8";
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Naming the byte order keeps iconv from adding a byte-order mark, as plain "UTF-16" may.
const char* const kUtf16 = "UTF-16LE";
#else
const char* const kUtf16 = "UTF-16BE";
#endif

bool convertEncoding(const char* fromCode, const char* toCode, const void* in, size_t inBytes,
                     std::string& out) {
    // Cleared before the input is read, so `in` must not point into `out`.
    out.clear();
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    char* src = const_cast<char*>(static_cast<const char*>(in));
    size_t srcLeft = inBytes;
    char chunk[1024];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof(chunk);
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, sizeof(chunk) - dstLeft);
        // E2BIG only means that the chunk is full: its bytes are already appended and the loop
        // goes on with the rest.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;  // EILSEQ or EINVAL: invalid or cut-short input
            break;
        }
    }
    if (ok) {
        char* dst = chunk;
        size_t dstLeft = sizeof(chunk);
        // With no input, iconv writes the closing shift sequence that stateful encodings need.
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            ok = false;
        }
        out.append(chunk, sizeof(chunk) - dstLeft);
    }
    iconv_close(cd);
    if (!ok) {
        out.clear();
    }
    return ok;
}

}  // namespace platform
