#include "player/render/kxrendercomponent.h"

#include <atomic>

namespace {

std::atomic<KXRenderComponentFactory> gFactory{nullptr};

}  // namespace

KXRenderComponentFactory KXRenderComponentSetFactory(KXRenderComponentFactory factory) {
    return gFactory.exchange(factory);
}

KXRenderComponent* KXRenderComponentCreate(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                           KXPlayerMsgQueue* d, KXPlayerMsgQueue* c) {
    KXRenderComponentFactory factory = gFactory.load();
    return factory != nullptr ? factory(a, b, d, c) : nullptr;
}
