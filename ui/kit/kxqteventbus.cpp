#include "ui/kit/kxqteventbus.h"

#include <QMetaMethod>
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
        {
            // The copy and the signal together, apart from a binding (see connectResponse).
            std::lock_guard<std::recursive_mutex> guard(m_emitLock);
            KXWMsgQueuePut(&record.msg, &m_copyQueue);
            emit signalMessageResponse(record.msg.iID, record.msg.iParam0, record.msg.iParam1,
                                       static_cast<long long>(record.msg.llParam));
        }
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
    return KXWMsgQueueFindById(id, message, 1, &m_copyQueue) == 0 ? 0 : -3;
}

int KXQtEventBus::connectResponse(unsigned id, QObject* receiver, const char* slot) {
    // A widget sends its request and then binds its slot. On a loaded machine the core can
    // answer in between: the signal then went out while the slot was not bound, and only the
    // copy is left. Signals go out under the same lock as this binding, so a copy of `id` found
    // here was signalled before it: the new binding is served that answer, queued as the signal
    // would have been. A slot that was bound already got it from the signal itself.
    std::lock_guard<std::recursive_mutex> guard(m_emitLock);
    const QMetaObject::Connection bound =
        QObject::connect(this, SIGNAL(signalMessageResponse(int, int, int, long long)), receiver,
                         slot, Qt::UniqueConnection);
    KXWMsgRecord missed{};
    if (!bound || receiver == nullptr || slot == nullptr || slot[0] == '\0' ||
        m_copyQueue.ring == nullptr ||
        KXWMsgQueueFindById(static_cast<int32_t>(id), &missed.msg, 0, &m_copyQueue) != 0) {
        return 0;
    }
    const QMetaObject* meta = receiver->metaObject();
    const int index = meta->indexOfMethod(QMetaObject::normalizedSignature(slot + 1).constData());
    if (index < 0) {
        return 0;
    }
    const QMetaMethod method = meta->method(index);
    const int answerId = missed.msg.iID;
    const int param0 = missed.msg.iParam0;
    const int param1 = missed.msg.iParam1;
    const long long value = static_cast<long long>(missed.msg.llParam);
    // The slot takes the signal's first arguments, as a binding of fewer arguments does; an
    // empty argument is none.
    const QGenericArgument given[] = {Q_ARG(int, answerId), Q_ARG(int, param0),
                                      Q_ARG(int, param1), Q_ARG(long long, value)};
    auto argument = [&](int i) {
        return i < method.parameterCount() ? given[i] : QGenericArgument();
    };
    method.invoke(receiver, Qt::QueuedConnection, argument(0), argument(1), argument(2),
                  argument(3));
    return 0;
}

int KXQtEventBus::postMessage(const KXWMsg* message) {
    if (message == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(m_emitLock);
    KXWMsgQueuePut(message, &m_copyQueue);
    emit signalMessageResponse(message->iID, message->iParam0, message->iParam1,
                               static_cast<long long>(message->llParam));
    return 1;
}
