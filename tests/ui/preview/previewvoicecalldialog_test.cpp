// The voice call popup offscreen: the talk button's presses, the tips, the close button that
// destroys it and the colours of its level bar.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/kit/kxvolumeindicatorwidget.h"
#include "ui/preview/previewvoicecalldialog.h"

namespace {

// Each test gets its own visible popup, while the translator is shared by the whole suite:
// installed once before the first test and removed after the last.
class VoiceCallTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        // The .qm file is read from a resource path, so the client resources are set up before
        // this load.
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    // Qt keeps only a pointer to an installed translator, so the object must outlive its
    // installation; the function-local static does, and install and remove both get the same one.
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    void SetUp() override {
        dialog_ = new PreviewVoiceCallDialog(nullptr);
        dialog_->show();
    }
    // A test may already have destroyed the popup through its close button. The QPointer is null
    // by then, and deleting null does nothing, so there is no double delete.
    void TearDown() override { delete dialog_.data(); }

    QPointer<PreviewVoiceCallDialog> dialog_;
};

TEST_F(VoiceCallTest, PressAndReleaseReportSpeechAndSwitchTheTip) {
    // Press: "松开结束" and true; release: "按住说话" and false.
    auto* talk = dialog_->findChild<QPushButton*>(QStringLiteral("btnVoiceCall"));
    auto* tip = dialog_->findChild<QLabel*>(QStringLiteral("labelTip"));
    ASSERT_NE(talk, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("连线中…"));
    // The spy is connected before the press, so entry 0 is the press and entry 1 the release.
    QSignalSpy speech(dialog_.data(), &PreviewVoiceCallDialog::signalToggleSpeech);
    QTest::mousePress(talk, Qt::LeftButton);
    EXPECT_EQ(tip->text(), QStringLiteral("松开结束"));
    ASSERT_EQ(speech.count(), 1);
    EXPECT_TRUE(speech.at(0).at(0).toBool());
    QTest::mouseRelease(talk, Qt::LeftButton);
    EXPECT_EQ(tip->text(), QStringLiteral("按住说话"));
    ASSERT_EQ(speech.count(), 2);
    EXPECT_FALSE(speech.at(1).at(0).toBool());
    dialog_->setTip(QStringLiteral("连线中…"));
    EXPECT_EQ(tip->text(), QStringLiteral("连线中…"));
}

TEST_F(VoiceCallTest, CloseButtonDestroysThePopup) {
    // The close button closes it, and closing deletes it.
    EXPECT_TRUE(dialog_->testAttribute(Qt::WA_DeleteOnClose));
    // Qt::Tool spans several bits, so the masked flags are compared with the full value; a
    // non-zero test would pass on a partial match.
    EXPECT_EQ(dialog_->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint),
              Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_EQ(dialog_->windowModality(), Qt::NonModal);
    auto* exit = dialog_->findChild<QPushButton*>(QStringLiteral("btnExit"));
    ASSERT_NE(exit, nullptr);
    QTest::mouseClick(exit, Qt::LeftButton);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            // Outside an event loop processEvents() leaves deferred deletes queued, so they are
            // sent explicitly on each poll.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            return dialog_.isNull();
        },
        10000));
}

TEST_F(VoiceCallTest, LevelBarIsBlueOnGrey) {
    // At level 50 the left half of the bar is #1785E6 and the right half #D9D9D9.
    auto* bar = dialog_->findChild<KXVolumeIndicatorWidget*>(QStringLiteral("volumeIndicator"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->size(), QSize(160, 8));
    dialog_->setVolume(50);
    const QImage shot = testenv::grabWidget(bar);
    // Level 50 fills 80 of the 160 pixels: x = 40 is mid-fill, x = 120 the middle of the rest.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(40, 4), QColor(0x17, 0x85, 0xE6), 2));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(120, 4), QColor(0xD9, 0xD9, 0xD9), 2));
    dialog_->setVolume(100);
    const QImage full = testenv::grabWidget(bar);
    // The point that was grey at level 50 is now inside the fill.
    EXPECT_TRUE(testenv::hasColorAt(full, QPoint(120, 4), QColor(0x17, 0x85, 0xE6), 2));
}

}  // namespace
