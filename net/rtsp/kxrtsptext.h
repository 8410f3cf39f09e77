#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Small text helpers of the RTSP and SDP readers. They work on views into received bytes and
// never look outside them.
namespace rtsptext {

// Log module of the RTSP and RTP code.
constexpr int kLogModule = 16;

bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool equalsNoCase(std::string_view a, std::string_view b);
// Drops leading blanks and tabs (and, with `equals`, '=' too).
std::string_view skipBlanks(std::string_view text, bool equals = false);
// Reads the decimal digits at the start (at most 15 of them, as the byte buffer's reader does):
// true with the value and the text after them, false when there is none.
bool parseUnsigned(std::string_view* text, uint64_t* value);
// The same over hexadecimal digits.
bool parseHex(std::string_view* text, uint64_t* value);
// Copies at most size - 1 characters and terminates.
void copyBounded(std::string_view text, char* output, size_t size);

}  // namespace rtsptext
