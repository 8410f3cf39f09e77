// The screen bases, titled and warning dialogs and busy overlays, offscreen.
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxbasedialog.h"
#include "ui/kit/kxbasewidget.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxtitleabstractwidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/zorvaprogressdialog.h"
#include "ui/kit/zorvatitledialogtextwidget.h"
#include "tests/ui/client_resources.h"

namespace {

// A named child of a form.
template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    // The search covers the whole tree below the parent, so a button nested in an inner panel is
    // found from the dialog itself. A name that matches nothing is reported with that name, and
    // null goes back to the caller.
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}
QPushButton* button(const QObject* parent, const char* name) {
    return child<QPushButton>(parent, name);
}

// Runs exec() on the dialog while `during` acts on it from the dialog's own event loop.
int execWith(QDialog& dialog, const std::function<void()>& during) {
    // The timer is queued before exec() starts, so it fires once the dialog's own loop runs and
    // the dialog is open. The dialog is the context object, which drops the call if the dialog is
    // destroyed first. The callback has to end with something that closes the dialog, otherwise
    // exec() does not return.
    QTimer::singleShot(0, &dialog, during);
    return dialog.exec();
}

// A content that reports nothing on OK, so the dialog stays open.
class SilentContent : public KXTitleAbstractWidget {
public:
    // OK is swallowed here and the other codes go on to the base class, which is why Cancel still
    // ends a dialog holding this content.
    void onSimulateClick(int code) override {
        if (code != KXTitleStyleDialog::kOk) {
            KXTitleAbstractWidget::onSimulateClick(code);
        }
    }
};

TEST(KitBasesTest, LoadingCountNestsAndEnablesTheHost) {
    KXBaseWidget host;
    host.resize(320, 200);
    EXPECT_FALSE(host.isLoading());  // no overlay yet
    host.initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    KXProgressDialog* overlay = host.loadingOverlay();
    ASSERT_NE(overlay, nullptr);
    host.show();
    EXPECT_FALSE(host.isLoading());

    // Two shows and one hide leave a count of 1, so the host is still loading and disabled. The
    // second hide brings the count to 0 and enables it.
    host.showLoading(false);
    host.showLoading(false);
    host.hideLoading();
    EXPECT_TRUE(host.isLoading());
    EXPECT_FALSE(host.isEnabled());
    host.hideLoading();
    EXPECT_FALSE(host.isLoading());
    EXPECT_TRUE(host.isEnabled());
    EXPECT_EQ(host.loadingCount(), 0);

    // At 0 a hide still hides the overlay and enables the host, and the count stays 0.
    host.setEnabled(false);
    // The overlay is shown and the host disabled by hand, out of step with a count of 0, so that
    // the effects of the extra hide can be seen.
    overlay->show();
    host.hideLoading();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(host.isEnabled());
    EXPECT_EQ(host.loadingCount(), 0);

    // With true the host stays enabled while it loads. The calls with false above disabled it.
    host.showLoading(true);
    EXPECT_TRUE(host.isEnabled());
    EXPECT_TRUE(host.isLoading());

    // The first overlay stays for the life of the screen.
    host.initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Toast_Loading.gif"));
    // The second call names another file, yet neither the overlay nor its movie changes.
    EXPECT_EQ(host.loadingOverlay(), overlay);
    EXPECT_EQ(overlay->movie()->fileName(), QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    // The overlay is a window of its own: it covers the host where the host is on the screen.
    for (const QSize size : {QSize(500, 300), QSize(200, 120)}) {
        // Growing and then shrinking shows that the overlay follows in both directions. Its
        // geometry is in screen coordinates because it is a window, hence mapToGlobal on the
        // host's corner.
        host.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(overlay->geometry(), QRect(host.mapToGlobal(QPoint(0, 0)), size));
    }
}

TEST(KitBasesTest, OverlayCentresItsAnimationAndVeilsTheHost) {
    // Size -1 gives a 60x60 animation centred in the host, again after the host resizes; the
    // veil is a light grey at alpha 60.
    KXBaseWidget host;
    host.resize(400, 300);
    host.show();
    // No initLoadingMovie call comes first: showLoading makes the overlay itself, so the pointer
    // may be fetched only after this line.
    host.showLoading(false);
    KXProgressDialog* overlay = host.loadingOverlay();
    ASSERT_NE(overlay, nullptr);
    QCoreApplication::processEvents();
    QLabel* label = overlay->movieLabel();
    EXPECT_EQ(label->size(), QSize(60, 60));
    // Centring gives (400 - 60) / 2 = 170 and (300 - 60) / 2 = 120. After the resize to 640x480
    // the same sum gives 290 and 210.
    EXPECT_EQ(label->geometry(), QRect(170, 120, 60, 60));
    host.resize(640, 480);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->size(), QSize(640, 480));
    EXPECT_EQ(label->geometry(), QRect(290, 210, 60, 60));
    // An empty path gives the default animation, which the pictures do not hold: still a veil.
    EXPECT_EQ(overlay->movie()->fileName(), QString::fromLatin1(KXProgressDialog::kDefaultGifPath));
    const QImage shot = testenv::grabWidget(overlay);
    testenv::saveShot(shot);
    // The point (5, 5) lies far outside the label at (290, 210), so it shows the veil alone.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(5, 5), QColor(204, 204, 204, 60), 2));
}

TEST(KitBasesTest, TitledDialogResults) {
    // Enter gives 1 only while OK shows, Escape and the close button 2, Cancel and Return 0;
    // other keys are dropped.
    struct Row {
        const char* what;
        bool okVisible;
        std::function<void(KXTitleStyleDialog&)> act;
        int expected;
    };
    const auto key = [](int k) {
        // The key is captured by value because the action runs later, after this helper has
        // returned.
        return [k](KXTitleStyleDialog& d) { QTest::keyClick(&d, static_cast<Qt::Key>(k)); };
    };
    const auto click = [](const char* name) {
        // click() needs an enabled button but not a visible one, so it also works on btnReturn,
        // which is hidden by default.
        return [name](KXTitleStyleDialog& d) { button(&d, name)->click(); };
    };
    const Row rows[] = {
        {"Enter", true, key(Qt::Key_Enter), 1},       {"Return", true, key(Qt::Key_Return), 1},
        {"Escape", true, key(Qt::Key_Escape), 2},     {"OK", true, click("btnOK"), 1},
        {"close button", true, click("btnExit"), 2},  {"Cancel", true, click("btnCancel"), 0},
        {"back button", true, click("btnReturn"), 0},
    };
    for (const Row& row : rows) {
        // Each row gets a new dialog, so no result or closed state carries over from the row
        // before.
        KXTitleStyleDialog dialog(nullptr);
        auto* content = new ZorvaTitleDialogTextWidget;
        dialog.setContentWidget(content);
        EXPECT_EQ(execWith(dialog, [&] { row.act(dialog); }), row.expected) << row.what;
    }
    // Enter with OK hidden and any other key leave the dialog open; Escape then closes it.
    for (const bool okVisible : {false, true}) {
        KXTitleStyleDialog dialog(nullptr);
        dialog.setContentWidget(new ZorvaTitleDialogTextWidget);
        dialog.setButtonVisible(okVisible, true);
        bool openAfter = false;
        const int result = execWith(dialog, [&] {
            // Enter is sent only while OK is hidden. With OK shown it would close the dialog with
            // 1 before the other keys were tried.
            if (!okVisible) {
                QTest::keyClick(&dialog, Qt::Key_Enter);
            }
            QTest::keyClick(&dialog, Qt::Key_A);
            QTest::keyClick(&dialog, Qt::Key_Space);
            // Visibility is read before Escape, so a dialog that one of the earlier keys had
            // closed is noticed whatever result follows.
            openAfter = dialog.isVisible();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_TRUE(openAfter) << okVisible;
        EXPECT_EQ(result, 2) << okVisible;
    }
}

TEST(KitBasesTest, TitledDialogContentRules) {
    {
        // After two replacements only the newest content closes the dialog.
        KXTitleStyleDialog dialog(nullptr);
        auto* first = new ZorvaTitleDialogTextWidget;
        auto* second = new ZorvaTitleDialogTextWidget;
        auto* third = new ZorvaTitleDialogTextWidget;
        dialog.setContentWidget(first);
        dialog.setContentWidget(second);
        dialog.setContentWidget(third);
        EXPECT_EQ(dialog.contentWidget(), third);
        EXPECT_EQ(third->titleDialog(), &dialog);
        // A replaced content stays a hidden child of the dialog instead of being deleted at once,
        // so the test can still emit from it below.
        EXPECT_EQ(first->parentWidget(), &dialog);
        EXPECT_FALSE(first->isVisibleTo(&dialog));
        bool openAfterOld = false;
        const int result = execWith(dialog, [&] {
            // The three codes differ, so the result tells which content closed the dialog: 7 and 8
            // from the replaced ones are ignored and 5 from the newest is returned.
            emit first->signalSimulateDone(7);
            emit second->signalSimulateDone(8);
            openAfterOld = dialog.isVisible();
            emit third->signalSimulateDone(5);
        });
        EXPECT_TRUE(openAfterOld);
        EXPECT_EQ(result, 5);
    }
    {
        // Without a content the buttons do nothing.
        KXTitleStyleDialog dialog(nullptr);
        bool open = false;
        const int result = execWith(dialog, [&] {
            // OK, the close button and Escape take effect through the content, so with none set
            // they change nothing.
            button(&dialog, "btnOK")->click();
            button(&dialog, "btnExit")->click();
            QTest::keyClick(&dialog, Qt::Key_Escape);
            open = dialog.isVisible();
            // done() acts on the dialog directly and needs no content. Without it exec() would not
            // return.
            dialog.done(9);
        });
        EXPECT_TRUE(open);
        EXPECT_EQ(result, 9);
    }
    {
        // A content that does not report OK keeps the dialog open; Cancel still closes it.
        KXTitleStyleDialog dialog(nullptr);
        dialog.setContentWidget(new SilentContent);
        bool open = false;
        const int result = execWith(dialog, [&] {
            button(&dialog, "btnOK")->click();
            open = dialog.isVisible();
            button(&dialog, "btnCancel")->click();
        });
        EXPECT_TRUE(open);
        EXPECT_EQ(result, 0);
    }
}

TEST(KitBasesTest, TitledDialogFormAndLayout) {
    KXTitleStyleDialog dialog(nullptr);
    EXPECT_EQ(dialog.size(), QSize(337, 104));
    EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(5, 5, 5, 5));
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // isVisibleTo tells whether the child would show once the dialog does, so it can be checked
    // before show().
    EXPECT_FALSE(button(&dialog, "btnReturn")->isVisibleTo(&dialog));

    // The bar holding the buttons disappears when both are hidden, and one visible button is
    // enough to bring it back.
    dialog.setButtonVisible(false, false);
    EXPECT_FALSE(child(&dialog, "actionWidget")->isVisibleTo(&dialog));
    dialog.setButtonVisible(false, true);
    EXPECT_TRUE(child(&dialog, "actionWidget")->isVisibleTo(&dialog));

    const QString okStyle = button(&dialog, "btnOK")->styleSheet();
    // An empty string leaves that button's style as it is instead of clearing it, so one button
    // can be restyled alone.
    dialog.setButtonStyleSheets(QString(), QStringLiteral("QPushButton{color: red;}"));
    EXPECT_EQ(button(&dialog, "btnOK")->styleSheet(), okStyle);
    EXPECT_EQ(button(&dialog, "btnCancel")->styleSheet(),
              QStringLiteral("QPushButton{color: red;}"));

    dialog.setTitle(QStringLiteral("提示"));
    dialog.setContentWidget(new ZorvaTitleDialogTextWidget);
    dialog.show();
    // Child positions are settled by the layout, so they are read after the dialog is shown and
    // its events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(child<QLabel>(&dialog, "labelTitle")->x(), 24);
    // The 32 is the 24-pixel button plus a gap of 8 to the right edge. After the change to 28x20
    // the offset becomes 28 + 8 = 36.
    EXPECT_EQ(button(&dialog, "btnExit")->x(), child(&dialog, "titleWidget")->width() - 32);
    EXPECT_EQ(button(&dialog, "btnExit")->y(), (40 - 24) / 2);
    // The label's height depends on the font, so it is read from the label and not fixed in the
    // expected value.
    EXPECT_EQ(child<QLabel>(&dialog, "labelTitle")->y(),
              (40 - child<QLabel>(&dialog, "labelTitle")->height()) / 2);
    dialog.setCloseButtonStyle(QString(), QSize(28, 20));
    // Widening the dialog moves the right edge, so the check shows that the button keeps its
    // distance from that edge and not a fixed x.
    dialog.resize(dialog.width() + 40, dialog.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(button(&dialog, "btnExit")->x(), child(&dialog, "titleWidget")->width() - 36);
}

TEST(KitBasesTest, TextContentForm) {
    ZorvaTitleDialogTextWidget content;
    EXPECT_EQ(content.minimumSize(), QSize(480, 86));
    // Equal minimum and maximum sizes fix the content at 480x86, so a dialog's layout cannot
    // stretch it.
    EXPECT_EQ(content.maximumSize(), QSize(480, 86));
    EXPECT_EQ(child<QLabel>(&content, "labelText")->geometry(), QRect(24, 24, 431, 18));
    content.setText(QStringLiteral("确定删除吗？"));
    EXPECT_EQ(child<QLabel>(&content, "labelText")->text(), QStringLiteral("确定删除吗？"));
}

TEST(KitBasesTest, WarningDialog) {
    initClientResources();
    // Icons by kind: 1 warning, 4 success, 3 none, any other the error icon.
    struct Row {
        int kind;
        const char* icon;
    };
    const Row rows[] = {{1, "warning_max.png"},
                        {4, "success_max.png"},
                        {0, "error_max.png"},
                        {2, "error_max.png"},
                        {3, nullptr}};
    for (const Row& row : rows) {
        KXWarningWidget widget(nullptr, row.kind);
        QLabel* image = child<QLabel>(&widget, "labelImage");
        if (row.icon == nullptr) {
            EXPECT_FALSE(image->isVisibleTo(&widget)) << row.kind;
            // Kind 3 hides the label, so there is no picture to compare.
            continue;
        }
        EXPECT_TRUE(image->isVisibleTo(&widget)) << row.kind;
        // Both null checks are needed, because two null images compare equal and a missing
        // resource would otherwise pass.
        ASSERT_FALSE(image->pixmap(Qt::ReturnByValue).isNull()) << row.kind;
        const QImage expected(QStringLiteral(":/ZorvaUtility/Resources/") + row.icon);
        ASSERT_FALSE(expected.isNull());
        // Images in different pixel formats compare unequal even when they look the same, so both
        // sides are converted to one format first.
        EXPECT_EQ(image->pixmap(Qt::ReturnByValue)
                      .toImage()
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  expected.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << row.kind;
    }

    // Without Cancel, Escape and the close button give 2.
    for (const bool escape : {true, false}) {
        KXWarningDialog dialog(nullptr, 1, false);
        EXPECT_FALSE(button(&dialog, "btnCancel")->isVisibleTo(&dialog));
        EXPECT_TRUE(button(&dialog, "btnOK")->isVisibleTo(&dialog));
        const int result = execWith(dialog, [&] {
            if (escape) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            } else {
                button(&dialog, "btnExit")->click();
            }
        });
        EXPECT_EQ(result, 2) << escape;
    }

    // A long text wraps inside the 430-pixel content and the dialog grows; showModal's title
    // is the window title, and an empty title leaves it empty.
    KXWarningDialog shortDialog(nullptr, 0, true);
    // This one-character dialog gives the base height for the comparison at the end.
    shortDialog.setTexts(QString(), QStringLiteral("短"), QString());
    EXPECT_EQ(shortDialog.windowTitle(), QString());
    EXPECT_EQ(child<QLabel>(&shortDialog, "labelTitle")->text(), QString());
    QString longText;
    for (int i = 0; i < 12; ++i) {
        // The sentence has 18 characters, so twelve copies make 216, far too many for one line of
        // 430 pixels.
        longText += QStringLiteral("设备连接失败，请检查网络设置后重试。");
    }
    KXWarningDialog dialog(nullptr, 0, true);
    // showModal blocks until the dialog closes, so the checks are queued first and run while it is
    // open. The Cancel click at the end lets it return 0.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("无法连接"));
        EXPECT_EQ(child<QLabel>(&dialog, "labelTitle")->text(), QStringLiteral("无法连接"));
        EXPECT_EQ(dialog.warningWidget()->width(), 430);
        EXPECT_LE(child<QLabel>(dialog.warningWidget(), "labelMainContent")->width(), 430);
        button(&dialog, "btnCancel")->click();
    });
    EXPECT_EQ(dialog.showModal(QStringLiteral("无法连接"), longText, QStringLiteral("细节")), 0);
    EXPECT_GT(dialog.height(), shortDialog.height() + 40);
}

TEST(KitBasesTest, BusyPanelGeometryAndFrames) {
    initClientResources();
    QWidget parent;
    parent.resize(400, 300);
    const QString text = QStringLiteral("正在查询...");
    ZorvaProgressDialog busy(
        &parent, QStringLiteral(":/ZorvaUtility/Resources/Toast_Loading_frame_by_frame.png"), 16,
        text, text.size() - 2, 12);
    // The 126x48 panel is centred in the 400x300 parent: (400 - 126) / 2 = 137 and (300 - 48) / 2
    // = 126.
    EXPECT_EQ(busy.panelRect(), QRectF(137, 126, 126, 48));
    // The frame starts 16 pixels inside the panel, 137 + 16 = 153, and is centred in its height,
    // 126 + (48 - 16) / 2 = 142.
    EXPECT_EQ(busy.frameRect(), QRectF(153, 142, 16, 16));
    // The text begins 8 pixels after the frame, 153 + 16 + 8 = 177. The text has 7 characters, so
    // the length passed is 5, and the width of 70 is 14 for each. That leaves 16 pixels to the
    // panel's right edge: 16 + 16 + 8 + 70 + 16 = 126.
    EXPECT_EQ(busy.textRect(), QRectF(177, 140, 70, 20));
    EXPECT_EQ(busy.timer()->interval(), 100);
    // With 12 frames the numbers run from 0 to 11, so eleven steps reach the last one and the
    // twelfth goes back to 0.
    for (int i = 0; i < 11; ++i) {
        busy.slotChangeImage();
    }
    EXPECT_EQ(busy.currentFrame(), 11);
    busy.slotChangeImage();
    EXPECT_EQ(busy.currentFrame(), 0);
    busy.showProgress();
    EXPECT_TRUE(busy.timer()->isActive());
    busy.slotChangeImage();
    busy.hideProgress();
    EXPECT_FALSE(busy.timer()->isActive());
    // Hiding stops the timer but keeps the frame reached, here 1 after a single step from 0.
    EXPECT_EQ(busy.currentFrame(), 1);

    // A sprite that does not load still paints the panel.
    ZorvaProgressDialog noSprite(&parent, QStringLiteral(":/missing.png"), 16, text, 5, 12);
    const QImage shot = testenv::grabWidget(&noSprite);
    testenv::saveShot(shot, QStringLiteral("no-sprite"));
    // The point (140, 150) is 3 pixels inside the panel's left edge at 137 and left of the frame
    // at 153, so it shows bare panel. The point (20, 20) is outside the panel and must stay fully
    // transparent.
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(140, 150), QColor(51, 51, 51, 204), 3));
    EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(20, 20), QColor(0, 0, 0, 0), 0));
}

TEST(KitBasesTest, ShadowFallsIntoTheMargin) {
    // A shadowed 200x100 dialog shows alpha in its 5-pixel margin beside the content; without
    // the effect the margin is fully transparent.
    for (const bool shadow : {true, false}) {
        KXBaseDialog dialog(nullptr);
        auto* layout = new QVBoxLayout(&dialog);
        auto* content = new QWidget;
        content->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
        content->setAttribute(Qt::WA_StyledBackground);
        layout->addWidget(content);
        if (shadow) {
            dialog.setShadowEffect();
        } else {
            // The plain run sets the translucent background and the margins by hand, so that its
            // margin can be compared with the shadowed one.
            dialog.setAttribute(Qt::WA_TranslucentBackground);
            layout->setContentsMargins(5, 5, 5, 5);
        }
        dialog.resize(200, 100);
        dialog.show();
        QCoreApplication::processEvents();
        const QImage shot = testenv::grabWidget(&dialog);
        testenv::saveShot(shot, shadow ? QStringLiteral("shadow") : QStringLiteral("plain"));
        int alpha = 0;
        for (int x = 0; x < 5; ++x) {
            // The largest alpha over columns 0 to 4 and 195 to 199 at mid height is kept. One
            // tinted pixel is enough for the shadowed run, while 0 in the plain run proves all ten
            // clear.
            alpha = std::max(alpha, testenv::colorAt(shot, QPoint(x, 50)).alpha());
            alpha = std::max(alpha, testenv::colorAt(shot, QPoint(199 - x, 50)).alpha());
        }
        if (shadow) {
            EXPECT_GT(alpha, 0);
        } else {
            EXPECT_EQ(alpha, 0);
        }
        // In both runs the centre must be exactly white, so the effect may not tint the content
        // itself.
        EXPECT_TRUE(testenv::hasColorAt(shot, QPoint(100, 50), QColor(255, 255, 255), 0));
    }
}

}  // namespace
