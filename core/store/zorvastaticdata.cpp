#include "core/store/zorvastaticdata.h"

#include "core/app/zorvamessagetexts.h"
#include "util/net/kxhostinfo.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwmediadefaults.h"
#include "util/base/kxwmessagetext.h"

namespace {

class Generator {
public:
    explicit Generator(uint8_t prefix) { KXWIdGeneratorCreate(&generator_, prefix); }
    ~Generator() { KXWIdGeneratorDestroy(&generator_); }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    KXWIdGenerator* get() { return &generator_; }

private:
    KXWIdGenerator generator_{};
};

// Everything of this file in its fixed order. Each part is a function-local static, so a caller
// that runs during another file's static initialisation still finds it built.
struct StaticData {
    StaticData() {
        ZorvaTaskIdGenerator();
        ZorvaBroadcastIdGenerator();
        ZorvaPlaybackIdGenerator();
        ZorvaAlbumIdGenerator();
        KXHostInfo::Get();
        KXSSLContextStore::Get();
        KXWMediaDefaultsInit(KXWMediaDefaultsGet());
        // The base library's checks show their texts from the core's table.
        KXWSetMessageTextLookup(&ZorvaGetMessageText);
    }
};

const StaticData gStaticData;

}  // namespace

KXWIdGenerator* ZorvaTaskIdGenerator() {
    static Generator generator(1);
    return generator.get();
}

KXWIdGenerator* ZorvaBroadcastIdGenerator() {
    static Generator generator(0xFF);
    return generator.get();
}

KXWIdGenerator* ZorvaPlaybackIdGenerator() {
    static Generator generator(3);
    return generator.get();
}

KXWIdGenerator* ZorvaAlbumIdGenerator() {
    static Generator generator(4);
    return generator.get();
}
