// The cloud tile painter: which cells get a tile, the thumbnail read by content, the states it
// draws, and what releases and moves on a tile report.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

#include "support/gui_stall_detector.h"
#include "support/qt_screenshots.h"
#include "tests/ui/playback/cloudstorage_support.h"
#include "ui/playback/playbackcloudstoragedelegate.h"

namespace {

using cloudtest::Model;

const QColor kGrey(245, 245, 245);
const QColor kPlayingBlue(0x33, 0xA0, 0xFF);
// Cell (r, c) of a grid of 166 x 120 cells.
QRect cellRect(int row, int column) {
    return QRect(column * 166, row * 120, 166, 120);
}
// The thumbnail of a cell: 160 x 90 from (x, y + 12).
QRect thumbnailOf(const QRect& cell) {
    return QRect(cell.x(), cell.y() + 12, 160, 90);
}

class CloudDelegateTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_thumbs.makePng());
        m_model.setColumnCount(3);
        m_view.setModel(&m_model);
        m_delegate = new PlaybackCloudStorageDelegate(&m_view);
    }
    void tile(int row, int column, const QString& thumbnail) {
        cloudtest::putTile(m_model, row, column, 9, thumbnail, QStringLiteral("09:00:00"));
    }
    // Paints the cells on white, each at its place in a 498 x 240 grid.
    QImage paint(const QList<QPoint>& cells) { return paintIn(cells, m_view.font()); }
    QImage paintIn(const QList<QPoint>& cells, const QFont& font) {
        QImage image(498, 240, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (const QPoint& cell : cells) {
            QStyleOptionViewItem option;
            option.initFrom(&m_view);
            option.font = font;
            option.rect = cellRect(cell.x(), cell.y());
            option.widget = &m_view;
            // Each tile judged by itself, as the view paints it in its own event.
            const testenv::ProductCall call("PlaybackCloudStorageDelegate::paint");
            m_delegate->paint(&painter, option, m_model.index(cell.x(), cell.y()));
        }
        return image;
    }
    void mouse(QEvent::Type type, QPoint at, int row, int column,
               Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(type, at, m_view.viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton
                          : type == QEvent::MouseMove        ? Qt::NoButton
                                                             : button,
                          Qt::NoModifier);
        QStyleOptionViewItem option;
        option.rect = cellRect(row, column);
        option.widget = &m_view;
        EXPECT_FALSE(m_delegate->editorEvent(&event, &m_model, option, m_model.index(row, column)));
    }

    cloudtest::Texts m_texts;
    cloudtest::Thumbnails m_thumbs;
    Model m_model;
    QTreeView m_view;
    PlaybackCloudStorageDelegate* m_delegate = nullptr;
};

TEST_F(CloudDelegateTest, NoStartTimeMeansNoTileAndNoMouse) {
    // A cell whose start (role 268) is 0, negative or missing paints no tile and ignores clicks.
    const QVariant starts[] = {QVariant(0LL), QVariant(-5LL), QVariant()};
    for (const QVariant& start : starts) {
        m_model.clear();
        tile(0, 0, m_thumbs.path("still.png"));
        m_model.setItemData(0, 0, Model::kStartMsRole, start);
        m_model.setItemData(0, 0, Model::kCheckBoxShownRole, true);
        const QImage image = paint({{0, 0}});
        EXPECT_EQ(testenv::colorShare(image, thumbnailOf(cellRect(0, 0)), Qt::white, 0), 1.0)
            << start.toLongLong();
        QSignalSpy left(m_delegate, &PlaybackCloudStorageDelegate::signalRecordLeftClick);
        QSignalSpy box(m_delegate, &PlaybackCloudStorageDelegate::signalCheckboxClick);
        QSignalSpy update(m_delegate, &PlaybackCloudStorageDelegate::signalNeedUpdate);
        mouse(QEvent::MouseMove, QPoint(80, 50), 0, 0);
        mouse(QEvent::MouseButtonRelease, QPoint(80, 50), 0, 0);
        mouse(QEvent::MouseButtonRelease, QPoint(148, 24), 0, 0);
        EXPECT_EQ(left.count() + box.count() + update.count(), 0);
        EXPECT_FALSE(m_model.itemData(0, 0, Model::kCheckedRole).toBool());
    }
}

TEST_F(CloudDelegateTest, ThumbnailIsReadByContent) {
    // A PNG named ".jpg" paints its picture; an unreadable file leaves the grey box.
    tile(0, 0, m_thumbs.path("png-as.jpg"));
    tile(0, 1, m_thumbs.path("missing.jpg"));
    QFile junk(m_thumbs.path("junk.jpg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture at all");
    junk.close();
    tile(0, 2, m_thumbs.path("junk.jpg"));
    const QImage image = paint({{0, 0}, {0, 1}, {0, 2}});
    testenv::saveShot(image);
    // Inside the outline, the picture's colours: far from the grey.
    const QRect inner = thumbnailOf(cellRect(0, 0)).adjusted(2, 2, -2, -2);
    EXPECT_LT(testenv::colorShare(image, inner, kGrey, 4), 0.2);
    for (int column : {1, 2}) {
        const QRect box = thumbnailOf(cellRect(0, column)).adjusted(2, 2, -2, -2);
        EXPECT_GT(testenv::colorShare(image, box, kGrey, 0), 0.99) << column;
    }
}

TEST_F(CloudDelegateTest, PlayingTileHasABlueFrameAndStateIcon) {
    // Play state 1 draws a 2-px #33A0FF frame; the download icon sits at (x + 4, y + 12).
    tile(0, 0, m_thumbs.path("still.png"));
    m_model.setItemData(0, 0, Model::kPlayStateRole, 1);
    m_model.setItemData(0, 0, Model::kDownloadStateRole, 5);
    tile(0, 1, m_thumbs.path("still.png"));
    const QImage image = paint({{0, 0}, {0, 1}});
    const QRect thumb = thumbnailOf(cellRect(0, 0));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(thumb.x() + 80, thumb.y()), kPlayingBlue, 8));
    EXPECT_TRUE(testenv::hasColorAt(image, QPoint(thumb.x() + 80, thumb.y() + 1), kPlayingBlue, 8));
    EXPECT_FALSE(testenv::colorNear(
        image.pixelColor(QPoint(thumbnailOf(cellRect(0, 1)).x() + 80, 13)), kPlayingBlue, 8));
    // The failed-download icon is red (the frame covers its top rows); no state, no icon.
    const QColor red(0xEB, 0x5E, 0x54);
    EXPECT_GT(testenv::colorShare(image, QRect(thumb.x() + 4, thumb.y(), 16, 16), red, 40), 0.2);
    const QRect other = thumbnailOf(cellRect(0, 1));
    EXPECT_LT(testenv::colorShare(image, QRect(other.x() + 4, other.y(), 16, 16), red, 40), 0.05);
}

TEST_F(CloudDelegateTest, CheckBoxReleaseTogglesAndReports) {
    // With check boxes shown, a release in the 16x16 box at (x + 140, y + 4) toggles 258 and
    // reports the index; with them hidden the same release is a left click on the record.
    tile(0, 0, m_thumbs.path("still.png"));
    m_model.setItemData(0, 0, Model::kCheckBoxShownRole, true);
    paint({{0, 0}});
    const QRect thumb = thumbnailOf(cellRect(0, 0));
    const QPoint inBox(thumb.x() + 140 + 8, thumb.y() + 4 + 8);
    QSignalSpy box(m_delegate, &PlaybackCloudStorageDelegate::signalCheckboxClick);
    QSignalSpy left(m_delegate, &PlaybackCloudStorageDelegate::signalRecordLeftClick);
    mouse(QEvent::MouseButtonPress, inBox, 0, 0);
    EXPECT_EQ(box.count(), 0);
    mouse(QEvent::MouseButtonRelease, inBox, 0, 0);
    ASSERT_EQ(box.count(), 1);
    EXPECT_EQ(box.at(0).at(0).value<QModelIndex>(), m_model.index(0, 0));
    EXPECT_TRUE(m_model.itemData(0, 0, Model::kCheckedRole).toBool());
    mouse(QEvent::MouseButtonRelease, inBox, 0, 0);
    EXPECT_EQ(box.count(), 2);
    EXPECT_FALSE(m_model.itemData(0, 0, Model::kCheckedRole).toBool());
    EXPECT_EQ(left.count(), 0);

    // Just outside the box is the tile.
    mouse(QEvent::MouseButtonRelease, QPoint(thumb.x() + 139, thumb.y() + 12), 0, 0);
    EXPECT_EQ(left.count(), 1);

    m_model.setItemData(0, 0, Model::kCheckBoxShownRole, false);
    paint({{0, 0}});
    mouse(QEvent::MouseButtonRelease, inBox, 0, 0);
    EXPECT_EQ(box.count(), 2);
    ASSERT_EQ(left.count(), 2);
    EXPECT_EQ(left.at(1).at(0).value<QModelIndex>(), m_model.index(0, 0));
    EXPECT_FALSE(m_model.itemData(0, 0, Model::kCheckedRole).toBool());
}

TEST_F(CloudDelegateTest, RightReleaseReportsOnlyThePoint) {
    // A right release on the tile gives the viewport point and nothing else.
    tile(0, 1, m_thumbs.path("still.png"));
    paint({{0, 1}});
    QSignalSpy right(m_delegate, &PlaybackCloudStorageDelegate::signalRecordRightClick);
    QSignalSpy left(m_delegate, &PlaybackCloudStorageDelegate::signalRecordLeftClick);
    QSignalSpy box(m_delegate, &PlaybackCloudStorageDelegate::signalCheckboxClick);
    const QPoint at(166 + 30, 40);
    mouse(QEvent::MouseButtonRelease, at, 0, 1, Qt::RightButton);
    ASSERT_EQ(right.count(), 1);
    EXPECT_EQ(right.at(0).at(0).toPoint(), at);
    EXPECT_EQ(left.count() + box.count(), 0);
    // Below the thumbnail (the time line) is not the tile.
    mouse(QEvent::MouseButtonRelease, QPoint(166 + 30, 110), 0, 1, Qt::RightButton);
    EXPECT_EQ(right.count(), 1);
}

TEST_F(CloudDelegateTest, HoverMovesFromTileToTile) {
    // Moving from tile A to tile B clears A's hover and asks for both to be repainted; the
    // veil shows on the hovered tile.
    tile(0, 0, m_thumbs.path("still.png"));
    tile(0, 1, m_thumbs.path("still.png"));
    paint({{0, 0}, {0, 1}});
    QSignalSpy update(m_delegate, &PlaybackCloudStorageDelegate::signalNeedUpdate);
    mouse(QEvent::MouseMove, QPoint(40, 40), 0, 0);
    EXPECT_TRUE(m_model.itemData(0, 0, Model::kHoveredRole).toBool());
    EXPECT_EQ(m_view.cursor().shape(), Qt::PointingHandCursor);
    update.clear();
    mouse(QEvent::MouseMove, QPoint(166 + 40, 40), 0, 1);
    EXPECT_FALSE(m_model.itemData(0, 0, Model::kHoveredRole).toBool());
    EXPECT_TRUE(m_model.itemData(0, 1, Model::kHoveredRole).toBool());
    QList<QModelIndex> asked;
    for (const QList<QVariant>& call : update) {
        asked.append(call.at(0).value<QModelIndex>());
    }
    EXPECT_TRUE(asked.contains(m_model.index(0, 0)));
    EXPECT_TRUE(asked.contains(m_model.index(0, 1)));

    // The veil darkens B's thumbnail and leaves A's.
    const QImage image = paint({{0, 0}, {0, 1}});
    testenv::saveShot(image);
    const QPoint probe(20, 12 + 20);
    const QColor plain = image.pixelColor(probe);
    const QColor veiled = image.pixelColor(probe + QPoint(166, 0));
    EXPECT_LT(veiled.lightness(), plain.lightness() * 3 / 4);

    // Off the tile (the time line) the arrow comes back and the hover goes.
    mouse(QEvent::MouseMove, QPoint(166 + 40, 110), 0, 1);
    EXPECT_FALSE(m_model.itemData(0, 1, Model::kHoveredRole).toBool());
    EXPECT_EQ(m_view.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CloudDelegateTest, StaleHoverDoesNotGrowTheModel) {
    // A grid rebuilt under the hovered tile: the next hover leaves the table at its new size.
    tile(1, 0, m_thumbs.path("still.png"));
    paint({{1, 0}});
    mouse(QEvent::MouseMove, QPoint(40, 120 + 40), 1, 0);
    ASSERT_TRUE(m_model.itemData(1, 0, Model::kHoveredRole).toBool());
    m_model.clear();
    tile(0, 0, m_thumbs.path("still.png"));
    paint({{0, 0}});
    mouse(QEvent::MouseMove, QPoint(40, 40), 0, 0);
    EXPECT_TRUE(m_model.itemData(0, 0, Model::kHoveredRole).toBool());
    EXPECT_EQ(m_model.rowCount(), 1);
}

}  // namespace

namespace {

// The box of what is not white in the rectangle.
QRect inkIn(const QImage& image, const QRect& area) {
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != QColor(Qt::white)) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

}  // namespace

TEST_F(CloudDelegateTest, StartTimeIsWholeInEveryFont) {
    // The start time under the thumbnail, painted in each family the machine has (at the
    // view's size and at a large bold one), covers as much as the same text drawn freely: no
    // font cuts off its last digit.
    const QString text = QStringLiteral("08:00:08");
    m_model.setColumnCount(1);
    cloudtest::putTile(m_model, 0, 0, 8, m_thumbs.path("still.png"), text);
    const QRect cell = cellRect(0, 0);
    // Below the thumbnail and right of the play mark, as far as the next cell.
    const QRect strip(cell.x() + 56, cell.y() + 12 + 90 + 1, 166 + 166 - 56 - 1, 240 - 103 - 1);
    QFont large = m_view.font();
    large.setPixelSize(15);
    large.setBold(true);
    int fonts = 0;
    for (const QString& family : QFontDatabase().families()) {
        for (QFont font : {m_view.font(), large}) {
            font.setFamily(family);
            SCOPED_TRACE(family.toStdString() + " " + std::to_string(QFontInfo(font).pixelSize()));
            const QImage image = paintIn({{0, 0}}, font);
            QImage free(image.size(), QImage::Format_ARGB32);
            free.fill(Qt::white);
            {
                QPainter painter(&free);
                painter.setFont(font);
                painter.setPen(QColor(102, 102, 102));
                painter.drawText(QPoint(strip.x() + 1, strip.y() + QFontMetrics(font).ascent() + 1),
                                 text);
            }
            const QRect painted = inkIn(image, strip);
            const QRect whole = inkIn(free, strip);
            ASSERT_FALSE(whole.isEmpty());
            EXPECT_EQ(painted.size(), whole.size())
                << "painted " << painted.width() << "x" << painted.height() << ", whole "
                << whole.width() << "x" << whole.height();
            ++fonts;
        }
    }
    EXPECT_GT(fonts, 2);
    cloudtest::putTile(m_model, 0, 0, 8, m_thumbs.path("still.png"), text);
    EXPECT_FALSE(
        testenv::saveShot(paint({{0, 0}}), QStringLiteral("cloud_tile_start_time")).isEmpty());
}
