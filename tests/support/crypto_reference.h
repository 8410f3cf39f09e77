/*
 * Gives crypto tests expected results from OpenSSL: an AES selector turns a key length into a
 * cipher, and libraryCrypt runs it over a whole buffer. Strings serve as byte buffers, so zero
 * bytes are ordinary data.
 */
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>

// The TLS library's ciphers as an independent reference for the crypto tests.
namespace testenv {

inline std::string randomBytes(std::mt19937& random, size_t length) {
    std::string data(length, '\0');
    for (char& c : data) {
        // Keeps the low 8 bits of one draw per byte, so an equally seeded generator repeats the
        // same data.
        c = static_cast<char>(random());
    }
    return data;
}

// Reads digits in pairs and drops an odd last one: "abc" gives the single byte 0xab. A pair such
// as "zz" makes std::stoi throw.
inline std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

inline std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that bytes from 0x80 up don't give a negative index.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Encrypts or decrypts the whole input with the library's cipher; "<fail>" when it refuses.
inline std::string libraryCrypt(const EVP_CIPHER* cipher, const std::string& key,
                                const std::string& iv, const std::string& data, bool encrypt,
                                bool padding) {
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    // Only pointers are passed on, so key and a non-empty iv must be as long as the cipher
    // expects.
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) {
        return "<fail>";
    }
    // With padding off, a block mode fails at the final step unless the data fills whole 16-byte
    // blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    std::string out(data.size() + 32, '\0');
    int n = 0;
    int last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &last) != 1) {
        return "<fail>";
    }
    // Padded CBC encryption of 20 bytes writes 16 in the update and 16 at the end, so 52 shrinks
    // to 32.
    out.resize(n + last);
    return out;
}

// Any length other than 16 or 24 selects AES-256.
inline const EVP_CIPHER* libraryAesCbc(size_t keyBytes) {
    return keyBytes == 16   ? EVP_aes_128_cbc()
           : keyBytes == 24 ? EVP_aes_192_cbc()
                            : EVP_aes_256_cbc();
}

inline const EVP_CIPHER* libraryAesEcb(size_t keyBytes) {
    return keyBytes == 16   ? EVP_aes_128_ecb()
           : keyBytes == 24 ? EVP_aes_192_ecb()
                            : EVP_aes_256_ecb();
}

// CFB1 works as a stream, so output is as long as input whatever the padding flag.
inline const EVP_CIPHER* libraryAesCfb1(size_t keyBytes) {
    return keyBytes == 16   ? EVP_aes_128_cfb1()
           : keyBytes == 24 ? EVP_aes_192_cfb1()
                            : EVP_aes_256_cfb1();
}

}  // namespace testenv
