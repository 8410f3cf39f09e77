#pragma once

// Value checks of entered texts: e-mail addresses, telephone numbers, passwords and ports.
// 1 accepted, 0 rejected (null texts are rejected) unless noted.

// A local part and a domain of 1 to 63 characters each around the first '@'. Local part:
// letters, digits, '-', '_' and '.', a '.' neither first, last nor doubled. Domain: a last '.'
// followed by 2 to 4 letters, before it letters, digits, '-' and '.', a '.' neither first nor
// doubled.
int KXWIsEmail(const char* text);
// Exactly 11 decimal digits, the first one 1.
int KXWIsMobileNumber(const char* text);
// 1 to 20 characters of digits with at most one '-' that is neither first nor last (a telephone
// number with an area code).
int KXWIsDigitString(const char* text);
// The number of character classes present (0 to 3): letters, digits, anything else.
int KXWCheckPasswordChars(const char* text);
// Strength: -1 for an empty or null text; one class: 1 when longer than minLength, else 0; two
// classes: 2 when longer than minLength, else 1; three classes: 2.
int KXWPasswordClassCount(const char* text, int minLength);
// 1 for a non-empty text of digits whose value is below 65 536.
int KXWIsPortText(const char* text);
// 0 for a valid port text (KXWIsPortText); otherwise copies message text 11 ("wrong port") for a
// non-empty text, or 10 ("enter a port") for an empty or null one, into `message` when it is
// not null, and returns -1. The first argument is not used.
int KXWCheckPortText(const void* unused, const char* text, char* message);
// The web mail page of the address's domain (the whole text after the '@', compared exactly
// with a built-in table) copied into the output (64 bytes are enough); 0, or -1 when there is
// no '@' or the domain is not in the table.
int KXWWebmailUrlForAddress(const char* address, char* output);
