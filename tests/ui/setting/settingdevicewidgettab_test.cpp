// The add-device panel on the stand-in of the application API: construction, the LAN scan and
// its list, binding a row by IP with the devices' default credentials and its result, the page
// switches, column widths, and screenshots of each page on the test's X server.
#include "ui/setting/settingdevicewidgettab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"
#include "support/appapidouble.h"
#include "support/eventually.h"
#include "tests/support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "ui/kit/kxheaderview.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/setting/settingadddevicedialog.h"
#include "ui/setting/settingdevicetreemodel.h"
#include "ui/setting/settingscanningdevicedelegate.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

using Model = SettingDeviceTreeModel;
using uitest::AppApiDouble;

// Takes the values in the order MAC, name, IP, port. The name goes into szTypeText, and
// ScanFillsTheList expects to find that text in column 2, while the type column 3 stays empty.
DiscoverResult record(uint64_t mac, const char* name, const char* ip, int port) {
    DiscoverResult r;
    // The whole record is zeroed first, so a field not set below reads as 0 or as an empty string
    // instead of stack garbage.
    std::memset(&r, 0, sizeof(r));
    r.llMac = mac;
    r.iState = 1;
    r.iPort = port;
    // snprintf cuts a text that is too long at the size of the field and still ends it with a zero
    // byte.
    std::snprintf(r.szTypeText, sizeof(r.szTypeText), "%s", name);
    std::snprintf(r.szIP, sizeof(r.szIP), "%s", ip);
    return r;
}

// The panel's form widgets, looked up by their object names.
struct Form {
    // The panel owns the widgets behind these pointers. They dangle once that panel is destroyed,
    // so a Form is good for one panel and has to be looked up again for the next.
    QPushButton* btnAddByID = nullptr;
    QAbstractButton* btnAddedDevice = nullptr;
    QPushButton* btnBatchAdd = nullptr;
    QPushButton* btnDevIdAdd = nullptr;
    QPushButton* btnDevMove = nullptr;
    QPushButton* btnInputDevId = nullptr;
    QPushButton* btnReAdd = nullptr;
    QPushButton* btnReturnScannedPage = nullptr;
    QPushButton* btnScanRefresh = nullptr;
    QAbstractButton* btnUnaddedDevice = nullptr;
    QStackedWidget* controlStackedWidget = nullptr;
    QTreeView* deviceTreeView = nullptr;
    QStackedWidget* listStackedWidget = nullptr;
    ZorvaDeviceTreeWidget* regionTreeWidget = nullptr;
    QTreeView* scanningTreeView = nullptr;
    QStackedWidget* stackedWidget = nullptr;
};

// findChild searches the whole tree below the panel and matches both the type and the object name.
// It gives null when either differs, so renaming a widget in the form, or changing its class, has
// to be followed here.
Form findForm(QWidget* w) {
    Form f;
    f.btnAddByID = w->findChild<QPushButton*>("btnAddByID");
    f.btnAddedDevice = w->findChild<QAbstractButton*>("btnAddedDevice");
    f.btnBatchAdd = w->findChild<QPushButton*>("btnBatchAdd");
    f.btnDevIdAdd = w->findChild<QPushButton*>("btnDevIdAdd");
    f.btnDevMove = w->findChild<QPushButton*>("btnDevMove");
    f.btnInputDevId = w->findChild<QPushButton*>("btnInputDevId");
    f.btnReAdd = w->findChild<QPushButton*>("btnReAdd");
    f.btnReturnScannedPage = w->findChild<QPushButton*>("btnReturnScannedPage");
    f.btnScanRefresh = w->findChild<QPushButton*>("btnScanRefresh");
    f.btnUnaddedDevice = w->findChild<QAbstractButton*>("btnUnaddedDevice");
    f.controlStackedWidget = w->findChild<QStackedWidget*>("controlStackedWidget");
    f.deviceTreeView = w->findChild<QTreeView*>("deviceTreeView");
    f.listStackedWidget = w->findChild<QStackedWidget*>("listStackedWidget");
    f.regionTreeWidget = w->findChild<ZorvaDeviceTreeWidget*>("regionTreeWidget");
    f.scanningTreeView = w->findChild<QTreeView*>("scanningTreeView");
    f.stackedWidget = w->findChild<QStackedWidget*>("stackedWidget");
    return f;
}

// Each test starts from a reset API double holding one project and two discovered devices, then
// makes its own panel. Requests the panel submits are recorded by the double and stay open until
// the test answers them with post(), which is how the tests look at the states between a click and
// its result.
class AddDevicePanelTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        // The globals belong to the process, so they are initialised just when no application
        // context exists yet. Another suite in the same binary may already have done it.
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }

    // Order matters here. The translator is installed before a panel exists because the tests
    // compare Chinese header and title texts. The double is reset and the bus drained before the
    // new account, project and scan answer are set, so that messages left by an earlier test are
    // gone by then.
    void SetUp() override {
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        api().reset();
        settle();
        api().coreObjects().loginKind = 1;
        // The project is handed to the cache as a raw pointer and is not touched or deleted by the
        // fixture afterwards.
        auto* project = new ZorvaProject;
        std::snprintf(project->ProjectID, sizeof(project->ProjectID), "%s", "proj-1");
        // The bind test expects this project's ID as the first of the compared bind arguments,
        // because it is the first project in the cache.
        ASSERT_EQ(cache.AddProject(project, nullptr, 1), 0);
        api().coreObjects().projectList = &cache;
        // The MACs come back as the row keys of column 0. The two ports differ so that a bind of
        // row 1 can be told from one of row 0 by its 8080.
        api().coreObjects().discovered = {record(0x0011223344AAull, "Front door", "10.0.0.7", 80),
                                          record(0x0011223344BBull, "Yard", "10.0.0.8", 8080)};
        // Kept equal to the number of records above. A test that changes the list changes this as
        // well, as ScanFillsTheList does with an empty list and 0.
        api().coreObjects().discoveredAnswer = 2;
    }

    // The panel goes first. Removing a translator sends a language change to the top-level
    // widgets, and the panel should neither see that nor outlive the state of the double it works
    // on.
    void TearDown() override {
        panel.reset();
        QCoreApplication::removeTranslator(translator.get());
        api().reset();
    }

    // Shows a new panel at the screen's corner and waits until it is exposed, since the
    // screenshots and the real clicks need it on the X server. The form is looked up again because
    // the old pointers belong to the previous panel. A failed ASSERT here leaves this helper, not
    // the test that called it.
    void makePanel() {
        panel = std::make_unique<SettingDeviceWidgetTab>();
        panel->move(0, 0);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        form = findForm(panel.get());
    }

    static AppApiDouble& api() { return AppApiDouble::instance(); }
    Form* ui() { return &form; }

    // Runs the event loop before each look at the condition, so that bus messages and queued
    // signals can reach the panel in between. It returns false when the condition has not come
    // true in the time eventually() allows.
    static bool pumpUntil(const std::function<bool()>& condition) {
        return testenv::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }
    // Plays the core's answer to the request with this id. It returns after settle(), so the panel
    // has handled the result and the caller can check its state directly. For a failure, param1
    // may carry the key of a text stored in the double, as 77 does in BindResultsMarkTheirRow.
    void post(uint32_t id, int code, int param1, long long value) {
        ASSERT_EQ(api().postResult(id, code, param1, value), 0);
        settle();
    }
    // Runs the loop until a marker posted after everything else has gone through the bus.
    void settle() {
        // The counter is raised before use, so the first marker of a test is 0x7E000001 and the
        // next 0x7E000002. A fresh id for each call means that a marker from an earlier call
        // cannot end this wait.
        const uint32_t marker = 0x7E000000u + ++markers;
        ASSERT_EQ(api().postResult(marker, 0, 0, 0), 0);
        // takeBusMessage gives 0 once the marker has arrived. What was posted before it has then
        // passed through the bus too.
        ASSERT_TRUE(pumpUntil([&] {
            KXWMsgRecord msg{};
            return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(marker),
                                                               &msg.msg) == 0;
        }));
        // One more pass for events that the handlers of those last messages posted themselves.
        QCoreApplication::processEvents();
    }

    // QTest delivers the click inside this process, so the button's slots have run by the time
    // mouseClick returns. The event pass afterwards handles what they queued.
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCoreApplication::processEvents();
    }

    // A panel that has no overlay object yet counts as not showing one, which lets Construction
    // ask before a scan was started.
    bool overlayShown() {
        return panel->loadingOverlay() != nullptr && panel->loadingOverlay()->isVisible();
    }

    // Opens the scan page and answers the scan with the records set up.
    void scan() {
        // The post below answers the latest request, so the discovery must be the last thing the
        // click submits. The ASSERT first makes sure that a discovery was submitted at all.
        click(ui()->btnUnaddedDevice);
        ASSERT_FALSE(api().callsOf("ZorvaAppDevDiscover").empty());
        post(api().lastRequestId(), 0, 0, 0);
        ASSERT_EQ(panel->scannedModel()->rowCount(), int(api().coreObjects().discovered.size()));
        // The delegate finds its add button where it last painted it. Without a paint of the new
        // rows, a clickAdd() right after the scan could miss.
        ui()->scanningTreeView->viewport()->repaint();
    }

    // A point 15 pixels into the add cell, halfway down the row, in viewport coordinates. With the
    // widths checked in ColumnWidths, column 5 starts at 40 + 64 + 280 + 160 + 184 = 728, so in an
    // unscrolled list x is 743.
    QPoint addButtonPoint(int row) {
        const QRect rect = ui()->scanningTreeView->visualRect(panel->scannedModel()->index(row, 5));
        return QPoint(rect.left() + 15, rect.center().y());
    }
    // The click goes to the viewport and not to the tree view itself, because the viewport is the
    // widget that receives an item view's mouse events and the one visualRect() is relative to.
    void clickAdd(int row) {
        QTest::mouseClick(ui()->scanningTreeView->viewport(), Qt::LeftButton, {},
                          addButtonPoint(row));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QTranslator> translator;
    // The double holds the address of this member while a test runs, so the cache has to outlive
    // the panel. TearDown destroys the panel before the members go.
    ZorvaProjectListCache cache;
    std::unique_ptr<SettingDeviceWidgetTab> panel;
    // Refilled by makePanel(). After panel.reset() its pointers must not be used until the next
    // makePanel().
    Form form;
    uint32_t markers = 0;
};

// The panel opens on page 0 with its tab checked, the region picker set up and asked for its
// regions, and an added list whose width follows the account kind.
TEST_F(AddDevicePanelTest, Construction) {
    // An account kind and the number of columns the added list must have for it: 7 for kinds 0 and
    // 1, 3 for kinds 2 and 3.
    struct Case {
        int kind;
        int columns;
    };
    for (const Case& c : {Case{1, 7}, Case{2, 3}, Case{3, 3}, Case{0, 7}}) {
        SCOPED_TRACE(c.kind);
        // Forgets the calls of the previous round, so that the single region load expected below
        // is this panel's own.
        api().clearCalls();
        // Set before the panel is made, because the constructor builds the header from the kind it
        // finds.
        api().coreObjects().loginKind = c.kind;
        makePanel();
        EXPECT_EQ(ui()->stackedWidget->currentIndex(), 0);
        EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 0);
        EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 0);
        EXPECT_TRUE(ui()->btnAddedDevice->isChecked());
        EXPECT_FALSE(ui()->btnUnaddedDevice->isChecked());
        EXPECT_EQ(ui()->regionTreeWidget->titleLabel()->text(), "监控区域");
        EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);
        EXPECT_EQ(panel->addedModel()->columnCount(), c.columns);
        EXPECT_EQ(panel->addedModel()->headerData(1, Qt::Horizontal).toString(), "序号");
        EXPECT_EQ(panel->addedModel()->headerData(2, Qt::Horizontal).toString(), "设备名称");
        EXPECT_EQ(panel->scannedModel()->columnCount(), 6);
        EXPECT_EQ(panel->scannedModel()->headerData(4, Qt::Horizontal).toString(), "IP地址");
        EXPECT_FALSE(ui()->btnDevIdAdd->isEnabled());
        EXPECT_FALSE(overlayShown());
        // Destroyed inside the round, so that the next panel starts without an older one still
        // listening to the same globals.
        panel.reset();
    }
    // An account-kind change rebuilds the added header only when its width changes.
    api().coreObjects().loginKind = 2;
    // Starts from kind 2 with 3 columns, so that the change to kind 1 has to widen the header to
    // 7.
    makePanel();
    api().coreObjects().loginKind = 1;
    // The slot gets no argument and looks the kind up itself, so the double must already hold the
    // new one.
    panel->slotUserModeChange();
    EXPECT_EQ(panel->addedModel()->columnCount(), 7);
}

// A scan shows the overlay over a disabled panel and its end hides it once; the rows hold the
// MAC, the number, the name with its tooltip, an empty type, the IP and a hidden column 6.
TEST_F(AddDevicePanelTest, ScanFillsTheList) {
    makePanel();
    // The scan is done by hand here and not through scan(), because the state between the click
    // and the answer is what gets checked.
    click(ui()->btnUnaddedDevice);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 1);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 1);
    EXPECT_TRUE(overlayShown());
    EXPECT_FALSE(panel->isEnabled());
    // loadingCount() counts the operations still waiting for an answer. The overlay goes when it
    // is back at 0, so a missed or doubled decrement would show here.
    EXPECT_EQ(panel->loadingCount(), 1);
    testenv::saveShot(testenv::grabScreen(), "scanning");

    // The message carries no devices, just the end of the scan. The rows come from the records set
    // up in the double.
    post(api().lastRequestId(), 0, 0, 0);
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_EQ(panel->loadingCount(), 0);
    Model* m = panel->scannedModel();
    ASSERT_EQ(m->rowCount(), 2);
    // The row key is the record's whole MAC as a 64-bit number, which is why it is read with
    // toULongLong().
    EXPECT_EQ(m->cellData(0, 0, Model::kRoleRowKey).toULongLong(), 0x0011223344AAull);
    EXPECT_EQ(m->cellData(1, 0, Model::kRoleRowKey).toULongLong(), 0x0011223344BBull);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(m->cellData(row, 1, Qt::DisplayRole).toString(), QString::number(row + 1));
        EXPECT_TRUE(m->cellData(row, 0, Model::kRoleEnabled).toBool());
        EXPECT_TRUE(m->cellData(row, 5, Model::kRoleEnabled).toBool());
        // The list has columns 0 to 5, so column 6 exists in the cell data without being shown. A
        // model index could not reach it, but cellData() can.
        EXPECT_TRUE(m->cellData(row, 6, Model::kRoleEnabled).toBool());
        EXPECT_EQ(m->cellData(row, 3, Qt::DisplayRole).toString(), "");
        EXPECT_EQ(m->cellData(row, 1, Qt::TextAlignmentRole).toInt(),
                  int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    EXPECT_EQ(m->cellData(1, 2, Qt::DisplayRole).toString(), "Yard");
    EXPECT_EQ(m->cellData(1, 2, Qt::ToolTipRole).toString(), "Yard");
    EXPECT_EQ(m->cellData(1, 4, Qt::DisplayRole).toString(), "10.0.0.8");
    EXPECT_EQ(m->columnCount(), 6);
    EXPECT_EQ(ui()->scanningTreeView->model()->columnCount(), 6);
    // Anything but On will do here, since the test does not care how the unchecked state is
    // expressed.
    EXPECT_NE(panel->scannedHeader()->checkState(), int(QStyle::State_On));

    // The header box checks the rows; an empty scan leaves it off.
    panel->slotScannedListHeaderStateChanged(true);
    EXPECT_TRUE(m->cellData(1, 0, Model::kRoleChecked).toBool());
    EXPECT_EQ(panel->scannedHeader()->checkState(), int(QStyle::State_On));
    // The header's box is On at this point. Clearing the records before the rescan shows that the
    // panel takes the box back even when no row is left to derive it from.
    api().coreObjects().discovered.clear();
    api().coreObjects().discoveredAnswer = 0;
    click(ui()->btnScanRefresh);
    post(api().lastRequestId(), 0, 0, 0);
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_NE(panel->scannedHeader()->checkState(), int(QStyle::State_On));
}

// Without a project cache "添加" does nothing; otherwise it binds by IP with the first project,
// region "1", "admin" and the built-in default password, the overlay over an enabled panel.
TEST_F(AddDevicePanelTest, BindSubmitsByIp) {
    makePanel();
    scan();
    // Taken away after the scan, so that the rows exist and the click does land on an add button.
    // What stops the bind is the absent project list alone.
    api().coreObjects().projectList = nullptr;
    clickAdd(1);
    EXPECT_TRUE(api().callsOf("ZorvaAppBindByIP").empty());
    EXPECT_FALSE(overlayShown());

    api().coreObjects().projectList = &cache;
    clickAdd(1);
    const auto binds = api().callsOf("ZorvaAppBindByIP");
    ASSERT_EQ(binds.size(), 1u);
    const char* secret = KXWGetBuiltinSecret(KXW_SECRET_DEFAULT_DEVICE_PASSWORD);
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(std::strlen(secret), 15u);
    const std::vector<std::string> expected{"proj-1", "1", "10.0.0.8", "8080", "admin", secret};
    // The size is checked first because the comparison counts six entries back from the end, which
    // on a shorter list would start before its beginning. Comparing just the tail leaves room for
    // leading arguments that this test has no interest in.
    ASSERT_GE(binds[0].arguments.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(binds[0].arguments.end() - expected.size(),
                                       binds[0].arguments.end()),
              expected);
    // The panel remembers this id, and the result that arrives later is matched by it.
    EXPECT_EQ(panel->bindRequestId(), api().lastRequestId());
    EXPECT_TRUE(overlayShown());
    // This differs from a scan, which disables the panel while its overlay is up.
    EXPECT_TRUE(panel->isEnabled());

    // The log holds no copy of the password.
    QFile log(QString::fromLocal8Bit(ZorvaAppGlobals::instance()->logFileName()));
    // Skipped when the log cannot be opened, since there is then no text to search.
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(log.readAll().contains(secret));
    }
    EXPECT_FALSE(ui()->scanningTreeView->toolTip().contains(secret));
}

// A result for the stored id marks its row (failure text or success); other ids are ignored.
TEST_F(AddDevicePanelTest, BindResultsMarkTheirRow) {
    makePanel();
    scan();
    Model* m = panel->scannedModel();
    clickAdd(0);
    // Read right after the click, while the bind is still the latest request.
    const uint32_t first = api().lastRequestId();
    // An id that belongs to no bind of this panel. It must neither mark the row nor take the
    // overlay down, although its code reports a failure.
    post(first + 100, -1, 0, 0);
    EXPECT_TRUE(m->cellData(0, 5, Model::kRoleEnabled).toBool());
    EXPECT_TRUE(overlayShown());
    // Code 0 is a success: the check box and add button of row 0 are turned off and the result
    // text stays empty. Row 1 is untouched and can still be bound.
    post(first, 0, 0, 0);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(m->cellData(0, 0, Model::kRoleEnabled).toBool());
    EXPECT_FALSE(m->cellData(0, 5, Model::kRoleEnabled).toBool());
    EXPECT_TRUE(m->cellData(0, 5, Model::kRoleResultText).toString().isEmpty());
    EXPECT_TRUE(m->cellData(1, 5, Model::kRoleEnabled).toBool());

    // Stored under key 77. The result posted below names that key in param1, and the panel fetches
    // the text with it.
    api().storeText(77, -5, 1, "wrong password");
    clickAdd(1);
    const uint32_t second = api().lastRequestId();
    ASSERT_NE(second, first);
    post(second, -5, 77, 0);
    EXPECT_FALSE(m->cellData(1, 0, Model::kRoleEnabled).toBool());
    EXPECT_EQ(m->cellData(1, 5, Model::kRoleResultText).toString(), "wrong password");
    EXPECT_EQ(panel->loadingCount(), 0);
    // A bound row no longer binds, and the header box skips it.
    clickAdd(1);
    // Still the two binds of rows 0 and 1, so the third click submitted nothing.
    EXPECT_EQ(api().callsOf("ZorvaAppBindByIP").size(), 2u);
    panel->slotScannedListHeaderStateChanged(true);
    EXPECT_FALSE(m->cellData(1, 0, Model::kRoleChecked).toBool());
    // Paints the rows in their final state before the screen is grabbed.
    ui()->scanningTreeView->viewport()->repaint();
    testenv::saveShot(testenv::grabScreen(), "bound-and-failed");
}

// A result that arrives after a rescan marks nothing; a refused submit leaves no overlay and
// shows its error in the row.
TEST_F(AddDevicePanelTest, RescanAndRefusedSubmit) {
    makePanel();
    scan();
    Model* m = panel->scannedModel();
    clickAdd(1);
    // Saved before the rescan, which makes a newer request and so changes lastRequestId().
    const uint32_t id = api().lastRequestId();
    click(ui()->btnScanRefresh);
    // The link from the request to its row is dropped as soon as the rescan starts. Otherwise the
    // late result would mark whichever device now sits at that row number.
    EXPECT_TRUE(panel->bindRows().isEmpty());
    post(api().lastRequestId(), 0, 0, 0);
    // The late failure finds no row, but it still gives back its share of the overlay. The count
    // goes from 1 with the bind to 2 with the rescan, to 1 at the scan's end and to 0 here.
    post(id, -1, 0, 0);
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(m->cellData(row, 0, Model::kRoleEnabled).toBool()) << row;
        EXPECT_TRUE(m->cellData(row, 5, Model::kRoleEnabled).toBool()) << row;
    }
    EXPECT_EQ(panel->loadingCount(), 0);
    EXPECT_FALSE(overlayShown());

    // The submit itself fails with -4, so no result will ever arrive to clean up. The panel has to
    // take the overlay down and mark the row before the click is over.
    api().scriptSubmit("ZorvaAppBindByIP", -4, 0);
    clickAdd(0);
    EXPECT_EQ(panel->loadingCount(), 0);
    EXPECT_FALSE(overlayShown());
    // 0 stands for no bind under way, so a refused submit must not leave an id behind.
    EXPECT_EQ(panel->bindRequestId(), 0u);
    EXPECT_FALSE(m->cellData(0, 5, Model::kRoleEnabled).toBool());
    EXPECT_EQ(m->cellData(0, 5, Model::kRoleResultText).toString(),
              ZorvaAppGlobals::instance()->errorText(-4, nullptr, nullptr));
    // Without this, the comparison above would also pass if both texts were empty.
    EXPECT_FALSE(m->cellData(0, 5, Model::kRoleResultText).toString().isEmpty());
}

// The page buttons: scan page with a scan, rescan in place, device-ID pages, back to page 0 with
// a region reload; "立即添加" does nothing and "移入" only reads the checked region.
TEST_F(AddDevicePanelTest, PageSwitches) {
    makePanel();
    scan();
    clickAdd(0);
    click(ui()->btnScanRefresh);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 1);
    EXPECT_TRUE(panel->bindRows().isEmpty());
    EXPECT_EQ(api().callsOf("ZorvaAppDevDiscover").size(), 2u);
    // Request ids are handed out one after another and the rescan directly followed the bind, so
    // if the rescan got n, the bind had n - 1. A request made between the two would break this.
    const uint32_t bindId = api().lastRequestId() - 1;
    post(api().lastRequestId(), 0, 0, 0);
    // The bind still holds the overlay until its result comes.
    EXPECT_EQ(panel->loadingCount(), 1);
    post(bindId, 0, 0, 0);
    EXPECT_EQ(panel->loadingCount(), 0);
    EXPECT_TRUE(panel->isEnabled());

    // Forgets the calls so far, so that the empty list below speaks for this one button.
    api().clearCalls();
    click(ui()->btnBatchAdd);
    EXPECT_TRUE(api().calls().empty());
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 1);

    click(ui()->btnAddByID);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 2);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 2);
    click(ui()->btnReturnScannedPage);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 1);
    click(ui()->btnAddByID);
    // No ID was typed, so the button would still be disabled and swallow the click. Enabling it by
    // hand keeps this test to the page switch.
    ui()->btnDevIdAdd->setEnabled(true);
    click(ui()->btnDevIdAdd);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 3);
    click(ui()->btnInputDevId);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 2);
    click(ui()->btnReAdd);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 2);

    api().clearCalls();
    click(ui()->btnAddedDevice);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 0);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 0);
    // Exactly one reload for the return to page 0. The load made by the constructor was cleared
    // just above.
    EXPECT_EQ(api().callsOf("ZorvaAppLoadRegionsOfCurrentProject").size(), 1u);

    api().clearCalls();
    click(ui()->btnDevMove);
    // Other calls are allowed here. What must not appear is a reload or a bind.
    for (const auto& call : api().calls()) {
        EXPECT_EQ(call.function.find("ZorvaAppLoad"), std::string::npos) << call.function;
        EXPECT_EQ(call.function.find("Bind"), std::string::npos) << call.function;
    }
    EXPECT_EQ(panel->lastMoveRegionId(), ui()->regionTreeWidget->getCheckedRegionID());
}

// Fixed column widths of the added and scanned lists.
TEST_F(AddDevicePanelTest, ColumnWidths) {
    makePanel();
    // The fixture logs in with kind 1, so this list has more columns than the three whose widths
    // are fixed here.
    const int added[] = {40, 64, 324};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(ui()->deviceTreeView->columnWidth(c), added[c]) << c;
    }
    // Together 912 pixels. addButtonPoint() depends on the add column being visible, so a change
    // of these widths can affect the clicks too.
    const int scanned[] = {40, 64, 280, 160, 184, 184};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(ui()->scanningTreeView->columnWidth(c), scanned[c]) << c;
    }
}

// Real clicks through xdotool: the tab, a row's add button, then the region page; screenshots.
TEST_F(AddDevicePanelTest, RealClicksAndShots) {
    makePanel();
    // A pause for the window's first full paint, since being exposed does not mean that its
    // contents have been drawn.
    QTest::qWait(300);
    testenv::saveShot(testenv::grabScreen(), "added-list-with-regions");
    ASSERT_TRUE(uidrive::clickUntil(
        [&] {
            // xdotool works in screen coordinates, so the button's centre has to be mapped from
            // the widget to the screen.
            return ui()->btnUnaddedDevice->mapToGlobal(ui()->btnUnaddedDevice->rect().center());
        },
        [&] { return !api().callsOf("ZorvaAppDevDiscover").empty(); }));
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 1);
    post(api().lastRequestId(), 0, 0, 0);
    QTest::qWait(200);
    const QPoint add = ui()->scanningTreeView->viewport()->mapToGlobal(addButtonPoint(0));
    uidrive::xdotool({"mousemove", QString::number(add.x()), QString::number(add.y())});
    uidrive::xdotool({"click", "1"});
    // A real click travels through the X server and arrives some time after xdotool has returned.
    // The test therefore waits for the bind to be submitted, where a QTest click could be checked
    // at once.
    ASSERT_TRUE(uidrive::waitUntil([&] { return !api().callsOf("ZorvaAppBindByIP").empty(); }));
    post(api().lastRequestId(), 0, 0, 0);
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), "scanned-bound");
    EXPECT_FALSE(panel->scannedModel()->cellData(0, 5, Model::kRoleEnabled).toBool());
}

// The dialog hosts the panel and keeps nothing else.
TEST_F(AddDevicePanelTest, DialogHostsThePanel) {
    // The dialog brings its own panel, so makePanel() is not called and the fixture's panel stays
    // null.
    SettingAddDeviceDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "SettingAddDeviceDialog");
    ASSERT_NE(dialog.panel(), nullptr);
    EXPECT_EQ(dialog.panel()->size(), QSize(960, 640));
    EXPECT_EQ(dialog.parent(), nullptr);
}

// ---- the device-ID entry ----

// The label of a row of the device-ID form.
QString idRowLabel(SettingDeviceWidgetTab* panel, int row) {
    // A form without the layout, row or label gives "(none)", so the comparison in the test fails
    // with a readable text instead of a null pointer being followed. Rows count from 0 while the
    // labels count from 1.
    auto* layout = panel->findChild<QFormLayout*>(QStringLiteral("formLayout"));
    QLayoutItem* item = layout != nullptr ? layout->itemAt(row, QFormLayout::LabelRole) : nullptr;
    auto* label = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label != nullptr ? label->text() : QStringLiteral("(none)");
}

// The panel opens with one device-ID row and "立即添加" disabled; the ID pages switch, the list
// is filled from the rows and the rows stay as they were when the entry page comes back.
TEST_F(AddDevicePanelTest, DeviceIdPagesAndTheList) {
    makePanel();
    EXPECT_FALSE(ui()->btnDevIdAdd->isEnabled());
    // An ASSERT because the code below calls front() on this list, which must not be empty.
    ASSERT_EQ(panel->deviceIdEditList().size(), 1);
    EXPECT_EQ(idRowLabel(panel.get(), 0), QStringLiteral("设备ID 1"));
    EXPECT_EQ(panel->deviceIdModel()->columnCount(), 5);
    EXPECT_EQ(panel->deviceIdModel()->headerData(1, Qt::Horizontal).toString(), "序号");
    EXPECT_EQ(panel->deviceIdModel()->headerData(2, Qt::Horizontal).toString(), "设备ID");

    click(ui()->btnAddByID);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 2);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 2);
    click(ui()->btnReturnScannedPage);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 1);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 1);
    click(ui()->btnAddByID);
    QLineEdit* first = panel->deviceIdEditList().front();
    QTest::keyClicks(first, QStringLiteral("12a"));
    EXPECT_EQ(first->text(), QStringLiteral("12A"));
    EXPECT_TRUE(ui()->btnDevIdAdd->isEnabled());
    // Return opens a row whether or not the current one holds text: here after "12A", and next
    // from the empty second row. That leaves the entries "12A", "" and "77".
    QTest::keyClick(first, Qt::Key_Return);
    ASSERT_EQ(panel->deviceIdEditList().size(), 2);
    // An empty row is skipped in the list.
    QTest::keyClick(panel->deviceIdEditList().back(), Qt::Key_Return);
    ASSERT_EQ(panel->deviceIdEditList().size(), 3);
    QTest::keyClicks(panel->deviceIdEditList().back(), QStringLiteral("77"));

    click(ui()->btnDevIdAdd);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 3);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 3);
    QTreeView* list = panel->findChild<QTreeView*>(QStringLiteral("devIdTreeView"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model(), panel->deviceIdModel());
    EXPECT_EQ(list->itemDelegate(), panel->deviceIdDelegate());
    // Three entries give two rows, because the empty one in the middle is left out.
    EXPECT_EQ(panel->deviceIdModel()->rowCount(), 2);
    // These add up to 912, the same total as the columns of the scanned list.
    const int widths[] = {40, 64, 440, 368};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->columnWidth(c), widths[c]) << c;
    }
    click(ui()->btnInputDevId);
    EXPECT_EQ(ui()->controlStackedWidget->currentIndex(), 2);
    EXPECT_EQ(ui()->listStackedWidget->currentIndex(), 2);
    // Going back keeps all three entries, the empty one included, so the fill reads the entries
    // without changing them.
    ASSERT_EQ(panel->deviceIdEditList().size(), 3);
    EXPECT_EQ(panel->deviceIdEditList().front()->text(), QStringLiteral("12A"));
    EXPECT_TRUE(panel->deviceIdEditList().at(1)->text().isEmpty());
    EXPECT_EQ(panel->deviceIdEditList().back()->text(), QStringLiteral("77"));

    // Each fill makes a new painter; the old one goes once its events are done.
    QPointer<SettingScanningDeviceDelegate> old = panel->deviceIdDelegate();
    // Clicked without the click() helper, whose event pass is not wanted here: the old delegate
    // has to be still there for the next checks. As both are alive at that moment, their addresses
    // must differ.
    ui()->btnDevIdAdd->click();
    EXPECT_NE(panel->deviceIdDelegate(), old.data());
    EXPECT_FALSE(old.isNull());
    // Carries out the pending deleteLater() calls now, after which the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

// The typed text is normalised as it is typed: spaces out, groups of 5, 4, 4 and the rest,
// capitals; characters other than letters, digits and spaces are refused.
TEST_F(AddDevicePanelTest, DeviceIdTypingIsNormalised) {
    // The keys sent and the text the entry must end up with, both in UTF-8.
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Twenty letters fall into groups of 5 + 4 + 4 + 7, six into 5 + 1, and five get no trailing
    // space. In "ab cd" the typed space goes, since four characters do not fill the first group.
    // The last case drops the dash and the accented letter. Its literal is split because a hex
    // escape takes in every hex digit after it, so the 3 would otherwise become part of the
    // escape.
    const Case cases[] = {
        {"abcdefghijklmnopqrst", "ABCDE FGHI JKLM NOPQRST"},
        {"abcdef", "ABCDE F"},
        {"abcde", "ABCDE"},
        {"ab cd", "ABCD"},
        {"1-2\xc3\xa9"
         "3",
         "123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new panel for each case, so that the entry starts empty and the button disabled.
        makePanel();
        // The keys of xdotool go to whichever window has the focus. The panel must be active and
        // the entry focused before anything is typed.
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        click(ui()->btnAddByID);
        QLineEdit* edit = panel->deviceIdEditList().front();
        ASSERT_TRUE(uidrive::clickUntil([&] { return edit->mapToGlobal(edit->rect().center()); },
                                        [&] { return edit->hasFocus(); }));
        uidrive::xdotool({"type", "--delay", "30", QString::fromUtf8(c.typed)});
        EXPECT_TRUE(uidrive::waitUntil([&] { return edit->text() == QString::fromUtf8(c.shown); }))
            << edit->text().toStdString();
        QTest::qWait(200);
        // The wait above ends at the first match. Looking again after a pause shows that the text
        // has come to rest and is not changed by a late key or another round of grouping.
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(ui()->btnDevIdAdd->isEnabled());
        // Emptied again, the button stays enabled.
        uidrive::xdotool({"key", "ctrl+a", "BackSpace"});
        EXPECT_TRUE(uidrive::waitUntil([&] { return edit->text().isEmpty(); }));
        EXPECT_TRUE(ui()->btnDevIdAdd->isEnabled());
        panel.reset();
    }
}

// Return opens a new row and disables the previous one; the keypad's Enter does not. The list's
// row keys are the decimal values or 0; the header's box follows the rows' boxes. Screenshots of
// the entry page with three rows and of the list with two of three checked.
TEST_F(AddDevicePanelTest, DeviceIdRowsAndTheirList) {
    makePanel();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    click(ui()->btnAddByID);
    QLineEdit* first = panel->deviceIdEditList().front();
    ASSERT_TRUE(uidrive::clickUntil([&] { return first->mapToGlobal(first->rect().center()); },
                                    [&] { return first->hasFocus(); }));
    uidrive::xdotool({"type", "--delay", "30", "123456"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return first->text() == QStringLiteral("12345 6"); }));
    uidrive::xdotool({"key", "KP_Enter"});
    // A key that does nothing gives no event to wait for, so the test allows a fixed time before
    // it checks that no row was added.
    QTest::qWait(300);
    EXPECT_EQ(panel->deviceIdEditList().size(), 1);
    EXPECT_TRUE(first->isEnabled());

    uidrive::xdotool({"key", "Return"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel->deviceIdEditList().size() == 2; }));
    EXPECT_EQ(idRowLabel(panel.get(), 1), QStringLiteral("设备ID 2"));
    EXPECT_FALSE(first->isEnabled());
    QLineEdit* second = panel->deviceIdEditList().at(1);
    // Keys sent before the focus has moved to the new row would not land in it.
    ASSERT_TRUE(uidrive::waitUntil([&] { return second->hasFocus(); }));
    // One of letters, then one beyond 64 bits.
    uidrive::xdotool({"type", "--delay", "30", "abc12"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return second->text() == QStringLiteral("ABC12"); }));
    uidrive::xdotool({"key", "Return"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return panel->deviceIdEditList().size() == 3; }));
    QLineEdit* third = panel->deviceIdEditList().at(2);
    ASSERT_TRUE(uidrive::waitUntil([&] { return third->hasFocus(); }));
    // Twenty nines, above the largest unsigned 64-bit value of 18446744073709551615. They are
    // shown in groups of 5, 4, 4 and 7.
    uidrive::xdotool({"type", "--delay", "30", "99999999999999999999"});
    ASSERT_TRUE(uidrive::waitUntil(
        [&] { return third->text() == QStringLiteral("99999 9999 9999 9999999"); }));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(idRowLabel(panel.get(), row), QStringLiteral("设备ID %1").arg(row + 1));
        // Just the newest row can be edited. The two before it were disabled by the Return that
        // left them.
        EXPECT_EQ(panel->deviceIdEditList().at(row)->isEnabled(), row == 2) << row;
    }
    // The grouping spaces are for display and are gone again here: "12345 6" is collected as
    // "123456".
    EXPECT_EQ(panel->collectDeviceIds(), QStringList({"123456", "ABC12", "99999999999999999999"}));
    testenv::saveShot(testenv::grabScreen(), "device-id-entry");

    const QPoint add = ui()->btnDevIdAdd->mapToGlobal(ui()->btnDevIdAdd->rect().center());
    uidrive::xdotool({"mousemove", QString::number(add.x()), QString::number(add.y())});
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return ui()->listStackedWidget->currentIndex() == 3; }));
    SettingDeviceTreeModel* model = panel->deviceIdModel();
    ASSERT_EQ(model->rowCount(), 3);
    // "123456" converts to its value, "ABC12" is no decimal number and the twenty nines overflow,
    // so both of those give 0. Two rows can thus share the key 0, and the ID itself has to be
    // taken from the text in column 2.
    const qlonglong keys[] = {123456, 0, 0};
    const char* ids[] = {"123456", "ABC12", "99999999999999999999"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model->cellData(row, 0, Model::kRoleRowKey).toLongLong(), keys[row]) << row;
        EXPECT_TRUE(model->cellData(row, 0, Model::kRoleEnabled).toBool()) << row;
        EXPECT_FALSE(model->cellData(row, 0, Model::kRoleChecked).toBool()) << row;
        EXPECT_EQ(model->cellData(row, 1, Qt::DisplayRole).toString(), QString::number(row + 1));
        EXPECT_EQ(model->cellData(row, 2, Qt::DisplayRole).toString(),
                  QString::fromLatin1(ids[row]));
        EXPECT_EQ(model->cellData(row, 2, Qt::ToolTipRole).toString(),
                  QString::fromLatin1(ids[row]));
        EXPECT_EQ(model->cellData(row, 2, Qt::TextAlignmentRole).toInt(),
                  int(Qt::AlignHCenter | Qt::AlignVCenter));
        EXPECT_TRUE(model->cellData(row, 3, Qt::DisplayRole).toString().isEmpty());
    }

    // The header's box checks all rows; one row unchecked turns it off.
    QTreeView* list = panel->findChild<QTreeView*>(QStringLiteral("devIdTreeView"));
    KXHeaderView* header = panel->deviceIdHeader();
    // Painted first so that the boxes are in place before they are clicked.
    list->viewport()->repaint();
    // The first column is 40 pixels wide, so x = 20 is its middle, where the header's box is.
    const QPoint box = header->viewport()->mapToGlobal(QPoint(20, header->height() / 2));
    uidrive::xdotool({"mousemove", QString::number(box.x()), QString::number(box.y())});
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return header->checkState() == QStyle::State_On; }));
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(model->cellData(row, 0, Model::kRoleChecked).toBool()) << row;
    }
    // Row 1 is the middle one, so rows 0 and 2 remain checked after the click.
    const QRect cell = list->visualRect(model->index(1, 0));
    const QPoint rowBox =
        list->viewport()->mapToGlobal(QPoint(cell.left() + 14, cell.center().y()));
    uidrive::xdotool({"mousemove", QString::number(rowBox.x()), QString::number(rowBox.y())});
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(
        uidrive::waitUntil([&] { return !model->cellData(1, 0, Model::kRoleChecked).toBool(); }));
    // Two of the three rows are still checked, and the header shows plain Off for that, not a
    // partial state.
    EXPECT_EQ(header->checkState(), QStyle::State_Off);
    // Gives the last change time to reach the screen before it is grabbed.
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), "device-id-list");
}

}  // namespace
