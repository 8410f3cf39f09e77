#pragma once

// What the password change and reset pages' tests share on the stand-in of the application API:
// the compiled texts, the application object, a titled dialog around the page as its openers
// build it, typing, toasts and results posted through the bus.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/eventually.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxpasswordlineedit.h"
#include "ui/kit/kxsanitycheckedit.h"
#include "ui/kit/kxtitleabstractwidget.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxtoastdialog.h"

namespace accounttest {

using uitest::ApiCall;
using uitest::AppApiDouble;

template <class T = QWidget>
T* child(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline ZorvaAppLoginHistory_s historyRecord(const char* account) {
    ZorvaAppLoginHistory_s record{};
    std::snprintf(record.Account, sizeof(record.Account), "%s", account);
    return record;
}

class PasswordPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        translator().load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                          QString(), QString());
        QCoreApplication::installTranslator(&translator());
        ZorvaAppGlobals::instance()->init();
    }
    static void TearDownTestSuite() { QCoreApplication::removeTranslator(&translator()); }
    static QTranslator& translator() {
        static QTranslator t;
        return t;
    }
    void SetUp() override { AppApiDouble::instance().reset(); }
    void TearDown() override {
        dialog_.reset();
        dropToasts();
    }

    // The page in a titled dialog without its own buttons, shown (not run) so that the test
    // drives it; the dialog's result tells how the page closed it.
    void host(KXTitleAbstractWidget* page, const char* titleKey) {
        dialog_ = std::make_unique<KXTitleStyleDialog>(nullptr);
        dialog_->setButtonVisible(false, false);
        dialog_->setTitle(ZorvaStringConstant::tr(titleKey));
        dialog_->setContentWidget(page);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
        dialog_->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog_.get(), 2000);
        settle();
    }
    // The title bar's close button (the page may have a button of the same name).
    QPushButton* closeButton() {
        return child<QWidget>(dialog_.get(), "titleWidget")
            ->findChild<QPushButton*>(QStringLiteral("btnExit"));
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    // Clicks into the field and types the text with Qt's key events.
    static void typeInto(QLineEdit* edit, const QString& text) {
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(20, edit->height() / 2));
        QTest::keyClicks(edit, text);
        settle();
    }
    static void typeInto(KXSanityCheckEdit* field, const QString& text) {
        typeInto(field->lineEdit(), text);
    }
    // A real click with xdotool into the field until it has the keyboard focus: the window
    // manager may still be placing a window that has just been shown, so a click can land where
    // the field was a moment before.
    static bool clickWithXdotool(QLineEdit* edit) {
        // On a loaded machine the window manager can place, raise or activate the window after
        // the first clicks went out, so the click is repeated until the field has the focus.
        QWidget* window = edit->window();
        (void)QTest::qWaitForWindowExposed(window, 10000);
        window->raise();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 3000);
        QApplication::processEvents();
        return uidrive::clickUntil(
            [&] { return edit->mapToGlobal(QPoint(30, edit->height() / 2)); },
            [&] { return edit->hasFocus(); }, 1, 10);
    }
    static bool isRed(KXSanityCheckEdit* field) {
        return field->lineEdit()->styleSheet().contains(QStringLiteral("solid red"));
    }
    static std::vector<ApiCall> callsOf(const char* name) {
        return AppApiDouble::instance().callsOf(name);
    }
    // The toast's text once the toast shows it (earlier toasts may still be queued).
    static bool toastShows(const QString& text) {
        return testenv::eventually(
            [&] {
                QApplication::processEvents();
                KXToastDialog* toast = KXToastDialog::instance();
                return toast->isVisible() && toast->textLabel()->text() == text;
            },
            5000);
    }
    static void dropToasts() {
        KXToastDialog* toast = KXToastDialog::instance();
        while (toast->queuedCount() > 0 || toast->isVisible()) {
            toast->slotTimeOut();
            QCoreApplication::processEvents();
        }
    }
    // Posts a result and pumps events until `taken` holds.
    template <typename Taken>
    static void answer(uint32_t id, int code, int textId, long long value, Taken taken) {
        ASSERT_EQ(0, AppApiDouble::instance().postResult(id, code, textId, value));
        EXPECT_TRUE(testenv::eventually(
            [&] {
                QApplication::processEvents();
                return taken();
            },
            5000));
        settle();
    }
    QImage shot() {
        settle();
        QTest::qWait(50);
        return testenv::grabWidget(dialog_.get());
    }

    std::unique_ptr<KXTitleStyleDialog> dialog_;
};

}  // namespace accounttest
