#pragma once

#include <cstdint>
#include <memory>

#include "player/audio/kx_audio_samples.h"
#include "player/engine/kxplayerframequeue.h"

struct HowlingSuppressor;
struct VadDetector;

// Cleans up 16-bit mono PCM between two frame queues with up to six stages, each switchable at
// any time; the stages that are on run in this fixed order, each reading the queue in front of
// it and writing the queue behind it:
//   0 echo control (10 ms), 1 noise suppression (10 ms), 2 voice detection (30 ms, sound passes
//   unchanged), 3 band filter, 4 gain control (80 samples at 8 kHz, else 160), 5 howling
//   suppression (768 samples).
// Linked stages are joined by queues the chain makes (20 slots, a 20,480-byte pool); switching a
// stage off passes the frames waiting for it on unprocessed, in order. The stages run at one
// working rate chosen from the input (frames at other rates are resampled); every instance is
// made lazily and re-made when the working rate changes.
// Not locked: one owner thread calls everything. The chain is the only consumer of its input
// queues and the only producer of its output queue. When the input is the output (the sound
// goes straight out and only voice detection is on), the chain only listens: it reads the
// committed frames not yet released to the renderer and never pops or writes.
class KXAudioProcessChain {
public:
    static constexpr int kStages = 6;

    KXAudioProcessChain();
    ~KXAudioProcessChain();
    KXAudioProcessChain(const KXAudioProcessChain&) = delete;
    KXAudioProcessChain& operator=(const KXAudioProcessChain&) = delete;

    // 0 once made; -1 when a buffer could not be had (the chain must not be used then).
    int IsReady() const { return m_ready ? 0 : -1; }

    void SetQueues(KXPlayerFrameQueue* input, KXPlayerFrameQueue* output,
                   KXPlayerFrameQueue* farEnd);
    // 0; -1 for a stage outside 0-5.
    int EnableStage(int32_t stage, int32_t on);
    // id 0: howling mode (0 player, 1 talk); id 1: noise-suppressor mode word; id 2 ignored.
    // 0; -1 for another id or a null value.
    int SetParam(int32_t id, const int32_t* value);
    void SetOutputRate(int32_t rate);
    void FinishInput();
    int Process();
    int IsIdle();
    int IsFinished() const { return m_state == 3 ? 1 : 0; }
    // Last voice verdict of stage 2: changed is 1 only when the flag changed with the last frame.
    // Left untouched while stage 2 has never run.
    void GetVadResult(int32_t* changed, int32_t* voice) const;

    // For the owner and the tests.
    int32_t State() const { return m_state; }
    int32_t WorkingRate() const { return m_workingRate; }
    int32_t AttenuationCounter() const { return m_attenuation; }
    void GetStageQueues(int32_t stage, KXPlayerFrameQueue** in, KXPlayerFrameQueue** out) const;
    // The noise-suppression stage's held voice flag.
    int32_t NoiseVoiceFlag() const { return m_nsVoice; }

    // Copies the descriptive fields of one frame slot to another (not the data or the queue's
    // own bookkeeping).
    static void CopySlotHeader(const KXPlayerFrameSlot* from, KXPlayerFrameSlot* to);
    // The nearest enabled stage before and after `stage` (-1 when none).
    void FindNeighbours(int32_t stage, int32_t* previous, int32_t* next) const;
    // The arithmetic right shift of stage 5's fade-in for the attenuation counter c.
    static int FadeShift(int32_t rate, int32_t c);

private:
    struct StageLink {
        KXPlayerFrameQueue* in = nullptr;
        KXPlayerFrameQueue* out = nullptr;
    };
    struct Reader {
        KXPlayerFrameQueue* queue;
        int32_t* offset;
    };

    void InsertStageQueue(int32_t stage);
    // 1 when the stage is unlinked now, 0 when frames still wait (retried by Process).
    int RemoveStageQueue(int32_t stage);
    // 1 when the source is empty afterwards.
    int MoveRemaining(KXPlayerFrameQueue* source, int32_t* offset, KXPlayerFrameQueue* dest);
    // Moves the bytes of the source's head frame from `offset` on as one frame; 0 when the
    // destination has no room (nothing moved), else 1.
    int MoveHeadRest(KXPlayerFrameQueue* source, int32_t* offset, KXPlayerFrameQueue* dest);
    int CheckRate(const KXPlayerFrameSlot* head);
    int32_t ChooseRate(int32_t rate) const;
    void SetWorkingRate(int32_t rate);
    int ReadStageInput(KXPlayerFrameQueue* queue, int32_t* offset, int16_t* dest, int32_t samples,
                       int64_t* timeMs);
    int Flush();
    int32_t FrameLength(int32_t stage) const;

    KXPlayerFrameSlot* ReserveOutput(KXPlayerFrameQueue* queue, int32_t bytes);
    void WriteOutput(KXPlayerFrameQueue* queue, KXPlayerFrameSlot* slot, int32_t samples);
    KXPlayerFrameQueue* NewQueue();
    void FreeQueue(KXPlayerFrameQueue* queue);
    bool MadeHere(const KXPlayerFrameQueue* queue) const;

    // Instances.
    void MakeStage(int32_t stage);
    bool ServesWorkingRate(int32_t stage) const;
    void MakeEcho(bool remake);
    void MakeNoise(bool remake);
    void MakeNoiseVad();
    void MakeVoice();
    void MakeFilter();
    void MakeGain();
    void MakeHowling();
    void FreeInstances();

    void StageEcho();
    void StageNoise();
    void StageVoice();
    void StageFilter();
    void StageGain();
    void StageHowling();
    // One pass of a stage that reads one frame, processes it and writes it.
    template <typename Fn>
    int SimpleStage(int32_t stage, Fn&& process);
    void HandleReadResult(int32_t stage, int result);
    void Listen();

    KXPlayerFrameQueue* m_input = nullptr;
    KXPlayerFrameQueue* m_output = nullptr;
    KXPlayerFrameQueue* m_farEnd = nullptr;
    StageLink m_links[kStages];
    int32_t m_offsets[kStages] = {};
    // Bytes of the input's head frame already taken when the last stage was unlinked.
    int32_t m_inputOffset = 0;
    int32_t m_state = 0;
    int32_t m_on[kStages] = {};
    int32_t m_workingRate = 8000;
    int32_t m_outputRate = 0;
    int32_t m_param0 = 0;
    int32_t m_param1 = -1;
    int32_t m_echoFrame = 80;
    int32_t m_noiseFrame = 80;
    int32_t m_voiceFrame = 240;
    int32_t m_filterFrame = 80;
    int32_t m_gainFrame = 80;
    int32_t m_howlingFrame = 768;
    int32_t m_stageCapacity = 0;
    int64_t m_nearTime = 0;
    std::unique_ptr<int16_t[]> m_stageBuffer;
    KXPlayerFrameSlot m_header{};
    std::unique_ptr<int16_t[]> m_voiceBuffer;
    std::unique_ptr<int16_t[]> m_resample;
    int32_t m_resampleCapacity = 0;  // samples
    AudioRateConverter m_converter{};
    int32_t m_farOffset = 0;
    int64_t m_farTime = 0;
    std::unique_ptr<int16_t[]> m_farBuffer;
    int32_t m_attenuation = 0;
    int32_t m_nsVoice = 0;
    int32_t m_nsHold = 0;
    int32_t m_nsPrevious = 0;
    // Instances and the rate each serves.
    void* m_ns = nullptr;
    int32_t m_nsRate = 0;
    int32_t m_nsPolicy = 0;
    int32_t m_nsBasePolicyValue = 0;
    int32_t m_nsBoost = 0;  // noise frames left at the stronger setting
    void* m_nsVad = nullptr;
    VadDetector* m_voice = nullptr;
    BandFilter* m_filter = nullptr;
    void* m_agc = nullptr;
    int32_t m_agcRate = 0;
    HowlingSuppressor* m_howling = nullptr;
    int32_t m_howlingRate = 0;
    void* m_aecm = nullptr;
    int32_t m_aecmRate = 0;
    int16_t m_cngMode = 1;
    int16_t m_echoMode = 1;
    std::unique_ptr<int16_t[]> m_howlingScratch;
    KXPlayerFrameQueue* m_made[kStages + 1] = {};
    // Listening (input = output): the last frame heard and the samples gathered so far.
    const KXPlayerFrameSlot* m_heardSlot = nullptr;
    int64_t m_heardPts = 0;
    int32_t m_heardCount = 0;
    int32_t m_heardRate = 0;
    int32_t m_heardOffset = 0;
    std::unique_ptr<int16_t[]> m_listen;  // one voice frame at up to 48 kHz
    int32_t m_listenCapacity = 0;
    bool m_ready = false;
};
