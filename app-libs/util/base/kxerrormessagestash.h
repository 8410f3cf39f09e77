#pragma once

#include <cstdint>

#include "util/queue/kxwmsgqueue.h"

// Result texts kept under ids, so that a result message can carry a stash id instead of the
// text. Records (code, type, text) sit in a locked queue that overwrites its oldest record when
// full; a record stays readable until it is overwritten. Ids come from one process-wide
// generator with prefix 1.
//
// Text buffers handed to GetMessage and to the two text providers hold KXW_STASH_TEXT_SIZE
// bytes.

constexpr int KXW_STASH_TEXT_SIZE = 512;

class KXERRORMESSAGESTASH {
public:
    KXERRORMESSAGESTASH();
    virtual ~KXERRORMESSAGESTASH();

    KXERRORMESSAGESTASH(const KXERRORMESSAGESTASH&) = delete;
    KXERRORMESSAGESTASH& operator=(const KXERRORMESSAGESTASH&) = delete;

    // Text provider for a negative id, which is a result code rather than a record: fills the
    // text and returns what GetMessage returns.
    virtual int GetCodeText(char* text, int code) = 0;
    // Text provider for an id that is no longer (or never was) in the stash: fills the text
    // and the code.
    virtual int GetMissingRecordText(char* text, int* code) = 0;

    // capacity records of at most maxTextLength bytes (terminator included): 0; -1 when
    // capacity <= 0, maxTextLength is outside 0..512, or the queue cannot be made (logged).
    int Init(int capacity, int maxTextLength);
    // Stores a record and returns its id (>= 0); -1 when the text with its terminator exceeds
    // the maximum or the put fails; -2 when the queue is full.
    int PutMessage(int code, int type, const char* text);
    // Negative id: the code-text provider answers. A stored id: copies text, code and type, 0.
    // Another id: the missing-record provider fills the text and the code, type 0, -3. Null
    // outputs are skipped.
    int GetMessage(int* code, int* type, char* text, int id);

protected:
    int32_t m_maxTextLength;
    KXWMsgQueue m_queue;
};
