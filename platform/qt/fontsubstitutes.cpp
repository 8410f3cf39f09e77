/*
 * Adds kCjkFontFamily to Qt's substitution table under two names, so a font requested by either
 * can fall back to it.
 */
#include "platform/qt/fontsubstitutes.h"

#include <QFont>
#include <QString>

namespace platform {

const char* const kCjkFontFamily = "Noto Sans CJK SC";

void installFontSubstitutes() {
    const QString family = QString::fromUtf8(kCjkFontFamily);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), family);
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), family);
}

}  // namespace platform
