#pragma once

#include <QObject>

#include "util/queue/kxwmsgqueue.h"

// The one road from the core's result queues to the widgets. The core's event flinger thread
// calls onQueueEvent; the bus keeps a copy of each message (so that a slot can take its text
// later by request id) and re-emits its four header values as signalMessageResponse, which Qt
// queues to the receivers on the GUI thread.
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
    KXWMsgQueue m_copyQueue;
    int* m_sourceIndexes = nullptr;
    int m_sourceCount = 0;
};
