#pragma once

// The settings panels and the clip download's folder dialog on the real core under the test
// HOME: the configuration they write is read back with the sqlite3 tool from appconfig.db, and
// the autostart entry from the test's XDG_CONFIG_HOME.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "ui/support/realcore.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/app/zorvasysutils.h"
#include "platform/autostart.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/support/toasts.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/setting/settingoptionwidget.h"

namespace settingtest {

// The normal and the error border of the folder edits.
inline bool redBorder(const QString& style) {
    return style.contains(QStringLiteral("#FF3B30"));
}
inline bool greyBorder(const QString& style) {
    return style.contains(QStringLiteral("1px solid #CCCCCC"));
}

// A folder path of exactly `bytes` UTF-8 bytes under `base` (which must be shorter), made of
// one-byte characters, or of three-byte ones where `cjk` is set (bytes - base - 1 must then be a
// multiple of three).
inline QString pathOfBytes(const std::string& base, int bytes, bool cjk = false) {
    QString path = QString::fromStdString(base) + QLatin1Char('/');
    const int room = bytes - static_cast<int>(path.toUtf8().size());
    if (cjk) {
        path += QString(room / 3, QChar(0x4E2D));
    } else {
        // Sub-folders every 40 bytes, so that every missing parent is made.
        for (int i = 0; i < room; ++i) {
            path += (i % 40 == 39 && i + 1 < room) ? QLatin1Char('/') : QLatin1Char('a');
        }
    }
    return path;
}

// Types the text as key presses; characters outside ASCII go as key events carrying their text,
// the way an input method delivers them.
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Clicks a check box or radio button on its indicator: the middle of a stretched button may lie
// beyond its text, where a press does not toggle it.
inline void clickToggle(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

inline std::string dataFolder() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Quendra/ZorvaUtility/";
}

// A value of appconfig.db as the sqlite3 tool prints it (empty when the key is absent).
inline std::string storedValue(const std::string& key, const char* column = "IntValue") {
    std::string out = testenv::runProcess({"sqlite3", dataFolder() + "database/appconfig.db",
                                           std::string("SELECT ") + column +
                                               " FROM KXNVRAM WHERE KXKEY='" + key + "';"})
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The whole table, to compare before and after something that must write nothing.
inline std::string allStored() {
    return testenv::runProcess({"sqlite3", dataFolder() + "database/appconfig.db",
                                "SELECT * FROM KXNVRAM ORDER BY KXKEY;"})
        .out;
}

inline std::string autostartEntry() {
    return platform::autostartEntryPath("Quendra Zorva Utility");
}

// The folder that holds the entry.
inline std::string autostartFolder() {
    const std::string entry = autostartEntry();
    return entry.substr(0, entry.rfind('/'));
}

class SettingPanelsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
    }
    // Every case starts as the client's first start does: no appconfig.db, no autostart entry
    // and no toast, whichever cases ran before it in this process. The panels read what earlier
    // cases saved (the decode mode, the download mode and target, the media folder, the
    // autostart entry). The core closes its store when it stops and makes a new one when it
    // starts; the file goes in between. A toast of an earlier Save still on display would hold
    // this case's toast in the queue, its text unread.
    void SetUp() override {
        uitest::dropToasts();
        if (uitest::realCoreRunning()) {
            ASSERT_EQ(uitest::stopRealCore(), 0);
        }
        const std::string database = dataFolder() + "database";
        std::error_code ignored;
        for (const auto& file : std::filesystem::directory_iterator(database, ignored)) {
            // The store and any journal sqlite left beside it.
            if (file.path().filename().string().rfind("appconfig.db", 0) == 0) {
                std::filesystem::remove(file.path(), ignored);
            }
        }
        ASSERT_FALSE(testenv::pathExists(database + "/appconfig.db"));
        // A case that made the entry's write fail left a plain file where the folder goes.
        if (std::filesystem::is_regular_file(autostartFolder(), ignored)) {
            std::filesystem::remove(autostartFolder(), ignored);
        }
        ASSERT_EQ(SysSetAutoStart(SettingOptionWidget::kAutoStartName, "", 0), 0);
        ASSERT_FALSE(testenv::pathExists(autostartEntry()));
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
    static QString tr(const char* key) {
        return QCoreApplication::translate("ZorvaStringConstant", key);
    }
};

}  // namespace settingtest
