// The operators are compiled in for this file alone (see the header); nothing else here may
// come to rely on deprecated calls.
#undef QT_DISABLE_DEPRECATED_BEFORE
#define QT_DISABLE_DEPRECATED_BEFORE 0x050E00

#include "ui/kit/kxvariantorder.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

bool kxVariantLess(const QVariant& a, const QVariant& b) {
    return a < b;
}

bool kxVariantGreater(const QVariant& a, const QVariant& b) {
    return a > b;
}

#pragma GCC diagnostic pop
