#pragma once

#include <cstdarg>

// Answers to the "WWW-Authenticate" challenges of HTTP and RTSP servers: the Digest response
// of RFC 2617 (MD5 and "md5-sess"; "auth-int" is refused because no entity hash is at hand) in
// the two wire forms our peers expect, and the Basic value.
//
// - HttpDigestFromChallenge gives what follows "Authorization: Digest " for the RTSP client
//   and the stream service: quoted values.
// - HttpDigestFromChallengeEncoded gives the whole value of the HTTP client, "Digest " and
//   unquoted values, with the password first run through the device password scrambler
//   (kxwpassword.h), because the devices keep only the scrambled form.
//
// Both return 0 without touching the output when the text holds no "WWW-Authenticate: " line,
// and -1 (output emptied) when no answer can be made: a Digest challenge without realm or
// nonce, a challenge that offers only "auth-int", a challenge that is not Digest, or an answer
// that does not fit the output.

// The values of one challenge: pointers into the text that DigestParseChallenge cut up, or
// null for a parameter the challenge did not give.
struct DigestChallenge {
    const char* realm = nullptr;
    const char* qop = nullptr;
    const char* nonce = nullptr;
    const char* algorithm = nullptr;
    const char* opaque = nullptr;
};

// Parses one challenge line that begins "WWW-Authenticate: Digest " (letter case ignored) and
// runs to the end of the text. The text is cut in place: each value gets a NUL after it and
// loses its double quotes. Parameters are name=value pairs separated by commas; a name
// given twice keeps its last value; names other than realm, qop, nonce, algorithm and opaque
// are skipped together with their values. 0, or -1 (nothing set) for a null argument or a text
// that is not a Digest challenge.
int DigestParseChallenge(char* text, DigestChallenge* challenge);

// HA1 as 32 lower-case hex digits and a NUL into `output` (33 bytes): MD5(user:realm:password),
// and for an algorithm beginning "md5-sess" (letter case as written) MD5 of those 16 raw
// bytes, ":", nonce, ":", cnonce. 0, or -1 for a null argument (the algorithm may be null).
int DigestComputeHA1(const char* algorithm, const char* user, const char* realm,
                     const char* password, const char* nonce, const char* cnonce, char* output);

// The response as 32 hex digits and a NUL into `output` (33 bytes). HA2 = MD5(method:uri), with
// ":" and the 32-digit entity hash appended when qop begins "auth-int"; response =
// MD5(HA1:nonce:[nc:cnonce:qop:]HA2), the bracketed part only for a non-empty qop. 0, or -1 for
// a null argument (qop and the entity hash may be null; "auth-int" needs the hash).
int DigestComputeResponse(const char* ha1, const char* nonce, const char* nonceCount,
                          const char* cnonce, const char* qop, const char* method, const char* uri,
                          const char* entityHash, char* output);

// The RTSP and stream-service form: username="..", realm="..", nonce="..", uri="..",
// response="..", then opaque=".." when the challenge gave one, and qop=auth, nc=00000001,
// cnonce=".." when it asked for qop (cnonce=".." alone for "md5-sess" without qop). User name and
// password of more than 32 characters are dropped (the server will refuse). Result as described at
// the top.
int HttpDigestFromChallenge(const char* method, char* output, int outputSize, const char* response,
                            const char* user, const char* password, const char* uri);

// The HTTP client's form: "Digest username=u, realm=r, nonce=n, uri=/p, response=x", then
// ", opaque=o" when the challenge gave one and ", qop=auth, nc=00000001, cnonce=c" when it
// asked for qop (", cnonce=c" alone for "md5-sess" without qop). The password is scrambled
// first; a password whose scrambled form exceeds 32
// characters is dropped. Result as described at the top.
int HttpDigestFromChallengeEncoded(const char* method, char* output, int outputSize,
                                   const char* response, const char* user, const char* password,
                                   const char* uri);

// The client nonce: 16 characters, lower-case letters at even positions and digits at odd
// ones, drawn from a generator seeded with the current second (two calls in one second give
// the same text). `output` takes 17 bytes.
void DigestMakeClientNonce(char* output);

// Basic credentials: the standard Base64 of the text, NUL-terminated. 0; -1 (output emptied
// when there is room) for a null argument or a capacity below 4 * ceil(length / 3) + 1.
int Base64EncodeCString(const char* text, char* output, int capacity);

// vsnprintf into the output: the number of characters written, or -1 with an empty output when
// the text and its NUL do not fit, the format fails, or the output is null or has no room.
int NetClientFormat(char* output, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int NetClientFormatV(char* output, int size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
