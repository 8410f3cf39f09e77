#pragma once

#include <string>

namespace platform {

// The code page of the file and UI interfaces. On Linux both the "ANSI" and the "OEM" code page
// are UTF-8.
extern const char* const kAnsiCodePage;
extern const char* const kOemCodePage;
extern const char* const kUtf8;
extern const char* const kUtf16;  // UTF-16 in the machine's byte order, no byte-order mark

// Converts `inBytes` bytes from one encoding to another (iconv names). The result replaces
// `out`. False, with `out` cleared, when the input is not valid in the source encoding.
bool convertEncoding(const char* fromCode, const char* toCode, const void* in, size_t inBytes,
                     std::string& out);

}  // namespace platform
