/*
 * Translates codes through constant tables, polls a queue for the answer to a request, wraps RSA
 * calls with built-in keys, and converts MAC texts and device QR codes. The code mappers share one
 * table lookup, each with its own default for unlisted codes. WaitResult chains Wait and
 * MapCommError, so that a queue answer becomes one task code. The QR readers all begin with
 * IsDeviceQRCode, which makes their fixed character positions valid to read. Nothing is kept
 * between calls.
 */
#include "records/zorvautils.h"

#include <cstdio>
#include <cstring>

#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwrsa.h"
#include "util/base/kxwstring.h"

namespace {

// One row of a translation table: mapCode returns `to` for an input equal to `from`.
struct CodeMap {
    int from;
    int to;
};

constexpr CodeMap kCommCodes[] = {{0, 0}, {-1, -1}, {-2, -2}, {-5, -15}, {-6, -16}};
constexpr int kCommOther = -1;

// Two inputs may share a result: -2 and -3 both become -3, so the original code cannot be
// recovered from the mapped one.
constexpr CodeMap kDeviceCodes[] = {{0, 0},    {-2, -3},  {-3, -3},  {-4, -17}, {-5, -19},
                                    {-7, -24}, {-8, -25}, {-9, -15}, {-13, -32}};
constexpr int kDeviceOther = -1;

constexpr CodeMap kSubmitCodes[] = {{0, 0}, {-1, -1}, {-2, -4}, {-3, -3}};
constexpr int kSubmitOther = -1;

// The first matching row wins and an unlisted code gives `other`. The array reference carries the
// row count, so a table can grow without a change here.
template <size_t N>
int mapCode(const CodeMap (&table)[N], int other, int code) {
    for (const CodeMap& row : table) {
        if (row.from == code) {
            return row.to;
        }
    }
    return other;
}

// The queue's answer when no message has the id.
constexpr int kQueueNotFound = -3;

// What the sixth character after the device type digit says: its feature group and flag.
struct FeatureChar {
    // Compared exactly, so a lower-case 'a' does not match the row for 'A'.
    char c;
    int group;
    int flag;
};
constexpr FeatureChar kFeatureChars[] = {
    {'0', 0, -1}, {'1', 0, 0}, {'2', 0, 0}, {'3', 0, 1}, {'4', 0, 1}, {'5', 1, 0},
    {'6', 1, 0},  {'7', 1, 1}, {'8', 1, 1}, {'9', 2, 0}, {'A', 2, 0}, {'B', 2, 1},
    {'C', 2, 1},  {'D', 0, 1}, {'E', 0, 1}, {'F', 0, 1},
};
// Results for a character without a row: 'G' gives group -1 and flag 1. Group -1 is also the
// answer for a text that is no device QR code.
constexpr int kFeatureGroupOther = -1;
constexpr int kFeatureFlagOther = 1;

// Device class by the device type digit, when the class letter does not decide it.
struct ClassDigit {
    char c;
    int deviceClass;
};
constexpr ClassDigit kClassDigits[] = {{'6', 1}, {'8', 3}, {'7', 4}};

// Zero-based positions in the 23-character code. After the three-character prefix, position 19 is
// the 17th character of what follows.
constexpr int kQrTypePos = 19;
constexpr int kQrClassPos = 20;
constexpr int kQrFeaturePos = 21;
constexpr char kQrPrefix[] = "KX1";

struct DeviceTypeName {
    const char* name;
    int type;
};
constexpr DeviceTypeName kDeviceTypeNames[] = {{"SURVEILLANCECAMERA", 0},
                                               {"NETWORKVIDEORECORDER", 1}};

constexpr CodeMap kDiscoveryKinds[] = {{5, 0}, {15, 0}, {6, 1}, {16, 1}};

struct TypeSplit {
    int code;
    int deviceClass;
    int deviceType;
};
constexpr TypeSplit kTypeSplits[] = {{0, 0, 0}, {1, 1, 1}, {3, 1, 3}, {4, 0, 4}};

// Gives 0 to 15, or -1 for a character that is no hex digit, which lets ParseMac tell digits from
// separators.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

int ZorvaUtils::Wait(int32_t requestId, int polls, KXWMsg* msg, KXWMsgQueue* queue) {
    if (msg == nullptr || queue == nullptr) {
        KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaUtils::Wait for result failed: %d\n", -1);
        return -1;
    }
    // Counts the looks still allowed, the current one included; it matters only when polls is
    // positive.
    int left = polls;
    for (;;) {
        // Read into our own record, so that a failed wait leaves the caller's buffer untouched.
        KXWMsgRecord record{};
        const int found = KXWMsgQueueFindById(requestId, &record.msg, 1, queue);
        if (found == 0) {
            // Copies the header and only the payload bytes in use, so bytes of the caller's buffer
            // beyond them keep their old content.
            std::memcpy(msg, &record,
                        KXW_MSG_HEADER_SIZE + static_cast<size_t>(record.msg.iDataLen));
            return 0;
        }
        // Only "not found" is worth another look; any other answer ends the wait at once, even
        // when polls is negative.
        if (found != kQueueNotFound) {
            KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaUtils::Wait for result failed: %d\n", found);
            return -1;
        }
        if (polls == 0) {
            return -2;
        }
        if (polls > 0) {
            // Tested before the sleep, so the last miss returns without a further delay: polls = 3
            // gives three looks and two sleeps.
            if (left <= 1) {
                KXWLogPrint(ZORVA_LOG_MODULE, 3, "ZorvaUtils::Wait for result timeout\n");
                return -2;
            }
            --left;
        }
        KXWSleep(1);
    }
}

int ZorvaUtils::WaitResult(int* peerCode, int32_t requestId, int polls, KXWMsg* msg,
                           KXWMsgQueue* queue) {
    // Wait also refuses a null msg, so the reads of msg below are reached only with a filled
    // message.
    const int waited = Wait(requestId, polls, msg, queue);
    if (waited != 0) {
        if (peerCode != nullptr) {
            *peerCode = 0;
        }
        return waited;
    }
    int result = MapCommError(msg->iParam0);
    // A mapped failure takes precedence over the peer code: iParam0 = 0 with iParam1 = 7 gives
    // -10, while iParam0 = -5 with iParam1 = 7 gives -15. The caller receives 7 as the peer code
    // in both cases.
    if (result == 0 && msg->iParam1 != 0) {
        result = -10;
    }
    if (peerCode != nullptr) {
        *peerCode = msg->iParam1;
    }
    return result;
}

int ZorvaUtils::MapCommError(int code) {
    return mapCode(kCommCodes, kCommOther, code);
}

int ZorvaUtils::MapDeviceError(int code) {
    return mapCode(kDeviceCodes, kDeviceOther, code);
}

int ZorvaUtils::MapSubmitError(int code) {
    return mapCode(kSubmitCodes, kSubmitOther, code);
}

int ZorvaUtils::EncryptWithBindKeyA(const void* data, int length, char* out) {
    return KXWRsaPublicEncrypt(KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_A), data, length, out);
}

int ZorvaUtils::EncryptWithBindKeyB(const void* data, int length, char* out) {
    return KXWRsaPublicEncrypt(KXWGetBuiltinSecret(KXW_SECRET_BIND_KEY_B), data, length, out);
}

int ZorvaUtils::EncryptForStore(const void* data, int length, char* out) {
    return KXWRsaPublicEncrypt(KXWGetBuiltinSecret(KXW_SECRET_STORE_PUBLIC_KEY), data, length, out);
}

// The counterpart of EncryptForStore. The output is raw bytes, so the caller must keep the
// returned length and add a terminator itself if it wants text.
int ZorvaUtils::DecryptFromStore(const char* text, int length, void* out) {
    return KXWRsaPrivateDecrypt(KXWGetBuiltinSecret(KXW_SECRET_STORE_PRIVATE_KEY), text, length,
                                out);
}

int ZorvaUtils::FormatMac(char* out, uint64_t mac) {
    if (out == nullptr) {
        return -1;
    }
    // Each byte is shifted down, masked and cast to unsigned, the type that %X expects; the mask
    // also drops bits above the low 48. 0x01020A0B0C0D gives "01-02-0A-0B-0C-0D", 17 characters
    // and the terminator.
    std::snprintf(
        out, ZORVA_MAC_TEXT_SIZE, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X",
        static_cast<unsigned>((mac >> 40) & 0xFF), static_cast<unsigned>((mac >> 32) & 0xFF),
        static_cast<unsigned>((mac >> 24) & 0xFF), static_cast<unsigned>((mac >> 16) & 0xFF),
        static_cast<unsigned>((mac >> 8) & 0xFF), static_cast<unsigned>(mac & 0xFF));
    return 0;
}

// Shifts in four bits per digit while checking the group shape, so no second pass is needed. An
// all-zero address yields the same 0 as a refused text.
uint64_t ZorvaUtils::ParseMac(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    uint64_t value = 0;
    int groups = 0;  // groups completed
    int digits = 0;  // digits of the current group
    for (const char* p = text; *p != '\0'; ++p) {
        const int digit = hexValue(*p);
        if (digit >= 0) {
            // A third digit in a row is refused, so a text without separators fails at its third
            // character.
            if (digits == 2 || groups == 6) {
                return 0;
            }
            value = (value << 4) | static_cast<uint64_t>(digit);
            ++digits;
        } else if (*p == '-' || *p == ':') {
            // A separator must close a full group, and only five may occur; a leading, doubled or
            // sixth one is refused.
            if (digits != 2 || groups >= 5) {
                return 0;
            }
            ++groups;
            digits = 0;
        } else {
            return 0;
        }
    }
    // The last group has no separator after it, so a complete address ends with five groups
    // counted and two digits pending.
    if (groups != 5 || digits != 2) {
        return 0;
    }
    return value;
}

int ZorvaUtils::DeviceTypeFromString(const char* type) {
    if (type == nullptr) {
        return -1;
    }
    for (const DeviceTypeName& row : kDeviceTypeNames) {
        if (strcasecmp(type, row.name) == 0) {
            return row.type;
        }
    }
    return -1;
}

int ZorvaUtils::DeviceTypeFromDiscoveryKind(int kind) {
    return mapCode(kDiscoveryKinds, -1, kind);
}

// An unknown code is not a failure: code 2 returns 0 with both outputs at -1, so callers must
// check the outputs as well as the return value.
int ZorvaUtils::SplitDeviceType(int* deviceClass, int* deviceType, int code) {
    if (deviceClass == nullptr || deviceType == nullptr) {
        return -1;
    }
    *deviceClass = -1;
    *deviceType = -1;
    for (const TypeSplit& row : kTypeSplits) {
        if (row.code == code) {
            *deviceClass = row.deviceClass;
            *deviceType = row.deviceType;
            break;
        }
    }
    return 0;
}

int ZorvaUtils::CompareVersions(const char* first, const char* second) {
    return KXWCompareVersions(first, second);
}

int ZorvaUtils::IsDeviceQRCode(const char* text) {
    // Looking one character past the wanted length tells a longer text from an exact one without
    // scanning all of it. Only the length and prefix are checked here, not the characters between.
    if (text == nullptr || strnlen(text, ZORVA_QRCODE_LENGTH + 1) != ZORVA_QRCODE_LENGTH ||
        std::strncmp(text, kQrPrefix, sizeof(kQrPrefix) - 1) != 0) {
        return -1;
    }
    return 0;
}

int ZorvaUtils::QRCodeGetDeviceType(const char* text) {
    if (IsDeviceQRCode(text) != 0) {
        return -1;
    }
    const char c = text[kQrTypePos];
    // '9' and letters are refused, so the result is 0 to 8 or -1.
    return c >= '0' && c <= '8' ? c - '0' : -1;
}

int ZorvaUtils::QRCodeGetDeviceClass(const char* text) {
    if (IsDeviceQRCode(text) != 0) {
        return -1;
    }
    // The class letter is tested first and overrides the type digit: type '8' with letter 'A'
    // gives 1, while type '8' with '0' gives 3 from the table.
    if (text[kQrClassPos] == 'A' || text[kQrClassPos] == 'B') {
        return 1;
    }
    for (const ClassDigit& row : kClassDigits) {
        if (row.c == text[kQrTypePos]) {
            return row.deviceClass;
        }
    }
    return 0;
}

int ZorvaUtils::QRCodeGetFeatureGroup(const char* text) {
    if (IsDeviceQRCode(text) != 0) {
        return -1;
    }
    for (const FeatureChar& row : kFeatureChars) {
        if (row.c == text[kQrFeaturePos]) {
            return row.group;
        }
    }
    return kFeatureGroupOther;
}

// Here -1 has two sources, a text that is no device QR code and the feature character '0', so the
// flag alone does not tell them apart.
int ZorvaUtils::QRCodeGetFeatureFlag(const char* text) {
    if (IsDeviceQRCode(text) != 0) {
        return -1;
    }
    for (const FeatureChar& row : kFeatureChars) {
        if (row.c == text[kQrFeaturePos]) {
            return row.flag;
        }
    }
    return kFeatureFlagOther;
}

int ZorvaUtils::QRCodeGetVendor(const char* text) {
    return IsDeviceQRCode(text) == 0 ? 1 : -1;
}

int ZorvaUtils::MakeQRCode(char* out, const char* deviceId, int size) {
    if (out == nullptr || deviceId == nullptr || size <= 0) {
        return -1;
    }
    // The padding brings ids of 17 and 16 characters to the full length: 3 + 17 + 3 and 3 + 16 + 4
    // both make 23. With 16 characters it also covers positions 19 to 21, so the readers find '0'
    // for type, class and feature.
    const char* padding = std::strlen(deviceId) == 17 ? "000" : "0000";
    const int written =
        std::snprintf(out, static_cast<size_t>(size), "%s%s%s", kQrPrefix, deviceId, padding);
    // snprintf returns the length it needed, so a value of `size` or more means the text was cut;
    // a partial code is emptied rather than handed out. A 23-character code needs a size of at
    // least 24.
    if (written < 0 || written >= size) {
        out[0] = '\0';
        return -1;
    }
    return written;
}
