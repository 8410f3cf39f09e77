/*
 * AES in ECB, CBC and one-bit CFB for 128, 192 and 256-bit keys, in two layers. The core works on
 * a key schedule made by makeKey and a mode and IV set by cipherInit; the one-shot CBC calls build
 * both on the stack, run once and wipe the key. The streaming calls keep a context between calls:
 * key and IV must be set first, whole blocks go through OpenSSL, and bytes short of a chunk wait
 * in the context until more input or the final call. Block encryption in the core picks CPU
 * instructions or the tables at run time, while its decryption uses the tables. The streaming
 * functions do not pad: a tail shorter than 16 bytes is stored complemented, so output length
 * equals input length.
 */
#include "util/crypto/kxwaes.h"

#include <immintrin.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <new>

#include "util/base/kxwlog.h"

namespace {

// The base library logs under module 0; failures at level 2 so that they always reach the log.
constexpr int kLogModule = 0;
constexpr int kLogError = 2;

// ---- Tables, computed by the compiler from the field arithmetic of FIPS-197 ----

constexpr uint8_t xtime(uint8_t x) {
    // Multiplies by 2 in the cipher's byte field: when the top bit falls out, 0x1B folds it back.
    // For 0x80 the shift gives 0x100, the XOR 0x11B, and the cast keeps 0x1B.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication with XOR as the addition: each set bit of b adds the current
// doubling of a. For a = 0x80 and b = 3 the product is first 0x80, then a becomes 0x1B and the
// result is 0x9B.
constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1) {
            product ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// Needs n from 1 to 7. The operands widen to int, so the cast is what drops the bits above the
// byte: 0x81 by 1 gives 0x103 and then 0x03.
constexpr uint8_t rotl8(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// The two boxes are inverses of each other: inverse[forward[x]] is x for every byte, which
// AES_expand_key_dec depends on.
struct SBoxes {
    std::array<uint8_t, 256> forward{};
    std::array<uint8_t, 256> inverse{};
};

// Fills both boxes in one pass. Byte 0 has no inverse and keeps 0, so its entry is the bare
// constant 0x63; byte 1 is its own inverse, giving 0x1F from the rotations and 0x7C after the
// constant.
constexpr SBoxes makeSBoxes() {
    // Multiplicative inverses through the powers of the generator 3: inverse(3^i) = 3^(255-i).
    // A search of every product per byte would be 16 times the work, beyond what clang lets a
    // constant expression take.
    std::array<uint8_t, 256> power{};
    std::array<uint8_t, 256> logarithm{};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = p;
        logarithm[p] = static_cast<uint8_t>(i);
        // p XOR 2p is 3p, so p walks through all 255 non-zero bytes before it repeats; each
        // logarithm entry but that of 0 is therefore set exactly once.
        p = static_cast<uint8_t>(p ^ xtime(p));
    }
    SBoxes boxes;
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse in GF(2^8) (0 maps to 0), then the affine transform.
        const uint8_t inv = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
        const uint8_t s = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                               rotl8(inv, 4) ^ 0x63);
        boxes.forward[x] = s;
        boxes.inverse[s] = static_cast<uint8_t>(x);
    }
    return boxes;
}

// Built as a constant expression, so the tables exist before any run-time initialiser and need no
// lock between threads.
constexpr SBoxes kSBoxes = makeSBoxes();

// The case for 0 avoids a shift by 32, which is undefined for a 32-bit value; the table builders
// do call it with 0 for their first table.
constexpr uint32_t rotr32(uint32_t x, int n) {
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// b0 becomes the top byte, matching loadBE and byteOf: byte 0 of a column is always the most
// significant one.
constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (static_cast<uint32_t>(b0) << 24) | (static_cast<uint32_t>(b1) << 16) |
           (static_cast<uint32_t>(b2) << 8) | b3;
}

// Five tables per direction: four with the column mix folded in for the inner rounds (each the
// previous one rotated by a byte) and one with the S-box byte in every position for the last.
struct RoundTables {
    std::array<std::array<uint32_t, 256>, 4> inner{};
    std::array<uint32_t, 256> last{};
};

// Each entry is the S-box output times the column (2, 1, 1, 3), so one lookup does substitution
// and column mix together. For x = 0 the S-box gives 0x63 and the first table holds 0xC66363A5;
// the second holds 0xA5C66363, the same column seen from the next row.
constexpr RoundTables makeEncryptTables() {
    RoundTables tables;
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSBoxes.forward[x];
        const uint32_t t0 = word(gfMul(s, 2), s, s, gfMul(s, 3));
        for (int i = 0; i < 4; ++i) {
            tables.inner[i][x] = rotr32(t0, 8 * i);
        }
        tables.last[x] = word(s, s, s, s);
    }
    return tables;
}

// As for encryption, but with the inverse S-box and the column (14, 9, 13, 11). For x = 0 the box
// gives 0x52 and the first entry is 0x51F4A750.
constexpr RoundTables makeDecryptTables() {
    RoundTables tables;
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSBoxes.inverse[x];
        const uint32_t t0 = word(gfMul(s, 14), gfMul(s, 9), gfMul(s, 13), gfMul(s, 11));
        for (int i = 0; i < 4; ++i) {
            tables.inner[i][x] = rotr32(t0, 8 * i);
        }
        // The last round has no column mix. With the byte repeated in all four places,
        // AES_decrypt_block picks the position it needs with a mask instead of a shift.
        tables.last[x] = word(s, s, s, s);
    }
    return tables;
}

constexpr RoundTables kEnc = makeEncryptTables();
constexpr RoundTables kDec = makeDecryptTables();

// Round constants in the top byte, each the field double of the one before: 0x80 is followed by
// 0x1B. Ten are enough, since a 128-bit key uses index 0 to 9 and longer keys use fewer.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

// Column words are big-endian; one load and a byte swap each on this little-endian machine.
inline uint32_t loadBE(const unsigned char* p) {
    uint32_t value;
    // The copy allows p at any alignment; a cast to a word pointer would not.
    std::memcpy(&value, p, 4);
    return __builtin_bswap32(value);
}

inline void storeBE(uint32_t value, unsigned char* p) {
    value = __builtin_bswap32(value);
    std::memcpy(p, &value, 4);
}

// Index 0 is the top byte and 3 the lowest, the order in which the bytes stand in memory.
inline uint8_t byteOf(uint32_t x, int index) {
    return static_cast<uint8_t>(x >> (24 - 8 * index));
}

uint32_t subWord(uint32_t x) {
    return word(kSBoxes.forward[byteOf(x, 0)], kSBoxes.forward[byteOf(x, 1)],
                kSBoxes.forward[byteOf(x, 2)], kSBoxes.forward[byteOf(x, 3)]);
}

// Also the one check of a key size: 0 means unsupported, and both AES_expand_key_enc and makeKey
// refuse on it.
int roundsFor(int keyBits) {
    switch (keyBits) {
        case 128:
            return 10;
        case 192:
            return 12;
        case 256:
            return 14;
        default:
            return 0;
    }
}

// Key schedules and chaining values are wiped where they go out of use; the compiler may not
// drop these stores.
void secureZero(void* data, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (length-- > 0) {
        *p++ = 0;
    }
}

// Wipes the key instance on every way out of its scope. Declare it after the instance, so that it
// is destroyed first and still finds the memory alive.
struct KeyWiper {
    AESKeyInstance* key;
    ~KeyWiper() { secureZero(key, sizeof(*key)); }
};

// The cipher on a state of four column words, in place: the words stay in registers from one
// CBC block to the next, and the round count is a constant so that the rounds unroll.
template <int rounds>
inline void encryptWordsIn(const uint32_t* rk, uint32_t state[4]) {
    const auto& te = kEnc.inner;
    uint32_t s0 = state[0] ^ rk[0];
    uint32_t s1 = state[1] ^ rk[1];
    uint32_t s2 = state[2] ^ rk[2];
    uint32_t s3 = state[3] ^ rk[3];
#pragma GCC unroll 14
    for (int r = 1; r < rounds; ++r) {
        // The new columns go to t0 to t3 first, because every one of them needs bytes of all four
        // old columns. Assigning s0 at once would feed new data into the other three.
        rk += 4;
        const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^
                            te[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^
                            te[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^
                            te[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^
                            te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The final round leaves out the column mix, so it takes plain S-box bytes and cannot use the
    // inner tables.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        const auto& box = kSBoxes.forward;
        return (static_cast<uint32_t>(box[a >> 24]) << 24) |
               (static_cast<uint32_t>(box[(b >> 16) & 0xFF]) << 16) |
               (static_cast<uint32_t>(box[(c >> 8) & 0xFF]) << 8) | box[d & 0xFF];
    };
    state[0] = last(s0, s1, s2, s3) ^ rk[0];
    state[1] = last(s1, s2, s3, s0) ^ rk[1];
    state[2] = last(s2, s3, s0, s1) ^ rk[2];
    state[3] = last(s3, s0, s1, s2) ^ rk[3];
}

// Any count other than 10 or 12 runs as 14 rounds, so rk must then hold 60 words.
inline void encryptWords(const uint32_t* rk, int rounds, uint32_t state[4]) {
    switch (rounds) {
        case 10:
            encryptWordsIn<10>(rk, state);
            break;
        case 12:
            encryptWordsIn<12>(rk, state);
            break;
        default:
            encryptWordsIn<14>(rk, state);
            break;
    }
}

// Whole blocks in ECB or CBC; `chain` is the chaining value in and out.
template <int rounds>
void encryptBlocksIn(const uint32_t* rk, bool cbc, uint32_t chain[4], const unsigned char* in,
                     unsigned char* out, int blocks) {
    uint32_t state[4] = {chain[0], chain[1], chain[2], chain[3]};
    for (int b = 0; b < blocks; ++b, in += 16, out += 16) {
        for (int c = 0; c < 4; ++c) {
            // In CBC the state still holds the previous ciphertext block, at first the chaining
            // value from the caller, and is XOR-ed with the plaintext. In ECB it is simply
            // replaced. The block is read in full before it is stored, so out may equal in.
            state[c] = cbc ? state[c] ^ loadBE(in + 4 * c) : loadBE(in + 4 * c);
        }
        encryptWordsIn<rounds>(rk, state);
        for (int c = 0; c < 4; ++c) {
            storeBE(state[c], out + 4 * c);
        }
    }
    for (int c = 0; c < 4; ++c) {
        // The last ciphertext block goes back to the caller, so a further call with the same chain
        // continues the run. With no blocks the chain comes back unchanged.
        chain[c] = state[c];
    }
}

bool cpuHasAesInstructions() {
    // Asked once per process; the static local makes the first call from several threads well
    // defined.
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return has;
}

// The same blocks with the CPU's AES instructions: the round keys are the schedule's words in
// byte order, and the result is byte for byte the table cipher's.
__attribute__((target("aes,sse2"))) void encryptBlocksAesni(const uint32_t* rk, int rounds,
                                                            bool cbc, uint32_t chain[4],
                                                            const unsigned char* in,
                                                            unsigned char* out, int blocks) {
    // Room for the 15 round keys of the longest schedule. This byte copy is key material and is
    // wiped as soon as the keys are loaded into the vector array.
    unsigned char bytes[16 * 15];
    for (int w = 0; w < 4 * (rounds + 1); ++w) {
        storeBE(rk[w], bytes + 4 * w);
    }
    __m128i keys[15];
    for (int r = 0; r <= rounds; ++r) {
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * r));
    }
    secureZero(bytes, sizeof(bytes));
    unsigned char chainBytes[16];
    for (int c = 0; c < 4; ++c) {
        storeBE(chain[c], chainBytes + 4 * c);
    }
    __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chainBytes));
    if (cbc) {
        // Each block waits for the one before it. The last round key is XOR-ed with the next
        // block and the first round key beforehand, so that the last round hands the next
        // block's first round its input directly: nothing but the rounds is left between two
        // blocks. The ciphertext is that input XOR the same two values.
        __m128i x = _mm_xor_si128(
            _mm_xor_si128(state, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))), keys[0]);
        for (int b = 0; b < blocks; ++b, in += 16, out += 16) {
            for (int r = 1; r < rounds; ++r) {
                x = _mm_aesenc_si128(x, keys[r]);
            }
            // The last block leaves here with a plain final round. Going on would read 16 bytes
            // past the end of the input.
            if (b + 1 == blocks) {
                state = _mm_aesenclast_si128(x, keys[rounds]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), state);
                break;
            }
            // The next plaintext is loaded before this block's ciphertext is stored, which
            // together with the load before the loop keeps out equal to in possible.
            const __m128i next =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), keys[0]);
            // x is now ciphertext XOR next plaintext XOR first round key, the next block's state
            // after its opening key addition. XOR with `next` removes the last two again and gives
            // the ciphertext to store.
            x = _mm_aesenclast_si128(x, _mm_xor_si128(keys[rounds], next));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(x, next));
        }
    } else {
        for (int b = 0; b < blocks; ++b, in += 16, out += 16) {
            state = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), keys[0]);
            for (int r = 1; r < rounds; ++r) {
                state = _mm_aesenc_si128(state, keys[r]);
            }
            state = _mm_aesenclast_si128(state, keys[rounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), state);
        }
    }
    // In both modes state is the last ciphertext block. ECB callers get it in chain too, which is
    // harmless because ECB does not read chain.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chainBytes), state);
    for (int c = 0; c < 4; ++c) {
        chain[c] = loadBE(chainBytes + 4 * c);
    }
    secureZero(keys, sizeof(keys));
}

// Whole blocks with the CPU's AES instructions where it has them, else the tables.
void encryptBlocks(const uint32_t* rk, int rounds, bool cbc, uint32_t chain[4],
                   const unsigned char* in, unsigned char* out, int blocks) {
    // The test for blocks keeps empty runs, possibly with a null input, away from the early load
    // in encryptBlocksAesni.
    if (blocks > 0 && (rounds == 10 || rounds == 12 || rounds == 14) && cpuHasAesInstructions()) {
        encryptBlocksAesni(rk, rounds, cbc, chain, in, out, blocks);
        return;
    }
    switch (rounds) {
        case 10:
            encryptBlocksIn<10>(rk, cbc, chain, in, out, blocks);
            break;
        case 12:
            encryptBlocksIn<12>(rk, cbc, chain, in, out, blocks);
            break;
        default:
            encryptBlocksIn<14>(rk, cbc, chain, in, out, blocks);
            break;
    }
}

void xorBlock(unsigned char* target, const unsigned char* other) {
    for (int i = 0; i < 16; ++i) {
        target[i] ^= other[i];
    }
}

// One-bit CFB over whole blocks: each bit is XORed with the top bit of E(iv), and the iv moves
// one bit to the left taking in the ciphertext bit.
void cfb1(AESCipherInstance* cipher, const AESKeyInstance* key, const unsigned char* input,
          int blocks, unsigned char* output, bool decrypt) {
    for (int block = 0; block < blocks; ++block) {
        const unsigned char* in = input + 16 * block;
        unsigned char* out = output + 16 * block;
        unsigned char text[16];
        // Working on a copy lets output equal input; each bit is read from text before it is
        // replaced there.
        std::memcpy(text, in, 16);
        for (int k = 0; k < 128; ++k) {
            unsigned char keystream[16];
            AES_encrypt_block(key->encSchedule, key->rounds, cipher->iv, keystream);
            // Bits are taken from the top of each byte: k = 10 is byte 1, shift 5.
            const int shift = 7 - (k & 7);
            const unsigned inBit = (text[k >> 3] >> shift) & 1;
            const unsigned outBit = inBit ^ (keystream[0] >> 7);
            // The register takes in the ciphertext bit on both sides, which is the input when
            // decrypting and the result when encrypting. With the plaintext bit the two sides
            // would drift apart.
            const unsigned feedback = decrypt ? inBit : outBit;
            // Runs upwards so that each byte takes the top bit of its right neighbour before that
            // neighbour is shifted. The last byte has none and takes the feedback bit.
            for (int t = 0; t < 15; ++t) {
                cipher->iv[t] =
                    static_cast<unsigned char>((cipher->iv[t] << 1) | (cipher->iv[t + 1] >> 7));
            }
            cipher->iv[15] = static_cast<unsigned char>((cipher->iv[15] << 1) | feedback);
            if (outBit) {
                text[k >> 3] = static_cast<unsigned char>(text[k >> 3] | (1u << shift));
            } else {
                text[k >> 3] = static_cast<unsigned char>(text[k >> 3] & ~(1u << shift));
            }
        }
        std::memcpy(out, text, 16);
    }
}

// Accepts 1 to 16 equal bytes that each state their own count. If the last byte is 4, bytes 12 to
// 15 must all be 4; 0 and 17 are refused before the loop, so its start index stays within the
// block.
bool validPadding(const unsigned char lastBlock[16]) {
    const unsigned d = lastBlock[15];
    if (d < 1 || d > 16) {
        return false;
    }
    for (unsigned i = 16 - d; i < 16; ++i) {
        if (lastBlock[i] != d) {
            return false;
        }
    }
    return true;
}

// Decrypts block `index` of the input in the given mode, with `chain` the previous ciphertext
// block (or the IV).
void decryptOne(const AESKeyInstance* key, uint8_t mode, const unsigned char* block,
                const unsigned char* chain, unsigned char* out) {
    // Needs key->schedule in its decryption form. out is written before chain is read, so chain
    // must not point into out; callers that allow in-place work pass copies.
    AES_decrypt_block(key->schedule, key->rounds, block, out);
    if (mode == kAesModeCbc) {
        xorBlock(out, chain);
    }
}

// ---- The one-shot argument checks, shared by the four public functions ----

bool checkOneShot(const char* name, const unsigned char* key, int keyLength,
                  const unsigned char* iv, const unsigned char* input, int length,
                  unsigned char* output, bool anyLength) {
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        KXWLogPrint(kLogModule, kLogError, "%s invalid key_len %d\n", name, keyLength);
        return false;
    }
    if (key == nullptr || iv == nullptr || input == nullptr || output == nullptr || length <= 0 ||
        (!anyLength && length % 16 != 0)) {
        KXWLogPrint(kLogModule, kLogError, "%s invalid args key:%p iv:%p in:%p in_len:%d out:%p\n",
                    name, static_cast<const void*>(key), static_cast<const void*>(iv),
                    static_cast<const void*>(input), length, static_cast<void*>(output));
        return false;
    }
    return true;
}

}  // namespace

// ---- Cipher core ----

int AES_expand_key_enc(uint32_t* schedule, const unsigned char* key, int keyBits) {
    // The schedule must have room for 4 * (rounds + 1) words: 44, 52 or 60. Returns the round
    // count, or 0 with nothing written when an argument is refused.
    const int rounds = roundsFor(keyBits);
    if (rounds == 0 || schedule == nullptr || key == nullptr) {
        return 0;
    }
    const int nk = keyBits / 32;
    const int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i) {
        schedule[i] = loadBE(key + 4 * i);
    }
    for (int i = nk; i < total; ++i) {
        uint32_t temp = schedule[i - 1];
        if (i % nk == 0) {
            // Once per key length the previous word is rotated left by one byte, substituted and
            // mixed with a round constant. For a 128-bit key the first is i = 4 with kRcon[0], the
            // last i = 40 with kRcon[9].
            temp = subWord((temp << 8) | (temp >> 24)) ^ kRcon[i / nk - 1];
        } else if (nk == 8 && i % nk == 4) {
            temp = subWord(temp);
        }
        schedule[i] = schedule[i - nk] ^ temp;
    }
    return rounds;
}

// Makes the schedule for AES_decrypt_block, which runs the rounds in the same order of steps as
// encryption. That needs the round keys backwards and the inner ones passed through the inverse
// column mix.
int AES_expand_key_dec(uint32_t* schedule, const unsigned char* key, int keyBits) {
    const int rounds = AES_expand_key_enc(schedule, key, keyBits);
    if (rounds == 0) {
        return 0;
    }
    // Reverse the order of the round keys.
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t temp = schedule[i + k];
            schedule[i + k] = schedule[j + k];
            schedule[j + k] = temp;
        }
    }
    // Inverse mix-columns on the inner round keys: Td[S[x]] undoes the S-box the table holds.
    for (int i = 4; i < 4 * rounds; ++i) {
        const uint32_t w = schedule[i];
        schedule[i] = kDec.inner[0][kSBoxes.forward[byteOf(w, 0)]] ^
                      kDec.inner[1][kSBoxes.forward[byteOf(w, 1)]] ^
                      kDec.inner[2][kSBoxes.forward[byteOf(w, 2)]] ^
                      kDec.inner[3][kSBoxes.forward[byteOf(w, 3)]];
    }
    return rounds;
}

void AES_encrypt_block(const uint32_t* rk, int rounds, const unsigned char in[16],
                       unsigned char out[16]) {
    // The whole block is in registers before anything is stored, so out may be the same memory as
    // in.
    uint32_t state[4] = {loadBE(in), loadBE(in + 4), loadBE(in + 8), loadBE(in + 12)};
    encryptWords(rk, rounds, state);
    for (int c = 0; c < 4; ++c) {
        storeBE(state[c], out + 4 * c);
    }
}

// rk must come from AES_expand_key_dec; an encryption schedule gives wrong plaintext and no error.
// in and out may be the same block.
void AES_decrypt_block(const uint32_t* rk, int rounds, const unsigned char in[16],
                       unsigned char out[16]) {
    const auto& td = kDec.inner;
    uint32_t s0 = loadBE(in) ^ rk[0];
    uint32_t s1 = loadBE(in + 4) ^ rk[1];
    uint32_t s2 = loadBE(in + 8) ^ rk[2];
    uint32_t s3 = loadBE(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // The rows shift the other way here: column 0 takes its bytes from columns 0, 3, 2, 1,
        // where encryption takes them from 0, 1, 2, 3.
        const uint32_t t0 = td[0][byteOf(s0, 0)] ^ td[1][byteOf(s3, 1)] ^ td[2][byteOf(s2, 2)] ^
                            td[3][byteOf(s1, 3)] ^ rk[0];
        const uint32_t t1 = td[0][byteOf(s1, 0)] ^ td[1][byteOf(s0, 1)] ^ td[2][byteOf(s3, 2)] ^
                            td[3][byteOf(s2, 3)] ^ rk[1];
        const uint32_t t2 = td[0][byteOf(s2, 0)] ^ td[1][byteOf(s1, 1)] ^ td[2][byteOf(s0, 2)] ^
                            td[3][byteOf(s3, 3)] ^ rk[2];
        const uint32_t t3 = td[0][byteOf(s3, 0)] ^ td[1][byteOf(s2, 1)] ^ td[2][byteOf(s1, 2)] ^
                            td[3][byteOf(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& last = kDec.last;
    const uint32_t states[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        // Adding 3, 2 and 1 modulo 4 steps back through the columns as in the inner rounds; for c
        // = 0 the sources are 0, 3, 2, 1. The masks do not overlap, so XOR just joins the bytes.
        const uint32_t value = (last[byteOf(states[c], 0)] & 0xFF000000) ^
                               (last[byteOf(states[(c + 3) & 3], 1)] & 0x00FF0000) ^
                               (last[byteOf(states[(c + 2) & 3], 2)] & 0x0000FF00) ^
                               (last[byteOf(states[(c + 1) & 3], 3)] & 0x000000FF) ^ rk[c];
        storeBE(value, out + 4 * c);
    }
}

// Returns 1 on success and a distinct error code otherwise. All checks come before the first
// store, so a refused call leaves the instance as it was.
int makeKey(AESKeyInstance* key, uint8_t direction, int keyBits, const unsigned char* keyBytes) {
    if (key == nullptr) {
        return kAesBadKeyInstance;
    }
    if (direction != kAesDirEncrypt && direction != kAesDirDecrypt) {
        return kAesBadKeyDir;
    }
    if (roundsFor(keyBits) == 0 || keyBytes == nullptr) {
        return kAesBadKeyMaterial;
    }
    key->direction = direction;
    key->keyBits = keyBits;
    // The forward schedule is kept for decryption keys as well, since one-bit CFB encrypts in both
    // directions. For an encryption key both schedules hold the same words.
    key->rounds = AES_expand_key_enc(key->encSchedule, keyBytes, keyBits);
    if (direction == kAesDirEncrypt) {
        std::memcpy(key->schedule, key->encSchedule, sizeof(key->schedule));
    } else {
        AES_expand_key_dec(key->schedule, keyBytes, keyBits);
    }
    return 1;
}

int cipherInit(AESCipherInstance* cipher, uint8_t mode, const unsigned char* iv) {
    if (cipher == nullptr) {
        return kAesBadCipherState;
    }
    // Relies on the mode constants being consecutive, with ECB the lowest and one-bit CFB the
    // highest.
    if (mode < kAesModeEcb || mode > kAesModeCfb1) {
        return kAesBadCipherMode;
    }
    cipher->mode = mode;
    if (iv != nullptr) {
        std::memcpy(cipher->iv, iv, 16);
    } else {
        std::memset(cipher->iv, 0, 16);
    }
    return 1;
}

// Returns the bytes processed, a multiple of 16; a partial block at the end is ignored, so length
// 40 gives 32. A length of 0 or less gives 0, and the pointers may then be null.
int AES_encrypt_bytes(AESCipherInstance* cipher, const AESKeyInstance* key,
                      const unsigned char* input, int length, unsigned char* output) {
    if (cipher == nullptr || key == nullptr || key->direction == kAesDirDecrypt) {
        return kAesBadCipherState;
    }
    const int blocks = length > 0 ? length / 16 : 0;
    if (blocks > 0 && (input == nullptr || output == nullptr)) {
        return kAesBadCipherState;
    }
    switch (cipher->mode) {
        case kAesModeEcb:
        case kAesModeCbc: {
            // In ECB and CBC the chaining value is a local copy and cipher->iv stays as set, so a
            // second CBC call starts from the same IV. The CFB branch does advance it.
            uint32_t chain[4] = {loadBE(cipher->iv), loadBE(cipher->iv + 4), loadBE(cipher->iv + 8),
                                 loadBE(cipher->iv + 12)};
            encryptBlocks(key->schedule, key->rounds, cipher->mode == kAesModeCbc, chain, input,
                          output, blocks);
            break;
        }
        case kAesModeCfb1:
            cfb1(cipher, key, input, blocks, output, false);
            break;
        default:
            return kAesBadCipherState;
    }
    return 16 * blocks;
}

// The decrypting counterpart of AES_encrypt_bytes, with its length and result in bits: 300 bits
// are two blocks and return 256.
int AES_block_crypt(AESCipherInstance* cipher, const AESKeyInstance* key,
                    const unsigned char* input, int lengthBits, unsigned char* output) {
    if (cipher == nullptr || key == nullptr) {
        return kAesBadCipherState;
    }
    // ECB and CBC need the inverse schedule and thus a decryption key. CFB reads encSchedule and
    // takes a key of either direction.
    if (cipher->mode != kAesModeCfb1 && key->direction == kAesDirEncrypt) {
        return kAesBadCipherState;
    }
    const int blocks = lengthBits > 0 ? lengthBits / 128 : 0;
    if (blocks > 0 && (input == nullptr || output == nullptr)) {
        return kAesBadCipherState;
    }
    switch (cipher->mode) {
        case kAesModeEcb:
            for (int b = 0; b < blocks; ++b) {
                AES_decrypt_block(key->schedule, key->rounds, input + 16 * b, output + 16 * b);
            }
            break;
        case kAesModeCbc:
            for (int b = 0; b < blocks; ++b) {
                unsigned char cipherText[16];
                std::memcpy(cipherText, input + 16 * b, 16);  // input may be the output
                decryptOne(key, kAesModeCbc, cipherText, cipher->iv, output + 16 * b);
                // Stored after use, so decryption goes on across calls: the next one chains from
                // the last ciphertext block of this one.
                std::memcpy(cipher->iv, cipherText, 16);
            }
            break;
        case kAesModeCfb1:
            cfb1(cipher, key, input, blocks, output, true);
            break;
        default:
            return kAesBadCipherState;
    }
    return 128 * blocks;
}

// The cipher instance is const and its IV is not advanced, so each call is one complete message.
// With padding the output needs room for 16 * (length / 16 + 1) bytes.
int AES_cbc_encrypt_padded(const AESCipherInstance* cipher, const AESKeyInstance* key,
                           const unsigned char* input, int length, unsigned char* output,
                           int padding) {
    if (cipher == nullptr || key == nullptr || key->direction != kAesDirEncrypt) {
        return kAesBadCipherState;
    }
    if (cipher->mode != kAesModeEcb && cipher->mode != kAesModeCbc) {
        return kAesBadCipherMode;
    }
    if (length < 0 || (!padding && length % 16 != 0) || output == nullptr ||
        (input == nullptr && length > 0)) {
        return -1;
    }
    const bool cbc = cipher->mode == kAesModeCbc;
    uint32_t chain[4] = {loadBE(cipher->iv), loadBE(cipher->iv + 4), loadBE(cipher->iv + 8),
                         loadBE(cipher->iv + 12)};
    const int whole = length / 16;
    // Holds chain by reference, so the padded block continues from the last whole block encrypted
    // below.
    auto encryptOne = [&](const unsigned char* block, unsigned char* out) {
        encryptBlocks(key->schedule, key->rounds, cbc, chain, block, out, 1);
    };
    encryptBlocks(key->schedule, key->rounds, cbc, chain, input, output, whole);
    if (!padding) {
        return length;
    }
    const int rest = length - 16 * whole;
    unsigned char last[16];
    if (rest > 0) {
        std::memcpy(last, input + 16 * whole, rest);
    }
    // The fill is 1 to 16 bytes, each holding the count. Length 20 leaves a rest of 4, adds twelve
    // bytes of 12 and returns 32; length 32 adds a full block of 16 and returns 48, so decryption
    // can always read a count.
    std::memset(last + rest, 16 - rest, 16 - rest);
    encryptOne(last, output + 16 * whole);
    return 16 * (whole + 1);
}

// Returns the plaintext length. With padding at least one block is needed, because the count is
// read from the last byte; without it, length 0 is accepted and returns 0.
int AES_cbc_decrypt_padded(const AESCipherInstance* cipher, const AESKeyInstance* key,
                           const unsigned char* input, int length, unsigned char* output,
                           int padding) {
    if (cipher == nullptr || key == nullptr || key->direction != kAesDirDecrypt) {
        return kAesBadCipherState;
    }
    if (cipher->mode != kAesModeEcb && cipher->mode != kAesModeCbc) {
        return kAesBadCipherMode;
    }
    if (length < 0 || length % 16 != 0 || (padding && length == 0) || input == nullptr ||
        output == nullptr) {
        return -1;
    }
    const int blocks = length / 16;
    int padLength = 0;
    if (padding) {
        // The last block is checked before anything is written, so a refused input leaves the
        // output untouched.
        const unsigned char* chain = blocks > 1 ? input + 16 * (blocks - 2) : cipher->iv;
        unsigned char last[16];
        decryptOne(key, cipher->mode, input + 16 * (blocks - 1), chain, last);
        const bool ok = validPadding(last);
        padLength = last[15];
        secureZero(last, sizeof(last));
        if (!ok) {
            return kAesBadPadding;
        }
    }
    unsigned char chain[16];
    std::memcpy(chain, cipher->iv, 16);
    for (int b = 0; b < blocks; ++b) {
        unsigned char cipherText[16];
        unsigned char plain[16];
        std::memcpy(cipherText, input + 16 * b, 16);  // input may be the output
        decryptOne(key, cipher->mode, cipherText, chain, plain);
        std::memcpy(chain, cipherText, 16);
        // The padding bytes are not written: 48 bytes of input with a padding of 5 store 32 + 11
        // bytes and return 43. A padding of 16 stores nothing from the last block.
        const int keep = (padding && b == blocks - 1) ? 16 - padLength : 16;
        std::memcpy(output + 16 * b, plain, keep);
    }
    return length - padLength;
}

// ---- One-shot CBC ----

int AES_cbc_encrypt_run(const unsigned char* key, int keyLength, const unsigned char* iv,
                        const unsigned char* input, int length, unsigned char* output,
                        int padding) {
    AESKeyInstance keyInstance;
    KeyWiper wiper{&keyInstance};
    if (makeKey(&keyInstance, kAesDirEncrypt, keyLength * 8, key) != 1) {
        KXWLogPrint(kLogModule, kLogError, "rijndael encrypt makeKey fail\n");
        return -1;
    }
    AESCipherInstance cipher;
    if (cipherInit(&cipher, kAesModeCbc, iv) != 1) {
        KXWLogPrint(kLogModule, kLogError, "rijndael encrypt cipherInit fail\n");
        return -1;
    }
    const int result =
        AES_cbc_encrypt_padded(&cipher, &keyInstance, input, length, output, padding);
    return result < 0 ? -1 : result;
}

int AES_cbc_decrypt_run(const unsigned char* key, int keyLength, const unsigned char* iv,
                        const unsigned char* input, int length, unsigned char* output,
                        int padding) {
    AESKeyInstance keyInstance;
    KeyWiper wiper{&keyInstance};
    if (makeKey(&keyInstance, kAesDirDecrypt, keyLength * 8, key) != 1) {
        KXWLogPrint(kLogModule, kLogError, "rijndael decrypt makeKey fail\n");
        return -1;
    }
    AESCipherInstance cipher;
    if (cipherInit(&cipher, kAesModeCbc, iv) != 1) {
        KXWLogPrint(kLogModule, kLogError, "rijndael cipherInit makeKey fail\n");
        return -1;
    }
    const int result =
        AES_cbc_decrypt_padded(&cipher, &keyInstance, input, length, output, padding);
    // Bad padding keeps its own code so that AES_cbc_Decrypt can tell it from wrong arguments; all
    // other failures become -1.
    if (result == kAesBadPadding) {
        return kAesBadPadding;
    }
    return result < 0 ? -1 : result;
}

// Returns the ciphertext length, larger than the input by 1 to 16 bytes; the output must have that
// room.
int AES_cbc_Encrypt(const unsigned char* key, int keyLength, const unsigned char* iv,
                    const unsigned char* input, int length, unsigned char* output) {
    if (!checkOneShot(__func__, key, keyLength, iv, input, length, output, true)) {
        return -1;
    }
    return AES_cbc_encrypt_run(key, keyLength, iv, input, length, output, 1);
}

// Unlike the padded version it answers 0 for success, not a length, as the output is as long as
// the input.
int AES_cbc_Encrypt_no_padding(const unsigned char* key, int keyLength, const unsigned char* iv,
                               const unsigned char* input, int length, unsigned char* output) {
    if (!checkOneShot(__func__, key, keyLength, iv, input, length, output, false)) {
        return -1;
    }
    return AES_cbc_encrypt_run(key, keyLength, iv, input, length, output, 0) < 0 ? -1 : 0;
}

int AES_cbc_Decrypt(const unsigned char* key, int keyLength, const unsigned char* iv,
                    const unsigned char* input, int length, unsigned char* output) {
    if (!checkOneShot(__func__, key, keyLength, iv, input, length, output, false)) {
        return -1;
    }
    // A result of 0 is a success with an empty plaintext: one block made up of padding alone.
    const int result = AES_cbc_decrypt_run(key, keyLength, iv, input, length, output, 1);
    if (result == kAesBadPadding) {
        KXWLogPrint(kLogModule, kLogError, "%s bad padding\n", __func__);
    }
    return result;
}

int AES_cbc_Decrypt_no_padding(const unsigned char* key, int keyLength, const unsigned char* iv,
                               const unsigned char* input, int length, unsigned char* output) {
    if (!checkOneShot(__func__, key, keyLength, iv, input, length, output, false)) {
        return -1;
    }
    return AES_cbc_decrypt_run(key, keyLength, iv, input, length, output, 0) < 0 ? -1 : 0;
}

// ---- Streaming CBC ----

namespace {

// The streaming functions run their whole blocks through the TLS library's AES, which uses the
// processor's AES instructions; the table-driven core above stays for the other callers. The
// ciphers are fetched from the library's provider once: handing the init the built-in cipher
// objects makes it look the implementation up again on every call, which cost more than
// encrypting a whole QUIC packet.
const EVP_CIPHER* evpCbcCipher(int keyLength) {
    static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    switch (keyLength) {
        case 16:
            return aes128;
        case 32:
            return aes256;
        default:
            return nullptr;
    }
}

// Blocks of 16 bytes: out = a XOR b XOR c, two words at a time.
void xorBlock(unsigned char* out, const unsigned char* a, const unsigned char* b,
              const unsigned char* c) {
    for (int i = 0; i < 16; i += 8) {
        uint64_t x = 0;
        // Each pair of words is read in full before out is written, so out may be the same block
        // as an input; evpCbc uses it that way after decrypting.
        uint64_t y = 0;
        uint64_t z = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        std::memcpy(&z, c + i, 8);
        x ^= y ^ z;
        std::memcpy(out + i, &x, 8);
    }
}

bool sameBlock(const unsigned char* a, const unsigned char* b) {
    uint64_t a0 = 0;
    uint64_t a1 = 0;
    uint64_t b0 = 0;
    uint64_t b1 = 0;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// CBC under the context's key over a whole number of blocks without padding, starting from iv
// (not changed); output may equal input.
// The library's context goes on from the chaining value its last call left (aes->evpChain), and
// telling it another IV runs its whole initialisation again, which cost an eighth of a QUIC
// packet's encryption. A CBC run from iv equals the run from that chaining value with the first
// block moved by iv XOR chaining value: the plaintext block before encryption, the decrypted
// block after it.
bool evpCbc(AES_CTX* aes, bool encrypt, const unsigned char* iv, const unsigned char* input,
            int length, unsigned char* output) {
    const EVP_CIPHER* cipher = evpCbcCipher(aes->keyLen);
    if (cipher == nullptr) {
        return false;
    }
    if (aes->evp == nullptr) {
        aes->evp = EVP_CIPHER_CTX_new();
        if (aes->evp == nullptr) {
            return false;
        }
    }
    // evpKeyed is 0 for no key, 1 for encryption and 2 for decryption. Changing direction
    // therefore keys the context anew.
    const int32_t keyed = encrypt ? 1 : 2;
    if (aes->evpKeyed != keyed) {
        // Cleared first, so that a failed initialisation is not taken for a usable key on the next
        // call.
        aes->evpKeyed = 0;
        if (EVP_CipherInit_ex2(aes->evp, cipher, aes->key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(aes->evp, 0) != 1) {
            return false;
        }
        aes->evpKeyed = keyed;
        std::memcpy(aes->evpChain, iv, sizeof(aes->evpChain));
    }
    // False right after keying, and in a stream whose IV is the last ciphertext block; then the
    // data goes through in one call.
    const bool moved = !sameBlock(aes->evpChain, iv);
    int written = 0;
    if (encrypt) {
        int done = 0;
        if (moved) {
            unsigned char first[16];
            // The library will XOR its own chaining value into the first block. XOR with both
            // values beforehand cancels that one and leaves input XOR iv, the block that CBC from
            // iv would encrypt. The temporary also spares the input when it is not the output.
            xorBlock(first, input, iv, aes->evpChain);
            if (EVP_CipherUpdate(aes->evp, output, &written, first, 16) != 1 || written != 16) {
                aes->evpKeyed = 0;
                return false;
            }
            done = 16;
        }
        if (done < length && (EVP_CipherUpdate(aes->evp, output + done, &written, input + done,
                                               length - done) != 1 ||
                              written != length - done)) {
            // After a failure the library's chaining value is unknown, so the key is dropped and
            // the next call starts afresh.
            aes->evpKeyed = 0;
            return false;
        }
        std::memcpy(aes->evpChain, output + length - 16, sizeof(aes->evpChain));
        return true;
    }
    // The last ciphertext block is the next chaining value; output may overwrite it.
    unsigned char last[16];
    std::memcpy(last, input + length - 16, sizeof(last));
    if (EVP_CipherUpdate(aes->evp, output, &written, input, length) != 1 || written != length) {
        aes->evpKeyed = 0;
        return false;
    }
    if (moved) {
        // The library gave D(first) XOR its chaining value; this turns it into D(first) XOR iv.
        // Later blocks depend on ciphertext alone and need no change.
        xorBlock(output, output, iv, aes->evpChain);
    }
    std::memcpy(aes->evpChain, last, sizeof(aes->evpChain));
    return true;
}

// Drops the key schedule of the library's context; the next call keys it again.
void forgetEvpKey(AES_CTX* aes) {
    if (aes->evp != nullptr) {
        EVP_CIPHER_CTX_reset(aes->evp);
    }
    aes->evpKeyed = 0;
}

}  // namespace

AES_CTX* AES_new_ctx() {
    // The empty braces zero every member without an initialiser of its own. Allocation failure
    // gives null and a log line, not an exception.
    AES_CTX* ctx = new (std::nothrow) AES_CTX{};
    if (ctx == nullptr) {
        KXWLogPrint(kLogModule, kLogError, "%s():malloc ctx failed, no memory.\n", __func__);
        return nullptr;
    }
    ctx->keyInstance = new (std::nothrow) AESKeyInstance{};
    if (ctx->keyInstance == nullptr) {
        KXWLogPrint(kLogModule, kLogError, "%s():malloc key_instance failed, no memory.\n",
                    __func__);
        delete ctx;
        return nullptr;
    }
    ctx->cipher.mode = kAesModeCbc;
    return ctx;
}

void AES_free_ctx(AES_CTX* ctx) {
    if (ctx == nullptr) {
        return;
    }
    if (ctx->keyInstance != nullptr) {
        secureZero(ctx->keyInstance, sizeof(AESKeyInstance));
        delete ctx->keyInstance;
    }
    // Freeing the library's context wipes its key schedule.
    EVP_CIPHER_CTX_free(ctx->evp);
    secureZero(ctx, sizeof(AES_CTX));
    delete ctx;
}

int AES_setup_key(AES_CTX* ctx, const unsigned char* key, int length) {
    if (ctx == nullptr || ctx->keyInstance == nullptr || key == nullptr || length < 1 ||
        length > 64) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    // Lets 16, 32, 48 and 64 through; makeKey then refuses 48 and 64, as 384 and 512 bits have no
    // round count. 24 bytes already fail here, so a stream has a key of 16 or 32 bytes.
    if (length % 16 != 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid key_len.\n", __func__);
        return -1;
    }
    if (makeKey(ctx->keyInstance, kAesDirEncrypt, length * 8, key) != 1) {
        KXWLogPrint(kLogModule, kLogError, "%s():make key fail.\n", __func__);
        return -1;
    }
    std::memcpy(ctx->key, key, length);
    ctx->keyLen = length;
    // Without this, blocks after a key change would still be run under the previous key.
    forgetEvpKey(ctx);
    return 0;
}

// Sets both starting points: cipher.iv moves on as AES_trunk_encrypt runs, setupIv stays and opens
// every AES_trunk_decrypt. Call it again to start a new encrypted message. Bytes held back by an
// update are not touched.
int AES_setup_iv(AES_CTX* ctx, const unsigned char* iv, int length) {
    if (ctx == nullptr || iv == nullptr || length < 1 || length > 16) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    if (length == 16) {
        // The QUIC packet protection sets a whole IV for every packet: copies of a known size.
        std::memcpy(ctx->setupIv, iv, 16);
        std::memcpy(ctx->cipher.iv, iv, 16);
    } else {
        std::memcpy(ctx->setupIv, iv, length);
        std::memcpy(ctx->cipher.iv, iv, length);
    }
    ctx->ivLen = length;
    return 0;
}

int AES_setup_block(AES_CTX* ctx, int blockSize) {
    if (ctx == nullptr || blockSize < 1 || blockSize > 1024) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    // A chunk made of whole blocks has no tail, so nothing is complemented in the middle of a
    // stream; that is left to the final call.
    if (blockSize % 16 != 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid block_size.\n", __func__);
        return -1;
    }
    // Held-back bytes are kept (zeroing them would encrypt zeros in their place), and a chunk
    // size that they already fill would leave them without a whole chunk to join.
    if (ctx->pendingLen >= blockSize) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid block_size.\n", __func__);
        return -1;
    }
    std::memset(ctx->pending + ctx->pendingLen, 0, blockSize - ctx->pendingLen);
    ctx->blockSize = blockSize;
    return 0;
}

// Stops at the first step that fails and does not undo the earlier ones: with a bad key the new IV
// is already in place.
int AES_setup(AES_CTX* ctx, const unsigned char* key, int keyLength, const unsigned char* iv,
              int ivLength, int blockSize) {
    if (AES_setup_iv(ctx, iv, ivLength) != 0 || AES_setup_key(ctx, key, keyLength) != 0 ||
        AES_setup_block(ctx, blockSize) != 0) {
        return -1;
    }
    return 0;
}

int AES_trunk_encrypt(AES_CTX* ctx, unsigned char* output, const unsigned char* input, int length) {
    // Without a key there is nothing to run the blocks under.
    if (ctx == nullptr || output == nullptr || input == nullptr || ctx->keyInstance == nullptr ||
        ctx->keyLen == 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    // An empty run is no error; AES_trunk_encrypt_final depends on it when nothing is held back.
    if (length <= 0) {
        return length;
    }
    const int blocks = length / 16;
    // The tail is complemented first: with output == input the blocks below must not have
    // overwritten it, and they never reach past 16 * blocks.
    for (int i = 16 * blocks; i < length; ++i) {
        // Length is preserved without padding: of 40 bytes, 32 are encrypted and the last 8 are
        // inverted bit by bit. Applying the same step again restores them.
        output[i] = static_cast<unsigned char>(~input[i]);
    }
    if (blocks > 0) {
        if (!evpCbc(ctx, true, ctx->cipher.iv, input, 16 * blocks, output)) {
            KXWLogPrint(kLogModule, kLogError, "%s():cipher failed.\n", __func__);
            return -1;
        }
        // The last ciphertext block becomes the IV of the next call, so consecutive calls form one
        // CBC chain. With a 16-byte IV it equals evpChain, and evpCbc needs no correction.
        std::memcpy(ctx->cipher.iv, output + 16 * (blocks - 1), ctx->ivLen);
    }
    return length;
}

// Every call starts from the IV given to AES_setup_iv and leaves it unchanged, so each is a
// message of its own: pass all the ciphertext of a chain at once.
int AES_trunk_decrypt(AES_CTX* ctx, unsigned char* output, const unsigned char* input, int length) {
    if (ctx == nullptr || output == nullptr || input == nullptr) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    if (evpCbcCipher(ctx->keyLen) == nullptr) {
        KXWLogPrint(kLogModule, kLogError, "rijndael decrypt makeKey fail\n");
        return -1;
    }
    if (length <= 0) {
        return length;
    }
    const int blocks = length / 16;
    // Done before the blocks and beyond their end, so decrypting in place works here as it does in
    // AES_trunk_encrypt.
    for (int i = 16 * blocks; i < length; ++i) {
        output[i] = static_cast<unsigned char>(~input[i]);
    }
    if (blocks > 0 && !evpCbc(ctx, false, ctx->setupIv, input, 16 * blocks, output)) {
        KXWLogPrint(kLogModule, kLogError, "%s():cipher failed.\n", __func__);
        return -1;
    }
    return length;
}

// Encrypts whole chunks and holds the remainder, returning the bytes written, possibly 0. With
// chunk size 32, 20 bytes held and 50 given, 12 complete the first chunk, 32 more make a second, 6
// are held and 64 is returned. The held count stays below the chunk size throughout.
int AES_trunk_encrypt_update(AES_CTX* ctx, unsigned char* output, const unsigned char* input,
                             int length) {
    if (ctx == nullptr || output == nullptr || input == nullptr || length <= 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    const int blockSize = ctx->blockSize;
    if (blockSize == 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid block size.\n", __func__);
        return -1;
    }
    int written = 0;
    if (ctx->pendingLen > 0) {
        if (ctx->pendingLen + length < blockSize) {
            std::memcpy(ctx->pending + ctx->pendingLen, input, length);
            ctx->pendingLen += length;
            return 0;
        }
        // At least 1, as held bytes never fill a chunk, and at most length after the test above.
        // From here output runs ahead of input by the bytes that were held, so the two must not
        // share a buffer.
        const int fill = blockSize - ctx->pendingLen;
        std::memcpy(ctx->pending + ctx->pendingLen, input, fill);
        if (AES_trunk_encrypt(ctx, output, ctx->pending, blockSize) < 0) {
            KXWLogPrint(kLogModule, kLogError, "%s():encrypt block failed.\n", __func__);
            return -1;
        }
        // Only held bytes are ever non-zero: wiping them leaves the whole chunk zero.
        std::memset(ctx->pending, 0, blockSize);
        ctx->pendingLen = 0;
        input += fill;
        length -= fill;
        output += blockSize;
        written += blockSize;
    }
    // Rounds down to whole chunks. The remainder is smaller than a chunk and always fits into
    // pending, which is empty at this point.
    const int chunkBytes = length - length % blockSize;
    if (chunkBytes > 0) {
        if (AES_trunk_encrypt(ctx, output, input, chunkBytes) < 0) {
            KXWLogPrint(kLogModule, kLogError, "%s():encrypt block failed.\n", __func__);
            return -1;
        }
        written += chunkBytes;
    }
    const int rest = length - chunkBytes;
    std::memcpy(ctx->pending, input + chunkBytes, rest);
    ctx->pendingLen = rest;
    return written;
}

// Ends a stream by writing what is held, without padding: 20 bytes become one encrypted block and
// 4 complemented bytes. The output needs up to one byte less than a chunk. The IV is left where
// the stream ended, so a new message needs AES_setup_iv first.
int AES_trunk_encrypt_final(AES_CTX* ctx, unsigned char* output) {
    if (ctx == nullptr || output == nullptr) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid params.\n", __func__);
        return -1;
    }
    if (ctx->blockSize == 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():invalid block size.\n", __func__);
        return -1;
    }
    const int count = ctx->pendingLen;
    if (AES_trunk_encrypt(ctx, output, ctx->pending, count) < 0) {
        KXWLogPrint(kLogModule, kLogError, "%s():encrypt block failed.\n", __func__);
        return -1;
    }
    // Only held bytes are ever non-zero; with none held (every QUIC packet) nothing is wiped.
    std::memset(ctx->pending, 0, count);
    ctx->pendingLen = 0;
    return count;
}
