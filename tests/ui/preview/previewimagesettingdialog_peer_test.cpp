// The image settings popup on the real core, end to end: the management-server peer passes the
// device's requests on to the python device peer, which answers the image reads from its
// replies. The sliders show the device's values, and a mode change sends the rotation the
// device holds; shown again before its read-back ended it ends usable; a picture value the
// device refuses goes back to the device's own.
// The comm engine's headers come before Qt's, whose "slots" macro would rename one of their fields.
#include "tests/ui/preview/preview_peer_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxslideredit.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/preview/previewimagesettingdialog.h"

namespace {

constexpr char kDevice[] = "cam-image-peer-0123456789abcdef";

// What the device holds: mode 0 with rotation 2 (anticlockwise 180), and its common scene.
constexpr char kReplies[] =
    R"({"image":{"switch":{"switch_mode":"common","rotate_type":"anticlockwise_180",)"
    R"("flip_type":"off","schedule_start_time":"21600","schedule_end_time":"64800",)"
    R"("night_vision_mode":"inf_night_vision","wtl_intensity_level":"3",)"
    R"("clear_licence_plate_mode":"off"},)"
    R"("common":{"luma":"61","contrast":"62","saturation":"63","sharpness":"64",)"
    R"("chroma":"50"}}})";

class ImageSettingPeerTest : public previewtest::PreviewPeerTest {
protected:
    void SetUp() override {
        // The device refuses every write of picture values (only those carry "luma").
        start(kReplies, {zorvapeer::Reply(std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
                                          R"({"error_code":0,"result":{"responseData":)"
                                          R"({"error_code":-40209}}})",
                                          {}, "luma", "reply", true)});
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, context_->SetupCloudComm());
        addDevice(kDevice, [](IPCDevice* d) { d->ModuleSpec.corridor_mode = 1; });
        ASSERT_NO_FATAL_FAILURE(bindAppToCore());
    }
    void TearDown() override {
        dialog_.reset();
        releaseAppCore();
    }

    std::unique_ptr<PreviewImageSettingDialog> dialog_;
};

TEST_F(ImageSettingPeerTest, SlidersShowTheDeviceAndAModeChangeKeepsItsRotation) {
    dialog_ = std::make_unique<PreviewImageSettingDialog>(nullptr);
    dialog_->setDeviceId(QString::fromLatin1(kDevice));
    dialog_->show();
    auto* luma = dialog_->findChild<KXSliderEdit*>(QStringLiteral("widgetLuma"));
    auto* sharpness = dialog_->findChild<KXSliderEdit*>(QStringLiteral("widgetSharpness"));
    auto* mode = dialog_->findChild<QComboBox*>(QStringLiteral("comboBoxSwitchMode"));
    auto* corridor = dialog_->findChild<QComboBox*>(QStringLiteral("comboBoxCorridorMode"));
    ASSERT_TRUE(settledWith([&] { return !dialog_->isLoading() && luma->value() == 61; }))
        << "luma " << luma->value() << " loading " << dialog_->isLoading() << " requests "
        << innerRequests().size() << " last " << lastInner() << " toast "
        << KXToastDialog::instance()->textLabel()->text().toStdString();
    EXPECT_EQ(dialog_->findChild<KXSliderEdit*>(QStringLiteral("widgetContrast"))->value(), 62);
    EXPECT_EQ(dialog_->findChild<KXSliderEdit*>(QStringLiteral("widgetSaturation"))->value(), 63);
    EXPECT_EQ(sharpness->value(), 64);
    EXPECT_EQ(corridor->currentIndex(), 2);
    EXPECT_EQ(mode->currentIndex(), 0);
    bool askedCommon = false;
    for (const std::string& inner : innerRequests()) {
        askedCommon = askedCommon || inner.find("\"common\"") != std::string::npos;
    }
    EXPECT_TRUE(askedCommon);

    // "日夜自动切换": the set reaches the device with the rotation it holds.
    const size_t before = innerRequests().size();
    QTest::keyClick(mode, Qt::Key_Down);
    ASSERT_TRUE(settledWith([&] {
        for (const std::string& inner : innerRequests()) {
            if (inner.find("\"set\"") != std::string::npos &&
                inner.find("rotate_type") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    std::string set;
    for (const std::string& inner : innerRequests()) {
        if (inner.find("\"set\"") != std::string::npos &&
            inner.find("rotate_type") != std::string::npos) {
            set = inner;
        }
    }
    EXPECT_GT(innerRequests().size(), before);
    const std::string rotation = devicetasks::member(set, {"image", "switch", "rotate_type"});
    EXPECT_EQ(rotation, "\"anticlockwise_180\"") << set;
    const std::string sentMode = devicetasks::member(set, {"image", "switch", "switch_mode"});
    EXPECT_EQ(sentMode, "\"auto_switch\"") << set;
    // The read-back after the set ends with the overlay gone.
    EXPECT_TRUE(settledWith([&] { return !dialog_->isLoading(); }));
}

TEST_F(ImageSettingPeerTest, ShownAgainThenARefusedValueGoesBackToTheDevice) {
    // Hidden and shown again at once (a second click on the image button): both read-backs
    // reach the device, and the form ends uncovered with the device's values. Then 93 typed
    // into the brightness box, which the device refuses: the box and the slider show 61 again.
    dialog_ = std::make_unique<PreviewImageSettingDialog>(nullptr);
    dialog_->setDeviceId(QString::fromLatin1(kDevice));
    dialog_->show();
    QApplication::processEvents();
    dialog_->hide();
    QApplication::processEvents();
    dialog_->show();
    auto* luma = dialog_->findChild<KXSliderEdit*>(QStringLiteral("widgetLuma"));
    ASSERT_TRUE(settledWith([&] {
        return !dialog_->isLoading() && dialog_->isEnabled() && luma->value() == 61;
    })) << "luma "
        << luma->value() << " overlays " << dialog_->loadingCount() << " enabled "
        << dialog_->isEnabled() << " requests " << innerRequests().size() << " last "
        << lastInner();
    EXPECT_EQ(luma->lineEdit()->text(), QStringLiteral("61"));
    testenv::saveShot(testenv::grabWidget(dialog_.get()), QStringLiteral("shown-again"));

    QLineEdit* box = luma->lineEdit();
    QTest::mouseClick(box, Qt::LeftButton);
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("93"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(luma->value(), 93);
    ASSERT_TRUE(settledWith([&] { return !dialog_->isLoading() && luma->value() == 61; }))
        << "luma " << luma->value() << " box " << box->text().toStdString() << " overlays "
        << dialog_->loadingCount() << " last " << lastInner();
    EXPECT_EQ(box->text(), QStringLiteral("61"));
    EXPECT_TRUE(dialog_->isEnabled());
    EXPECT_FALSE(KXToastDialog::instance()->textLabel()->text().isEmpty());
    testenv::saveShot(testenv::grabWidget(dialog_.get()), QStringLiteral("refused-value"));
}

}  // namespace
