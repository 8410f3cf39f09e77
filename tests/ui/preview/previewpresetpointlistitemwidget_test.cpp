// The PTZ dialog's preset row, offscreen: hover layout, the rename typed in place (only Return
// commits it), the delete report, and the picture at a path with "/" separators.
#include "support/peer_process.h"
#include "tests/ui/preview/ptz_fixture.h"

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "support/qt_screenshots.h"
#include "support/test_env.h"
#include "ui/preview/previewpresetpointlistitemwidget.h"

namespace {

using previewtest::presetRecord;

const QString kLongName = QStringLiteral("Entrance gate east side");

struct Rename {
    int id;
    std::string name;
};

class PresetRowTest : public previewtest::PtzFixture {
protected:
    // The row in a window beside another field, so that the focus can leave the rename edit.
    void open(const IPCPRESET_s& preset, const char* picture = nullptr) {
        window_ = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window_.get());
        row_ = new PreviewPresetPointListItemWidget(&preset, picture, window_.get());
        other_ = new QLineEdit(window_.get());
        other_->setObjectName(QStringLiteral("otherField"));
        column->addWidget(row_);
        column->addWidget(other_);
        QObject::connect(row_, &PreviewPresetPointListItemWidget::signalRenamePresetPoint,
                         [this](int id, const char* name) {
                             renames_.push_back({id, name != nullptr ? name : "(null)"});
                         });
        QObject::connect(row_, &PreviewPresetPointListItemWidget::signalDeletePresetPointToDialog,
                         [this](int id, int index) { deletes_.emplace_back(id, index); });
        window_->show();
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void hover() {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(row_, &enter);
    }
    void unhover() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(row_, &leave);
    }
    // Hover, then a click on the rename button.
    void startRename() {
        hover();
        ASSERT_TRUE(row_->btnRename->isVisible());
        QTest::mouseClick(row_->btnRename, Qt::LeftButton);
        ASSERT_EQ(row_->stackedWidgetRename->currentIndex(), 0);
        ASSERT_TRUE(row_->lineEditRename->hasFocus());
    }

    std::unique_ptr<QWidget> window_;
    PreviewPresetPointListItemWidget* row_ = nullptr;
    QLineEdit* other_ = nullptr;
    std::vector<Rename> renames_;
    std::vector<std::pair<int, int>> deletes_;
};

TEST_F(PresetRowTest, HoverShowsButtonsAndElidesTheName) {
    // Hovering shows both buttons at (144, 12) and (168, 12) and the name 60 wide on one line,
    // elided; leaving hides them and gives the name its 108 px back, wrapped and whole.
    open(presetRecord(3, kLongName.toStdString()));
    EXPECT_FALSE(row_->btnRename->isVisible());
    EXPECT_FALSE(row_->btnDelete->isVisible());
    EXPECT_EQ(row_->stackedWidgetRename->width(), 108);
    EXPECT_EQ(row_->labelName->text(), kLongName);

    hover();
    EXPECT_TRUE(row_->btnRename->isVisible());
    EXPECT_TRUE(row_->btnDelete->isVisible());
    EXPECT_EQ(row_->btnRename->geometry(), QRect(144, 12, 16, 16));
    EXPECT_EQ(row_->btnDelete->geometry(), QRect(168, 12, 16, 16));
    EXPECT_EQ(row_->stackedWidgetRename->width(), 60);
    EXPECT_EQ(row_->labelName->width(), 60);
    EXPECT_FALSE(row_->labelName->wordWrap());
    EXPECT_NE(row_->labelName->text(), kLongName);
    EXPECT_TRUE(row_->labelName->text().endsWith(QChar(0x2026)))
        << row_->labelName->text().toStdString();

    unhover();
    EXPECT_FALSE(row_->btnRename->isVisible());
    EXPECT_FALSE(row_->btnDelete->isVisible());
    EXPECT_EQ(row_->stackedWidgetRename->width(), 108);
    EXPECT_EQ(row_->labelName->width(), 108);
    EXPECT_TRUE(row_->labelName->wordWrap());
    EXPECT_EQ(row_->labelName->text(), kLongName);
}

TEST_F(PresetRowTest, ReturnAndEnterCommitTheRename) {
    // The edit takes at most 32 characters and starts from the name; Return (and the keypad's
    // Enter) reports the preset id with the typed text and goes back to the name.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        renames_.clear();
        open(presetRecord(7, "porch"));
        startRename();
        EXPECT_EQ(row_->lineEditRename->maxLength(), 32);
        EXPECT_EQ(row_->lineEditRename->text(), QStringLiteral("porch"));
        EXPECT_FALSE(row_->btnRename->isVisible());
        row_->lineEditRename->selectAll();
        QTest::keyClicks(row_->lineEditRename, QString(40, QLatin1Char('x')));
        EXPECT_EQ(row_->lineEditRename->text(), QString(32, QLatin1Char('x')));
        row_->lineEditRename->selectAll();
        QTest::keyClicks(row_->lineEditRename, QStringLiteral("front gate"));
        QTest::keyClick(row_->lineEditRename, key);
        ASSERT_EQ(renames_.size(), 1u);
        EXPECT_EQ(renames_[0].id, 7);
        EXPECT_EQ(renames_[0].name, "front gate");
        EXPECT_EQ(row_->stackedWidgetRename->currentIndex(), 1);
        EXPECT_FALSE(row_->lineEditRename->hasFocus());
        // The old name stays until the dialog rebuilds the rows from the device's answer.
        EXPECT_EQ(row_->labelName->text(), QStringLiteral("porch"));
        EXPECT_TRUE(row_->labelName->wordWrap());
    }
}

TEST_F(PresetRowTest, EscapeAndFocusOutDropTheRename) {
    // Escape, or a click into another field, ends the edit without a report; other keys do not
    // reach the window behind.
    open(presetRecord(9, "yard"));
    startRename();
    QTest::keyClicks(row_->lineEditRename, QStringLiteral("new"));
    QTest::keyClick(row_->lineEditRename, Qt::Key_Escape);
    EXPECT_EQ(row_->stackedWidgetRename->currentIndex(), 1);
    EXPECT_EQ(row_->labelName->text(), QStringLiteral("yard"));
    EXPECT_EQ(row_->labelName->width(), 108);
    EXPECT_TRUE(row_->labelName->wordWrap());

    startRename();
    QTest::keyClicks(row_->lineEditRename, QStringLiteral("other"));
    QTest::mouseClick(other_, Qt::LeftButton);
    EXPECT_TRUE(other_->hasFocus());
    EXPECT_EQ(row_->stackedWidgetRename->currentIndex(), 1);
    EXPECT_EQ(row_->labelName->text(), QStringLiteral("yard"));
    EXPECT_TRUE(renames_.empty());
}

TEST_F(PresetRowTest, DeleteReportsIdAndIndex) {
    // The delete button reports the preset id and the row's index.
    open(presetRecord(12, "gate"));
    row_->setIndex(5);
    EXPECT_EQ(row_->presetInfo().id, 12);
    hover();
    QTest::mouseClick(row_->btnDelete, Qt::LeftButton);
    ASSERT_EQ(deletes_.size(), 1u);
    EXPECT_EQ(deletes_[0], std::make_pair(12, 5));
    EXPECT_TRUE(renames_.empty());
}

TEST_F(PresetRowTest, PictureAtSlashPathFillsTheCover) {
    // A JPEG at a path with "/" separators fills the 64x36 cover; a missing file leaves the
    // cover's grey.
    const std::string folder = testenv::makeTempDir("presetpictures") + "/preset";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string picture = folder + "/cam_-1_4.jpg";
    QProcess ffmpeg;
    {
        // The outside program's run is the test's own wait.
        const testenv::OwnWait ownWait;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xD03030:s=128x72",
                      "-frames:v", "1", QString::fromStdString(picture)});
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    }
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    struct Row {
        std::string path;
        QColor centre;
    };
    const Row rows[] = {{picture, QColor(0xD0, 0x30, 0x30)},
                        {folder + "/missing.jpg", QColor(0x4D, 0x4D, 0x4D)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        open(presetRecord(4, "lot"), row.path.c_str());
        const QImage cover = testenv::grabWidget(row_->labelPreviewCover);
        EXPECT_EQ(cover.size(), QSize(64, 36));
        for (const QPoint& at : {QPoint(32, 18), QPoint(3, 3), QPoint(60, 32)}) {
            EXPECT_TRUE(testenv::hasColorAt(cover, at, row.centre, 16)) << at.x() << "," << at.y();
        }
    }
}

}  // namespace
