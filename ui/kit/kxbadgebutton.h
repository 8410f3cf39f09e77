#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>

// A push button with a count badge in its top-right corner. Without a custom look the badge is
// a red ellipse sized by the number of digits; setBadgeStyle gives it a rounded pill of its own
// geometry and colours instead.
class KXBadgeButton : public QPushButton {
    Q_OBJECT

public:
    explicit KXBadgeButton(QWidget* parent);

    // The number is kept within 0 to 100 (100 shows as "99+"); each change repaints at once.
    void setBadgeNum(int n);
    void clearBadgeNum();
    void addBadgeNum(int delta);
    int badgeNum() const { return m_badgeNum; }

    // Stores the custom look without repainting.
    void setBadgeStyle(bool custom, int height, int padding, int digitWidth, int radius, int x,
                       int y, const QFont& font, const QColor& textColor, const QColor& badgeColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCustomBadge(QPainter& painter, int digits, const QString& label);
    void paintDefaultBadge(QPainter& painter, int digits, const QString& label);

    int m_badgeNum = 0;
    bool m_customStyle = false;
    int m_badgeHeight = 0;
    int m_padding = 0;
    int m_digitWidth = 0;
    int m_radius = 0;
    int m_badgeX = 0;
    int m_badgeY = 0;
    QFont m_font;
    QColor m_textColor;
    QColor m_badgeColor;
};
