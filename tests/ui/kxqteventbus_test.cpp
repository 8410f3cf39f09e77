// The UI event bus against the core's own queues and event flinger thread.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <cstring>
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
