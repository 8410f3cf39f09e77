#pragma once

#include "installer/skin/kxstatic.h"

// What the two pages share of their look: the font face and the plain label.
namespace pagestyle {

constexpr const char* kFace = "微软雅黑";
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlue = RGB(23, 133, 230);

// A label in the pages' face: text and background colours, font height and font flags.
StaticStyle Label(COLORREF text, COLORREF background, int height, unsigned flags);

}  // namespace pagestyle
