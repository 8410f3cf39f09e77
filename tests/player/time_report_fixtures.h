#pragma once

// The time a player reports while a recording plays (notification 16/1: the absolute time of
// the picture on screen and the play position), beside the picture the scripted component
// showed last when each report reached the player.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "player/engine/kxplayermsg.h"
#include "player/kxmediaplayer.h"
#include "tests/player/scripted_component.h"

namespace timereport {

struct Report {
    int64_t absoluteMs;
    int64_t positionMs;
    int64_t shownPts;  // the pts of the picture shown last, -1 before the first
};

class ReportingPlayer : public KXMediaPlayer {
public:
    void SetComponent(renderfix::ScriptedComponent* component) {
        std::lock_guard<std::mutex> guard(lock_);
        component_ = component;
    }
    void OnEngineReply(const KXPlayerMsg& reply) override {
        KXMediaPlayer::OnEngineReply(reply);
        if (reply.id != 16 || reply.param != 1 || reply.length < 16) {
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (component_ == nullptr) {
            return;
        }
        const auto shown = component_->pictures();
        reports_.push_back(
            Report{at64(reply, 0), at64(reply, 8), shown.empty() ? -1 : shown.back().pts});
    }
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }

private:
    static int64_t at64(const KXPlayerMsg& msg, int offset) {
        uint64_t v = 0;
        std::memcpy(&v, msg.payload + offset, 8);
        return static_cast<int64_t>(__builtin_bswap64(v));
    }

    std::mutex lock_;
    renderfix::ScriptedComponent* component_ = nullptr;
    std::vector<Report> reports_;
};

// What a recording says of its pictures: the stream's time of a picture's pts (absent when the
// recording carries no wall time) and its place from the first picture, in milliseconds.
struct Timeline {
    std::function<int64_t(int64_t pts)> wallMs;  // empty: the stream has no wall time
    std::function<int64_t(int64_t pts)> positionMs;
    int64_t frameMs;
};

// The player reports a picture's time by the picture on screen; the media thread takes the
// report a moment after the render engine made it, while pictures go on. A report may therefore
// name the picture shown last when it arrived or an earlier one, by one frame interval and the
// margin at most, never a later one. At least `atLeast` reports came, each later than the one
// before: the time moves with the picture.
inline void expectReportsFollowPictures(const std::vector<Report>& reports, const Timeline& line,
                                        bool positions, int64_t marginMs, size_t atLeast) {
    EXPECT_GE(reports.size(), atLeast) << "time reports while the recording played";
    int64_t previous = -1;
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        SCOPED_TRACE("report " + std::to_string(i) + " {" + std::to_string(r.absoluteMs) + ", " +
                     std::to_string(r.positionMs) + "} with pts " + std::to_string(r.shownPts) +
                     " shown");
        ASSERT_GE(r.shownPts, 0) << "a report before any picture was shown";
        const int64_t reported = line.wallMs ? r.absoluteMs : r.positionMs;
        const int64_t expected =
            line.wallMs ? line.wallMs(r.shownPts) : line.positionMs(r.shownPts);
        EXPECT_LE(reported, expected) << "the time of a picture not yet shown";
        EXPECT_GE(reported, expected - line.frameMs - marginMs)
            << "the time lags the picture shown by more than a frame interval (" << line.frameMs
            << " ms) and the margin (" << marginMs << " ms)";
        EXPECT_GT(reported, previous) << "the time did not move";
        previous = reported;
        if (positions) {
            const int64_t position = line.positionMs(r.shownPts);
            EXPECT_LE(r.positionMs, position);
            EXPECT_GE(r.positionMs, position - line.frameMs - marginMs);
        }
    }
}

}  // namespace timereport
