// The cloud event grid, its hour column and the progress bar on an X server with openbox:
// screenshots of the grid outside and inside batch editing and of the bar with its jump
// tooltip, probed where the tiles and boxes sit; a real drag of the handle and real clicks on
// a tile's check box and an hour box, through xdotool.
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QTreeView>

#include <memory>

#include <gtest/gtest.h>

#include "support/qt_screenshots.h"
#include "tests/ui/playback/cloudstorage_support.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/kit/kxslider.h"
#include "ui/playback/playbackcloudstoragedelegate.h"
#include "ui/playback/playbackplaycontrolwidget.h"
#include "ui/playback/playbacktimeindicatorwidget.h"

namespace {

using cloudtest::Model;

// Colours the plain shot is probed for. The playing frame is matched with a tolerance of 10, the
// failed icon with the looser 40.
const QColor kPlayingBlue(0x33, 0xA0, 0xFF);
const QColor kFailedRed(0xEB, 0x5E, 0x54);

// Later passes pick up events that handlers in earlier passes have queued. The 300 ms wait then
// gives timers, the X server and the window manager time to act before a grab or a click.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    QTest::qWait(300);
}

// Turns one coordinate, not a pair, into text, because xdotool receives its arguments as strings.
QString screenPoint(int value) {
    return QString::number(value);
}

// Puts the hour column and the tile view side by side in one window and fills them with fixed
// data. Layout and parent ownership tie the widgets to m_page, so the raw pointers are valid just
// as long as it lives.
class CloudGridScreenTest : public testing::Test {
protected:
    void SetUp() override {
        // Writes snap0.jpg and snap1.jpg, whose paths fill() hands to the tiles, so this has to
        // come before fill().
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(m_thumbs.makeJpeg(QStringLiteral("snap%1.jpg").arg(i)));
        }
        m_page = std::make_unique<QWidget>();
        m_page->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
        auto* layout = new QHBoxLayout(m_page.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_column = new PlaybackTimeIndicatorWidget(m_page.get());
        m_view = new QTreeView(m_page.get());
        // An undecorated root leaves column 0 without indentation. With it, visualRect() would
        // start further right there and the offsets taken from thumbnail() would miss.
        m_view->setRootIsDecorated(false);
        m_view->setItemsExpandable(false);
        m_view->setUniformRowHeights(true);
        m_view->header()->hide();
        m_view->setFrameShape(QFrame::NoFrame);
        m_view->setMouseTracking(true);
        // The tiles show their own states; the view's selection and focus would veil them.
        m_view->setSelectionMode(QAbstractItemView::NoSelection);
        m_view->setFocusPolicy(Qt::NoFocus);
        m_view->setFixedSize(4 * 166, 476);
        m_model = new Model(m_view);
        m_model->setColumnCount(4);
        m_view->setModel(m_model);
        m_delegate = new PlaybackCloudStorageDelegate(m_view);
        m_view->setItemDelegate(m_delegate);
        // The delegate has no view of its own to repaint, so its request for an index is passed on
        // as an update of that cell. With m_view as context, the connection ends when the view is
        // destroyed.
        QObject::connect(m_delegate, &PlaybackCloudStorageDelegate::signalNeedUpdate, m_view,
                         [this](const QModelIndex& index) { m_view->update(index); });
        layout->addWidget(m_column);
        layout->addWidget(m_view);
        fill();
        // The column at its widest (94), beside four 166-pixel columns.
        m_page->resize(94 + 4 * 166, 476);
        m_page->move(100, 100);
        m_page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_page.get()));
        for (int column = 0; column < 4; ++column) {
            m_view->setColumnWidth(column, 166);
        }
        // Each hour is paired with the top of its first row: hour 9 with row 0, hour 10 with row
        // 2, which is 0 and 240 for rows 120 pixels high. The tops are read after the window is
        // exposed, when the rows are laid out. They can be used in the column unchanged because
        // both widgets start at the same height in a layout without margins.
        m_column->setHours({9, 10});
        m_column->showHours({{9, m_view->visualRect(m_model->index(0, 0)).top()},
                             {10, m_view->visualRect(m_model->index(2, 0)).top()}});
        settle();
    }
    // Eight tiles over two hours: five at 9 o'clock (rows 0 and 1), three at 10 (row 2).
    void fill() {
        const QString loading = QStringLiteral(":/ZorvaUtility/Resources/Cloudvideo Loading.png");
        const QString failed = QStringLiteral(":/ZorvaUtility/Resources/Cloudvideo Failed.png");
        struct Tile {
            int row, column, hour;
            const char* start;
            QString thumbnail;
        } tiles[] = {
            {0, 0, 9, "09:02:11", m_thumbs.path("snap0.jpg")},
            {0, 1, 9, "09:15:40", m_thumbs.path("snap1.jpg")},
            {0, 2, 9, "09:31:05", m_thumbs.path("snap0.jpg")},
            {0, 3, 9, "09:44:52", loading},
            {1, 0, 9, "09:58:20", failed},
            {2, 0, 10, "10:05:33", m_thumbs.path("snap1.jpg")},
            {2, 1, 10, "10:21:09", m_thumbs.path("snap0.jpg")},
            {2, 2, 10, "10:47:30", m_thumbs.path("snap1.jpg")},
        };
        // The numeric start is independent of the printed time. It grows by 600000 per tile, so
        // the eight tiles get eight different values, the last being 1704075000000.
        qint64 start = 1704070800000LL;
        for (const Tile& t : tiles) {
            cloudtest::putTile(*m_model, t.row, t.column, t.hour, t.thumbnail,
                               QLatin1String(t.start), start);
            m_model->setItemData(t.row, t.column, Qt::SizeHintRole, QSize(166, 120));
            start += 600000;
        }
        // Rows' short ends still need a height.
        m_model->setItemData(1, 3, Qt::SizeHintRole, QSize(166, 120));
        m_model->setItemData(2, 3, Qt::SizeHintRole, QSize(166, 120));
        // The plain shot looks for the blue frame on tile (0, 1) and for the red icon on tile (2,
        // 1), so these two states must stay in step with that test.
        m_model->setItemData(0, 1, Model::kPlayStateRole, 1);
        m_model->setItemData(0, 2, Model::kDownloadStateRole, 2);
        m_model->setItemData(2, 1, Model::kDownloadStateRole, 5);
        m_model->setItemData(2, 2, Model::kDownloadStateRole, 3);
    }
    // Cells without an event, such as (1, 1) or (2, 3), are skipped and get no box. The hour boxes
    // are switched together with the tiles, which lets the test click one afterwards.
    void setBatch(bool on) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            for (int column = 0; column < 4; ++column) {
                if (m_model->itemData(row, column, Model::kHasEventRole).toBool()) {
                    m_model->setItemData(row, column, Model::kCheckBoxShownRole, on);
                }
            }
        }
        m_column->setAllEnabled(on);
        m_view->viewport()->update();
        settle();
    }
    // Cuts the window out of a grab of the whole screen, decoration included, so pixel (0, 0) is
    // the corner of the frame and not of the page. Points for this image therefore go through
    // inShot().
    QImage shot(const QString& tag) {
        settle();
        const QImage image = testenv::grabScreen().copy(m_page->frameGeometry());
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    // A point of the view's viewport in the page's shot and on the screen.
    QPoint inShot(QPoint viewportPoint) const {
        // Adds the width of the window decoration to the position inside the page. With a border
        // of 1 and a title bar of 20, viewport point (0, 0) of a view at x = 94 becomes (95, 20).
        return m_view->viewport()->mapTo(m_page.get(), viewportPoint) +
               (m_page->geometry().topLeft() - m_page->frameGeometry().topLeft());
    }
    QPoint onScreen(QPoint viewportPoint) const {
        return m_view->viewport()->mapToGlobal(viewportPoint);
    }
    // The picture area of a tile in viewport coordinates: 12 pixels below the cell's top, 160 by
    // 90. For tile (0, 1) with 166-pixel columns that is x = 166, y = 12. Pass its points through
    // inShot() or onScreen() before use.
    QRect thumbnail(int row, int column) const {
        const QRect cell = m_view->visualRect(m_model->index(row, column));
        return QRect(cell.x(), cell.y() + 12, 160, 90);
    }
    // Finds a box by its label, which has no leading zero ("9:00"). Hidden boxes are found too,
    // which the check on hour 11 relies on; an hour without a box gives null.
    QCheckBox* hourBox(int hour) const {
        for (QCheckBox* box : m_column->findChildren<QCheckBox*>()) {
            if (box->text() == QStringLiteral("%1:00").arg(hour)) {
                return box;
            }
        }
        return nullptr;
    }

    // Declared before m_page, so the texts and the picture files are destroyed after the widgets
    // that use them.
    cloudtest::Texts m_texts;
    cloudtest::Thumbnails m_thumbs;
    std::unique_ptr<QWidget> m_page;
    PlaybackTimeIndicatorWidget* m_column = nullptr;
    QTreeView* m_view = nullptr;
    Model* m_model = nullptr;
    PlaybackCloudStorageDelegate* m_delegate = nullptr;
};

TEST_F(CloudGridScreenTest, GridOutsideAndInsideBatchEditing) {
    // Outside batch editing: tiles with thumbnails, the playing frame, the failed icon, hour
    // markers 9 and 10 beside rows 0 and 2 and no check boxes; inside, a box on every tile,
    // and a real click on one box checks it.
    const QImage plain = shot(QStringLiteral("plain"));
    const QRect playing = thumbnail(0, 1);
    // Probes the middle of the thumbnail's top edge, 80 of 160 pixels along, where the playing
    // frame runs.
    EXPECT_TRUE(testenv::hasColorAt(plain, inShot(QPoint(playing.x() + 80, playing.y())),
                                    kPlayingBlue, 10));
    const QRect failedTile = thumbnail(2, 1);
    // The square has 256 pixels, so a share above 0.2 means at least 52 of them are close to the
    // red.
    EXPECT_GT(testenv::colorShare(
                  plain, QRect(inShot(QPoint(failedTile.x() + 4, failedTile.y())), QSize(16, 16)),
                  kFailedRed, 40),
              0.2);
    EXPECT_TRUE(hourBox(9)->isVisible());
    EXPECT_TRUE(hourBox(10)->isVisible());
    // Hour 11 was not given to setHours(), so its box has to stay hidden.
    EXPECT_FALSE(hourBox(11)->isVisible());
    EXPECT_EQ(hourBox(10)->y(), m_view->visualRect(m_model->index(2, 0)).top() + 9);
    // No check box drawn at (x + 140, y + 4): the thumbnail shows there.
    const QRect first = thumbnail(0, 0);
    // Kept from the plain shot to be compared with the same 16 by 16 pixels once batch editing is
    // on.
    const QImage boxArea =
        plain.copy(QRect(inShot(QPoint(first.x() + 140, first.y() + 4)), QSize(16, 16)));

    setBatch(true);
    QSignalSpy boxClicks(m_delegate, &PlaybackCloudStorageDelegate::signalCheckboxClick);
    // Centre of the box: its corner at (140, 4) plus half of its 16 pixels gives (148, 12).
    const QPoint boxCentre = onScreen(QPoint(first.x() + 148, first.y() + 12));
    uidrive::xdotool({"mousemove", screenPoint(boxCentre.x()), screenPoint(boxCentre.y())});
    settle();
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return boxClicks.count() == 1; }));
    // The fixture connects nothing to signalCheckboxClick, so the checked role has to be set
    // without help from the test.
    EXPECT_TRUE(m_model->itemData(0, 0, Model::kCheckedRole).toBool());

    QSignalSpy hourClicks(m_column, &PlaybackTimeIndicatorWidget::signalSetRecordCheckedInHour);
    // Aims near the left edge, at the box's indicator, not at the middle of the widget.
    const QPoint hourCentre = hourBox(10)->mapToGlobal(QPoint(8, 9));
    uidrive::xdotool({"mousemove", screenPoint(hourCentre.x()), screenPoint(hourCentre.y())});
    uidrive::xdotool({"click", "1"});
    ASSERT_TRUE(uidrive::waitUntil([&] { return hourClicks.count() == 1; }));
    EXPECT_EQ(hourClicks.at(0).at(0).toInt(), 10);
    EXPECT_TRUE(hourClicks.at(0).at(1).toBool());
    // Move away so that no hover veil covers the shot's probes.
    uidrive::xdotool({"mousemove", "20", "20"});
    m_view->viewport()->update();
    const QImage batch = shot(QStringLiteral("batch"));
    const QImage boxNow =
        batch.copy(QRect(inShot(QPoint(first.x() + 140, first.y() + 4)), QSize(16, 16)));
    // Any differing pixel satisfies this, so a hover effect left on the tile would pass for a
    // drawn box.
    EXPECT_NE(boxNow, boxArea);
}

// Holds the texts in the fixture so that they exist before the bar, a local of the test body, and
// outlive it.
class ProgressBarScreenTest : public testing::Test {
protected:
    cloudtest::Texts m_texts;
};

TEST_F(ProgressBarScreenTest, MidPlayWithJumpTooltipAndRealDrag) {
    // The bar mid-play, the tooltip after a real pointer move, then a real drag of the handle
    // that reports the press and the release.
    PlaybackPlayControlWidget bar;
    bar.move(200, 300);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto* slider = bar.findChild<KXSlider*>(QStringLiteral("timeSlider"));
    ASSERT_NE(slider, nullptr);
    // 391 seconds is 6 min 31 s and 150 seconds is 2 min 30 s, the two times the label is checked
    // for below.
    bar.setTotalSeconds(391);
    bar.setCurrentSecond(150);
    settle();
    // Three quarters along is well away from the handle, which stands at about 38 percent (150 of
    // 391). No button is pressed, so the move alone has to bring up the tooltip.
    const QPoint over = slider->mapToGlobal(QPoint(slider->width() * 3 / 4, slider->height() / 2));
    uidrive::xdotool({"mousemove", screenPoint(over.x()), screenPoint(over.y())});
    ASSERT_TRUE(uidrive::waitUntil([] { return !QToolTip::text().isEmpty(); }));
    EXPECT_TRUE(QToolTip::text().startsWith(QString::fromUtf8("跳转到")));
    settle();
    // The tooltip is a window of its own, so a grab of the bar alone would not contain it.
    const QImage screen = testenv::grabScreen();
    const QRect area(bar.frameGeometry().topLeft() - QPoint(10, 10), QSize(800, 90));
    EXPECT_FALSE(testenv::saveShot(screen.copy(area), QStringLiteral("tooltip")).isEmpty());
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("labelTime"))->text(),
              QStringLiteral("00:02:30/00:06:31"));

    // Created after the position is set and the pointer has hovered, so the count of two stands
    // for the press and the release.
    QSignalSpy moved(&bar, &PlaybackPlayControlWidget::signalSliderMoved);
    // QSlider's initStyleOption() is protected, so the option is filled by hand. Without the range
    // and position the style would compute the handle's place for an empty range, and the drag
    // would start beside the handle.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QPoint handle = slider->mapToGlobal(
        slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center());
    uidrive::drag(handle, handle + QPoint(150, 0));
    ASSERT_TRUE(uidrive::waitUntil([&] { return moved.count() == 2; }));
    // The drag goes 150 pixels to the right, so the release must report a later second than the
    // press, and the slider must stay at that value.
    EXPECT_GT(moved.at(1).at(0).toInt(), moved.at(0).at(0).toInt());
    EXPECT_EQ(moved.at(1).at(0).toInt(), slider->value());
}

}  // namespace
