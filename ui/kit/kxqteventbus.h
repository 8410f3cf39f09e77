#pragma once

#include <QObject>
#include <cstdint>
#include <mutex>
#include <vector>

#include "util/queue/kxwmsgqueue.h"

// The one road from the core's result queues to the widgets. The core's event flinger thread
// calls onQueueEvent; the bus keeps a copy of each message (so that a slot can take its text
// later by request id) and re-emits its four header values as signalMessageResponse on the GUI
// thread. A drain on another thread does not queue one Qt event per message: it appends the
// headers to a waiting list and posts one call to the bus's own thread, which emits everything
// waiting, oldest first. Called on the bus's thread, the drain emits at once.
class KXQtEventBus : public QObject {
    Q_OBJECT

public:
    // Copies wait in a locked, overwrite-oldest queue of this many messages.
    static constexpr int kCopyCapacity = 128;
    // The largest payload a copy keeps: the album and alert-out texts reach 512 bytes, and a
    // smaller copy queue would lose them.
    static constexpr int kCopyMaxPayload = 512;

    KXQtEventBus();
    ~KXQtEventBus() override;

    // Replaces the list of queue indexes the drain walks, in order. 0, or -1 for a negative
    // count or a null array with a count.
    int setSourceQueues(const int* indexes, int count);
    // The flinger's loop callback; userData is the bus.
    static void onQueueEvent(KXWMsgQueueTable* table, void* userData);
    // The oldest unconsumed copy with that id, header and payload, into message (544 bytes
    // suffice); it is consumed. 0, -3 when no copy has that id, -1 without a copy queue.
    int takeMessage(int id, KXWMsg* message);
    // Binds the receiver's slot (SLOT() form) to signalMessageResponse once: binding again is
    // harmless. The id is not used: the slot filters. 0.
    int connectResponse(unsigned id, QObject* receiver, const char* slot);
    // Keeps a copy of the message and emits its signal. 1.
    int postMessage(const KXWMsg* message);
    // The drain of one queue of the table. 0.
    int drainQueue(int index, KXWMsgQueueTable* table);

signals:
    void signalMessageResponse(int iID, int iParam0, int iParam1, long long llParam);

private:
    struct Header {
        int32_t id;
        int32_t param0;
        int32_t param1;
        int64_t value;
    };
    // Keeps the copy and hands the header to the receivers.
    void deliver(const KXWMsg& message);
    // Runs on the bus's thread: emits the waiting headers in the order they came.
    void emitWaiting();

    KXWMsgQueue m_copyQueue;
    // Headers waiting for the bus's thread; m_waitingHead is the next one to emit. The list
    // keeps its storage between passes, so a pass allocates nothing once it has grown.
    std::mutex m_waitingLock;
    std::vector<Header> m_waiting;
    size_t m_waitingHead = 0;
    // A call to emitWaiting is posted and has not started yet.
    bool m_emitPosted = false;
    int* m_sourceIndexes = nullptr;
    int m_sourceCount = 0;
};
