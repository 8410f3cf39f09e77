// Request builders of device-side playback: which days of a span hold recordings, suspending
// or resuming a device-side playback and moving it to a time.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "util/base/kxwtimeutil.h"

namespace {

// Shared by the four requests below, which each hand it to finishRequest.
constexpr int kTimeout = 5000;

// The device keeps its calendar in UTC+8 whatever the machine's zone: the day of `t` there, as
// "%04d%02d%02d". False for a time the calendar cannot hold.
bool deviceDay(int64_t t, char (&out)[16]) {
    // The calendar parts come from the UTC+8 helper, so a time of 17:00 UTC on 6 March 2024 gives
    // tm_year 124, tm_mon 2 and tm_mday 7, printed as "20240307".
    const struct tm* calendar = KXWGmTime8(&t);
    if (calendar == nullptr) {
        return false;
    }
    const int n = std::snprintf(out, sizeof out, "%04d%02d%02d", calendar->tm_year + 1900,
                                calendar->tm_mon + 1, calendar->tm_mday);
    // A year of five digits prints nine characters, such as "100000101", and is refused here
    // although it would still fit the buffer.
    return n == 8;
}

}  // namespace

// Turns both times into device days, stores them with the channels under one new id and passes the
// combined result to finishRequest. A count of zero is accepted, but `channels` must be non-null
// even then.
int KXWCOMMHLIPC::SearchYearUtility(const int32_t* channels, int count, int64_t startTime,
                                    int64_t endTime, KXWMsgQueue* receiver,
                                    const KXWRequestChannel_s* channel) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || channels == nullptr || channel == nullptr || count < 0) {
        return -1;
    }
    char start[16] = {};
    char end[16] = {};
    // Both days are made before an id is drawn, so a time that cannot be converted returns -1 with
    // nothing stored.
    if (!deviceDay(startTime, start) || !deviceDay(endTime, end)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, start, "start_date", "search_year_utility", "playback");
    r |= comm->SetStringValueInGroup(id, end, "end_date", "search_year_utility", "playback");
    // Each channel takes its own index under the same key; `r` gathers the results, so one failed
    // store still shows after the later ones succeed.
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, channels[i], i, "channel", "search_year_utility", "playback");
    }
    // The descriptor names just the keys that were stored. With no channels the loop above wrote
    // none, so "channel" has to be left out.
    const char* descriptor = count > 0 ? "search_year_utility ( channel start_date end_date )"
                                       : "search_year_utility (  start_date end_date )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor, kTimeout, "playback", receiver, id,
                         *channel);
}

// Zero and any positive `suspend` are passed on as they are; a negative one is refused before an
// id is drawn.
int KXWCOMMHLIPC::SuspendPlayback(int32_t suspend, const char* playbackId, KXWMsgQueue* receiver,
                                  KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || suspend < 0 || playbackId == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The word "suspend" serves twice here, first as the key and then as the section that also
    // holds "id".
    int r = comm->SetIntValueInGroup(id, suspend, "suspend", "suspend", "playback");
    r |= comm->SetStringValueInGroup(id, playbackId, "id", "suspend", "playback");
    return finishRequest(r, KXWIPC_KIND_DO, "suspend ( suspend id )", kTimeout, "playback",
                         receiver, id, route);
}

// At least one channel is required, unlike the year search, which is why a single descriptor is
// enough. `type` is passed on unchecked.
int KXWCOMMHLIPC::SetPlaybackSeconds(int32_t seconds, const int32_t* channels, int count,
                                     int32_t type, const char* playbackId, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || seconds < 0 || channels == nullptr || count <= 0 ||
        playbackId == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, seconds, "seconds", "seconds", "playback");
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, channels[i], i, "channel", "seconds", "playback");
    }
    r |= comm->SetIntValueInGroup(id, type, "type", "seconds", "playback");
    r |= comm->SetStringValueInGroup(id, playbackId, "id", "seconds", "playback");
    return finishRequest(r, KXWIPC_KIND_DO, "seconds ( seconds type id channel )", kTimeout,
                         "playback", receiver, id, route);
}

// Asks about the single device day that holds `time`. The index range, channel and search id go
// out unchecked, and `outCommId` is passed through to finishRequest.
int KXWCOMMHLIPC::SearchVideoUtility(int32_t searchId, int64_t time, int32_t channel,
                                     int32_t startIndex, int32_t endIndex, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route, int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    char date[16] = {};
    if (!deviceDay(time, date)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, date, "date", "search_video_utility", "playback");
    r |= comm->SetIntValueInGroup(id, searchId, "id", "search_video_utility", "playback");
    r |= comm->SetIntValueInGroup(id, channel, "channel", "search_video_utility", "playback");
    r |=
        comm->SetIntValueInGroup(id, startIndex, "start_index", "search_video_utility", "playback");
    r |= comm->SetIntValueInGroup(id, endIndex, "end_index", "search_video_utility", "playback");
    return finishRequest(r, KXWIPC_KIND_DO,
                         "search_video_utility ( id date channel start_index end_index )", kTimeout,
                         "playback", receiver, id, route, outCommId);
}
