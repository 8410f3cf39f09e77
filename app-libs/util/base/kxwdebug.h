#pragma once

// The old debug printer, apart from the log: text goes to standard output and, while a debug
// file is open, to that file too. Any thread may print; opening and closing are for start-up
// and shutdown.

// Points the printer at the console. Here standard output already is the console the program
// was started from (or where it was sent), so there is nothing to allocate: 0.
int KXWDebugOpenConsole();
// Opens the debug file for writing (truncating), closing one already open: 0, or -1 when it
// cannot be opened (printing then reaches standard output only).
int KXWDebugOpenFile(const char* path);
// Writes the printf-formatted text to the debug file when one is open, and always to standard
// output.
void KXWDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes and closes the debug file.
void KXWDebugClose();
// Back to the start: closes the debug file (there is no console to give back).
void KXWDebugReset();
