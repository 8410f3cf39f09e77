#pragma once

#include <QColor>
#include <cstdint>

// Colours as the installer's style records hold them: COLORREF 0x00BBGGRR, and the ARGB
// 0xAARRGGBB values that the painters take.
using COLORREF = std::uint32_t;
using ARGB = std::uint32_t;

constexpr COLORREF RGB(int red, int green, int blue) {
    return static_cast<COLORREF>((red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16);
}

// Opaque ARGB from a COLORREF: alpha 255, then red, green and blue.
constexpr ARGB ColorRefToArgb(COLORREF color) {
    return 0xFF000000u | (color & 0xFFu) << 16 | (color & 0xFF00u) | (color >> 16 & 0xFFu);
}

inline QColor ColorRefToQColor(COLORREF color) {
    return QColor(color & 0xFF, color >> 8 & 0xFF, color >> 16 & 0xFF);
}

inline QColor ArgbToQColor(ARGB color) {
    return QColor::fromRgba(color);
}
