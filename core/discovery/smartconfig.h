#pragma once

#include <cstdint>

// Smart config: Wi-Fi credentials carried by the lengths of broadcast datagrams, so that a
// device listening in monitor mode reads them without joining any network. The encoder turns
// the SSID, the password, a device code and an option byte into the sequence of lengths; the
// onboarding context sends them.

// Up to this many lengths are kept for sending.
constexpr int SMARTCONFIG_MAX_PACKETS = 512;
constexpr int SMARTCONFIG_PORT = 8888;

struct smartconfig_input {
    char szSsid[33];
    char szPassword[65];
    char szCode[1024];
    uint8_t option;
    int32_t iSsidLength;
    int32_t iPasswordLength;
    int32_t iCodeLength;
    int32_t iOptionLength;
};

// The lengths into `out` (room for `capacity`): their count, or -1 for a null argument, a
// capacity of 0 or one below the count that would be written, or lengths beyond their fields.
int smartconfig_encode(const smartconfig_input* input, int16_t* out, int capacity);
// CRC-16/ARC (reflected 0xA001, initial 0, no final complement).
uint16_t smartconfig_crc16(const void* data, int length);
// A text's bytes as one most-significant-bit-first stream cut into 7-bit values, a last partial
// group padded with zero bits: at most `room` values into `out`; their count.
int smartconfig_pack7(const uint8_t* text, int length, uint8_t* out, int room);
// The inverse: `count` 7-bit values back into bytes (the padding dropped); the byte count, at
// most `room`.
int smartconfig_unpack7(const uint8_t* values, int count, uint8_t* out, int room);
// The length of value `v` at position `k`.
int smartconfig_length(int position, int value);
