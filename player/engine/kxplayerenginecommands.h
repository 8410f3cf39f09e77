#pragma once

#include <cstdint>
#include <memory>

#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayeroutputsetup.h"

class KXPlayerDataOut;

// What the engine's messages mean: the command catalogue (kxplayerenginecommands.cpp) and the
// command states with the worker protocol (kxplayerenginestates.cpp). Every call comes on the
// media thread, except the output-stage set-up (see KXPlayerCommandHandler).
//
// A command addresses the workers that take part, each through a copy with a fresh sequence
// number that becomes that worker's pending pair; a worker that does not exist gets its done bit
// at once. Acknowledgements with result 0 set done bits and move the multi-step states; every
// command ends with exactly one reply to the player, or with none when a stop abandoned it.
class KXPlayerEngineCommands : public KXPlayerCommandHandler {
public:
    // Without an output set-up, output commands are answered -1 and reports for the output and
    // render side reach nobody.
    explicit KXPlayerEngineCommands(std::unique_ptr<KXPlayerOutputSetup> setup = nullptr);
    ~KXPlayerEngineCommands() override;

    void HandleCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) override;
    void HandleWorkerMessage(KXPlayerEngine* engine, int domain, int32_t program,
                             const KXPlayerMsg& msg) override;
    void StepCommand(KXPlayerEngine* engine, int* moreWork) override;
    void EnterStopChain(KXPlayerEngine* engine, int32_t value, int32_t reason,
                        int32_t target) override;
    int CreateOutputStage(KXPlayerEngine* engine, int32_t kind) override;
    void SetCompositionMode(KXPlayerEngine* engine, int32_t count, int32_t videoTarget,
                            int32_t audioTarget) override;
    void CloseOutputs(KXPlayerEngine* engine, int32_t program) override;
    void ResetPrograms(KXPlayerEngine* engine) override;

    KXPlayerOutputSetup* GetOutputSetup() { return m_setup.get(); }

    // The workers a command addresses, by their done-mask bit.
    enum class Worker {
        Read,
        RenderDemux,
        OutputDemux,
        Render,
        TranscodeRender,
        Encoder,
    };

    // One entry of the command catalogue.
    using CommandFn = void (KXPlayerEngineCommands::*)(KXPlayerEngine*, const KXPlayerMsg&);
    struct CatalogueEntry {
        uint32_t type;
        CommandFn run;
    };
    // The command catalogue, in type order; types it lacks are taken and dropped.
    static const CatalogueEntry* Catalogue(int* count);

private:
    // ---- Catalogue (kxplayerenginecommands.cpp) ----
    void OpenCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void WorkModeCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void StartCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void StopCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    // Sends a stop to the stages after the output-side demultiplexer: muxers, transcode render
    // engine, encoder and data outputs of `program` (-1: all).
    void StopOutputStages(KXPlayerEngine* engine, int32_t program, const KXPlayerMsg& msg);
    void CloseProgramCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void SpeedCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void CredentialsCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void DataSourceCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void DataOutCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void RenderRequestCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void QueryProgramCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OutputFormatCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void EndTableCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void EncoderCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void SegmentCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void SegmentDoneCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void RenderModeCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void EncoderRequestCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void LoopCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void DisplayCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void AudioSelectorCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);

    // Start (command 3) for all programs / for one program, then the common tail.
    void StartAllPrograms(KXPlayerEngine* engine, const KXPlayerMsg& command, int64_t start);
    void StartOneProgram(KXPlayerEngine* engine, const KXPlayerMsg& command, int32_t program);
    // Makes and hands over the source reader when the read thread has none: whether one exists.
    bool EnsureSourceReader(KXPlayerEngine* engine);
    // Enters a state for the player's command: sequence, flags := param, value := type, step 0,
    // done mask 0.
    void BeginCommand(KXPlayerEngine* engine, int32_t state, const KXPlayerMsg& msg);
    // Records a restart and posts the stop that ends the running chain.
    void RequestRestart(KXPlayerEngine* engine, int64_t position, int32_t program,
                        bool keepPosition);
    // Answers a command that addressed nobody: reply of its own type, param -1; back to idle.
    void FailCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg);

    // ---- States and worker protocol (kxplayerenginestates.cpp) ----
    // Starts the stop chain (state 6, step 1); the trigger posted any stop to the read thread.
    void StartStopChain(KXPlayerEngine* engine, int32_t value, int32_t reason);
    // Whether the message was the worker's pending acknowledgement (then handled).
    bool TakeAcknowledgement(KXPlayerEngine* engine, int domain, int32_t program,
                             const KXPlayerMsg& msg);
    void OnReadAck(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnRenderDemuxAck(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnOutputDemuxAck(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnRenderAck(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnTranscodeRenderAck(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnEncoderAck(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnProgramAck(KXPlayerEngine* engine, bool dataOut, int32_t program,
                      const KXPlayerMsg& msg);

    void OnReadReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    // A demultiplexer's end of source (1) or failure (2) while no command runs stops the read
    // thread and starts the stop chain with `chainValue`.
    void StopAtSourceReport(KXPlayerEngine* engine, const KXPlayerMsg& msg, int32_t chainValue);
    void OnRenderDemuxReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnOutputDemuxReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnRenderReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnTranscodeRenderReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnEncoderReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnMuxerReport(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    void OnDataOutReport(KXPlayerEngine* engine, int32_t program, const KXPlayerMsg& msg);
    // The media description for the RTSP session in `session` (the request's param).
    void AnswerMediaInfo(KXPlayerEngine* engine, int32_t program, int32_t session);

    // Failure states.
    void EnterOutputFailureFromDataOut(KXPlayerEngine* engine, int32_t program,
                                       const KXPlayerMsg& report);
    void EnterOutputFailureFromTranscode(KXPlayerEngine* engine, const KXPlayerMsg& report);
    void EnterRenderFailure(KXPlayerEngine* engine, const KXPlayerMsg& report);

    // Steps of the multi-step states.
    void StepStart(KXPlayerEngine* engine, int* moreWork);
    void StepSpeed(KXPlayerEngine* engine, int* moreWork);
    void StepStopChain(KXPlayerEngine* engine, int* moreWork);
    void StepTalkStop(KXPlayerEngine* engine, int* moreWork);
    void FinishStopChain(KXPlayerEngine* engine);
    void FinishStop(KXPlayerEngine* engine);
    void FinishOutputFailure(KXPlayerEngine* engine);
    // Posts one step's message to a worker unless it already waits for that type: whether the
    // worker exists.
    bool StepPost(KXPlayerEngine* engine, Worker worker, const KXPlayerMsg& msg);
    // Posts a stop (or `msg`) to the muxers / data outs of the target that the write thread holds
    // and that have not acknowledged yet: the number of programs addressed or still waited for.
    int StepPostToPrograms(KXPlayerEngine* engine, bool dataOuts, int32_t target,
                           const KXPlayerMsg& msg);

    // Back to idle after a reply: state 0, acknowledged flags cleared.
    void EndCommand(KXPlayerEngine* engine);
    // Resumes a deferred stop chain as the current command.
    void ResumeDeferredChain(KXPlayerEngine* engine, bool allPrograms);

public:
    // ---- Helpers shared by both halves ----
    static bool WorkerExists(KXPlayerEngine* engine, Worker worker);
    static KXPlayerMsgQueue* WorkerQueue(KXPlayerEngine* engine, Worker worker);
    // Sends a copy with a fresh sequence number that becomes the worker's pending pair; a worker
    // that does not exist gets `bit` in the done mask instead. Whether it was sent.
    static bool SendToWorker(KXPlayerEngine* engine, Worker worker, const KXPlayerMsg& msg,
                             int32_t bit);
    // Puts a copy with a fresh sequence number on the worker's queue without waiting for it.
    static void NotifyWorker(KXPlayerEngine* engine, Worker worker, const KXPlayerMsg& msg);
    // Sends a copy to the muxer (data out) of every program of the target (-1 all) that the
    // write thread holds, each with its own pending pair: how many were addressed.
    static int SendToPrograms(KXPlayerEngine* engine, bool dataOuts, int32_t target,
                              const KXPlayerMsg& msg);
    // The same for exactly one record: whether it was sent.
    static bool SendToProgram(KXPlayerEngine* engine, bool dataOut, KXPlayerProgramRecord* record,
                              const KXPlayerMsg& msg);
    static void SetBits(KXPlayerEngine* engine, int32_t bits);
    static void Reply(KXPlayerEngine* engine, const KXPlayerMsg& msg);
    // Whether `program` is the only record with an output.
    static bool IsOnlyOutputProgram(KXPlayerEngine* engine, int32_t program);
    // Latest end time among done end-table entries, -1 when none is done.
    static int64_t LatestDoneEnd(KXPlayerEngine* engine);

private:
    static const CatalogueEntry s_catalogue[];
    std::unique_ptr<KXPlayerOutputSetup> m_setup;
};
