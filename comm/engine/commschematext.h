#pragma once

#include <string_view>
#include <vector>

class CommConfig;

// Schemas and message tables are kept as text files (comm/schema/) and compiled in as text; the
// loader reads the record form, one line per fixed-size record ended by an "EOF" record. These
// helpers make that form from a text, so every protocol loads its tables through
// CommConfig::LoadFromMemory and the grammar has one reader.

// The lines of `text` (split at "\n"; a "\r" before it is dropped) as records of `recordSize`
// bytes, each line NUL-terminated and zero-padded, then the "EOF" record. Empty when a line does
// not fit a record with its NUL (recordSize - 1 bytes at most) or the size is below 4.
std::vector<char> CommTextToRecords(std::string_view text, int recordSize);

// Loads a schema text and its message text (may be empty: no message tables) into the config
// with the record sizes the program uses everywhere (256 and 512). 0, or -1 when a line is too
// long for its record or the loader refuses the tables.
int CommConfigLoadFromText(CommConfig* config, std::string_view schema, std::string_view messages);
