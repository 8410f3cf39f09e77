#pragma once

#include <cstdint>

// CRC-16/ARC and CRC-32 (IEEE 802.3), table-driven. Null data or a length of 0 or less adds
// nothing.

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
uint16_t KXWCrc16(const void* data, int length);
// The incremental form over a state owned by the caller: Reset, Update any number of times,
// Get. Reset gives 0, or -1 for a null state; Update and Get ignore a null state (Get gives 0).
int KXWCrc16Reset(uint16_t* state);
void KXWCrc16Update(uint16_t* state, const void* data, int length);
uint16_t KXWCrc16Get(const uint16_t* state);

// CRC-32: reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
uint32_t KXWCrc32(const void* data, int length);
