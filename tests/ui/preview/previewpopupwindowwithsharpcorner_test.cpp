// The PTZ dialog's bubble popup, offscreen: the outline of each corner mode read from the
// painted pixels, the name page's default name, and which buttons and keys close it and emit.
#include "tests/ui/preview/ptz_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <vector>

#include "support/qt_screenshots.h"
#include "ui/preview/previewpopupwindowwithsharpcorner.h"

namespace {

using Popup = PreviewPopupWindowWithSharpCorner;

const QColor kWhite(0xFF, 0xFF, 0xFF, 0xFF);
const QColor kClear(0, 0, 0, 0);

class BubblePopupTest : public previewtest::PtzFixture {
protected:
    void SetUp() override {
        PtzFixture::SetUp();
        popup_ = std::make_unique<Popup>(nullptr);
        calibrate_ = std::make_unique<QSignalSpy>(popup_.get(), &Popup::signalManualCalibrate);
        add_ = std::make_unique<QSignalSpy>(popup_.get(), &Popup::signalAddPresetPoint);
        deletePreset_ = std::make_unique<QSignalSpy>(popup_.get(), &Popup::signalDeletePresetPoint);
        deleteTour_ = std::make_unique<QSignalSpy>(popup_.get(), &Popup::signalDeleteTour);
    }
    void open(int page, int number, int corner) {
        popup_->setPage(page, number);
        popup_->setCornerMode(corner);
        popup_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup_.get()));
    }
    int signalCount() const {
        return calibrate_->count() + add_->count() + deletePreset_->count() + deleteTour_->count();
    }

    std::unique_ptr<Popup> popup_;
    std::unique_ptr<QSignalSpy> calibrate_;
    std::unique_ptr<QSignalSpy> add_;
    std::unique_ptr<QSignalSpy> deletePreset_;
    std::unique_ptr<QSignalSpy> deleteTour_;
};

TEST_F(BubblePopupTest, CornerModesPaintTheirOutline) {
    // Mode 0: the body from y 4 to 159 with the tip up between x 282 and 292; mode 2: the body
    // from y 0 to 156 with the tip down at x 200 (200,158 white, 150,158 clear); other modes
    // paint nothing. Points away from the page's own controls and off the outline's pen.
    struct Probe {
        QPoint at;
        bool white;
    };
    struct Row {
        int mode;
        std::vector<Probe> probes;
    };
    const Row rows[] = {
        {0,
         {{{287, 2}, true},
          {{10, 2}, false},
          {{296, 2}, false},
          {{10, 150}, true},
          {{150, 157}, true},
          {{200, 157}, true},
          {{10, 6}, true}}},
        {2,
         {{{200, 158}, true},
          {{150, 158}, false},
          {{150, 157}, false},
          {{10, 158}, false},
          {{287, 2}, true},
          {{10, 2}, true},
          {{10, 150}, true}}},
        {1, {{{287, 2}, false}, {{10, 150}, false}, {{200, 158}, false}}},
        {3, {{{10, 150}, false}, {{10, 2}, false}}},
        {-1, {{{10, 150}, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        open(0, -1, row.mode);
        EXPECT_EQ(popup_->size(), QSize(300, 160));
        const QImage shot = testenv::grabWidget(popup_.get());
        for (const Probe& probe : row.probes) {
            EXPECT_TRUE(testenv::hasColorAt(shot, probe.at, probe.white ? kWhite : kClear, 12))
                << probe.at.x() << "," << probe.at.y();
        }
        popup_->close();
    }
}

TEST_F(BubblePopupTest, NamePageStartsAfreshEachTime) {
    // Page 0 with number 4 shows "预置点4"; a typed name does not survive a close, and the
    // other pages clear the field.
    open(0, 4, 0);
    EXPECT_EQ(popup_->stackedWidgetPopupWindow->currentIndex(), 0);
    EXPECT_EQ(popup_->lineEditAddContent->text(), QStringLiteral("预置点4"));
    EXPECT_EQ(popup_->lineEditAddContent->maxLength(), 32);
    popup_->lineEditAddContent->selectAll();
    QTest::keyClicks(popup_->lineEditAddContent, QStringLiteral("gate"));
    EXPECT_EQ(popup_->lineEditAddContent->text(), QStringLiteral("gate"));
    QTest::mouseClick(popup_->btnAddCancel, Qt::LeftButton);
    EXPECT_FALSE(popup_->isVisible());
    open(0, 5, 0);
    EXPECT_EQ(popup_->lineEditAddContent->text(), QStringLiteral("预置点5"));
    popup_->setPage(0, -1);
    EXPECT_TRUE(popup_->lineEditAddContent->text().isEmpty());
    QTest::keyClicks(popup_->lineEditAddContent, QStringLiteral("x"));
    popup_->setPage(1, 6);
    EXPECT_EQ(popup_->stackedWidgetPopupWindow->currentIndex(), 1);
    EXPECT_TRUE(popup_->lineEditAddContent->text().isEmpty());
    EXPECT_EQ(signalCount(), 0);
}

TEST_F(BubblePopupTest, SaveEmitsTheNameAndStaysOpen) {
    // Save emits the field's text, an empty one too, and leaves the popup open for the
    // dialog's check.
    open(0, -1, 0);
    QTest::mouseClick(popup_->btnAddSave, Qt::LeftButton);
    ASSERT_EQ(add_->count(), 1);
    EXPECT_EQ(add_->at(0).at(0).toString(), QString());
    EXPECT_TRUE(popup_->isVisible());
    QTest::keyClicks(popup_->lineEditAddContent, QStringLiteral("east door"));
    QTest::mouseClick(popup_->btnAddSave, Qt::LeftButton);
    ASSERT_EQ(add_->count(), 2);
    EXPECT_EQ(add_->at(1).at(0).toString(), QStringLiteral("east door"));
    EXPECT_TRUE(popup_->isVisible());
    EXPECT_EQ(signalCount(), 2);
}

TEST_F(BubblePopupTest, ConfirmationsCloseThenEmit) {
    // Each confirmation closes the popup first: the dialog's handler finds it hidden.
    struct Row {
        int page;
        QPushButton* Popup::*button;
        void (Popup::*signal)();
    };
    const Row rows[] = {{1, &Popup::btnDeleteConfirm, &Popup::signalDeletePresetPoint},
                        {2, &Popup::btnResetConfirm, &Popup::signalManualCalibrate},
                        {3, &Popup::btnDeleteTourConfirm, &Popup::signalDeleteTour}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        open(row.page, -1, row.page == 2 ? 2 : 0);
        int emitted = 0;
        bool visibleAtEmission = true;
        const QMetaObject::Connection connection = QObject::connect(popup_.get(), row.signal, [&] {
            ++emitted;
            visibleAtEmission = popup_->isVisible();
        });
        const int before = signalCount();
        QTest::mouseClick(popup_.get()->*row.button, Qt::LeftButton);
        QObject::disconnect(connection);
        EXPECT_EQ(emitted, 1);
        EXPECT_FALSE(visibleAtEmission);
        EXPECT_FALSE(popup_->isVisible());
        EXPECT_EQ(signalCount(), before + 1);
    }
}

TEST_F(BubblePopupTest, CancelAndEscapeCloseSilently) {
    // Every page's Cancel and the Escape key close the popup without a signal; other keys do
    // nothing.
    struct Row {
        int page;
        QPushButton* Popup::*cancel;
    };
    const Row rows[] = {{0, &Popup::btnAddCancel},
                        {1, &Popup::btnDeleteCancel},
                        {2, &Popup::btnResetCancel},
                        {3, &Popup::btnDeleteTourCancel}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        open(row.page, 1, 0);
        QTest::mouseClick(popup_.get()->*row.cancel, Qt::LeftButton);
        EXPECT_FALSE(popup_->isVisible());
        open(row.page, 1, 0);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_A, Qt::Key_Tab}) {
            QTest::keyClick(popup_.get(), key);
            EXPECT_TRUE(popup_->isVisible()) << key;
        }
        QTest::keyClick(popup_.get(), Qt::Key_Escape);
        EXPECT_FALSE(popup_->isVisible());
    }
    EXPECT_EQ(signalCount(), 0);
}

}  // namespace
