#pragma once

// Text conversions between the system code page, UTF-8 and UTF-16.
//
// On Linux the "ANSI" code page of the file and UI interfaces (and the "OEM" one) is UTF-8, so
// the ANSI forms mostly validate and copy; "wide" text is UTF-16 in char16_t units.
//
// Each function writes the whole terminated result into the output, which must be large enough
// (no size is passed), and returns the number of BYTES written including the terminator --
// for wide outputs too, i.e. 2 * (code units + 1). 0 when the input cannot be converted (invalid
// UTF-8 or UTF-16, or a null argument); the output is then left untouched.

// The code page of the file interface to UTF-8.
int KXWAnsiToUtf8(const char* source, char* output);
// UTF-8 to the ANSI code page in place. 0, text unchanged, when the result would be longer than
// the source (it never is for the texts in use).
int KXWUtf8ToAnsiInPlace(char* text);
// The ANSI code page to UTF-8; the in-place form refuses (0) a result longer than its source.
int KXWAcpToUtf8(const char* source, char* output);
int KXWAcpToUtf8InPlace(char* text);
int KXWUtf8ToAnsi(const char* source, char* output);

int KXWAnsiToWide(const char* source, char16_t* output);
int KXWWideToAnsi(const char16_t* source, char* output);
int KXWWideToUtf8(const char16_t* source, char* output);
int KXWUtf8ToWide(const char* source, char16_t* output);
