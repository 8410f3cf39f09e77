#pragma once

#include <cstdint>

// The base library's own AES (FIPS-197): a table-driven cipher core in the shape of the
// algorithm authors' reference interface (makeKey, cipherInit and block functions over a key
// instance and a cipher instance), one-shot CBC with and without PKCS#7 padding, and the
// streaming CBC context that the QUIC crypto back-end uses. The TLS library's AES
// (kxwevpaes.h) is a separate thing.
//
// Failures are logged at level 2 (function name and reason; never key bytes or data).

// Key directions and cipher modes of the core.
constexpr uint8_t kAesDirEncrypt = 0;
constexpr uint8_t kAesDirDecrypt = 1;
constexpr uint8_t kAesModeEcb = 1;
constexpr uint8_t kAesModeCbc = 2;
constexpr uint8_t kAesModeCfb1 = 3;  // one-bit cipher feedback

// Result codes of the core besides 1 (success).
constexpr int kAesBadKeyDir = -1;
constexpr int kAesBadKeyMaterial = -2;
constexpr int kAesBadKeyInstance = -3;
constexpr int kAesBadCipherMode = -4;
constexpr int kAesBadCipherState = -5;
// Result of the padded CBC decryption for a last block without valid PKCS#7 padding.
constexpr int kAesBadPadding = -8;

// Up to 14 rounds of 4 words plus the first round key.
constexpr int kAesMaxScheduleWords = 60;

struct AESKeyInstance {
    uint8_t direction;                           // kAesDirEncrypt or kAesDirDecrypt
    int32_t keyBits;                             // 128, 192 or 256
    int32_t rounds;                              // 10, 12 or 14
    uint32_t schedule[kAesMaxScheduleWords];     // round keys of the direction
    uint32_t encSchedule[kAesMaxScheduleWords];  // the encryption round keys (CFB encrypts)
};

struct AESCipherInstance {
    uint8_t mode;          // kAesModeEcb, kAesModeCbc or kAesModeCfb1
    unsigned char iv[16];  // the chaining value
};

// ---- Cipher core ----

// Builds the schedule of the direction, and always the encryption schedule, from keyBits / 8
// key bytes. 1; kAesBadKeyInstance for a null instance, kAesBadKeyDir for a direction other
// than 0 and 1, kAesBadKeyMaterial for key bits other than 128, 192, 256 or null key bytes.
int makeKey(AESKeyInstance* key, uint8_t direction, int keyBits, const unsigned char* keyBytes);
// Sets the mode and the IV (16 zero bytes for a null IV). 1; kAesBadCipherMode for a mode
// outside 1-3, kAesBadCipherState for a null instance.
int cipherInit(AESCipherInstance* cipher, uint8_t mode, const unsigned char* iv);

// The round count (10, 12, 14) after writing the schedule, or 0 for other key bits or null
// arguments. The decryption schedule is the encryption one in reverse round order with the
// inverse mix-columns applied to the inner round keys.
int AES_expand_key_enc(uint32_t* schedule, const unsigned char* key, int keyBits);
int AES_expand_key_dec(uint32_t* schedule, const unsigned char* key, int keyBits);
// One 16-byte block (input and output may be the same buffer).
void AES_encrypt_block(const uint32_t* schedule, int rounds, const unsigned char in[16],
                       unsigned char out[16]);
void AES_decrypt_block(const uint32_t* schedule, int rounds, const unsigned char in[16],
                       unsigned char out[16]);

// Encrypts floor(length / 16) blocks in the instance's mode: ECB; CBC chaining from the
// instance's IV, which stays unchanged; or one-bit CFB, which shifts the instance's IV as it
// goes. The bytes processed; kAesBadCipherState for a null argument, a key made for
// decryption or an unknown mode.
int AES_encrypt_bytes(AESCipherInstance* cipher, const AESKeyInstance* key,
                      const unsigned char* input, int length, unsigned char* output);
// Decrypts floor(lengthBits / 128) blocks in the instance's mode (CBC leaves the last
// ciphertext block in the instance's IV; one-bit CFB shifts it). The bits processed;
// kAesBadCipherState for a null argument, an unknown mode, or a key made for encryption in ECB
// or CBC.
int AES_block_crypt(AESCipherInstance* cipher, const AESKeyInstance* key,
                    const unsigned char* input, int lengthBits, unsigned char* output);

// The bodies of the one-shot CBC functions (ECB is accepted too; the instance is not changed).
// Encryption with padding: PKCS#7 over any length >= 0, result the padded length
// 16 * (floor(length / 16) + 1); without: a multiple of 16, result the length. Decryption: a
// multiple of 16; with padding the last byte d must lie in 1-16 and the last d bytes equal d,
// else kAesBadPadding with the output untouched; result the unpadded length. -1 for a length
// that does not fit the padding rule, kAesBadCipherState / kAesBadCipherMode as above.
int AES_cbc_encrypt_padded(const AESCipherInstance* cipher, const AESKeyInstance* key,
                           const unsigned char* input, int length, unsigned char* output,
                           int padding);
int AES_cbc_decrypt_padded(const AESCipherInstance* cipher, const AESKeyInstance* key,
                           const unsigned char* input, int length, unsigned char* output,
                           int padding);

// ---- One-shot CBC ----
// Key of 16, 24 or 32 bytes given raw on each call; the caller's IV is not changed. Key
// lengths, null pointers, lengths of 0 or less and (all but AES_cbc_Encrypt) lengths that are
// not a multiple of 16 are refused with -1.

// PKCS#7 padding; the padded length 16 * (floor(length / 16) + 1).
int AES_cbc_Encrypt(const unsigned char* key, int keyLength, const unsigned char* iv,
                    const unsigned char* input, int length, unsigned char* output);
// 0.
int AES_cbc_Encrypt_no_padding(const unsigned char* key, int keyLength, const unsigned char* iv,
                               const unsigned char* input, int length, unsigned char* output);
// The unpadded length, or kAesBadPadding (output untouched).
int AES_cbc_Decrypt(const unsigned char* key, int keyLength, const unsigned char* iv,
                    const unsigned char* input, int length, unsigned char* output);
// 0.
int AES_cbc_Decrypt_no_padding(const unsigned char* key, int keyLength, const unsigned char* iv,
                               const unsigned char* input, int length, unsigned char* output);
// The shared steps: expand the key, set CBC mode with the IV, run the padded body.
int AES_cbc_encrypt_run(const unsigned char* key, int keyLength, const unsigned char* iv,
                        const unsigned char* input, int length, unsigned char* output, int padding);
int AES_cbc_decrypt_run(const unsigned char* key, int keyLength, const unsigned char* iv,
                        const unsigned char* input, int length, unsigned char* output, int padding);

// ---- Streaming CBC ----
// The whole blocks of AES_trunk_encrypt and AES_trunk_decrypt go through the TLS library's AES
// (the processor's AES instructions where it has them); the rules below are the same.

constexpr int kAesPendingBytes = 1025;

struct evp_cipher_ctx_st;

struct AES_CTX {
    unsigned char key[64];        // the key bytes given to AES_setup_key
    int32_t keyLen;               // key length in bytes (16 or 32), 0 until set
    AESKeyInstance* keyInstance;  // the encryption key instance, owned by the context
    unsigned char setupIv[16];    // the IV as given; decryption always starts from it
    AESCipherInstance cipher;     // its iv is the running chaining value of encryption
    int32_t ivLen;                // IV bytes given (1-16): chaining bytes updated per call
    unsigned char pending[kAesPendingBytes];  // input held back by AES_trunk_encrypt_update
    int32_t blockSize;                        // chunk size of AES_trunk_encrypt_update, 0 until set
    int32_t pendingLen;                       // bytes held in pending
    // The TLS library's cipher context of the streaming functions, owned by the context: keyed
    // once per key and direction (keying it for every QUIC packet cost as much as encrypting
    // the packet), and never told another IV: a call moves its first block instead. Freed,
    // with its key schedule, with the context.
    evp_cipher_ctx_st* evp;
    int32_t evpKeyed;            // 0 not keyed, 1 keyed to encrypt, 2 keyed to decrypt
    unsigned char evpChain[16];  // the chaining value the library's context holds when keyed
};

// A zeroed context with its zeroed key instance, or null when memory runs out.
AES_CTX* AES_new_ctx();
// Wipes and frees the context and its key instance; null is ignored.
void AES_free_ctx(AES_CTX* ctx);
// 16 or 32 key bytes (lengths 1-64 that are not a multiple of 16 are refused as an invalid
// key_len, 48 and 64 by the key expansion). 0 or -1.
int AES_setup_key(AES_CTX* ctx, const unsigned char* key, int length);
// 1-16 IV bytes into the IV kept for decryption and into the chaining value. 0 or -1.
int AES_setup_iv(AES_CTX* ctx, const unsigned char* iv, int length);
// The chunk size of AES_trunk_encrypt_update: 16-1024, a multiple of 16. Bytes already held
// back stay; a size not above their count is refused. 0 or -1.
int AES_setup_block(AES_CTX* ctx, int blockSize);
// AES_setup_iv, AES_setup_key, AES_setup_block, stopping at the first failure. 0 or -1.
int AES_setup(AES_CTX* ctx, const unsigned char* key, int keyLength, const unsigned char* iv,
              int ivLength, int blockSize);
// CBC-encrypts the whole blocks from the running chaining value, writes the remaining
// length % 16 bytes complemented, and continues the chain with the first ivLen bytes of the
// last block written. The length (also for a length of 0 or less, which processes nothing),
// or -1 for a null argument or a context without a key.
int AES_trunk_encrypt(AES_CTX* ctx, unsigned char* output, const unsigned char* input, int length);
// CBC-decrypts the whole blocks from the IV given to AES_setup_iv (the context is not
// changed) and writes the remaining bytes complemented. The length, or -1.
int AES_trunk_decrypt(AES_CTX* ctx, unsigned char* output, const unsigned char* input, int length);
// Encrypts whole chunks of blockSize bytes and holds the rest back. The bytes written (a
// multiple of blockSize), or -1.
int AES_trunk_encrypt_update(AES_CTX* ctx, unsigned char* output, const unsigned char* input,
                             int length);
// Encrypts the held-back bytes as AES_trunk_encrypt does (no padding) and empties the pending
// chunk. The bytes written (the held-back count), or -1.
int AES_trunk_encrypt_final(AES_CTX* ctx, unsigned char* output);
