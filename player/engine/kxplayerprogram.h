#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct MBUFFER;
struct MBUFFERFrameInfo;
class KXPlayerDecoder;
class KXPlayerFrameQueue;
struct KXPlayerFrameSlot;
class KXPlayerPostProcess;
class KXPlayerRenderEngine;
struct KXWEvent;

// The clock state of one program's display and sound, as the render component reports it
// through KXPlayerRenderAdapter::GetRenderState. Every field is -1 when the component has no
// renderer for the program.
struct KXPlayerRenderState {
    int64_t shownVideoPts;    // last shown picture
    int64_t playingAudioPts;  // sound now playing
    int64_t shownAbsoluteMs;  // absolute time of the last shown picture
    int64_t firstShownTick;   // tick of the first shown picture
    int64_t audioStartTick;   // tick of the sound output's first played block
    int32_t reserved;         // 0
    int32_t audioQueuedMs;    // sound queued in the output
};
static_assert(sizeof(KXPlayerRenderState) == 48, "the render-state record is 48 bytes");

// The newest H.264/H.265 parameter sets of a program's video, and what they say.
struct KXPlayerParamSets {
    int32_t width;
    int32_t height;
    int32_t frameRate;
    uint8_t sps[256];
    int32_t spsLength;
    int32_t spsNew;
    int32_t spsChanged;
    uint8_t pps[128];
    int32_t ppsLength;
    int32_t ppsNew;
    int32_t ppsChanged;
    uint8_t vps[128];
    int32_t vpsLength;
    int32_t vpsNew;
    int32_t vpsChanged;

    void Clear();
    // Stores one unit of NAL type `nalType` for `codec` (100 or 101); a unit longer than its
    // slot, or of another type, is ignored. A changed SPS is parsed at once.
    void Store(int32_t codec, int32_t nalType, const uint8_t* data, int32_t length);
    // Whether storing the unit would change a stored set (what makes a decoder be replaced).
    bool WouldChange(int32_t codec, int32_t nalType, const uint8_t* data, int32_t length);

private:
    struct Slot {
        uint8_t* bytes;
        int32_t capacity;
        int32_t* length;
        int32_t* isNew;
        int32_t* changed;
    };
    // The slot a unit goes to; its bytes are null when the unit is not kept.
    Slot SlotFor(int32_t codec, int32_t nalType, const uint8_t* data, int32_t length);
};

// Decoded pictures come out of the decoder in presentation order, carrying only their pts: this
// ring remembers, per pts sent, the absolute time and whether the picture is to be skipped.
struct KXPlayerPtsRing {
    static constexpr int32_t kSize = 128;
    struct Entry {
        int64_t pts;
        int64_t absoluteTime;
        int32_t skip;
    };
    Entry entries[kSize];
    int32_t readIndex;
    int32_t writeIndex;

    void Clear();
    void Push(int64_t pts, int64_t absoluteTime, int32_t skip);
    // The entry of that pts, or null (absolute time 0, no skip) when it is not in the ring.
    const Entry* Find(int64_t pts);
};

// One program (one audio/video stream pair) of a render engine: decoding, pre-buffering and the
// audio/video synchronisation. Used only on the render engine's thread; the frame queues are
// shared with the render component's thread through their own indices (see README.md).
class KXPlayerProgram {
public:
    KXPlayerProgram(KXPlayerRenderEngine* engine, int32_t id);
    ~KXPlayerProgram();
    KXPlayerProgram(const KXPlayerProgram&) = delete;
    KXPlayerProgram& operator=(const KXPlayerProgram&) = delete;

    // Copies the settings of another program (the render engine's default program).
    void CopySettings(const KXPlayerProgram& from);

    void Reset();
    void SetPacketQueues(MBUFFER* video, MBUFFER* audio);
    void SetFrameQueues(KXPlayerFrameQueue* video, KXPlayerFrameQueue* audio, KXWEvent* event,
                        int bindRender);
    void SetSpeed(int32_t num, int32_t den);
    void SetSyncMode(int32_t mode);
    void SetLatencyMode(int32_t mode);
    // The external master clock: its pts (-1 none) and the clock rate that pts counts in.
    // Written on the render engine's thread and by OnMasterClock's caller on its own, read on
    // the render engine's thread; the two always travel as one pair.
    void SetMasterClock(int64_t pts, int32_t rate);
    void GetMasterClock(int64_t* pts, int32_t* rate) const;
    int DecodeAudio(const KXPlayerRenderState& state);
    int DecodeVideo(const KXPlayerRenderState& state);
    void TrimAudio();
    int IsReadyToStart(int kind, const KXPlayerRenderState& state);
    void NoteFirstPts(int kind);
    // The start rule of a program with a display; 1 when it started.
    int TryStart(int startRule, int draining, const KXPlayerRenderState& state);
    int ReleaseAudio(int n, const KXPlayerRenderState& state);
    int ReleaseVideo(int n, const KXPlayerRenderState& state);
    void CheckStarvation(const KXPlayerRenderState& state);
    void DropAudioOverflow(const KXPlayerRenderState& state);
    void Resync(int pause, int clearAbsolute);
    int SendRenderMode(int32_t mode, int await);
    void SendEndOfStream();
    int IsDrained() const;
    int IsIdle() const;
    int IsWaitingForData() const;
    void Flush();
    void DestroyDecoders(int stopFirst);
    void DestroyVideoDecoder();
    void DestroyAudioDecoder();
    void SaveSnapshots();
    void SaveStopPicture();
    void UpdateStatistics();
    void ReportLowRateRatio();
    void ResetStatistics();
    // Re-derives the render queues for the post-process; 1 when they changed.
    int SetupPostProcessQueues();
    // Hands in a ready-made decoder (render command 10); it is never replaced on a codec change.
    void SetLockedDecoder(int kind, KXPlayerDecoder* decoder);
    int InsertSilence(const KXPlayerRenderState& state);
    int64_t BufferedMs(int kind, const KXPlayerRenderState& state) const;

    // Clock rates of the packet queues (90,000 without a queue).
    int VideoClockRate() const;
    int AudioClockRate() const;
    // Video decoders open in this process, for the decoder thread rule.
    static int32_t OpenVideoDecoders();

    // ---- fields the render engine reads and sets (it owns the program) ----
    int32_t id;
    int32_t active = 0;
    int32_t firstPictureReported = 0;
    int32_t hiddenMode = 0;
    int32_t started = 0;

    KXPlayerDecoder* audioDecoder = nullptr;
    KXPlayerDecoder* videoDecoder = nullptr;
    int32_t audioDecoderLocked = 0;
    int32_t videoDecoderLocked = 0;
    int32_t hardwareInUse = 1;
    int32_t packetsWithoutOutput = 0;
    int32_t stalled = 0;

    MBUFFER* audioPackets = nullptr;
    MBUFFER* videoPackets = nullptr;
    KXPlayerPostProcess* postProcess = nullptr;
    KXPlayerFrameQueue* videoDecoded = nullptr;
    KXPlayerFrameQueue* audioDecoded = nullptr;
    KXPlayerFrameQueue* videoRender = nullptr;
    KXPlayerFrameQueue* audioRender = nullptr;
    KXPlayerFrameQueue* audioCopy = nullptr;

    int32_t audioCodecPacket = -1;
    int32_t audioCodecDecoder = -1;
    int32_t videoCodec = -1;

    int32_t speedNum = 1;
    int32_t speedDen = 1;
    int32_t sourceHandlesSpeed = 1;
    int32_t syncMode = 1;
    int32_t latencyMode = 0;
    int32_t startBuffer = 30;
    int32_t maxLag = 2147483647;
    int32_t clearOnStarvation = 1;

    KXPlayerParamSets paramSets{};
    KXPlayerPtsRing ptsRing{};

    uint64_t startTick = 0;
    int32_t audioOffset = 100;
    int32_t videoFrameDuration = 0;
    int64_t lastDecodedVideoPts = -1;
    int64_t lastOutputVideoPts = -1;
    int32_t audioFrameDuration = 0;
    int64_t lastSentAudioPts = -1;
    int64_t lastDecodedAudioPts = -1;
    uint64_t lastAudioDropTick = 0;
    int64_t firstVideoPts = -1;
    int64_t firstAudioPts = -1;
    int64_t videoBasePts = -1;
    int64_t audioBasePts = -1;
    int64_t lastShownVideoPts = -1;
    int64_t lastPlayedAudioPts = -1;
    int64_t audioClockUs = 0;
    int64_t absoluteBase = -1;     // wall time in microseconds
    int64_t absoluteBasePts = -1;  // the pts it belongs to

    int32_t videoMarkerArmed = 0;
    int64_t videoMarkerPts = -1;
    int32_t audioMarkerArmed = 0;
    int64_t audioMarkerPts = -1;
    int32_t waitingForKeyFrame = 1;
    int32_t skipping = 0;

    struct AudioFormat {
        int32_t rate;
        int32_t bits;
        int32_t channels;
        int32_t samples;
        int64_t pts;
        int32_t duration;
    };
    AudioFormat lastAudioFormat{};
    int32_t lastAudioFormatKnown = 0;
    int32_t reportedRate = -1;
    int32_t reportedChannels = -1;
    int32_t reportedBits = -1;
    int32_t silenceActive = 0;

    struct DisplayMode {
        int32_t mode;
        int32_t length;
        uint8_t bytes[512];
    };
    DisplayMode displayMode{};
    void* displayHandle = nullptr;
    int32_t decodeMode = 0;
    int32_t dropAudio = 0;
    int32_t stitch = 0;
    // Statistics of the video decoding: the decoder kind in use (0 none yet, 1 software,
    // 2 hardware) and, when the hardware decoder was tried and not taken, why.
    int32_t videoDecoderKind = 0;
    char videoFallbackReason[192] = {};

    char jpegPath[512] = {};
    int64_t jpegUserValue = 0;
    char stopPicturePath[512] = {};
    KXPlayerFrameSlot* pictureRecord = nullptr;

    int32_t nominalFrameRate = 0;
    int32_t frameCount = 0;
    int32_t measuredRate = 0;
    uint64_t windowStart = 0;
    uint64_t statsStart = 0;
    uint64_t lastReport = 0;
    int64_t lowRateMs = 0;
    int32_t statsStarted = 0;

private:
    int CreateVideoDecoder(int allowHardware);
    // The hardware H.264 decoder on the program's video-processor display; 0 when it took the
    // stream, else -1 with the reason kept and logged.
    int CreateHardwareVideoDecoder();
    int CreateAudioDecoder(int32_t codec, int32_t sampleRate, int32_t channels, int32_t bitRate,
                           int32_t blockAlign, int32_t bits);
    void DropVideoDecoderForChange();
    // Whether the packet that replaces the video decoder has to wait: the old decoder first
    // hands out every picture it still holds.
    bool DrainBeforeChange();
    void ClearClockState();
    int AudioUsable() const;
    int ReleaseSlot(KXPlayerFrameQueue* queue, KXPlayerFrameSlot* slot);
    int PostReply(uint32_t id, int32_t param, const uint8_t* payload, int32_t length,
                  int64_t value = 0);
    void PostStall(int32_t stalled);
    void CopyToAudioCopyQueue(const KXPlayerFrameSlot* slot);
    void TrackVideoDecoder(int opened);
    void PostDecoderUnsupported();
    void SendAudio(const uint8_t* data, int32_t size, int64_t pts);
    // Packets a queue keeps back from its decoder: its newest while more may follow it, none
    // once the engine drains before a stop.
    int32_t PacketsKept() const;

    KXPlayerRenderEngine* m_engine;
    // A pts read with another pts's rate would put the clock anywhere: one lock for the pair.
    mutable std::mutex m_masterLock;
    int64_t m_masterPts = -1;
    int32_t m_masterRate = -1;
    int32_t m_videoDecoderCounted = 0;
    int32_t m_videoEosSent = 0;
    int32_t m_audioEosSent = 0;
    // The video decoder's drain before a change: 0 none, 1 under way, 2 every picture is out.
    int32_t m_changeDrain = 0;
    static std::atomic<int32_t> s_openVideoDecoders;
};
