// The PTZ tour editor, offscreen, over fixture device records on the recording stand-in of the
// application API: loading a tour, editing its spots with clicks and typing, the spot limit, and
// saving as a new tour or as a change with the result's toast.
#include "tests/ui/preview/ptz_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "ui/kit/kxpresetintouradded.h"
#include "ui/kit/kxpresetintourtoadd.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/preview/previewtourmanagewidget.h"

namespace {

using previewtest::kPtzDevice;
using previewtest::presetRecord;
using previewtest::tourRecord;
using uitest::argText;

struct Spot {
    int presetId;
    int stay;
    int speed;
    bool operator==(const Spot& other) const {
        return presetId == other.presetId && stay == other.stay && speed == other.speed;
    }
};

std::ostream& operator<<(std::ostream& out, const Spot& spot) {
    return out << "{" << spot.presetId << "," << spot.stay << "," << spot.speed << "}";
}

class TourEditorTest : public previewtest::PtzFixture {
protected:
    void SetUp() override {
        PtzFixture::SetUp();
        presets_.Clear();
        for (const IPCPRESET_s& preset :
             {presetRecord(1, "door"), presetRecord(2, "yard"), presetRecord(3, "locked", 1),
              presetRecord(0, "zero"), presetRecord(4, "gate")}) {
            presets_.Add(new IPCPRESET_s(preset));
        }
    }
    void TearDown() override {
        editor_.reset();
        PtzFixture::TearDown();
    }
    // A camera with that stay range (ms) and spot maximum.
    void addCamera(int stayMin, int stayMax, int spotsMax) {
        addPtzDevice([&](IPCDevice* d) {
            d->PtzCapability.tour_stay_time_range[0] = stayMin;
            d->PtzCapability.tour_stay_time_range[1] = stayMax;
            d->PtzCapability.tour_spots_number_max = spotsMax;
        });
    }
    void open(bool add, const KXWPTZTourInfo_s& tour) {
        editor_ = std::make_unique<PreviewTourManageWidget>(kPtzDevice, -1, &presets_, add, &tour,
                                                            nullptr);
        done_ =
            std::make_unique<QSignalSpy>(editor_.get(), &KXTitleAbstractWidget::signalSimulateDone);
        editor_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
    }
    // The rows' values, as the user sees them.
    std::vector<Spot> shownSpots() {
        std::vector<Spot> spots;
        for (int i = 0; i < editor_->listWidgetPresetAdded->count(); ++i) {
            KXPresetInTourAdded* row = editor_->spotRow(i);
            EXPECT_NE(row, nullptr) << i;
            if (row != nullptr) {
                Spot spot{};
                row->getValues(&spot.presetId, &spot.stay, &spot.speed);
                spots.push_back(spot);
            }
        }
        return spots;
    }
    KXPresetInTourToAdd* toAddRow(int index) {
        QListWidget* list = editor_->listWidgetPresetToAdd;
        return qobject_cast<KXPresetInTourToAdd*>(list->itemWidget(list->item(index)));
    }
    void clickAdd(int index) {
        KXPresetInTourToAdd* row = toAddRow(index);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->btnAdd, Qt::LeftButton);
    }
    static void type(QSpinBox* box, int value) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
        QTest::keyClick(box, Qt::Key_Tab);
    }
    QString toastText() {
        KXToastDialog* toast = KXToastDialog::instance();
        return toast->isVisible() ? toast->textLabel()->text() : QString();
    }
    static void flushToasts() {
        KXToastDialog* toast = KXToastDialog::instance();
        for (int i = 0; i < 20 && toast->timer()->isActive(); ++i) {
            toast->slotTimeOut();
        }
    }

    KXArrayList<IPCPRESET_s> presets_;
    std::unique_ptr<PreviewTourManageWidget> editor_;
    std::unique_ptr<QSignalSpy> done_;
};

TEST_F(TourEditorTest, SpeedOfStoredFraction) {
    // Every speed 1..40 stored as v/40 comes back as v; a device's 0.17 is 7, not 6.
    for (int v = 1; v <= 40; ++v) {
        EXPECT_EQ(PreviewTourManageWidget::speedOfFraction(static_cast<float>(v) / 40), v) << v;
    }
    EXPECT_EQ(PreviewTourManageWidget::speedOfFraction(0.17f), 7);
    EXPECT_EQ(PreviewTourManageWidget::speedOfFraction(0.5f), 20);
    EXPECT_EQ(PreviewTourManageWidget::speedOfFraction(0.0f), 0);
}

TEST_F(TourEditorTest, NewTourStartsEmpty) {
    // The name starts as "巡航路径" and takes 16 characters; the left list holds the presets
    // with an id that are not read-only; an empty name disables "保存".
    addCamera(5000, 600000, 32);
    open(true, tourRecord(3, ""));
    EXPECT_EQ(editor_->lineEdit->text(), QStringLiteral("巡航路径"));
    EXPECT_EQ(editor_->listWidgetPresetAdded->count(), 0);
    ASSERT_EQ(editor_->listWidgetPresetToAdd->count(), 3);
    EXPECT_EQ(toAddRow(0)->labelName->text(), QStringLiteral("door"));
    EXPECT_EQ(toAddRow(2)->labelName->text(), QStringLiteral("gate"));
    EXPECT_TRUE(editor_->btnSave->isEnabled());
    editor_->lineEdit->selectAll();
    QTest::keyClick(editor_->lineEdit, Qt::Key_Delete);
    EXPECT_TRUE(editor_->lineEdit->text().isEmpty());
    EXPECT_FALSE(editor_->btnSave->isEnabled());
    QTest::keyClicks(editor_->lineEdit, QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_EQ(editor_->lineEdit->text(), QStringLiteral("abcdefghijklmnop"));
    EXPECT_TRUE(editor_->btnSave->isEnabled());
}

TEST_F(TourEditorTest, LoadingConvertsStayTimesAndSpeeds) {
    // Stay 500 ms shows 15 s, 4 000 000 ms 3600 s and then the device's maximum; the device's
    // range in ms becomes the rows' range in s; pan 0.5 is 20, 0 is 1 and 0.17 is 7.
    struct Row {
        int stayMin;
        int stayMax;
        std::vector<Spot> want;
        int rangeMin;
        int rangeMax;
    };
    const Row rows[] = {
        {1000, 60000, {{1, 15, 20}, {2, 60, 1}, {4, 20, 7}}, 1, 60},
        {5000, 7200000, {{1, 15, 20}, {2, 3600, 1}, {4, 20, 7}}, 5, 7200},
        {0, 0, {{1, 15, 20}, {2, 3600, 1}, {4, 20, 7}}, 15, 3600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stayMax);
        SetUp();
        addCamera(row.stayMin, row.stayMax, 32);
        KXWPTZTourInfo_s tour = tourRecord(2, "lane");
        const int ids[] = {1, 2, 4};
        const int stays[] = {500, 4000000, 20000};
        const float pans[] = {0.5f, 0.0f, 0.17f};
        for (int i = 0; i < 3; ++i) {
            tour.spot_id[i] = ids[i];
            tour.spot_stay_time[i] = stays[i];
            tour.spot_speed_pan[i] = pans[i];
            tour.spot_speed_tilt[i] = pans[i];
        }
        tour.spot_count = 3;
        open(false, tour);
        EXPECT_EQ(editor_->lineEdit->text(), QStringLiteral("lane"));
        EXPECT_EQ(shownSpots(), row.want);
        KXPresetInTourAdded* first = editor_->spotRow(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->spinBoxTime->minimum(), row.rangeMin);
        EXPECT_EQ(first->spinBoxTime->maximum(), row.rangeMax);
        EXPECT_EQ(first->labelName->text(), QStringLiteral("door"));
    }
}

TEST_F(TourEditorTest, EditingKeepsWhatWasTyped) {
    // A new spot gets 15 s and 30; the first row cannot move up, the last not down; a move or
    // a delete keeps the stay times and speeds typed into the other rows.
    addCamera(1000, 600000, 32);
    open(true, tourRecord(3, ""));
    clickAdd(0);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{1, 15, 30}}));
    EXPECT_FALSE(editor_->spotRow(0)->btnMoveUp->isEnabled());
    EXPECT_FALSE(editor_->spotRow(0)->btnMoveDown->isEnabled());
    clickAdd(1);
    clickAdd(2);
    ASSERT_EQ(editor_->listWidgetPresetAdded->count(), 3);
    EXPECT_FALSE(editor_->spotRow(0)->btnMoveUp->isEnabled());
    EXPECT_TRUE(editor_->spotRow(0)->btnMoveDown->isEnabled());
    EXPECT_TRUE(editor_->spotRow(1)->btnMoveUp->isEnabled());
    EXPECT_TRUE(editor_->spotRow(1)->btnMoveDown->isEnabled());
    EXPECT_FALSE(editor_->spotRow(2)->btnMoveDown->isEnabled());

    type(editor_->spotRow(0)->spinBoxTime, 20);
    type(editor_->spotRow(0)->spinBoxSpeed, 11);
    type(editor_->spotRow(1)->spinBoxTime, 45);
    type(editor_->spotRow(2)->spinBoxSpeed, 7);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{1, 20, 11}, {2, 45, 30}, {4, 15, 7}}));

    QTest::mouseClick(editor_->spotRow(2)->btnMoveUp, Qt::LeftButton);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{1, 20, 11}, {4, 15, 7}, {2, 45, 30}}));
    type(editor_->spotRow(2)->spinBoxSpeed, 40);
    QTest::mouseClick(editor_->spotRow(0)->btnMoveDown, Qt::LeftButton);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{4, 15, 7}, {1, 20, 11}, {2, 45, 40}}));
    type(editor_->spotRow(0)->spinBoxTime, 33);
    QTest::mouseClick(editor_->spotRow(1)->btnDelete, Qt::LeftButton);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{4, 33, 7}, {2, 45, 40}}));
    // The rows left are numbered from 1 again, and the new ends cannot move past themselves.
    ASSERT_EQ(editor_->listWidgetPresetAdded->count(), 2);
    EXPECT_EQ(editor_->spotRow(0)->labelIndex->text(), QStringLiteral("1"));
    EXPECT_EQ(editor_->spotRow(1)->labelIndex->text(), QStringLiteral("2"));
    EXPECT_FALSE(editor_->spotRow(0)->btnMoveUp->isEnabled());
    EXPECT_TRUE(editor_->spotRow(0)->btnMoveDown->isEnabled());
    EXPECT_TRUE(editor_->spotRow(1)->btnMoveUp->isEnabled());
    EXPECT_FALSE(editor_->spotRow(1)->btnMoveDown->isEnabled());
    // The ends refuse to move past themselves.
    editor_->slotPresetMoveUp(0);
    editor_->slotPresetMoveDown(1);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{4, 33, 7}, {2, 45, 40}}));
    // A row numbered again deletes its own spot; the one left can move nowhere.
    QTest::mouseClick(editor_->spotRow(0)->btnDelete, Qt::LeftButton);
    EXPECT_EQ(shownSpots(), (std::vector<Spot>{{2, 45, 40}}));
    ASSERT_EQ(editor_->listWidgetPresetAdded->count(), 1);
    EXPECT_EQ(editor_->spotRow(0)->labelIndex->text(), QStringLiteral("1"));
    EXPECT_FALSE(editor_->spotRow(0)->btnMoveUp->isEnabled());
    EXPECT_FALSE(editor_->spotRow(0)->btnMoveDown->isEnabled());
}

TEST_F(TourEditorTest, SpotLimit) {
    // A tour holds min(32, the device's maximum) spots; at the limit the add buttons are off.
    struct Row {
        int deviceMax;
        int limit;
    };
    const Row rows[] = {{16, 16}, {0, 32}, {40, 32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deviceMax);
        SetUp();
        addCamera(1000, 600000, row.deviceMax);
        open(true, tourRecord(1, ""));
        EXPECT_EQ(editor_->spotLimit(), row.limit);
        for (int i = 0; i < row.limit + 3; ++i) {
            clickAdd(i % 3);
        }
        EXPECT_EQ(editor_->listWidgetPresetAdded->count(), row.limit);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(toAddRow(i)->btnAdd->isEnabled()) << i;
        }
        editor_->slotAddPresetToTour(1);
        EXPECT_EQ(static_cast<int>(editor_->spots().size()), row.limit);
        // One gone, one may come back.
        QTest::mouseClick(editor_->spotRow(0)->btnDelete, Qt::LeftButton);
        EXPECT_TRUE(toAddRow(0)->btnAdd->isEnabled());
        clickAdd(0);
        EXPECT_EQ(editor_->listWidgetPresetAdded->count(), row.limit);
    }
}

TEST_F(TourEditorTest, EmptyTourGivesTheHint) {
    // Saving without a spot shows the hint and sends nothing.
    addCamera(1000, 600000, 32);
    open(true, tourRecord(1, ""));
    QTest::mouseClick(editor_->btnSave, Qt::LeftButton);
    EXPECT_EQ(toastText(), QStringLiteral("请先添加预置点，再添加巡航路径。"));
    EXPECT_EQ(countOf("ZorvaAppAddPtzTourInfo"), 0u);
    EXPECT_EQ(countOf("ZorvaAppModifyPtzTourInfo"), 0u);
    EXPECT_EQ(done_->count(), 0);
}

TEST_F(TourEditorTest, AddAndModifySendTheSpots) {
    // A new tour goes as an add with stay times in ms and pan = tilt = v/40, no park and no
    // plans; a changed one as a modify with its number. Each result's text shows as a toast;
    // a failure keeps the editor open, a success ends it with 1.
    struct Row {
        bool add;
        const char* function;
    };
    for (const Row& row :
         {Row{true, "ZorvaAppAddPtzTourInfo"}, Row{false, "ZorvaAppModifyPtzTourInfo"}}) {
        SCOPED_TRACE(row.function);
        SetUp();
        addCamera(1000, 600000, 32);
        open(row.add, tourRecord(5, row.add ? "" : "old"));
        clickAdd(0);
        clickAdd(2);
        type(editor_->spotRow(0)->spinBoxTime, 20);
        type(editor_->spotRow(1)->spinBoxSpeed, 7);
        editor_->lineEdit->selectAll();
        QTest::keyClicks(editor_->lineEdit, QStringLiteral("east side"));
        QTest::mouseClick(editor_->btnSave, Qt::LeftButton);
        ASSERT_EQ(countOf(row.function), 1u);
        EXPECT_TRUE(editor_->isLoading());
        const uitest::ApiCall call = lastOf(row.function);
        const std::string ids = argText(std::vector<int>{1, 4});
        const std::string stays = argText(std::vector<int>{20000, 15000});
        const std::string speeds = argText(std::vector<float>{30.0f / 40, 7.0f / 40});
        const std::vector<std::string> want =
            row.add ? std::vector<std::string>{ids,
                                               stays,
                                               "2",
                                               "0",
                                               "0",
                                               kPtzDevice,
                                               argText(static_cast<const void*>(nullptr)),
                                               "5",
                                               "east side",
                                               speeds,
                                               speeds}
                    : std::vector<std::string>{ids, stays,       "2",    kPtzDevice,
                                               "5", "east side", speeds, speeds};
        EXPECT_EQ(call.arguments, want);

        const uint32_t first = api().lastRequestId();
        api().storeText(71, -10, 0, "refused by the camera");
        answer(first, -10, 71, [&] { return !editor_->isLoading(); });
        EXPECT_EQ(toastText(), QStringLiteral("refused by the camera"));
        EXPECT_EQ(done_->count(), 0);
        EXPECT_EQ(editor_->listWidgetPresetAdded->count(), 2);
        // A stale answer of the same id changes nothing.
        ASSERT_EQ(api().postResult(first, 0, 0, 0), 0);
        drain();
        EXPECT_EQ(done_->count(), 0);

        flushToasts();
        QTest::mouseClick(editor_->btnSave, Qt::LeftButton);
        ASSERT_EQ(countOf(row.function), 2u);
        api().storeText(72, 0, 0, "saved");
        answer(api().lastRequestId(), 0, 72, [&] { return done_->count() > 0; });
        EXPECT_EQ(toastText(), QStringLiteral("saved"));
        ASSERT_EQ(done_->count(), 1);
        EXPECT_EQ(done_->at(0).at(0).toInt(), 1);
        EXPECT_EQ(countOf(row.add ? "ZorvaAppModifyPtzTourInfo" : "ZorvaAppAddPtzTourInfo"), 0u);
        flushToasts();
    }
}

TEST_F(TourEditorTest, RefusedSubmitRemovesTheOverlay) {
    // A submit the core refuses (-6: the device left the cache) gets no result: the overlay
    // goes at once and the core's text for the code shows.
    addCamera(1000, 600000, 32);
    open(true, tourRecord(1, ""));
    clickAdd(0);
    api().scriptSubmit("ZorvaAppAddPtzTourInfo", -6);
    QTest::mouseClick(editor_->btnSave, Qt::LeftButton);
    EXPECT_EQ(countOf("ZorvaAppAddPtzTourInfo"), 1u);
    EXPECT_FALSE(editor_->isLoading());
    EXPECT_EQ(editor_->loadingCount(), 0);
    EXPECT_TRUE(editor_->isEnabled());
    EXPECT_FALSE(toastText().isEmpty());
    EXPECT_EQ(done_->count(), 0);
}

TEST_F(TourEditorTest, CancelAndMissingDevice) {
    // Cancel ends with 2 and sends nothing; without a cached record the editor offers no
    // preset and cannot save.
    addCamera(1000, 600000, 32);
    open(true, tourRecord(1, ""));
    QTest::mouseClick(editor_->btnCancel, Qt::LeftButton);
    ASSERT_EQ(done_->count(), 1);
    EXPECT_EQ(done_->at(0).at(0).toInt(), 2);

    SetUp();
    open(false, tourRecord(1, "lane"));
    EXPECT_FALSE(editor_->hasDevice());
    EXPECT_EQ(editor_->listWidgetPresetToAdd->count(), 0);
    EXPECT_FALSE(editor_->btnSave->isEnabled());
    QTest::mouseClick(editor_->btnSave, Qt::LeftButton);
    EXPECT_EQ(countOf("ZorvaAppModifyPtzTourInfo"), 0u);
    EXPECT_EQ(done_->count(), 0);
}

}  // namespace
