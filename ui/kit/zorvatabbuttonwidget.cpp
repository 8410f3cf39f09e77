/*
 * Draws a row of tabs from a map that the owner keeps, and turns clicks into a change of the
 * current tab. setTabs numbers the visible tabs into slots and sets the width; painting walks the
 * slots and records a hit rectangle for each tab, which mouse presses are then tested against.
 * Changes of visibility are written into the owner's map and go through setTabs again.
 */
#include "ui/kit/zorvatabbuttonwidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextOption>

#include "ui/account/zorvastringconstant.h"

ZorvaTabButtonWidget::ZorvaTabButtonWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, kTabHeight);
    setCursor(Qt::PointingHandCursor);
}

void ZorvaTabButtonWidget::setTabs(QMap<int, ZorvaTabInfo>* tabs) {
    m_tabs = tabs;
    m_slots.clear();
    m_visibleCount = 0;
    if (m_tabs != nullptr) {
        for (auto it = m_tabs->cbegin(); it != m_tabs->cend(); ++it) {
            if (it.value().bVisible) {
                // Slots close the gaps that hidden tabs leave: with tabs 0, 1 and 3 visible, slot
                // 2 holds tab 3 and the bar is 3 * 88 = 264 wide.
                m_slots.insert(m_visibleCount, it.key());
                ++m_visibleCount;
            }
        }
    }
    // Hit rectangles of tabs that left the row must not take clicks any more.
    m_hitRects.clear();
    setFixedSize(m_visibleCount * kTabWidth, kTabHeight);
    update();
}

void ZorvaTabButtonWidget::setTabVisible(int tab, bool visible) {
    if (m_tabs == nullptr || !m_tabs->contains(tab)) {
        return;
    }
    ZorvaTabInfo& info = (*m_tabs)[tab];
    if (info.bVisible != visible) {
        info.bVisible = visible;
    }
    setTabs(m_tabs);
}

void ZorvaTabButtonWidget::setCurrentTab(int tab) {
    m_currentTab = tab;
    update();
    emit signalCurrentTabPage(tab);
}

bool ZorvaTabButtonWidget::isCurrentTab(int tab) const {
    return m_currentTab == tab;
}

void ZorvaTabButtonWidget::mousePressEvent(QMouseEvent* event) {
    for (auto it = m_hitRects.cbegin(); it != m_hitRects.cend(); ++it) {
        const int tab = it.key();
        if (m_tabs == nullptr || !m_tabs->contains(tab) || !m_tabs->value(tab).bVisible) {
            continue;
        }
        // A press on the current tab emits nothing, unlike setCurrentTab. The member changes
        // before the signal, so a receiver that asks isCurrentTab sees the new tab.
        if (it.value().contains(event->pos()) && tab != m_currentTab) {
            m_currentTab = tab;
            update();
            emit signalCurrentTabPage(tab);
            return;
        }
    }
}

void ZorvaTabButtonWidget::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(14);
    painter.setFont(font);
    const QColor accent(0x17, 0x85, 0xE6);
    for (int s = 0; s < m_visibleCount && m_tabs != nullptr; ++s) {
        const int tab = m_slots.value(s);
        const ZorvaTabInfo info = m_tabs->value(tab);
        const bool current = tab == m_currentTab;
        painter.setPen(Qt::transparent);
        QRect box(s * kTabWidth, 0, kTabWidth, kTabHeight);
        // Clicks depend on this: after setTabs no tab can be hit until a paint has filled the
        // rectangles again.
        m_hitRects.insert(tab, box);
        painter.setBrush(current ? accent : QColor(Qt::white));
        // The first and last boxes stay inside the rounded border.
        if (s == 0 || s == m_visibleCount - 1) {
            box.adjust(1, 1, -1, -1);
        }
        painter.drawRect(box);
        const QPixmap icon(current ? info.strActiveIcon : info.strNormalIcon);
        painter.setPen(current ? QColor(Qt::white) : QColor(0x66, 0x66, 0x66));
        const QString text = ZorvaStringConstant::tr(info.strTextKey.toLatin1().constData());
        const int n = text.length();
        const int x = box.x();
        const int y = box.y();
        // Icon and text shift left by 4 pixels for each character to stay roughly centred. Two
        // characters put the icon at x + 16 and the text from x + 40 to x + 68.
        const QRect iconRect(x + 24 - 4 * n, y + 6, 20, 20);
        const QRect textRect(x + 48 - 4 * n, y + 5, 14 * n, 20);
        painter.drawText(QRectF(textRect), text, QTextOption());
        painter.drawPixmap(iconRect, icon);
        // No line touches the current tab. With four tabs and the second one current, just the
        // line after the third is drawn.
        const bool nextCurrent = s + 1 < m_visibleCount && m_slots.value(s + 1) == m_currentTab;
        if (s != m_visibleCount - 1 && !current && !nextCurrent) {
            painter.setPen(QColor(0xCC, 0xCC, 0xCC));
            const int lineX = x + box.width() - 1;
            painter.drawLine(lineX, y + 6, lineX, y + 26);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QColor(0xCC, 0xCC, 0xCC));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect(), 4, 4, Qt::AbsoluteSize);
}
