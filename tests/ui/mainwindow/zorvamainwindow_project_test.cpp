// The main window's project and enterprise roads after sign-in on the stand-in of the
// application API, driven by the device manager's own signals, and the project button's text.
#include "mainwindow/mainwindow_signin_fixture.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QTest>

#include "ui/devicetree/switchprojectdialog.h"
#include "ui/kit/kxbasewidget.h"
#include "support/gui_stall_detector.h"

namespace {

using namespace signintest;
using projecttreetest::manager;

class MainWindowProjectTest : public SignInTest {
protected:
    QPushButton* button(ZorvaMainWindow& window) {
        return window.findChild<QPushButton*>("btnSwitchProject");
    }
    std::string buttonText(ZorvaMainWindow& window) { return button(window)->text().toStdString(); }
};

TEST_F(MainWindowProjectTest, PrivateWithStoredProjectAsksPermissionThenLoadsItsRegions) {
    // A stored project asks its permission first; the window shows at once under a loading
    // state and the answer fills it with the project on the button and ends the loading; the
    // account information loads the list, its end the stored project's regions, whose end
    // confirms the project. A second load calls no handler twice.
    tree.root("p1", 1, "North yard");
    tree.root("p2", 2, "South yard");
    storeProject("p2", "South yard", "p2");
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    EXPECT_EQ(lastArgs("ZorvaAppSetCurrentProjectPermission"), "p2");
    auto* central = window.findChild<KXBaseWidget*>("centralWidget");
    ASSERT_NE(central, nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(central->isLoading());
    EXPECT_FALSE(window.projectPathStored());
    ASSERT_EQ(api().postResult(window.projectPermissionRequest(), 0, 0, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return window.projectPathStored(); }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(central->isLoading());
    EXPECT_TRUE(central->isEnabled());
    EXPECT_EQ(buttonText(window), "South yard");

    ASSERT_EQ(api().postResult(window.accountInfoRequest(), 0, 0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return calls("ZorvaAppLoadProjects") == 1; }));
    api().clearCalls();
    emit manager()->signalLoadProject(QStringLiteral("p1"), 0, 1, 0);
    EXPECT_EQ(calls("ZorvaAppSetCurrentProjectID"), 0u);
    emit manager()->signalLoadProjectStop(true);
    EXPECT_EQ(lastArgs("ZorvaAppQueryUserMenuList").substr(0, 2), "p2");
    EXPECT_EQ(calls("ZorvaAppLoadProjectRegion"), 1u);
    EXPECT_NE(lastArgs("ZorvaAppLoadProjectRegion").find("p2"), std::string::npos);
    api().clearCalls();
    emit manager()->signalLoadDeviceStop(true);
    EXPECT_EQ(lastArgs("ZorvaAppSetCurrentProjectID"), "p2");
    EXPECT_EQ(lastArgs("ZorvaAppSetCurrentProjectName"), "South yard");
    // Repeated loads reach no handler.
    api().clearCalls();
    emit manager()->signalLoadProjectStop(true);
    emit manager()->signalLoadDeviceStop(true);
    emit manager()->signalLoadProject(QStringLiteral("p1"), 0, 1, 0);
    EXPECT_EQ(calls("ZorvaAppQueryUserMenuList"), 0u);
    EXPECT_EQ(calls("ZorvaAppSetCurrentProjectID"), 0u);
}

TEST_F(MainWindowProjectTest, PermissionThatCannotBeSubmittedShowsTheWindowAtOnce) {
    // No answer will come: the window goes on as the answer would have it.
    storeProject("p2", "South yard", "p2");
    api().scriptSubmit("ZorvaAppSetCurrentProjectPermission", -1);
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.projectPermissionRequest(), 0u);
    EXPECT_EQ(buttonText(window), "South yard");
}

TEST_F(MainWindowProjectTest, PrivateWithoutStoredProjectTakesTheFirstAtARootResult) {
    // Nothing stored: the window shows at once; a list result without bit 0 is passed by, the
    // first with it makes the cache's first project current and loads its regions, once.
    tree.root("p1", 1, "North yard");
    tree.root("p2", 2, "South yard");
    ZorvaMainWindow window;
    ModalDriver driver;
    ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(calls("ZorvaAppSetCurrentProjectPermission"), 0u);
    ASSERT_EQ(api().postResult(window.accountInfoRequest(), 0, 0, 0), 0);
    ASSERT_TRUE(pumpUntil([] { return calls("ZorvaAppLoadProjects") == 1; }));
    api().clearCalls();
    emit manager()->signalLoadProject(QStringLiteral("p1"), 0, 8, 0);
    EXPECT_EQ(calls("ZorvaAppSetCurrentProjectID"), 0u);
    emit manager()->signalLoadProject(QStringLiteral("p1"), 0, 1, 0);
    EXPECT_EQ(lastArgs("ZorvaAppSetCurrentProjectID"), "p1");
    EXPECT_EQ(lastArgs("ZorvaAppSetCurrentProjectPath"), "p1");
    EXPECT_EQ(lastArgs("ZorvaAppSetCurrentProjectName"), "North yard");
    EXPECT_EQ(buttonText(window), "North yard");
    EXPECT_EQ(calls("ZorvaAppLoadProjectRegion"), 1u);
    emit manager()->signalLoadProject(QStringLiteral("p2"), 0, 1, 0);
    EXPECT_EQ(calls("ZorvaAppSetCurrentProjectID"), 1u);
}

TEST_F(MainWindowProjectTest, CloudTakesTheStoredOrFirstEnterpriseThenItsProjects) {
    // The enterprise list's answer keeps a stored enterprise that exists (not stored again) or
    // stores the first; then the account information, the enterprise's name and the project
    // list, in that order.
    struct Case {
        bool stored;
        int storedId;
        std::string expected;
        std::string name;
    };
    const Case cases[] = {{true, 9, "9,0", "West Yard"},
                          {false, 0, "7,1", "East Works"},
                          {true, 4, "7,1", "East Works"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        api().reset();
        api().coreObjects().account = &account;
        api().coreObjects().projectList = &tree.cache;
        api().coreObjects().loginKind = 2;
        api().coreObjects().loginCloud = 1;
        api().coreObjects().enterpriseIdStored = c.stored;
        api().coreObjects().enterpriseId = c.storedId;
        setEnterprises({{7, "East Works"}, {9, "West Yard"}});
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInCloud));
        EXPECT_EQ(calls("ZorvaAppGetEnterpriseList"), 1u);
        api().clearCalls();
        emit manager()->signalGetEnterpriseList(1, 0, 0, 0);
        EXPECT_EQ(lastArgs("ZorvaAppSetCurrentEnterprise"), c.expected);
        EXPECT_EQ(lastArgs("ZorvaAppSetCurrentEnterpriseName"), c.name);
        std::vector<std::string> order;
        for (const uitest::ApiCall& call : api().calls()) {
            if (call.function == "ZorvaAppReqCurrentAccountInfo" ||
                call.function == "ZorvaAppSetCurrentEnterpriseName" ||
                call.function == "ZorvaAppLoadProjects") {
                order.push_back(call.function);
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"ZorvaAppReqCurrentAccountInfo",
                                                   "ZorvaAppSetCurrentEnterpriseName",
                                                   "ZorvaAppLoadProjects"}));
        // A repeated answer reaches the handler no more.
        api().clearCalls();
        emit manager()->signalGetEnterpriseList(1, 0, 0, 0);
        EXPECT_EQ(calls("ZorvaAppSetCurrentEnterprise"), 0u);
    }
}

TEST_F(MainWindowProjectTest, NoEnterpriseAtAllOpensThePicker) {
    // An empty or failed enterprise list without a stored project clears the tree, puts
    // "ENTERPRISE_EMPTY_NAME" on the button and opens the picker.
    for (const int result : {0, -5}) {
        SCOPED_TRACE(result);
        api().reset();
        api().coreObjects().account = &account;
        api().coreObjects().projectList = &tree.cache;
        api().coreObjects().loginKind = 2;
        api().coreObjects().loginCloud = 1;
        setEnterprises(result == 0 ? std::vector<std::pair<int, const char*>>{}
                                   : std::vector<std::pair<int, const char*>>{{7, "East"}});
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInCloud));
        std::string textWhenPicked;
        driver.onPicker = [&](QWidget*) { textWhenPicked = buttonText(window); };
        emit manager()->signalGetEnterpriseList(1, result, 0, 0);
        EXPECT_EQ(driver.count("picker"), 1);
        EXPECT_EQ(textWhenPicked, tr("ENTERPRISE_EMPTY_NAME"));
        EXPECT_EQ(calls("ZorvaAppSetCurrentEnterprise"), 0u);
    }
}

TEST_F(MainWindowProjectTest, VanishedEnterpriseOrProjectGivesItsNoticeThenThePicker) {
    // A stored enterprise missing from the list, or a stored project missing from the loaded
    // list, gives its notice, empties the button and opens the picker (cloud) or the popup
    // (private server).
    {
        SCOPED_TRACE("enterprise");
        api().coreObjects().loginKind = 2;
        api().coreObjects().loginCloud = 1;
        api().coreObjects().enterpriseIdStored = true;
        api().coreObjects().enterpriseId = 5;
        storeProject("gone", "Gone", "gone");
        setEnterprises({{7, "East Works"}});
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInCloud));
        ASSERT_EQ(api().postResult(window.projectPermissionRequest(), 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return calls("ZorvaAppGetEnterpriseList") == 1; }));
        emit manager()->signalGetEnterpriseList(1, 0, 0, 0);
        EXPECT_EQ(driver.seen, (std::vector<std::string>{
                                   "login", "notice:" + tr("ENTERPRISE_EMPTY_TIPS"), "picker"}));
        EXPECT_EQ(buttonText(window), tr("ENTERPRISE_EMPTY_NAME"));
        EXPECT_EQ(calls("ZorvaAppSetCurrentEnterprise"), 0u);
    }
    {
        SCOPED_TRACE("project");
        api().reset();
        api().coreObjects().account = &account;
        api().coreObjects().projectList = &tree.cache;
        tree.root("p1", 1, "North yard");
        storeProject("gone", "Gone", "gone");
        ZorvaMainWindow window;
        ModalDriver driver;
        driver.m_noticeShot = [&](QWidget* notice) {
            testenv::saveShot(testenv::grabScreen(), QStringLiteral("notice"));
            EXPECT_TRUE(notice->isVisible());
        };
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        ASSERT_EQ(api().postResult(window.projectPermissionRequest(), 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
        ASSERT_EQ(api().postResult(window.accountInfoRequest(), 0, 0, 0), 0);
        ASSERT_TRUE(pumpUntil([] { return calls("ZorvaAppLoadProjects") == 1; }));
        QTest::qWait(300);
        emit manager()->signalLoadProjectStop(true);
        EXPECT_EQ(driver.seen,
                  (std::vector<std::string>{"login", "notice:" + tr("PROJECT_EMPTY_TIPS")}));
        EXPECT_EQ(buttonText(window), tr("ENTERPRISE_EMPTY_NAME"));
        EXPECT_TRUE(window.switchProjectPopup()->isVisible());
        window.switchProjectPopup()->hide();
    }
}

TEST_F(MainWindowProjectTest, ProjectButtonClickOpensThePopupOrThePicker) {
    // A private server's button toggles the project popup under it; a cloud account's opens the
    // enterprise picker, whose acceptance selects the projects again.
    {
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInPrivate));
        QTest::mouseClick(button(window), Qt::LeftButton);
        SwitchProjectDialog* popup = window.switchProjectPopup();
        ASSERT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->pos(), button(window)->mapToGlobal(QPoint(-4, button(window)->height())));
        QTest::mouseClick(button(window), Qt::LeftButton);
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(driver.count("picker"), 0);
    }
    {
        api().coreObjects().loginKind = 2;
        api().coreObjects().loginCloud = 1;
        ZorvaMainWindow window;
        ModalDriver driver;
        ASSERT_TRUE(signIn(window, driver, ZorvaMainWindow::kSignedInCloud));
        driver.pickerResult = 1;
        // The picker asks the enterprises itself; only the calls after it count.
        driver.onPicker = [&](QWidget*) { api().clearCalls(); };
        QTest::mouseClick(button(window), Qt::LeftButton);
        EXPECT_EQ(driver.count("picker"), 1);
        EXPECT_FALSE(window.switchProjectPopup()->isVisible());
        EXPECT_EQ(calls("ZorvaAppGetCurrentProjectPath"), 1u);
        EXPECT_EQ(calls("ZorvaAppGetEnterpriseList"), 1u);
    }
}

TEST_F(MainWindowProjectTest, ButtonTextStaysWithin156Pixels) {
    // A private project name is elided in the middle to 156 px; in the cloud form the
    // enterprise takes at most (156 - width("/")) / 2 and the whole text 156.
    const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString longName = QStringLiteral("Riverside logistics centre, west loading docks");
    const QString privateText =
        ZorvaMainWindow::projectButtonText(metrics, false, QString(), longName);
    EXPECT_LE(metrics.horizontalAdvance(privateText), 156);
    EXPECT_TRUE(privateText.startsWith(QStringLiteral("Riv")));
    EXPECT_TRUE(privateText.endsWith(QStringLiteral("ks")));
    EXPECT_TRUE(privateText.contains(QChar(0x2026)));
    EXPECT_EQ(ZorvaMainWindow::projectButtonText(metrics, false, QString(), "Gate"), "Gate");

    const QString cloudText =
        ZorvaMainWindow::projectButtonText(metrics, true, longName, QStringLiteral("Gate"));
    EXPECT_LE(metrics.horizontalAdvance(cloudText), 156);
    const QString enterprisePart = cloudText.section(QLatin1Char('/'), 0, 0);
    EXPECT_LE(metrics.horizontalAdvance(enterprisePart),
              (156 - metrics.horizontalAdvance(QStringLiteral("/"))) / 2);
    EXPECT_TRUE(cloudText.endsWith(QStringLiteral("/Gate")));
    EXPECT_EQ(ZorvaMainWindow::projectButtonText(metrics, true, "East", "Gate"), "East/Gate");
}

}  // namespace
