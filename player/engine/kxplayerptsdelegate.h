#pragma once

#include <cstdint>

// The engine's two faces toward the render side: the render engine reports each program's
// presented time, and a stream cache asks for it.

class KXPlayerRenderPTSDelegate {
public:
    // Called on the render engine's thread after a program step.
    virtual void OnRenderPTS(int32_t program, int64_t pts) = 0;
    virtual ~KXPlayerRenderPTSDelegate() = default;
};

class KXPlayerCachePTSDelegate {
public:
    // Called on the read thread by a stream cache; -1 when the program is unknown.
    virtual int64_t GetRenderPTS(int32_t program) = 0;
    virtual ~KXPlayerCachePTSDelegate() = default;
};
