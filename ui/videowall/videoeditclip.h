#pragma once

#include <QList>
#include <QtGlobal>

#include "ui/kit/kxtimelinesection.h"

// The arithmetic of the clip edit dialog, kept apart from its widgets so that it is checked
// without a window. Times are seconds since 1970.
namespace videoedit {

// A clip holds at most one hour of recording.
constexpr qint64 kMaxClipSeconds = 3600;

qint64 clampToDay(qint64 time, qint64 dayStart, qint64 dayEnd);
// One hour after `position`, but never past 23:59:59 of position's local day.
qint64 initialClipEnd(qint64 position);
// The recorded seconds inside [start, end): gaps do not count and overlapping sections count
// once.
qint64 recordedSeconds(const QList<KXTimelineSection>& sections, qint64 start, qint64 end);
// The share of a section that lies inside the clip; 0 for an empty or inverted section.
double overlapRatio(qlonglong sectionStart, qlonglong sectionEnd, qlonglong clipStart,
                    qlonglong clipEnd);

// What a clip's download record is estimated from its row's sections.
struct DownloadTotals {
    qint64 size = 0;      // bytes
    qint32 duration = 0;  // seconds
    qint64 lastTime = 0;  // the last recorded second inside the clip, the start when none
};
DownloadTotals downloadTotals(const QList<KXTimelineSection>& sections, qint64 start, qint64 end);

// The cell status that shows a player state; -1 leaves the cell as it is.
int cellStatusForState(int playerState);

// What the play button does after it toggled.
enum class PlayAction { Stop, Start, Seek };
PlayAction playButtonAction(bool checked, int playerState);

}  // namespace videoedit
