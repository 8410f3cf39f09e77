#include "ui/kit/kxvolumeindicatorwidget.h"

#include <QPainter>
#include <algorithm>

namespace {

// An unset colour paints nothing: QPainter would take an invalid colour for opaque black, and
// a widget whose style was never set must show only its background.
void fillIfSet(QPainter& painter, const QRect& rect, const QColor& color) {
    if (color.isValid()) {
        painter.fillRect(rect, color);
    }
}

}  // namespace

// The parent goes to the base as well, so an indicator that is not put into a layout is still
// owned (and deleted) by its parent.
KXVolumeIndicatorWidget::KXVolumeIndicatorWidget(QWidget* parent) : KXBaseWidget(parent) {}

void KXVolumeIndicatorWidget::setStyle(const KXVolumeIndicatorStyle& style) {
    m_style = style;
}

void KXVolumeIndicatorWidget::setVolume(int level) {
    m_level = std::clamp(level, 0, 100);
    update();
}

void KXVolumeIndicatorWidget::paintEvent(QPaintEvent* event) {
    KXBaseWidget::paintEvent(event);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    if (m_style.kind == kKindBar) {
        fillIfSet(painter, rect(), m_style.backColor);
        fillIfSet(painter, QRect(0, 0, w * m_level / 100, h), m_style.fillColor);
    } else if (m_style.kind == kKindSegments) {
        // 64-bit products: the count comes from the caller's style.
        const long long count = m_style.segmentCount;
        if (count <= 0) {
            return;
        }
        const int segment =
            m_style.segmentWidth > 0 ? m_style.segmentWidth : static_cast<int>(w / (2 * count));
        const long long lit = count * m_level / 100;
        for (long long i = 0; i < count; ++i) {
            fillIfSet(painter, QRect(static_cast<int>(i * w / count), 0, segment, h),
                      i <= lit ? m_style.fillColor : m_style.backColor);
        }
    }
}
