// The built client's device screens against the simulated site's cameras, as a user works them:
// the PTZ dialog of a PTZ camera (a pad press, a preset added, named, called and deleted) and the
// image settings of a camera (its values shown, a change applied and read back). Every device
// request reaches the camera through the site's "passthrough"; the site's request log shows it.
#include "clientfixture.h"

#include <map>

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
    // Where the server has the dialog: Qt's record of a just-shown dialog's place can be the
    // window manager's first one.
    const QPoint arrow = serverPointOf(*pad, pad->rect.topLeft() + QPoint(52, 16));
    const QString x = QString::number(arrow.x());
    const QString y = QString::number(arrow.y());
    ASSERT_TRUE(e2e::xdotool({QStringLiteral("mousemove"), x, y}));
    ASSERT_TRUE(e2e::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // Held until the step reached the site (a loaded machine may take its time), at most 5 s.
    e2e::waitUntil(moved, 5000);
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

    closeClient();
}

// The picture values of the camera in the site's content file ("image"), by key.
int imageValueOf(const testenv::SimulatedSite& site, const char* id, const char* key) {
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItemCaseSensitive(site.content(), "devices")) {
        if (textOf(device, "id") == QLatin1String(id)) {
            const cJSON* value = cJSON_GetObjectItemCaseSensitive(
                cJSON_GetObjectItemCaseSensitive(device, "image"), key);
            return cJSON_IsNumber(value) ? value->valueint : -1;
        }
    }
    return -1;
}

// The number boxes of the image settings dialog's four picture values, as the dialog shows
// them now (empty while the dialog is not shown).
struct PictureRow {
    const char* key;
    const char* widget;
};
constexpr PictureRow kPictureRows[] = {{"luma", "widgetLuma"},
                                       {"contrast", "widgetContrast"},
                                       {"saturation", "widgetSaturation"},
                                       {"sharpness", "widgetSharpness"}};

std::map<std::string, QString> shownPictureValues(e2e::ClientProcess& client) {
    std::map<std::string, QString> shown;
    const Screen now = client.screen();
    const std::optional<Widget> dialog = now.find(QStringLiteral("PreviewImageSettingDialog"));
    if (!dialog || dialog->rect.isEmpty()) {
        return shown;
    }
    for (const PictureRow& row : kPictureRows) {
        const std::optional<Widget> edit = now.find(QLatin1String(row.widget));
        if (edit) {
            const std::optional<Widget> box = now.findIn(edit->id, QStringLiteral("lineEdit"));
            if (box) {
                shown[row.key] = box->text;
            }
        }
    }
    return shown;
}

std::string describe(const std::map<std::string, QString>& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        text += key + "=" + value.toStdString() + " ";
    }
    return text.empty() ? "(no dialog)" : text;
}

// The camera's own answer to a get of its picture values, asked through the site as the
// platform asks it.
std::string siteImageAnswer(const testenv::SimulatedSite& site) {
    return site.post("/vurn/devConfig/v1/passthrough",
                     std::string(R"({"devId":")") + kPtzCamera +
                         R"(","param":{"method":"get","image":{"name":["common"]}}})");
}

TEST_F(ClientE2eTest, ImageSettingsShowAndApplyTheCameraValues) {
    std::map<std::string, QString> expected;
    for (const PictureRow& row : kPictureRows) {
        const int value = imageValueOf(site, kPtzCamera, row.key);
        ASSERT_GE(value, 0) << "the site file gives camera " << kPtzCamera << " no " << row.key;
        expected[row.key] = QString::number(value);
    }
    signInAndExpand();
    const std::vector<Widget> cells = playLive({nameOf(site, kPtzCamera)});
    ASSERT_EQ(cells.size(), 4u);
    ASSERT_TRUE(waitPlaying(cells.front(), QStringLiteral("image-cell0")));
    e2e::click(cells.front().rect.center());
    const auto buttonReady = [&] {
        const std::optional<Widget> button = client.screen().find(QStringLiteral("btnImage"));
        return button.has_value() && !button->rect.isEmpty() && button->enabled;
    };
    ASSERT_TRUE(e2e::waitUntil(buttonReady, 60000))
        << "no usable image button; the camera was asked:\n"
        << allRequests(site);

    // Opened from the tool bar: the four boxes show the camera's values once the dialog has
    // read them.
    const auto opened = [&](const std::map<std::string, QString>& wanted) {
        std::map<std::string, QString> shown;
        const bool done = e2e::waitUntil(
            [&] {
                shown = shownPictureValues(client);
                return shown == wanted;
            },
            30000);
        return ::testing::AssertionResult(done) << "wanted " << describe(wanted) << ", shown "
                                                << describe(shown) << "; the camera was asked:\n"
                                                << allRequests(site);
    };
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnImage")));
    ASSERT_TRUE(client.waitFor(QStringLiteral("PreviewImageSettingDialog")).has_value());
    EXPECT_TRUE(opened(expected));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("image-dialog-opened"));
    // Showing asks the camera; it changes nothing there.
    EXPECT_TRUE(sawRequest(site, R"("method":"get","image")")) << allRequests(site);
    EXPECT_FALSE(sawRequest(site, R"("method":"set","image")")) << allRequests(site);

    // A click on the luma slider's groove, three quarters along: the value there goes to the
    // camera, in the scene the dialog shows.
    const Screen now = client.screen();
    const std::optional<Widget> luma = now.find(QStringLiteral("widgetLuma"));
    ASSERT_TRUE(luma.has_value());
    const std::optional<Widget> slider = now.findIn(luma->id, QStringLiteral("horizontalSlider"));
    ASSERT_TRUE(slider.has_value());
    e2e::click(QPoint(slider->rect.x() + slider->rect.width() * 3 / 4, slider->rect.center().y()));
    std::map<std::string, QString> changed = expected;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::map<std::string, QString> shown = shownPictureValues(client);
            const auto it = shown.find("luma");
            if (it == shown.end() || it->second == expected["luma"]) {
                return false;
            }
            changed["luma"] = it->second;
            return true;
        },
        20000))
        << "the luma box kept " << describe(shownPictureValues(client));
    const int clicked = changed["luma"].toInt();
    EXPECT_GT(clicked, 60);
    EXPECT_LT(clicked, 90);
    const std::string lumaSet = R"("luma":")" + changed["luma"].toStdString() + R"(")";
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return sawRequest(site, R"("method":"set","image")") && sawRequest(site, lumaSet); },
        30000))
        << lumaSet << " not sent; the camera was asked:\n"
        << allRequests(site);

    // A value typed into the contrast box, confirmed with Return.
    const QString typed = QString::number(expected["contrast"].toInt() == 23 ? 24 : 23);
    const std::optional<Widget> contrast = client.screen().find(QStringLiteral("widgetContrast"));
    ASSERT_TRUE(contrast.has_value());
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> dialog =
                client.screen().find(QStringLiteral("PreviewImageSettingDialog"));
            return dialog.has_value() && dialog->enabled;
        },
        30000))
        << "the dialog stayed busy after the luma change";
    ASSERT_TRUE(client.fill(QStringLiteral("lineEdit"), typed, contrast->id));
    e2e::key(QStringLiteral("Return"));
    changed["contrast"] = typed;
    const std::string contrastSet = R"("contrast":")" + typed.toStdString() + R"(")";
    EXPECT_TRUE(e2e::waitUntil([&] { return sawRequest(site, contrastSet); }, 30000))
        << contrastSet << " not sent; the camera was asked:\n"
        << allRequests(site);
    EXPECT_TRUE(opened(changed));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("image-dialog-changed"));

    // Closed and opened again: the dialog reads the camera anew and shows the values set.
    const std::optional<Widget> dialog =
        client.screen().find(QStringLiteral("PreviewImageSettingDialog"));
    ASSERT_TRUE(dialog.has_value());
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnClose"), dialog->id));
    ASSERT_TRUE(e2e::waitUntil([&] { return shownPictureValues(client).empty(); }, 20000))
        << "the dialog did not close";
    const size_t asked = deviceRequests(site).size();
    ASSERT_TRUE(e2e::waitUntil(buttonReady, 20000));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnImage")));
    EXPECT_TRUE(e2e::waitUntil([&] { return deviceRequests(site).size() > asked; }, 30000))
        << "the reopened dialog asked the camera nothing";
    EXPECT_TRUE(opened(changed));
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("image-dialog-reopened"));

    // Hidden by a second click of the image button and shown by a third straight after, as a
    // user toggles it: the dialog ends uncovered and usable, with the values set.
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnImage")));
    ASSERT_TRUE(client.clickOn(QStringLiteral("btnImage")));
    EXPECT_TRUE(opened(changed));
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const std::optional<Widget> shown =
                client.screen().find(QStringLiteral("PreviewImageSettingDialog"));
            return shown.has_value() && !shown->rect.isEmpty() && shown->enabled;
        },
        30000))
        << "the dialog shown again stayed covered";
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("image-dialog-toggled"));

    // The camera itself holds them: its answer to a get, through the site.
    const std::string answer = siteImageAnswer(site);
    for (const PictureRow& row : kPictureRows) {
        const std::string part =
            std::string("\"") + row.key + "\": \"" + changed[row.key].toStdString() + "\"";
        EXPECT_NE(std::string::npos, answer.find(part)) << part << " in " << answer;
    }

    closeClient();
}

}  // namespace
