#pragma once

// The version panel on the real core under the test HOME: the context's version record is filled
// as the main window's version request fills it, and a downloaded installer lies in the data
// folder under the name and MD5 that the download recorded, so the panel's own look for it runs
// the application object's real check.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/app/zorvaappcontextinternal.h"
#include "ui/support/realcore.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTranslator>

#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxprogresspie.h"
#include "ui/setting/settingversioncheckwidget.h"

namespace versiontest {

// The panel's parts, found by their object names under its pages (the cancel confirmation, a
// child of the panel, has buttons of the same names).
struct PanelParts {
    QStackedWidget* stack = nullptr;
    QWidget* pageDownload = nullptr;
    QWidget* pageCheck = nullptr;
    QLabel* labelCurrentVersion = nullptr;
    QLabel* labelNewestVersion = nullptr;
    QTextEdit* versionInfoTextEdit = nullptr;
    QLabel* iconSuccess = nullptr;
    QLabel* iconFail = nullptr;
    KXProgressPie* pie = nullptr;
    QLabel* status = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnOK = nullptr;
    QLabel* labelCheckPageCurrentVersion = nullptr;
    QLabel* labelHasBeenNewestHint = nullptr;
    QLabel* iconCheckFail = nullptr;
    QLabel* labelCheckFailHint = nullptr;
    QLabel* labelCheckingCycleMovie = nullptr;
    QPushButton* btnCheckVersionUpdate = nullptr;

    testing::AssertionResult load(const SettingVersionCheckWidget& panel) {
        stack = panel.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
        if (stack == nullptr) {
            return testing::AssertionFailure() << "no stackedWidget";
        }
        testing::AssertionResult found = testing::AssertionSuccess();
        auto get = [&](auto*& out, const char* name) {
            out = stack->findChild<std::remove_reference_t<decltype(*out)>*>(
                QString::fromLatin1(name));
            if (out == nullptr) {
                found = testing::AssertionFailure() << "no " << name;
            }
        };
        get(pageDownload, "pageDownload");
        get(pageCheck, "pageCheck");
        get(labelCurrentVersion, "labelCurrentVersion");
        get(labelNewestVersion, "labelNewestVersion");
        get(versionInfoTextEdit, "versionInfoTextEdit");
        get(iconSuccess, "iconNewestVersionDownloadSuccess");
        get(iconFail, "iconNewestVersionDownloadFail");
        get(pie, "progressPieWidget");
        get(status, "labelNewVersionDownloadFinished");
        get(btnCancel, "btnCancel");
        get(btnOK, "btnOK");
        get(labelCheckPageCurrentVersion, "labelCheckPageCurrentVersion");
        get(labelHasBeenNewestHint, "labelHasBeenNewestHint");
        get(iconCheckFail, "iconCheckFail");
        get(labelCheckFailHint, "labelCheckFailHint");
        get(labelCheckingCycleMovie, "labelCheckingCycleMovie");
        get(btnCheckVersionUpdate, "btnCheckVersionUpdate");
        return found;
    }
    QString page() const { return stack->currentWidget()->objectName(); }
};

// Shown as the panel's own code leaves it (the page that holds it may be the hidden one).
inline bool shown(const QWidget* widget) {
    return !widget->isHidden();
}

class VersionPanelTest : public testing::Test {
protected:
    // The newest version the server offers in these tests.
    static constexpr int kNewestCode = 12;
    static constexpr const char* kNewestName = "2.4.0.7";
    static constexpr const char* kNotes = "修复回放卡顿\n新增巡航分组";

    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ASSERT_EQ(uitest::startRealCore(), 0);
    }
    static void TearDownTestSuite() {
        QCoreApplication::removeTranslator(&translator());
        uitest::stopRealCore();
    }
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    static ZorvaAppContext* context() { return ZorvaAppGlobals::instance()->appContext(); }

    void SetUp() override {
        ASSERT_EQ(ZorvaAppClearVersionDownloadInfo(context()), 0);
        setNewest(kNewestCode, 1000);
    }

    // The record as the version request leaves it.
    static void setNewest(int code, int upgradeLevel) {
        ZorvaNewestVersion* newest = ZorvaAppGetVersionInfo(context());
        ASSERT_NE(newest, nullptr);
        newest->iVersionCode = code;
        newest->iUpgradeLevel = upgradeLevel;
        std::snprintf(newest->szVersionName, sizeof(newest->szVersionName), "%s", kNewestName);
        std::snprintf(newest->szVersionLog, sizeof(newest->szVersionLog), "%s", kNotes);
    }

    static std::string dataPath(const std::string& name) {
        return std::string(ZorvaAppGlobals::instance()->dataFolder()) + name;
    }

    // Writes an installer into the data folder and records it as the finished download of the
    // version `code`, with md5sum's digest of its bytes; the installer's path.
    static std::string placeInstaller(int code) {
        const std::string name = "ZorvaUtility_setup_" + std::to_string(code) + ".run";
        std::ofstream(dataPath(name), std::ios::binary)
            << "#!/bin/sh\necho installer " << code << "\n";
        return recordInstaller(name, code);
    }
    // Records the data folder's file `name` as the finished download of the version `code`,
    // with md5sum's digest of its bytes; its path.
    static std::string recordInstaller(const std::string& name, int code) {
        const std::string path = dataPath(name);
        const testenv::ProcessResult sum = testenv::runProcess({"md5sum", path});
        const std::string md5 = sum.out.substr(0, 32);
        EXPECT_EQ(md5.size(), 32u) << sum.out;
        EXPECT_EQ(
            ZorvaAppSetVersionDownloadInfo(context(), code, kNewestName, name.c_str(), md5.c_str()),
            0);
        return path;
    }
};

}  // namespace versiontest
