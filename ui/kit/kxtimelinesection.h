#pragma once

#include <QtGlobal>

// One recording section of a timeline row (seconds since 1970). Types 1 and 2 have colours of
// their own, 3 means both kinds. The size (bytes) is not drawn; the clip edit dialog estimates a
// clip's size from it.
struct KXTimelineSection {
    qint64 start = 0;
    qint64 end = 0;
    int type = 0;
    qint64 size = 0;
};
