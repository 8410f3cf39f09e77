#pragma once

#include "util/base/kxerrormessagestash.h"

// The context's store of result texts: 32 records of at most 512 bytes. A result message
// carries the id of its text here; a negative id is a result code and gets the core's text for
// it, an id that was overwritten gets "操作失败" with code -1.
class ZorvaErrorMessageStash : public KXERRORMESSAGESTASH {
public:
    static constexpr int kCapacity = 32;
    static constexpr int kMaxText = 512;

    // Code 0 text 16, -2 text 19, -3 text 20, -13 text 18, -15 text 21, -16 text 22, any other
    // code text 156; 0.
    int GetCodeText(char* text, int code) override;
    // Code -1, text 17; 0.
    int GetMissingRecordText(char* text, int* code) override;
};
