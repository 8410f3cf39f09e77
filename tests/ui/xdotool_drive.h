#pragma once

// Drives real windows on the test's X server as a user would, through xdotool, while the Qt
// event loop keeps running so that the windows answer in between.
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace uidrive {

inline void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForStarted(5000));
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

}  // namespace uidrive
