// The PTZ tour editor on the real core, end to end: the management-server peer passes the
// device's requests on to the python device peer, which prints every request it gets. A new
// tour of three spots goes out as the tour's add and then its spots with their stay times and
// speeds; a change of that tour goes out as the spots alone, with the speeds typed before a move.
// The comm engine's headers come before Qt's, whose "slots" macro would rename one of their fields.
#include "tests/ui/preview/preview_peer_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/kxpresetintouradded.h"
#include "ui/kit/kxpresetintourtoadd.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/preview/previewtourmanagewidget.h"

namespace {

constexpr char kDevice[] = "cam-tour-peer-0123456789abcdef";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A JSON member's text without white space, for comparing arrays of texts.
std::string compact(std::string text) {
    // remove_if only shifts the kept characters forward, so erase has to cut off the leftover
    // tail. The lambda takes unsigned char because std::isspace is undefined for negative char
    // values.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

class TourEditorPeerTest : public previewtest::PreviewPeerTest {
protected:
    void SetUp() override {
        start("{}");
        // A fatal assertion inside start() returns only from start(), so SetUp has to check for it
        // and stop by itself.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, context_->SetupCloudComm());
        addDevice(kDevice, [](IPCDevice* d) {
            d->ModuleSpec.ptz = 1;
            d->PtzCapability.preset_supported = 1;
            d->PtzCapability.tour_supported = 1;
            // The stay range is in milliseconds, so the rows accept 5 to 600 seconds, which covers
            // the 15, 20 and 30 used below.
            d->PtzCapability.tour_spots_number_max = 32;
            d->PtzCapability.tour_stay_time_range[0] = 5000;
            d->PtzCapability.tour_stay_time_range[1] = 600000;
        });
        ASSERT_NO_FATAL_FAILURE(bindAppToCore());
        // Ids start at 1 because the editor does not offer a preset with id 0.
        for (int id = 1; id <= 3; ++id) {
            auto* preset = new IPCPRESET_s();
            preset->id = id;
            std::snprintf(preset->name, sizeof(preset->name), "spot%d", id);
            presets_.Add(preset);
        }
    }
    void TearDown() override {
        // The editor goes first, while the core it was opened on is still bound; releaseAppCore()
        // comes last.
        editor_.reset();
        KXToastDialog* toast = KXToastDialog::instance();
        // Fires the toast's timeout by hand until its timer stops, so no message carries over into
        // a later test. The bound of 20 ends the loop even if the timer stays active.
        for (int i = 0; i < 20 && toast->timer()->isActive(); ++i) {
            toast->slotTimeOut();
        }
        releaseAppCore();
    }
    void open(bool add, const KXWPTZTourInfo_s& tour) {
        // Assigning destroys an editor left from an earlier call, so a test can open several in
        // turn. The new one is given the address of presets_, which therefore has to outlive it.
        editor_ =
            std::make_unique<PreviewTourManageWidget>(kDevice, -1, &presets_, add, &tour, nullptr);
        done_ =
            std::make_unique<QSignalSpy>(editor_.get(), &KXTitleAbstractWidget::signalSimulateDone);
        editor_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
    }
    // Selecting all makes the typed digits replace the old value instead of joining it, and Tab
    // moves the focus on so that the box commits the text.
    static void type(QSpinBox* box, int value) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
        QTest::keyClick(box, Qt::Key_Tab);
    }
    // Saves and waits for the editor to end with 1.
    void saveAndWait() {
        QTest::mouseClick(editor_->btnSave, Qt::LeftButton);
        ASSERT_TRUE(settledWith([&] { return done_->count() > 0; }))
            << "requests " << innerRequests().size() << " last " << lastInner() << " toast "
            << KXToastDialog::instance()->textLabel()->text().toStdString();
        EXPECT_EQ(done_->at(0).at(0).toInt(), 1);
    }
    // An empty part matches every request, so innerWith("", n) returns all that arrived from index
    // n on.
    std::vector<std::string> innerWith(const std::string& part, size_t from = 0) {
        std::vector<std::string> found;
        const std::vector<std::string> all = innerRequests();
        for (size_t i = from; i < all.size(); ++i) {
            if (has(all[i], part)) {
                found.push_back(all[i]);
            }
        }
        return found;
    }
    std::string spotField(const std::string& inner, const char* field) {
        return compact(devicetasks::member(inner, {"tour", "modify_tour", "spot", field}));
    }

    KXArrayList<IPCPRESET_s> presets_;
    std::unique_ptr<PreviewTourManageWidget> editor_;
    std::unique_ptr<QSignalSpy> done_;
};

TEST_F(TourEditorPeerTest, NewTourThenItsChange) {
    KXWPTZTourInfo_s fresh{};
    fresh.id = 1;
    open(true, fresh);
    // A preset stays in the left list after it is added, so index i still points at the next one.
    for (int i = 0; i < 3; ++i) {
        QListWidget* list = editor_->listWidgetPresetToAdd;
        auto* row = qobject_cast<KXPresetInTourToAdd*>(list->itemWidget(list->item(i)));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->btnAdd, Qt::LeftButton);
    }
    ASSERT_EQ(editor_->listWidgetPresetAdded->count(), 3);
    // Row 0 is left alone to show the defaults of 15 s and speed 30, sent as 15000 and 30/40 =
    // 0.75. Speeds 40 and 1 become 1.0 and 0.025.
    type(editor_->spotRow(1)->spinBoxTime, 20);
    type(editor_->spotRow(2)->spinBoxTime, 30);
    type(editor_->spotRow(1)->spinBoxSpeed, 40);
    type(editor_->spotRow(2)->spinBoxSpeed, 1);
    saveAndWait();

    const std::vector<std::string> all = innerRequests();
    // all.size() stands for "not found"; the loop keeps only the first match of each kind.
    size_t addAt = all.size();
    size_t modifyAt = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (addAt == all.size() && has(all[i], "\"add\"") && has(all[i], "\"tour\"")) {
            addAt = i;
        }
        if (modifyAt == all.size() && has(all[i], "modify_tour")) {
            modifyAt = i;
        }
    }
    ASSERT_LT(addAt, all.size()) << "no tour add";
    ASSERT_LT(modifyAt, all.size()) << "no modify_tour";
    EXPECT_LT(addAt, modifyAt);
    const std::string modify = all[modifyAt];
    EXPECT_EQ(spotField(modify, "id"), R"(["1","2","3"])") << modify;
    EXPECT_EQ(spotField(modify, "stay_time"), R"(["15000","20000","30000"])") << modify;
    EXPECT_EQ(spotField(modify, "speed_pan"), R"(["0.750000","1.000000","0.025000"])") << modify;
    EXPECT_EQ(spotField(modify, "speed_tilt"), spotField(modify, "speed_pan")) << modify;

    // The cached tour, as the device now holds it, edited: speeds typed, then a move.
    KXWPTZTourInfo_s held{};
    // The record is copied out for use after the callback. A failed assertion leaves only the
    // lambda, and held then stays zeroed.
    withDevice(kDevice, [&](IPCDevice* d) {
        ASSERT_GE(d->GetPtzTourList()->GetCount(), 1);
        held = *d->GetPtzTourList()->Get(0);
    });
    EXPECT_EQ(held.spot_count, 3);
    open(false, held);
    ASSERT_EQ(editor_->listWidgetPresetAdded->count(), 3);
    type(editor_->spotRow(0)->spinBoxSpeed, 12);
    type(editor_->spotRow(2)->spinBoxSpeed, 25);
    // Moving up the last row turns presets 1, 2, 3 with speeds 12, 40, 25 into 1, 3, 2 with speeds
    // 12, 25, 40; each stay time travels with its preset.
    QTest::mouseClick(editor_->spotRow(2)->btnMoveUp, Qt::LeftButton);
    // Counted just before saving, so that only requests caused by this save are examined.
    const size_t before = innerRequests().size();
    saveAndWait();
    const std::vector<std::string> after = innerWith("", before);
    // Exactly one request means that the change did not send the tour's add again.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(has(after[0], "modify_tour")) << after[0];
    EXPECT_EQ(spotField(after[0], "id"), R"(["1","3","2"])") << after[0];
    EXPECT_EQ(spotField(after[0], "stay_time"), R"(["15000","30000","20000"])") << after[0];
    // The speeds are 12/40, 25/40 and 40/40 in the new order.
    EXPECT_EQ(spotField(after[0], "speed_pan"), R"(["0.300000","0.625000","1.000000"])")
        << after[0];
}

}  // namespace
