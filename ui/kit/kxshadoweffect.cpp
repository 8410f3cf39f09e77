/*
 * Renders the widget to a pixmap, turns an enlarged copy of it into a blurred, tinted silhouette,
 * and paints the widget over that shadow. The blur supplies only the shape; the colour comes in
 * afterwards.
 */
#include "ui/kit/kxshadoweffect.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

// Qt's own blur, exported by libQt5Widgets but declared in no installed header.
void qt_blurImage(QPainter* painter, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                  int transposed);

KXShadowEffect::KXShadowEffect(QObject* parent) : QGraphicsEffect(parent) {}

QRectF KXShadowEffect::boundingRectFor(const QRectF& rect) const {
    return QGraphicsEffect::boundingRectFor(rect);
}

void KXShadowEffect::draw(QPainter* painter) {
    // Without distance and blur there is nothing to render, so the source is drawn directly.
    if (m_distance + m_blurRadius <= 0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap source =
        sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull()) {
        return;
    }
    const QTransform saved = painter->worldTransform();
    // The pixmap and its offset are in device coordinates, so the painter's own transform must not
    // apply a second time; it is restored at the end.
    painter->setWorldTransform(QTransform());

    // With distance 2, a 100 by 40 source gives a 104 by 44 shadow.
    const QSize size(static_cast<int>(source.width() + 2 * m_distance),
                     static_cast<int>(source.height() + 2 * m_distance));
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(0);
    {
        QPainter into(&shadow);
        into.setCompositionMode(QPainter::CompositionMode_Source);
        into.drawPixmap(QPointF(-m_distance, -m_distance),
                        source.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    QImage blurred(size, QImage::Format_ARGB32_Premultiplied);
    blurred.fill(0);
    {
        // The scope ends the painter before the image it paints on is used again.
        QPainter into(&blurred);
        qt_blurImage(&into, shadow, m_blurRadius, false, true, 0);
    }
    shadow = blurred;
    {
        QPainter into(&shadow);
        // SourceIn keeps the shadow's alpha as a mask for the colour: alpha 40 stays 40 where the
        // shadow is opaque and drops to about 20 where it is half transparent.
        into.setCompositionMode(QPainter::CompositionMode_SourceIn);
        into.fillRect(shadow.rect(), m_color);
    }
    painter->drawImage(offset, shadow);
    painter->drawPixmap(offset, source);
    painter->setWorldTransform(saved);
}
