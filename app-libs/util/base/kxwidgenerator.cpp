#include "util/base/kxwidgenerator.h"

namespace {

constexpr uint32_t kCounterMask = 0xFFFFFF;

// Ids are assembled in unsigned arithmetic: prefixes of 0x80 and above set the sign bit.
int32_t toId(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

}  // namespace

KXWIdGenerator* KXWIdGeneratorCreate(KXWIdGenerator* generator, uint8_t prefix) {
    if (generator == nullptr) {
        return nullptr;
    }
    generator->lock = nullptr;
    KXWMutexCreate(&generator->lock);
    generator->counter = -1;
    generator->prefix = toId(static_cast<uint32_t>(prefix) << 24);
    return generator;
}

void KXWIdGeneratorDestroy(KXWIdGenerator* generator) {
    if (generator != nullptr) {
        KXWMutexDestroy(&generator->lock);
    }
}

int32_t KXWIdGeneratorNext(KXWIdGenerator* generator) {
    if (generator == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&generator->lock);
    // The stored counter stays inside 24 bits, so it wraps to 0 after 0xFFFFFF instead of
    // running into signed overflow after about two billion ids.
    const uint32_t next = (static_cast<uint32_t>(generator->counter) + 1) & kCounterMask;
    generator->counter = static_cast<int32_t>(next);
    return toId(static_cast<uint32_t>(generator->prefix) | next);
}

void KXWIdGeneratorReset(KXWIdGenerator* generator) {
    if (generator == nullptr) {
        return;
    }
    KXWMutexGuard guard(&generator->lock);
    generator->counter = -1;
}

int32_t KXWIdGetPrefix(int32_t id) {
    return static_cast<int32_t>(static_cast<uint32_t>(id) >> 24);
}
