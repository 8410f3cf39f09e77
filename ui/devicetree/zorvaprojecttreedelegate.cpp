/*
 * Draws the project rows and turns mouse events on them into signals. Paint records where it put
 * each row's arrow and name, and editorEvent and helpEvent test the mouse position against those
 * rectangles, so a row's hit areas are those of its last paint. They are dropped when the model is
 * reset or loses rows. A timer steps the frame that loading rows show, and the search mode decides
 * whether the path or the keyword is coloured.
 */
#include "ui/devicetree/zorvaprojecttreedelegate.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "ui/devicetree/zorvaprojecttreemodel.h"

namespace {

const QString kResources = QStringLiteral(":/ZorvaUtility/Resources/");
const QColor kHoverFill(0xE5, 0xF3, 0xFF);
const QColor kPathText(0x17, 0x85, 0xE6);
const QColor kPlainText(0x33, 0x33, 0x33);

// The arrow picture of a row by its open, enabled and hovered state.
QString arrowImage(const QStyleOptionViewItem& option) {
    const bool open = option.state.testFlag(QStyle::State_Open);
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QString shape =
        open ? QStringLiteral("triangle bottom") : QStringLiteral("triangle right");
    // Disabled wins over hovered: an open, disabled row gives "triangle bottom_dis.png" even under
    // the mouse, while an enabled one gives "triangle bottom_act.png".
    if (!enabled) {
        return shape + QStringLiteral("_dis.png");
    }
    return shape + (hovered ? QStringLiteral("_act.png") : QStringLiteral("_nor.png"));
}

}  // namespace

const QFont& ZorvaProjectTreeDelegate::nameFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("Microsoft YaHei"));
        f.setPixelSize(13);
        return f;
    }();
    return font;
}

ZorvaProjectTreeDelegate::ZorvaProjectTreeDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      m_timer(new QTimer(this)),
      m_busySprite(kResources + QStringLiteral("device group_loading_all.png")) {
    // Single shot, so each timeout has to start the next one. Twelve frames of 166 ms make one
    // turn of the spinner in about two seconds.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ZorvaProjectTreeDelegate::slotTimeOut);
    m_timer->start(kFrameMs);
}

void ZorvaProjectTreeDelegate::slotTimeOut() {
    // Wraps from 11 to 0, which keeps the source rectangle inside the sprite. The new frame shows
    // when a loading row is next painted; no repaint is requested here.
    m_frame = (m_frame + 1) % kFrameCount;
    m_timer->start(kFrameMs);
}

// Loads a picture at its first use and keeps it by name. A picture that fails to load is kept as a
// null pixmap too, so it is not tried again.
QPixmap ZorvaProjectTreeDelegate::image(const QString& name) const {
    auto found = m_images.constFind(name);
    if (found != m_images.constEnd()) {
        return found.value();
    }
    const QPixmap pixmap(kResources + name);
    m_images.insert(name, pixmap);
    return pixmap;
}

void ZorvaProjectTreeDelegate::clearRects() const {
    m_arrowRects.clear();
    m_textRects.clear();
}

void ZorvaProjectTreeDelegate::watchModel(const QAbstractItemModel* model) const {
    // Paint calls this for every row, so the same model must return early or the connections would
    // pile up. The guarded pointer turns null when its model is destroyed, so the next model is
    // connected even if it has the same address.
    if (model == nullptr || m_watched == model) {
        return;
    }
    if (m_watched != nullptr) {
        // Drops the connections to the former model, whose resets would otherwise clear the
        // rectangles of the new one.
        disconnect(m_watched, nullptr, this, nullptr);
    }
    clearRects();
    m_watched = model;
    auto clear = [this] { clearRects(); };
    connect(model, &QAbstractItemModel::modelReset, this, clear);
    connect(model, &QAbstractItemModel::rowsRemoved, this, clear);
}

void ZorvaProjectTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    if (painter == nullptr || !index.isValid()) {
        return;
    }
    watchModel(index.model());
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_HasFocus;
    const bool hovered = opt.state.testFlag(QStyle::State_MouseOver);
    const int level = index.data(kProjectTreeLevel).toInt();
    QRect rect = opt.rect;
    // Level 1 is not indented; level 3 moves the row's content 24 pixels to the right. Only rect
    // moves: opt.rect stays the full row for the hover fill and the cover under the check mark.
    rect.setLeft(rect.left() + kLevelIndent * (level - 1));

    painter->save();
    if (hovered) {
        // Starts at x = 0 and not at the row's left edge, so the strip the view leaves before the
        // item is filled as well.
        painter->fillRect(QRect(0, opt.rect.top(), opt.rect.right() + 1, opt.rect.height()),
                          kHoverFill);
    }

    if (index.data(kProjectTreeHasChildren).toBool()) {
        const QRect arrow(rect.left() + kArrowLeft, rect.top() + kArrowTop, kArrowSize, kArrowSize);
        // Recorded for the spinner too, so a click on a loading row's spinner still counts as a
        // click on the arrow.
        m_arrowRects.insert(index, arrow);
        if (index.data(kProjectTreeLoading).toBool() && !m_busySprite.isNull()) {
            // The sprite holds its frames side by side. One frame is cut out and drawn at its own
            // size, centred on the arrow's box; without the sprite the arrow is drawn instead.
            const int frameWidth = m_busySprite.width() / kFrameCount;
            const QRect source(frameWidth * m_frame, 0, frameWidth, m_busySprite.height());
            QRect target(0, 0, frameWidth, m_busySprite.height());
            target.moveCenter(arrow.center());
            painter->drawPixmap(target, m_busySprite, source);
        } else {
            painter->drawPixmap(arrow, image(arrowImage(opt)));
        }
    } else {
        // A row that no longer has children must lose its old hit area, or clicks there would
        // still be reported as arrow clicks.
        m_arrowRects.remove(index);
    }

    const QString name = index.data(kProjectTreeName).toString();
    const QFontMetrics metrics(nameFont());
    // As wide as the whole name and not clipped to the row, measured in the font set below. The
    // tooltip test uses this same box.
    const QRect text(rect.left() + kTextLeft, rect.top() + kTextTop,
                     metrics.horizontalAdvance(name), kTextHeight);
    m_textRects.insert(index, text);
    painter->setFont(nameFont());
    const QString keyword = index.data(kProjectTreeKeyword).toString();
    if (!m_searchMode) {
        painter->setPen(index.data(kProjectTreeOnPath).toBool() ? kPathText : kPlainText);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
    } else if (keyword.isEmpty() || !name.contains(keyword, Qt::CaseSensitive)) {
        // Search results are collected ignoring case and include the parents of hits, so a result
        // row may lack the keyword in this exact case. Such a name is painted plain.
        painter->setPen(kPlainText);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
    } else {
        // The keyword stands between every two pieces; the name's own case decides the match.
        const QStringList pieces = name.split(keyword, Qt::KeepEmptyParts, Qt::CaseSensitive);
        const int keywordWidth = metrics.horizontalAdvance(keyword);
        int x = text.left();
        // The name "abcab" with the keyword "ab" splits into "", "c", "". The empty ends draw
        // nothing, but the keyword is still drawn before the second and third pieces, which
        // restores the full name.
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                painter->setPen(kPathText);
                painter->drawText(QRect(x, text.top(), keywordWidth, kTextHeight),
                                  Qt::AlignLeft | Qt::AlignVCenter, keyword);
                x += keywordWidth;
            }
            const QString& piece = pieces.at(i);
            if (piece.isEmpty()) {
                continue;
            }
            const int width = metrics.horizontalAdvance(piece);
            painter->setPen(kPlainText);
            painter->drawText(QRect(x, text.top(), width, kTextHeight),
                              Qt::AlignLeft | Qt::AlignVCenter, piece);
            x += width;
        }
    }

    if (index.data(kProjectTreeSelected).toBool()) {
        // The mark is placed from the widget's right edge, whatever the row's indent. In a widget
        // 300 pixels wide it starts at 275 and the cover at 267.
        const int viewWidth = opt.widget != nullptr ? opt.widget->width() : opt.rect.right() + 1;
        const QRect mark(viewWidth - kMarkFromRight, rect.top() + kArrowTop, kArrowSize,
                         kArrowSize);
        // A long name ends under the mark instead of running through it.
        const QRect cover(QPoint(mark.left() - kMarkGap, opt.rect.top()), opt.rect.bottomRight());
        const QColor window = opt.widget != nullptr ? opt.widget->palette().color(QPalette::Window)
                                                    : opt.palette.color(QPalette::Window);
        painter->fillRect(cover, hovered ? kHoverFill : window);
        painter->drawPixmap(mark, image(QStringLiteral("sure.png")));
    }
    painter->restore();
}

bool ZorvaProjectTreeDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    Q_UNUSED(model);
    // Presses and moves are left unhandled, so the view goes on with its own handling of them.
    if (event == nullptr || (event->type() != QEvent::MouseButtonRelease &&
                             event->type() != QEvent::MouseButtonDblClick)) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->pos())) {
        return false;
    }
    // Reported without looking at the arrow. The release of the first click comes before the
    // double click, so receivers should expect a click signal ahead of this one.
    if (event->type() == QEvent::MouseButtonDblClick) {
        emit signalMouseButtonDblClick(index);
        return true;
    }
    // An index without a recorded rectangle gives a null one, which contains no point, so a
    // childless row always reports a click on the row.
    if (m_arrowRects.value(index).contains(mouse->pos())) {
        emit signalClickDrop(index);
    } else {
        emit signalClickProjectItem(index);
    }
    return true;
}

bool ZorvaProjectTreeDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    Q_UNUSED(option);
    if (event == nullptr || view == nullptr) {
        return false;
    }
    // Other help events end here as handled.
    if (event->type() != QEvent::ToolTip) {
        return true;
    }
    if (m_textRects.value(index).contains(event->pos())) {
        // The paragraph makes the tooltip rich text that does not wrap; escaping the name shows
        // characters such as "<" as they are.
        const QString html = QStringLiteral("<p style='white-space:pre'>") +
                             index.data(kProjectTreeName).toString().toHtmlEscaped();
        QToolTip::showText(event->globalPos(), html, view);
    } else {
        QToolTip::hideText();
    }
    return true;
}
