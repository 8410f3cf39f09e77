// The screens' harness: the recording stand-in of the application API behind the real
// application object, its event bus and a result slot.
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "ui/app/zorvaappglobals.h"

namespace {

using uitest::ApiCall;
using uitest::AppApiDouble;

// A screen's result slot as the screens write it: it acts only on the id it stored.
class ResultScreen : public QObject {
    Q_OBJECT

public:
    uint32_t storedId = 0;
    std::vector<std::vector<long long>> results;
    bool onGuiThread = true;

public slots:
    void slotResponse(int iID, int iParam0, int iParam1, long long llParam) {
        if (static_cast<uint32_t>(iID) != storedId) {
            return;
        }
        storedId = 0;
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        results.push_back({iID, iParam0, iParam1, llParam});
    }
};

class AppApiDoubleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The application object exactly as main() makes it: it creates the (stand-in) context
        // and wires its event bus to the flinger through ZorvaAppRegisterMessageCallback.
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override { api().reset(); }
    static AppApiDouble& api() { return AppApiDouble::instance(); }
    static ZorvaAppContext* context() { return ZorvaAppGlobals::instance()->appContext(); }

    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
};

TEST_F(AppApiDoubleTest, InitWiresTheBusThroughTheStandIn) {
    // The application object's start-up went through the stand-in: context, folders, bus.
    ZorvaAppGlobals::instance();
    ASSERT_NE(context(), nullptr);
    EXPECT_TRUE(api().owns(context()));
    EXPECT_NE(api().flinger(), nullptr);
    EXPECT_STREQ(ZorvaAppGetDataPath(context()), ZorvaAppGlobals::instance()->dataFolder());
}

TEST_F(AppApiDoubleTest, CallsAreRecordedInOrderWithTheirArguments) {
    // Each call is kept with its arguments; scripted submit codes and ids are handed out in the
    // order they were given, then the generator's ids.
    api().scriptSubmit("ZorvaAppLoginPrivate", -3, 0x01000077u);
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
    EXPECT_EQ(ZorvaAppLoginPrivate(context(), &first, "admin", "secret", 1, 0), -3);
    EXPECT_EQ(first, 0x01000077u);
    EXPECT_EQ(ZorvaAppLoginPrivate(context(), &second, "admin", nullptr, 0, 1), 0);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(second >> 24, 1u);
    const std::vector<int64_t> stamps = {1700000000000, -1};
    EXPECT_EQ(ZorvaAppCloudDeleteEvents(context(), &third, "DEV1", stamps.data(), 2), 0);
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(api().lastRequestId(), third);

    const std::vector<ApiCall> calls = api().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "ZorvaAppLoginPrivate");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"admin", "secret", "1", "0"}));
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"admin", "(null)", "0", "1"}));
    EXPECT_EQ(calls[2].function, "ZorvaAppCloudDeleteEvents");
    ASSERT_EQ(calls[2].arguments.size(), 3u);
    EXPECT_EQ(calls[2].arguments[0], "DEV1");
    EXPECT_EQ(calls[2].arguments[1], "1700000000000,-1");
    EXPECT_EQ(calls[2].arguments[2], "2");
    EXPECT_EQ(api().callsOf("ZorvaAppLoginPrivate").size(), 2u);

    // A handle the stand-in did not make is refused as the core refuses it, and still recorded.
    ZorvaAppContext empty = nullptr;
    uint32_t none = 0;
    EXPECT_EQ(ZorvaAppLogout(&empty, &none), -1);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(api().calls().back().function, "ZorvaAppLogout");
}

TEST_F(AppApiDoubleTest, ScriptedResultReachesTheBoundSlotOnTheGuiThread) {
    // A result posted on queue 0 travels flinger, bus and queued signal to the slot on the GUI
    // thread; one with another id is ignored by the slot, and the bus keeps its text.
    ResultScreen screen;
    uint32_t id = 0;
    ASSERT_EQ(ZorvaAppLogout(context(), &id), 0);
    screen.storedId = id;
    ZorvaAppGlobals::instance()->connectResponseSlot(id, &screen,
                                                     SLOT(slotResponse(int, int, int, long long)));

    ASSERT_EQ(api().postResult(id + 100, 0, 0, 0), 0);
    ASSERT_EQ(api().postResult(id, -10, 7, -64321LL, "peer"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !screen.results.empty(); }));
    // The other id came first and was passed over.
    ASSERT_EQ(screen.results.size(), 1u);
    EXPECT_EQ(screen.results[0], (std::vector<long long>{static_cast<int>(id), -10, 7, -64321LL}));
    EXPECT_TRUE(screen.onGuiThread);
    EXPECT_EQ(screen.storedId, 0u);

    KXWMsgRecord copy{};
    ASSERT_EQ(ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &copy.msg), 0);
    EXPECT_STREQ(copy.data, "peer");

    // The alert queue takes texts up to 511 bytes; the app queue refuses one beyond its 32.
    EXPECT_EQ(api().postResult(id, 0, 0, 0, std::string(300, 'a'), 7), 0);
    EXPECT_EQ(api().postResult(id, 0, 0, 0, std::string(40, 'a'), 0), -1);
    EXPECT_EQ(api().postResult(id, 0, 0, 0, {}, 5), -1);
}

TEST_F(AppApiDoubleTest, StoredTextIsReadOnceThenTheDefaultText) {
    // errorText of a stored id gives its text, code and kind once; then the core's text of a
    // missing record with code -1; a negative value gives the core's text of that code.
    api().storeText(3, -7, 2, "设备离线");
    int code = 0;
    int type = 0;
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    EXPECT_EQ(globals->errorText(3, &code, &type), QStringLiteral("设备离线"));
    EXPECT_EQ(code, -7);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(globals->errorText(3, &code, &type), QStringLiteral("操作失败"));
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(globals->errorText(-2, nullptr, nullptr).isEmpty());
    EXPECT_NE(globals->errorText(-2, nullptr, nullptr), QStringLiteral("操作失败"));
}

}  // namespace

#include "appapidouble_test.moc"
