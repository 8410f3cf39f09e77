/*
 * Stores result texts as queue records and finds them again by id. PutMessage draws each id from
 * one generator shared by all stashes; GetMessage answers from the queue or, failing that, from
 * the virtual text providers. Init has to succeed before a put can: until then the maximum length
 * is 0, and even an empty text counts 1 byte.
 */
#include "util/base/kxerrormessagestash.h"

#include <cstring>

#include "util/base/kxwidgenerator.h"
#include "util/base/kxwlog.h"

namespace {

// The record ids of every stash of the process.
class StashIds {
public:
    StashIds() { KXWIdGeneratorCreate(&generator_, 1); }
    ~StashIds() { KXWIdGeneratorDestroy(&generator_); }
    int32_t next() { return KXWIdGeneratorNext(&generator_); }

private:
    KXWIdGenerator generator_{};
};

StashIds& stashIds() {
    // Built on the first call, so a stash used during another file's static initialisation still
    // finds a constructed generator.
    static StashIds ids;
    return ids;
}

// Made before main() runs, as the process-wide generators are.
StashIds& gStashIdsAtStartup = stashIds();

}  // namespace

KXERRORMESSAGESTASH::KXERRORMESSAGESTASH() : m_maxTextLength(0), m_queue{} {}

KXERRORMESSAGESTASH::~KXERRORMESSAGESTASH() {
    KXWMsgQueueDestroy(&m_queue);
}

int KXERRORMESSAGESTASH::Init(int capacity, int maxTextLength) {
    if (capacity <= 0 || maxTextLength < 0 || maxTextLength > KXW_STASH_TEXT_SIZE) {
        return -1;
    }
    // Init may run again: the old records go, and the maximum stays 0 if the new queue fails, so
    // later puts are refused.
    KXWMsgQueueDestroy(&m_queue);
    m_maxTextLength = 0;
    if (KXWMsgQueueInit(1, 1, capacity, maxTextLength, &m_queue) != 0) {
        KXWLogPrint(0, 2, "Failed to init stash.\n");
        return -1;
    }
    m_maxTextLength = maxTextLength;
    return 0;
}

int KXERRORMESSAGESTASH::PutMessage(int code, int type, const char* text) {
    if (text == nullptr) {
        return -1;
    }
    // Bounded: a text longer than any stash takes is refused without reading all of it.
    const size_t length = strnlen(text, KXW_STASH_TEXT_SIZE + 1) + 1;
    // The length includes the terminator: with a maximum of 64, 63 characters pass and 64 do not.
    if (length > static_cast<size_t>(m_maxTextLength)) {
        return -1;
    }
    KXWMsgRecord record{};
    record.msg.iID = stashIds().next();
    record.msg.iParam0 = code;
    record.msg.iParam1 = type;
    record.msg.iDataLen = static_cast<int32_t>(length);
    std::memcpy(record.data, text, length);
    const int result = KXWMsgQueuePut(&record.msg, &m_queue);
    if (result == 0) {
        return record.msg.iID;
    }
    return result == -2 ? -2 : -1;
}

int KXERRORMESSAGESTASH::GetMessage(int* code, int* type, char* text, int id) {
    char scratch[KXW_STASH_TEXT_SIZE];
    // The providers get a real buffer even when the caller wants no text.
    char* out = text != nullptr ? text : scratch;
    if (id < 0) {
        // On this path code and type are left as they were.
        return GetCodeText(out, id);
    }
    KXWMsgRecord record{};
    if (KXWMsgQueueFindById(id, &record.msg, 0, &m_queue) == 0) {
        if (text != nullptr) {
            // Stored with its terminator and never longer than the buffer.
            std::memcpy(text, record.data, static_cast<size_t>(record.msg.iDataLen));
        }
        if (code != nullptr) {
            *code = record.msg.iParam0;
        }
        if (type != nullptr) {
            *type = record.msg.iParam1;
        }
        return 0;
    }
    int missingCode = 0;
    GetMissingRecordText(out, &missingCode);
    if (code != nullptr) {
        *code = missingCode;
    }
    if (type != nullptr) {
        *type = 0;
    }
    return -3;
}
