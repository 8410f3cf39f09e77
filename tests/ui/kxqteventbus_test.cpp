// The UI event bus against the core's own queues and event flinger thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "ui/kit/kxqteventbus.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

struct Received {
    int id;
    int param0;
    int param1;
    long long value;
    bool onGuiThread;
};

// Records every signal it receives, and the thread it ran on.
class Recorder : public QObject {
    Q_OBJECT

public:
    std::vector<Received> received;

public slots:
    void slotResponse(int iID, int iParam0, int iParam1, long long llParam) {
        received.push_back(
            {iID, iParam0, iParam1, llParam, QThread::currentThread() == qApp->thread()});
    }
};

// A core context with the bus wired as start-up wires it.
class EventBusTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ZorvaAppCreateContext(&m_cell), nullptr);
        static const int kSources[] = {0, 1, 2, 7};
        ASSERT_EQ(m_bus.setSourceQueues(kSources, 4), 0);
        m_bus.connectResponse(0, &m_recorder, SLOT(slotResponse(int, int, int, long long)));
        ASSERT_EQ(
            ZorvaAppRegisterMessageCallback(&m_cell, &KXQtEventBus::onQueueEvent, nullptr, &m_bus),
            0);
    }
    void TearDown() override { ZorvaAppDestroyContext(&m_cell); }

    KXWMsgQueue* queue(int index) { return KXWMsgQueueTableGet(index, m_cell->GetQueueTable()); }
    int put(int index, int id, int param0, int param1, long long value,
            const std::string& text = std::string()) {
        KXWMsgRecord record{};
        record.msg.iID = id;
        record.msg.iParam0 = param0;
        record.msg.iParam1 = param1;
        record.msg.llParam = value;
        record.msg.iDataLen = static_cast<int>(text.size());
        std::memcpy(record.data, text.data(), text.size());
        return KXWMsgQueuePut(&record.msg, queue(index));
    }
    bool waitFor(size_t count) {
        for (int i = 0; i < 500 && m_recorder.received.size() < count; ++i) {
            QTest::qWait(10);
        }
        return m_recorder.received.size() >= count;
    }

    ZorvaAppContext m_cell = nullptr;
    KXQtEventBus m_bus;
    Recorder m_recorder;
};

TEST_F(EventBusTest, EveryMessageOfAQueueIsSignalledOnTheGuiThread) {
    // 130 results on queue 0 all arrive with their fields, on the GUI thread; the copy queue
    // keeps the newest 128, so the two oldest are gone.
    for (int id = 1; id <= 130; ++id) {
        ASSERT_EQ(put(0, id, -id, id * 2, 1000000000000LL + id), 0);
    }
    ASSERT_TRUE(waitFor(130));
    ASSERT_EQ(m_recorder.received.size(), 130u);
    for (int i = 0; i < 130; ++i) {
        const Received& r = m_recorder.received[static_cast<size_t>(i)];
        EXPECT_EQ(r.id, i + 1);
        EXPECT_EQ(r.param0, -(i + 1));
        EXPECT_EQ(r.param1, (i + 1) * 2);
        EXPECT_EQ(r.value, 1000000000000LL + i + 1);
        EXPECT_TRUE(r.onGuiThread);
    }
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, queue(0)), 1);
    KXWMsgRecord out{};
    EXPECT_EQ(m_bus.takeMessage(1, &out.msg), -3);
    EXPECT_EQ(m_bus.takeMessage(2, &out.msg), -3);
    ASSERT_EQ(m_bus.takeMessage(3, &out.msg), 0);
    EXPECT_EQ(out.msg.iParam0, -3);
    EXPECT_EQ(m_bus.takeMessage(3, &out.msg), -3);
    EXPECT_EQ(m_bus.takeMessage(130, &out.msg), 0);
}

TEST_F(EventBusTest, SameIdComesOutOlderThenNewer) {
    // Two results under one id are taken oldest first, then nothing is left.
    ASSERT_EQ(put(1, 77, 1, 0, 0, "older"), 0);
    ASSERT_EQ(put(1, 77, 2, 0, 0, "newer"), 0);
    ASSERT_TRUE(waitFor(2));
    KXWMsgRecord out{};
    ASSERT_EQ(m_bus.takeMessage(77, &out.msg), 0);
    EXPECT_EQ(std::string(out.data, static_cast<size_t>(out.msg.iDataLen)), "older");
    ASSERT_EQ(m_bus.takeMessage(77, &out.msg), 0);
    EXPECT_EQ(std::string(out.data, static_cast<size_t>(out.msg.iDataLen)), "newer");
    EXPECT_EQ(m_bus.takeMessage(77, &out.msg), -3);
}

TEST_F(EventBusTest, InternalQueuesNeverReachTheBus) {
    // Messages of queues 3 to 6 and 8 stay where they are, even when a put on queue 0 makes
    // the flinger drain.
    for (int index : {3, 4, 5, 6, 8}) {
        ASSERT_EQ(put(index, 500 + index, 0, 0, 0), 0);
    }
    ASSERT_EQ(put(0, 9, 0, 0, 0), 0);
    ASSERT_TRUE(waitFor(1));
    QTest::qWait(100);
    ASSERT_EQ(m_recorder.received.size(), 1u);
    EXPECT_EQ(m_recorder.received[0].id, 9);
    for (int index : {3, 4, 5, 6, 8}) {
        EXPECT_EQ(KXWMsgQueueCount(queue(index)), 1) << index;
    }
}

TEST_F(EventBusTest, AlbumTextOf500BytesComesBackWhole) {
    // A 500-byte text on the album queue keeps all its bytes in the copy.
    std::string text(500, 'a');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(put(2, 42, 0, 0, 0, text), 0);
    ASSERT_TRUE(waitFor(1));
    KXWMsgRecord out{};
    ASSERT_EQ(m_bus.takeMessage(42, &out.msg), 0);
    ASSERT_EQ(out.msg.iDataLen, 500);
    EXPECT_EQ(std::string(out.data, 500), text);
}

TEST_F(EventBusTest, SlotBoundTwiceRunsOnce) {
    // Binding the same slot again adds no second connection.
    m_bus.connectResponse(5, &m_recorder, SLOT(slotResponse(int, int, int, long long)));
    m_bus.connectResponse(6, &m_recorder, SLOT(slotResponse(int, int, int, long long)));
    ASSERT_EQ(put(0, 11, 0, 0, 0), 0);
    ASSERT_TRUE(waitFor(1));
    QTest::qWait(100);
    EXPECT_EQ(m_recorder.received.size(), 1u);
}

// Puts a result with that id and value; while the queue is full, waits for the flinger to make
// room (the core's queues drop their oldest message instead).
void putWaiting(KXWMsgQueue* queue, int id) {
    KXWMsg msg{};
    msg.iID = id;
    msg.llParam = id;
    while (KXWMsgQueuePutNoDrop(&msg, queue) == -2) {
        std::this_thread::yield();
    }
}

// Waits, on the calling thread, until the queue is empty: the flinger has drained it.
bool drainedBy(KXWMsgQueue* queue, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (KXWMsgQueueIsEmpty(1, queue) == 0) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Runs a hook inside the slot, once, for the message with that id.
class HookedRecorder : public Recorder {
    Q_OBJECT

public:
    int hookId = 0;
    std::function<void()> hook;

public slots:
    void slotHooked(int iID, int iParam0, int iParam1, long long llParam) {
        slotResponse(iID, iParam0, iParam1, llParam);
        if (iID == hookId && hook) {
            auto run = std::move(hook);
            hook = nullptr;
            run();
        }
    }
};

TEST_F(EventBusTest, ResultsFromAnotherThreadArriveInOrderThroughABacklog) {
    // 6000 results put by another thread while the GUI thread handles no events pile up behind
    // the GUI thread; halfway through their delivery a slot makes 300 more arrive. All of them
    // reach the slot on the GUI thread, each once, in the order they were put.
    HookedRecorder recorder;
    constexpr int kFirst = 6000;
    constexpr int kMore = 300;
    recorder.hookId = kFirst / 2;
    recorder.hook = [&] {
        for (int id = kFirst + 1; id <= kFirst + kMore; ++id) {
            putWaiting(queue(0), id);
        }
        // The flinger takes them off the core's queue while this slot still runs.
        ASSERT_TRUE(drainedBy(queue(0), 10000));
    };
    m_bus.connectResponse(0, &recorder, SLOT(slotHooked(int, int, int, long long)));
    KXWMsgQueue* source = queue(0);
    std::thread producer([source] {
        for (int id = 1; id <= kFirst; ++id) {
            putWaiting(source, id);
        }
    });
    producer.join();
    ASSERT_TRUE(drainedBy(source, 10000));
    constexpr size_t kAll = kFirst + kMore;
    for (int i = 0; i < 1000 && recorder.received.size() < kAll; ++i) {
        QTest::qWait(10);
    }
    ASSERT_EQ(recorder.received.size(), kAll);
    for (size_t i = 0; i < kAll; ++i) {
        const Received& r = recorder.received[i];
        ASSERT_EQ(r.id, static_cast<int>(i + 1));
        ASSERT_EQ(r.value, static_cast<long long>(i + 1));
        ASSERT_TRUE(r.onGuiThread);
    }
}

TEST_F(EventBusTest, ASlotInItsOwnEventLoopStillReceivesLaterResults) {
    // A slot that opens an event loop of its own (as a modal dialog does) for result 1 sees
    // result 2, put while it waits, before it returns.
    HookedRecorder recorder;
    bool secondInside = false;
    recorder.hookId = 1;
    recorder.hook = [&] {
        QEventLoop loop;
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        QMetaObject::Connection seen = QObject::connect(
            &m_bus, &KXQtEventBus::signalMessageResponse, &loop, [&](int iID, int, int, long long) {
                if (iID == 2) {
                    loop.quit();
                }
            });
        ASSERT_EQ(put(0, 2, 0, 0, 0), 0);
        giveUp.start(10000);
        loop.exec();
        QObject::disconnect(seen);
        secondInside = recorder.received.size() == 2;
    };
    m_bus.connectResponse(0, &recorder, SLOT(slotHooked(int, int, int, long long)));
    ASSERT_EQ(put(0, 1, 0, 0, 0), 0);
    for (int i = 0; i < 1000 && recorder.received.size() < 2; ++i) {
        QTest::qWait(10);
    }
    ASSERT_EQ(recorder.received.size(), 2u);
    EXPECT_EQ(recorder.received[0].id, 1);
    EXPECT_EQ(recorder.received[1].id, 2);
    EXPECT_TRUE(secondInside);
}

TEST(EventBusAloneTest, EmptySourceListAndPostMessage) {
    // With no source queue the drain reads nothing; postMessage keeps and signals its message.
    KXQtEventBus bus;
    KXWMsgQueueTable table{};
    KXWMsgQueue source{};
    ASSERT_EQ(KXWMsgQueueInit(1, 1, 8, 32, &source), 0);
    table.queues[0] = &source;
    ASSERT_EQ(KXWMsgQueuePost(1, 0, 0, 0, 0, &source), 0);
    KXQtEventBus::onQueueEvent(&table, &bus);
    EXPECT_EQ(KXWMsgQueueCount(&source), 1);
    // An index without a queue is passed over.
    const int sources[] = {5, 0};
    ASSERT_EQ(bus.setSourceQueues(sources, 2), 0);
    Recorder recorder;
    bus.connectResponse(0, &recorder, SLOT(slotResponse(int, int, int, long long)));
    KXQtEventBus::onQueueEvent(&table, &bus);
    EXPECT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(KXWMsgQueueIsEmpty(1, &source), 1);

    KXWMsg message{};
    message.iID = 3;
    message.iParam0 = 4;
    EXPECT_EQ(bus.postMessage(&message), 1);
    EXPECT_EQ(recorder.received.size(), 2u);
    KXWMsgRecord out{};
    EXPECT_EQ(bus.takeMessage(3, &out.msg), 0);
    EXPECT_EQ(out.msg.iParam0, 4);
    KXWMsgQueueDestroy(&source);
}

}  // namespace

#include "kxqteventbus_test.moc"
