#pragma once

// Shared by the video wall's tests: the client's pictures and texts, the parts of a cell by
// object name, and the real mouse sequence of a double click as the platform delivers it.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"

namespace videowalltest {

// Pictures and the compiled text table, once per program.
inline void initClient() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    initClientResources();
    initClientTranslations();
    static QTranslator translator;
    if (translator.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"),
                        QString(), QString())) {
        QCoreApplication::installTranslator(&translator);
    }
}

template <typename T>
T* part(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Press, release, the double-click event in place of the second press, release: what Qt
// delivers to a widget for two quick clicks on a real window (the second press itself never
// arrives as a press).
inline void doubleClick(QWidget* widget, QPoint at) {
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// The ids of the object's own timers started with QObject::startTimer.
inline QList<int> objectTimerIds(QObject* object) {
    QList<int> ids;
    for (const QAbstractEventDispatcher::TimerInfo& info :
         QAbstractEventDispatcher::instance()->registeredTimers(object)) {
        ids.append(info.timerId);
    }
    return ids;
}

}  // namespace videowalltest
