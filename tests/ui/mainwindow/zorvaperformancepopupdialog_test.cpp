// The performance popup offscreen: its labels, bar values and chunk colours for given usages.
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "ui/mainwindow/zorvaperformancepopupdialog.h"

namespace {

const QColor kBlue(0x17, 0x85, 0xE6);
const QColor kRed(0xEB, 0x5E, 0x54);
const QColor kTrack(0xEB, 0xEB, 0xEB);

// The colour a bar paints at a fraction of its width, on its middle line.
QColor barColourAt(QProgressBar* bar, double fraction) {
    const QImage image = bar->grab().toImage();
    return image.pixelColor(static_cast<int>(image.width() * fraction), image.height() / 2);
}

TEST(PerformancePopupTest, UsageShowsAsTextValueAndChunkColour) {
    // Before any call the designer's 50 % shows; each later value sets its text and bar, with a
    // red chunk from 90 % on and a blue one below.
    struct Row {
        bool set;
        int cpu;
        int memory;
        const char* cpuText;
        const char* memoryText;
        QColor cpuFill;     // at 10 % of the bar's width
        QColor memoryFill;  // at 10 %
        QColor cpuEnd;      // at 95 %
        QColor memoryEnd;   // at 95 %
    };
    const Row rows[] = {
        {false, 50, 50, "50%", "50%", kBlue, kBlue, kTrack, kTrack},
        {true, 89, 90, "89%", "90%", kBlue, kRed, kTrack, kTrack},
        {true, 0, 100, "0%", "100%", kTrack, kRed, kTrack, kRed},
    };
    for (const Row& row : rows) {
        ZorvaPerformancePopupDialog popup(nullptr);
        EXPECT_EQ(popup.size(), QSize(200, 134));
        if (row.set) {
            popup.setUsage(row.cpu, row.memory);
        }
        popup.show();
        EXPECT_EQ(popup.cpuLabel()->text(), QString::fromLatin1(row.cpuText)) << row.cpu;
        EXPECT_EQ(popup.memoryLabel()->text(), QString::fromLatin1(row.memoryText)) << row.memory;
        EXPECT_EQ(popup.cpuBar()->value(), row.cpu);
        EXPECT_EQ(popup.memoryBar()->value(), row.memory);
        EXPECT_EQ(barColourAt(popup.cpuBar(), 0.1), row.cpuFill) << row.cpu;
        EXPECT_EQ(barColourAt(popup.memoryBar(), 0.1), row.memoryFill) << row.memory;
        EXPECT_EQ(barColourAt(popup.cpuBar(), 0.95), row.cpuEnd) << row.cpu;
        EXPECT_EQ(barColourAt(popup.memoryBar(), 0.95), row.memoryEnd) << row.memory;
        if (row.cpu == 89) {
            testenv::saveShot(popup.grab().toImage(), "performance_popup_89_90");
        }
    }
}

}  // namespace
