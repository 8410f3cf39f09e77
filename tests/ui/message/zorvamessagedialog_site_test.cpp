// The message centre on the real core, signed in to the simulated site, on an X server with a
// window manager: alertmessage.db is seeded with the sqlite3 tool, the core's pull task loads it
// and pulls the site's alarm logs, and the dialog shows them as a user drives it with xdotool
// (tabs, the pager's buttons, the type filter). What it lists is compared with what sqlite3
// reads from the same file.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/alert/alertmessagemanager.h"
#include "ui/support/realcoresuite.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/qt_screenshots.h"
#include "support/scoped_timezone.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/kit/kxbadgebutton.h"
#include "ui/kit/kxbasetreemodel.h"
#include "ui/kit/kxcombobox.h"
#include "ui/kit/kxlistpagecontrolwidget.h"
#include "ui/message/zorvamessagedialog.h"
#include "ui/message/zorvamessagelistdelegate.h"

namespace {

constexpr int kSeeded = 45;
constexpr int kSeededUnread = 12;
constexpr int kOtherSeeded = 5;
constexpr int kOtherUnread = 3;
constexpr int kVideoLossRows = 5;
const char kOtherProject[] = "7a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d";

std::string databasePath() {
    return std::string(std::getenv("XDG_DATA_HOME")) +
           "/Quendra/ZorvaUtility/database/alertmessage.db";
}

// The tool's output, one line per row, without the last newline.
std::string sqlite(const std::string& sql) {
    const testenv::ProcessResult result = testenv::runProcess({"sqlite3", databasePath(), sql});
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    std::string out = result.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

QStringList lines(const std::string& text) {
    return text.empty() ? QStringList() : QString::fromStdString(text).split(QLatin1Char('\n'));
}

std::string quoted(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return "'" + escaped.toStdString() + "'";
}

// One stored alarm row in the client's schema.
std::string insertRow(const std::string& project, int id, int64_t timeMs, bool read,
                      const std::string& object, const QString& alarmName) {
    return "INSERT INTO alert_message_data_table (MessageId, ProjectId, MessageTime, "
           "HasScreenWarnMark, HasReadMark, HasVideoMark, AlarmSourceId, AlarmObjectName, "
           "AlarmName, AlarmSourceType, SystemType, TriggerSourceType, IconId, AlarmContent) "
           "VALUES (" +
           std::to_string(id) + ", '" + project + "', " + std::to_string(timeMs) + ", 0, " +
           (read ? "1" : "0") + ", 0, 'seed-" + std::to_string(id % 4) + "', '" + object + "', " +
           quoted(alarmName) + ", 'device', 'video', '1', 1, 'seeded');";
}

QPoint centreOf(QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

class MessageCentreSiteTest : public uitest::RealCoreSuite {
protected:
    static ZorvaDeviceManager* devices() { return ZorvaAppGlobals::instance()->deviceManager(); }

    QStringList shownSources() {
        QStringList names;
        KXBaseTreeModel* model = dialog->listModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            names << model->cellData(row, 2, ZorvaMessageListDelegate::kRoleSourceName).toString();
        }
        return names;
    }
    QString pagerSummary() {
        return dialog->pageControl()->findChild<QLabel*>(QStringLiteral("pageInfoLabel"))->text();
    }
    static QString summaryOf(int total, int page, int pages) {
        return ZorvaStringConstant::tr("LIST_PAGE_CONTROL_SELECTED_NUM_TIPS")
            .arg(total)
            .arg(page)
            .arg(pages)
            .arg(0);
    }
    // The project's page as sqlite3 orders it, newest first.
    static QStringList storedPage(const std::string& project, int offset, int limit,
                                  const std::string& where = std::string()) {
        return lines(
            sqlite("SELECT AlarmObjectName FROM alert_message_data_table WHERE "
                   "ProjectId = '" +
                   project + "'" + where + " ORDER BY MessageTime DESC, MessageId DESC LIMIT " +
                   std::to_string(limit) + " OFFSET " + std::to_string(offset) + ";"));
    }
    bool clickButton(const char* name, const std::function<bool()>& done) {
        auto* button = dialog->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(button, nullptr) << name;
        return button != nullptr && uidrive::clickUntil([&] { return centreOf(button); }, done);
    }

    std::unique_ptr<ZorvaMessageDialog> dialog;
};

TEST_F(MessageCentreSiteTest, StoredAndPulledAlarmsListPageAndFilter) {
    // The site's local calendar and the list's fixed one are both UTC+8 here, so the site's
    // "HH:MM:SS" must come back unchanged in the time column.
    testenv::ScopedTimeZone zone("Asia/Shanghai");
    uitest::SimulatedSiteServer server;
    ASSERT_TRUE(server.ready()) << server.site().output();
    ASSERT_EQ(signIn(server.site().account(), server.site().password()), 0);
    const cJSON* content = server.site().content();
    const std::string project =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(content, "project"), "id")
            ->valuestring;

    // The sign-in made the account's tables; rows of an earlier run are put in beside them, as
    // the file of the last session holds them: 45 of the site's project (12 unread, 5 of them
    // video losses) five to six days back, and 5 of another project (3 unread).
    const QString videoLoss = ZorvaStringConstant::tr("ALARM_NAME_VIDEO_LOSS");
    const QString motion = ZorvaStringConstant::tr("ALARM_NAME_VIDEO_MOTION_DETECTION");
    const int64_t seededFrom = (QDateTime::currentSecsSinceEpoch() - 6 * 86400) * 1000;
    std::string seed = "BEGIN;";
    for (int i = 1; i <= kSeeded; ++i) {
        seed += insertRow(project, i, seededFrom + i * 60000LL, i > kSeededUnread,
                          "Dock camera " + std::to_string(i), i % 9 == 0 ? videoLoss : motion);
    }
    for (int i = 1; i <= kOtherSeeded; ++i) {
        seed += insertRow(kOtherProject, 100 + i, seededFrom + i * 60000LL, i > kOtherUnread,
                          "Yard camera " + std::to_string(i), motion);
    }
    seed += "COMMIT;";
    ASSERT_EQ(sqlite(seed), "");

    // The device panel's project load starts the alarm pull: the stored rows, then the site's.
    std::vector<bool> loads;
    // The manager lives as long as the process and loads again in later cases: the connection
    // ends with this case, before `loads` does.
    QObject watch;
    QObject::connect(devices(), &ZorvaDeviceManager::signalLoadProjectStop, &watch,
                     [&](bool ok) { loads.push_back(ok); });
    devices()->loadProjectList();
    ASSERT_TRUE(pumpUntil([&] { return !loads.empty(); }));
    // The pull asks the site for unread alarms only.
    QStringList siteUnreadIds;
    const cJSON* alarm = nullptr;
    cJSON_ArrayForEach(alarm, cJSON_GetObjectItemCaseSensitive(content, "alarms")) {
        if (cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(alarm, "read"))) {
            siteUnreadIds << QString::number(
                cJSON_GetObjectItemCaseSensitive(alarm, "id")->valueint);
        }
    }
    siteUnreadIds.sort();
    const int siteUnread = siteUnreadIds.size();
    ASSERT_GT(siteUnread, 0);
    const int total = kSeeded + siteUnread;
    AlertMessageManager* alerts = ZorvaAppGetAlertMessageManager(context());
    ASSERT_NE(alerts, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<AlertMessage> page;
        uint64_t counts[2] = {0, 0};
        alerts->getMessagePage(page, counts, project, 0, 1, false, -1, -1, "", "", false, "");
        return counts[1] == static_cast<uint64_t>(total);
    })) << "the pull never gave "
        << total << " alarms";
    // The pulled alarms are written through: the file holds what the list will show.
    ASSERT_TRUE(pumpUntil([&] {
        return sqlite("SELECT COUNT(*) FROM alert_message_data_table WHERE ProjectId = '" +
                      project + "';") == std::to_string(total);
    }));
    EXPECT_EQ(lines(sqlite("SELECT MessageId FROM alert_message_data_table WHERE ProjectId = '" +
                           project + "' AND MessageId > " + std::to_string(kSeeded) +
                           " ORDER BY MessageId;")),
              siteUnreadIds);

    // The main window's current project is the site's project.
    ASSERT_EQ(ZorvaAppSetCurrentProjectPath(context(), project.c_str()), 0);
    dialog = std::make_unique<ZorvaMessageDialog>(nullptr);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));

    // The unread tab: the project's unread alarms, and a badge over every project's.
    const int unreadShown = kSeededUnread + siteUnread;
    ASSERT_TRUE(pumpUntil([&] { return dialog->listModel()->rowCount() == unreadShown; }))
        << dialog->listModel()->rowCount();
    EXPECT_EQ(pagerSummary(), summaryOf(unreadShown, 1, 1));
    EXPECT_EQ(shownSources(), storedPage(project, 0, 20, " AND HasReadMark = 0"));
    const int badge = kSeededUnread + siteUnread + kOtherUnread;
    EXPECT_EQ(dialog->unreadButton()->badgeNum(), badge);
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM alert_message_data_table WHERE HasReadMark = 0;"),
              std::to_string(badge));
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "unread").isEmpty());

    // The all tab: 48 alarms on 3 pages, the site's newest first with their device names and
    // times.
    ASSERT_TRUE(clickButton("btnAllMessage", [&] {
        return dialog->listModel()->rowCount() == 20 && pagerSummary() == summaryOf(total, 1, 3);
    })) << pagerSummary().toStdString();
    std::vector<std::pair<qint64, QString>> expected;  // (time, device name)
    cJSON_ArrayForEach(alarm, cJSON_GetObjectItemCaseSensitive(content, "alarms")) {
        if (!cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(alarm, "read"))) {
            continue;
        }
        const std::string device = cJSON_GetObjectItemCaseSensitive(alarm, "device")->valuestring;
        QString name;
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(content, "devices")) {
            if (device == cJSON_GetObjectItemCaseSensitive(entry, "id")->valuestring) {
                name =
                    QString::fromUtf8(cJSON_GetObjectItemCaseSensitive(entry, "name")->valuestring);
            }
        }
        const QDate day =
            QDate::currentDate().addDays(-cJSON_GetObjectItemCaseSensitive(alarm, "day")->valueint);
        const QTime clock = QTime::fromString(
            QString::fromUtf8(cJSON_GetObjectItemCaseSensitive(alarm, "time")->valuestring),
            QStringLiteral("HH:mm:ss"));
        expected.emplace_back(QDateTime(day, clock).toSecsSinceEpoch(), name);
    }
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    KXBaseTreeModel* model = dialog->listModel();
    for (int row = 0; row < siteUnread; ++row) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(expected[row].first);
        EXPECT_EQ(model->cellData(row, 2, ZorvaMessageListDelegate::kRoleSourceName).toString(),
                  expected[row].second)
            << row;
        EXPECT_EQ(model->cellData(row, 5, Qt::DisplayRole).toString(),
                  at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            << row;
        EXPECT_EQ(model->cellData(row, 5, ZorvaMessageListDelegate::kRoleAlarmSeconds).toLongLong(),
                  expected[row].first)
            << row;
    }
    EXPECT_EQ(shownSources(), storedPage(project, 0, 20));

    // The pager's next button, twice: pages 2 and 3 in the file's order.
    QWidget* next = dialog->pageControl()->findChild<QWidget*>(QStringLiteral("btnNextPage"));
    ASSERT_NE(next, nullptr);
    for (int page = 2; page <= 3; ++page) {
        ASSERT_TRUE(
            uidrive::clickUntil([&] { return centreOf(next); },
                                [&] { return dialog->pageControl()->currentPage() == page; }))
            << page;
        const int rows = std::min(20, total - (page - 1) * 20);
        ASSERT_TRUE(uidrive::waitUntil([&] { return model->rowCount() == rows; })) << page;
        EXPECT_EQ(pagerSummary(), summaryOf(total, page, 3));
        EXPECT_EQ(shownSources(), storedPage(project, (page - 1) * 20, 20)) << page;
    }
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "all-page3").isEmpty());

    // The filter panel: the video-loss entry picked from the drop-down and confirmed lists the
    // project's stored video losses from page 1.
    auto* panel = dialog->findChild<QWidget*>(QStringLiteral("filterWidget"));
    ASSERT_TRUE(clickButton("btnFilter", [&] { return panel->isVisible(); }));
    auto* types = dialog->findChild<KXComboBox*>(QStringLiteral("comboBoxMsgType"));
    ASSERT_NE(types, nullptr);
    const int entry = types->findText(videoLoss);
    ASSERT_GT(entry, 0);
    ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(types); },
                                    [&] { return types->view()->isVisible(); }));
    types->view()->scrollTo(types->model()->index(entry, 0));
    ASSERT_TRUE(uidrive::clickUntil(
        [&] {
            QAbstractItemView* view = types->view();
            const QRect rect = view->visualRect(types->model()->index(entry, 0));
            return view->viewport()->mapToGlobal(rect.center());
        },
        [&] { return dialog->currentTypeIndex() == entry; }));
    EXPECT_TRUE(uidrive::waitUntil([&] { return !types->view()->isVisible(); }));
    ASSERT_TRUE(clickButton("btnConfirmFilter", [&] {
        return model->rowCount() == kVideoLossRows;
    })) << model->rowCount();
    EXPECT_EQ(dialog->pageControl()->currentPage(), 1);
    EXPECT_EQ(pagerSummary(), summaryOf(kVideoLossRows, 1, 1));
    EXPECT_EQ(shownSources(), storedPage(project, 0, 20, " AND AlarmName = " + quoted(videoLoss)));
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(dialog.get()), "filtered").isEmpty());

    dialog.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
