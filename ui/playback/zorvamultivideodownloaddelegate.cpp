/*
 * Paints download rows straight from model roles, without child widgets, and turns mouse events on
 * the painted button areas into clicks, cursors and tooltips. Painting comes first: it picks one
 * of two layouts by status, 3 being the finished one, and stores each button's rectangle under the
 * row's index. editorEvent later looks the mouse position up in those maps, so drawing and hit
 * testing share the same numbers. The keys are plain, non-persistent indexes that fit only while
 * rows keep their places; the popup installs a fresh delegate whenever it rebuilds a list.
 */
#include "ui/playback/zorvamultivideodownloaddelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include <algorithm>

#include "ui/account/zorvastringconstant.h"
#include "ui/playback/zorvavideodownloadmodel.h"
#include "ui/playback/zorvavideodownloadstatus.h"

namespace {

using Model = ZorvaVideoDownloadModel;

const QColor kGrey(153, 153, 153);
constexpr int kButtonSize = 16;
constexpr int kStatusMinWidth = 96;

// The result can be null for a status without a look, so each caller tests the pointer before
// reading it.
const ZorvaVideoDownloadStatusLook* lookOf(int status) {
    return zorvaVideoDownloadStatusLook(status);
}

// Centres a button in the row: with a height of 70 the offset is (70 - 16) / 2 = 27 pixels.
int buttonTop(const QRect& row) {
    return row.y() + (row.height() - kButtonSize) / 2;
}

bool isMouseEvent(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

// A row without a stored rectangle counts as a miss, and constFind adds no empty entry for it.
bool hits(const QMap<QModelIndex, QRect>& rects, const QModelIndex& index, const QPoint& at) {
    const auto found = rects.constFind(index);
    return found != rects.constEnd() && found.value().contains(at);
}

}  // namespace

ZorvaMultiVideoDownloadDelegate::ZorvaMultiVideoDownloadDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view), m_progressBar(new QProgressBar(view)) {
    // Qt shows child widgets together with their parent unless they were hidden explicitly, so
    // without this call a stray bar would appear on the view.
    m_progressBar->hide();
}

ZorvaMultiVideoDownloadDelegate::~ZorvaMultiVideoDownloadDelegate() {
    // The pointer is null when the view has already deleted the bar, and deleting null does
    // nothing. Otherwise the bar goes with its delegate, so replaced delegates leave no hidden
    // bars behind in the view.
    delete m_progressBar.data();
}

void ZorvaMultiVideoDownloadDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // The base class draws the item's background first; everything below is painted over it.
    QStyledItemDelegate::paint(painter, base, index);

    const QRect& r = option.rect;
    const int status = index.data(Model::kStatusRole).toInt();
    const bool done = status == 3;

    painter->save();
    // A finished row has no bar, so its content moves towards the middle: the name sits at 13 and
    // the size line at 37, instead of 8 and 44 with the bar at 34 between them.
    const int thumbTop = r.y() + (done ? 13 : 8);
    const QString thumbnailPath = index.data(Model::kThumbnailRole).toString();
    if (!thumbnailPath.isEmpty()) {
        // The picture is decoded again on each paint. One that cannot be read gives a null image
        // and leaves its space empty.
        QImageReader reader(thumbnailPath);
        reader.setScaledSize(QSize(96, 54));
        const QImage thumbnail = reader.read();
        if (!thumbnail.isNull()) {
            painter->drawImage(QRect(r.x() + 16, thumbTop, 54, 54), thumbnail);
        }
    }

    QFont font = painter->font();
    font.setPixelSize(14);
    font.setFamily(QStringLiteral("Microsoft Yahei"));
    painter->setFont(font);
    painter->setPen(QColor(51, 51, 51));
    painter->drawText(QRect(r.x() + 82, thumbTop, 246, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Model::kNameRole).toString());

    if (!done) {
        QStyleOptionProgressBar bar;
        // With the bar gone, the view supplies palette and state instead.
        bar.initFrom(m_progressBar ? static_cast<QWidget*>(m_progressBar.data()) : m_view);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(Model::kProgressRole).toInt();
        bar.textVisible = false;
        bar.rect = QRect(r.x() + 82, r.y() + 34, 246, 6);
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, m_progressBar.data());
    }

    // The smaller font must be set before the status text is measured below, or its width would be
    // that of the 14 pixel font.
    font.setPixelSize(12);
    painter->setFont(font);
    const QRect secondLine(r.x() + 82, r.y() + (done ? 37 : 44), 150, 18);
    painter->setPen(kGrey);
    painter->drawText(secondLine, Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(done ? Model::kTotalSizeRole : Model::kSizeTextRole).toString());

    const int top = buttonTop(r);
    if (done) {
        // right() is the last pixel inside the row: in a row 400 wide starting at 0 it is 399,
        // which puts the folder at 368, the column of the delete button in unfinished rows.
        const QRect folder(r.right() - 31, top, kButtonSize, kButtonSize);
        painter->drawImage(folder,
                           QImage(QStringLiteral(":/ZorvaUtility/Resources/search_nor.png")));
        m_folderRects.insert(index, folder);
        painter->restore();
        return;
    }

    const ZorvaVideoDownloadStatusLook* look = lookOf(status);
    QString text;
    if (look) {
        // A look without a text key shows the row's own error text.
        text = look->textKey ? ZorvaStringConstant::tr(look->textKey)
                             : index.data(Model::kErrorTextRole).toString();
    }
    const int barRight = r.x() + 327;
    // The text is right-aligned to the bar's end and grows to the left: 60 pixels of text still
    // get 96 and start at x + 231, while 120 pixels start at x + 207.
    const int width = std::max(painter->fontMetrics().horizontalAdvance(text), kStatusMinWidth);
    painter->setPen(look ? QColor(look->color) : kGrey);
    painter->drawText(QRect(barRight - width, secondLine.y(), width, 18),
                      Qt::AlignRight | Qt::AlignVCenter, text);

    const QRect control(r.x() + 344, top, kButtonSize, kButtonSize);
    if (look) {
        painter->drawImage(control, QImage(QString::fromLatin1(look->controlImage)));
    }
    m_controlRects.insert(index, control);
    const QRect remove(r.x() + 368, top, kButtonSize, kButtonSize);
    painter->drawImage(remove,
                       QImage(QStringLiteral(":/ZorvaUtility/Resources/Common/delete_normal.png")));
    m_deleteRects.insert(index, remove);
    painter->restore();
}

// Returns false in every case, so the view goes on with its own handling of the event. Positions
// and stored rectangles are both in viewport coordinates and compare directly.
bool ZorvaMultiVideoDownloadDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                  const QStyleOptionViewItem& option,
                                                  const QModelIndex& index) {
    (void)model;
    if (!isMouseEvent(event->type())) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->pos();
    if (!option.rect.contains(at)) {
        return false;
    }
    const bool onControl = hits(m_controlRects, index, at);
    const bool onDelete = hits(m_deleteRects, index, at);
    const bool onFolder = hits(m_folderRects, index, at);

    if (event->type() == QEvent::MouseButtonRelease) {
        if (onControl) {
            // The popup's slots may clear the model and replace this delegate before the emit
            // returns, so index must not be used after any of these three signals.
            emit signalControlButtonClick(index);
        } else if (onDelete) {
            emit signalDeleteButtonClick(index);
        } else if (onFolder) {
            emit signalFilePathButtonClick(index);
        }
    } else if (event->type() == QEvent::MouseMove) {
        if (onControl) {
            m_view->setCursor(Qt::PointingHandCursor);
            const ZorvaVideoDownloadStatusLook* look =
                lookOf(index.data(Model::kStatusRole).toInt());
            // An empty text hides the tooltip.
            QToolTip::showText(mouse->globalPos(),
                               look ? ZorvaStringConstant::tr(look->tooltipKey) : QString());
        } else if (onDelete) {
            m_view->setCursor(Qt::PointingHandCursor);
            QToolTip::showText(mouse->globalPos(),
                               ZorvaStringConstant::tr("VIDEO_DOWNLOAD_TOOLTIP_DELETE"));
        } else if (!onFolder) {
            m_view->setCursor(Qt::ArrowCursor);
            QToolTip::hideText();
        }
    }
    return false;
}
