#pragma once

// Drives real windows on the test's X server as a user would, through xdotool, while the Qt
// event loop keeps running so that the windows answer in between.
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "support/peer_process.h"

namespace uidrive {

inline void xdotool(const QStringList& arguments) {
    QProcess process;
    {
        // Starting the program (a fork of this large process) is the test's own time.
        const testenv::OwnWait testTime;
        process.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
        QTest::qWait(10);
    }
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QTest::qWait(20);
    }
    return done();
}

// Puts a shown top-level window's frame at a screen point and waits until it has stayed there
// for a while. On a loaded machine the window manager places a window just shown late: until
// then the window reads as being at 0,0, and it may move once more after the first report.
inline bool settleAt(QWidget* window, QPoint topLeft, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer still;
    while (timer.elapsed() < ms) {
        if (window->frameGeometry().topLeft() != topLeft) {
            window->move(topLeft);
            still.invalidate();
        } else if (!still.isValid()) {
            still.start();
        } else if (still.elapsed() >= 300) {
            return true;
        }
        QTest::qWait(50);
    }
    return false;
}

// An X window's top-left corner on the screen as the X server has it (xwininfo), or (-1, -1)
// when it cannot be read.
inline QPoint serverTopLeftOf(WId id) {
    QProcess process;
    {
        // Starting the program (a fork of this large process) is the test's own time.
        const testenv::OwnWait testTime;
        process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)});
        if (!process.waitForStarted(5000)) {
            return QPoint(-1, -1);
        }
    }
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
        QTest::qWait(10);
    }
    const QString text = QString::fromLatin1(process.readAllStandardOutput());
    const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    const QRegularExpressionMatch mx = x.match(text);
    const QRegularExpressionMatch my = y.match(text);
    if (!mx.hasMatch() || !my.hasMatch()) {
        return QPoint(-1, -1);
    }
    return QPoint(mx.captured(1).toInt(), my.captured(1).toInt());
}

// A shown top-level window's top-left corner on the screen as the X server has it.
inline QPoint serverTopLeft(QWidget* window) {
    return serverTopLeftOf(window->winId());
}

// A point of a widget (in its coordinates) on the screen as the X server places its window.
// A dialog shown on a loaded machine may keep Qt's record of its place at 0,0 after the window
// manager centred it, so mapToGlobal() names a point beside it; a click at this point lands on
// the widget wherever Qt believes its window is. Falls back to Qt's record when xwininfo cannot
// tell.
inline QPoint serverPointOf(const QWidget* widget, QPoint local) {
    QWidget* window = widget->window();
    const QPoint topLeft = serverTopLeft(window);
    if (topLeft == QPoint(-1, -1)) {
        return widget->mapToGlobal(local);
    }
    return topLeft + widget->mapTo(window, local);
}

// Waits until the X server has a shown frameless window at `topLeft`, then brings Qt's own
// record of its place in line, which moves nothing on the screen. Qt may keep the place that
// the window manager's frame had for a moment before the window manager moved it (0,0 on a
// loaded machine), and no later report corrects it: code that places other windows from that
// record would then place them from a wrong one.
inline bool placedAt(QWidget* window, QPoint topLeft, int ms = 10000) {
    if (!waitUntil([&] { return serverTopLeft(window) == topLeft; }, ms)) {
        return false;
    }
    if (window->frameGeometry().topLeft() != topLeft) {
        window->move(topLeft);
    }
    return waitUntil([&] { return window->frameGeometry().topLeft() == topLeft; }, ms);
}

// Makes a try (given its number, from 0) until `done` holds, waiting up to 3 s for it after
// each; whether it holds at the end.
inline bool tryUntil(const std::function<bool()>& done, int attempts,
                     const std::function<void(int)>& attempt) {
    for (int n = 0; n < attempts && !done(); ++n) {
        attempt(n);
        waitUntil(done, 3000);
    }
    return done();
}

// Clicks at a point worked out anew each time until `done` holds. On a loaded machine the window
// manager may still be placing, raising or activating a window that has just been shown, so the
// first click can land where the widget was a moment before, or on nothing.
inline bool clickUntil(const std::function<QPoint()>& where, const std::function<bool()>& done,
                       int button = 1, int attempts = 5) {
    return tryUntil(done, attempts, [&](int attempt) {
        QTest::qWait(attempt == 0 ? 0 : 200);
        const QPoint at = where();
        // No --sync: it waits for the pointer to move, for ever when it is there already.
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(100);
        xdotool({"click", QString::number(button)});
    });
}

// Moves the pointer onto a widget's point until `done` holds (a hover's bubble, tooltip or shade).
// The point is read from the X server each time: a window just shown may still be placed by the
// window manager, and Qt's record of its place may lag behind, so the first move can end beside
// the widget. Between tries the pointer leaves the window, so that the next move enters anew.
inline bool hoverUntil(const QWidget* widget, QPoint local, const std::function<bool()>& done,
                       int attempts = 5) {
    return tryUntil(done, attempts, [&](int attempt) {
        if (attempt > 0) {
            xdotool({"mousemove", "0", "0"});
            QTest::qWait(200);
        }
        const QPoint at = serverPointOf(widget, local);
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    });
}

// A drag with a mouse button (1 left, 3 right) from one screen point to another, in steps.
inline void drag(QPoint from, QPoint to, int button = 1) {
    const QString which = QString::number(button);
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    xdotool({"mousedown", which});
    QTest::qWait(300);
    for (int step = 1; step <= 5; ++step) {
        const QPoint at = from + (to - from) * step / 5;
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(50);
    }
    xdotool({"mouseup", which});
    QTest::qWait(300);
}

// Drags a frameless window by a point of its own (in its coordinates) until it has moved by
// `by`, within 3 pixels; the movement of the last drag. The window manager may still be placing,
// raising or activating a window that has just been shown, and a drag then moves nothing.
inline QPoint dragWindowBy(QWidget* window, QPoint local, QPoint by, int attempts = 5) {
    QPoint moved;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        window->raise();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 3000);
        const QPoint before = window->frameGeometry().topLeft();
        const QPoint from = window->mapToGlobal(local);
        drag(from, from + by);
        waitUntil([&] { return window->frameGeometry().topLeft() != before; }, 3000);
        moved = window->frameGeometry().topLeft() - before;
        if (std::abs(moved.x() - by.x()) <= 3 && std::abs(moved.y() - by.y()) <= 3) {
            break;
        }
    }
    return moved;
}

}  // namespace uidrive
