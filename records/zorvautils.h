#pragma once

#include <cstdint>

#include "util/queue/kxwmsgqueue.h"

// Small stateless helpers of the application core: result-code translation between the
// layers, the wait for a result message, the RSA helpers with the built-in keys, MAC texts, the
// devices' QR codes and device type names. All are reentrant.

// Log module of the application core.
constexpr int ZORVA_LOG_MODULE = 12;

// Text sizes of the helpers' outputs, terminator included.
constexpr int ZORVA_MAC_TEXT_SIZE = 18;   // "AA-BB-CC-DD-EE-FF"
constexpr int ZORVA_QRCODE_LENGTH = 23;   // a device QR code
constexpr int ZORVA_RSA_TEXT_SIZE = 173;  // Base64 of one 1024-bit block and its NUL

class ZorvaUtils {
public:
    // Takes the first message with the id off the queue into `msg` (544 bytes). polls > 0: up
    // to that many looks in all, 1 ms apart; the last miss logs the timeout. polls = 0: one look.
    // polls < 0: no limit. 0 found; -2 not found in time; -1 queue failure (logged). On failure
    // `msg` is left as it was.
    static int Wait(int32_t requestId, int polls, KXWMsg* msg, KXWMsgQueue* queue);
    // Wait, then the message's result code through MapCommError, made -10 when the message
    // carries a peer code (iParam1) with an otherwise successful result. The peer code (0 when
    // the wait failed) goes to `peerCode` when given.
    static int WaitResult(int* peerCode, int32_t requestId, int polls, KXWMsg* msg,
                          KXWMsgQueue* queue);

    // Comm engine codes to task codes: 0 0, -1 -1, -2 -2, -5 -15, -6 -16, others -1.
    static int MapCommError(int code);
    // Device layer codes: 0 0, -2/-3 -3, -4 -17, -5 -19, -7 -24, -8 -25, -9 -15, -13 -32,
    // others -1.
    static int MapDeviceError(int code);
    // Submit codes of the executor and the handler thread: 0 0, -1 -1, -2 -4, -3 -3, others -1.
    static int MapSubmitError(int code);

    // RSA (PKCS#1 v1.5) of 1 to 117 bytes with binding key A, B or the store key's public half,
    // as Base64 text into `out` (ZORVA_RSA_TEXT_SIZE bytes): the text's length, or -1.
    static int EncryptWithBindKeyA(const void* data, int length, char* out);
    static int EncryptWithBindKeyB(const void* data, int length, char* out);
    static int EncryptForStore(const void* data, int length, char* out);
    // Decodes and decrypts a Base64 text of the store key into `out` (117 bytes at most, no
    // terminator added): the number of bytes, or -1.
    static int DecryptFromStore(const char* text, int length, void* out);

    // "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X" of the low 48 bits, most significant byte first, into
    // ZORVA_MAC_TEXT_SIZE bytes; 0, or -1 for a null output.
    static int FormatMac(char* out, uint64_t mac);
    // Six groups of exactly two hex digits separated by '-' or ':' (mixed allowed): the 48-bit
    // value; 0 for anything else.
    static uint64_t ParseMac(const char* text);

    // "SURVEILLANCECAMERA" 0, "NETWORKVIDEORECORDER" 1 (any case); else -1.
    static int DeviceTypeFromString(const char* type);
    // Discovery kinds 5 and 15 give 0, 6 and 16 give 1; else -1.
    static int DeviceTypeFromDiscoveryKind(int kind);
    // Type code 0: (0, 0); 1: (1, 1); 3: (1, 3); 4: (0, 4); else (-1, -1). 0, or -1 when an
    // output is null.
    static int SplitDeviceType(int* deviceClass, int* deviceType, int code);
    // 1 when the first dotted version is newer, -1 when older, 0 when equal.
    static int CompareVersions(const char* first, const char* second);

    // A device QR code is exactly 23 characters beginning "KX1"; every QR reader below gives
    // -1 for any other text.
    static int IsDeviceQRCode(const char* text);
    static int QRCodeGetDeviceType(const char* text);
    static int QRCodeGetDeviceClass(const char* text);
    static int QRCodeGetFeatureGroup(const char* text);
    static int QRCodeGetFeatureFlag(const char* text);
    static int QRCodeGetVendor(const char* text);
    // "KX1", the id, then "000" for a 17-character id and "0000" otherwise, into `out` of
    // `size` bytes: the text's length, or -1 for a null argument or when it does not fit (out
    // is then empty when size > 0).
    static int MakeQRCode(char* out, const char* deviceId, int size);
};
