#pragma once

#include <QVariant>

// QVariant's own ordering (its operator< and operator>), which the kit's lists sort by: numbers
// by value, texts by code points, dates in time order. Qt 5.15 marks those operators
// deprecated and this project builds with deprecated calls removed, so their one use sits here.
bool kxVariantLess(const QVariant& a, const QVariant& b);
bool kxVariantGreater(const QVariant& a, const QVariant& b);
