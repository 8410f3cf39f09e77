#pragma once

#include <cstdint>

// AES-128 (ECB, CBC, CFB-128, OFB) through the TLS library's cipher interface, one-shot and as
// a streaming decryption, and the HMAC-SHA1 hex text that signs push-service requests. The
// library's types stay out of this header: the stream holds them behind its own names.
//
// Failures are logged at level 2 with the reason only; keys, IVs and data never reach the log.

// Filled by the caller (44 bytes as callers allocate it).
struct KXAesEvpKey {
    char key[17];     // 16 key bytes and a terminator; a first byte of 0 means "no key"
    char IV[17];      // 16 IV bytes and a terminator
    int32_t mode;     // 0 ECB, 1 CBC, 2 CFB with 128-bit feedback, 3 OFB
    int32_t padding;  // 0 PKCS#7 by the library; 1 none; 2, 3, 4 accepted without padding
};

// The library's AES-128 cipher of one mode, and its cipher context.
struct KXAesEvpCipher;
struct KXAesEvpContext;

// A streaming decryption, owned by the caller: value-initialise it, start it with
// AES_evp_decrypt_init and end it with AES_evp_cleanup (which frees the library context).
struct KXAesEvpStream {
    int32_t padding = 0;
    KXAesEvpContext* context = nullptr;
    const KXAesEvpCipher* cipher = nullptr;  // null after clean-up
};

// The cipher for mode 0-3; null (with "AES invalid mode") for any other mode.
const KXAesEvpCipher* AES_evp_cipher(int mode);

// One-shot encryption: the ciphertext length (up to 16 bytes more than the input with padding
// 0), or -1. Without padding, ECB and CBC inputs that are not a multiple of 16 fail at the
// final step.
int AES_evp_encrypt(const KXAesEvpKey* settings, const void* data, int length, void* out);
// One-shot decryption: the plaintext length, or -1 (also for a padding value outside 0-4).
int AES_evp_decrypt(const KXAesEvpKey* settings, const void* data, int length, void* out);

// Starts a streaming decryption (padding 0 removes PKCS#7 padding at the final step). 0 or -1.
int AES_evp_decrypt_init(const KXAesEvpKey* settings, KXAesEvpStream* stream);
// Bytes produced (the output needs length + 16 bytes), -1 on failure, 0 for a null stream.
int AES_evp_decrypt_update(const void* data, int length, void* out, KXAesEvpStream* stream);
// Bytes produced by the last block, -1 on failure or for a padding value outside 0-4, 0 for a
// null stream.
int AES_evp_decrypt_final(void* out, KXAesEvpStream* stream);
// Frees the library context and nulls the cipher. 0, or -1 for a null stream or a failed
// clean-up.
int AES_evp_cleanup(KXAesEvpStream* stream);

// The length when it is a multiple of 16 or the padding is 2-4; else -1 ("AES encrypt unknown
// padding").
int AES_evp_check_encrypt_padding(int padding, const void* data, int length);
// The length for padding 2-4; else -1 ("AES decrypt unknown padding").
int AES_evp_check_decrypt_padding(int padding, const void* data, int length);

// HMAC-SHA1 of the text with the key (both C texts) as 40 lower-case hex digits and a NUL
// (41 bytes). 40, or 0 (output emptied when given) for a null argument or when the library
// gives no digest.
int KXWHmacSha1Hex(char* out, const char* key, const char* text);
