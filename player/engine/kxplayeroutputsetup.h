#pragma once

#include <cstdint>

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
