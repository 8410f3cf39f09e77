/*
 * Answers the player's stream operations with constants or with the argument itself and keeps no
 * state, so the order of calls does not change a result.
 */
#pragma once

// An application player whose stream operations do nothing: tests derive from it and override
// only what they look at.

#include "net/streamservice/zorvamediaplayer.h"

namespace streamtest {

class StubPlayer : public ZorvaMediaPlayer {
public:
    // Stays 1 even after StartPlay or StartPreview, as neither records anything.
    int IsIdle() override { return 1; }
    int StartPreview(int) override { return 0; }
    int ChangeQuality(int) override { return 0; }
    int StartPlayback(const char*, const int*, int, int64_t, int64_t, const char*) override {
        return 0;
    }
    int StartDownload(const char*, const char*, const int*, int, int64_t, int64_t, const char*,
                      int) override {
        return 0;
    }
    int StopPlay() override { return 0; }
    int StartPlay() override { return 0; }
    int SetSpeed(int, int) override { return 0; }
    int Seek(int64_t) override { return 0; }
    int RestartFrom(int64_t) override { return 0; }
    int OpenStream() override { return 0; }
    // Hands out no object, so a test that needs a data output overrides this.
    KXPlayerDataOut* CreateDataOut() override { return nullptr; }
    int GetMaxChannels() override { return 32; }
    // Identity both ways, so the two mappings stay inverse: quality 2 gives stream 2, and
    // StreamToQuality gives 2 back.
    int QualityToStream(int quality) override { return quality; }
    int StreamToQuality(int stream) override { return stream; }
};

}  // namespace streamtest
