#pragma once

// User message texts for the base library's checks.
//
// The texts belong to the application, which sits above this library, so the application
// installs a lookup at start-up. Until it does (and in tests), a small built-in table answers.

// Copies the text at `index` into `out` with its terminator; 0, or non-zero when there is none.
typedef int (*KXWMessageTextLookup)(char* out, int index);

// Installs the application's lookup; null brings back the built-in table. Any thread may call it.
void KXWSetMessageTextLookup(KXWMessageTextLookup lookup);

// The text at `index` through the installed lookup, or else the built-in table, where an index
// it does not hold gives an empty text and -1. -1 for a null output.
int KXWGetMessageText(char* out, int index);
