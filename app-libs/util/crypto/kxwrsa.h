#pragma once

// RSA helpers over PEM key texts: PKCS#1 v1.5 encryption to Base64 text with a public key and
// decryption of such a text with a private key, for the device login, the stored passwords and
// the binding keys. Keys are RSA keys of up to 1024 bits (the outputs are sized for them). A key
// text without its PEM begin and end lines is taken as the bare Base64 body and wrapped first.
//
// Failures are logged at level 2 with the reason only; keys and data never reach the log.

// The largest input of KXWRsaPublicEncrypt (a 1024-bit block less the 11 bytes of padding).
constexpr int kKXWRsaMaxPlainLength = 117;
// The longest Base64 text KXWRsaPrivateDecrypt takes, and the size of the text
// KXWRsaPublicEncrypt writes for a 1024-bit key (172 characters and the NUL).
constexpr int kKXWRsaMaxCipherText = 173;

// Writes the PEM begin line of a public key (SubjectPublicKeyInfo) or of an unencrypted PKCS#8
// private key and its line end, the body in lines of at most 64 characters, each followed by
// "\n", then the matching end line without a line end; NUL-terminated. The output needs the
// body's length + body length / 64 + 60 bytes. 0, or -1 for a null argument.
int KXWPemWrap(int isPublic, const char* body, char* out);

// Encrypts 1 to 117 bytes with the RSA public key (PKCS#1 v1.5) and writes the block as Base64
// without line breaks, NUL-terminated (at most kKXWRsaMaxCipherText bytes). The length of the
// text, or -1 with the output untouched.
int KXWRsaPublicEncrypt(const char* publicKey, const void* data, int length, char* out);

// Decodes a Base64 text of 1 to 173 characters (blanks around it are ignored) and decrypts the
// block with the RSA private key (PKCS#1 v1.5) into the output (at most 117 bytes, no
// terminator added). The number of plain bytes, or -1 with the output untouched.
int KXWRsaPrivateDecrypt(const char* privateKey, const char* text, int length, void* out);
