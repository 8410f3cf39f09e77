#include "ui/kit/kxbadgenumtooltip.h"

#include <QPainter>

#include "ui/kit/kxbadgelabel.h"

KXBadgeNumToolTip::KXBadgeNumToolTip(QWidget* parent) : QWidget(parent) {
    m_font.setPixelSize(8);
    setFixedHeight(m_badgeHeight + 2);
    setStyleSheet(QStringLiteral("QWidget{background: transparent;}"));
    // The flag alone keeps a child widget a child: the badge is laid over its owner's buttons.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void KXBadgeNumToolTip::setNum(int n) {
    m_num = kxbadge::clampNum(n);
    fitWidth();
    repaint();
}

void KXBadgeNumToolTip::addNum(int delta) {
    m_num = kxbadge::clampNum(static_cast<long long>(m_num) + delta);
    fitWidth();
    repaint();
}

void KXBadgeNumToolTip::clearNum() {
    m_num = 0;
    repaint();
}

void KXBadgeNumToolTip::setNumFont(const QFont& font) {
    m_font = font;
}

void KXBadgeNumToolTip::setBadgeHeight(int h) {
    m_badgeHeight = h;
    setFixedHeight(h + 2);
}

void KXBadgeNumToolTip::setPadding(int padding) {
    m_padding = padding;
    fitWidth();
}

void KXBadgeNumToolTip::setDigitWidth(int width) {
    m_digitWidth = width;
    fitWidth();
}

void KXBadgeNumToolTip::setRadius(int radius) {
    m_radius = radius;
}

void KXBadgeNumToolTip::setNumColor(const QColor& color) {
    m_numColor = color;
}

void KXBadgeNumToolTip::setBadgeColor(const QColor& color) {
    m_badgeColor = color;
}

void KXBadgeNumToolTip::setNumPixelSize(int size) {
    if (size > 0) {
        m_font.setPixelSize(size);
    }
}

// The width is fixed when the number or the geometry changes rather than while painting: a
// resize from inside the paint event schedules a second paint, and a hidden badge would keep
// its old width until it is next painted. Nothing is drawn at 0, and the width stays.
void KXBadgeNumToolTip::fitWidth() {
    if (m_num == 0) {
        return;
    }
    setFixedWidth(kxbadge::digitCount(m_num) * m_digitWidth + 2 * m_padding + 2);
}

void KXBadgeNumToolTip::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (m_num == 0) {
        return;
    }
    const int digits = kxbadge::digitCount(m_num);
    const int labelWidth = digits * m_digitWidth;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_badgeColor);
    painter.setBrush(m_badgeColor);
    painter.drawRoundedRect(QRect(1, 1, labelWidth + 2 * m_padding, m_badgeHeight), m_radius,
                            m_radius, Qt::AbsoluteSize);
    painter.setFont(m_font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_numColor);
    painter.drawText(QRect(1 + m_padding, 1, labelWidth, m_badgeHeight), Qt::AlignCenter,
                     kxbadge::label(m_num));
}
