// No text wider than its widget on the main screens: the sign-in dialog's pages, the main
// window's live, playback and tour pages, the settings dialog and the message centre, each
// reached as a user reaches it (clicks on the real controls) on an X server with a window
// manager, measured in the widget's own font and kept as screenshots.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/alert/alertmessagemanager.h"
#include "support/gui_stall_detector.h"
#include "mainwindow/mainwindow_signin_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "support/text_fit.h"
#include "ui/kit/zorvatabbuttonwidget.h"
#include "ui/message/zorvamessagedialog.h"
#include "ui/setting/settingoptionwidget.h"

namespace {

using namespace signintest;

// The checker itself: a cut text is found and described, room enough and wrapped text are not.
TEST(TextFitCheckTest, FindsOnlyTextsWiderThanTheirWidget) {
    struct Case {
        const char* name;
        const char* kind;
        int width;
        bool wrap;
        bool cut;
    };
    const Case cases[] = {
        {"narrowLabel", "label", 20, false, true},  {"wideLabel", "label", 400, false, false},
        {"wrappedLabel", "label", 20, true, false}, {"narrowRadio", "radio", 40, false, true},
        {"wideRadio", "radio", 400, false, false},  {"narrowCheck", "check", 40, false, true},
        {"narrowPush", "push", 30, false, true},    {"widePush", "push", 400, false, false},
    };
    const QString text = QStringLiteral("Harbour Depot east");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget root;
        root.setObjectName(QStringLiteral("root"));
        QWidget* widget = nullptr;
        const std::string kind = c.kind;
        if (kind == "label") {
            auto* label = new QLabel(text, &root);
            label->setWordWrap(c.wrap);
            widget = label;
        } else if (kind == "radio") {
            widget = new QRadioButton(text, &root);
        } else if (kind == "check") {
            widget = new QCheckBox(text, &root);
        } else {
            widget = new QPushButton(text, &root);
        }
        widget->setObjectName(QString::fromLatin1(c.name));
        widget->setGeometry(0, 0, c.width, 60);
        root.resize(500, 80);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        const std::vector<uitest::CutText> cut = uitest::cutTexts(&root);
        ASSERT_EQ(cut.size(), c.cut ? 1u : 0u);
        if (c.cut) {
            EXPECT_EQ(cut[0].widget, QString::fromLatin1(c.name));
            EXPECT_EQ(cut[0].text, text);
            EXPECT_GT(cut[0].needed, cut[0].given);
            const std::string message = uitest::showsEveryTextWhole(&root).message();
            EXPECT_NE(message.find(c.name), std::string::npos) << message;
            EXPECT_NE(message.find("Harbour Depot east"), std::string::npos) << message;
        }
    }
}

class MainScreensTextFitTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        api().coreObjects().alerts = &alerts;
        api().coreObjects().anyClientPermission = 1;
        api().coreObjects().loginKind = 1;
        api().coreObjects().projectPathStored = true;
        api().coreObjects().projectPath = "root,P";
        addHistory(&api().coreObjects().privateHistory, "operator7");
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SignInTest::TearDown();
    }
    // Shown, exposed and laid out: the texts are measured in their final rectangles.
    static void settle(QWidget* window) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000))
            << widgetName(window) << " was never exposed";
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    static std::string widgetName(QWidget* widget) {
        return uitest::widgetName(widget).toStdString();
    }
    // Checks and keeps a shot of one screen.
    static void checkScreen(QWidget* window, const QString& tag) {
        settle(window);
        testenv::saveShot(testenv::grabWidget(window), tag);
        EXPECT_TRUE(uitest::showsEveryTextWhole(window)) << "on the screen " << tag.toStdString();
    }

    AlertMessageManager alerts;
};

TEST_F(MainScreensTextFitTest, SignInDialogShowsEveryTextOnBothPages) {
    // The private page as it opens, then the cloud page with its account kinds, chosen by
    // clicking the page switch and the radio buttons.
    ZorvaMainWindow window;
    ModalDriver driver;
    bool checked = false;
    driver.onLogin = [&](QWidget* dialog) {
        checkScreen(dialog, QStringLiteral("private"));
        auto* toCloud = dialog->findChild<QWidget*>(QStringLiteral("widgetSwitchCloudLoginPage"));
        ASSERT_NE(toCloud, nullptr);
        QTest::mouseClick(toCloud, Qt::LeftButton);
        auto* main = dialog->findChild<QRadioButton*>(QStringLiteral("btnQUENDRAID"));
        auto* sub = dialog->findChild<QRadioButton*>(QStringLiteral("btnAccount"));
        ASSERT_NE(main, nullptr);
        ASSERT_NE(sub, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible(); }))
            << "the cloud page's account kinds never showed";
        checkScreen(dialog, QStringLiteral("cloud"));
        QTest::mouseClick(sub, Qt::LeftButton, Qt::NoModifier, QPoint(4, sub->height() / 2));
        ASSERT_TRUE(pumpUntil([&] { return sub->isChecked(); }))
            << "the sub-account kind was never chosen";
        checkScreen(dialog, QStringLiteral("cloud_sub_account"));
        checked = true;
    };
    EXPECT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    EXPECT_TRUE(checked) << "the sign-in dialog never came";
}

TEST_F(MainScreensTextFitTest, MainWindowPagesSettingsAndMessagesShowEveryText) {
    const char* const opening =
        "the message centre makes its dialog and its first page of messages as it opens";
    testenv::allowStall(600, opening, "ZorvaMessageDialog::ZorvaMessageDialog");
    testenv::allowStall(600, opening, "ZorvaMessageDialog::refreshMessageList");
    testenv::allowStall(600, opening, "btnMessage");
    ZorvaMainWindow window;
    window.setMessagePermission(true);
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    ASSERT_TRUE(window.isVisible());
    settle(&window);

    // The painted tab bar: each tab's icon and text stay inside its box.
    QFont tabFont(QStringLiteral("微软雅黑"));
    tabFont.setPixelSize(14);
    for (const ZorvaTabInfo& tab : window.tabs()) {
        const QString text = ZorvaStringConstant::tr(tab.strTextKey.toLatin1().constData());
        const int n = text.length();
        const int textRight = 48 - 4 * n + QFontMetrics(tabFont).horizontalAdvance(text);
        EXPECT_GE(24 - 4 * n, 0) << "the icon of the tab " << text.toStdString() << " starts "
                                 << "left of its box";
        EXPECT_LE(textRight, ZorvaTabButtonWidget::kTabWidth)
            << "tabButtonWidget tab \"" << text.toStdString() << "\" needs " << textRight
            << " px, has " << ZorvaTabButtonWidget::kTabWidth;
    }

    // The live, playback and tour pages, each opened by a click on its tab.
    ZorvaTabButtonWidget* bar = window.tabButtonWidget();
    const struct {
        int page;
        const char* tag;
    } pages[] = {{0, "live"}, {1, "playback"}, {2, "tour"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.tag);
        if (window.currentPage() != p.page) {
            ASSERT_TRUE(window.tabs()[p.page].bVisible) << "the tab of " << p.tag << " is hidden";
            const int slot = p.page;  // the tabs before it are all shown
            QTest::mouseClick(
                bar, Qt::LeftButton, Qt::NoModifier,
                QPoint(slot * ZorvaTabButtonWidget::kTabWidth + ZorvaTabButtonWidget::kTabWidth / 2,
                       ZorvaTabButtonWidget::kTabHeight / 2));
        }
        ASSERT_TRUE(pumpUntil([&] { return window.currentPage() == p.page; }))
            << "the page " << p.tag << " never opened; the current page is "
            << window.currentPage();
        checkScreen(&window, QString::fromLatin1(p.tag));
    }

    // The settings dialog, opened with the title bar's button.
    bool settingsSeen = false;
    driver.m_noticeShot = [&](QWidget* dialog) {
        if (dialog->findChild<SettingOptionWidget*>() == nullptr) {
            return;
        }
        settingsSeen = true;
        checkScreen(dialog, QStringLiteral("settings"));
    };
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnSet")), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return settingsSeen; })) << "the settings dialog never came";

    // The message centre, from the title bar's message button.
    bool messagesSeen = false;
    driver.onOther = [&](QWidget* dialog) {
        if (qobject_cast<ZorvaMessageDialog*>(dialog) == nullptr) {
            return;
        }
        messagesSeen = true;
        checkScreen(dialog, QStringLiteral("messages"));
    };
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnMessage")), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return messagesSeen; })) << "the message centre never came";
}

}  // namespace
