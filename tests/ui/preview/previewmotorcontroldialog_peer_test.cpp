// The PTZ dialog on the real core, end to end: the management-server peer passes the device's
// requests on to the python device peer (or answers scripted ones in its place). The rows show
// the presets the device lists, a pad press reaches the server as the move, a go-to answered
// "no such preset" loads the presets again, and an empty name is refused by the device schema's
// own rule before anything is sent.
// The comm engine's headers come before Qt's, whose "slots" macro would rename one of their fields.
#include "core/tasks/device_tasks_fixture.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include "tests/ui/preview/preview_peer_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/support/toasts.h"
#include "ui/kit/kxjoystickwidget.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/preview/previewmotorcontroldialog.h"
#include "ui/preview/previewpopupwindowwithsharpcorner.h"
#include "ui/preview/previewpresetpointlistitemwidget.h"

namespace {

// 64 characters, the longest id the platform gives: every part of the preset road keeps it whole.
constexpr char kDevice[] = "cam-ptz-dialog-peer-0123456789abcdef0123456789abcdef0123456789ab";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A passthrough that the server answers in the device's place with `inner`.
zorvapeer::Reply deviceReply(const std::string& contains, const std::string& inner) {
    return zorvapeer::Reply(std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
                            R"({"error_code":0,"result":{"responseData":)" + inner + "}}", {},
                            contains);
}

// The device's page of presets with those ids, named "p<id>".
std::string presetPage(const std::vector<int>& ids) {
    std::string list, names, flags;
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string sep = i > 0 ? "," : "";
        list += sep + "\"" + std::to_string(ids[i]) + "\"";
        names += sep + "\"p" + std::to_string(ids[i]) + "\"";
        flags += sep + "\"0\"";
    }
    return R"({"error_code":0,"preset":{"preset":{"id":[)" + list + R"(],"name":[)" + names +
           R"(],"read_only":[)" + flags + R"(],"position_pan":[)" + list +
           R"(],"position_tilt":[)" + list + R"(],"position_zoom":[)" + list + "]}}}";
}

class MotorDialogPeerTest : public previewtest::PreviewPeerTest {
protected:
    void SetUp() override {
        // Presets 1, 2 and 5 first; the go-to is refused as a preset the device no longer has;
        // the list after it holds 1 and 2.
        start("{}", {deviceReply("get_preset", presetPage({1, 2, 5})),
                     deviceReply("goto_preset", R"({"error_code":-64321})"),
                     deviceReply("get_preset", presetPage({1, 2}))});
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, context_->SetupCloudComm());
        addDevice(kDevice, [](IPCDevice* d) {
            d->ModuleSpec.ptz = 1;
            d->PtzCapability.preset_supported = 1;
        });
        ASSERT_NO_FATAL_FAILURE(bindAppToCore());
        // The wall whose window 0 shows the device answers the dialog's capability questions.
        world_ = std::make_unique<walltest::WallWorld>();
        world_->addTreeDevice(kDevice);
        world_->addRecord(kDevice, [](IPCDevice& d) {
            d.GetModuleSpec()->ptz = 1;
            d.GetPtzCapability()->preset_supported = 1;
        });
        world_->assign(&world_->config->preview, 0, kDevice);
        wall_ = std::make_unique<ZorvaWindowController>(1);
        world_->attach(wall_.get());
    }
    void TearDown() override {
        dialog_.reset();
        uitest::dropToasts();
        wall_.reset();
        world_.reset();
        releaseAppCore();
    }
    std::vector<std::string> rowNames() {
        std::vector<std::string> names;
        QListWidget* list = dialog_->presetPointListWidget;
        for (int i = 0; i < list->count(); ++i) {
            auto* row =
                qobject_cast<PreviewPresetPointListItemWidget*>(list->itemWidget(list->item(i)));
            names.push_back(row != nullptr ? row->labelName->text().toStdString() : "?");
        }
        return names;
    }
    std::string serverText() {
        std::string text;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            text += seen.path + " " + seen.body + "\n";
        }
        return text;
    }
    bool serverSaw(const std::string& part) {
        for (const zorvapeer::Seen& seen : serverRequests()) {
            if (has(seen.body, part)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<walltest::WallWorld> world_;
    std::unique_ptr<ZorvaWindowController> wall_;
    std::unique_ptr<PreviewMotorControlDialog> dialog_;
};

TEST_F(MotorDialogPeerTest, PresetsMoveGotoAndNameCheckOnTheRealCore) {
    dialog_ = std::make_unique<PreviewMotorControlDialog>(nullptr);
    dialog_->setWindowController(wall_.get());
    dialog_->resetPanelLayout();
    dialog_->showForDevice(kDevice);
    ASSERT_TRUE(settledWith([&] { return dialog_->presetPointListWidget->count() == 3; }))
        << "rows " << dialog_->presetPointListWidget->count() << ", page "
        << dialog_->stackedWidgetList->currentIndex() << ", toast "
        << KXToastDialog::instance()->textLabel()->text().toStdString() << ", server saw "
        << serverRequests().size() << ", device saw " << innerRequests().size();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"p1", "p2", "p5"}));

    // A press of the pad's up arrow goes out as a move up.
    QSignalSpy indicators(dialog_.get(), &PreviewMotorControlDialog::signalShowDirectionIndicator);
    dialog_->joyStickWidget->signalTurnToDirection(KXJoyStickWidget::kUp, false);
    ASSERT_TRUE(settledWith([&] { return !indicators.isEmpty(); }));
    EXPECT_EQ(indicators.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(indicators.at(0).at(1).toBool());
    // Through the platform a PTZ step is its motion control, recorded by the server peer.
    std::vector<std::string> moves;
    for (const zorvapeer::Seen& seen : serverRequests()) {
        if (has(seen.path, "motionCtrl")) {
            moves.push_back(seen.body);
        }
    }
    ASSERT_EQ(moves.size(), 1u) << serverText();
    EXPECT_EQ(devicetasks::member(moves[0], {"id"}), std::string("\"") + kDevice + "\"");
    EXPECT_EQ(devicetasks::member(moves[0], {"direction"}), "1") << moves[0];
    EXPECT_EQ(devicetasks::member(moves[0], {"startOrNot"}), "1") << moves[0];
    EXPECT_TRUE(dialog_->pendingMoves().isEmpty());

    // A go-to of preset 5, which the device no longer has: the device table's text of the
    // refusal shows, and the list is asked again.
    QListWidget* list = dialog_->presetPointListWidget;
    const QRect third = list->visualItemRect(list->item(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    EXPECT_TRUE(uitest::toastShows(QStringLiteral("预置点不存在")))
        << KXToastDialog::instance()->textLabel()->text().toStdString();
    ASSERT_TRUE(settledWith([&] { return list->count() == 2; })) << "rows " << list->count();
    EXPECT_TRUE(serverSaw("goto_preset"));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"p1", "p2"}));
    uitest::dropToasts();

    // An empty name: the device schema's text, the bubble stays open, nothing goes out.
    dialog_->showAddPresetPopup("/tmp/none.jpg");
    PreviewPopupWindowWithSharpCorner* popup = dialog_->popupWindow();
    ASSERT_TRUE(popup->isVisible());
    popup->lineEditAddContent->setText(QString());
    const size_t seen = serverRequests().size();
    popup->btnAddSave->click();
    EXPECT_TRUE(uitest::toastShows(QStringLiteral("请输入名称")));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(dialog_->btnPresetPointAdd->isEnabled());
    EXPECT_EQ(serverRequests().size(), seen);
    EXPECT_FALSE(serverSaw("set_preset"));
    popup->close();
}

}  // namespace
