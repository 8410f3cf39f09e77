#pragma once

#include <cstdint>

#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdatasource.h"
#include "util/container/kxarraylist.h"
#include "util/container/mbuffersys.h"

class KXPlayerDemux;

// One engine input made of several inner sources, one program per inner source (numbered from
// 1), or all of them through the first inner source's demultiplexer in single-program mode. Each
// inner transport-stream source gets its own standalone demultiplexer; the multi-source delivers
// frames itself, so the engine attaches no demultiplexer to it.
class KXPlayerMultiDataSource : public KXPlayerDataSource {
public:
    // The message type that hands a program its queues: uint64 (unused), uint64 video queue,
    // uint64 audio queue; `type` is the program.
    static constexpr uint32_t kMsgProgramQueues = 0x011e0055;

    KXPlayerMultiDataSource();
    ~KXPlayerMultiDataSource() override;

    // Takes the source (owned): it gets a ring of its own as its first free primary output.
    // 0, or -1 for a null source, one already added, or no free output slot.
    int AddSource(KXPlayerDataSource* source);
    void SetSingleProgram(int32_t flag) { m_singleProgram = flag ? 1 : 0; }
    int32_t GetSourceCount() const { return m_inner.Count(); }
    // Renumbers an inner demultiplexer's stream information (`type`, and the program number in
    // the payload when section 0x80 is present and the payload holds it) or single-program list
    // to `program`; other messages stay as they are. Reads and writes stay inside the length.
    static void Renumber(KXPlayerMsg* msg, int32_t program);
    // The inner source's demultiplexer (null until its media type is known).
    KXPlayerDemux* GetInnerDemux(int32_t index) const;

    int Start(int64_t position, int64_t endPosition, int32_t positionMode, int32_t resumeAfterSeek,
              const uint8_t* extra, int32_t extraLength) override;
    int Close() override;
    int Process(int* didWork) override;
    int HandleMessage(const KXPlayerMsg* msg) override;
    int AckMediaInfo(int32_t program) override;
    int AckProgramList(int32_t program) override;
    int SetProgramQueues(int32_t program, MBUFFER* audio, MBUFFER* video) override;
    int NeedsDemux() override { return 0; }

private:
    struct Inner {
        Inner() = default;
        ~Inner();
        Inner(const Inner&) = delete;
        Inner& operator=(const Inner&) = delete;
        KXPlayerDataSource* source = nullptr;
        MBUFFERSYS ring{};
        KXPlayerDemux* demux = nullptr;
        KXPlayerMsgQueue messages;
    };

    // The demultiplexer a program's acknowledgements and queues go to; null when none.
    KXPlayerDemux* TargetDemux(int32_t program) const;
    // Copies the inner demultiplexer's announcement into the message slot, renumbered for inner
    // source i; false for a message of another type.
    bool TakeAnnouncement(const KXPlayerMsg& msg, int32_t i);
    bool AllEnded() const;
    void ReleaseAll();

    int32_t m_singleProgram = 0;
    KXArrayList<Inner> m_inner;
};
