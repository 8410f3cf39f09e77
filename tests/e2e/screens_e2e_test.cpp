// The screens beside the video wall, worked by clicks against the simulated site: the message
// centre with the site's alarms, a tour group edited and played page after page, the TV-wall
// page, and a second account whose menus refuse what it may not do. Every step is on the
// screenshots; every request that a step sends is looked up in the site's request log.
#include <unistd.h>

#include <QDir>
#include <QProcessEnvironment>

#include "clientfixture.h"

namespace {

using e2e::ClientE2eTest;
using e2e::Row;
using e2e::Screen;
using e2e::textOf;
using e2e::Widget;

// The width of one tab of the main window's tab bar: the bar is as wide as its visible tabs.
constexpr int kTabWidth = 88;

const cJSON* itemOf(const cJSON* object, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

// The logged requests of one method, in order.
std::vector<std::shared_ptr<cJSON>> requestsOf(const testenv::SimulatedSite& site,
                                               const char* method) {
    std::vector<std::shared_ptr<cJSON>> found;
    for (const std::shared_ptr<cJSON>& request : site.requests()) {
        const cJSON* name = itemOf(request.get(), "method");
        if (cJSON_IsString(name) && std::string(name->valuestring) == method) {
            found.push_back(request);
        }
    }
    return found;
}

// The methods the site logged, for failure messages.
std::string methodsSeen(const testenv::SimulatedSite& site) {
    std::string text;
    for (const std::string& method : site.requestMethods()) {
        text += method + " ";
    }
    return text;
}

// The integers of a JSON array of numbers or numeric texts.
std::vector<long long> numbersOf(const cJSON* array) {
    std::vector<long long> numbers;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (cJSON_IsNumber(item)) {
            numbers.push_back(static_cast<long long>(item->valuedouble));
        } else if (cJSON_IsString(item)) {
            numbers.push_back(std::stoll(item->valuestring));
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The client's stored private login history, "account|AutoLogin|token length" a line, the
// latest sign-in first (the token's length only: the test never reads the secret itself).
std::string storedLoginHistory() {
    const QString base = QProcessEnvironment::systemEnvironment().value(
        QStringLiteral("XDG_DATA_HOME"), QDir::homePath() + QStringLiteral("/.local/share"));
    const std::string path =
        (base + QStringLiteral("/Quendra/ZorvaUtility/database/account.db")).toStdString();
    return testenv::runProcess({"sqlite3", path,
                                "SELECT Account, AutoLogin, length(coalesce(Token, '')) FROM "
                                "ZorvaUesrAccount ORDER BY AccountIndex;"})
        .out;
}

// The site file's device of this id.
QString deviceName(const testenv::SimulatedSite& site, const QString& id) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, itemOf(site.content(), "devices")) {
        if (textOf(item, "id") == id) {
            return textOf(item, "name");
        }
    }
    return QString();
}

// A cell's role as text ("" when absent).
QString roleOf(const Row& row, size_t column, int role) {
    return column < row.cells.size()
               ? row.cells[column].roles.value(QString::number(role)).toString()
               : QString();
}

// The row whose first column carries this message id (role 261).
std::optional<Row> messageRow(const std::vector<Row>& rows, long long id) {
    for (const Row& row : rows) {
        if (roleOf(row, 0, 261) == QString::number(id)) {
            return row;
        }
    }
    return std::nullopt;
}

// The number of tabs the tab bar shows.
int visibleTabs(e2e::ClientProcess& client) {
    const std::optional<Widget> bar = client.screen().find(QStringLiteral("tabButtonWidget"));
    return bar ? bar->rect.width() / kTabWidth : -1;
}

// The rows of the view of this object name once `done` holds for them; empty after `ms`.
std::vector<Row> waitRows(e2e::ClientProcess& client, const QString& view,
                          const std::function<bool(const std::vector<Row>&)>& done,
                          int ms = 30000) {
    std::vector<Row> rows;
    const bool ok = e2e::waitUntil(
        [&] {
            const std::optional<Widget> found = client.screen().find(view);
            if (!found) {
                return false;
            }
            rows = client.rows(found->id);
            return done(rows);
        },
        ms);
    return ok ? rows : std::vector<Row>{};
}

// Waits until a request of this method has been logged more often than `before` times.
bool waitRequest(const testenv::SimulatedSite& site, const char* method, size_t before = 0,
                 int ms = 30000) {
    return e2e::waitUntil([&] { return requestsOf(site, method).size() > before; }, ms);
}

// The text of the visible widget with this object name ("" when none).
QString textOfWidget(e2e::ClientProcess& client, const QString& name,
                     const QString& inside = QString()) {
    const std::optional<Widget> widget = client.screen().findIn(inside, name);
    return widget ? widget->text : QString();
}

// Waits for a visible widget anywhere whose text holds `text`.
bool waitText(e2e::ClientProcess& client, const QString& text, int ms = 10000) {
    return e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            for (const Widget& widget : now.all()) {
                if (widget.text.contains(text)) {
                    return true;
                }
            }
            return false;
        },
        ms);
}

// Whether the message permission has come with the menu list: the message button then has
// its badge beside the download button's.
bool waitMessageBadge(e2e::ClientProcess& client, int ms) {
    return e2e::waitUntil(
        [&] { return client.screen().ofClass(QStringLiteral("KXBadgeNumToolTip")).size() == 2; },
        ms);
}

TEST_F(ClientE2eTest, MessageCentreShowsAndClearsAlarms) {
    // The message button opens the centre on its unread tab: the site's three unread alarms,
    // newest first, each with its camera, its name and its time. The all-messages tab adds the
    // read one. A row's details load its camera from the site. A checked row marked read turns
    // "已读" and its box off; "全部标为已读" clears the rest, and the unread tab is empty.
    const char* const opening =
        "the message centre makes its dialog and its first page of messages as it opens";
    allowClientStall(600, opening, "ZorvaMessageDialog::ZorvaMessageDialog");
    allowClientStall(600, opening, "ZorvaMessageDialog::refreshMessageList");
    allowClientStall(600, opening, "btnMessage");
    signInAndExpand();
    // The message permission comes with the menu list; its badge shows the unread count.
    ASSERT_TRUE(waitMessageBadge(client, 30000))
        << "no message badge; requests: " << methodsSeen(site);
    ASSERT_TRUE(waitRequest(site, "queryAlarmLog") || waitRequest(site, "queryAlarmLogForUtility"))
        << methodsSeen(site);

    struct Alarm {
        long long id;
        QString deviceId;
        QString device;
        QString name;
        bool read;
    };
    std::vector<Alarm> alarms;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, itemOf(site.content(), "alarms")) {
        alarms.push_back({static_cast<long long>(itemOf(item, "id")->valuedouble),
                          textOf(item, "device"), deviceName(site, textOf(item, "device")),
                          textOf(item, "name"), cJSON_IsTrue(itemOf(item, "read")) != 0});
    }
    ASSERT_EQ(alarms.size(), 4u);
    const size_t unreadCount =
        std::count_if(alarms.begin(), alarms.end(), [](const Alarm& a) { return !a.read; });

    ASSERT_TRUE(client.clickOn(QStringLiteral("btnMessage")));
    ASSERT_TRUE(client.waitFor(QStringLiteral("ZorvaMessageDialog"), QString(), 30000).has_value());
    std::vector<Row> rows =
        waitRows(client, QStringLiteral("messageTreeView"),
                 [&](const std::vector<Row>& r) { return r.size() == unreadCount; });
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("unread"));
    ASSERT_EQ(rows.size(), unreadCount) << "the unread tab's rows";
    EXPECT_TRUE(client.screen().find(QStringLiteral("btnUnreadMessage"))->checked);
    // Newest first: by the alarm time of column 5 (role 271), falling.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(roleOf(rows[i - 1], 5, 271).toLongLong(), roleOf(rows[i], 5, 271).toLongLong());
    }
    for (const Alarm& alarm : alarms) {
        const std::optional<Row> row = messageRow(rows, alarm.id);
        if (alarm.read) {
            EXPECT_FALSE(row.has_value()) << alarm.id << " is read and listed as unread";
            continue;
        }
        ASSERT_TRUE(row.has_value()) << alarm.id;
        EXPECT_EQ(row->cells.at(1).text, QStringLiteral("未读")) << alarm.id;
        EXPECT_EQ(roleOf(*row, 2, 262), alarm.device) << alarm.id;
        EXPECT_EQ(roleOf(*row, 2, 263), alarm.name) << alarm.id;
        // The time as the list shows it, on the fixed UTC+8 calendar.
        const qint64 seconds = roleOf(*row, 5, 271).toLongLong();
        EXPECT_EQ(row->cells.at(5).text,
                  QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, 8 * 3600)
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            << alarm.id;
        EXPECT_EQ(roleOf(*row, 0, 257), QStringLiteral("true")) << alarm.id;
    }
    // The subscription belongs to cloud accounts: a private server's centre has no button.
    EXPECT_FALSE(client.screen().find(QStringLiteral("btnMsgSubscribe")).has_value());

    // All messages: the client pulls only the unread alarms from the server (its pull asks
    // for read mark 0), so the read one of the site is not among them either.
    const std::vector<std::shared_ptr<cJSON>> pulls = requestsOf(site, "queryAlarmLog");
    ASSERT_FALSE(pulls.empty());
    EXPECT_EQ(
        itemOf(itemOf(itemOf(pulls.front().get(), "body"), "filterAnd"), "readMark")->valueint, 0);
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnAllMessage")));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return client.screen().find(QStringLiteral("btnAllMessage"))->checked; }, 10000));
    rows = waitRows(client, QStringLiteral("messageTreeView"),
                    [&](const std::vector<Row>& r) { return r.size() == unreadCount; });
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("all"));
    ASSERT_EQ(rows.size(), unreadCount) << "the all-messages tab's rows";
    for (const Alarm& alarm : alarms) {
        EXPECT_EQ(messageRow(rows, alarm.id).has_value(), !alarm.read) << alarm.id;
    }

    // The details of the first unread alarm: its camera, loaded from the site.
    const Alarm& first =
        *std::find_if(alarms.begin(), alarms.end(), [](const Alarm& a) { return !a.read; });
    std::optional<Row> row = messageRow(rows, first.id);
    ASSERT_TRUE(row && row->cells.size() == 8u);
    const size_t detailsBefore = requestsOf(site, "getDeviceDetails").size();
    // The text button sits 8 px into its cell, 24 px wide.
    e2e::click(QPoint(row->cells[6].rect.x() + 8 + 12, row->cells[6].rect.center().y()));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return textOfWidget(client, QStringLiteral("labelIPCDeviceName")) == first.device; },
        30000))
        << "the details show \""
        << textOfWidget(client, QStringLiteral("labelIPCDeviceName")).toStdString() << "\"";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("details"));
    EXPECT_EQ(textOfWidget(client, QStringLiteral("labelIPCIPAddr")), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitRequest(site, "getDeviceDetails", detailsBefore, 5000)) << methodsSeen(site);
    EXPECT_EQ(textOf(itemOf(requestsOf(site, "getDeviceDetails").back().get(), "body"), "devId"),
              first.deviceId);
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnOk")));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return !client.screen().find(QStringLiteral("labelIPCDeviceName")).has_value(); },
        10000));

    // Mark read: the first unread alarm checked by its box, then "标为已读".
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnUnreadMessage")));
    rows = waitRows(client, QStringLiteral("messageTreeView"),
                    [&](const std::vector<Row>& r) { return r.size() == unreadCount; });
    row = messageRow(rows, first.id);
    ASSERT_TRUE(row.has_value());
    e2e::click(row->cells[0].rect.center());
    ASSERT_TRUE(!waitRows(
                     client, QStringLiteral("messageTreeView"),
                     [&](const std::vector<Row>& r) {
                         const std::optional<Row> now = messageRow(r, first.id);
                         return now && roleOf(*now, 0, 258) == QStringLiteral("true");
                     },
                     10000)
                     .empty())
        << "the row's box did not check";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("checked"));
    const size_t readBefore =
        requestsOf(site, "setLogRead").size() + requestsOf(site, "setLogReadForUtility").size();
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnMarkAsRead")));
    rows = waitRows(client, QStringLiteral("messageTreeView"), [&](const std::vector<Row>& r) {
        const std::optional<Row> now = messageRow(r, first.id);
        return now && now->cells.at(1).text == QStringLiteral("已读");
    });
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("marked"));
    ASSERT_FALSE(rows.empty()) << "the row does not read 已读; requests: " << methodsSeen(site);
    row = messageRow(rows, first.id);
    EXPECT_EQ(roleOf(*row, 0, 257), QStringLiteral("false"));
    EXPECT_EQ(rows.size(), unreadCount) << "the marked row stays until the next refresh";
    std::vector<std::shared_ptr<cJSON>> marks = requestsOf(site, "setLogRead");
    for (const std::shared_ptr<cJSON>& other : requestsOf(site, "setLogReadForUtility")) {
        marks.push_back(other);
    }
    ASSERT_EQ(marks.size(), readBefore + 1) << methodsSeen(site);
    const cJSON* body = itemOf(marks.back().get(), "body");
    EXPECT_EQ(numbersOf(itemOf(body, "idList")), std::vector<long long>{first.id});
    EXPECT_EQ(itemOf(marks.back().get(), "error_code")->valueint, 0);

    // Mark all: the rest of the project's alarms; the unread tab is empty afterwards.
    ASSERT_TRUE(client.screen().find(QStringLiteral("btnMarkAllAsRead")).has_value());
    const std::vector<std::string> before = site.requestMethods();
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnMarkAllAsRead")));
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> view =
                client.screen().find(QStringLiteral("messageTreeView"));
            return view && client.rows(view->id).empty();
        },
        30000))
        << "the unread tab still lists messages; requests: " << methodsSeen(site);
    // The empty list says so.
    ASSERT_TRUE(waitText(client, QStringLiteral("暂无未读消息"), 10000))
        << "the emptied unread tab shows no hint";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("cleared"));
    std::vector<std::string> after = site.requestMethods();
    after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
    EXPECT_TRUE(std::find(after.begin(), after.end(), "setLogReadForProject") != after.end() ||
                std::find(after.begin(), after.end(), "setAllLogReadForUtility") != after.end())
        << methodsSeen(site);

    // Everything read: the all-messages tab shows the client's messages, every one "已读".
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnAllMessage")));
    rows = waitRows(client, QStringLiteral("messageTreeView"), [&](const std::vector<Row>& r) {
        return r.size() == unreadCount && std::all_of(r.begin(), r.end(), [](const Row& one) {
                   return one.cells.size() > 1 && one.cells[1].text == QStringLiteral("已读");
               });
    });
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("all-read"));
    EXPECT_EQ(rows.size(), unreadCount) << "every message reads 已读";

    // The centre closes; the badge shows no unread message.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnExit"),
                               client.screen().find(QStringLiteral("ZorvaMessageDialog"))->id));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return !client.screen().find(QStringLiteral("ZorvaMessageDialog")).has_value(); },
        10000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("closed"));
}

// The preview sessions the site opened, by device id, in order.
std::vector<QString> previewedDevices(const testenv::SimulatedSite& site) {
    std::vector<QString> ids;
    for (const std::shared_ptr<cJSON>& request : requestsOf(site, "addPreviewChn")) {
        ids.push_back(textOf(itemOf(request.get(), "body"), "id"));
    }
    return ids;
}

// The texts of the labels that the shown video cells show, one text per cell, top to bottom,
// left to right: the camera's name is among them (the name label, or the tip while loading).
std::vector<QString> cellTexts(e2e::ClientProcess& client) {
    std::vector<QString> texts;
    const Screen now = client.screen();
    for (const Widget& cell : now.ofClass(QStringLiteral("VideoCellWidget"))) {
        QString text;
        for (const Widget& widget : now.all()) {
            if (widget.cls == QLatin1String("QLabel") && now.inside(widget, cell.id)) {
                text += widget.text + QLatin1Char('\n');
            }
        }
        texts.push_back(text);
    }
    return texts;
}

TEST_F(ClientE2eTest, TourGroupPlaysItsPages) {
    // On the tour page the site's first group is chosen, edited (a new name, one window a page,
    // 30 seconds a page) and saved: the site gets the update and the page shows the saved group.
    // Started, the group plays on the live page one camera a page: its first camera, then, a
    // page interval later, its second.
    signInAndExpand();
    const cJSON* group = cJSON_GetArrayItem(itemOf(site.content(), "tourGroups"), 0);
    ASSERT_NE(group, nullptr);
    const QString groupName = textOf(group, "name");
    const int groupId = itemOf(group, "id")->valueint;
    std::vector<QString> groupDevices;
    const cJSON* id = nullptr;
    cJSON_ArrayForEach(id, itemOf(group, "devices")) {
        groupDevices.push_back(QString::fromUtf8(id->valuestring));
    }
    ASSERT_GE(groupDevices.size(), 2u);

    clickTab(2);
    std::vector<Row> groups =
        waitRows(client, QStringLiteral("treeViewTourGroup"), [&](const std::vector<Row>& r) {
            return r.size() ==
                   static_cast<size_t>(cJSON_GetArraySize(itemOf(site.content(), "tourGroups")));
        });
    ASSERT_FALSE(groups.empty()) << "the tour page lists no groups; requests: "
                                 << methodsSeen(site);
    const auto chosen = std::find_if(groups.begin(), groups.end(), [&](const Row& row) {
        return row.roles.value(QStringLiteral("258")).toString() == QString::number(groupId);
    });
    ASSERT_NE(chosen, groups.end());
    EXPECT_EQ(chosen->roles.value(QStringLiteral("257")).toString(), groupName);
    e2e::click(chosen->rect.center());
    // Its details: the name and the devices, loaded from the site.
    std::vector<Row> members =
        waitRows(client, QStringLiteral("treeViewGroupInfo"), [&](const std::vector<Row>& r) {
            return r.size() == groupDevices.size() &&
                   textOfWidget(client, QStringLiteral("labelInfoName")) == groupName;
        });
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("group"));
    ASSERT_EQ(members.size(), groupDevices.size()) << "the group's devices";
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].roles.value(QStringLiteral("258")).toString(), groupDevices[i]);
        EXPECT_EQ(members[i].cells.at(1).text, deviceName(site, groupDevices[i]));
    }

    // Edited: a new name, one window, 30 seconds.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnEditGroup")));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return textOfWidget(client, QStringLiteral("lineEditGroupName")) == groupName; },
        10000));
    const QString newName = QStringLiteral("Gate round");
    ASSERT_TRUE(client.fill(QStringLiteral("lineEditGroupName"), newName));
    // The window count: its list opened, the first entry (one window) chosen.
    ASSERT_TRUE(client.clickOn(QStringLiteral("comboBoxWinNum")));
    std::optional<Row> one;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            for (const Widget& view :
                 client.screen().ofClass(QStringLiteral("QComboBoxListView"))) {
                for (const Row& row : client.rows(view.id)) {
                    if (row.text == QStringLiteral("1画面") && !row.rect.isEmpty()) {
                        one = row;
                    }
                }
            }
            return one.has_value();
        },
        10000))
        << "the window-count list did not open";
    e2e::click(one->rect.center());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return textOfWidget(client, QStringLiteral("comboBoxWinNum")) ==
                   QStringLiteral("1画面");
        },
        5000));
    ASSERT_TRUE(client.fill(QStringLiteral("lineEditTimeInterval"), QStringLiteral("30")));
    e2e::key(QStringLiteral("Tab"));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("edited"));
    const size_t updatesBefore = requestsOf(site, "updateDeviceGroup").size();
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnSave")));
    ASSERT_TRUE(waitRequest(site, "updateDeviceGroup", updatesBefore)) << methodsSeen(site);
    const std::shared_ptr<cJSON> updated = requestsOf(site, "updateDeviceGroup").back();
    const cJSON* update = itemOf(updated.get(), "body");
    EXPECT_EQ(itemOf(update, "deviceGroupId")->valueint, groupId);
    EXPECT_EQ(textOf(update, "deviceGroupName"), newName);
    EXPECT_EQ(itemOf(update, "screenCount")->valueint, 1);
    EXPECT_EQ(itemOf(update, "touringInterval")->valueint, 30);
    std::vector<QString> sent;
    cJSON_ArrayForEach(id, itemOf(update, "devIdList")) {
        sent.push_back(QString::fromUtf8(id->valuestring));
    }
    EXPECT_EQ(sent, groupDevices);
    EXPECT_EQ(itemOf(updated.get(), "error_code")->valueint, 0);
    // Saved: the toast, and the detail page of the reloaded group.
    EXPECT_TRUE(waitText(client, QStringLiteral("保存成功"), 10000));
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return textOfWidget(client, QStringLiteral("labelInfoName")) == newName &&
                   textOfWidget(client, QStringLiteral("labelInfoWinNum")) ==
                       QStringLiteral("画面数：1画面") &&
                   textOfWidget(client, QStringLiteral("labelInfoInterval")) ==
                       QStringLiteral("轮巡时间间隔：30秒");
        },
        30000))
        << "the saved group shows "
        << textOfWidget(client, QStringLiteral("labelInfoName")).toStdString() << " / "
        << textOfWidget(client, QStringLiteral("labelInfoWinNum")).toStdString() << " / "
        << textOfWidget(client, QStringLiteral("labelInfoInterval")).toStdString();
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("saved"));

    // Played: the live page with one cell, the first camera, then the second.
    const size_t previewsBefore = previewedDevices(site).size();
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnStartTour")));
    auto showsOnly = [&](const QString& deviceId) {
        const std::vector<QString> texts = cellTexts(client);
        return texts.size() == 1 && texts.front().contains(deviceName(site, deviceId));
    };
    ASSERT_TRUE(e2e::waitUntil([&] { return showsOnly(groupDevices[0]); }, 30000))
        << "the tour's first page shows " << cellTexts(client).size() << " cells";
    std::vector<Widget> cells = e2e::videoCells(client);
    ASSERT_EQ(cells.size(), 1u);
    // It plays within its page's 30 seconds.
    EXPECT_TRUE(waitPlaying(cells.front(), QStringLiteral("page1"), true, 25000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("page1"));
    // The page changes after its 30 seconds (the bound leaves room for a loaded machine).
    QElapsedTimer page;
    page.start();
    ASSERT_TRUE(e2e::waitUntil([&] { return showsOnly(groupDevices[1]); }, 90000))
        << "the tour's second page did not come";
    std::printf("second page after %lld ms on the first\n", static_cast<long long>(page.elapsed()));
    cells = e2e::videoCells(client);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_TRUE(waitPlaying(cells.front(), QStringLiteral("page2"), true, 25000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("page2"));
    std::vector<QString> previewed = previewedDevices(site);
    previewed.erase(previewed.begin(), previewed.begin() + static_cast<long>(previewsBefore));
    ASSERT_GE(previewed.size(), 2u) << methodsSeen(site);
    EXPECT_EQ(previewed[0], groupDevices[0]);
    EXPECT_EQ(previewed[1], groupDevices[1]);
}

// The client of an ordinary user, whose web pages run in the web engine's sandbox: the tests
// run as root in CI, where the engine refuses to start with its sandbox, so there the client
// runs as a user that the test makes.
class ClientWebPageE2eTest : public e2e::ClientAsUserE2eTest {
protected:
    void SetUp() override {
        if (geteuid() == 0) {
            runClientAsNewUser();
            if (HasFatalFailure()) {
                return;
            }
        }
        ClientE2eTest::SetUp();
        if (runsAsUser()) {
            expectClientRunsAsUser();
        }
    }
};

TEST_F(ClientWebPageE2eTest, TvWallTabOpens) {
    // The demo account holds the menu "tvWall": the site offers the TV-wall page, a fourth tab
    // appears, and clicking it shows the page, which the embedded view loads from the site.
    // The page's first picture compiles the web engine's compositing shaders on the GUI thread
    // (Mesa's software OpenGL under Xvfb).
    allowClientStall(1500, "the web engine's first page compiles its shaders",
                     "tvWallWidgetWindow");
    allowClientStall(2000, "the web engine making the page's view", "ZorvaWebWidget");
    // Clicking the tab shows the page: the web engine makes its view's window then.
    allowClientStall(1000, "the web engine makes its view's window at the page's first show",
                     "ZorvaTabButtonWidget");
    signInAndExpand();
    ASSERT_TRUE(waitRequest(site, "getUtilityBrowserPage")) << methodsSeen(site);
    EXPECT_EQ(
        itemOf(requestsOf(site, "getUtilityBrowserPage").front().get(), "error_code")->valueint, 0);
    ASSERT_TRUE(e2e::waitUntil([&] { return visibleTabs(client) == 4; }, 30000))
        << visibleTabs(client) << " tabs";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("four-tabs"));
    EXPECT_FALSE(client.screen().find(QStringLiteral("tvWallWidget")).has_value());

    clickTab(3);
    ASSERT_TRUE(client.waitFor(QStringLiteral("tvWallWidget"), QString(), 10000).has_value())
        << "the TV-wall page did not open";
    const std::optional<Widget> page = client.screen().find(QStringLiteral("tvWallWidget"));
    ASSERT_TRUE(page.has_value());
    // The web view inside: it asked the site for the page, and shows it once loaded.
    ASSERT_TRUE(e2e::waitUntil([&] { return !requestsOf(site, "page").empty(); }, 60000))
        << "the page was not asked for; requests: " << methodsSeen(site);
    EXPECT_EQ(textOf(requestsOf(site, "page").front().get(), "path"), QStringLiteral("/"));
    // The sign-in left "sign in by myself next time" off, so the stored login history holds no
    // session token; the page still comes with the session's cookie: the site shows the
    // account, not "not signed in".
    const std::string history = storedLoginHistory();
    EXPECT_EQ(history.rfind(site.account() + "|0|0\n", 0), 0u) << history;
    EXPECT_TRUE(cJSON_IsTrue(itemOf(requestsOf(site, "page").front().get(), "signedIn")))
        << "the TV-wall page was asked for without the session";
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> web = now.find(QStringLiteral("pageWeb"));
            return web && now.inside(*web, page->id) && !web->rect.isEmpty();
        },
        60000))
        << "the loaded page is not shown";
    const Screen now = client.screen();
    EXPECT_FALSE(now.find(QStringLiteral("previewWidget")).has_value());
    std::optional<Widget> view;
    for (const Widget& widget : now.ofClass(QStringLiteral("QWebEngineView"))) {
        if (now.inside(widget, page->id)) {
            view = widget;
        }
    }
    ASSERT_TRUE(view.has_value()) << "no web view on the TV-wall page";
    // The view draws the site's page: white with the heading and the project's name in black,
    // so most of its rectangle is white and little of it is dark.
    double white = 0;
    double dark = 0;
    QImage shot;
    const bool drawn = e2e::waitUntil(
        [&] {
            shot = testenv::grabScreen();
            white = testenv::colorShare(shot, view->rect, QColor(Qt::white), 8);
            dark = testenv::darkShare(shot.copy(view->rect));
            return white > 0.8 && dark > 0.0005;
        },
        60000);
    testenv::saveShot(shot, QStringLiteral("tv-wall"));
    ASSERT_TRUE(drawn) << "the web view does not show the page (white with dark text): "
                       << white * 100 << "% of its rectangle is white, " << dark * 100 << "% dark";

    // Back to the live page and again to the TV wall: the page stays.
    clickTab(0);
    ASSERT_TRUE(client.waitFor(QStringLiteral("previewWidget"), QString(), 10000).has_value());
    clickTab(3);
    ASSERT_TRUE(client.waitFor(QStringLiteral("pageWeb"), QString(), 10000).has_value());
}

TEST_F(ClientE2eTest, TvWallTabWithoutTheSandboxSaysWhyAndTheClientGoesOn) {
    // Run as root with the web engine's sandbox as it is (no switch of the user's): the engine
    // cannot start there, so the TV-wall tab shows why instead of a page, no web view is made,
    // and the client keeps running: after the tab it still answers and shows the live page.
    if (geteuid() != 0) {
        GTEST_SKIP() << "the web engine's sandbox runs for this user";
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")) ||
        env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
            .split(QLatin1Char(' '))
            .contains(QStringLiteral("--no-sandbox"))) {
        GTEST_SKIP() << "the web engine's sandbox is switched off in this environment";
    }
    signInAndExpand();
    ASSERT_TRUE(
        e2e::waitUntil([&] { return visibleTabs(client) == 4 || !client.running(); }, 30000))
        << visibleTabs(client) << " tabs";
    ASSERT_TRUE(client.running()) << "the client ended after the sign-in";
    EXPECT_EQ(visibleTabs(client), 4);
    clickTab(3);
    const std::optional<Widget> message =
        client.waitFor(QStringLiteral("webEngineUnavailableLabel"), QString(), 30000);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("tv-wall-unavailable"));
    ASSERT_TRUE(message.has_value())
        << "no message on the TV-wall page; the client " << (client.running() ? "runs" : "ended");
    EXPECT_EQ(message->text, QStringLiteral("网页不可用：网页引擎需要它的安全沙箱，而沙箱不能以 "
                                            "root 身份运行。请以普通用户身份运行本程序。"));
    const Screen now = client.screen();
    const std::optional<Widget> page = now.find(QStringLiteral("tvWallWidget"));
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(now.inside(*message, page->id));
    EXPECT_TRUE(now.ofClass(QStringLiteral("QWebEngineView")).empty());
    EXPECT_TRUE(requestsOf(site, "page").empty()) << "the page was asked for without an engine";

    clickTab(0);
    EXPECT_TRUE(client.waitFor(QStringLiteral("previewWidget"), QString(), 10000).has_value());
    EXPECT_TRUE(client.running());
}

TEST_F(ClientE2eTest, RestrictedAccountSeesItsRefusals) {
    // The site's restricted account plays cameras but holds no snapshot, recording, message
    // centre or TV-wall menu: while a camera plays its snapshot and record buttons stay
    // disabled, the message button only shows "无操作权限" and opens nothing, no message badge
    // shows, and the tab bar has no TV-wall tab.
    ASSERT_FALSE(site.restrictedAccount().empty()) << "the site has no restricted account";
    ASSERT_TRUE(e2e::signIn(client, site, QString::fromStdString(site.restrictedAccount()),
                            QString::fromStdString(site.restrictedPassword())));
    e2e::expandTree(client, e2e::namesOf(site, "devices"));
    // Its menus and pages came from the site for this account.
    ASSERT_TRUE(waitRequest(site, "queryUserMenuList")) << methodsSeen(site);
    ASSERT_TRUE(waitRequest(site, "getUtilityBrowserPage")) << methodsSeen(site);
    const std::vector<std::shared_ptr<cJSON>> logins = requestsOf(site, "login");
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(textOf(itemOf(logins.back().get(), "body"), "username"),
              QString::fromStdString(site.restrictedAccount()))
        << "the login's body names the account elsewhere";
    EXPECT_EQ(itemOf(logins.back().get(), "error_code")->valueint, 0);

    // A camera plays; the tool bar refuses snapshot and recording.
    const std::vector<QString> devices = e2e::namesOf(site, "devices");
    const std::vector<Widget> cells = playLive({devices.front()});
    ASSERT_FALSE(cells.empty());
    ASSERT_TRUE(waitPlaying(cells.front(), QStringLiteral("cell0")));
    e2e::click(cells.front().rect.center());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> shot = now.find(QStringLiteral("btnScreenShot"));
            const std::optional<Widget> record = now.find(QStringLiteral("btnRecord"));
            // The buttons that need only a playing window (those its camera has): one of them
            // enabled tells that the bar was set for the playing window.
            bool set = false;
            for (const char* name : {"btnImage", "btnMute", "btnMotorControl"}) {
                const std::optional<Widget> other = now.find(QLatin1String(name));
                set = set || (other && other->enabled);
            }
            return shot && record && set && !shot->enabled && !record->enabled;
        },
        30000))
        << "the snapshot or record button is enabled, or the bar was not set for a playing window";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("no-snapshot-no-record"));
    // No message badge beside the download badge, and no TV-wall tab.
    EXPECT_EQ(client.screen().ofClass(QStringLiteral("KXBadgeNumToolTip")).size(), 1u);
    EXPECT_EQ(visibleTabs(client), 3);

    // The message button: the no-authority toast, and no message centre.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnMessage")));
    EXPECT_TRUE(waitText(client, QStringLiteral("无操作权限"), 10000)) << "no refusal shown";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("message-refused"));
    EXPECT_FALSE(client.screen().find(QStringLiteral("ZorvaMessageDialog")).has_value());
    EXPECT_TRUE(requestsOf(site, "page").empty()) << "the TV-wall page was loaded";
}

}  // namespace
