#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// Fonts and text layout as the installer's controls describe them: a font by height, weight
// and face, and text drawn with the usual text-format bits.

// Text-format bits.
enum : unsigned {
    DT_LEFT = 0x0000,
    DT_CENTER = 0x0001,
    DT_RIGHT = 0x0002,
    DT_VCENTER = 0x0004,
    DT_BOTTOM = 0x0008,
    DT_WORDBREAK = 0x0010,
    DT_SINGLELINE = 0x0020,
    DT_EXPANDTABS = 0x0040,
    DT_TABSTOP = 0x0080,
    DT_NOCLIP = 0x0100,
    DT_EXTERNALLEADING = 0x0200,
    DT_NOPREFIX = 0x0800,
    DT_EDITCONTROL = 0x2000,
    DT_END_ELLIPSIS = 0x8000,
};

struct GdiFontSpec {
    int height = 0;    // > 0 cell height, < 0 character height, 0 the default size
    int weight = 400;  // 100 thin ... 400 normal, 700 bold ... 900 black
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool antialiased = false;  // quality 4; otherwise the default quality
    QString face;
};

// The Qt weight of a weight from 100 (thin) to 900 (black); 0 or less is normal.
int QtWeight(int weight);

// The font the description asks for. A positive height is the cell height, so the pixel size is the
// one whose line height (QFontMetrics::height) comes nearest to it; a negative height is the
// character (em) height in pixels.
QFont MakeGdiFont(const GdiFontSpec& spec);

// Draws the text in the rectangle the way the format asks:
// - DT_SINGLELINE: one line (line breaks count as spaces), placed by DT_VCENTER or DT_BOTTOM;
//   otherwise the lines start at the top, wrapped at words with DT_WORDBREAK;
// - DT_CENTER, else DT_RIGHT, else left;
// - DT_END_ELLIPSIS: a line too long for the width ends in an ellipsis;
// - without DT_NOPREFIX "&" marks the next character as a mnemonic and "&&" is one "&";
//   with it "&" is drawn as it stands;
// - DT_EXPANDTABS expands tabs; without DT_NOCLIP nothing is drawn outside the rectangle.
// The painter's font and pen are used as set.
void DrawGdiText(QPainter* painter, const QString& text, const QRect& rect, unsigned format);

// The Qt flags that DrawGdiText passes for the format.
int GdiFormatToQtFlags(unsigned format);
