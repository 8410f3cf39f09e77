/*
 * Runs several inner sources as one engine input. AddSource connects a source to a private ring;
 * Process steps the sources in turn and gives one that proves to be a transport stream its own
 * demultiplexer on that ring. The demultiplexer's announcements wait in the inner message queue
 * until a later Process call copies one into the message slot, renumbered to the source's index
 * plus 1, and returns so that the caller can fetch it. Acknowledgements and program queues travel
 * the other way, through TargetDemux.
 */
#include "player/io/kxplayermultidatasource.h"

#include "player/codec/kxplayerdemuxmpegts.h"
#include "util/container/kxwbytebuffer.h"

namespace {

// Holds 2048 transport-stream packets of 188 bytes: 2048 * 188 = 385024.
constexpr int32_t kInnerRingBytes = 385024;
constexpr int kInnerMessages = 32;
constexpr uint32_t kStreamInfo = 14;
constexpr uint32_t kProgramList = 15;
constexpr uint32_t kNoticeData = 16;
constexpr int32_t kInnerEnded = 26;
// Bytes of the stream-information sections in front of the program number (bits 0-6).
constexpr int32_t kSectionBytes[7] = {4, 8, 8, 4, 8, 12, 24};

void putBe32(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// The demultiplexer reads the ring and the source holds it in an output slot, so both are deleted
// before the ring is reset.
KXPlayerMultiDataSource::Inner::~Inner() {
    delete demux;
    delete source;
    MBUFFERSYSBufferReset(1, &ring);
    messages.Destroy();
}

KXPlayerMultiDataSource::KXPlayerMultiDataSource() {
    sourceKind = kKXSourceKindMulti;
    mediaType = kKXMediaUnknown;
}

KXPlayerMultiDataSource::~KXPlayerMultiDataSource() {
    m_inner.Clear();
}

int KXPlayerMultiDataSource::AddSource(KXPlayerDataSource* source) {
    if (source == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < m_inner.Count(); ++i) {
        if (m_inner.Get(i)->source == source) {
            return -1;
        }
    }
    KXPlayerOutputSlot* slot = nullptr;
    for (int s = 0; s < kKXSourcePrimarySlots && slot == nullptr; ++s) {
        if (!source->outputs[s].used) {
            slot = &source->outputs[s];
        }
    }
    if (slot == nullptr) {
        return -1;
    }
    auto* inner = new Inner();
    // inner->source is still null here, so deleting the entry on failure leaves the caller's
    // source alone.
    if (MBUFFERSYSBufferInit(nullptr, 0, 0, kInnerRingBytes, &inner->ring) != 0 ||
        inner->messages.Init(1, 0, kInnerMessages, kKXPlayerMsgPayloadMax) != 0) {
        delete inner;
        return -1;
    }
    slot->ring = &inner->ring;
    slot->used = 1;
    slot->outputId = 0;
    inner->source = source;
    if (m_inner.Add(inner) != 0) {
        inner->source = nullptr;  // the caller keeps it
        slot->used = 0;
        slot->ring = nullptr;
        delete inner;
        return -1;
    }
    return 0;
}

KXPlayerDemux* KXPlayerMultiDataSource::GetInnerDemux(int32_t index) const {
    const Inner* inner = m_inner.Get(index);
    return inner != nullptr ? inner->demux : nullptr;
}

int KXPlayerMultiDataSource::Start(int64_t position, int64_t end, int32_t mode, int32_t resume,
                                   const uint8_t* /*extra*/, int32_t /*extraLength*/) {
    state = KX_SOURCE_RUNNING;
    for (int32_t i = 0; i < m_inner.Count(); ++i) {
        Inner* inner = m_inner.Get(i);
        // The results of the inner starts are not looked at. A demultiplexer is found here only on
        // a restart, since Process creates it once the source is running.
        inner->source->Start(position, end, mode, resume, nullptr, 0);
        if (inner->demux != nullptr) {
            inner->demux->Start();
        }
    }
    return 0;
}

int KXPlayerMultiDataSource::Close() {
    for (int32_t i = 0; i < m_inner.Count(); ++i) {
        Inner* inner = m_inner.Get(i);
        inner->source->Close();
        if (inner->demux != nullptr) {
            inner->demux->Stop();
        }
    }
    state = KX_SOURCE_IDLE;
    return 0;
}

KXPlayerDemux* KXPlayerMultiDataSource::TargetDemux(int32_t program) const {
    // Programs count from 1 and indexes from 0, so program 2 is served by index 1. In
    // single-program mode the number does not choose the demultiplexer.
    if (m_singleProgram) {
        return GetInnerDemux(0);
    }
    return GetInnerDemux(program - 1);
}

int KXPlayerMultiDataSource::AckMediaInfo(int32_t program) {
    if (KXPlayerDemux* demux = TargetDemux(program)) {
        demux->AckMediaInfo();
    }
    return 0;
}

int KXPlayerMultiDataSource::AckProgramList(int32_t program) {
    if (KXPlayerDemux* demux = TargetDemux(program)) {
        demux->AckProgramList();
    }
    return 0;
}

int KXPlayerMultiDataSource::SetProgramQueues(int32_t program, MBUFFER* audio, MBUFFER* video) {
    KXPlayerDemux* demux = TargetDemux(program);
    if (demux == nullptr) {
        return -1;
    }
    // Outside single-program mode the engine's number comes from Renumber and is unknown to the
    // inner stream, so -1 is passed instead. The demultiplexer takes video before audio, the
    // reverse of this method.
    return demux->SetProgramQueues(m_singleProgram ? program : -1, video, audio);
}

int KXPlayerMultiDataSource::HandleMessage(const KXPlayerMsg* msg) {
    if (msg == nullptr || msg->id != kMsgProgramQueues || msg->length < 24) {
        return -1;
    }
    // The engine writes every address of its messages big-endian, as any other field.
    KXPlayerMsg copy = *msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    // The 24 bytes required above are three 64-bit fields; the first is read only to move past it.
    KXWByteBufferGetU64BE(&in);
    const uint64_t video = KXWByteBufferGetU64BE(&in);
    const uint64_t audio = KXWByteBufferGetU64BE(&in);
    return SetProgramQueues(msg->type, reinterpret_cast<MBUFFER*>(static_cast<uintptr_t>(audio)),
                            reinterpret_cast<MBUFFER*>(static_cast<uintptr_t>(video)));
}

void KXPlayerMultiDataSource::Renumber(KXPlayerMsg* msg, int32_t program) {
    // A length field outside the payload's bounds must not steer the writes below past the array.
    const int32_t length = msg->length < 0                        ? 0
                           : msg->length > kKXPlayerMsgPayloadMax ? kKXPlayerMsgPayloadMax
                                                                  : msg->length;
    if (msg->id == kStreamInfo) {
        msg->type = program;
        if (msg->param & 0x80) {
            int32_t at = 0;
            // The program number follows the sections whose bits are set. With param 0x83, bits 0
            // and 1 give 4 + 8 = 12, so the number is in bytes 12 to 15 and the length must be at
            // least 16.
            for (int bit = 0; bit < 7; ++bit) {
                if (msg->param & (1 << bit)) {
                    at += kSectionBytes[bit];
                }
            }
            // Only a number the payload holds is rewritten.
            if (at + 4 <= length) {
                putBe32(msg->payload + at, program);
            }
        }
    } else if (msg->id == kProgramList && length >= 8) {
        const uint8_t* p = msg->payload;
        const uint32_t count =
            (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        // The count is in bytes 0 to 3 and the first program number in bytes 4 to 7. A list of
        // several programs has no single number to replace and stays as it is.
        if (count == 1) {
            putBe32(msg->payload + 4, program);
        }
    }
}

bool KXPlayerMultiDataSource::TakeAnnouncement(const KXPlayerMsg& msg, int32_t i) {
    if (msg.id != kStreamInfo && msg.id != kProgramList) {
        return false;
    }
    message = msg;
    if (m_singleProgram) {
        return true;
    }
    Renumber(&message, i + 1);
    return true;
}

bool KXPlayerMultiDataSource::AllEnded() const {
    for (int32_t i = 0; i < m_inner.Count(); ++i) {
        const Inner* inner = m_inner.Get(i);
        // A source can be idle while its demultiplexer still works through the ring, so both must
        // have finished.
        if (inner->source->GetState() != KX_SOURCE_IDLE ||
            (inner->demux != nullptr && !inner->demux->IsStopped())) {
            return false;
        }
    }
    return true;
}

void KXPlayerMultiDataSource::ReleaseAll() {
    for (int32_t i = 0; i < m_inner.Count(); ++i) {
        Inner* inner = m_inner.Get(i);
        for (int s = 0; s < kKXSourcePrimarySlots; ++s) {
            inner->source->outputs[s].used = 0;
        }
        if (inner->demux != nullptr) {
            inner->demux->Stop();
        }
    }
}

int KXPlayerMultiDataSource::Process(int* didWork) {
    if (state != KX_SOURCE_RUNNING) {
        return 0;
    }
    if (m_inner.Count() == 0) {
        return -1;
    }
    int64_t received = 0;
    for (int32_t i = 0; i < m_inner.Count(); ++i) {
        Inner* inner = m_inner.Get(i);
        KXPlayerMsg msg;
        // The message slot holds one announcement, so Process returns after each; the sources
        // behind this one wait for the next call. A taken message of another type is dropped and
        // stepping goes on.
        if (inner->messages.Take(&msg) == 0 && TakeAnnouncement(msg, i)) {
            return kKXSourceMessage;
        }
        const int r = inner->source->Process(didWork);
        if (r == kKXSourceMediaKnown) {
            if (inner->source->mediaType == kKXMediaTs && inner->demux == nullptr) {
                auto* demux = new KXPlayerDemuxMPEGTS();
                demux->Attach(nullptr, &inner->messages);
                demux->SetInput(&inner->ring);
                demux->SetStandalone(1);
                demux->SetRebase(1);
                demux->Start();
                inner->demux = demux;
            }
        } else if (r == kKXSourceEnd) {
            // The end of a source's data is not the end of its program: the ring may still hold
            // packets, so the demultiplexer is told and finishes later. Without a demultiplexer,
            // the end is reported only when all the others have ended too.
            if (inner->demux != nullptr) {
                inner->demux->EndOfInput();
            } else if (AllEnded()) {
                state = KX_SOURCE_IDLE;
                return kKXSourceEnd;
            }
        } else if (r != 0 && r != kKXSourceMessage && r != kKXSourceTextAndValue &&
                   r != kKXSourceEventsPending) {
            // Any code not accepted above counts as a failure of the whole input: one failing
            // inner source stops the demultiplexers of the others as well.
            ReleaseAll();
            return r;
        }
        received += inner->source->GetReceivedBytes(0);
        if (inner->demux != nullptr && inner->demux->Process(didWork) == 2) {
            if (AllEnded()) {
                state = KX_SOURCE_IDLE;
                return kKXSourceEnd;
            }
            KXPlayerMsgInit(&message, kNoticeData, static_cast<uint32_t>(KXPlayerNextSequence()),
                            kInnerEnded, 0, 0);
            // A result of 2 ends this program while others go on, so the notice names it: index 1
            // is sent as 00 00 00 02.
            putBe32(message.payload, i + 1);
            message.length = 4;
            return kKXSourceMessage;
        }
    }
    // The position never moves backwards, even when the inner sources report a smaller sum after a
    // restart.
    if (received > bytePosition) {
        bytePosition = received;
    }
    return 0;
}
