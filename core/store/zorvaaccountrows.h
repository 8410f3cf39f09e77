#pragma once

#include <cstddef>
#include <cstdint>

#include "records/zorvautils.h"
#include "core/store/zorvaapploginhistory.h"

// What the two login-history tables share: the encrypted columns and the reading of a row.
namespace zorvaaccountrows {

// The stored form of a secret field: RSA with the store key over the text and its terminating
// zero (the field is read up to fieldSize bytes), Base64 (172
// characters). `keep` false (the user did not choose to keep it) gives an
// empty text. 0, or -1 when it cannot be encrypted (out is then empty).
int EncryptColumn(const char* plain, size_t fieldSize, bool keep, char (&out)[ZORVA_RSA_TEXT_SIZE]);

// The stored Password and Token of an entry: the password only when it is to be saved, the
// token only for automatic sign-in. 0, or -1 when either cannot be encrypted: the entry is then
// not written, so the clear text never reaches the file.
int EncryptSecrets(const ZorvaAppLoginHistory_s& entry, char (&password)[ZORVA_RSA_TEXT_SIZE],
                   char (&token)[ZORVA_RSA_TEXT_SIZE]);

// Decrypts a stored value into the field; anything that is not a valid encryption under the
// store key (absent, empty, corrupted) gives an empty text.
void DecryptColumn(const char* stored, char* field, size_t fieldSize);

// Fills the record from one row by column name; absent or empty values leave their field.
void FillFromRow(ZorvaAppLoginHistory_s* record, int columnCount, char** values, char** names);

// Appends a zero-filled record filled from the row to the list in the context's destination.
int AppendRow(void* context, int columnCount, char** values, char** names);

}  // namespace zorvaaccountrows
