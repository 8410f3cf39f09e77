#include "util/base/kxwcodepage.h"

#include <cstring>
#include <string>

#include "platform/codepage.h"

namespace {

// The encodings in use: the narrow side is 8-bit text, the wide side UTF-16 in char16_t units.
bool toWide(const char* fromCode, const char* source, std::u16string& wide) {
    std::string bytes;
    if (!platform::convertEncoding(fromCode, platform::kUtf16, source, std::strlen(source),
                                   bytes)) {
        return false;
    }
    wide.assign(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(&wide[0], bytes.data(), wide.size() * sizeof(char16_t));
    return true;
}

bool fromWide(const char* toCode, const char16_t* source, std::string& narrow) {
    const size_t units = std::char_traits<char16_t>::length(source);
    return platform::convertEncoding(platform::kUtf16, toCode, source, units * sizeof(char16_t),
                                     narrow);
}

int writeNarrow(const std::string& text, char* output) {
    std::memcpy(output, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size() + 1);
}

int writeWide(const std::u16string& text, char16_t* output) {
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    std::memcpy(output, text.c_str(), bytes);
    return static_cast<int>(bytes);
}

// Narrow to narrow through UTF-16, the way the file interface meets the protocols' UTF-8.
bool convertNarrow(const char* fromCode, const char* toCode, const char* source,
                   std::string& result) {
    std::u16string wide;
    return toWide(fromCode, source, wide) && fromWide(toCode, wide.c_str(), result);
}

int narrowToNarrow(const char* fromCode, const char* toCode, const char* source, char* output) {
    if (source == nullptr || output == nullptr) {
        return 0;
    }
    std::string result;
    return convertNarrow(fromCode, toCode, source, result) ? writeNarrow(result, output) : 0;
}

// No buffer size is passed, so the only size known to be safe is the source's own.
int narrowInPlace(const char* fromCode, const char* toCode, char* text) {
    if (text == nullptr) {
        return 0;
    }
    std::string result;
    if (!convertNarrow(fromCode, toCode, text, result) || result.size() > std::strlen(text)) {
        return 0;
    }
    return writeNarrow(result, text);
}

}  // namespace

int KXWAnsiToUtf8(const char* source, char* output) {
    return narrowToNarrow(platform::kAnsiCodePage, platform::kUtf8, source, output);
}

int KXWUtf8ToAnsiInPlace(char* text) {
    return narrowInPlace(platform::kUtf8, platform::kAnsiCodePage, text);
}

int KXWAcpToUtf8(const char* source, char* output) {
    return narrowToNarrow(platform::kAnsiCodePage, platform::kUtf8, source, output);
}

int KXWAcpToUtf8InPlace(char* text) {
    return narrowInPlace(platform::kAnsiCodePage, platform::kUtf8, text);
}

int KXWUtf8ToAnsi(const char* source, char* output) {
    return narrowToNarrow(platform::kUtf8, platform::kAnsiCodePage, source, output);
}

int KXWAnsiToWide(const char* source, char16_t* output) {
    std::u16string wide;
    if (source == nullptr || output == nullptr || !toWide(platform::kAnsiCodePage, source, wide)) {
        return 0;
    }
    return writeWide(wide, output);
}

int KXWWideToAnsi(const char16_t* source, char* output) {
    std::string narrow;
    if (source == nullptr || output == nullptr ||
        !fromWide(platform::kAnsiCodePage, source, narrow)) {
        return 0;
    }
    return writeNarrow(narrow, output);
}

int KXWWideToUtf8(const char16_t* source, char* output) {
    std::string narrow;
    if (source == nullptr || output == nullptr || !fromWide(platform::kUtf8, source, narrow)) {
        return 0;
    }
    return writeNarrow(narrow, output);
}

int KXWUtf8ToWide(const char* source, char16_t* output) {
    std::u16string wide;
    if (source == nullptr || output == nullptr || !toWide(platform::kUtf8, source, wide)) {
        return 0;
    }
    return writeWide(wide, output);
}
