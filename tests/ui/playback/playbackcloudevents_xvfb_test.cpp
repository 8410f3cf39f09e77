// The playback page's cloud event list on an X server with openbox: the record menu opened with
// a real right click and its delete confirmed, and screenshots of the grid with thumbnails and a
// record playing, of batch editing, of the delete confirmation and of the page of a device
// without the service.
#include "playback/playbackcloudevents_fixture.h"

#include <QLabel>

#include "playback/cloudstorage_support.h"
#include "support/qt_screenshots.h"
#include "tests/ui/xdotool_drive.h"
#include "support/gui_stall_detector.h"

namespace {

using cloudeventstest::CloudEventsTest;
using cloudeventstest::kDevice;
using cloudeventstest::kHuman;
using cloudeventstest::Model;
using cloudeventstest::record;
using playbackcontrolstest::key;
using videowalltest::part;

void shot(const QImage& image, const char* tag) {
    EXPECT_FALSE(testenv::saveShot(image, QString::fromLatin1(tag)).isEmpty()) << tag;
}

class CloudEventsScreenTest : public CloudEventsTest {
protected:
    void SetUp() override {
        CloudEventsTest::SetUp();
        texts = std::make_unique<cloudtest::Texts>();
        parent = std::make_unique<QWidget>();
        parent->resize(1180, 720);
        page->setParent(parent.get());
        page->move(0, 0);
        page->resize(1180, 720);
        parent->show();
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get(), 10000));
        ASSERT_TRUE(uidrive::settleAt(parent.get(), QPoint(20, 20)));
        settle();
    }
    void TearDown() override {
        page->cloudRecordMenu()->hide();
        page->setParent(nullptr);
        parent.reset();
        texts.reset();
        CloudEventsTest::TearDown();
    }
    // The day with a picture for every record, the list unfolded.
    void openPictured(const std::vector<KXWCloudStorageEvent_s>& records) {
        ASSERT_TRUE(pictures.makeJpeg(QStringLiteral("thumb.jpg")));
        for (const KXWCloudStorageEvent_s& r : records) {
            api()
                .coreObjects()
                .cloudSnapshots[std::string(kDevice) + "|" + std::to_string(r.lTimestamp)] =
                pictures.path(QStringLiteral("thumb.jpg")).toStdString();
        }
        prepare();
        QTest::mouseClick(button("btnExpand"), Qt::LeftButton);
        search();
        answerList(records);
        settle();
    }
    QPoint globalTile(const QModelIndex& index) {
        return view->viewport()->mapToGlobal(tileCentre(index));
    }

    std::unique_ptr<cloudtest::Texts> texts;
    cloudtest::Thumbnails pictures;
    std::unique_ptr<QWidget> parent;
};

std::vector<KXWCloudStorageEvent_s> aDay() {
    return {record(8, 0, 95),   record(8, 12, 40),        record(8, 30, 75), record(8, 41, 20),
            record(8, 55, 33),  record(9, 3, 61, kHuman), record(9, 40, 18), record(11, 2, 240),
            record(11, 20, 64), record(13, 7, 30)};
}

TEST_F(CloudEventsScreenTest, RealRightClickOpensTheMenuAtThePointerAndDeletes) {
    // A right click on the second tile: the menu opens where the pointer is, with both actions
    // on; its delete, clicked, asks first and sends the record.
    openPictured(aDay());
    QMenu* menu = page->cloudRecordMenu();
    const QPoint pointer = globalTile(cell(0, 1));
    ASSERT_TRUE(uidrive::clickUntil([&] { return globalTile(cell(0, 1)); },
                                    [&] { return menu->isVisible(); }, 3));
    EXPECT_LE((menu->geometry().topLeft() - pointer).manhattanLength(), 4);
    for (QAction* action : menu->actions()) {
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_EQ(view->currentIndex(), cell(0, 1));
    QTest::qWait(200);
    shot(testenv::grabScreen(), "cloud_record_menu");

    QAction* remove = menu->findChild<QAction*>(QStringLiteral("actDeleteRecord"));
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(remove).center());
    downloadtest::DialogAnswer answer(1, page.get(), [](KXWarningDialog*) {
        QTest::qWait(300);
        shot(testenv::grabScreen(), "cloud_delete_confirmation");
    });
    uidrive::xdotool({"mousemove", QString::number(item.x()), QString::number(item.y())});
    QTest::qWait(100);
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return answer.seen().seen; }, 10000));
    EXPECT_EQ(answer.seen().text, key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TEXT"));
    settle();
    const auto sent = api().callsOf("ZorvaAppCloudDeleteEvents");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments[1], std::to_string(record(8, 12, 1).lTimestamp));
    post(page->cloudDeleteRequestId(), 0, 0, 0);
    uitest::dropToasts();
    EXPECT_EQ(grid().front().size(), 4u);
    EXPECT_EQ(cell(0, 1).data(Model::kStartMsRole).toLongLong(), record(8, 30, 1).lTimestamp);
}

TEST_F(CloudEventsScreenTest, GridPlayingBatchAndServicePages) {
    // The grid with thumbnails and the first record playing at 00:00:40 of 00:01:35; batch
    // editing with hour 8 checked; the page of a device without the service.
    openPictured(aDay());
    ASSERT_TRUE(cell(0, 0).data(Model::kThumbnailSettledRole).toBool());
    script(0, 2, 10, 0, record(8, 0, 1).lTimestamp / 1000 + 40);
    status(0, 2);
    emit wall->signalPlayingTime(0, record(8, 0, 1).lTimestamp / 1000 + 40, 2);
    settle();
    QTest::qWait(300);
    const QImage playing = testenv::grabWidget(page.get());
    shot(playing, "cloud_grid_playing");
    auto* bar = part<QLabel>(page.get(), "labelTime");
    EXPECT_EQ(bar->text(), QStringLiteral("00:00:40/00:01:35"));
    // The playing tile's frame is the blue of play.
    const QRect tile = view->visualRect(cell(0, 0));
    const QPoint frame = view->viewport()->mapTo(page.get(), tile.topLeft() + QPoint(80, 12));
    EXPECT_TRUE(testenv::hasColorAt(playing, frame, QColor(0x33, 0xA0, 0xFF), 8));

    QTest::mouseClick(button("btnBatchEdit"), Qt::LeftButton);
    settle();
    QCheckBox* eight = nullptr;
    for (QCheckBox* box : hours->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("8:00")) {
            eight = box;
        }
    }
    ASSERT_NE(eight, nullptr);
    ASSERT_TRUE(uidrive::clickUntil([&] { return eight->mapToGlobal(QPoint(8, 9)); },
                                    [&] { return eight->isChecked(); }));
    settle();
    EXPECT_EQ(part<QLabel>(page.get(), "labelSelectedNum")->text(),
              key("ZORVAAPP_CLOUD_STORAGE_SELECTED_RECORD_NUM").arg(5));
    QTest::qWait(300);
    shot(testenv::grabWidget(page.get()), "cloud_batch_hour_checked");

    QTest::mouseClick(button("btnComplete"), Qt::LeftButton);
    QTest::mouseClick(part<QAbstractButton>(page.get(), "btnStop"), Qt::LeftButton);
    settle();
    KXWZorvaMonitorDevice_s service{};
    service.iStorageStatus = 0;
    ASSERT_EQ(0, cache.SetStorageInfo(kDevice, &service, 1));
    search();
    EXPECT_EQ(statusPages->currentIndex(), 3);
    EXPECT_TRUE(api().callsOf("ZorvaAppCloudGetEventListOneDay").empty());
    QTest::qWait(300);
    shot(testenv::grabWidget(page.get()), "cloud_service_not_in_use");
}

TEST_F(CloudEventsScreenTest, PartlyRefusedDeleteKeepsTheRefusedTiles) {
    // Hour 11's two records checked with a real click on the hour box and deleted; the server
    // refuses the second, which the core keeps: the toast names one not deleted and the grid
    // still shows it beside hour 13's.
    openPictured(aDay());
    QTest::mouseClick(button("btnBatchEdit"), Qt::LeftButton);
    settle();
    QCheckBox* eleven = nullptr;
    for (QCheckBox* box : hours->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("11:00")) {
            eleven = box;
        }
    }
    ASSERT_NE(eleven, nullptr);
    ASSERT_TRUE(uidrive::clickUntil([&] { return eleven->mapToGlobal(QPoint(8, 9)); },
                                    [&] { return eleven->isChecked(); }));
    settle();
    {
        downloadtest::DialogAnswer answer(1, page.get());
        QTest::mouseClick(button("btnDeleteRecord"), Qt::LeftButton);
        settle();
        ASSERT_TRUE(answer.seen().seen);
    }
    const auto sent = api().callsOf("ZorvaAppCloudDeleteEvents");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments.back(), "2");
    const int64_t deleted[] = {record(11, 2, 1).lTimestamp};
    ASSERT_EQ(0, cache.RemoveIndexes(kDevice, deleted, 1));
    post(page->cloudDeleteRequestId(), 0, 0, 1);
    const QString refused = key("ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_FAILED_NUM").arg(1);
    ASSERT_TRUE(uitest::toastShows(refused));
    settle();
    QTest::qWait(300);
    shot(testenv::grabScreen(), "cloud_delete_partly_refused");
    uitest::dropToasts();
    bool keptShown = false;
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            keptShown = keptShown || cell(r, c).data(Model::kStartMsRole).toLongLong() ==
                                         record(11, 20, 1).lTimestamp;
            EXPECT_NE(cell(r, c).data(Model::kStartMsRole).toLongLong(),
                      record(11, 2, 1).lTimestamp);
        }
    }
    EXPECT_TRUE(keptShown);
}

}  // namespace
