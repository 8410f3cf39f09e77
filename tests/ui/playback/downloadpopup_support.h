/*
 * Feeds download records to the popup, finds its widgets by object name and captures what it emits
 * or asks, so a test can act on the popup and then compare. Rows are read back through the list
 * models rather than from painted output. The signal log and the dialog answerer are passive:
 * create them before the action they watch. The answerer works from a timer because a modal dialog
 * runs its own event loop and holds up the test code that opened it.
 */
#pragma once

// Shared helpers of the downloads popup's tests: records, the popup's named widgets, the compiled
// text table, and a user who answers the next confirmation.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxradiobutton.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/playback/zorvamultivideodownloadwidget.h"
#include "ui/playback/zorvavideodownloaditem.h"
#include "ui/playback/zorvavideodownloadmodel.h"

namespace downloadtest {

// Every field is assigned, so the defaults here (-1 and null strings) replace whatever the item
// type starts with.
inline ZorvaVideoDownloadItem record(const QString& path, int status, int progress = -1,
                                     const QString& name = QString(),
                                     const QString& sizeText = QString(),
                                     const QString& initialSizeText = QString(),
                                     const QString& errorText = QString(), qint64 total = -1) {
    ZorvaVideoDownloadItem item;
    item.strFilePath = path;
    item.iStatus = status;
    item.iProgress = progress;
    item.strName = name;
    item.strSizeText = sizeText;
    item.strInitialSizeText = initialSizeText;
    item.strErrorText = errorText;
    item.llTotalSize = total;
    return item;
}

// Taken by value, so a test can pass a braced list and the slot still receives a named, modifiable
// one; the caller's own list stays as it was.
inline void feed(ZorvaMultiVideoDownloadWidget& popup, QList<ZorvaVideoDownloadItem> records) {
    popup.slotUpdateItem(records);
}

// The compiled text table, installed for the life of the object.
class Texts {
public:
    // The resources are registered before the load, because the .qm is read from the ":/" resource
    // path. A failed load is recorded as a test failure, but construction goes on. The application
    // object must already exist for the translator to be installed.
    Texts() {
        initClientResources();
        initClientTranslations();
        EXPECT_TRUE(m_translator.load(QStringLiteral("ZorvaUtility_zh.qm"),
                                      QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(&m_translator);
    }
    ~Texts() { QCoreApplication::removeTranslator(&m_translator); }

private:
    QTranslator m_translator;
};

inline QString text(const char* key) {
    return ZorvaStringConstant::tr(key);
}

// The popup's named parts.
struct Parts {
    // Keeps a reference only, so the popup must outlive this object.
    explicit Parts(ZorvaMultiVideoDownloadWidget& popup) : popup(popup) {}
    template <class T>
    T* part(const char* name) const {
        // The search covers all descendants and needs both the name and the type to match. A miss
        // records a failure naming the widget and returns null; it does not stop the test.
        T* found = popup.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The list number is shared by all the accessors here: 0 downloading, 1 failed, 2 successful.
    // It indexes the name array directly, so it must stay within 0 to 2.
    QTreeView* view(int list) const {
        static const char* const names[] = {"downloadingTreeView", "failedTreeView",
                                            "successTreeView"};
        return part<QTreeView>(names[list]);
    }
    QAbstractItemModel* model(int list) const { return view(list)->model(); }
    QAbstractButton* tab(int list) const {
        static const char* const names[] = {"btnDownloading", "btnDownloadFail",
                                            "btnDownloadSuccess"};
        return part<QAbstractButton>(names[list]);
    }
    QPushButton* clearButton(int list) const {
        static const char* const names[] = {"btnClearDownloading", "btnClearFailed",
                                            "btnClearSuccess"};
        return part<QPushButton>(names[list]);
    }
    // The paths of a list's model rows, in row order.
    QStringList paths(int list) const {
        QStringList out;
        QAbstractItemModel* m = model(list);
        for (int row = 0; row < m->rowCount(); ++row) {
            // Column 0 carries the path under its own role, so the result does not depend on the
            // displayed text.
            out << m->index(row, 0).data(ZorvaVideoDownloadModel::kFilePathRole).toString();
        }
        return out;
    }
    QVariant role(int list, int row, int role) const {
        return model(list)->index(row, 0).data(role);
    }
    ZorvaMultiVideoDownloadWidget& popup;
};

// Every emission of the popup's four signals, in order: the path lists travel by non-const
// reference, which a signal spy cannot copy.
struct SignalLog {
    struct Call {
        QStringList paths;
        // Set from the stop signal's second argument; restart and delete entries leave it false.
        bool flag = false;
    };
    // The connections end with the popup, not with the log, and the lambdas hold this log's
    // address. Keep the log in place for as long as the popup can still emit.
    explicit SignalLog(ZorvaMultiVideoDownloadWidget& popup) {
        QObject::connect(&popup, &ZorvaMultiVideoDownloadWidget::signalStopDownloadItem, &popup,
                         [this](QList<QString>& paths, bool remove) {
                             // The paths are copied during the emission, so later changes to the
                             // emitter's list do not reach the log.
                             stop.push_back({QStringList(paths), remove});
                         });
        QObject::connect(
            &popup, &ZorvaMultiVideoDownloadWidget::signalRestartDownloadItem, &popup,
            [this](QList<QString>& paths) { restart.push_back({QStringList(paths)}); });
        QObject::connect(
            &popup, &ZorvaMultiVideoDownloadWidget::signalDeleteSuccessItem, &popup,
            [this](QList<QString>& paths) { deleteSuccess.push_back({QStringList(paths)}); });
        QObject::connect(&popup, &ZorvaMultiVideoDownloadWidget::signalDownloadNumChanged, &popup,
                         [this] { ++numChanged; });
    }
    // Order is kept within each vector; nothing records how a stop and a restart were interleaved.
    std::vector<Call> stop;
    std::vector<Call> restart;
    std::vector<Call> deleteSuccess;
    int numChanged = 0;
};

// What a confirmation showed, and the answer given.
struct Confirmation {
    // Stays false when no dialog was answered; the other fields then hold their defaults and say
    // nothing about a dialog.
    bool seen = false;
    bool iconHidden = false;
    bool cancelVisible = false;
    QString title;
    QString text;
    QString detail;
    QString okText;
    QString cancelText;
    bool parentIsPopup = false;
};

// Answers the next warning dialog with 1 (OK), 0 (Cancel) or 2 (Escape), clicking its button,
// after noting what it shows.
class DialogAnswer {
public:
    // The optional hook receives the dialog while it is still open, just before the answer is
    // given.
    DialogAnswer(int answer, QWidget* expectedParent,
                 std::function<void(KXWarningDialog*)> before = nullptr)
        : m_answer(answer), m_parent(expectedParent), m_before(std::move(before)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    const Confirmation& seen() const { return m_seen; }

private:
    void poll() {
        // Until a warning dialog is the active modal widget and visible, the poll returns and the
        // timer tries again 20 ms later; another kind of modal widget fails the cast and is left
        // alone.
        auto* dialog = qobject_cast<KXWarningDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            return;
        }
        // Stopped before anything else, since the hook or the click may process events and would
        // otherwise re-enter this poll. It also limits each object to one dialog: a second
        // confirmation needs another answerer.
        m_timer.stop();
        m_seen.seen = true;
        m_seen.title = dialog->windowTitle();
        KXWarningWidget* content = dialog->warningWidget();
        // isHidden() tells whether the icon itself was hidden, regardless of whether its ancestors
        // are showing.
        m_seen.iconHidden = content->findChild<QLabel*>(QStringLiteral("labelImage"))->isHidden();
        m_seen.text = content->findChild<QLabel*>(QStringLiteral("labelMainContent"))->text();
        m_seen.detail = content->findChild<QLabel*>(QStringLiteral("labelMinorContent"))->text();
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("btnOK"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"));
        m_seen.okText = ok->text();
        m_seen.cancelText = cancel->text();
        m_seen.cancelVisible = cancel->isVisible();
        m_seen.parentIsPopup = dialog->parentWidget() == m_parent;
        // Runs after the details are noted, so changes the hook makes to the dialog do not appear
        // in the recorded confirmation.
        if (m_before) {
            m_before(dialog);
        }
        // Any answer other than 1 or 0 takes the Escape branch, not just 2.
        if (m_answer == 1) {
            QTest::mouseClick(ok, Qt::LeftButton);
        } else if (m_answer == 0) {
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
    }

    int m_answer;
    // Only compared with the dialog's parent, never dereferenced; null would match a dialog
    // without a parent.
    QWidget* m_parent;
    std::function<void(KXWarningDialog*)> m_before;
    QTimer m_timer;
    Confirmation m_seen;
};

}  // namespace downloadtest
