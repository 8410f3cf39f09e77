// The storage chooser offscreen: its form, device-row mode from a device tree row (roles
// 270 and 273-275), compact mode from both kinds of server records with whole 64-character ids
// and 128-character names, and which changes of the current entry are reported.
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "tests/ui/client_resources.h"
#include "ui/playback/selectstoragepositiondialog.h"

namespace {

constexpr int kStorageId = 274;

struct RowData {
    QString deviceId;
    QString current;
    QStringList ids;
    QStringList names;
};

class ChooserTest : public testing::Test {
protected:
    void SetUp() override {
        initClientResources();
        parent.resize(400, 300);
        chooser = new SelectStoragePositionDialog(&parent);
        list = chooser->findChild<QListWidget*>(QStringLiteral("listWidget"));
        title = chooser->findChild<QLabel*>(QStringLiteral("labelTitle"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(title, nullptr);
    }
    QModelIndex row(const RowData& data) {
        auto* item = new QStandardItem(QStringLiteral("device"));
        item->setData(data.deviceId, 270);
        item->setData(data.current, 273);
        item->setData(data.ids, 274);
        item->setData(data.names, 275);
        model.appendRow(item);
        return item->index();
    }
    QList<bool> selection() const {
        QList<bool> out;
        for (int i = 0; i < list->count(); ++i) {
            out << list->item(i)->isSelected();
        }
        return out;
    }
    QStringList storageIds() const {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) {
            out << list->item(i)->data(kStorageId).toString();
        }
        return out;
    }
    void click(int i) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(i)).center());
    }

    QWidget parent;
    QStandardItemModel model;
    SelectStoragePositionDialog* chooser = nullptr;
    QListWidget* list = nullptr;
    QLabel* title = nullptr;
};

// Fills a record's two text fields to the brim: no terminating zero when the text fills it.
template <typename Record, size_t I, size_t N>
Record* record(char (Record::*id)[I], char (Record::*name)[N], const QByteArray& idText,
               const QByteArray& nameText) {
    auto* r = new Record{};
    std::memcpy(r->*id, idText.constData(), std::min<size_t>(I, size_t(idText.size())));
    std::memcpy(r->*name, nameText.constData(), std::min<size_t>(N, size_t(nameText.size())));
    return r;
}

// The form: a frameless pop-up 154 px wide with a grey frame, the title and the list.
TEST_F(ChooserTest, Form) {
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("SelectStoragePositionDialog"));
    EXPECT_TRUE(chooser->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(chooser->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(chooser->minimumWidth(), 154);
    EXPECT_EQ(chooser->maximumWidth(), 154);
    EXPECT_EQ(chooser->layout()->contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_TRUE(chooser->styleSheet().contains(QStringLiteral("1px solid #CCCCCC")));
    EXPECT_EQ(title->size(), QSize(154, 32));
    EXPECT_EQ(title->text(), QString::fromUtf8("选择要回放的存储位置"));
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(chooser->deviceId().isEmpty());
    EXPECT_NE(chooser->loadingOverlay(), nullptr);
}

// Device-row mode from rows of the device tree: heights, selection of the current storage and
// the ids kept per entry, lists of unequal length included.
TEST_F(ChooserTest, DeviceRowMode) {
    struct Case {
        const char* what;
        RowData data;
        int height;
        QList<bool> selected;
        QStringList ids;
    };
    const QString longName =
        QStringLiteral("Storage ") + QString(60, QLatin1Char('x')) + QStringLiteral(" rack 7 end");
    const Case cases[] = {
        {"three, the second current",
         {"dev-1", "b", {"a", "b", "c"}, {"Device", "NVR hall", "NVR yard"}},
         96,
         {false, true, false},
         {"a", "b", "c"}},
        {"current not listed",
         {"dev-2", "z", {"a", "b"}, {"one", "two"}},
         64,
         {false, false},
         {"a", "b"}},
        {"no storages", {"dev-3", "a", {}, {}}, 0, {}, {}},
        {"fewer ids than names",
         {"dev-4", "", {"a"}, {"one", "two"}},
         64,
         {false, true},
         {"a", ""}},
        {"more ids than names", {"dev-5", "c", {"a", "b", "c"}, {"one"}}, 32, {false}, {"a"}},
        {"long name", {"dev-6", "s", {"s"}, {longName}}, 32, {true}, {"s"}},
    };
    QSignalSpy changes(chooser, &SelectStoragePositionDialog::signalCurrentStorageChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooser->setDeviceIndex(row(c.data));
        EXPECT_EQ(chooser->deviceId(), c.data.deviceId);
        EXPECT_EQ(list->height(), c.height);
        // The dialog fits title and list, with no gap however few the entries.
        EXPECT_EQ(chooser->height(), 1 + 32 + c.height + 1);
        EXPECT_TRUE(title->isVisibleTo(chooser));
        EXPECT_EQ(selection(), c.selected);
        EXPECT_EQ(storageIds(), c.ids);
        EXPECT_EQ(list->currentItem(), nullptr);
        for (int i = 0; i < list->count(); ++i) {
            const QString name = c.data.names.at(i);
            EXPECT_EQ(list->item(i)->toolTip(), name);
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->item(i)->text()), 154 - 16);
        }
    }
    // The long name keeps its start and end around an ellipsis in the middle.
    const QString shown = list->item(0)->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Storage xx")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("rack 7 end")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(list->font().pixelSize(), 12);
    EXPECT_EQ(changes.count(), 0);
}

// Only a change of the current entry to another storage id is reported: the first click after a
// refill even on the entry already selected, never a repeat of the same id or a selection.
TEST_F(ChooserTest, CurrentEntryChanges) {
    QSignalSpy changes(chooser, &SelectStoragePositionDialog::signalCurrentStorageChanged);
    chooser->setDeviceIndex(
        row({"dev-1", "b", {"a", "b", "b", "c"}, {"Device", "NVR", "NVR again", "Other"}}));
    chooser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    EXPECT_EQ(changes.count(), 0);

    click(1);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("dev-1"));
    EXPECT_EQ(changes.at(0).at(1).toString(), QStringLiteral("b"));
    click(2);
    EXPECT_EQ(changes.count(), 1);
    chooser->setItemSelected(3, true);
    chooser->setItemSelected(0, false);
    chooser->setItemSelected(9, true);
    chooser->setItemSelected(-1, true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(list->item(3)->isSelected());
    EXPECT_EQ(list->currentRow(), 2);
    click(0);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(1).toString(), QStringLiteral("a"));

    // A refill leaves no current entry; the selected one clicked first is reported again.
    chooser->setDeviceIndex(row({"dev-1", "a", {"a", "b"}, {"Device", "NVR"}}));
    EXPECT_EQ(list->currentItem(), nullptr);
    EXPECT_EQ(changes.count(), 2);
    click(0);
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.at(2).at(1).toString(), QStringLiteral("a"));

    chooser->clearStorageList();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(changes.count(), 3);
    // The slot itself: nothing without a current entry, the id against an empty one without a
    // previous entry.
    QListWidgetItem lone;
    lone.setData(kStorageId, QStringLiteral("q"));
    chooser->slotCurrentItemChanged(nullptr, &lone);
    EXPECT_EQ(changes.count(), 3);
    chooser->slotCurrentItemChanged(&lone, nullptr);
    ASSERT_EQ(changes.count(), 4);
    EXPECT_EQ(changes.at(3).at(1).toString(), QStringLiteral("q"));
}

// Compact mode from either record list: whole 64-character ids, names of 128 characters elided
// in the middle to 72 px with the whole name as tooltip, the 102 x 24n list in a 104-px dialog,
// no title, nothing selected, and an empty device id in what it reports.
TEST_F(ChooserTest, CompactModeBothRecordKinds) {
    const QByteArray id1 = QByteArray(60, 'A') + "0001";
    const QByteArray id2 = QByteArray(60, 'A') + "0002";
    const QByteArray name1 = "Storage " + QByteArray(110, 'n') + " end 00001";
    const QByteArray name2 = QByteArray("存储 ") + QByteArray(20, 'm');
    ASSERT_EQ(id1.size(), 64);
    ASSERT_EQ(name1.size(), 128);

    KXArrayList<KXWZorvaChannel_s> channels;
    channels.Add(record(&KXWZorvaChannel_s::szDevId, &KXWZorvaChannel_s::szDeviceName, id1, name1));
    channels.Add(record(&KXWZorvaChannel_s::szDevId, &KXWZorvaChannel_s::szDeviceName, id2, name2));
    channels.Add(record(&KXWZorvaChannel_s::szDevId, &KXWZorvaChannel_s::szDeviceName,
                        QByteArray("s3"), QByteArray("Short")));
    KXArrayList<KXWZorvaRecordUnionDevice_s> linked;
    linked.Add(record(&KXWZorvaRecordUnionDevice_s::unionDevId,
                      &KXWZorvaRecordUnionDevice_s::unionDevName, id2, name1));
    linked.Add(record(&KXWZorvaRecordUnionDevice_s::unionDevId,
                      &KXWZorvaRecordUnionDevice_s::unionDevName, id1, name2));

    QSignalSpy changes(chooser, &SelectStoragePositionDialog::signalCurrentStorageChanged);
    struct Case {
        const char* what;
        std::function<int()> fill;
        QStringList ids;
        QStringList names;
    };
    const Case cases[] = {
        {"channels",
         [&] { return chooser->setStorageList(channels); },
         {QString::fromLatin1(id1), QString::fromLatin1(id2), QStringLiteral("s3")},
         {QString::fromUtf8(name1), QString::fromUtf8(name2), QStringLiteral("Short")}},
        {"linked devices",
         [&] { return chooser->setStorageList(linked); },
         {QString::fromLatin1(id2), QString::fromLatin1(id1)},
         {QString::fromUtf8(name1), QString::fromUtf8(name2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.fill(), c.ids.size());
        const int n = c.ids.size();
        EXPECT_FALSE(title->isVisibleTo(chooser));
        EXPECT_EQ(list->size(), QSize(102, 24 * n));
        EXPECT_EQ(chooser->size(), QSize(104, 24 * n + 8));
        EXPECT_EQ(storageIds(), c.ids);
        EXPECT_FALSE(selection().contains(true));
        for (int i = 0; i < n; ++i) {
            QListWidgetItem* item = list->item(i);
            EXPECT_EQ(item->toolTip(), c.names.at(i));
            EXPECT_LE(list->fontMetrics().horizontalAdvance(item->text()), 72);
        }
        EXPECT_TRUE(list->item(0)->text().startsWith(QStringLiteral("Stor")));
        EXPECT_TRUE(list->item(0)->text().contains(QChar(0x2026)));
        EXPECT_EQ(list->item(0)->data(Qt::DisplayRole).toString().right(2), QStringLiteral("01"));
    }
    EXPECT_EQ(list->font().pixelSize(), 12);

    // The caller selects the current entry; a click on another reports it with no device id.
    chooser->setItemSelected(0, true);
    EXPECT_EQ(selection(), (QList<bool>{true, false}));
    EXPECT_EQ(changes.count(), 0);
    chooser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    click(1);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QString());
    EXPECT_EQ(changes.at(0).at(1).toString(), QString::fromLatin1(id1));

    // Filled from a device row before, the same instance keeps that device id.
    chooser->setDeviceIndex(row({"dev-9", "a", {"a"}, {"Device"}}));
    chooser->setStorageList(channels);
    click(2);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("dev-9"));
    EXPECT_EQ(changes.at(1).at(1).toString(), QStringLiteral("s3"));

    KXArrayList<KXWZorvaChannel_s> none;
    EXPECT_EQ(chooser->setStorageList(none), 0);
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(chooser->size(), QSize(104, 8));
}

}  // namespace
