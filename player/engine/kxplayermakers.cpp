#include "player/engine/kxplayermakers.h"

#include <atomic>

#include "player/io/kxplayersourcereader.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

// Rows are filled as the objects' classes land.
constexpr KXPlayerMakers kBuiltInMakers = {
    /* sourceReader */ KXPlayerNewSourceReader,
};

std::atomic<const KXPlayerMakers*> g_makers{&kBuiltInMakers};

void logMissing(const char* object) {
    KXWLogPrint(kLogModule, 2, "PlayerMakers: no maker for the %s, step skipped\n", object);
}

}  // namespace

const KXPlayerMakers& KXPlayerGetMakers() {
    return *g_makers.load();
}

void KXPlayerSetMakers(const KXPlayerMakers* makers) {
    g_makers.store(makers != nullptr ? makers : &kBuiltInMakers);
}

KXPlayerSourceReader* KXPlayerMakeSourceReader() {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    KXPlayerSourceReader* reader = makers.sourceReader != nullptr ? makers.sourceReader() : nullptr;
    if (reader == nullptr) {
        logMissing("source reader");
    }
    return reader;
}
