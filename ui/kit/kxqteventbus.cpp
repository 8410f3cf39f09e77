#include "ui/kit/kxqteventbus.h"

#include <QMetaObject>
#include <QThread>
#include <cstddef>
#include <cstring>

#include "util/base/kxwlog.h"

namespace {
constexpr int kLogModule = 19;
// Emitted headers kept at the front of a list that is not yet empty before they are dropped.
constexpr size_t kCompactAfter = 4096;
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
        deliver(record.msg);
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
    (void)id;
    QObject::connect(this, SIGNAL(signalMessageResponse(int, int, int, long long)), receiver, slot,
                     Qt::UniqueConnection);
    return 0;
}

int KXQtEventBus::postMessage(const KXWMsg* message) {
    if (message == nullptr) {
        return 0;
    }
    deliver(*message);
    return 1;
}

void KXQtEventBus::deliver(const KXWMsg& message) {
    // The copy is stored before the header can reach a slot, so the slot always finds it.
    KXWMsgQueuePut(&message, &m_copyQueue);
    if (QThread::currentThread() == thread()) {
        emit signalMessageResponse(message.iID, message.iParam0, message.iParam1,
                                   static_cast<long long>(message.llParam));
        return;
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_waitingLock);
        m_waiting.push_back(Header{message.iID, message.iParam0, message.iParam1,
                                   static_cast<int64_t>(message.llParam)});
        post = !m_emitPosted;
        m_emitPosted = true;
    }
    if (post) {
        QMetaObject::invokeMethod(
            this, [this] { emitWaiting(); }, Qt::QueuedConnection);
    }
}

void KXQtEventBus::emitWaiting() {
    size_t count = 0;
    {
        // From here on a new header needs a new call: a slot may run an event loop of its own
        // (a modal dialog), and the headers that come meanwhile must not wait for it to end.
        // That call takes them from the same list, so the order holds either way.
        std::lock_guard<std::mutex> guard(m_waitingLock);
        m_emitPosted = false;
        count = m_waiting.size() - m_waitingHead;
    }
    // Only what waited when the call began: what comes meanwhile goes to the next call, so that
    // input and paint events get their turn while results keep streaming in.
    for (; count > 0; --count) {
        Header header{};
        {
            std::lock_guard<std::mutex> guard(m_waitingLock);
            if (m_waitingHead == m_waiting.size()) {
                break;
            }
            header = m_waiting[m_waitingHead++];
        }
        emit signalMessageResponse(header.id, header.param0, header.param1,
                                   static_cast<long long>(header.value));
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_waitingLock);
        if (m_waitingHead == m_waiting.size()) {
            m_waiting.clear();
            m_waitingHead = 0;
        } else {
            // A list that never empties under a steady stream still drops what was emitted.
            if (m_waitingHead >= kCompactAfter) {
                m_waiting.erase(m_waiting.begin(),
                                m_waiting.begin() + static_cast<std::ptrdiff_t>(m_waitingHead));
                m_waitingHead = 0;
            }
            if (!m_emitPosted) {
                m_emitPosted = true;
                post = true;
            }
        }
    }
    if (post) {
        QMetaObject::invokeMethod(
            this, [this] { emitWaiting(); }, Qt::QueuedConnection);
    }
}
