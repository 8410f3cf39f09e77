/*
 * Paints a count badge over an ordinary push button. The count is limited before it is stored, and
 * paintEvent turns it into a digit count and a label for one of two painters, chosen by
 * m_customStyle. Badge width comes from the digit count times a fixed digit width, not from font
 * metrics, so font and digit width have to match.
 */
#include "ui/kit/kxbadgebutton.h"

#include <QPainter>
#include <algorithm>

#include "ui/kit/kxbadgelabel.h"

namespace {

// The default look: a red ellipse 12 px high whose width grows by 6 px a digit.
const QColor kDefaultBadgeColor(255, 71, 71);
constexpr int kDefaultDigitWidth = 6;
constexpr int kDefaultBadgeHeight = 12;

}  // namespace

KXBadgeButton::KXBadgeButton(QWidget* parent) : QPushButton(parent) {}

void KXBadgeButton::setBadgeNum(int n) {
    m_badgeNum = kxbadge::clampNum(n);
    repaint();
}

void KXBadgeButton::clearBadgeNum() {
    m_badgeNum = 0;
    repaint();
}

void KXBadgeButton::addBadgeNum(int delta) {
    // The sum is made in long long so that a large delta cannot overflow int before the clamp. 95
    // + 10 is stored as 100, and the excess is lost: taking 10 off again gives 90.
    m_badgeNum = kxbadge::clampNum(static_cast<long long>(m_badgeNum) + delta);
    repaint();
}

// x and y are the badge's top-left corner in button coordinates, so this badge does not follow the
// right edge when the button is resized, as the default one does. With custom false the other
// values are kept but not used.
void KXBadgeButton::setBadgeStyle(bool custom, int height, int padding, int digitWidth, int radius,
                                  int x, int y, const QFont& font, const QColor& textColor,
                                  const QColor& badgeColor) {
    m_customStyle = custom;
    m_badgeHeight = height;
    m_padding = padding;
    m_digitWidth = digitWidth;
    m_radius = radius;
    m_badgeX = x;
    m_badgeY = y;
    m_font = font;
    m_textColor = textColor;
    m_badgeColor = badgeColor;
}

void KXBadgeButton::paintEvent(QPaintEvent* event) {
    // The button goes first so that the badge lies on top of it.
    QPushButton::paintEvent(event);
    if (m_badgeNum < 1) {
        return;
    }
    const int digits = kxbadge::digitCount(m_badgeNum);
    const QString label = kxbadge::label(m_badgeNum);
    QPainter painter(this);
    if (m_customStyle) {
        paintCustomBadge(painter, digits, label);
    } else {
        paintDefaultBadge(painter, digits, label);
    }
}

void KXBadgeButton::paintCustomBadge(QPainter& painter, int digits, const QString& label) {
    // "99+" counts as 3 digits: with a digit width of 6 and a padding of 4 the badge is 3 * 6 + 2
    // * 4 = 26 px wide.
    const QRect badge(m_badgeX, m_badgeY, digits * m_digitWidth + 2 * m_padding, m_badgeHeight);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_badgeColor);
    painter.setBrush(m_badgeColor);
    painter.drawRoundedRect(badge, m_radius, m_radius, Qt::AbsoluteSize);
    painter.setFont(m_font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_textColor);
    painter.drawText(QRect(m_badgeX + m_padding, m_badgeY, digits * m_digitWidth, m_badgeHeight),
                     Qt::AlignCenter, label);
}

void KXBadgeButton::paintDefaultBadge(QPainter& painter, int digits, const QString& label) {
    QFont font(QStringLiteral("Arial"), 8, QFont::Bold);
    // The pixel size replaces the 8 points above, which keeps the label in step with the badge's
    // fixed pixel height.
    font.setPixelSize(11);
    // Two digits on a 100 px button: span is 12, the ellipse covers x 82 to 99 and the label's box
    // 85 to 96, 3 px in on each side.
    const int span = kDefaultDigitWidth * digits;
    // On a button narrower than the badge the ellipse starts at the left edge and fills the
    // button's width.
    const QRect ellipse(std::max(width() - span - 6, 0), 2,
                        std::max(std::min(width(), span + 6), 0), kDefaultBadgeHeight);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(kDefaultBadgeColor);
    painter.setBrush(kDefaultBadgeColor);
    painter.drawEllipse(ellipse);
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.drawText(QRect(std::max(width() - span - 3, 3), 1, span, kDefaultBadgeHeight),
                     Qt::AlignRight | Qt::AlignVCenter, label);
}
