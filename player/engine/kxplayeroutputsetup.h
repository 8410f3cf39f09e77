#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "player/engine/kxplayermsg.h"

class KXPlayerEngine;
class KXPlayerDataOut;

// How outputs and output stages are made and wired, and how stream information and program
// lists build each program's pipeline. The command handler calls these on the media thread
// (CreateOutputStage and SetCompositionMode also on a caller's thread under the player's lock,
// while the engine's pass is excluded). Operations that take part in a command set the current
// command's done bits or the workers' pending pairs themselves.
class KXPlayerOutputSetup {
public:
    virtual ~KXPlayerOutputSetup() = default;
    // Output stage 0 display render engine, 1 encoder pipeline, 2 both. 0.
    virtual int CreateOutputStage(KXPlayerEngine* engine, int32_t kind) = 0;
    virtual void SetCompositionMode(KXPlayerEngine* engine, int32_t count, int32_t videoTarget,
                                    int32_t audioTarget) = 0;
    // Command 1 with the output flag: opens the URL (possibly "%s?format=%d") for the program.
    // 0 once the set-up is under way or done; -1 when no output could be made (nothing posted).
    virtual int OpenOutputURL(KXPlayerEngine* engine, const char* url, int32_t program,
                              int32_t muxOption) = 0;
    // Command 9: attaches the data out (owned from now on) to the program and, for a format
    // other than 0, sets the output pipeline up with the option as its remux argument.
    virtual int AddDataOut(KXPlayerEngine* engine, KXPlayerDataOut* out, int32_t option,
                           int32_t wait, int32_t format, int32_t program) = 0;
    // Stream information (message 14) and program lists (message 15) for the render side and
    // the output side, and the render engine's removed programs.
    virtual void OnStreamInfoRender(KXPlayerEngine* engine, const KXPlayerMsg& msg) = 0;
    virtual void OnStreamInfoOutput(KXPlayerEngine* engine, const KXPlayerMsg& msg) = 0;
    virtual void OnProgramsRender(KXPlayerEngine* engine, const KXPlayerMsg& msg) = 0;
    virtual void OnProgramsOutput(KXPlayerEngine* engine, const KXPlayerMsg& msg) = 0;
    virtual void OnProgramsRemoved(KXPlayerEngine* engine, const KXPlayerMsg& msg) = 0;
    // Closes the outputs of the program (-1 all) and releases what they used.
    virtual void CloseOutputs(KXPlayerEngine* engine, int32_t program) = 0;
    // Frees every program's buffers and returns the engine to its state before any source.
    virtual void ResetPrograms(KXPlayerEngine* engine) = 0;
};

struct MBUFFER;
struct MBUFFERSYS;
class KXPlayerFrameQueue;
class KXPlayerDemux;
class KXPlayerMux;
struct KXPlayerProgramRecord;

// Stream information (message 14) as its sections give it; absent sections keep these values.
struct KXPlayerStreamInfo {
    uint32_t sections = 0;
    int32_t container = 0;
    int32_t audioCodec = -1;
    int32_t videoCodec = -1;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t presence = 0;
    int64_t duration = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t program = -1;  // the 0x80 section, else the message's `type`
    int64_t firstVideoTime = -1;
};

// The engine's output set-up: what the output side and the render side are made of and how
// they are wired (kxplayeroutputsetup.cpp), and the reactions to stream information and program
// lists (kxplayerstreaminfo.cpp). Everything runs on the media thread, except CreateOutputStage
// and SetCompositionMode (the player, under its lock). Objects come from the engine's maker
// table; a queue, ring or object that cannot be had stays null and its steps are skipped.
class KXPlayerEngineOutputSetup : public KXPlayerOutputSetup {
public:
    // Sizes of what the set-up allocates.
    static constexpr int32_t kRingBytes = 385024;
    static constexpr int32_t kVideoPacketBytes = 4096000;
    static constexpr int32_t kAudioPacketBytes = 409600;
    static constexpr int32_t kRenderAudioPacketBytes = 409601;
    static constexpr int32_t kVideoFrameSlots = 5;
    static constexpr int32_t kAudioFrameSlots = 10;
    // A transport stream may announce up to 127 programs and each program's render queues take
    // about 4.5 MB: the render side of a source serves its first 16 programs (at most about
    // 72 MB of render packet queues); the programs after them are not played.
    static constexpr int32_t kMaxRenderPrograms = 16;

    int CreateOutputStage(KXPlayerEngine* engine, int32_t kind) override;
    void SetCompositionMode(KXPlayerEngine* engine, int32_t count, int32_t videoTarget,
                            int32_t audioTarget) override;
    int OpenOutputURL(KXPlayerEngine* engine, const char* url, int32_t program,
                      int32_t muxOption) override;
    int AddDataOut(KXPlayerEngine* engine, KXPlayerDataOut* out, int32_t option, int32_t wait,
                   int32_t format, int32_t program) override;
    void OnStreamInfoRender(KXPlayerEngine* engine, const KXPlayerMsg& msg) override;
    void OnStreamInfoOutput(KXPlayerEngine* engine, const KXPlayerMsg& msg) override;
    void OnProgramsRender(KXPlayerEngine* engine, const KXPlayerMsg& msg) override;
    void OnProgramsOutput(KXPlayerEngine* engine, const KXPlayerMsg& msg) override;
    void OnProgramsRemoved(KXPlayerEngine* engine, const KXPlayerMsg& msg) override;
    void CloseOutputs(KXPlayerEngine* engine, int32_t program) override;
    void ResetPrograms(KXPlayerEngine* engine) override;

    // Scheme (0 file, 1 HTTP(S), 3 RTSP) and container format (1 MPEG-TS, 2 MP4, or the number
    // after "format=") of an output URL: 0, or -1 when either cannot be told.
    static int ParseURLFormat(const char* url, int32_t* scheme, int32_t* format);
    // Format 1 MPEG-TS, 2 MP4, 5 RTP; remux 0 lets an MPEG-TS source pass unchanged.
    void SetupOutputPipeline(KXPlayerEngine* engine, int32_t format, int32_t program,
                             int32_t scheme, int32_t remux, int32_t muxOption);
    // Copy or transcode the program's streams into its muxer: 0, or -1 without a muxer.
    int SetupTranscode(KXPlayerEngine* engine, int32_t program, int32_t videoTarget,
                       int32_t audioTarget);
    void CreateStreamCache(KXPlayerEngine* engine, int32_t program);
    void CreateOutputDemux(KXPlayerEngine* engine, int32_t container);
    void AttachOutputDemuxQueues(KXPlayerEngine* engine, int32_t program);
    void OpenCacheOutput(KXPlayerEngine* engine, int32_t format, int32_t program);
    void ReleaseOutputSide(KXPlayerEngine* engine);
    // The write thread moves what was added under -1 to the program; the output side of the
    // record it was wired from (its queues, ring, message queues and pending pairs) moves with
    // it, so the program's messages reach that output and its packets that muxer.
    void AssignPendingOutput(KXPlayerEngine* engine, int32_t program);
    void ReleaseOutputResources(KXPlayerEngine* engine, KXPlayerProgramRecord* record);
    void OpenCompositionOutput(KXPlayerEngine* engine, int32_t format);
    void OnStreamInfoComposition(KXPlayerEngine* engine, const KXPlayerMsg& msg);

    // Reads a stream information within its length (missing bytes read as 0). -1 for another
    // message type or one without the codec section; else 0, and the record of the program
    // section (key -1 without it) takes the codecs as its input codecs.
    static int ParseStreamInfo(KXPlayerEngine* engine, const KXPlayerMsg& msg, int32_t* program);
    // The sections of a stream information, read within its length.
    static void ReadStreamInfo(const KXPlayerMsg& msg, KXPlayerStreamInfo* info);
    // The ids of a program list, cut to what its payload holds.
    static std::vector<int32_t> ReadProgramList(const KXPlayerMsg& msg);
    static void BuildProgramStreamInfo(KXPlayerEngine* engine, int32_t program, KXPlayerMsg* msg);
    void AnnounceProgram(KXPlayerEngine* engine, int32_t program);

    // ---- Allocation (null and a level-2 line naming it when it cannot be had) ----
    static MBUFFER* NewPacketQueue(int32_t bytes, KXWEvent* commit, KXWEvent* pop,
                                   const char* name);
    static void FreePacketQueue(MBUFFER** queue);
    static MBUFFERSYS* NewRing(KXWEvent* write, KXWEvent* read, const char* name);
    static void FreeRing(MBUFFERSYS** ring);
    static KXPlayerFrameQueue* NewFrameQueue(int32_t slots, const char* name);
    static void FreeFrameQueue(KXPlayerFrameQueue** queue);

private:
    // Makes the program's output packet queues when missing (commit wakes `consumer`, pop the
    // read thread).
    void MakeOutputQueues(KXPlayerEngine* engine, KXPlayerProgramRecord* record,
                          KXWEvent* consumer);
    // Both first make the read thread let go of the queues.
    void FreeOutputQueues(KXPlayerEngine* engine, KXPlayerProgramRecord* record);
    void FreeRenderQueues(KXPlayerEngine* engine, KXPlayerProgramRecord* record);
    // Message 18 to the read thread, its sequence the stream set-up's pending pair.
    void SendAssignOutputs(KXPlayerEngine* engine, KXPlayerMsg* msg);
    // A copy with a fresh sequence number on the queue (nothing when it is null).
    static void PutFresh(KXPlayerMsgQueue* queue, const KXPlayerMsg& msg);
    // The demultiplexer at hand on the render side: the render-side one, else the source
    // reader's.
    static KXPlayerDemux* RenderSideDemux(KXPlayerEngine* engine);
    // The program's muxer: the write thread's, else its data out's.
    static KXPlayerMux* ProgramMux(KXPlayerEngine* engine, int32_t program);
    static bool AudioSelected(KXPlayerEngine* engine, int32_t program);
    static void SetDone(KXPlayerEngine* engine, int32_t bits);

    // Programs that reported their streams in composition mode.
    std::set<int32_t> m_compositionReported;
};
