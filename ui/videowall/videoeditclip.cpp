/*
 * Computes the figures a clip edit dialog works with: times held within a day, recorded seconds
 * and download estimates inside a clip, and the cell status or play action that fits a player
 * state. The functions share no state and can be called in any order. Only downloadTotals builds
 * on another one, taking each section's share from overlapRatio and adding up bytes and seconds
 * from it.
 */
#include "ui/videowall/videoeditclip.h"

#include <QDateTime>

#include <algorithm>

namespace videoedit {

qint64 clampToDay(qint64 time, qint64 dayStart, qint64 dayEnd) {
    return std::max(dayStart, std::min(time, dayEnd));
}

// A position of 14:10:00 gives 15:10:00, while 23:30:00 gives 23:59:59 of the same day.
qint64 initialClipEnd(qint64 position) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(position);
    const qint64 lastSecond = QDateTime(local.date(), QTime(23, 59, 59)).toSecsSinceEpoch();
    return std::min(position + kMaxClipSeconds, lastSecond);
}

qint64 recordedSeconds(const QList<KXTimelineSection>& sections, qint64 start, qint64 end) {
    struct Interval {
        qint64 from;
        qint64 to;
    };
    QList<Interval> merged;
    for (const KXTimelineSection& section : sections) {
        qint64 a = std::max(section.start, start);
        qint64 b = std::min(section.end, end);
        if (b - a <= 0) {
            continue;
        }
        // Walking backwards keeps the indexes still to be visited valid after removeAt. One pass
        // is enough because the kept intervals never overlap: with [0,10) and [20,30) kept, [5,25)
        // absorbs both and becomes [0,30), 30 seconds in total.
        for (int i = merged.size() - 1; i >= 0; --i) {
            if (merged[i].from < b && a < merged[i].to) {
                a = std::min(a, merged[i].from);
                b = std::max(b, merged[i].to);
                merged.removeAt(i);
            }
        }
        merged.append({a, b});
    }
    qint64 total = 0;
    for (const Interval& interval : merged) {
        total += interval.to - interval.from;
    }
    return total;
}

double overlapRatio(qlonglong sectionStart, qlonglong sectionEnd, qlonglong clipStart,
                    qlonglong clipEnd) {
    if (sectionStart >= sectionEnd) {
        return 0.0;
    }
    // The difference is negative when section and clip do not meet, hence the floor at 0.
    const qlonglong inside =
        std::max<qlonglong>(0, std::min(sectionEnd, clipEnd) - std::max(sectionStart, clipStart));
    return static_cast<double>(inside) / static_cast<double>(sectionEnd - sectionStart);
}

DownloadTotals downloadTotals(const QList<KXTimelineSection>& sections, qint64 start, qint64 end) {
    DownloadTotals totals;
    totals.lastTime = start;
    for (const KXTimelineSection& section : sections) {
        // Double, not single precision: a single float holds whole bytes only up to 16 MiB, and
        // the sums of a day's sections run to gigabytes.
        const double r = overlapRatio(section.start, section.end, start, end);
        totals.size = static_cast<qint64>(static_cast<double>(section.size) * r +
                                          static_cast<double>(totals.size));
        totals.duration = static_cast<qint32>(static_cast<double>(section.end - section.start) * r +
                                              static_cast<double>(totals.duration));
        // Starting from the clip's start, this skips sections that end before it; a section that
        // reaches the clip's end gives that end itself.
        if (end >= section.end && section.end >= totals.lastTime) {
            totals.lastTime = section.end;
        }
        if (section.end >= end && end >= section.start) {
            totals.lastTime = end;
        }
    }
    return totals;
}

// States 4 and 5 cross over: 4 shows StatusNoRecord and 5 shows StatusFailed.
int cellStatusForState(int playerState) {
    // Indexed by the player's state 0..6.
    static constexpr int kCellStatus[] = {0, 1, 2, 3, 5, 4, 0};
    if (playerState < 0 || playerState > 6) {
        return -1;
    }
    return kCellStatus[playerState];
}

PlayAction playButtonAction(bool checked, int playerState) {
    if (!checked) {
        return PlayAction::Stop;
    }
    return playerState == 3 ? PlayAction::Start : PlayAction::Seek;
}

}  // namespace videoedit
