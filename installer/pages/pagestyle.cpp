/*
 * Builds the label style the pages share; fields not set here keep the defaults of StaticStyle.
 */
#include "installer/pages/pagestyle.h"

namespace pagestyle {

StaticStyle Label(COLORREF text, COLORREF background, int height, unsigned flags) {
    StaticStyle s;
    s.textColor = text;
    s.bkColor = background;
    s.fontHeight = height;
    s.fontFace = QString::fromUtf8(kFace);
    s.fontFlags = flags;
    return s;
}

}  // namespace pagestyle
