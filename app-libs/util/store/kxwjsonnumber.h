#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

// Exact 64-bit integers in cJSON trees.
//
// cJSON keeps a number only as a double (exact up to 2^53) and a saturated int, while device and
// cloud replies carry 64-bit ids, sizes and times. These helpers add the exact value without
// changing the library:
// - Reading: KXWJsonParse parses as cJSON does and then attaches to every integer number item
//   the decimal text it was read from, kept in the item's `valuestring` (which cJSON leaves
//   unused for numbers, frees with the item and copies with cJSON_Duplicate). Code that walks
//   such a tree must test an item's type (cJSON_IsString), never `valuestring` alone.
// - Writing: KXWJsonCreateInt64 makes a raw item holding the decimal text, which cJSON prints
//   as it stands, so the number reaches the peer exactly.
// KXWJsonGetInt64 reads either form, and any other number item through its double.

// cJSON_ParseWithOpts with the number texts attached. Null when the text is not JSON.
cJSON* KXWJsonParseWithOpts(const char* text, const char** parseEnd, bool requireNullTerminated);
// cJSON_Parse with the number texts attached (trailing text after the value is ignored).
cJSON* KXWJsonParse(const char* text);

// Attaches the integer texts of [text, end) to the number items of `root`, which must have
// been parsed from exactly that text. The number of texts attached, or -1 when the tree and the
// text do not match (nothing is attached then).
int KXWJsonAttachNumberTexts(cJSON* root, const char* text, const char* end);

// The integer text attached to a number item, or the text of a raw integer item; null when
// there is none.
const char* KXWJsonIntegerText(const cJSON* item);

// The value of a number item as a 64-bit integer: exact when the item carries its integer text
// (and that text still agrees with the item's double), otherwise the double cut toward zero
// and clamped to the 64-bit range (NaN gives 0). A raw item holding an integer text gives that
// integer. False, output unchanged, for any other item.
bool KXWJsonGetInt64(const cJSON* item, int64_t* out);

// A raw item printing the exact decimal text of the value; null when out of memory.
cJSON* KXWJsonCreateInt64(int64_t value);
cJSON* KXWJsonCreateUInt64(uint64_t value);
// Adds an exact 64-bit number to an object or an array; the item, or null on failure (nothing
// is added then).
cJSON* KXWJsonAddInt64ToObject(cJSON* object, const char* name, int64_t value);
cJSON* KXWJsonAddInt64ToArray(cJSON* array, int64_t value);
// Sets a number item to the value, its double and int as cJSON_SetNumberValue would, and its
// integer text to the exact value. False for a null item or one that is not a number.
bool KXWJsonSetInt64(cJSON* item, int64_t value);
