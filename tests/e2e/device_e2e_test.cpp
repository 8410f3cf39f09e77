// The built client's device screens against the simulated site's cameras, as a user works them:
// the PTZ dialog of a PTZ camera (a pad press, a preset added, named, called and deleted) and the
// image settings of a camera (its values shown, a change applied and read back). Every device
// request reaches the camera through the site's "passthrough"; the site's request log shows it.
#include "clientfixture.h"

namespace {

using e2e::ClientE2eTest;
using e2e::Screen;
using e2e::textOf;
using e2e::Widget;

constexpr char kPtzCamera[] = "1000000000000001";

// The inner device requests the site passed on to the camera, as JSON texts.
std::vector<std::string> deviceRequests(const testenv::SimulatedSite& site) {
    std::vector<std::string> out;
    for (const std::shared_ptr<cJSON>& entry : site.requests()) {
        const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
        if (textOf(entry.get(), "method") != QStringLiteral("passthrough") ||
            textOf(body, "devId") != QLatin1String(kPtzCamera)) {
            continue;
        }
        char* text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(body, "param"));
        out.push_back(text != nullptr ? text : "");
        cJSON_free(text);
    }
    return out;
}

bool sawRequest(const testenv::SimulatedSite& site, const std::string& part) {
    for (const std::string& request : deviceRequests(site)) {
        if (request.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string allRequests(const testenv::SimulatedSite& site) {
    std::string text;
    for (const std::string& request : deviceRequests(site)) {
        text += request + "\n";
    }
    return text;
}

QString nameOf(const testenv::SimulatedSite& site, const char* id) {
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(site.content(), "devices")) {
        if (textOf(device, "id") == QLatin1String(id)) {
            return textOf(device, "name");
        }
    }
    return QString();
}

TEST_F(ClientE2eTest, PtzDialogMovesAndStoresAPreset) {
    signInAndExpand();
    const std::vector<Widget> cells = playLive({nameOf(site, kPtzCamera)});
    ASSERT_EQ(cells.size(), 4u);
    ASSERT_TRUE(waitPlaying(cells.front(), QStringLiteral("ptz-cell0")));
    // The camera's capabilities came through the site: the PTZ button shows for its cell.
    e2e::click(cells.front().rect.center());
    std::optional<Widget> button;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            button = client.screen().find(QStringLiteral("btnMotorControl"));
            return button.has_value() && !button->rect.isEmpty();
        },
        60000))
        << "no PTZ button; the camera was asked:\n"
        << allRequests(site);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("ptz-button"));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnMotorControl")));
    std::optional<Widget> pad = client.waitFor(QStringLiteral("joyStickWidget"));
    ASSERT_TRUE(pad.has_value()) << allRequests(site);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("ptz-dialog"));

    // A press on the pad's up arrow (its 32-pixel box at 36,0 of the pad), held a moment as a
    // user's press is: the PTZ head is turned through the platform, one step up ("motionCtrl"
    // with step code 1).
    const auto moved = [&] {
        for (const std::shared_ptr<cJSON>& entry : site.requests()) {
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(entry.get(), "body");
            const cJSON* direction = cJSON_GetObjectItemCaseSensitive(body, "direction");
            if (textOf(entry.get(), "method") == QStringLiteral("motionCtrl") &&
                textOf(body, "id") == QLatin1String(kPtzCamera) && cJSON_IsNumber(direction) &&
                direction->valueint == 1 &&
                cJSON_GetObjectItemCaseSensitive(entry.get(), "unserved") == nullptr) {
                return true;
            }
        }
        return false;
    };
    const QString x = QString::number(pad->rect.x() + 52);
    const QString y = QString::number(pad->rect.y() + 16);
    ASSERT_TRUE(e2e::xdotool({QStringLiteral("mousemove"), x, y}));
    ASSERT_TRUE(e2e::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    e2e::waitUntil(moved, 300);
    ASSERT_TRUE(e2e::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_TRUE(e2e::waitUntil(moved, 30000)) << site.requestLogText();

    // A preset added under a name: the row shows the name the camera gave back.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnPresetPointAdd")));
    ASSERT_TRUE(client.waitFor(QStringLiteral("lineEditAddContent")).has_value());
    ASSERT_TRUE(client.fill(QStringLiteral("lineEditAddContent"), QStringLiteral("Dock gate")));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnAddSave")));
    std::optional<Widget> row;
    const auto rowNamed = [&](const QString& name) {
        row.reset();
        const Screen now = client.screen();
        for (const Widget& widget : now.all()) {
            if (widget.name == QStringLiteral("labelName") && widget.text == name &&
                !widget.rect.isEmpty()) {
                row = widget;
            }
        }
        return row.has_value();
    };
    EXPECT_TRUE(e2e::waitUntil([&] { return rowNamed(QStringLiteral("Dock gate")); }, 30000))
        << allRequests(site);
    EXPECT_TRUE(sawRequest(site, R"("set_preset":{"name":"Dock%20gate")") ||
                sawRequest(site, R"("set_preset":{"name":"Dock gate")"))
        << allRequests(site);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("ptz-preset-added"));
    ASSERT_TRUE(row.has_value());

    // Called with a click on its row.
    e2e::click(row->rect.center());
    EXPECT_TRUE(
        e2e::waitUntil([&] { return sawRequest(site, R"("goto_preset":{"id":"1")"); }, 30000))
        << allRequests(site);

    // Renamed: the row's rename button (shown while the pointer is on the row), a new name.
    e2e::xdotool({QStringLiteral("mousemove"), QString::number(row->rect.center().x()),
                  QString::number(row->rect.center().y())});
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> rename = client.screen().find(QStringLiteral("btnRename"));
            return rename.has_value() && !rename->rect.isEmpty();
        },
        20000));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnRename")));
    ASSERT_TRUE(client.fill(QStringLiteral("lineEditRename"), QStringLiteral("Dock")));
    e2e::key(QStringLiteral("Return"));
    EXPECT_TRUE(e2e::waitUntil([&] { return rowNamed(QStringLiteral("Dock")); }, 30000))
        << allRequests(site);
    EXPECT_TRUE(sawRequest(site, R"("set_preset":{"id":"1","name":"Dock")")) << allRequests(site);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("ptz-preset-renamed"));
    ASSERT_TRUE(row.has_value());

    // Deleted: the row's delete button, then the question's "delete".
    e2e::xdotool({QStringLiteral("mousemove"), QString::number(row->rect.center().x()),
                  QString::number(row->rect.center().y())});
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> remove = client.screen().find(QStringLiteral("btnDelete"));
            return remove.has_value() && !remove->rect.isEmpty();
        },
        20000));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnDelete")));
    ASSERT_TRUE(client.waitFor(QStringLiteral("btnDeleteConfirm")).has_value());
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnDeleteConfirm")));
    EXPECT_TRUE(e2e::waitUntil([&] { return sawRequest(site, R"("remove_preset")"); }, 30000))
        << allRequests(site);
    EXPECT_TRUE(e2e::waitUntil([&] { return !rowNamed(QStringLiteral("Dock")); }, 30000));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("ptz-preset-deleted"));

    const std::string log = client.errorOutput();
    for (const char* fault : {"Could not get comidx", "Gen tag failed", "Failed to send command"}) {
        EXPECT_EQ(std::string::npos, log.find(fault)) << fault;
    }
    closeClient();
}

}  // namespace
