// The skinned dialog base and frame, the page frame and the message box, offscreen.
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installer/skin/dlgitem.h"
#include "installer/skin/kxdialogbase.h"
#include "installer/skin/maindlg.h"
#include "installer/skin/msgdlg.h"
#include "support/qt_screenshots.h"

namespace {

// Tests the dialogs within the process, with events and clicks sent straight to widgets instead of
// through a real pointer. Modal runs go through runModal(), which queues the test's action for the
// loop that DoModal() starts and ends the dialog should the action leave it open. Wheel tests pair
// sendWheel() with a WheelWitness to tell whether an event reached the widget or was taken on the
// way. Layout is checked by rectangles, painting by the pixels of a grabbed image, and the message
// texts by their ids.
const QColor kBorder(204, 204, 204);
const QColor kBanner(212, 242, 254);
const QColor kWhite(255, 255, 255);

// Records the wheel events that reach a widget (after the application's filters).
class WheelWitness : public QObject {
public:
    int wheels = 0;

protected:
    // Returning false lets the event go on to the widget, so watching does not change what is
    // tested. An event that an application filter consumes never gets here and is not counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            ++wheels;
        }
        return false;
    }
};

// sendEvent() delivers before it returns, so callers can check the effect on the next line, and
// the event may live on the stack. The delta is the vertical angle: 120 is one notch, negative
// towards the user.
void sendWheel(QWidget* target, int delta) {
    QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

// Runs `during` once the modal loop runs, then the dialog's result. Both timers go with the
// dialog: one still pending when a dialog ended early must not fire on it in a later test.
int runModal(CKXDialogBase* dialog, const std::function<void()>& during) {
    // Queued before DoModal() because that call does not return until the dialog ends; the action
    // therefore runs with the modal loop active.
    QTimer::singleShot(0, dialog, [&]() {
        during();
        // A dialog still open after the action is ended here so that the test goes on.
        QTimer::singleShot(300, dialog, [dialog]() {
            // When the action has already ended the dialog, this timer may still fire later if the
            // dialog object lives on. The visibility check then makes it do nothing, and the
            // pointer is captured by value because this function may have returned.
            if (dialog->isVisible()) {
                dialog->EndDialog(99);
            }
        });
    });
    return dialog->DoModal();
}

TEST(KXDialogBaseTest, EnterAndEscLeaveEveryWindowOpen) {
    // Keys at the window and at a control inside it: the windows stay open, then their buttons
    // end them as usual.
    CProgressDlg page;
    CMsgDlg box;
    // Base pointers let one body run for both windows, each initialised once before its modal run.
    for (CKXDialogBase* dialog : std::vector<CKXDialogBase*>{&page, &box}) {
        SCOPED_TRACE(dialog->templateId());
        dialog->InitDialog();
        bool openAfterKeys = false;
        const int result = runModal(dialog, [&]() {
            // value(0) yields null on an empty list, where indexing would be invalid. The
            // ASSERT_NE below then leaves only the lambda: openAfterKeys stays false, so the test
            // fails, and the timer in runModal() still ends the dialog.
            QWidget* control = dialog->findChildren<CKXButton*>().value(0);
            for (QWidget* target : std::vector<QWidget*>{dialog, control}) {
                ASSERT_NE(target, nullptr);
                QTest::keyClick(target, Qt::Key_Return);
                QTest::keyClick(target, Qt::Key_Enter);
                QTest::keyClick(target, Qt::Key_Escape);
            }
            // Gives a close that was merely queued by a key the time to happen before visibility
            // is read.
            QTest::qWait(50);
            openAfterKeys = dialog->isVisible();
        });
        EXPECT_TRUE(openAfterKeys);
        EXPECT_EQ(result, IDCANCEL);  // ended by the test, not by a key
    }
}

class ScrollingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog_ = std::make_unique<CKXFrameDialog>(0);
        dialog_->InitDialog();
        dialog_->resize(400, 300);
        // Owned by the dialog as its parent, so the fixture keeps a plain pointer and does not
        // delete it.
        content_ = new QLabel(QStringLiteral("内容"), dialog_.get());
        content_->setGeometry(20, 200, 100, 20);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    std::unique_ptr<CKXFrameDialog> dialog_;
    QLabel* content_ = nullptr;
};

TEST_F(ScrollingTest, HiddenBarLeavesTheWheelAlone) {
    WheelWitness witness;
    content_->installEventFilter(&witness);
    // A position with room in both directions, so that an unwanted scroll would be visible. With
    // the bar shown, the same notch moves the position from 100 to 140, which would put the label
    // at y = 160.
    dialog_->m_scrollBar.position = 100;
    dialog_->m_scrollBar.maxPosition = 700;
    sendWheel(content_, -120);
    EXPECT_EQ(witness.wheels, 1);  // passed on
    EXPECT_EQ(dialog_->m_scrollBar.position, 100);
    EXPECT_EQ(content_->y(), 200);
}

TEST_F(ScrollingTest, ShownBarScrollsTheContentAndStaysAtTheRightEdge) {
    CKXScrollBar& bar = dialog_->m_scrollBar;
    bar.show();
    // The dialog is 400 wide and the bar 10, so its left edge is at 390 and it takes the full
    // height.
    EXPECT_EQ(bar.geometry(), QRect(390, 0, 10, 300));
    // `from` is the position before the action and `expected` the one after it; the content must
    // always sit at 200 minus the position.
    struct Case {
        const char* name;
        int from;
        std::function<void()> action;
        int expected;
    };
    CKXFrameDialog* d = dialog_.get();
    WheelWitness witness;
    content_->installEventFilter(&witness);
    // A notch moves by 40 and a page by bar.page, so page down gives 100 + 300 = 400. The rest of
    // the arithmetic is clamped to 0..700: page up from 100 would be -200 and ends at 0, a notch
    // back from 20 ends at 0, and a line down from 690 stops at 700.
    const std::vector<Case> cases = {
        {"wheel towards the user", 100, [&]() { sendWheel(content_, -120); }, 140},
        {"wheel away from 20", 20, [&]() { sendWheel(content_, 120); }, 0},
        {"line down near the end", 690, [d]() { d->OnVScroll(SB_LINEDOWN, 0, nullptr); }, 700},
        {"page down", 100, [d]() { d->OnVScroll(SB_PAGEDOWN, 0, nullptr); }, 400},
        {"page up", 100, [d]() { d->OnVScroll(SB_PAGEUP, 0, nullptr); }, 0},
        {"thumb track", 100, [d]() { d->OnVScroll(SB_THUMBTRACK, 350, nullptr); }, 350},
        {"top", 100, [d]() { d->OnVScroll(SB_TOP, 0, nullptr); }, 0},
        {"bottom", 100, [d]() { d->OnVScroll(SB_BOTTOM, 0, nullptr); }, 700},
        {"line up", 30, [d]() { d->OnVScroll(SB_LINEUP, 0, nullptr); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the content where position `from` puts it.
        content_->move(20, 200 - c.from);
        // Set directly on the bar, so that no scrolling happens before the action; all three
        // values are renewed so that no case depends on the one before.
        bar.position = c.from;
        bar.maxPosition = 700;
        bar.page = 300;
        const QRect barBefore = bar.geometry();
        c.action();
        EXPECT_EQ(bar.position, c.expected);
        // Shows that the content moved by the same distance as the position. After page down it is
        // at 200 - 400 = -200, above the visible area.
        EXPECT_EQ(content_->y(), 200 - c.expected);
        // The bar is a child of the dialog like the content, yet scrolling must not carry it
        // along.
        EXPECT_EQ(bar.geometry(), barBefore);
    }
    // The witness sits on the label, the target of both wheel cases, so zero means that the events
    // were consumed before they reached it.
    EXPECT_EQ(witness.wheels, 0);  // taken by the dialog
}

TEST(KXDialogBaseTest, RegionLayoutAndFrameRectangles) {
    CKXFrameDialog dialog(0);
    dialog.InitDialog();
    dialog.SetWindowSize(600, 400);
    dialog.SetCornerRadius(0);
    EXPECT_EQ(dialog.pos(), QPoint(0, 0));
    // With a corner radius of 0 nothing may be cut off. The intersection ignores any part of the
    // mask that reaches beyond the window.
    EXPECT_EQ(dialog.mask().intersected(dialog.rect()), QRegion(dialog.rect()));
    dialog.RepositionChildren();
    EXPECT_EQ(dialog.m_scrollBar.geometry(), QRect(590, 0, 10, 400));
    EXPECT_EQ(dialog.m_loading.size(), QSize(32, 32));
    // The free space is halved on each axis, which gives (284, 184) for a 600 by 400 window.
    EXPECT_EQ(dialog.m_loading.pos(), QPoint((600 - 32) / 2, (400 - 32) / 2));
    // isVisibleTo() asks whether the child would appear if the dialog were shown. Plain
    // isVisible() would be false here in any case, since the dialog is still hidden.
    EXPECT_FALSE(dialog.m_loading.isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.m_scrollBar.isVisibleTo(&dialog));

    const unsigned ids[16] = {142, 142, 142, 142, 142, 142, 142, 142,
                              142, 142, 142, 142, 142, 142, 142, 142};
    dialog.CreateFrameControls(
        FRAME_CLOSE | FRAME_MAXIMIZE | FRAME_MINIMIZE | FRAME_LOGO | FRAME_TITLE | FRAME_TITLE_LINE,
        ids);
    // A QRect made from two points includes both corners: 562 to 589 and 6 to 25 is 28 by 20, the
    // size of the other buttons. The buttons stand 38 apart, with left edges at 562, 524 and 486.
    EXPECT_EQ(dialog.m_btnClose.geometry(), QRect(QPoint(600 - 38, 6), QPoint(600 - 11, 25)));
    EXPECT_EQ(dialog.m_btnMaximize.geometry(), QRect(600 - 76, 6, 28, 20));
    EXPECT_EQ(dialog.m_btnRestore.geometry(), QRect(600 - 76, 6, 28, 20));
    EXPECT_EQ(dialog.m_btnMinimize.geometry(), QRect(600 - 114, 6, 28, 20));
    const QObjectList& children = dialog.children();
    // Maximise and restore share one rectangle and one id. Later siblings are stacked above
    // earlier ones, so maximise has to come after restore to be the one on top.
    EXPECT_GT(children.indexOf(&dialog.m_btnMaximize), children.indexOf(&dialog.m_btnRestore));
    EXPECT_EQ(dialog.m_title.geometry(), QRect(0, 0, 600, 32));
    EXPECT_TRUE(dialog.m_title.bottomLine);
    // Both corners count here too, so the logo is 89 by 12.
    EXPECT_EQ(dialog.m_logo.geometry(), QRect(QPoint(25, 9), QPoint(113, 20)));
    EXPECT_EQ(dialog.m_btnClose.toolTip(), QStringLiteral("关闭"));
    EXPECT_EQ(dialog.m_btnMinimize.toolTip(), QStringLiteral("最小化"));
    EXPECT_EQ(GetDlgItemId(&dialog.m_btnMaximize), 102);
    EXPECT_EQ(GetDlgItemId(&dialog.m_btnRestore), 102);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = testenv::grabWidget(&dialog);
    testenv::saveShot(shot);
    // The strip in the title-bar colour (off the logo and the buttons), the border around.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(300, 16), QColor(36, 38, 42)));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(0, 200), kBorder));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(599, 200), kBorder));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(300, 399), kBorder));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(300, 200), kWhite));
}

TEST(KXDialogBaseTest, MaximiseRestoreAndFullScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    CKXFrameDialog dialog(0);
    dialog.InitDialog();
    dialog.setGeometry(50, 60, 300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // The same handler works in both directions: the first call fills the available area, the
    // second returns to the geometry held before.
    dialog.OnFrameMaximize();
    EXPECT_TRUE(dialog.m_bMaximized);
    EXPECT_EQ(dialog.geometry(), screen->availableGeometry());
    dialog.OnFrameMaximize();
    EXPECT_FALSE(dialog.m_bMaximized);
    EXPECT_EQ(dialog.geometry(), QRect(50, 60, 300, 200));
    // A maximise or restore by other means.
    dialog.showMaximized();
    // The window state change may be delivered through the event loop, so the flag is read only
    // after a short run of it.
    QTest::qWait(20);
    EXPECT_TRUE(dialog.m_bMaximized);
    dialog.showNormal();
    QTest::qWait(20);
    EXPECT_FALSE(dialog.m_bMaximized);
    // Gives the cases below a known normal geometry, whatever showNormal() restored.
    dialog.setGeometry(50, 60, 300, 200);

    struct Case {
        const char* name;
        bool maximisedBefore;
    };
    // The normal case has to run first, because the maximised one leaves the dialog maximised.
    for (const Case& c : {Case{"normal", false}, Case{"maximised", true}}) {
        SCOPED_TRACE(c.name);
        if (c.maximisedBefore) {
            dialog.OnFrameMaximize();
        }
        // Taken after the optional maximise, so in the second case leaving full screen must bring
        // back the maximised rectangle and not the normal one.
        const QRect before = dialog.geometry();
        const Qt::WindowFlags flags = dialog.windowFlags();
        FullScreenEvent enter(1);
        QApplication::sendEvent(&dialog, &enter);
        EXPECT_TRUE(dialog.m_bFullScreen);
        EXPECT_EQ(dialog.geometry(), screen->geometry());
        // Entering twice must not replace the remembered geometry with the full-screen one; if it
        // did, the single leave below would restore the wrong rectangle.
        FullScreenEvent again(1);
        QApplication::sendEvent(&dialog, &again);
        FullScreenEvent leave(0);
        QApplication::sendEvent(&dialog, &leave);
        EXPECT_FALSE(dialog.m_bFullScreen);
        EXPECT_EQ(dialog.geometry(), before);
        // Window flags can be altered to fill the screen, so they are compared as well as the
        // geometry.
        EXPECT_EQ(dialog.windowFlags(), flags);
        EXPECT_EQ(dialog.m_bMaximized, c.maximisedBefore);
    }
}

TEST(MainDlgTest, PageFrameAndProgress) {
    CProgressDlg page;
    page.InitDialog();
    EXPECT_EQ(page.size(), QSize(480, 334));
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Quendradorarura"));
    EXPECT_FALSE(page.windowIcon().isNull());
    EXPECT_EQ(page.m_btnClose.geometry(), QRect(456, 8, 16, 16));
    // Every entry has the banner colour, so the box around the cross blends into the banner
    // whichever entry is used.
    for (COLORREF c : page.m_btnClose.bkColors) {
        EXPECT_EQ(c, RGB(212, 242, 254));
    }
    EXPECT_EQ(page.m_dcBackground.size(), QSize(480, 334));
    // The cache holds the picture: the banner over the upper 180 rows, white below.
    const QImage cache = page.m_dcBackground.toImage();
    EXPECT_EQ(cache.pixelColor(470, 4), kBanner);
    EXPECT_EQ(cache.pixelColor(10, 175), kBanner);
    EXPECT_EQ(cache.pixelColor(240, 300), kWhite);

    struct Case {
        int percent;
        const char* text;
        const char* shown;
    };
    // Both ends of the range and an empty status text are included; the percent label is written
    // even when the text is empty.
    for (const Case& c :
         {Case{45, "安装驱动…", "(45%)"}, Case{0, "", "(0%)"}, Case{100, "安装完成…", "(100%)"}}) {
        page.SetProgress(c.percent, QString::fromUtf8(c.text));
        EXPECT_EQ(page.m_progress.value(), c.percent);
        EXPECT_EQ(page.m_status.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(page.m_percent.text(), QString::fromUtf8(c.shown));
    }

    // Shown centred on the screen; the cross cancels.
    QRect shownAt;
    // The geometry is read inside the loop because DoModal() is what places the page; the click
    // then ends the run.
    const int result = runModal(&page, [&]() {
        shownAt = page.geometry();
        page.m_btnClose.click();
    });
    EXPECT_EQ(result, IDCANCEL);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Built with the same integer halving as a centred placement, so an odd remainder does not
    // cause a difference of one pixel.
    EXPECT_EQ(shownAt.center(), QRect(area.x() + (area.width() - 480) / 2,
                                      area.y() + (area.height() - 334) / 2, 480, 334)
                                    .center());
}

TEST(MainDlgTest, OpenButtonAccepts) {
    CProgressDlg page;
    page.InitDialog();
    ButtonStyle style;
    // Attaches the button to the page under id 1011 after InitDialog(); the page itself, without a
    // handler in the test, has to turn its click into IDOK.
    ASSERT_TRUE(page.m_btnOpen.SubclassDlgItemWithStyle(1011, &page, style));
    page.m_btnOpen.MoveButton(356, 278, 100, 32);
    EXPECT_EQ(runModal(&page, [&]() { page.m_btnOpen.click(); }), IDOK);
}

TEST(MsgDlgTest, LayoutByModeAndResults) {
    struct Case {
        int mode;
        std::function<void(CMsgDlg*)> action;
        int result;
    };
    // Each way of ending the box is tried per mode. Mode 1 has no case for the cancel button
    // because it is hidden there, and closing by the cross or close() counts as cancel.
    const std::vector<Case> cases = {
        {0, [](CMsgDlg* b) { b->m_btnOK.click(); }, IDOK},
        {0, [](CMsgDlg* b) { b->m_btnCancel.click(); }, IDCANCEL},
        {0, [](CMsgDlg* b) { b->m_btnTitleClose.click(); }, IDCANCEL},
        {0, [](CMsgDlg* b) { b->close(); }, IDCANCEL},
        {1, [](CMsgDlg* b) { b->m_btnOK.click(); }, IDOK},
        {1, [](CMsgDlg* b) { b->m_btnTitleClose.click(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        CMsgDlg box;
        // Mode and text are set before the modal run, since the checks inside the loop expect the
        // layout and the message label to reflect them already. InitDialog() is not called here,
        // so this also covers a box that DoModal() sets up itself.
        box.m_nMode = c.mode;
        box.m_strText = LoadInstallerString(158);
        int result = 0;
        QRect okAt, cancelAt, titleAt, crossAt, textAt;
        bool cancelShown = false;
        result = runModal(&box, [&]() {
            // The values are copied while the box is open, and the action comes last because it
            // ends the dialog.
            okAt = box.m_btnOK.geometry();
            cancelAt = box.m_btnCancel.geometry();
            cancelShown = box.m_btnCancel.isVisible();
            titleAt = box.m_lblTitle.geometry();
            crossAt = box.m_btnTitleClose.geometry();
            textAt = box.m_lblText.geometry();
            EXPECT_EQ(box.size(), QSize(480, 188));
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Quendradorarura"));
            EXPECT_EQ(box.m_lblTitle.text(), QStringLiteral("系统提示"));
            EXPECT_EQ(box.m_lblText.text(), LoadInstallerString(158));
            EXPECT_EQ(box.m_btnOK.text(), QStringLiteral("确定"));
            EXPECT_EQ(box.m_btnCancel.text(), QStringLiteral("取消"));
            c.action(&box);
        });
        EXPECT_EQ(result, c.result) << c.mode;
        EXPECT_EQ(okAt, QRect(356, 132, 100, 32));
        EXPECT_EQ(cancelShown, c.mode == 0);
        if (c.mode == 0) {
            // The cancel button ends at 248 + 100 = 348, which leaves a gap of 8 before OK at 356.
            // Its place matters only when it is shown, so mode 1 is left out.
            EXPECT_EQ(cancelAt, QRect(248, 132, 100, 32));
        }
        EXPECT_EQ(titleAt, QRect(24, 10, 408, 20));
        EXPECT_EQ(crossAt, QRect(448, 12, 16, 16));
        EXPECT_EQ(textAt, QRect(24, 64, 432, 54));
    }
}

TEST(MsgDlgTest, PaintsTitleSeparatorButtonsAndClipsLongText) {
    for (int mode : {0, 1}) {
        CMsgDlg box;
        box.m_nMode = mode;
        // Four lines, the first too wide for one row of the label, so the message needs more than
        // the 54 rows it has and clipping can be seen.
        box.m_strText = QStringLiteral(
            "第一行很长很长很长很长很长很长很长很长很长很长很长很长很长很长\n"
            "第二行\n第三行\n第四行");
        box.InitDialog();
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        const QImage shot = testenv::grabWidget(&box);
        testenv::saveShot(shot, QStringLiteral("mode%1").arg(mode));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(200, 20), kWhite));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(200, 39), QColor(222, 220, 218)));
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(200, 150), kWhite));
        // 10 right and 4 down from the button's corner is inside its fill but away from its edge
        // and its centred text.
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(356 + 10, 132 + 4), QColor(23, 133, 230)));
        if (mode == 0) {
            EXPECT_TRUE(
                testenv::hasColorAt(shot, QPoint(248 + 10, 132 + 4), QColor(230, 230, 230)));
        } else {
            // The same spot must be plain background in mode 1, which shows that the hidden button
            // paints nothing.
            EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(248 + 10, 132 + 4), kWhite));
        }
        // Dark title text inside (24, 10, 408, 20); nothing of the message below its area.
        EXPECT_GT(1.0 - testenv::colorShare(shot, QRect(24, 10, 100, 20), kWhite, 40), 0.02);
        // The area has 432 * 54 = 23328 pixels, so at least 467 of them must stand out from white,
        // which proves that text was drawn at all.
        EXPECT_GT(1.0 - testenv::colorShare(shot, QRect(24, 64, 432, 54), kWhite, 40), 0.02);
        // The strip starts at 64 + 54 = 118, right under the text area, and its 13 rows end at
        // 130, just above the buttons at 132. A share of 1.0 with tolerance 0 lets no stray pixel
        // of the message pass.
        EXPECT_EQ(testenv::colorShare(shot, QRect(24, 118, 432, 13), kWhite, 0), 1.0);
    }
}

TEST(MsgDlgTest, StringTableHoldsTheEighteenTexts) {
    const std::vector<std::pair<unsigned, const char*>> table = {
        {140, "Quendradorarura正在运行，是否要强制关闭该程序并继续安装？"},
        {141,
         "您已经安装了当前版本或更新版本的软件。如需安装此版本软件，请先手动卸载已安装的软件，然后"
         "再进行安装。"},
        {142, "是否立即升级Quendradorarura？"},
        {143, "解压时出现错误"},
        {144, "复制程序文件夹时出现错误"},
        {145, "安装驱动时出现错误"},
        {146, "创建快捷方式时出现错误"},
        {147, "写入注册表时出现错误"},
        {148, "路径不正确，请选择一个正确的安装目录"},
        {149, "安装路径不是空目录，请选择一个空目录进行安装"},
        {150, "释放安装文件失败，请检查磁盘是否已满或写保护"},
        {151, "磁盘空间不足，安装程序无法运行"},
        {152, "所选目录磁盘空间不足，请选择其他目录"},
        {153, "输入为空，请重新输入"},
        {154, "请输入完整的安装路径"},
        {155, "安装路径为远程目录，请选择本地目录进行安装"},
        {157, "安装路径为磁盘根目录，请选择其他目录进行安装"},
        {158, "程序将最小化到托盘，并继续完成安装。"},
    };
    for (const auto& entry : table) {
        EXPECT_EQ(LoadInstallerString(entry.first), QString::fromUtf8(entry.second)) << entry.first;
    }
    // Covers the ids just outside both ends, the gap at 156 and zero. An unknown id has to give an
    // empty string, not a neighbour's text.
    for (unsigned unknown : {0u, 139u, 156u, 159u}) {
        EXPECT_TRUE(LoadInstallerString(unknown).isEmpty()) << unknown;
    }
}

}  // namespace
