#pragma once

// The device password scrambler: what the device protocol, the relay client, the device tasks
// and the LAN code send in place of a clear password. Both ends must compute the same text, so
// the key (the built-in secret KXW_SECRET_PASSWORD_SCRAMBLER_KEY) and the alphabet below are
// fixed for the life of the program.
//
// For position i < max(P, K) of a password of P bytes and a key of K: p = password byte i, or
// 0xBB beyond the password's end; k = key byte i, or 0xBB beyond the key's end; output
// character i = alphabet[((k XOR p) & 0xFF) mod strlen(alphabet)]. Bytes are taken unsigned, so
// a password byte of 0x80 or above selects a position like any other.

// The 255-character alphabet of the scrambler, shared with the devices.
const char* KXWPasswordAlphabet();

// Scrambles with the built-in key and the alphabet. The output receives max(P, 15) characters
// and a NUL (callers give it 64 or 173 bytes). 0, or -1 for a null argument.
int KXWPasswordEncode(const char* password, char* output);

// The same scramble with the key and alphabet passed in (callers pass the built-in pair). The
// output receives max(P, K) characters without a terminator (callers zero it first). 0, or -1
// for a null argument or an empty alphabet.
int KXWPasswordEncodeWith(const char* password, const char* key, const char* alphabet,
                          char* output);
