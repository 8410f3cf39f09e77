#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

// A free-standing rounded count badge laid over another widget. Its height is the badge's
// plus 2 px; its width follows the number of digits and stays as it was while the number is 0,
// when nothing is drawn.
class KXBadgeNumToolTip : public QWidget {
    Q_OBJECT

public:
    explicit KXBadgeNumToolTip(QWidget* parent);

    // The number is kept within 0 to 100 (100 shows as "99+"); each change repaints at once.
    void setNum(int n);
    void addNum(int delta);
    void clearNum();
    int num() const { return m_num; }

    void setNumFont(const QFont& font);
    // Also fixes the widget's height at h + 2.
    void setBadgeHeight(int h);
    void setPadding(int padding);
    void setDigitWidth(int width);
    void setRadius(int radius);
    void setNumColor(const QColor& color);
    void setBadgeColor(const QColor& color);
    void setNumPixelSize(int size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitWidth();

    int m_num = 0;
    int m_badgeHeight = 10;
    int m_padding = 2;
    int m_digitWidth = 5;
    int m_radius = 4;
    QFont m_font;
    QColor m_numColor = QColor(0xFF, 0xFF, 0xFF);
    QColor m_badgeColor = QColor(0xEB, 0x5E, 0x54);
};
