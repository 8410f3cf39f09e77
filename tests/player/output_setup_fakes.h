/*
 * Replaces the engine's demuxer, muxer, data out, render engine, encoder and stream cache with
 * recorders that do almost no work. Most overrides store their arguments in public fields and
 * return a fixed answer, so a test can compare the pointers the engine passed with the queues it
 * expects. The make functions create these objects and pass them through remember(), which lists
 * them in the shared registry under its mutex. RecDataOut is the one that also moves data, popping
 * packets from a queue it was given directly.
 */
#pragma once

// Plug-ins that the output set-up's tests make through the maker table: each records how the
// engine wired it, and one registry remembers what was made.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayerdataout.h"
#include "util/container/mbuffer.h"
#include "util/base/kxwmutex.h"

namespace setupfakes {

class RecMux;

// Process() leaves didWork untouched and IsIdle() stays 1, so this demuxer does not make a thread
// that steps it look busy.
class RecDemux : public KXPlayerDemux {
public:
    RecDemux(int32_t container, int32_t codec) : container(container), codec(codec) {}
    int Process(int* /*didWork*/) override { return 0; }
    int IsIdle() override { return 1; }
    int Attach(KXPlayerMsgQueue* c, KXPlayerMsgQueue* r) override {
        commands = c;
        replies = r;
        return 0;
    }
    int SetInput(MBUFFERSYS* ring) override {
        input = ring;
        return 0;
    }
    // Appends to the same list as EnableProgram(), so queues is a log of wirings in call order.
    // Repeated programs keep all their entries.
    int SetProgramQueues(int32_t program, MBUFFER* v, MBUFFER* a) override {
        queues.push_back({program, v, a});
        return 0;
    }
    int SelectProgram(int32_t program) override {
        selected = program;
        return 0;
    }
    // Switching a program off is accepted but not recorded, and its earlier entries stay in the
    // list.
    int EnableProgram(int32_t program, int32_t on, MBUFFER* v, MBUFFER* a) override {
        if (on) {
            queues.push_back({program, v, a});
        }
        return 0;
    }
    // Only counts the call; selected and queues keep their values, so a test can still see what
    // was chosen before.
    int ClearProgramSelection() override {
        ++cleared;
        return 0;
    }
    int Reinit() override {
        ++reinits;
        return 0;
    }
    int Reset(int32_t /*flag*/, int64_t value) override {
        resetTo = value;
        return 0;
    }
    // Answers -1 and leaves the caller's format alone until a test sets audio.codec to something
    // other than -1; after that it copies audio out.
    int GetProgramInfo(int32_t /*program*/, KXPlayerAudioFormat* format) override {
        if (audio.codec == -1) {
            return -1;
        }
        *format = audio;
        return 0;
    }
    struct Queues {
        int32_t program;
        MBUFFER* video;
        MBUFFER* audio;
    };
    int32_t container;
    int32_t codec;
    KXPlayerMsgQueue* commands = nullptr;
    KXPlayerMsgQueue* replies = nullptr;
    MBUFFERSYS* input = nullptr;
    std::vector<Queues> queues;
    // Starting at -100 instead of 0 or -1 lets a test tell a call that passed one of those values
    // from no call.
    int32_t selected = -100;
    int cleared = 0;
    int reinits = 0;
    int64_t resetTo = -100;
    KXPlayerAudioFormat audio = {-1, 0, 0, 0};
};

// Setters called more than once keep just the latest pointers. The engine hands such a muxer to a
// data out, which then owns it.
class RecMux : public KXPlayerMux {
public:
    RecMux(int32_t format, int32_t option) : format(format), option(option) {}
    int Process(int* /*didWork*/) override { return 0; }
    int IsIdle() override { return 1; }
    int SetOutputBuffer(MBUFFERSYS* ring) override {
        output = ring;
        return 0;
    }
    int SetInputQueues(MBUFFER* v, MBUFFER* a) override {
        video = v;
        audio = a;
        // The count shows repeated wiring, which the two pointers alone would hide.
        ++inputsSet;
        return 0;
    }
    int SetQueues(KXPlayerMsgQueue* c, KXPlayerMsgQueue* r) override {
        commands = c;
        replies = r;
        return 0;
    }
    int SetStreamCache(KXPlayerStreamCache* c) override {
        cache = c;
        return 0;
    }
    int SetSpeed(int32_t n, int32_t d) override {
        speedNumerator = n;
        speedDenominator = d;
        return 0;
    }
    int32_t format;
    int32_t option;
    MBUFFERSYS* output = nullptr;
    MBUFFER* video = nullptr;
    MBUFFER* audio = nullptr;
    int inputsSet = 0;
    KXPlayerMsgQueue* commands = nullptr;
    KXPlayerMsgQueue* replies = nullptr;
    KXPlayerStreamCache* cache = nullptr;
    // Zeros mean that no speed was set, since even normal speed would be recorded with a nonzero
    // denominator.
    int32_t speedNumerator = 0;
    int32_t speedDenominator = 0;
};

// A data out; the write thread steps it on its own thread, so what that thread reads is atomic.
class RecDataOut : public KXPlayerDataOut {
public:
    // The address is copied into a std::string, so url must not be null, and the caller's buffer
    // may go away afterwards.
    RecDataOut(int32_t scheme, const char* url) : scheme(scheme), url(url) {}
    // The data out owns its muxer; deleting a null one does nothing.
    ~RecDataOut() override { delete mux; }
    int Process(int* didWork) override {
        // The pointer is loaded once, so the count check and the pop work on the same queue even
        // if SetBuffers() stores another one meanwhile.
        MBUFFER* queue = direct.load();
        if (queue != nullptr && MBUFFERCount(queue) > 0) {
            // At most one packet is taken per call. With three packets queued, three calls report
            // work and a fourth leaves didWork as it was.
            MBUFFERPop(queue);
            ++popped;
            *didWork = 1;
        }
        return 0;
    }
    int IsIdle() override {
        MBUFFER* queue = direct.load();
        // The condition groups as (no queue or empty queue) ? 1 : 0, so a data out fed through a
        // ring instead is idle.
        return queue == nullptr || MBUFFERCount(queue) == 0 ? 1 : 0;
    }
    void SetWakeEvent(KXWEvent* event) override { wake = event; }
    const char* GetURL() const override { return url.c_str(); }
    int SetQueues(KXPlayerMsgQueue* c, KXPlayerMsgQueue* r) override {
        commands = c;
        replies = r;
        return 0;
    }
    int SetInputBuffer(MBUFFERSYS* ring) override {
        input = ring;
        return 0;
    }
    int SetBuffers(MBUFFER* v, MBUFFER* a) override {
        video = v;
        audio = a;
        // Stored after the plain fields, this is what makes Process() start popping. Only the
        // video queue is consumed; the audio queue is just recorded.
        direct.store(v);
        return 0;
    }
    int SetMux(KXPlayerMux* m) override {
        // Setting the same muxer again must not delete it. A different one, or null, frees the old
        // muxer, and its pointer in the registry must not be read after that.
        if (m != mux) {
            delete mux;
        }
        mux = m;
        return 0;
    }
    KXPlayerMux* GetMux() override { return mux; }
    int32_t scheme;
    std::string url;
    KXWEvent* wake = nullptr;
    KXPlayerMsgQueue* commands = nullptr;
    KXPlayerMsgQueue* replies = nullptr;
    MBUFFERSYS* input = nullptr;
    MBUFFER* video = nullptr;
    MBUFFER* audio = nullptr;
    std::atomic<MBUFFER*> direct{nullptr};
    std::atomic<int> popped{0};
    KXPlayerMux* mux = nullptr;
};

class RecRender : public KXPlayerRenderEngine {
public:
    // The event is real because GetWakeEvent() hands out its address, and other threads may signal
    // it; it stays valid until the destructor.
    RecRender() { KXWEventCreate(&event); }
    ~RecRender() override { KXWEventDestroy(&event); }
    int Start() override {
        ++starts;
        return 0;
    }
    int Stop() override { return 0; }
    int Join() override { return 0; }
    int Step() override { return 0; }
    int IsIdle() override { return 1; }
    void SetTranscodeDriven(int on) override { transcodeDriven = on; }
    void SetRenderAdapter(KXPlayerRenderAdapter* /*adapter*/) override {}
    int SetCommandQueues(KXPlayerMsgQueue* c, KXPlayerMsgQueue* r) override {
        commands = c;
        replies = r;
        return 0;
    }
    int SetComponentQueues(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b) override {
        componentA = a;
        componentB = b;
        return 0;
    }
    int SetRenderPTSDelegate(KXPlayerRenderPTSDelegate* d) override {
        delegate = d;
        return 0;
    }
    int SetProgramPacketQueues(int32_t program, MBUFFER* v, MBUFFER* a) override {
        packetProgram = program;
        packetVideo = v;
        packetAudio = a;
        return 0;
    }
    // The program number is dropped, so a second call for another program overwrites the first
    // one's queues.
    int SetProgramFrameQueues(int32_t /*program*/, KXPlayerFrameQueue* v,
                              KXPlayerFrameQueue* a) override {
        frameVideo = v;
        frameAudio = a;
        return 0;
    }
    int AttachDisplay() override {
        ++displays;
        return 0;
    }
    // No stitcher is made; only the input count and the output queue are kept for comparison.
    int AttachStitcher(int32_t count, KXPlayerFrameQueue* output) override {
        stitchCount = count;
        stitchOutput = output;
        return 0;
    }
    KXWEvent* GetWakeEvent() override { return &event; }
    KXWEvent event{};
    int starts = 0;
    int transcodeDriven = 0;
    int displays = 0;
    KXPlayerMsgQueue* commands = nullptr;
    KXPlayerMsgQueue* replies = nullptr;
    KXPlayerMsgQueue* componentA = nullptr;
    KXPlayerMsgQueue* componentB = nullptr;
    KXPlayerRenderPTSDelegate* delegate = nullptr;
    int32_t packetProgram = -100;
    MBUFFER* packetVideo = nullptr;
    MBUFFER* packetAudio = nullptr;
    KXPlayerFrameQueue* frameVideo = nullptr;
    KXPlayerFrameQueue* frameAudio = nullptr;
    int32_t stitchCount = 0;
    KXPlayerFrameQueue* stitchOutput = nullptr;
};

class RecEncoder : public KXPlayerEncodePipeline {
public:
    int Step() override { return 0; }
    int IsIdle() override { return 1; }
    // Returns 0 without writing through either pointer, so the caller keeps whatever its variables
    // held.
    int GetInputQueues(KXPlayerFrameQueue** /*a*/, KXPlayerFrameQueue** /*v*/) override {
        return 0;
    }
    void GetMediaInfo(RTSPMEDIAINFO* /*info*/) override {}
    int SetQueues(KXPlayerMsgQueue* c, KXPlayerMsgQueue* r) override {
        commands = c;
        replies = r;
        return 0;
    }
    // Audio comes first here but video comes first in SetOutputQueues(). Both pairs have matching
    // types, so the compiler would not catch a swap.
    int SetInputQueues(KXPlayerFrameQueue* a, KXPlayerFrameQueue* v) override {
        inputAudio = a;
        inputVideo = v;
        return 0;
    }
    int SetOutputQueues(MBUFFER* v, MBUFFER* a) override {
        outputVideo = v;
        outputAudio = a;
        return 0;
    }
    KXPlayerMsgQueue* commands = nullptr;
    KXPlayerMsgQueue* replies = nullptr;
    KXPlayerFrameQueue* inputAudio = nullptr;
    KXPlayerFrameQueue* inputVideo = nullptr;
    MBUFFER* outputVideo = nullptr;
    MBUFFER* outputAudio = nullptr;
};

class RecCache : public KXPlayerStreamCache {
public:
    // Nothing is freed here, so the object stays allocated after the call.
    void Destroy() override {}
    int Process() override { return 0; }
    void Reset(int /*audioWanted*/) override {}
    int IsFeeding() override { return feeding.load(); }
    void AddMarker() override {}
    void SetFollowRender(int on) override { followRender = on; }
    void SetCaching(int on) override { caching = on; }
    void SetProgram(int32_t p) override { program = p; }
    void SetEnabled(int on) override { enabled = on; }
    void SetPtsDelegate(KXPlayerCachePTSDelegate* d) override { delegate = d; }
    void SetCodecs(int32_t v, int32_t a) override {
        videoCodec = v;
        audioCodec = a;
    }
    void SetSources(MBUFFER* v, MBUFFER* a) override {
        video = v;
        audio = a;
    }
    // Feeding stays 1 from here on; neither Reset() nor another override clears it.
    void StartFeeding() override { feeding = 1; }
    std::atomic<int> feeding{0};
    // The value -1 means not set yet, which keeps an explicit 0 for off distinguishable.
    std::atomic<int> followRender{-1};
    std::atomic<int> caching{-1};
    int32_t program = -100;
    int enabled = 0;
    KXPlayerCachePTSDelegate* delegate = nullptr;
    int32_t videoCodec = -100;
    int32_t audioCodec = -100;
    MBUFFER* video = nullptr;
    MBUFFER* audio = nullptr;
};

// What the fake makers made, in order (the objects belong to the engine; read them only while
// it holds them).
struct Registry {
    // Guards the six lists. They are public, so a test that reads them while makers may still run
    // has to take this lock itself.
    std::mutex mutex;
    std::vector<RecDemux*> demuxes;
    std::vector<RecMux*> muxes;
    std::vector<RecDataOut*> dataOuts;
    std::vector<RecRender*> renders;
    std::vector<RecEncoder*> encoders;
    std::vector<RecCache*> caches;
    // Forgets the pointers without deleting the objects, so that one test does not see what an
    // earlier one made.
    void clear() {
        std::lock_guard<std::mutex> guard(mutex);
        demuxes.clear();
        muxes.clear();
        dataOuts.clear();
        renders.clear();
        encoders.clear();
        caches.clear();
    }
};

// A static local in an inline function is one object for the whole program, built on first use in
// a thread-safe way.
inline Registry& registry() {
    static Registry instance;
    return instance;
}

// Returns the object so that a maker can list it and hand it over in one expression; T is the
// recorder type, and the maker's return converts it to the engine's base class.
template <typename T>
T* remember(std::vector<T*>* list, T* object) {
    std::lock_guard<std::mutex> guard(registry().mutex);
    list->push_back(object);
    return object;
}

inline KXPlayerDemux* makeDemux(int32_t container, int32_t codec) {
    return remember(&registry().demuxes, new RecDemux(container, codec));
}
inline KXPlayerMux* makeMux(int32_t format, int32_t option) {
    return remember(&registry().muxes, new RecMux(format, option));
}
inline KXPlayerDataOut* makeDataOut(int32_t scheme, const char* url) {
    return remember(&registry().dataOuts, new RecDataOut(scheme, url));
}
inline KXPlayerRenderEngine* makeRender() {
    return remember(&registry().renders, new RecRender());
}
inline KXPlayerEncodePipeline* makeEncoder() {
    return remember(&registry().encoders, new RecEncoder());
}
inline KXPlayerStreamCache* makeCache() {
    return remember(&registry().caches, new RecCache());
}

}  // namespace setupfakes
