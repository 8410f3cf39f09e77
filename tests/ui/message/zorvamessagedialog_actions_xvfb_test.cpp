// The message centre's row actions and its dialogs driven with xdotool on the test's X server:
// three check boxes clicked and the count, a details button clicked for real with a broadcast
// arriving while the detail dialog runs and the dialog closed by its OK button (the replaced list
// delegate must outlive the click that opened it; the sanitizers watch), and the screenshots of
// the detail dialog's pages, the subscription dialog and the checked list.
// Core headers first: Qt's keyword macros must not reach the comm engine's fields.
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "message/message_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <functional>

#include "support/eventually.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxlistpagecontrolwidget.h"
#include "ui/message/messagedetailedinfodialog.h"
#include "ui/message/zorvamessagesubscribedialog.h"

namespace {

using messagetest::alarm;
using messagetest::api;
using messagetest::tr;
using Roles = ZorvaMessageListDelegate;

constexpr uint32_t kBroadcast = 0xFF000003u;

QPoint centreOf(QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

class MessageActionsXvfbTest : public messagetest::MessageDialogTest {
protected:
    void SetUp() override {
        messagetest::MessageDialogTest::SetUp();
        devices = std::make_unique<ZorvaDeviceListContext>();
        ASSERT_EQ(0, devices->Open((testenv::makeTempDir("actions") + "/device.db").c_str()));
        api().coreObjects().deviceList = devices.get();
    }
    void TearDown() override {
        messagetest::MessageDialogTest::TearDown();
        devices.reset();
    }
    void seedRows() {
        std::vector<AlertMessage> all;
        const std::string video = tr("MESSAGE_VIDEO_POINT_ALARM").toStdString();
        for (int i = 1; i <= 6; ++i) {
            all.push_back(alarm("P", i, 1700000000000LL + i * 60000LL, i == 2,
                                "Camera " + std::to_string(i), "", i % 2 == 1 ? video : "o"));
        }
        ASSERT_EQ(0, manager->mergeAlertMessages(all));
    }
    void cache(const char* id, int type, const char* parent, const char* alias) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(id);
        record->SetType(type);
        record->SetParentID(parent);
        record->SetAlias(alias);
        record->SetAddress("192.168.1.64");
        record->SetMac("00:1A:2B:3C:4D:5E");
        record->SetModel("QC-2020");
        record->SetPort(8000);
        record->GetModuleSpec()->max_channels = 16;
        ASSERT_EQ(0, devices->AddDeviceRecord(id, record, 1));
    }
    QTreeView* view() { return dialog->messageTreeView(); }
    QPoint cellPoint(int row, int column) {
        const QRect rect = view()->visualRect(model()->index(row, column));
        return view()->viewport()->mapToGlobal(rect.center());
    }
    QString pagerText() {
        return dialog->pageControl()->findChild<QLabel*>(QStringLiteral("pageInfoLabel"))->text();
    }
    // Posts on the bus and waits until its slots have run.
    void post(uint32_t id, int code) { ASSERT_TRUE(messagetest::deliver(id, code)); }
    // A shown detail dialog for the source, answered with `code`.
    std::unique_ptr<MessageDetailedInfoDialog> detailFor(const char* id, const char* kind, int code,
                                                         const std::function<void()>& fill = {}) {
        auto detail = std::make_unique<MessageDetailedInfoDialog>(nullptr);
        detail->setMessageSource(QLatin1String(id), QLatin1String(kind));
        detail->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(detail.get(), 5000));
        if (fill) {
            fill();
        }
        EXPECT_EQ(0, api().postResult(api().lastRequestId(), code, 0, 0));
        EXPECT_TRUE(uidrive::waitUntil(
            [&] { return detail->currentPage() != MessageDetailedInfoDialog::kPageLoading; }));
        QTest::qWait(100);
        return detail;
    }

    std::unique_ptr<ZorvaDeviceListContext> devices;
};

TEST_F(MessageActionsXvfbTest, ThreeBoxesClickedShowTheirCount) {
    // Three unread rows checked by real clicks: the pager counts 3 and the list shows them.
    setCloud(false);
    seedRows();
    open();
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(child<QPushButton>("btnAllMessage")); },
                                    [&] { return rows() == 6; }));
    for (int row : {0, 2, 3}) {
        ASSERT_TRUE(uidrive::clickUntil([&] { return cellPoint(row, 0); },
                                        [&] { return cell(row, 0, Roles::kRoleChecked).toBool(); }))
            << row;
    }
    EXPECT_EQ(dialog->checkedMessages().keys(), (QList<int>{0, 2, 3}));
    EXPECT_EQ(pagerText(), tr("LIST_PAGE_CONTROL_SELECTED_NUM_TIPS").arg(6).arg(1).arg(1).arg(3));
    QTest::qWait(100);
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "three-checked").isEmpty());
}

TEST_F(MessageActionsXvfbTest, DetailsClickedWithABroadcastWhileOpen) {
    // The details button clicked for real opens the detail dialog; a broadcast while it runs
    // refreshes the list (a new delegate replaces the one whose click is still running); the OK
    // button clicked for real closes it and the old delegate goes only afterwards.
    setCloud(false);
    seedRows();
    cache("src4", 0, "0", "Dock camera");
    open();
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(child<QPushButton>("btnAllMessage")); },
                                    [&] { return rows() == 6; }));
    QTest::qWait(100);
    QPointer<ZorvaMessageListDelegate> before = dialog->listDelegate();
    ASSERT_FALSE(dialog->listDelegate()->buttonRect(model()->index(2, 6)).isNull());
    bool ran = false;
    bool replaced = false;
    bool answered = false;
    int rowsAfterBroadcast = -1;
    std::function<void()> inside = [&] {
        MessageDetailedInfoDialog* detail = dialog->detailDialog();
        if (detail == nullptr || !detail->isVisible()) {
            QTimer::singleShot(20, dialog.get(), inside);
            return;
        }
        ran = true;
        EXPECT_EQ(detail->sourceId(), QByteArray("src4"));
        EXPECT_EQ(0, api().postResult(api().lastRequestId(), 0, 0, 0));
        answered = uidrive::waitUntil(
            [&] { return detail->currentPage() == MessageDetailedInfoDialog::kPageIPC; });
        EXPECT_EQ(0, manager->mergeAlertMessages({alarm("P", 7, 1700000500000LL, false, "New")}));
        post(kBroadcast, 4);
        rowsAfterBroadcast = rows();
        replaced = dialog->listDelegate() != before.data();
        auto* ok = detail->findChild<QPushButton*>(QStringLiteral("btnOk"));
        uidrive::clickUntil([&] { return centreOf(ok); },
                            [&] { return QApplication::activeModalWidget() == nullptr; });
        if (QApplication::activeModalWidget() != nullptr) {
            detail->done(0);
        }
    };
    QTimer::singleShot(20, dialog.get(), inside);
    const QRect button = dialog->listDelegate()->buttonRect(model()->index(2, 6));
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return view()->viewport()->mapToGlobal(button.center()); }, [&] { return ran; }));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(rowsAfterBroadcast, 7);
    EXPECT_EQ(dialog->detailDialog(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(rows(), 7);
}

TEST_F(MessageActionsXvfbTest, DetailPagesScreens) {
    // The detail dialog of a camera, a recorder and a server, and its failure page.
    cache("cam-1", 0, "0", "Front gate camera");
    cache("nvr-1", 1, "0", "Hall NVR");
    struct Shot {
        const char* id;
        const char* kind;
        int code;
        int page;
        const char* tag;
    };
    for (const Shot& s :
         {Shot{"cam-1", "IPC", 0, MessageDetailedInfoDialog::kPageIPC, "camera"},
          Shot{"nvr-1", "NVR", 0, MessageDetailedInfoDialog::kPageNVR, "recorder"},
          Shot{"srv-1", "SERVER", -6, MessageDetailedInfoDialog::kPageFailed, "server-failed"}}) {
        auto detail = detailFor(s.id, s.kind, s.code);
        EXPECT_EQ(detail->currentPage(), s.page) << s.tag;
        EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(detail.get()), s.tag).isEmpty());
    }
    auto server = detailFor("srv-2", "SERVER", 0, [&] {
        const auto calls = api().callsOf("ZorvaAppPivateGetServerInfo");
        ASSERT_FALSE(calls.empty());
        auto* record = reinterpret_cast<KXWZorvaServerList_s*>(static_cast<uintptr_t>(
            std::strtoull(calls.back().arguments.at(1).c_str(), nullptr, 16)));
        std::snprintf(record->szType, sizeof(record->szType), "%s", "stream-manager");
        std::snprintf(record->szName, sizeof(record->szName), "%s", "Media server 1");
        std::snprintf(record->szIp, sizeof(record->szIp), "%s", "192.168.1.10");
        record->iPort = 9000;
        record->iRtspPort = 554;
    });
    EXPECT_EQ(server->currentPage(), MessageDetailedInfoDialog::kPageServer);
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(server.get()), "server").isEmpty());
}

TEST_F(MessageActionsXvfbTest, SubscriptionScreen) {
    // The subscription dialog with camera [1, 3] and recorder [5, 4]: rows 0, 2, 4 and 7.
    setCloud(true);
    ProjectSubscriptionTypes types;
    types.ipcSubscribeTypes = {1, 3};
    types.nvrSubscribeTypes = {5, 4};
    manager->setProjectSubscribeTypes(types);
    ZorvaMessageSubscribeDialog subscribe(nullptr);
    subscribe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&subscribe, 5000));
    ASSERT_EQ(0, api().postResult(subscribe.infoRequestId(), 0, 0, 0));
    ASSERT_TRUE(uidrive::waitUntil([&] { return subscribe.typeModel()->rowCount() == 8; }));
    QTest::qWait(100);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(subscribe.typeModel()->cellData(row, 0, Qt::UserRole + 2).toBool(),
                  row == 0 || row == 2 || row == 4 || row == 7)
            << row;
    }
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(&subscribe), "rows-0-2-4-7").isEmpty());
}

}  // namespace
