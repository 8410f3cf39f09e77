#pragma once

// Where a rendered control put something other than its ground colour.
#include <QColor>
#include <cstdlib>
#include <QImage>
#include <QRect>

namespace skintest {

inline bool differs(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) > tolerance || std::abs(a.green() - b.green()) > tolerance ||
           std::abs(a.blue() - b.blue()) > tolerance;
}

// The smallest rectangle holding every pixel of `area` that differs from the ground colour.
inline QRect inkBounds(const QImage& image, const QColor& ground, QRect area = QRect(),
                       int tolerance = 40) {
    if (area.isNull()) {
        area = image.rect();
    }
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (differs(image.pixelColor(x, y), ground, tolerance)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// Share (0..1) of the pixels of `area` that differ from the ground colour.
inline double inkShare(const QImage& image, const QColor& ground, const QRect& area,
                       int tolerance = 40) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ink += differs(image.pixelColor(x, y), ground, tolerance) ? 1 : 0;
        }
    }
    return area.isEmpty() ? 0.0 : double(ink) / (area.width() * area.height());
}

}  // namespace skintest
