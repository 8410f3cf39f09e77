/*
 * Moves messages from the source queues into the copy queue and announces each one with a Qt
 * signal. The source list must be set first; the callback then walks it and passes each index to
 * drainQueue. postMessage follows the same store-then-signal path for a message that comes from no
 * source queue. Receivers get the header values with the signal and fetch the rest by id through
 * takeMessage.
 */
#include "ui/kit/kxqteventbus.h"

#include <cstring>

#include "util/base/kxwlog.h"

namespace {
constexpr int kLogModule = 19;
}

KXQtEventBus::KXQtEventBus() : QObject(nullptr) {
    std::memset(&m_copyQueue, 0, sizeof(m_copyQueue));
    KXWMsgQueueInit(1, 1, kCopyCapacity, kCopyMaxPayload, &m_copyQueue);
}

KXQtEventBus::~KXQtEventBus() {
    KXWMsgQueueDestroy(&m_copyQueue);
    delete[] m_sourceIndexes;
}

int KXQtEventBus::setSourceQueues(const int* indexes, int count) {
    if (count < 0 || (count > 0 && indexes == nullptr)) {
        return -1;
    }
    // The old list is dropped and the count zeroed before the allocation, so a throwing new leaves
    // an empty list and not a dangling pointer.
    delete[] m_sourceIndexes;
    m_sourceIndexes = nullptr;
    m_sourceCount = 0;
    if (count > 0) {
        m_sourceIndexes = new int[count];
        std::memcpy(m_sourceIndexes, indexes, sizeof(int) * static_cast<size_t>(count));
    }
    m_sourceCount = count;
    return 0;
}

void KXQtEventBus::onQueueEvent(KXWMsgQueueTable* table, void* userData) {
    auto* bus = static_cast<KXQtEventBus*>(userData);
    if (bus == nullptr || table == nullptr) {
        return;
    }
    // The list is set once at start-up, before the callback is registered.
    for (int i = 0; i < bus->m_sourceCount; ++i) {
        bus->drainQueue(bus->m_sourceIndexes[i], table);
    }
}

int KXQtEventBus::drainQueue(int index, KXWMsgQueueTable* table) {
    KXWMsgQueue* queue = KXWMsgQueueTableGet(index, table);
    KXWMsgQueueIter iter;
    // An index without a queue, or a queue without its lock, cannot be walked safely: it is
    // skipped instead of being read while its producers write.
    if (queue == nullptr || KXWMsgQueueIterBegin(queue, &iter) != 0) {
        KXWLogPrint(kLogModule, 2, "KXQtEventBus: queue %d cannot be drained\n", index);
        return 0;
    }
    KXWMsgRecord record;
    while (KXWMsgQueueIterGet(&record.msg, &iter) == 0) {
        // The copy is stored before the signal goes out, because a slot may call takeMessage at
        // once and would otherwise get -3.
        KXWMsgQueuePut(&record.msg, &m_copyQueue);
        emit signalMessageResponse(record.msg.iID, record.msg.iParam0, record.msg.iParam1,
                                   static_cast<long long>(record.msg.llParam));
        KXWMsgQueueIterRemove(&iter);
        KXWMsgQueueIterNext(&iter);
    }
    KXWMsgQueueIterEnd(&iter);
    return 0;
}

int KXQtEventBus::takeMessage(int id, KXWMsg* message) {
    if (m_copyQueue.ring == nullptr) {
        return -1;
    }
    // Whatever non-zero result the search gives is reported as -3.
    return KXWMsgQueueFindById(id, message, 1, &m_copyQueue) == 0 ? 0 : -3;
}

int KXQtEventBus::connectResponse(unsigned id, QObject* receiver, const char* slot) {
    (void)id;
    // No connection type is given besides the unique flag, so Qt decides at each emit: a receiver
    // living in the emitting thread is called directly, another one through its event loop.
    QObject::connect(this, SIGNAL(signalMessageResponse(int, int, int, long long)), receiver, slot,
                     Qt::UniqueConnection);
    return 0;
}

int KXQtEventBus::postMessage(const KXWMsg* message) {
    if (message == nullptr) {
        return 0;
    }
    KXWMsgQueuePut(message, &m_copyQueue);
    emit signalMessageResponse(message->iID, message->iParam0, message->iParam1,
                               static_cast<long long>(message->llParam));
    return 1;
}
