#pragma once

namespace platform {

// The face that both programs' style sheets and fonts name, "Microsoft YaHei" (also written
// "微软雅黑"), does not exist here; fontconfig alone would answer DejaVu Sans, which has no CJK
// glyphs. This maps both names to "Noto Sans CJK SC" (fonts-noto-cjk) through Qt's own
// substitution table, which matches names without regard to case. Called after the
// application object exists and before the first window.
void installFontSubstitutes();

// The family that the substitutes point to.
extern const char* const kCjkFontFamily;

}  // namespace platform
