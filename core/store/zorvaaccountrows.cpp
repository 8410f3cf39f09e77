/*
 * Converts login-history entries between their record form and their stored form. On writing,
 * EncryptSecrets passes both secrets through EncryptColumn, which yields an empty text for one
 * that is not to be kept. On reading, AppendRow creates a record, FillFromRow assigns the columns
 * by name and DecryptColumn restores the secrets. A failure to encrypt is reported to the caller,
 * whereas one to decrypt only empties the field.
 */
#include "core/store/zorvaaccountrows.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/store/zorvabasedao.h"

namespace zorvaaccountrows {

namespace {

// Needs a non-null value and a field of at least one byte; longer texts are cut.
void copyText(const char* value, char* field, size_t fieldSize) {
    const size_t length = strnlen(value, fieldSize - 1);
    std::memcpy(field, value, length);
    field[length] = '\0';
}

bool present(const char* value) {
    return value != nullptr && value[0] != '\0';
}

}  // namespace

int EncryptColumn(const char* plain, size_t fieldSize, bool keep,
                  char (&out)[ZORVA_RSA_TEXT_SIZE]) {
    // Set first, so the early returns leave an empty text.
    out[0] = '\0';
    if (!keep || plain == nullptr || fieldSize == 0) {
        return 0;
    }
    // The text and its terminating zero, as the readers of the column expect.
    char text[ZORVA_RSA_TEXT_SIZE] = {};
    const size_t length = strnlen(plain, fieldSize - 1);
    // One block takes 117 bytes including the terminating zero: 116 characters fit (116 + 1 =
    // 117), 117 characters give -1.
    if (length + 1 > 117) {
        return -1;
    }
    std::memcpy(text, plain, length);
    if (ZorvaUtils::EncryptForStore(text, static_cast<int>(length) + 1, out) < 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int EncryptSecrets(const ZorvaAppLoginHistory_s& entry, char (&password)[ZORVA_RSA_TEXT_SIZE],
                   char (&token)[ZORVA_RSA_TEXT_SIZE]) {
    // When the password fails the token is not processed and its buffer stays unset, so after -1
    // the caller must read neither.
    if (EncryptColumn(entry.Password, sizeof(entry.Password), entry.SavePassword != 0, password) !=
            0 ||
        EncryptColumn(entry.Token, sizeof(entry.Token), entry.AutoLogin != 0, token) != 0) {
        return -1;
    }
    return 0;
}

void DecryptColumn(const char* stored, char* field, size_t fieldSize) {
    field[0] = '\0';
    if (!present(stored)) {
        return;
    }
    // One 1024-bit block carries at most 117 bytes; the rest stays zero, so the text ends.
    char plain[256] = {};
    const int length =
        ZorvaUtils::DecryptFromStore(stored, static_cast<int>(std::strlen(stored)), plain);
    // On failure, or with nothing decrypted, the field keeps the empty text set at the top.
    if (length <= 0) {
        return;
    }
    copyText(plain, field, fieldSize);
}

// Matching by name makes the column order irrelevant, so a column added later by ALTER TABLE does
// no harm. Names that are not listed are ignored.
void FillFromRow(ZorvaAppLoginHistory_s* r, int columnCount, char** values, char** names) {
    for (int i = 0; i < columnCount; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (name == nullptr || value == nullptr) {
            continue;
        }
        if (std::strcmp(name, "Account") == 0) {
            copyText(value, r->Account, sizeof(r->Account));
        } else if (std::strcmp(name, "EnterpriseCode") == 0) {
            copyText(value, r->EnterpriseCode, sizeof(r->EnterpriseCode));
        } else if (std::strcmp(name, "AccountAlias") == 0) {
            copyText(value, r->AccountAlias, sizeof(r->AccountAlias));
        } else if (std::strcmp(name, "Password") == 0) {
            DecryptColumn(value, r->Password, sizeof(r->Password));
        } else if (std::strcmp(name, "Token") == 0) {
            DecryptColumn(value, r->Token, sizeof(r->Token));
        } else if (!present(value)) {
            // The text columns above accept an empty value; the number columns below keep what the
            // record had, which is 0 for a record from AppendRow.
            continue;
        } else if (std::strcmp(name, "State") == 0) {
            r->State = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(name, "SavePassword") == 0) {
            r->SavePassword = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(name, "AutoLogin") == 0) {
            r->AutoLogin = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else if (std::strcmp(name, "LastLoginTime") == 0) {
            r->LastLoginTime = std::strtoll(value, nullptr, 10);
        } else if (std::strcmp(name, "AddTime") == 0) {
            r->AddTime = std::strtoll(value, nullptr, 10);
        } else if (std::strcmp(name, "AccountIndex") == 0) {
            r->AccountIndex = std::strtoll(value, nullptr, 10);
        } else if (std::strcmp(name, "LoginOrder") == 0) {
            r->LoginOrder = std::strtoll(value, nullptr, 10);
        } else if (std::strcmp(name, "AuthorityUpdateTime") == 0) {
            r->AuthorityUpdateTime = std::strtoll(value, nullptr, 10);
        }
    }
}

int AppendRow(void* context, int columnCount, char** values, char** names) {
    auto* ctx = static_cast<ZorvaDAOContext*>(context);
    auto* list = static_cast<ZorvaAppLoginHistoryList*>(ctx->destination);
    // The parentheses zero the record, so columns missing from the row read as 0 or empty.
    auto* record = new (std::nothrow) ZorvaAppLoginHistory_s();
    if (record == nullptr) {
        // Without memory this row is left out and the reading goes on.
        return 0;
    }
    FillFromRow(record, columnCount, values, names);
    if (list->Insert(-1, record) != 0) {
        // The list did not take the record, so it is freed here.
        delete record;
    }
    return 0;
}

}  // namespace zorvaaccountrows
