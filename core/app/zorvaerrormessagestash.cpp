/*
 * Turns result codes into user texts by finding a table index for the code and letting the core's
 * text table copy the text out.
 */
#include "core/app/zorvaerrormessagestash.h"

#include "core/app/zorvamessagetexts.h"

namespace {

struct CodeText {
    int code;
    int text;
};

constexpr CodeText kCodeTexts[] = {
    {0, ZORVA_TEXT_SUCCESS},    {-2, ZORVA_TEXT_NETWORK_TIMEOUT}, {-3, ZORVA_TEXT_BUSY},
    {-13, ZORVA_TEXT_CANCELED}, {-15, ZORVA_TEXT_NETWORK_ERROR},  {-16, ZORVA_TEXT_CERTIFICATE},
};

}  // namespace

int ZorvaErrorMessageStash::GetCodeText(char* text, int code) {
    // Stays in force when no row matches, so code -4 gets text 156.
    int index = ZORVA_TEXT_SYSTEM_ERROR;
    for (const CodeText& row : kCodeTexts) {
        if (row.code == code) {
            index = row.text;
            break;
        }
    }
    return ZorvaGetMessageText(text, index);
}

int ZorvaErrorMessageStash::GetMissingRecordText(char* text, int* code) {
    // The caller may pass null when it needs only the text.
    if (code != nullptr) {
        *code = -1;
    }
    return ZorvaGetMessageText(text, ZORVA_TEXT_FAILURE);
}
