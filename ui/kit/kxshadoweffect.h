#pragma once

#include <QColor>
#include <QGraphicsEffect>

// A soft drop shadow drawn inside the widget's own rectangle: the effect does not enlarge its
// bounds, so the host keeps a transparent margin for the shadow to fall into.
class KXShadowEffect : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit KXShadowEffect(QObject* parent);

    QRectF boundingRectFor(const QRectF& rect) const override;
    double distance() const { return m_distance; }
    double blurRadius() const { return m_blurRadius; }
    QColor color() const { return m_color; }

protected:
    void draw(QPainter* painter) override;

private:
    double m_distance = 2.0;
    double m_blurRadius = 5.0;
    QColor m_color = QColor(0, 0, 0, 40);
};
