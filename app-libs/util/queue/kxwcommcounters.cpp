/*
 * Resets a caller-owned record to its unassigned state and returns the same pointer, so the call
 * can be chained.
 */
#include "util/queue/kxwcommcounters.h"

KXWCommCounters* KXWCommCountersInit(KXWCommCounters* record) {
    if (record != nullptr) {
        record->count = 0;
        record->id = -1;
        record->reply = nullptr;
        record->request = nullptr;
        record->notify = nullptr;
    }
    return record;
}
