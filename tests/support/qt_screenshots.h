#pragma once

// Screenshots for UI tests: grab what the X server shows or what a widget paints, probe colours
// at the points and in the rectangles that a screen's description gives, and keep every shot
// as build/<config>/test-shots/<Suite.Test>[-<tag>].png for review. Checks probe geometry and
// colours, never whole golden images: font rasterisation changes with Debian point releases.
//
// A translucent window (toast, drop shadow) is checked on QWidget::grab(): Xvfb has no
// compositor, so the screen shows it without its alpha.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace testenv {

// The whole primary screen as the X server shows it (QScreen::grabWindow(0)).
QImage grabScreen();
// What the widget paints, in its own coordinates, alpha kept.
QImage grabWidget(QWidget* widget);

// Saves the shot under test-shots/ with the current test's name (and the tag, when given);
// returns the file path, empty on failure.
QString saveShot(const QImage& image, const QString& tag = QString());

// The colour at a point; invalid outside the image.
QColor colorAt(const QImage& image, QPoint point);
// Every channel (alpha included) within `tolerance` of the expected one.
bool colorNear(const QColor& actual, const QColor& expected, int tolerance);
// Share (0..1) of the pixels of the rectangle whose colour is within `tolerance`; the part of
// the rectangle outside the image counts as not matching.
double colorShare(const QImage& image, const QRect& rect, const QColor& expected,
                  int tolerance = 0);
// Share (0..1) of the near-black pixels (red + green + blue below 60), sampled on every other
// row and column; 0 for an empty image.
double darkShare(const QImage& image);

// For EXPECT_TRUE: the colour at the point, with a message naming both colours.
testing::AssertionResult hasColorAt(const QImage& image, QPoint point, const QColor& expected,
                                    int tolerance = 0);

}  // namespace testenv
