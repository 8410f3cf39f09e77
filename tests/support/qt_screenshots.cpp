/*
 * Turns the screen or a widget into an ARGB32 image, stores such images as PNG files named after
 * the running test, and measures their colours. The probes build on each other: colorAt yields an
 * invalid colour outside the picture, colorNear refuses invalid colours, and so hasColorAt and
 * colorShare count outside points as misses without bounds checks of their own.
 */
#include "support/qt_screenshots.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

#include "support/gui_stall_detector.h"

namespace testenv {
namespace {

QString describe(const QColor& c) {
    return c.isValid() ? c.name(QColor::HexArgb) : QStringLiteral("(outside)");
}

}  // namespace

QImage grabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage grabWidget(QWidget* widget) {
    if (widget == nullptr) {
        return {};
    }
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QString saveShot(const QImage& image, const QString& tag) {
    // Compressing a whole screen's PNG takes the GUI thread a while under the sanitizers: that
    // is the test's time, not a stall of the screen it looks at.
    const GuiStallDetector::Excluded testTime(guiStallDetector());
    const QDir dir(QStringLiteral(ZORVA_TEST_SHOTS_DIR));
    // Creates the directory itself with its parents, and succeeds when it already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        return {};
    }
    QString name;
    if (const auto* info = testing::UnitTest::GetInstance()->current_test_info()) {
        name = QString::fromUtf8(info->test_suite_name()) + '.' + QString::fromUtf8(info->name());
    } else {
        name = QStringLiteral("shot");
    }
    // Parameterised tests have slashes in their names, which would be taken for directories:
    // A/B.C/0 becomes A_B.C_0. A repeated name and tag overwrites the earlier shot.
    name.replace('/', '_');
    if (!tag.isEmpty()) {
        name += '-' + tag;
    }
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

QColor colorAt(const QImage& image, QPoint point) {
    if (!image.valid(point)) {
        return {};
    }
    return image.pixelColor(point);
}

bool colorNear(const QColor& actual, const QColor& expected, int tolerance) {
    // Checked first, so that even a tolerance of 255 can't match a point outside the image.
    if (!actual.isValid() || !expected.isValid()) {
        return false;
    }
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

// Steps of two look at about a quarter of the pixels: a 5x3 image gives columns 0, 2, 4 and rows
// 0, 2, so 6 samples. Alpha is ignored, so a fully transparent black pixel counts as dark.
double darkShare(const QImage& image) {
    int dark = 0;
    int total = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            // The comparison binds before the conditional: (20, 20, 19) sums to 59 and adds 1,
            // (20, 20, 20) sums to 60 and adds 0.
            dark += c.red() + c.green() + c.blue() < 60 ? 1 : 0;
            ++total;
        }
    }
    return total > 0 ? static_cast<double>(dark) / total : 0.0;
}

double colorShare(const QImage& image, const QRect& rect, const QColor& expected, int tolerance) {
    if (rect.isEmpty()) {
        return 0.0;
    }
    long matching = 0;
    // QRect's bottom and right are inclusive: a height of 10 from 5 covers rows 5 to 14.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (colorNear(colorAt(image, QPoint(x, y)), expected, tolerance)) {
                ++matching;
            }
        }
    }
    // Divides by the whole rectangle, not just the part inside the image: 200 matches in a 20x20
    // rectangle give 0.5.
    return static_cast<double>(matching) / (static_cast<double>(rect.width()) * rect.height());
}

testing::AssertionResult hasColorAt(const QImage& image, QPoint point, const QColor& expected,
                                    int tolerance) {
    const QColor actual = colorAt(image, point);
    if (colorNear(actual, expected, tolerance)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "at (" << point.x() << ", " << point.y() << "): " << describe(actual).toStdString()
           << ", expected " << describe(expected).toStdString() << " within " << tolerance;
}

}  // namespace testenv
