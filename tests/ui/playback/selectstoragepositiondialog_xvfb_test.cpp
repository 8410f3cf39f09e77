// The storage chooser on an X server with openbox, driven with xdotool: device-row mode shown at
// the mouse as the device tree shows it, the first real click after a refill (on the entry
// already selected) reported, a click outside closing it, and compact mode under a button, as
// screenshots probed at the frame, the selected entry and the item under the mouse.
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <cstdio>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/playback/selectstoragepositiondialog.h"

namespace {

const QColor kFrame(0xCC, 0xCC, 0xCC);
const QColor kSelected(0xE5, 0xF3, 0xFF);

class ChooserScreenTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        host.setObjectName(QStringLiteral("host"));
        host.setStyleSheet(QStringLiteral("QWidget#host{background:#F0F0F0;}"));
        host.resize(700, 500);
        button = new QPushButton(QStringLiteral("Storage"), &host);
        button->setGeometry(40, 40, 104, 28);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        ASSERT_TRUE(uidrive::settleAt(&host, QPoint(200, 150)));
        chooser = new SelectStoragePositionDialog(&host);
        list = chooser->findChild<QListWidget*>(QStringLiteral("listWidget"));
        ASSERT_NE(list, nullptr);
    }
    QModelIndex row() {
        auto* item = new QStandardItem(QStringLiteral("device"));
        item->setData(QStringLiteral("dev-1"), 270);
        item->setData(QStringLiteral("s2"), 273);
        item->setData(QStringList{"dev-1", "s2", "s3"}, 274);
        item->setData(QStringList{QString::fromUtf8("设备存储"), QStringLiteral("NVR hall"),
                                  QStringLiteral("Distributed storage of the east building B")},
                      275);
        model.appendRow(item);
        return item->index();
    }
    QImage shot() {
        QTest::qWait(50);
        return testenv::grabScreen().copy(chooser->frameGeometry());
    }
    QPoint entry(int i) const {
        return list->viewport()->mapToGlobal(list->visualItemRect(list->item(i)).center());
    }
    void popUpAt(QPoint global) {
        chooser->show();
        chooser->move(global);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
        ASSERT_TRUE(uidrive::waitUntil([&] { return chooser->pos() == global; }));
    }

    QWidget host;
    QPushButton* button = nullptr;
    QStandardItemModel model;
    SelectStoragePositionDialog* chooser = nullptr;
    QListWidget* list = nullptr;
};

// Device-row mode at the mouse: the title, three 32-px entries, the current one in light blue
// with the check mark; the first click, on that same entry, is reported; a click outside closes.
TEST_F(ChooserScreenTest, DeviceRowModeAtTheMouse) {
    QSignalSpy changes(chooser, &SelectStoragePositionDialog::signalCurrentStorageChanged);
    chooser->setDeviceIndex(row());
    const QPoint at = host.mapToGlobal(QPoint(300, 120));
    uidrive::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    popUpAt(at);
    EXPECT_EQ(chooser->size(), QSize(154, 1 + 32 + 96 + 1));

    // Pointer away from the entries, so no hover shade in the shot.
    const QPoint away = chooser->mapToGlobal(QPoint(20, 10));
    uidrive::xdotool({"mousemove", QString::number(away.x()), QString::number(away.y())});
    QImage image = shot();
    testenv::saveShot(image, QStringLiteral("devicerow"));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(0, 60), kFrame, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(153, 20), kFrame, 2));
    EXPECT_TRUE(
        testenv::hasColorAt(image, QPoint(chooser->width() / 2, chooser->height() - 1), kFrame, 2));
    // Entry 1 (y 65..96 in the dialog) selected; entries 0 and 2 white.
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(6, 33 + 32 + 16), kSelected, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(6, 33 + 16), Qt::white, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(6, 33 + 64 + 16), Qt::white, 2));
    EXPECT_EQ(changes.count(), 0);

    ASSERT_TRUE(uidrive::clickUntil([&] { return entry(1); }, [&] { return changes.count() > 0; }));
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("dev-1"));
    EXPECT_EQ(changes.at(0).at(1).toString(), QStringLiteral("s2"));
    ASSERT_TRUE(uidrive::clickUntil([&] { return entry(2); }, [&] { return changes.count() > 1; }));
    EXPECT_EQ(changes.at(1).at(1).toString(), QStringLiteral("s3"));
    EXPECT_TRUE(chooser->isVisible());

    // A click outside the pop-up closes it, and reports nothing.
    ASSERT_TRUE(uidrive::clickUntil([&] { return host.mapToGlobal(QPoint(600, 450)); },
                                    [&] { return !chooser->isVisible(); }));
    EXPECT_EQ(changes.count(), 2);
}

// Compact mode under a button: 104 px wide, 24-px entries, no title, the caller's selection
// with the check mark on white and the entry under the mouse in light blue.
TEST_F(ChooserScreenTest, CompactModeUnderAButton) {
    KXArrayList<KXWZorvaChannel_s> channels;
    const char* names[] = {"Device itself", "NVR of the east building, floor 3", "Cloud"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new KXWZorvaChannel_s{};
        std::snprintf(r->szDevId, sizeof(r->szDevId), "storage-%d", i);
        std::snprintf(r->szDeviceName, sizeof(r->szDeviceName), "%s", names[i]);
        channels.Add(r);
    }
    ASSERT_EQ(chooser->setStorageList(channels), 3);
    chooser->setItemSelected(0, true);
    QSignalSpy changes(chooser, &SelectStoragePositionDialog::signalCurrentStorageChanged);
    popUpAt(button->mapToGlobal(QPoint(0, button->height())));
    EXPECT_EQ(chooser->size(), QSize(104, 3 * 24 + 8));

    const QPoint hover = entry(2);
    uidrive::xdotool({"mousemove", QString::number(hover.x()), QString::number(hover.y())});
    ASSERT_TRUE(uidrive::waitUntil([&] {
        const QImage image = shot();
        return testenv::colorNear(
            testenv::colorAt(image, chooser->mapFromGlobal(hover) + QPoint(-40, 0)), kSelected, 2);
    }));
    const QImage image = shot();
    testenv::saveShot(image, QStringLiteral("compact"));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(0, 20), kFrame, 2));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(103, 20), kFrame, 2));
    // The selected first entry stays white (its mark on the right), the second plain white.
    const QPoint first = chooser->mapFromGlobal(entry(0));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(first.x() - 45, first.y()), Qt::white, 2));
    EXPECT_FALSE(testenv::hasColorAt(image, QPoint(first.x() - 45, first.y() + 24), kSelected, 2));
    // The long name fits the list with an ellipsis.
    EXPECT_TRUE(list->item(1)->text().contains(QChar(0x2026)));
    EXPECT_EQ(changes.count(), 0);

    ASSERT_TRUE(uidrive::clickUntil([&] { return entry(1); }, [&] { return changes.count() > 0; }));
    EXPECT_EQ(changes.at(0).at(0).toString(), QString());
    EXPECT_EQ(changes.at(0).at(1).toString(), QStringLiteral("storage-1"));
}

}  // namespace
