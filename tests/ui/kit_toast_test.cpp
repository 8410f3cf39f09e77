// The toast popup offscreen: its queue and timer, placement, looks, and the main window's look.
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxbasewidget.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/mainwindow/zorvamainwindow.h"
#include "tests/ui/client_resources.h"

namespace {

class KitToastTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        toast = KXToastDialog::instance();
        KXToastDialog::setDefaultParent(nullptr);
    }
    // Every test starts with the one popup idle: the timer runs the queue out.
    void TearDown() override {
        for (int i = 0; i < 20 && toast->timer()->isActive(); ++i) {
            toast->slotTimeOut();
        }
        KXToastDialog::setDefaultParent(nullptr);
    }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    KXToastDialog* toast = nullptr;
};

TEST_F(KitToastTest, QueueRunsEachToastInTurn) {
    // Three different texts: the first for its time, the second at most 500 ms while the third
    // waits, the third for its time, then the popup hides.
    QWidget parent;
    parent.setGeometry(100, 50, 400, 300);
    parent.show();
    toast->showText(&parent, QStringLiteral("一"), 600);
    toast->showText(&parent, QStringLiteral("二"), 600);
    toast->showText(&parent, QStringLiteral("三"), 600);
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->timer()->interval(), 600);
    EXPECT_EQ(toast->textLabel()->text(), QStringLiteral("一"));
    toast->slotTimeOut();
    EXPECT_EQ(toast->textLabel()->text(), QStringLiteral("二"));
    EXPECT_EQ(toast->timer()->interval(), 500);
    toast->slotTimeOut();
    EXPECT_EQ(toast->textLabel()->text(), QStringLiteral("三"));
    EXPECT_EQ(toast->timer()->interval(), 600);
    EXPECT_TRUE(toast->isVisible());
    toast->slotTimeOut();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_FALSE(toast->timer()->isActive());
    EXPECT_EQ(toast->instance(), KXToastDialog::instance());
}

TEST_F(KitToastTest, RepeatedTextShowsOnce) {
    // One text three times: one copy waits and is skipped at its turn, the timer keeping its
    // interval, so the text stays one more interval.
    QWidget parent;
    parent.setGeometry(100, 50, 400, 300);
    toast->showText(&parent, QStringLiteral("已保存"), 600);
    toast->showText(&parent, QStringLiteral("已保存"), 600);
    toast->showText(&parent, QStringLiteral("已保存"), 600);
    EXPECT_EQ(toast->queuedCount(), 1);
    toast->slotTimeOut();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_TRUE(toast->timer()->isActive());
    EXPECT_EQ(toast->timer()->interval(), 600);
    EXPECT_EQ(toast->queuedCount(), 0);
    toast->slotTimeOut();
    EXPECT_FALSE(toast->isVisible());
}

TEST_F(KitToastTest, IconFollowsTheKind) {
    toast->setStyle(QString(), QString(), QStringLiteral(":/ZorvaUtility/Resources/Msg/Suc.png"),
                    QStringLiteral(":/ZorvaUtility/Resources/Msg/Error.png"),
                    QStringLiteral(":/ZorvaUtility/Resources/Msg/Warning.png"));
    QWidget parent;
    parent.setGeometry(100, 50, 400, 300);
    toast->showText(&parent, QStringLiteral("文字"), 600);
    EXPECT_FALSE(toast->iconLabel()->isVisibleTo(toast));
    toast->slotTimeOut();
    toast->showError(&parent, QStringLiteral("失败"), 600);
    EXPECT_TRUE(toast->iconLabel()->isVisibleTo(toast));
    const QImage shown = toast->iconLabel()->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              QImage(QStringLiteral(":/ZorvaUtility/Resources/Msg/Error.png"))
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // A custom toast takes its own picture and styles.
    toast->slotTimeOut();
    toast->showCustom(&parent, QStringLiteral("自定义"),
                      QStringLiteral("QWidget{background: red;}"), QString(), QString(),
                      QStringLiteral(":/ZorvaUtility/Resources/sure.png"), 0.5f, 600);
    EXPECT_EQ(toast->iconLabel()->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));
    EXPECT_EQ(toast->panel()->styleSheet(), QStringLiteral("QWidget{background: red;}"));
}

TEST_F(KitToastTest, Placement) {
    // x centres the popup over the parent, y puts its top at the ratio of the parent's height;
    // both stay inside the available area, so a toast near the bottom edge is pushed up.
    const QRect area = available();
    struct Row {
        const char* what;
        QRect parent;
        float ratio;
    };
    const Row rows[] = {
        {"inside", QRect(100, 50, 400, 300), 0.8f},
        {"ratio", QRect(100, 50, 400, 300), 0.25f},
        {"near the bottom", QRect(100, area.bottom() - 100, 400, 300), 0.8f},
        {"near the right", QRect(area.right() - 50, 50, 100, 300), 0.8f},
    };
    for (const Row& row : rows) {
        QWidget parent;
        parent.setGeometry(row.parent);
        parent.show();
        toast->showWarningAt(&parent, QStringLiteral("请先选择设备"), row.ratio, 600);
        const QRect global(parent.mapToGlobal(QPoint(0, 0)), parent.size());
        int x = global.x() + (global.width() - toast->width()) / 2;
        int y = static_cast<int>(static_cast<float>(global.height()) * row.ratio +
                                 static_cast<float>(global.y()));
        x = std::max(area.left(), std::min(area.right() - toast->width(), x));
        y = std::max(area.top(), std::min(area.bottom() - toast->height(), y));
        EXPECT_EQ(toast->pos(), QPoint(x, y)) << row.what;
        EXPECT_TRUE(area.contains(toast->frameGeometry())) << row.what;
        toast->slotTimeOut();
    }
    // No parent and no default parent: the top-left corner of the available area.
    toast->showText(nullptr, QStringLiteral("无处"), 600);
    EXPECT_EQ(toast->pos(), area.topLeft());
}

TEST_F(KitToastTest, EmptyPanelStyleKeepsTheOldOne) {
    toast->setStyle(QStringLiteral("QWidget{background: blue;}"), QString(), QString(), QString(),
                    QString());
    toast->setStyle(QString(), QString(), QString(), QString(), QString());
    EXPECT_EQ(toast->panelStyle(), QStringLiteral("QWidget{background: blue;}"));
    EXPECT_EQ(toast->iconLabel()->styleSheet(), QString::fromLatin1(KXToastDialog::kIconStyle));
}

TEST_F(KitToastTest, MainWindowLook) {
    // The main window makes itself the default parent and gives the toast white text on
    // translucent black with its icons.
    ZorvaMainWindow window;
    window.show();
    EXPECT_EQ(KXToastDialog::defaultParent(), &window);
    KXBaseWidget page;
    page.showToastOnMainWindow(QStringLiteral("占位"));
    toast->slotTimeOut();
    toast->showSuccess(&window, QStringLiteral("保存成功"), 600);
    QCoreApplication::processEvents();
    const QImage shot = testenv::grabWidget(toast);
    testenv::saveShot(shot);
    EXPECT_TRUE(toast->iconLabel()->isVisibleTo(toast));
    EXPECT_FALSE(toast->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
    const QPoint panelPoint(3, toast->panel()->height() / 2);
    const QColor panel = testenv::colorAt(shot, panelPoint);
    EXPECT_NEAR(panel.alpha(), 179, 2);
    EXPECT_EQ(panel.red(), 0);
    EXPECT_EQ(panel.green(), 0);
    EXPECT_EQ(panel.blue(), 0);
    // Text: some pixels of the label are white.
    const QRect text = toast->textLabel()->geometry();
    EXPECT_GT(testenv::colorShare(shot, text, QColor(255, 255, 255), 10), 0.01);
    // The success icon is drawn where its label is.
    const QRect icon = toast->iconLabel()->geometry();
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_GT(testenv::colorShare(shot, icon, QColor(0x0C, 0xAC, 0x88), 30), 0.05);
}

}  // namespace
