#pragma once

// The tour-group page over the recording stand-in of the application API and a real device list
// store seeded with groups: results go through the real bus, and the delete question is answered
// from a timer while its dialog runs.
#include "tour/tourgroup_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/toasts.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/tour/tourroundtabwidget.h"
#include "ui/tour/zorvatourgroupitemdelegate.h"

namespace tourtest {

// Answers the next titled dialog that runs modally with a code, and keeps what it showed.
class DialogAnswer : public QObject {
public:
    explicit DialogAnswer(int code) : m_code(code) {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(20);
    }
    std::function<void()> beforeAnswer;
    bool seen = false;
    QString title;
    QString text;

private:
    void poll() {
        auto* dialog = qobject_cast<KXTitleStyleDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        m_timer.stop();
        seen = true;
        title = dialog->findChild<QLabel*>(QStringLiteral("labelTitle"))->text();
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("labelText"))) {
            text = label->text();
        }
        if (beforeAnswer) {
            beforeAnswer();
        }
        dialog->done(m_code);
    }
    QTimer m_timer;
    int m_code;
};

class PageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        api().coreObjects().deviceList = &tree.context;
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        page = std::make_unique<TourRoundTabWidget>();
        page->resize(990, 680);
    }
    void TearDown() override {
        page.reset();
        dropToasts();
        QCoreApplication::removeTranslator(translator.get());
        api().reset();
    }

    static uitest::AppApiDouble& api() { return uitest::AppApiDouble::instance(); }
    static int count(const char* function) {
        return static_cast<int>(api().callsOf(function).size());
    }
    // The first argument of the last call of a function.
    static std::string lastArgument(const char* function) {
        const std::vector<uitest::ApiCall> calls = api().callsOf(function);
        return calls.empty() || calls.back().arguments.empty() ? std::string("none")
                                                               : calls.back().arguments.front();
    }
    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
    // A result through the queue and the bus, and the loop run until it has been handled.
    void post(uint32_t id, int code, int param1, long long value) {
        ASSERT_EQ(api().postResult(id, code, param1, value), 0);
        const uint32_t marker = 0x7D000000u + ++markers;
        ASSERT_EQ(api().postResult(marker, 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] {
            KXWMsgRecord msg{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(marker),
                                                               &msg.msg) == 0;
        }));
        QCoreApplication::processEvents();
    }
    // The id of the last call of a function: the stand-in uses the scripts of a function in
    // the order they were given, one per call.
    uint32_t idOfLastCall(const char* function) {
        const std::vector<uint32_t>& ids = scripted[function];
        const size_t calls = api().callsOf(function).size();
        return calls > 0 && calls <= ids.size() ? ids[calls - 1] : api().lastRequestId();
    }
    // Answers the last request of a function.
    void answerLast(const char* function, int code, int param1, long long value) {
        ASSERT_GT(count(function), 0) << function;
        post(idOfLastCall(function), code, param1, value);
    }
    // Scripts the next call of a function with an id of the test's own, so answers can name it.
    uint32_t expectCall(const char* function) {
        const uint32_t id = 0x6C000000u + ++ids;
        api().scriptSubmit(function, 0, id);
        scripted[function].push_back(id);
        return id;
    }
    // The core refuses to queue the next call of a function.
    void refuseNext(const char* function, int code) {
        api().scriptSubmit(function, code);
        scripted[function].push_back(0);
    }

    // Shows the page and answers its list load with the store as it is.
    void showLoaded() {
        expectCall("ZorvaAppGetTourGroupList");
        expectCall("ZorvaAppGetTourDeviceInGroup");
        page->show();
        QCoreApplication::processEvents();
        ASSERT_EQ(count("ZorvaAppGetTourGroupList"), 1);
        answerLast("ZorvaAppGetTourGroupList", 0, 0, 0);
    }
    // Answers the device list of the group whose devices were asked for last.
    void answerDevices(int groupId) { answerLast("ZorvaAppGetTourDeviceInGroup", 0, groupId, 0); }

    template <typename T>
    T* child(const char* name) {
        T* found = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QString label(const char* name) { return child<QLabel>(name)->text(); }
    int treePage() { return child<QStackedWidget>("stackedWidgetGroupTree")->currentIndex(); }
    int infoPage() { return child<QStackedWidget>("stackedWidgetInfo")->currentIndex(); }
    QModelIndex groupRow(int row) { return page->groupModel()->index(row, 0); }
    int rowOf(int groupId) {
        for (int row = 0; row < page->groupModel()->rowCount(); ++row) {
            if (groupRow(row).data(TourRoundTabWidget::kRoleGroupId).toInt() == groupId) {
                return row;
            }
        }
        return -1;
    }
    int selectedGroupId() {
        const QModelIndexList rows = page->groupView()->selectionModel()->selectedRows(0);
        return rows.size() == 1 ? rows.front().data(TourRoundTabWidget::kRoleGroupId).toInt()
                                : -100;
    }
    static bool toastShows(const QString& text) { return uitest::toastShows(text); }
    static void dropToasts() { uitest::dropToasts(); }
    bool pageEnabled() { return page->isEnabled() && page->loadingCount() == 0; }

    // Three groups: 3 with two devices, 5 with none, 8 with three.
    void seedThree() {
        seedGroup(&tree.context, 3, "south yard", 4, 30, {{"c1", "D c1", 1}, {"c2", "D c2", 2}});
        seedGroup(&tree.context, 5, "empty", 9, 45, {});
        seedGroup(&tree.context, 8, "north gate", 16, 60,
                  {{"c9", "D c9", 1}, {"c4", "D c4", 2}, {"c7", "D c7", 3}});
    }
    KXWZorvaTourGroup_s* storeGroup(int id) { return tree.context.FindTourGroup(id); }
    int storeCount() { return tree.context.GetTourGroupList()->Count(); }

    devicetreetest::TreeBuilder tree;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<TourRoundTabWidget> page;
    std::map<std::string, std::vector<uint32_t>> scripted;
    uint32_t ids = 0;
    uint32_t markers = 0;
};

}  // namespace tourtest
