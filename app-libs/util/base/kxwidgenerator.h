#pragma once

#include <cstdint>

#include "util/base/kxwmutex.h"

// Request and record ids. An id carries the generator's prefix byte in bits 24-31 and a running
// 24-bit counter below it, so the top byte tells which generator made it.

struct KXWIdGenerator {
    int32_t prefix;   // the prefix byte already shifted into bits 24-31
    int32_t counter;  // counter part of the last id handed out; -1 before the first one
    KXWMutex lock;    // taken by Next and Reset
};

// Creates the lock, sets the counter to -1 and stores the prefix; returns the generator (null for
// a null generator).
KXWIdGenerator* KXWIdGeneratorCreate(KXWIdGenerator* generator, uint8_t prefix);
void KXWIdGeneratorDestroy(KXWIdGenerator* generator);
// (prefix << 24) | ((counter + 1) & 0xFFFFFF), storing the new counter; any thread may call it.
// A null generator gives -1.
int32_t KXWIdGeneratorNext(KXWIdGenerator* generator);
// The next id starts again at counter 0.
void KXWIdGeneratorReset(KXWIdGenerator* generator);
// The prefix byte of an id.
int32_t KXWIdGetPrefix(int32_t id);
