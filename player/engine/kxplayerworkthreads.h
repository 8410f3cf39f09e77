#pragma once

#include <cstdint>
#include <map>

#include "player/engine/kxplayercondthread.h"

class KXPlayerEncodePipeline;
class KXPlayerRenderEngine;
class KXPlayerMux;
class KXPlayerDataOut;
struct RTSPMEDIAINFO;

// The encoding side ("TranscodeThread[%p]"): per pass one step of an attached transcode render
// engine, then of the encode pipeline. Owns both.
class KXPlayerTranscodeThread : public KXPlayerCondThread {
public:
    KXPlayerTranscodeThread();
    // Destroys what is attached; the thread must have been stopped and joined.
    ~KXPlayerTranscodeThread() override;

    // Never reports work done: the step sizes are bounded by the queues it reads.
    int Run(int* didWork) override;
    int IsIdle() override;
    int GetThreadName(char* buffer, int size) override;

    // Stores the render engine (owned), marks it transcode driven, starts the thread, wakes it.
    void AttachRenderEngine(KXPlayerRenderEngine* engine);
    // Stores the pipeline (owned), starts the thread, wakes it.
    void AttachEncoder(KXPlayerEncodePipeline* pipeline);
    void DetachRenderEngine();
    void DetachEncoder();
    KXPlayerRenderEngine* GetRenderEngine();
    KXPlayerEncodePipeline* GetEncoder();
    // The pipeline's media description, under the lock: 0, or -1 (untouched) without one.
    int GetMediaInfo(RTSPMEDIAINFO* info);

private:
    void Wake();

    KXPlayerEncodePipeline* m_pipeline = nullptr;
    KXPlayerRenderEngine* m_renderEngine = nullptr;
    KXWMutex m_lock = nullptr;
};

// The output side ("writeThread[%p]"): per pass one step of every standalone muxer, then of
// every data output. Owns both; program id -1 holds what is not yet assigned to a program.
class KXPlayerWriteThread : public KXPlayerCondThread {
public:
    KXPlayerWriteThread();
    // Destroys every muxer and output; the thread must have been stopped and joined.
    ~KXPlayerWriteThread() override;

    int Run(int* didWork) override;
    int IsIdle() override;
    int GetThreadName(char* buffer, int size) override;

    // Inserts (a program's earlier muxer or output is destroyed, not leaked), starts, wakes.
    void AddMux(int32_t program, KXPlayerMux* mux);
    // Also hands the output this thread's wake event.
    void AddDataOut(int32_t program, KXPlayerDataOut* out);
    // The program's (every one for -1) muxer or output is destroyed; wakes. Outputs are
    // destroyed after the lock is let go: one may wait for the thread that sends its input.
    void RemoveMux(int32_t program);
    void RemoveDataOut(int32_t program);
    // The program's entry, the first one for -1, or null.
    KXPlayerMux* FindMux(int32_t program);
    KXPlayerDataOut* FindDataOut(int32_t program);
    // Whether the program holds a muxer or an output under its own id. Unlike the lookups above,
    // -1 here is the placeholder program's own entry, not "any": for the entries of the program
    // table, where the placeholder would otherwise seem to hold another program's output.
    bool HoldsMux(int32_t program);
    bool HoldsDataOut(int32_t program);
    // Moves the muxer and output added under -1 to the program: 1 when anything moved, else 0.
    int AssignPending(int32_t program);
    // Wakes the thread (a stream cache may now release frames).
    void Wake();
    // Held by the engine's thread while it wires a muxer or an output that this thread already
    // steps (never around an add, remove or assignment, which take it themselves).
    KXWMutex* GetLock() { return &m_lock; }

private:
    std::map<int32_t, KXPlayerMux*> m_muxers;
    std::map<int32_t, KXPlayerDataOut*> m_outputs;
    // Set when the maps change and cleared by the pass that sees them: a wake given while a pass
    // runs reaches no waiter, so the idle test must still see work the pass has not met.
    bool m_changed = false;
    KXWMutex m_lock = nullptr;
};
