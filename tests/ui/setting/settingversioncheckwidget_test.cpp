// The version panel offscreen on the real core: its start state from the installer on disk, the
// check page's outcomes, the download progress, and what OK and Cancel emit and end, clicked as
// a user clicks them.
#include "tests/ui/setting/versionpanel_fixture.h"

#include <QElapsedTimer>
#include <QMovie>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

#include "support/qt_screenshots.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningdialog.h"

namespace {

using versiontest::PanelParts;
using versiontest::shown;
using versiontest::VersionPanelTest;

// The running version that the test build's version note holds.
const QString kBuiltVersion = QStringLiteral(ZORVA_FILE_VERSION_TEXT);

// A panel as the main window makes it, shown, with its parts.
struct Panel {
    std::unique_ptr<SettingVersionCheckWidget> widget;
    PanelParts parts;
};

// Opened once its start check of the installer on disk has answered.
testing::AssertionResult open(Panel* panel) {
    panel->widget = std::make_unique<SettingVersionCheckWidget>();
    QSignalSpy checked(panel->widget.get(), &SettingVersionCheckWidget::signalInstallerChecked);
    panel->widget->show();
    if (!QTest::qWaitForWindowExposed(panel->widget.get())) {
        return testing::AssertionFailure() << "panel not exposed";
    }
    if (checked.isEmpty() && !checked.wait(30000)) {
        return testing::AssertionFailure() << "the installer on disk was not checked";
    }
    return panel->parts.load(*panel->widget);
}

// Clicks OK in the downloaded state and waits for the check of the installer it starts.
void clickOkAndWaitForTheCheck(SettingVersionCheckWidget* widget, QPushButton* ok) {
    QSignalSpy checked(widget, &SettingVersionCheckWidget::signalInstallerChecked);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(checked.wait(30000));
}

// The colour of the pie at a point of its circle of radius 50 in a 160-pixel square, `degrees`
// clockwise from twelve o'clock.
QColor pieColour(const QImage& image, double degrees) {
    const double r = degrees * M_PI / 180.0;
    return testenv::colorAt(image, QPoint(static_cast<int>(std::lround(80 + 50 * std::sin(r))),
                                          static_cast<int>(std::lround(80 - 50 * std::cos(r)))));
}

QImage pieShot(KXProgressPie* pie) {
    pie->setFixedSize(160, 160);
    return testenv::grabWidget(pie);
}

TEST_F(VersionPanelTest, StartStateFollowsTheInstallerOnDisk) {
    // A checked installer of the newest version starts the panel in state 3 with the success
    // icon; none, an older one or a changed one starts it in state 1. Both pages read the running
    // version from the program's version note and the update page the record's name and notes.
    struct Row {
        const char* what;
        std::function<void()> arrange;
        int state;
    };
    const Row rows[] = {
        {"nothing downloaded", [] {}, 1},
        {"checked installer", [] { placeInstaller(kNewestCode); }, 3},
        {"installer of an older version", [] { placeInstaller(kNewestCode - 1); }, 1},
        {"changed after its download",
         [] { std::ofstream(placeInstaller(kNewestCode), std::ios::app) << "tampered\n"; }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(ZorvaAppClearVersionDownloadInfo(context()), 0);
        row.arrange();
        Panel panel;
        ASSERT_TRUE(open(&panel));
        const PanelParts& p = panel.parts;
        EXPECT_EQ(panel.widget->versionState(), row.state);
        EXPECT_EQ(p.page(), QStringLiteral("pageDownload"));
        EXPECT_EQ(panel.widget->windowTitle(), QStringLiteral("SettingCurrentVersionWidget"));
        EXPECT_EQ(p.labelCheckPageCurrentVersion->text(), kBuiltVersion);
        EXPECT_EQ(p.labelCurrentVersion->text(), QString::fromUtf8("当前版本: ") + kBuiltVersion);
        EXPECT_EQ(p.labelNewestVersion->text(), QString::fromUtf8("最新版本: 2.4.0.7"));
        EXPECT_EQ(p.versionInfoTextEdit->toPlainText(),
                  QString::fromUtf8("更新详情:\n修复回放卡顿\n新增巡航分组"));
        EXPECT_TRUE(p.versionInfoTextEdit->isReadOnly());
        EXPECT_FALSE(shown(p.pie));
        EXPECT_FALSE(shown(p.iconFail));
        EXPECT_EQ(shown(p.iconSuccess), row.state == 3);
        EXPECT_EQ(shown(p.status), row.state == 3);
        if (row.state == 3) {
            EXPECT_EQ(p.status->text(), QString::fromUtf8("新版本软件下载完成"));
            EXPECT_EQ(p.btnOK->text(), QString::fromUtf8("安装"));
        } else {
            EXPECT_EQ(p.btnOK->text(), QString::fromUtf8("立即升级"));
        }
        EXPECT_EQ(p.btnCancel->text(), QString::fromUtf8("下次再说"));
        // The check page waits for its button.
        EXPECT_FALSE(shown(p.iconCheckFail));
        EXPECT_FALSE(shown(p.labelCheckFailHint));
        EXPECT_FALSE(shown(p.labelHasBeenNewestHint));
        EXPECT_FALSE(shown(p.labelCheckingCycleMovie));
        EXPECT_TRUE(shown(p.btnCheckVersionUpdate));
    }
}

TEST_F(VersionPanelTest, CheckOutcomes) {
    // The check button hides itself, runs the 32-pixel animation and asks for a check; the
    // finished check stops it and shows: the newest-version hint for 0 with a record code of at
    // most 11 and for -23001, nothing for 0 with a newer code, the failure icon and text else.
    // A second check clears the earlier outcome.
    struct Row {
        const char* what;
        int code;
        int recordCode;
        const char* failure;
        bool newest;
        bool failed;
    };
    const Row rows[] = {
        {"success, own version", 0, 11, "", true, false},
        {"success, older version", 0, 9, "", true, false},
        {"success, newer version", 0, 12, "", false, false},
        {"nothing newer", -23001, 99, "", true, false},
        {"failure", -5, 12, "x", false, true},
        {"failure with a long text", -2, 12, "网络连接失败，请稍后重试", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Panel panel;
        ASSERT_TRUE(open(&panel));
        const PanelParts& p = panel.parts;
        SettingVersionCheckWidget* widget = panel.widget.get();
        widget->setVersionState(0);
        EXPECT_EQ(widget->versionState(), 0);
        ASSERT_EQ(p.page(), QStringLiteral("pageCheck"));
        QSignalSpy checks(widget, &SettingVersionCheckWidget::singleCheckNewestVersion);

        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(p.btnCheckVersionUpdate, Qt::LeftButton);
            EXPECT_EQ(checks.count(), round + 1);
            EXPECT_FALSE(shown(p.btnCheckVersionUpdate));
            EXPECT_FALSE(shown(p.iconCheckFail));
            EXPECT_FALSE(shown(p.labelCheckFailHint));
            EXPECT_FALSE(shown(p.labelHasBeenNewestHint));
            EXPECT_TRUE(shown(p.labelCheckingCycleMovie));
            QMovie* movie = widget->checkingMovie();
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(p.labelCheckingCycleMovie->movie(), movie);
            EXPECT_EQ(movie->fileName(), QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
            EXPECT_EQ(movie->scaledSize(), QSize(32, 32));
            EXPECT_EQ(movie->state(), QMovie::Running);

            setNewest(row.recordCode, 1000);
            widget->slotCheckNewestVersionFinished(row.code, QString::fromUtf8(row.failure));
            EXPECT_EQ(movie->state(), QMovie::NotRunning);
            EXPECT_FALSE(shown(p.labelCheckingCycleMovie));
            EXPECT_TRUE(shown(p.btnCheckVersionUpdate));
            EXPECT_EQ(shown(p.labelHasBeenNewestHint), row.newest);
            EXPECT_EQ(shown(p.iconCheckFail), row.failed);
            EXPECT_EQ(shown(p.labelCheckFailHint), row.failed);
            if (row.failed) {
                EXPECT_EQ(p.labelCheckFailHint->text(), QString::fromUtf8(row.failure));
            }
            EXPECT_EQ(widget->versionState(), 0);
        }
    }
}

TEST_F(VersionPanelTest, DownloadingShowsItsProgress) {
    // State 2 shows 0 %, the pie and "取消下载" without OK; a progress of 57 puts 57 into the
    // text and turns the pie 57 of 100 (205 degrees clockwise from twelve o'clock).
    Panel panel;
    ASSERT_TRUE(open(&panel));
    const PanelParts& p = panel.parts;
    panel.widget->setVersionState(2);
    EXPECT_EQ(panel.widget->versionState(), 2);
    EXPECT_EQ(p.page(), QStringLiteral("pageDownload"));
    EXPECT_EQ(p.status->text(), QString::fromUtf8("正在下载新版本0%"));
    EXPECT_TRUE(shown(p.status));
    EXPECT_TRUE(shown(p.pie));
    EXPECT_FALSE(shown(p.btnOK));
    EXPECT_TRUE(shown(p.btnCancel));
    EXPECT_EQ(p.btnCancel->text(), QString::fromUtf8("取消下载"));

    panel.widget->slotGetDownloadingProgress(57);
    EXPECT_EQ(p.status->text(), QString::fromUtf8("正在下载新版本57%"));
    const QImage shot = pieShot(p.pie);
    testenv::saveShot(shot, QStringLiteral("pie57"));
    // The pie's own colours: the part done in its disc grey, the rest light.
    const QColor done(0x66, 0x66, 0x66);
    const QColor rest(0xE6, 0xE6, 0xE6);
    for (const double degrees : {10.0, 90.0, 180.0, 195.0}) {
        EXPECT_TRUE(testenv::colorNear(pieColour(shot, degrees), done, 8)) << degrees;
    }
    for (const double degrees : {215.0, 270.0, 350.0}) {
        EXPECT_TRUE(testenv::colorNear(pieColour(shot, degrees), rest, 8)) << degrees;
    }
    // The same as a pie of range 0 to 100 at 57, and not one at 50 or 5.7.
    auto reference = [](double value) {
        KXProgressPie pie(nullptr);
        pie.setRange(0, 100);
        pie.setProgress(value);
        return pieShot(&pie);
    };
    auto sameInside = [&shot](const QImage& other) {
        for (int degrees = 0; degrees < 360; degrees += 3) {
            if (pieColour(shot, degrees) != pieColour(other, degrees)) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(sameInside(reference(57)));
    EXPECT_FALSE(sameInside(reference(50)));
    EXPECT_FALSE(sameInside(reference(5.7)));
}

TEST_F(VersionPanelTest, LargeInstallerIsCheckedOffTheGuiThreadAndAgainOnceChanged) {
    // The digest of a 1-GiB installer takes seconds: read on the GUI thread, it would hold the
    // panel's start past the stall bound. A checked installer that changes afterwards (same
    // name, new size and time) is read again, not taken from the earlier answer.
    const std::string name = "ZorvaUtility_setup_large.run";
    const std::string path = dataPath(name);
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n";
    }
    ASSERT_EQ(::truncate(path.c_str(), 1LL << 30), 0);
    recordInstaller(name, kNewestCode);
    {
        Panel panel;
        ASSERT_TRUE(open(&panel));
        EXPECT_EQ(panel.widget->versionState(), 3);
        EXPECT_TRUE(shown(panel.parts.iconSuccess));
    }
    std::ofstream(path, std::ios::binary | std::ios::app) << "tampered\n";
    {
        Panel panel;
        ASSERT_TRUE(open(&panel));
        EXPECT_EQ(panel.widget->versionState(), 1);
        EXPECT_FALSE(shown(panel.parts.iconSuccess));
    }
    std::remove(path.c_str());
}

TEST_F(VersionPanelTest, OkAsksForTheDownloadOrTheInstallation) {
    // OK in state 1 asks for the download; in state 3 it asks for the installation only while
    // the checked installer is on disk, else for the download again; in states 0 and 2 it does
    // nothing.
    const std::string installer = placeInstaller(kNewestCode);
    Panel panel;
    ASSERT_TRUE(open(&panel));
    const PanelParts& p = panel.parts;
    SettingVersionCheckWidget* widget = panel.widget.get();
    ASSERT_EQ(widget->versionState(), 3);
    QSignalSpy installs(widget, &SettingVersionCheckWidget::signalInstallNewestVersion);
    QSignalSpy downloads(widget, &SettingVersionCheckWidget::signalDownloadNewestVersion);
    QSignalSpy done(widget, &SettingVersionCheckWidget::signalSimulateDone);

    clickOkAndWaitForTheCheck(widget, p.btnOK);
    EXPECT_EQ(installs.count(), 1);
    EXPECT_EQ(downloads.count(), 0);

    ASSERT_EQ(std::remove(installer.c_str()), 0);
    clickOkAndWaitForTheCheck(widget, p.btnOK);
    EXPECT_EQ(installs.count(), 1);
    EXPECT_EQ(downloads.count(), 1);

    widget->setVersionState(1);
    QTest::mouseClick(p.btnOK, Qt::LeftButton);
    EXPECT_EQ(downloads.count(), 2);

    for (const int state : {0, 2}) {
        widget->setVersionState(state);
        widget->slotBtnOKClicked();
    }
    EXPECT_EQ(installs.count(), 1);
    EXPECT_EQ(downloads.count(), 2);
    // OK never closes the dialog.
    EXPECT_EQ(done.count(), 0);
}

// Clicks `button` of `dialog` once the dialog shows (it runs its own event loop); gives up after
// 20 s.
void clickWhenShown(QDialog* dialog, QPushButton* button, bool* clicked) {
    auto* timer = new QTimer(dialog);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, dialog, [=] {
        if (dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *clicked = true;
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (started->elapsed() > 20000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

TEST_F(VersionPanelTest, CancelClosesAsksAndCancels) {
    // Cancel outside a download closes the dialog with 2 without asking. During a download it
    // asks first: declined or closed, nothing changes; confirmed for a forced update (level
    // 2000) the dialog closes with 2 and no cancel is asked for; confirmed otherwise the cancel
    // is asked for while the dialog is still open, then it closes with 1.
    enum Answer { kNoQuestion, kConfirm, kDecline, kCloseQuestion };
    struct Row {
        const char* what;
        int state;
        int level;
        Answer answer;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"update offered", 1, 1000, kNoQuestion, {"closed 2"}},
        {"downloaded", 3, 1000, kNoQuestion, {"closed 2"}},
        {"forced, downloaded", 3, 2000, kNoQuestion, {"closed 2"}},
        {"declined", 2, 1000, kDecline, {"still open"}},
        {"question closed", 2, 1000, kCloseQuestion, {"still open"}},
        {"forced, declined", 2, 2000, kDecline, {"still open"}},
        {"forced, confirmed", 2, 2000, kConfirm, {"closed 2"}},
        {"confirmed", 2, 1000, kConfirm, {"cancel while open", "closed 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setNewest(kNewestCode, row.level);
        // As the main window shows it: a titled dialog without OK and Cancel of its own.
        KXTitleStyleDialog dialog(nullptr);
        dialog.setButtonVisible(false, false);
        dialog.setTitle(QString::fromUtf8("版本更新"));
        auto* widget = new SettingVersionCheckWidget;
        dialog.setContentWidget(widget);
        PanelParts p;
        ASSERT_TRUE(p.load(*widget));
        widget->setVersionState(row.state);
        if (row.state == 2) {
            widget->slotGetDownloadingProgress(30);
        }
        const QString statusBefore = p.status->text();
        const bool pieBefore = shown(p.pie);

        std::vector<std::string> events;
        QObject::connect(
            widget, &SettingVersionCheckWidget::signalNewestVersionDownloadCancelClicked, [&] {
                events.push_back(dialog.isVisible() ? "cancel while open" : "cancel after close");
            });
        const QMetaObject::Connection closes =
            QObject::connect(&dialog, &QDialog::finished,
                             [&](int code) { events.push_back("closed " + std::to_string(code)); });

        KXWarningDialog* question = widget->cancelConfirmation();
        ASSERT_NE(question, nullptr);
        bool asked = false;
        QString questionTitle;
        QString questionText;
        QTimer::singleShot(0, &dialog, [&] {
            if (row.answer != kNoQuestion) {
                const char* button = row.answer == kConfirm   ? "btnOK"
                                     : row.answer == kDecline ? "btnCancel"
                                                              : "btnExit";
                QPushButton* target = question->findChild<QPushButton*>(button);
                ASSERT_NE(target, nullptr);
                clickWhenShown(question, target, &asked);
            }
            QTest::mouseClick(p.btnCancel, Qt::LeftButton);
            questionTitle = question->windowTitle();
            if (QLabel* text = question->findChild<QLabel*>(QStringLiteral("labelMainContent"))) {
                questionText = text->text();
            }
            if (dialog.isVisible()) {
                events.push_back("still open");
                QObject::disconnect(closes);
                dialog.done(-1);
            }
        });
        QTimer::singleShot(30000, &dialog, [&dialog] { dialog.done(-100); });
        dialog.exec();

        EXPECT_EQ(events, row.events);
        EXPECT_EQ(asked, row.answer != kNoQuestion);
        if (row.answer != kNoQuestion) {
            EXPECT_EQ(questionTitle, QString::fromUtf8("提示"));
            EXPECT_EQ(questionText, QString::fromUtf8("确认取消下载吗？"));
        }
        // The buttons never change the state.
        EXPECT_EQ(widget->versionState(), row.state);
        EXPECT_EQ(p.status->text(), statusBefore);
        EXPECT_EQ(shown(p.pie), pieBefore);
    }
}

TEST_F(VersionPanelTest, DialogDeletedByTheCancelItAskedFor) {
    // The main window may delete the version dialog from its cancel slot (the next occasion
    // brings a dialog of its own): the confirmed Cancel then touches nothing of the panel.
    setNewest(kNewestCode, 1000);
    QPointer<KXTitleStyleDialog> dialog = new KXTitleStyleDialog(nullptr);
    dialog->setButtonVisible(false, false);
    auto* widget = new SettingVersionCheckWidget;
    dialog->setContentWidget(widget);
    PanelParts p;
    ASSERT_TRUE(p.load(*widget));
    widget->setVersionState(2);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    int cancels = 0;
    QObject::connect(widget, &SettingVersionCheckWidget::signalNewestVersionDownloadCancelClicked,
                     [&] {
                         ++cancels;
                         delete dialog.data();
                     });
    KXWarningDialog* question = widget->cancelConfirmation();
    QPushButton* yes = question->findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_NE(yes, nullptr);
    bool asked = false;
    clickWhenShown(question, yes, &asked);
    QTest::mouseClick(p.btnCancel, Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(VersionPanelTest, RecordTextsThatFillTheirFieldsEndThere) {
    // A version name and notes that fill their fields without a terminator are read up to the
    // field's end, not into the next field.
    ZorvaNewestVersion* newest = ZorvaAppGetVersionInfo(context());
    ASSERT_NE(newest, nullptr);
    std::memset(newest->szVersionName, 'N', sizeof(newest->szVersionName));
    std::memset(newest->szVersionLog, 'L', sizeof(newest->szVersionLog));
    Panel panel;
    ASSERT_TRUE(open(&panel));
    EXPECT_EQ(panel.parts.labelNewestVersion->text(),
              QString::fromUtf8("最新版本: ") +
                  QString(static_cast<int>(sizeof(newest->szVersionName)), QLatin1Char('N')));
    EXPECT_EQ(panel.parts.versionInfoTextEdit->toPlainText(),
              QString::fromUtf8("更新详情:\n") +
                  QString(static_cast<int>(sizeof(newest->szVersionLog)), QLatin1Char('L')));
}

TEST_F(VersionPanelTest, DownloadResults) {
    // A download's end: a failure shows the failure icon, its text, "重试" and "取消"; a success
    // shows the success icon and "安装" and hides Cancel, keeping the status text. The pie keeps
    // what it showed. On the check page the result only selects that page; an unknown state
    // shows the update page and changes nothing else.
    Panel panel;
    ASSERT_TRUE(open(&panel));
    const PanelParts& p = panel.parts;
    SettingVersionCheckWidget* widget = panel.widget.get();

    widget->setVersionState(2);
    widget->slotGetDownloadingProgress(40);
    widget->setDownloadResult(-3, QString::fromUtf8("下载异常"));
    EXPECT_FALSE(shown(p.iconSuccess));
    EXPECT_TRUE(shown(p.iconFail));
    EXPECT_TRUE(shown(p.status));
    EXPECT_EQ(p.status->text(), QString::fromUtf8("下载异常"));
    EXPECT_TRUE(shown(p.btnOK));
    EXPECT_EQ(p.btnOK->text(), QString::fromUtf8("重试"));
    EXPECT_TRUE(shown(p.btnCancel));
    EXPECT_EQ(p.btnCancel->text(), QString::fromUtf8("取消"));
    EXPECT_TRUE(shown(p.pie));
    // Retry finds no installer and asks for the download again.
    widget->setVersionState(3);
    QSignalSpy downloads(widget, &SettingVersionCheckWidget::signalDownloadNewestVersion);
    clickOkAndWaitForTheCheck(widget, p.btnOK);
    EXPECT_EQ(downloads.count(), 1);

    widget->setVersionState(2);
    widget->slotGetDownloadingProgress(100);
    widget->setVersionState(3);
    widget->setDownloadResult(0, QStringLiteral("unused"));
    EXPECT_TRUE(shown(p.iconSuccess));
    EXPECT_FALSE(shown(p.iconFail));
    EXPECT_TRUE(shown(p.status));
    EXPECT_EQ(p.status->text(), QString::fromUtf8("新版本软件下载完成"));
    EXPECT_TRUE(shown(p.btnOK));
    EXPECT_EQ(p.btnOK->text(), QString::fromUtf8("安装"));
    EXPECT_FALSE(shown(p.btnCancel));
    EXPECT_FALSE(shown(p.pie));

    widget->setVersionState(7);
    EXPECT_EQ(widget->versionState(), 7);
    EXPECT_EQ(p.page(), QStringLiteral("pageDownload"));
    EXPECT_EQ(p.btnOK->text(), QString::fromUtf8("安装"));
    EXPECT_EQ(p.status->text(), QString::fromUtf8("新版本软件下载完成"));

    widget->setVersionState(0);
    const QString okText = p.btnOK->text();
    widget->setDownloadResult(-3, QStringLiteral("x"));
    EXPECT_EQ(p.page(), QStringLiteral("pageCheck"));
    EXPECT_TRUE(shown(p.iconSuccess));
    EXPECT_FALSE(shown(p.iconFail));
    EXPECT_EQ(p.status->text(), QString::fromUtf8("新版本软件下载完成"));
    EXPECT_EQ(p.btnOK->text(), okText);
}

}  // namespace
