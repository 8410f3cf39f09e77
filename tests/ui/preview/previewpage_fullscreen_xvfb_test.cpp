// The preview page's full screen under Xvfb with openbox, driven with xdotool at a user's pace:
// 16 windows, the full-screen button, the pointer to the bottom edge (the tool bar comes up) and
// back, Escape within half a second; several times over. After each exit the tool bar is back in
// the page's own window (no separate framed window left on the screen) and every video area of
// the wall is mapped, also when the window manager was slow to answer meanwhile; each state kept
// as a screenshot.
#include "tests/ui/preview/previewpage_wall_fixture.h"
#include "tests/ui/preview/previewpage_layout_list.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPair>
#include <QVector>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <csignal>

#include <sys/types.h>

#include "platform/media/windowparent.h"
#include "support/qt_screenshots.h"
#include "tests/support/peer_process.h"
#include "tests/ui/xdotool_drive.h"

namespace previewwalltest {
namespace {

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The output of a short X tool, read with the event loop running so the windows answer.
QString runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    {
        // Starting the program (a fork of this large process) is the test's own time.
        const testenv::OwnWait testTime;
        process.start(program, arguments);
        if (!process.waitForStarted(5000)) {
            return QString();
        }
    }
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
        QTest::qWait(10);
    }
    return QString::fromLatin1(process.readAllStandardOutput());
}

// The X server's window tree as child -> parent, from one run of xwininfo; the root's children
// (the window manager's frames of the top-level windows) have parent 0.
QHash<quint64, quint64> windowParents() {
    QHash<quint64, quint64> parents;
    const QString tree =
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    const QRegularExpression line(QStringLiteral("^(\\s+)(0x[0-9a-f]+) "));
    QVector<QPair<int, quint64>> open;  // indentation and id of the windows above this line
    for (const QString& text : tree.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) {
            continue;
        }
        const int indent = m.captured(1).size();
        const quint64 id = m.captured(2).toULongLong(nullptr, 16);
        while (!open.isEmpty() && open.last().first >= indent) {
            open.removeLast();
        }
        parents.insert(id, open.isEmpty() ? 0 : open.last().second);
        open.append({indent, id});
    }
    return parents;
}

// The child of the root window that holds `id` (the frame of its top-level), or 0 when the
// server has no such window.
quint64 topOf(const QHash<quint64, quint64>& parents, quint64 id) {
    for (int depth = 0; depth < 64 && parents.contains(id); ++depth) {
        const quint64 parent = parents.value(id);
        if (parent == 0) {
            return id;
        }
        id = parent;
    }
    return 0;
}

bool viewable(quint64 id) {
    return runTool(QStringLiteral("xwininfo"),
                   {QStringLiteral("-id"), QStringLiteral("0x") + QString::number(id, 16)})
        .contains(QStringLiteral("Map State: IsViewable"));
}

// The frames of every top-level window of this program that the X server shows.
QSet<quint64> shownTopLevels(const QHash<quint64, quint64>& parents) {
    QSet<quint64> ids;
    const QString out =
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(QCoreApplication::applicationPid())});
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ids.insert(topOf(parents, line.trimmed().toULongLong()));
    }
    ids.remove(0);
    return ids;
}

void screenShot(const QString& tag) {
    QTest::qWait(150);
    EXPECT_FALSE(testenv::saveShot(testenv::grabScreen(), tag).isEmpty()) << tag.toStdString();
}

TEST_F(PreviewWallTest, FullScreenLeftQuicklyKeepsBarAndWallInTheWindow) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    ASSERT_TRUE(uidrive::settleAt(page.get(), QPoint(30, 30)));
    page->activateWindow();
    // 16 windows from the layout list.
    ASSERT_TRUE(pickFromLayoutList(page.get(), 1, [&] { return grid->windowCount() == 16; }));
    for (int w = 0; w < 16; ++w) {
        openIn(w, "cam-" + std::to_string(w));
    }
    settle();
    for (int w = 0; w < 16; ++w) {
        windowStatus(w, 2);
    }
    settle();
    auto* full = child<QPushButton>(page.get(), "btnFullScreen");
    auto* bar = child<QWidget>(page.get(), "controlMenuWidget");
    const quint64 pageTop = topOf(windowParents(), page->winId());
    const pid_t wmPid = static_cast<pid_t>(qEnvironmentVariableIntValue("ZORVA_TEST_WM_PID"));
    ASSERT_GT(wmPid, 0) << "the test runner names no window manager";
    ASSERT_NE(0u, pageTop);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(uidrive::clickUntil([&] { return centreOf(full); },
                                        [&] { return grid->isFullScreen(); }));
        ASSERT_TRUE(uidrive::waitUntil([&] { return bar->isVisible() && bar->isWindow(); }));
        // The bar hides after 2 s without the pointer near it; the pointer to the screen's
        // bottom edge brings it back, and back up, then Escape 0.3 s later while the window
        // manager may still be taking the bar's window in. One run of xdotool keeps the timings
        // whatever the machine's load does to starting it.
        ASSERT_TRUE(uidrive::waitUntil([&] { return !bar->isVisible(); }, 15000))
            << "waited for the full-screen bar to hide";
        // On odd rounds the window manager is paused meanwhile, as a busy one is slow to take
        // in the bar's window when it shows and to let it go when full screen ends.
        const bool busyManager = round % 2 == 1;
        // Resumed whatever happens below, or the rest of the run would wait on it for ever.
        struct Resume {
            pid_t pid;
            ~Resume() { kill(pid, SIGCONT); }
        } resume{wmPid};
        if (busyManager) {
            ASSERT_EQ(0, kill(wmPid, SIGSTOP));
        }
        const QRect screen = grid->screen()->geometry();
        const QString x = QString::number(screen.center().x());
        uidrive::xdotool({"mousemove", x, QString::number(screen.bottom() - 1), "sleep", "0.15",
                          "mousemove", x, QString::number(screen.center().y()), "sleep", "0.3",
                          "key", "Escape"});
        if (busyManager) {
            uidrive::waitUntil([&] { return !grid->isFullScreen(); }, 3000);
            QTest::qWait(300);
            ASSERT_EQ(0, kill(wmPid, SIGCONT));
        }
        ASSERT_TRUE(uidrive::waitUntil([&] {
            if (grid->isFullScreen()) {
                uidrive::xdotool({"key", "Escape"});
            }
            return !grid->isFullScreen();
        })) << "waited for Escape to leave full screen";
        EXPECT_FALSE(bar->isWindow());
        EXPECT_FALSE(grid->isWindow());

        // On the screen: one framed window of this program (the page's), the bar inside it,
        // and each of the 16 video areas mapped. The window manager answers in its own time.
        QSet<quint64> tops;
        EXPECT_TRUE(uidrive::waitUntil(
            [&] {
                tops = shownTopLevels(windowParents());
                return tops == QSet<quint64>{pageTop};
            },
            10000))
            << "waited for the page's window alone on the screen; shown: " << tops.size()
            << " windows, the page's among them: " << tops.contains(pageTop);
        EXPECT_TRUE(bar->isVisible());
        const QHash<quint64, quint64> parents = windowParents();
        const quint64 barId = bar->internalWinId();
        if (barId != 0) {
            EXPECT_EQ(pageTop, topOf(parents, barId)) << "the bar's window outside the page's";
            EXPECT_TRUE(viewable(barId));
        }
        QStringList unmapped;
        EXPECT_TRUE(uidrive::waitUntil(
            [&] {
                unmapped.clear();
                const QHash<quint64, quint64> now = windowParents();
                for (int w = 0; w < 16; ++w) {
                    const quint64 video = grid->cellVideoWinId(w);
                    const bool inPage = topOf(now, video) == pageTop;
                    const bool shown = viewable(video);
                    if (!inPage || !shown) {
                        unmapped << QStringLiteral("%1 (%2)").arg(w).arg(
                            !inPage ? QStringLiteral("outside the page's window")
                                    : QStringLiteral("unmapped"));
                    }
                }
                return unmapped.isEmpty();
            },
            10000))
            << "waited for the 16 video areas mapped in the page's window; not so: "
            << unmapped.join(QStringLiteral(", ")).toStdString();
        screenShot(QStringLiteral("after_exit_%1").arg(round));
        if (HasFailure()) {
            return;
        }
    }
}

// A window manager that lets go of the full-screen wall only after it is a child again moves
// its window to the root (seen on a loaded machine): the wall goes back into the page.
TEST_F(PreviewWallTest, WallMovedAwayAfterFullScreenGoesBackIntoThePage) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
    ASSERT_TRUE(uidrive::settleAt(page.get(), QPoint(30, 30)));
    page->activateWindow();
    // A playing window's video area shows.
    openIn(0, "cam-0");
    settle();
    windowStatus(0, 2);
    settle();
    auto* full = child<QPushButton>(page.get(), "btnFullScreen");
    ASSERT_TRUE(
        uidrive::clickUntil([&] { return centreOf(full); }, [&] { return grid->isFullScreen(); }));
    ASSERT_TRUE(uidrive::waitUntil([&] {
        if (grid->isFullScreen()) {
            uidrive::xdotool({"key", "Escape"});
        }
        return !grid->isFullScreen();
    })) << "waited for Escape to leave full screen";
    const quint64 pageTop = topOf(windowParents(), page->winId());
    ASSERT_NE(0u, pageTop);
    ASSERT_TRUE(uidrive::waitUntil([&] {
        return topOf(windowParents(), grid->cellVideoWinId(0)) == pageTop &&
               viewable(grid->cellVideoWinId(0));
    })) << "the wall's first video area never showed in the page's window";
    const QString rootInfo = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    const QRegularExpressionMatch root =
        QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(rootInfo);
    ASSERT_TRUE(root.hasMatch()) << rootInfo.toStdString();
    const quint64 rootId = root.captured(1).toULongLong(nullptr, 16);
    // What the window manager's late let-go does (mapped at the root, the manager may also
    // frame it as a window of its own).
    ASSERT_EQ(0, platform::reparentWindow(grid->winId(), rootId, 0, 0));
    quint64 top = 0;
    EXPECT_TRUE(uidrive::waitUntil(
        [&] {
            top = topOf(windowParents(), grid->cellVideoWinId(0));
            return top == pageTop && viewable(grid->cellVideoWinId(0));
        },
        10000))
        << "waited for the wall back in the page's window; its first video area is under 0x"
        << std::hex << top << ", the page's window is 0x" << pageTop << "; viewable: wall "
        << viewable(grid->winId()) << ", video area " << viewable(grid->cellVideoWinId(0))
        << ", page " << viewable(page->winId());
    EXPECT_FALSE(grid->isWindow());
    screenShot(QStringLiteral("wall_back_in_the_page"));
}

}  // namespace
}  // namespace previewwalltest
