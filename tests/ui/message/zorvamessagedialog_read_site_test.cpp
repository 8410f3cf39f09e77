// Marking messages read in the message centre on the real core, signed in to the simulated site:
// the three unread alarms the site holds are checked with xdotool and marked read; the site's
// request log holds exactly their ids, sqlite3 finds HasReadMark 1 on exactly their rows of
// alertmessage.db, and the list marks exactly those messages although new messages arrived and a
// broadcast refreshed the list between the click and the answer.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "comm/server/kxwcommhlzorva.h"
#include "core/alert/alertmessagemanager.h"
#include "core/app/zorvaappcontextinternal.h"
#include "ui/support/realcoresuite.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/scoped_timezone.h"
#include "ui/support/toasts.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxqteventbus.h"
#include "ui/message/zorvamessagedialog.h"
#include "ui/message/zorvamessagelistdelegate.h"
#include "ui/message/zorvamessagesubscribedialog.h"

namespace {

using Roles = ZorvaMessageListDelegate;

std::string databasePath() {
    return std::string(std::getenv("XDG_DATA_HOME")) +
           "/Quendra/ZorvaUtility/database/alertmessage.db";
}

// sqlite3's output, one line per row, without the last newline.
std::string sqlite(const std::string& sql) {
    // The core writes the file as it pulls: wait for its lock rather than fail.
    const testenv::ProcessResult result =
        testenv::runProcess({"sqlite3", "-cmd", ".timeout 10000", databasePath(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

class MessageReadSiteTest : public uitest::RealCoreSuite {
protected:
    void TearDown() override {
        dialog.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The core runs for the whole suite, and a sign-in of the same account keeps what was
        // pulled, in memory and in alertmessage.db: the next case's site holds alarms of the same
        // ids, which would come in already read, and its pull task would still be this one's. The
        // next case starts from an empty store, as after a sign-in of another account.
        if (AlertMessageManager* alerts = ZorvaAppGetAlertMessageManager(context())) {
            alerts->stopTask();
            alerts->stopTaskPB();
            alerts->clearCloudData();
            alerts->clearDatabase();
        }
        if (hostedPort != 0) {
            uint32_t out = 0;
            ZorvaAppLogout(context(), &out);
            pumpUntil([&] { return ZorvaAppGetLoginKind(context()) == 0; });
            (*context())
                ->GetZorvaCloudComm()
                ->SetServerAddress(hostedAddress.c_str(), hostedPort, "");
        }
        RealCoreSuite::TearDown();
    }
    // The core's own hosted client pointed at the site, then the cloud sign-in with the site's
    // account: the result code from the bus.
    int signInToTheCloud(uitest::SimulatedSiteServer& server) {
        KXWCOMMHLZORVA* hosted = (*context())->GetZorvaCloudComm();
        if (hosted == nullptr) {
            return -100;
        }
        char address[KXWCOMM_TEXT_SIZE] = {};
        hosted->GetIPDomain(address);
        hostedAddress = address;
        hostedPort = hosted->GetPort();
        if (hosted->SetServerAddress("127.0.0.1", server.site().httpsPort(), "") != 0) {
            return -101;
        }
        uint32_t id = 0;
        if (ZorvaAppLoginCloud(context(), &id, server.site().account().c_str(),
                               server.site().password().c_str(), nullptr, 0, 0, 0) != 0) {
            return -1;
        }
        int code = 1;
        pumpUntil([&] {
            KXWMsgRecord record{};
            if (ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id), &record.msg) ==
                0) {
                code = record.msg.iParam0;
                return true;
            }
            return false;
        });
        return code;
    }
    // The bodies of the site's requests of one method, in order.
    static std::vector<const cJSON*> bodiesOf(const std::vector<std::shared_ptr<cJSON>>& log,
                                              const char* name) {
        std::vector<const cJSON*> bodies;
        for (const auto& entry : log) {
            const cJSON* method = cJSON_GetObjectItemCaseSensitive(entry.get(), "method");
            if (cJSON_IsString(method) && std::string(method->valuestring) == name) {
                bodies.push_back(cJSON_GetObjectItemCaseSensitive(entry.get(), "body"));
            }
        }
        return bodies;
    }
    static std::vector<int64_t> numbers(const cJSON* list) {
        std::vector<int64_t> out;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, list) {
            out.push_back(static_cast<int64_t>(item->valuedouble));
        }
        return out;
    }

    // The site's unread alarms pulled into the store of a private sign-in: their ids.
    void pullSiteAlarms(uitest::SimulatedSiteServer& server, const std::string& project,
                        std::vector<qint64>& siteUnread) {
        const cJSON* alarm = nullptr;
        cJSON_ArrayForEach(alarm,
                           cJSON_GetObjectItemCaseSensitive(server.site().content(), "alarms")) {
            if (cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(alarm, "read"))) {
                siteUnread.push_back(cJSON_GetObjectItemCaseSensitive(alarm, "id")->valueint);
            }
        }
        ASSERT_EQ(siteUnread.size(), 3u);
        // The project load starts the alarm pull, which stores the site's unread alarms.
        ZorvaDeviceManager* devices = ZorvaAppGlobals::instance()->deviceManager();
        bool loaded = false;
        // The connection ends with this scope, before `loaded` does.
        QObject scope;
        QObject::connect(devices, &ZorvaDeviceManager::signalLoadProjectStop, &scope,
                         [&](bool) { loaded = true; });
        devices->loadProjectList();
        ASSERT_TRUE(pumpUntil([&] { return loaded; }));
        ASSERT_TRUE(pumpUntil([&] {
            return sqlite("SELECT COUNT(*) FROM alert_message_data_table WHERE ProjectId = '" +
                          project + "' AND HasReadMark = 0;") == "3";
        }));
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM alert_message_data_table WHERE HasReadMark = 1;"),
                  "0");
    }
    static std::string fileProject(uitest::SimulatedSiteServer& server) {
        return cJSON_GetObjectItemCaseSensitive(
                   cJSON_GetObjectItemCaseSensitive(server.site().content(), "project"), "id")
            ->valuestring;
    }

    std::string hostedAddress;
    int hostedPort = 0;
    KXBaseTreeModel* model() { return dialog->listModel(); }
    qint64 idAt(int row) { return model()->cellData(row, 0, Roles::kRoleMessageId).toLongLong(); }
    int rowOf(qint64 id) {
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (idAt(row) == id) {
                return row;
            }
        }
        return -1;
    }
    QPoint cellPoint(int row, int column) {
        QTreeView* view = dialog->messageTreeView();
        const QRect rect = view->visualRect(model()->index(row, column));
        return uidrive::serverPointOf(view->viewport(), rect.center());
    }

    std::unique_ptr<ZorvaMessageDialog> dialog;
};

TEST_F(MessageReadSiteTest, ThreeMessagesMarkedReadOnTheSiteInTheFileAndInTheList) {
    testenv::ScopedTimeZone zone("Asia/Shanghai");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signIn(server.site().account(), server.site().password()), 0);
    const cJSON* content = server.site().content();
    const std::string project =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(content, "project"), "id")
            ->valuestring;
    std::vector<qint64> siteUnread;
    ASSERT_NO_FATAL_FAILURE(pullSiteAlarms(server, project, siteUnread));
    AlertMessageManager* alerts = ZorvaAppGetAlertMessageManager(context());
    ASSERT_NE(alerts, nullptr);

    ASSERT_EQ(ZorvaAppSetCurrentProjectPath(context(), project.c_str()), 0);
    dialog = std::make_unique<ZorvaMessageDialog>(nullptr);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
    ASSERT_TRUE(pumpUntil([&] { return model()->rowCount() == 3; })) << model()->rowCount();
    QTest::qWait(200);

    // The three boxes, clicked as a user clicks them.
    for (int row = 0; row < 3; ++row) {
        ASSERT_TRUE(uidrive::clickUntil(
            [&] { return cellPoint(row, 0); },
            [&] { return model()->cellData(row, 0, Roles::kRoleChecked).toBool(); }))
            << row;
    }
    std::vector<int64_t> requested;
    for (int row = 0; row < 3; ++row) {
        requested.push_back(idAt(row));
    }
    std::vector<int64_t> sorted = requested;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(std::vector<int64_t>(siteUnread.begin(), siteUnread.end()), sorted);
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "three-checked").isEmpty());

    // The list as it stands when the answer has been handled, before anything refreshes it.
    struct Seen {
        qint64 id;
        bool read;
        bool active;
        QString status;
    };
    std::vector<Seen> atAnswer;
    int rowsAtAnswer = -1;
    bool pendingBefore = false;
    int sent = 0;
    // Connected after the dialog's own slot (bound at the submit), so it sees what that did.
    auto grabAnswer = [&](int iID, int, int, long long) {
        if (!pendingBefore || iID != sent) {
            return;
        }
        rowsAtAnswer = model()->rowCount();
        for (int row = 0; row < rowsAtAnswer; ++row) {
            atAnswer.push_back({idAt(row), model()->cellData(row, 1, Roles::kRoleReadMark).toBool(),
                                model()->cellData(row, 0, Roles::kRoleActive).toBool(),
                                model()->cellData(row, 1, Qt::DisplayRole).toString()});
        }
        pendingBefore = false;
    };
    auto* markRead = dialog->findChild<QPushButton*>(QStringLiteral("btnMarkAsRead"));
    ASSERT_NE(markRead, nullptr);
    // A synchronous click: nothing of the answer can be handled before the lines below run.
    QTest::mouseClick(markRead, Qt::LeftButton);
    sent = dialog->markReadRequestId();
    ASSERT_NE(sent, 0);
    pendingBefore = true;
    QObject::connect(ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse,
                     dialog.get(), grabAnswer);
    EXPECT_EQ(dialog->markReadIds(), QList<qint64>(requested.begin(), requested.end()));

    // Two newer messages arrive and a broadcast refreshes the list before the answer: the
    // requested messages move two rows down.
    std::vector<AlertMessage> arrived;
    for (int i = 0; i < 2; ++i) {
        // A day ahead: newer than any alarm of the site, which may lie later today.
        AlertMessage m(3, 80001 + i, QDateTime::currentMSecsSinceEpoch() + 86400000LL + 60000LL * i,
                       false, false, false, project, "seed-new", "Arrived " + std::to_string(i),
                       "Motion detected", "t", "sys", "IPC", "new");
        arrived.push_back(m);
    }
    ASSERT_EQ(0, alerts->mergeAlertMessages(arrived));
    dialog->slotBroadcastEventHandler(static_cast<int>(0xFF000003u), 0, 0, 0);
    ASSERT_EQ(model()->rowCount(), 5);
    EXPECT_EQ(idAt(0), 80002);
    EXPECT_EQ(idAt(1), 80001);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(idAt(row + 2), requested[row]) << row;
    }

    ASSERT_TRUE(pumpUntil([&] { return dialog->markReadRequestId() == 0; }));
    ASSERT_EQ(rowsAtAnswer, 5);
    for (const Seen& seen : atAnswer) {
        const bool asked =
            std::find(requested.begin(), requested.end(), seen.id) != requested.end();
        EXPECT_EQ(seen.read, asked) << seen.id;
        EXPECT_EQ(seen.active, !asked) << seen.id;
        EXPECT_EQ(seen.status, ZorvaStringConstant::tr(asked ? "MESSAGE_READ" : "MESSAGE_UNREAD"))
            << seen.id;
    }
    EXPECT_EQ(dialog->unreadButton()->badgeNum(),
              static_cast<int>(alerts->getUnreadMsgCount(false)));
    EXPECT_EQ(alerts->getUnreadMsgCount(false), 2);

    // The site was sent exactly those ids, in row order.
    const auto log = server.site().requests();
    const auto marks = bodiesOf(log, "setLogRead");
    ASSERT_EQ(marks.size(), 1u) << server.site().requestLogText();
    EXPECT_EQ(numbers(cJSON_GetObjectItemCaseSensitive(marks[0], "idList")), requested)
        << server.site().requestLogText();

    // The file holds the read mark on exactly those rows.
    std::string expected;
    for (int64_t id : sorted) {
        expected += (expected.empty() ? "" : "\n") + std::to_string(id);
    }
    ASSERT_TRUE(pumpUntil([&] {
        return sqlite(
                   "SELECT MessageId FROM alert_message_data_table WHERE HasReadMark = 1 "
                   "ORDER BY MessageId;") == expected;
    })) << sqlite("SELECT MessageId, HasReadMark FROM alert_message_data_table;");
    QTest::qWait(100);
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "marked").isEmpty());
}

TEST_F(MessageReadSiteTest, CloudLogsMarkedReadAndSubscriptionsDeleted) {
    // Signed in to the cloud: three of four device logs checked with xdotool and marked read
    // send "setLogRead" with the project, an empty device id and their ids in row order, and
    // the list marks them; the subscription dialog asks for the project's types, and a save with
    // nothing checked asks for the batch delete of the project without its children, whose
    // refusal by the site shows the failure toast with the dialog still open.
    testenv::ScopedTimeZone zone("Asia/Shanghai");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signInToTheCloud(server), 0) << server.site().requestLogText();
    ASSERT_TRUE(ZorvaAppIsCloudAccount(context()));
    const std::string project =
        cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(server.site().content(), "project"), "id")
            ->valuestring;
    ASSERT_EQ(ZorvaAppSetCurrentProjectPath(context(), project.c_str()), 0);
    AlertMessageManager* alerts = ZorvaAppGetAlertMessageManager(context());
    ASSERT_NE(alerts, nullptr);
    std::vector<AlertMessagePB> logs;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 1; i <= 4; ++i) {
        AlertMessagePB m;
        m.assign(70000 + i, now - 3600000LL * i, now - 3600000LL * i, 1, 2, false, false, false,
                 project, "1000000000000001", "Gate East", "IPC", {});
        logs.push_back(m);
    }
    ASSERT_EQ(0, alerts->mergePBMessages(logs));

    dialog = std::make_unique<ZorvaMessageDialog>(nullptr);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
    ASSERT_TRUE(pumpUntil([&] { return model()->rowCount() == 4; })) << model()->rowCount();
    QTest::qWait(200);
    for (int row : {0, 1, 3}) {
        ASSERT_TRUE(uidrive::clickUntil(
            [&] { return cellPoint(row, 0); },
            [&] { return model()->cellData(row, 0, Roles::kRoleChecked).toBool(); }))
            << row;
    }
    const std::vector<int64_t> requested{idAt(0), idAt(1), idAt(3)};
    EXPECT_EQ(requested, (std::vector<int64_t>{70001, 70002, 70004}));
    auto* markRead = dialog->findChild<QPushButton*>(QStringLiteral("btnMarkAsRead"));
    ASSERT_NE(markRead, nullptr);
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return uidrive::serverPointOf(markRead, markRead->rect().center()); },
        [&] {
            return dialog->markReadRequestId() != 0 ||
                   !model()->cellData(0, 0, Roles::kRoleActive).toBool();
        }));
    ASSERT_TRUE(pumpUntil([&] { return dialog->markReadRequestId() == 0; }));
    const auto log = server.site().requests();
    const auto marks = bodiesOf(log, "setLogRead");
    ASSERT_EQ(marks.size(), 1u) << server.site().requestLogText();
    EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(marks[0], "projectId")->valuestring),
              project);
    const cJSON* device = cJSON_GetObjectItemCaseSensitive(marks[0], "devId");
    EXPECT_TRUE(device == nullptr || (cJSON_IsString(device) && *device->valuestring == '\0'))
        << server.site().requestLogText();
    EXPECT_EQ(numbers(cJSON_GetObjectItemCaseSensitive(marks[0], "idList")), requested);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(model()->cellData(row, 1, Roles::kRoleReadMark).toBool(), row != 2) << row;
    }
    EXPECT_EQ(dialog->unreadButton()->badgeNum(),
              static_cast<int>(alerts->getUnreadMsgCount(false)));
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "cloud-marked").isEmpty());
    dialog.reset();

    ZorvaMessageSubscribeDialog subscribe(nullptr);
    subscribe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&subscribe, 10000));
    ASSERT_TRUE(pumpUntil([&] { return subscribe.infoRequestId() == 0; }));
    // The bodies point into the log: it is kept while they are read.
    const auto infoLog = server.site().requests();
    const auto asked = bodiesOf(infoLog, "getProjectSubscriptionInfo");
    ASSERT_EQ(asked.size(), 1u) << server.site().requestLogText();
    EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(asked[0], "projectId")->valuestring),
              project);
    // The project has no subscription on the site yet: every type is listed, none checked.
    ASSERT_EQ(subscribe.typeModel()->rowCount(), 8);
    for (int row = 0; row < 8; ++row) {
        EXPECT_FALSE(subscribe.typeModel()->cellData(row, 0, Roles::kRoleChecked).toBool()) << row;
    }
    auto* save = subscribe.findChild<QPushButton*>(QStringLiteral("btnSave"));
    ASSERT_TRUE(uidrive::clickUntil(
        [&] { return uidrive::serverPointOf(save, save->rect().center()); },
        [&] { return !bodiesOf(server.site().requests(), "batchDeleteSubscriptionInfo").empty(); }))
        << "save request " << subscribe.saveRequestId() << "; the button at "
        << uidrive::serverPointOf(save, save->rect().center()).x() << ","
        << uidrive::serverPointOf(save, save->rect().center()).y() << " on the screen, "
        << save->mapToGlobal(save->rect().center()).x() << ","
        << save->mapToGlobal(save->rect().center()).y() << " by Qt; screenshot "
        << testenv::saveShot(testenv::grabScreen(), "save-not-sent").toStdString() << "\n"
        << server.site().requestLogText();
    ASSERT_TRUE(pumpUntil([&] { return subscribe.saveRequestId() == 0; }));
    const auto saveLog = server.site().requests();
    const auto deleted = bodiesOf(saveLog, "batchDeleteSubscriptionInfo");
    ASSERT_EQ(deleted.size(), 1u) << server.site().requestLogText();
    EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(deleted[0], "projectId")->valuestring),
              project);
    const cJSON* children = cJSON_GetObjectItemCaseSensitive(deleted[0], "containChildProject");
    EXPECT_TRUE(cJSON_IsFalse(children) || (cJSON_IsNumber(children) && children->valueint == 0))
        << server.site().requestLogText();
    EXPECT_TRUE(bodiesOf(saveLog, "batchSubscribeMessage").empty());
    // The site takes the save of no type: the project's subscription is deleted.
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("MESSAGE_SUBSCRIBE_SAVE_SUCCESS")));
    EXPECT_TRUE(subscribe.isVisible());
    uitest::dropToasts();
}

TEST_F(MessageReadSiteTest, SubscriptionSavedOnTheSiteAndShownWhenOpenedAgain) {
    // Signed in to the cloud: camera rows 0 and 2 and the recorder's row 7 checked with real
    // clicks and saved send "batchSubscribeMessage" with the camera types 1 and 3 and the
    // recorder type 4 (row 7 is the recorder's 4, not 8), without the child projects; the site
    // takes it, the success toast shows with the dialog still open, and the dialog opened
    // again checks those rows from what the site now holds.
    testenv::ScopedTimeZone zone("Asia/Shanghai");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signInToTheCloud(server), 0) << server.site().requestLogText();
    const std::string project = fileProject(server);
    ASSERT_EQ(ZorvaAppSetCurrentProjectPath(context(), project.c_str()), 0);
    const std::set<int> chosen{0, 2, 7};
    {
        ZorvaMessageSubscribeDialog subscribe(nullptr);
        subscribe.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&subscribe, 10000));
        ASSERT_TRUE(pumpUntil([&] { return subscribe.infoRequestId() == 0; }));
        ASSERT_EQ(subscribe.typeModel()->rowCount(), 8);
        QTreeView* view = subscribe.typeTreeView();
        for (int row : chosen) {
            ASSERT_TRUE(uidrive::clickUntil(
                [&] {
                    const QRect rect = view->visualRect(subscribe.typeModel()->index(row, 0));
                    return uidrive::serverPointOf(view->viewport(), rect.center());
                },
                [&] {
                    return subscribe.typeModel()->cellData(row, 0, Roles::kRoleChecked).toBool();
                }))
                << row;
        }
        auto* save = subscribe.findChild<QPushButton*>(QStringLiteral("btnSave"));
        ASSERT_NE(save, nullptr);
        ASSERT_TRUE(uidrive::clickUntil(
            [&] { return uidrive::serverPointOf(save, save->rect().center()); },
            [&] { return !bodiesOf(server.site().requests(), "batchSubscribeMessage").empty(); }));
        ASSERT_TRUE(pumpUntil([&] { return subscribe.saveRequestId() == 0; }));
        const auto log = server.site().requests();
        const auto sent = bodiesOf(log, "batchSubscribeMessage");
        ASSERT_EQ(sent.size(), 1u) << server.site().requestLogText();
        EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(sent[0], "projectId")->valuestring),
                  project);
        EXPECT_EQ(numbers(cJSON_GetObjectItemCaseSensitive(sent[0], "ipcSubscribeTypes")),
                  (std::vector<int64_t>{1, 3}))
            << server.site().requestLogText();
        EXPECT_EQ(numbers(cJSON_GetObjectItemCaseSensitive(sent[0], "nvrSubscribeTypes")),
                  (std::vector<int64_t>{4}))
            << server.site().requestLogText();
        const cJSON* children = cJSON_GetObjectItemCaseSensitive(sent[0], "containChildProject");
        EXPECT_TRUE(cJSON_IsFalse(children) ||
                    (cJSON_IsNumber(children) && children->valueint == 0))
            << server.site().requestLogText();
        EXPECT_TRUE(bodiesOf(log, "batchDeleteSubscriptionInfo").empty());
        EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("MESSAGE_SUBSCRIBE_SAVE_SUCCESS")));
        EXPECT_TRUE(subscribe.isVisible());
        EXPECT_FALSE(
            testenv::saveShot(testenv::grabWidget(&subscribe), "subscription-saved").isEmpty());
        uitest::dropToasts();
    }
    ZorvaMessageSubscribeDialog again(nullptr);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again, 10000));
    ASSERT_TRUE(pumpUntil([&] { return again.infoRequestId() == 0; }));
    ASSERT_EQ(again.typeModel()->rowCount(), 8);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(again.typeModel()->cellData(row, 0, Roles::kRoleChecked).toBool(),
                  chosen.count(row) == 1)
            << row;
    }
}

TEST_F(MessageReadSiteTest, MarkReadThatFailsRefreshesWithNoneSelected) {
    // The site gone before the click: the request fails, the failure toast shows, the pager
    // counts none selected and the list is refreshed on its page (the box is clear again); the
    // file keeps every message unread.
    testenv::ScopedTimeZone zone("Asia/Shanghai");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signIn(server.site().account(), server.site().password()), 0);
    const std::string project = fileProject(server);
    std::vector<qint64> siteUnread;
    ASSERT_NO_FATAL_FAILURE(pullSiteAlarms(server, project, siteUnread));
    ASSERT_EQ(ZorvaAppSetCurrentProjectPath(context(), project.c_str()), 0);
    dialog = std::make_unique<ZorvaMessageDialog>(nullptr);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
    ASSERT_TRUE(pumpUntil([&] { return model()->rowCount() == 3; })) << model()->rowCount();
    QTest::qWait(200);
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return cellPoint(1, 0); },
                            [&] { return model()->cellData(1, 0, Roles::kRoleChecked).toBool(); }));
    auto* pager = dialog->findChild<QLabel*>(QStringLiteral("pageInfoLabel"));
    ASSERT_NE(pager, nullptr);
    const QString summary = ZorvaStringConstant::tr("LIST_PAGE_CONTROL_SELECTED_NUM_TIPS");
    EXPECT_EQ(pager->text(), summary.arg(3).arg(1).arg(1).arg(1));
    server.site().stop();

    auto* markRead = dialog->findChild<QPushButton*>(QStringLiteral("btnMarkAsRead"));
    ASSERT_NE(markRead, nullptr);
    QTest::mouseClick(markRead, Qt::LeftButton);
    ASSERT_NE(dialog->markReadRequestId(), 0);
    ASSERT_TRUE(pumpUntil([&] { return dialog->markReadRequestId() == 0; }));
    EXPECT_TRUE(uitest::toastShows(ZorvaStringConstant::tr("MESSAGE_OPERATION_FAILED")));
    EXPECT_EQ(pager->text(), summary.arg(3).arg(1).arg(1).arg(0));
    ASSERT_EQ(model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(model()->cellData(row, 0, Roles::kRoleChecked).toBool()) << row;
        EXPECT_TRUE(model()->cellData(row, 0, Roles::kRoleActive).toBool()) << row;
    }
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM alert_message_data_table WHERE HasReadMark = 1;"), "0");
    uitest::dropToasts();
}

}  // namespace
