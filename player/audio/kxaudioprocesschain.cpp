/*
 * Runs 16-bit sound through a chain of switchable stages: echo, noise, voice detection, band
 * filter, gain and howling suppression. Enabled stages are joined by queues the chain makes
 * itself, while the input, output and far-end queues come from the caller. A pass visits the
 * stages in ascending order, and a stage turns out at most one frame per pass, with m_header
 * carrying the frame's times from read to write. A new input rate can change the one shared
 * working rate, and stages then remake their instances. After FinishInput, passes continue until
 * the rest is flushed to the output.
 */
#include "player/audio/kxaudioprocesschain.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "player/audio/kx_howling_suppressor.h"
#include "player/audio/kx_vad_detector.h"
#include "player/audio/kx_webrtc_legacy.h"

namespace {

constexpr int32_t kQueueSlots = 20;
constexpr int32_t kQueuePool = 20480;
constexpr int32_t kResampleScratch = 1440;  // samples: 30 ms at up to 48 kHz
constexpr int32_t kHowlingLength = 768;
constexpr int32_t kNoiseBoostFrames = 120;
constexpr int32_t kFarAheadMs = 200000;
constexpr int16_t kLibraryEchoModeMax = 4;

uint8_t* slotData(const KXPlayerFrameSlot* slot) {
    return slot != nullptr && slot->frame != nullptr ? slot->frame->data[0] : nullptr;
}

int32_t slotBytes(const KXPlayerFrameSlot* slot) {
    return slotData(slot) != nullptr ? std::max(slot->frame->linesize[0], 0) : 0;
}

// Milliseconds of a slot's absolute time, `offset` bytes into it.
int64_t slotTimeMs(const KXPlayerFrameSlot* slot, int32_t offset) {
    int64_t ms = 0;
    if (slot->absoluteTimeUnits > 0) {
        ms = slot->absoluteTime * 1000 / slot->absoluteTimeUnits;
    }
    // An offset of 320 bytes at 16000 Hz is 160 samples and adds 10 ms.
    if (slot->sampleRate > 0) {
        ms += static_cast<int64_t>(offset / 2) * 1000 / slot->sampleRate;
    }
    return ms;
}

// Halves round away from zero (2.5 gives 3, -2.5 gives -3). The limits are tested before the cast
// because converting a float outside the int16_t range is undefined.
int16_t roundToS16(float v) {
    const float r = v >= 0 ? v + 0.5f : v - 0.5f;
    if (r >= 32767.0f) {
        return 32767;
    }
    if (r <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(r);
}

}  // namespace

KXAudioProcessChain::KXAudioProcessChain() {
    // The library's modules call helpers that WebRtcSpl_Init selects.
    KXWebRtcSplInitOnce();
    m_resample.reset(new (std::nothrow) int16_t[kResampleScratch]());
    m_resampleCapacity = m_resample ? kResampleScratch : 0;
    m_howlingScratch.reset(new (std::nothrow) int16_t[kHowlingLength]());
    m_listen.reset(new (std::nothrow) int16_t[kResampleScratch]());
    m_listenCapacity = m_listen ? kResampleScratch : 0;
    // Must come before m_ready is worked out, since it allocates the stage, voice and far-end
    // buffers.
    SetWorkingRate(8000);
    m_ready = m_resample && m_howlingScratch && m_stageBuffer && m_voiceBuffer && m_farBuffer;
}

KXAudioProcessChain::~KXAudioProcessChain() {
    FreeInstances();
    for (KXPlayerFrameQueue*& queue : m_made) {
        delete queue;
        queue = nullptr;
    }
}

void KXAudioProcessChain::FreeInstances() {
    if (m_ns != nullptr) {
        WebRtcNs_Free(m_ns);
        m_ns = nullptr;
    }
    if (m_nsVad != nullptr) {
        WebRtcVad_Free(m_nsVad);
        m_nsVad = nullptr;
    }
    if (m_voice != nullptr) {
        vad_detector_free(m_voice);
        delete m_voice;
        m_voice = nullptr;
    }
    band_filter_free(m_filter);
    m_filter = nullptr;
    if (m_agc != nullptr) {
        WebRtcAgc_Free(m_agc);
        m_agc = nullptr;
    }
    howling_suppressor_free(m_howling);
    m_howling = nullptr;
    if (m_aecm != nullptr) {
        WebRtcAecm_Free(m_aecm);
        m_aecm = nullptr;
    }
}

// ---- queues and links --------------------------------------------------------------------------

KXPlayerFrameQueue* KXAudioProcessChain::NewQueue() {
    auto* queue = new (std::nothrow) KXPlayerFrameQueue(kQueueSlots, 0);
    if (queue == nullptr) {
        return nullptr;
    }
    if (queue->SetPool(kQueuePool, nullptr) != 0) {
        delete queue;
        return nullptr;
    }
    for (KXPlayerFrameQueue*& slot : m_made) {
        if (slot == nullptr) {
            slot = queue;
            return queue;
        }
    }
    delete queue;  // never more queues than stages; kept as a guard
    return nullptr;
}

// Does nothing for a queue that is not in m_made, so RemoveStageQueue can pass a link without
// deleting a queue of the caller.
void KXAudioProcessChain::FreeQueue(KXPlayerFrameQueue* queue) {
    for (KXPlayerFrameQueue*& slot : m_made) {
        if (slot != nullptr && slot == queue) {
            delete slot;
            slot = nullptr;
            return;
        }
    }
}

bool KXAudioProcessChain::MadeHere(const KXPlayerFrameQueue* queue) const {
    for (const KXPlayerFrameQueue* made : m_made) {
        if (made != nullptr && made == queue) {
            return true;
        }
    }
    return false;
}

// Finds the nearest enabled stage on each side, -1 where there is none. With stages 1 and 4 on,
// stage 3 gets 1 and 4, and stage 0 gets -1 and 1. The stage's own switch is not looked at, so the
// answer is the same before and after it is flipped.
void KXAudioProcessChain::FindNeighbours(int32_t stage, int32_t* previous, int32_t* next) const {
    *previous = -1;
    *next = -1;
    for (int32_t s = stage - 1; s >= 0; --s) {
        if (m_on[s]) {
            *previous = s;
            break;
        }
    }
    for (int32_t s = stage + 1; s < kStages; ++s) {
        if (m_on[s]) {
            *next = s;
            break;
        }
    }
}

void KXAudioProcessChain::GetStageQueues(int32_t stage, KXPlayerFrameQueue** in,
                                         KXPlayerFrameQueue** out) const {
    if (stage < 0 || stage >= kStages) {
        return;
    }
    if (in != nullptr) {
        *in = m_links[stage].in;
    }
    if (out != nullptr) {
        *out = m_links[stage].out;
    }
}

void KXAudioProcessChain::SetQueues(KXPlayerFrameQueue* input, KXPlayerFrameQueue* output,
                                    KXPlayerFrameQueue* farEnd) {
    if (input != m_input) {
        m_inputOffset = 0;
    }
    m_input = input;
    m_output = output;
    m_farEnd = farEnd;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t s = 0; s < kStages; ++s) {
        if (m_on[s]) {
            first = first < 0 ? s : first;
            last = s;
        }
    }
    if (first >= 0) {
        m_links[first].in = input;
        m_links[last].out = output;
    }
}

int KXAudioProcessChain::EnableStage(int32_t stage, int32_t on) {
    if (stage < 0 || stage >= kStages) {
        return -1;
    }
    // Links still present on a stage that is off mean that RemoveStageQueue could not finish; such
    // a stage needs no new queue.
    const bool linked = m_links[stage].in != nullptr || m_links[stage].out != nullptr;
    if (on != 0 && !m_on[stage]) {
        m_on[stage] = 1;
        // A stage switched off whose unlink is still pending keeps its place in the chain.
        if (!linked) {
            InsertStageQueue(stage);
        }
    } else if (on == 0 && m_on[stage]) {
        m_on[stage] = 0;
        // The result is not needed here: after a 0 the links stay, and Process tries the unlink
        // again on later passes.
        RemoveStageQueue(stage);
    }
    m_on[stage] = on != 0 ? 1 : 0;
    return 0;
}

// Splices a stage between its enabled neighbours with one new queue. With 1 and 4 joined by queue
// A, switching on 3 makes queue B: 1 writes A, 3 reads A and writes B, 4 reads B. A lone stage
// needs no queue, as it joins the caller's input and output.
void KXAudioProcessChain::InsertStageQueue(int32_t stage) {
    int32_t p, n;
    FindNeighbours(stage, &p, &n);
    StageLink& link = m_links[stage];
    if (p < 0 && n < 0) {
        link.in = m_input;
        link.out = m_output;
        // The bytes of the input's head frame that the last lone stage took stay taken.
        m_offsets[stage] = m_inputOffset;
        m_inputOffset = 0;
        return;
    }
    KXPlayerFrameQueue* queue = NewQueue();
    if (queue == nullptr) {
        return;
    }
    // The new last stage takes over the output, and the former last one writes to the new queue,
    // which is still empty, hence offset 0.
    if (n < 0) {
        link.in = queue;
        link.out = m_output;
        m_links[p].out = queue;
        m_offsets[stage] = 0;
        return;
    }
    link.in = p >= 0 ? m_links[p].out : m_input;
    link.out = queue;
    m_links[n].in = queue;
    // The frames n had started on are now this stage's: the bytes n already took stay taken.
    m_offsets[stage] = m_offsets[n];
    m_offsets[n] = 0;
}

// Takes a stage out without reordering sound: what waits in the queue to be dropped moves on
// before that queue is freed. Returns 1 when the stage is unlinked, 0 when the target could not
// take everything; the links then stay and the call can be repeated.
int KXAudioProcessChain::RemoveStageQueue(int32_t stage) {
    StageLink& link = m_links[stage];
    if (link.in == nullptr && link.out == nullptr) {
        return 1;
    }
    int32_t p, n;
    FindNeighbours(stage, &p, &n);
    if (p < 0 && n < 0) {
        // Nothing is processed from now on, and the sound may go straight from the input to the
        // player again: the rest of the head frame this stage had started on follows its
        // processed part, so that no sound is played twice.
        if (link.in != nullptr && m_output != nullptr && link.in != m_output &&
            !MoveHeadRest(link.in, &m_offsets[stage], m_output)) {
            return 0;
        }
        if (link.out != m_output && MadeHere(link.out)) {
            FreeQueue(link.out);
        }
        link.in = link.out = nullptr;
        // Non-zero when the rest was not moved, for example with no output set: InsertStageQueue
        // hands the offset to the next lone stage.
        m_inputOffset = m_offsets[stage];
        m_offsets[stage] = 0;
        return 1;
    }
    // First in the chain: its finished frames wait in link.out for n and move to n's output
    // without n's processing. n then reads the input from the byte where this stage stopped, so
    // the offset goes over too.
    if (p < 0) {
        if (!MoveRemaining(link.out, &m_offsets[n], m_links[n].out)) {
            return 0;
        }
        FreeQueue(link.out);
        m_links[n].in = m_input;
        m_offsets[n] = m_offsets[stage];
    } else if (n < 0) {
        // Last in the chain: frames it has not read yet go to the output unprocessed, behind what
        // it has already written there.
        if (!MoveRemaining(link.in, &m_offsets[stage], m_output)) {
            return 0;
        }
        FreeQueue(link.in);
        m_links[p].out = m_output;
    } else {
        // In the middle: unread frames follow those already in link.out, which keeps the order,
        // and p writes there from now on.
        if (!MoveRemaining(link.in, &m_offsets[stage], link.out)) {
            return 0;
        }
        FreeQueue(link.in);
        m_links[p].out = link.out;
    }
    m_offsets[stage] = 0;
    link.in = link.out = nullptr;
    return 1;
}

void KXAudioProcessChain::CopySlotHeader(const KXPlayerFrameSlot* from, KXPlayerFrameSlot* to) {
    to->format = from->format;
    to->pts = from->pts;
    to->shownTime = from->shownTime;
    to->clockRate = from->clockRate;
    to->mark = from->mark;
    to->sampleRate = from->sampleRate;
    to->bitsPerSample = from->bitsPerSample;
    to->channels = from->channels;
    to->samples = from->samples;
    to->absoluteTime = from->absoluteTime;
    to->absoluteTimeUnits = from->absoluteTimeUnits;
}

// Gets a slot with room for `bytes`, or nullptr when there is no queue, slot or memory. The slot
// is not handed to the reader until Commit, so a stage that then finds too little input can simply
// leave it.
KXPlayerFrameSlot* KXAudioProcessChain::ReserveOutput(KXPlayerFrameQueue* queue, int32_t bytes) {
    if (queue == nullptr) {
        return nullptr;
    }
    KXPlayerFrameSlot* slot = queue->Reserve(bytes);
    if (slot == nullptr || slot->frame == nullptr) {
        return nullptr;
    }
    AVFrame* frame = slot->frame;
    if (slot->kind != KX_PLAYER_SLOT_KIND_POOL) {
        // A queue without a pool: the slot's own buffer, grown when it is too small.
        if (frame->buf[0] == nullptr || frame->buf[0]->size < static_cast<size_t>(bytes)) {
            av_frame_unref(frame);
            frame->buf[0] = av_buffer_alloc(static_cast<size_t>(std::max(bytes, 1)));
            if (frame->buf[0] == nullptr) {
                return nullptr;
            }
            frame->data[0] = frame->buf[0]->data;
        }
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    }
    frame->linesize[0] = bytes;
    return slot;
}

void KXAudioProcessChain::WriteOutput(KXPlayerFrameQueue* queue, KXPlayerFrameSlot* slot,
                                      int32_t samples) {
    // Read first, since CopySlotHeader overwrites it. A stage leaves 0 here to get the working
    // rate from m_header.
    const int32_t rate = slot->sampleRate;
    CopySlotHeader(&m_header, slot);
    if (rate > 0 && rate != m_header.sampleRate) {
        slot->sampleRate = rate;  // stage 5 set the output rate itself
    }
    slot->samples = samples;
    slot->frame->nb_samples = samples;
    slot->frame->linesize[0] = samples * 2;
    queue->Commit();
    queue->SignalConsumer();
}

// Moves as many frames as dest has room for, the partly read head first. Returns 1 when source is
// empty afterwards; after a 0, a later call continues with the frames that are left.
int KXAudioProcessChain::MoveRemaining(KXPlayerFrameQueue* source, int32_t* offset,
                                       KXPlayerFrameQueue* dest) {
    if (source == nullptr) {
        return 1;
    }
    if (dest == nullptr || dest == source) {
        return source->Front() == nullptr ? 1 : 0;
    }
    if (!MoveHeadRest(source, offset, dest)) {
        return 0;
    }
    KXPlayerFrameSlot* head = nullptr;
    while ((head = source->Front()) != nullptr) {
        const int32_t bytes = slotBytes(head);
        KXPlayerFrameSlot* slot = ReserveOutput(dest, bytes);
        if (slot == nullptr) {
            break;
        }
        std::memcpy(slotData(slot), slotData(head), static_cast<size_t>(bytes));
        CopySlotHeader(head, slot);
        slot->frame->nb_samples = bytes / 2;
        source->PopFront();
        dest->Commit();
        dest->SignalConsumer();
    }
    return source->Front() == nullptr ? 1 : 0;
}

// Moves the unread end of a partly read head frame. An offset of 0 means the head is still whole,
// and it is left for the caller to move or keep.
int KXAudioProcessChain::MoveHeadRest(KXPlayerFrameQueue* source, int32_t* offset,
                                      KXPlayerFrameQueue* dest) {
    KXPlayerFrameSlot* head = source->Front();
    if (head == nullptr || *offset == 0) {
        return 1;
    }
    if (dest == nullptr || dest == source) {
        return 0;
    }
    const int32_t rest = std::max(slotBytes(head) - *offset, 0);
    KXPlayerFrameSlot* slot = ReserveOutput(dest, rest);
    if (slot == nullptr) {
        return 0;
    }
    std::memcpy(slotData(slot), slotData(head) + *offset, static_cast<size_t>(rest));
    CopySlotHeader(head, slot);
    slot->samples = rest / 2;
    slot->frame->nb_samples = rest / 2;
    // The rest starts later than the frame did: with 320 bytes read at 16000 Hz and a clock rate
    // of 90000, pts grows by 160 * 90000 / 16000 = 900.
    if (head->sampleRate > 0) {
        slot->pts =
            head->pts + static_cast<int64_t>(*offset / 2) * head->clockRate / head->sampleRate;
    }
    *offset = 0;
    source->PopFront();
    dest->Commit();
    dest->SignalConsumer();
    return 1;
}

// ---- rates
// ----------------------------------------------------------------------------------------

int32_t KXAudioProcessChain::ChooseRate(int32_t rate) const {
    // Stages 0, 1 and 5 are held to 8000 or 16000 Hz, the tightest demand, so it is tested first:
    // 44100 becomes 16000 and 11025 becomes 8000.
    if (m_on[0] || m_on[1] || m_on[5]) {
        if (rate == 8000 || rate == 16000) {
            return rate;
        }
        return rate > 16000 ? 16000 : 8000;
    }
    if (!m_on[2]) {
        return rate;
    }
    if (rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000) {
        return rate;
    }
    // Rounds down to a rate the detector takes: 44100 becomes 32000 and 22050 becomes 16000.
    if (rate > 48000) {
        return 48000;
    }
    if (rate > 32000) {
        return 32000;
    }
    if (rate > 16000) {
        return 16000;
    }
    // Below 8000 Hz no rate is acceptable to the detector: it runs at 8000.
    return 8000;
}

// Returns 0 when the frame can be read as it is, 2 when it must be resampled, and 1 when the
// working rate has just changed. Example with stage 0 on, working rate 8000 and a 44100 Hz frame:
// the choice is 16000, so the first call sets it and returns 1, and the next returns 2.
int KXAudioProcessChain::CheckRate(const KXPlayerFrameSlot* head) {
    const int32_t rate = head->sampleRate;
    // A frame that does not say its rate is taken at the working rate.
    if (rate <= 0 || rate == m_workingRate) {
        return 0;
    }
    const int32_t chosen = ChooseRate(rate);
    if (chosen == rate) {
        SetWorkingRate(rate);
        return 1;
    }
    if (chosen == m_workingRate) {
        return 2;
    }
    SetWorkingRate(chosen);
    return 1;
}

// Sets the frame lengths and buffers for a rate. 16000 gives 160 samples for echo and noise (10
// ms), 480 for voice (30 ms) and 160 for filter and gain; howling stays at 768. Buffer pointers
// taken before this call may no longer be valid after it.
void KXAudioProcessChain::SetWorkingRate(int32_t rate) {
    m_workingRate = rate;
    m_echoFrame = rate / 1000 * 10;
    m_noiseFrame = m_echoFrame;
    m_voiceFrame = rate / 1000 * 30;
    m_filterFrame = rate == 8000 ? 80 : 160;
    m_gainFrame = m_filterFrame;
    m_howlingFrame = kHowlingLength;
    const int32_t capacity = std::max({m_voiceFrame, m_echoFrame, kHowlingLength});
    if (capacity != m_stageCapacity || !m_stageBuffer) {
        m_stageBuffer.reset(new (std::nothrow) int16_t[capacity]());
        m_stageCapacity = m_stageBuffer ? capacity : 0;
    }
    m_voiceBuffer.reset(new (std::nothrow) int16_t[std::max(m_voiceFrame, 1)]());
    m_farBuffer.reset(new (std::nothrow) int16_t[std::max(m_echoFrame, 1)]());
}

int32_t KXAudioProcessChain::FrameLength(int32_t stage) const {
    switch (stage) {
        case 0:
            return m_echoFrame;
        case 1:
            return m_noiseFrame;
        case 2:
            return m_voiceFrame;
        case 3:
            return m_filterFrame;
        case 4:
            return m_gainFrame;
        default:
            return m_howlingFrame;
    }
}

// Takes exactly `samples` samples at the working rate, joining or splitting queued frames and
// resampling where needed. Returns 0 with dest filled, -1 when too little is waiting or memory is
// short, and 1 when the rate changed and the stage has to be remade. Between calls *offset keeps
// the bytes already taken from the head frame.
int KXAudioProcessChain::ReadStageInput(KXPlayerFrameQueue* queue, int32_t* offset, int16_t* dest,
                                        int32_t samples, int64_t* timeMs) {
    if (queue == nullptr || dest == nullptr) {
        return -1;
    }
    KXPlayerFrameSlot* head = queue->Front();
    if (head == nullptr) {
        return -1;
    }
    const int check = CheckRate(head);
    // dest may point into a buffer that SetWorkingRate has just replaced, and `samples` is the old
    // frame length, so nothing may be written after a change.
    if (check == 1) {
        return 1;
    }
    int32_t sourceSamples = samples;
    auto* target = reinterpret_cast<uint8_t*>(dest);
    if (check == 2) {
        // The frame's length at the source rate, rounded down: 160 samples at 16000 Hz need 441 at
        // 44100 Hz, and 768 need 2116.
        sourceSamples =
            static_cast<int32_t>(static_cast<int64_t>(samples) * head->sampleRate / m_workingRate);
        // The scratch grows for the largest frame at the largest rate seen (a 768-sample frame
        // taken from 44.1 kHz needs more than 30 ms of 48 kHz).
        if (sourceSamples > m_resampleCapacity) {
            m_resample.reset(new (std::nothrow) int16_t[sourceSamples]());
            m_resampleCapacity = m_resample ? sourceSamples : 0;
            if (!m_resample) {
                return -1;
            }
        }
        target = reinterpret_cast<uint8_t*>(m_resample.get());
    }
    const int32_t wanted = sourceSamples * 2;
    const int32_t sourceRate = head->sampleRate;
    // Has to run before *offset moves or the head is popped, since slot and offset together give
    // the frame's start time. The rate becomes the working rate because that is what dest will
    // hold.
    auto takeHeader = [&](const KXPlayerFrameSlot* slot) {
        CopySlotHeader(slot, &m_header);
        if (slot->sampleRate > 0) {
            m_header.pts =
                slot->pts + static_cast<int64_t>(*offset / 2) * slot->clockRate / slot->sampleRate;
        }
        m_header.sampleRate = m_workingRate;
        if (timeMs != nullptr) {
            *timeMs = slotTimeMs(slot, *offset);
        }
    };
    if (slotBytes(head) - *offset < wanted) {
        // The whole queue is added up before a byte is taken, so that a frame that cannot be
        // filled leaves queue and offset unchanged.
        int64_t total = 0;
        for (KXPlayerFrameSlot* s = head; s != nullptr; s = queue->NextSlot(s)) {
            total += slotBytes(s) - (s == head ? *offset : 0);
        }
        if (total < wanted) {
            return -1;
        }
        takeHeader(head);
        int32_t copied = 0;
        // Example with 320 bytes wanted and 80 left in the head: the first turn takes 80 and pops
        // the head, the second takes 240 from the next frame and, if that frame is longer, leaves
        // *offset at 240.
        while (copied < wanted) {
            KXPlayerFrameSlot* slot = queue->Front();
            if (slot == nullptr) {
                return -1;
            }
            const int32_t available = slotBytes(slot) - *offset;
            const int32_t take = std::min(available, wanted - copied);
            std::memcpy(target + copied, slotData(slot) + *offset, static_cast<size_t>(take));
            copied += take;
            *offset += take;
            if (*offset >= slotBytes(slot)) {
                *offset = 0;
                queue->PopFront();
                KXPlayerFrameSlot* next = queue->Front();
                // One frame cannot mix two rates: the bytes gathered so far are given up, and the
                // next read starts with the frame of the new rate.
                if (copied < wanted && next != nullptr && next->sampleRate != sourceRate) {
                    return 1;
                }
            }
        }
    } else {
        takeHeader(head);
        std::memcpy(target, slotData(head) + *offset, static_cast<size_t>(wanted));
        *offset += wanted;
        if (*offset >= slotBytes(head)) {
            *offset = 0;
            queue->PopFront();
        }
    }
    if (check == 2) {
        const int m =
            audio_resample_linear(dest, m_resample.get(), sourceSamples, sourceRate, m_workingRate);
        // Truncation can leave the converted frame a sample short: the last one repeats.
        for (int i = std::max(m, 0); i < samples; ++i) {
            dest[i] = m > 0 ? dest[m - 1] : 0;
        }
    }
    return 0;
}

// ---- instances
// ------------------------------------------------------------------------------------

bool KXAudioProcessChain::ServesWorkingRate(int32_t stage) const {
    // A rate field is 0 after a failed make, so it does not match and the stage is made again.
    // Stage 2 keeps no rate, since its detector is given the rate with every frame.
    switch (stage) {
        case 0:
            return m_aecmRate == m_workingRate;
        case 1:
            return m_nsRate == m_workingRate;
        case 3:
            return band_filter_rate(m_filter) == m_workingRate;
        case 4:
            return m_agcRate == m_workingRate;
        case 5:
            return m_howlingRate == m_workingRate;
        default:
            return true;
    }
}

void KXAudioProcessChain::MakeNoiseVad() {
    if (m_nsVad != nullptr) {
        WebRtcVad_Free(m_nsVad);
    }
    m_nsVad = WebRtcVad_Create();
    // A detector that cannot be set up is dropped, and StageNoise then works with a raw verdict of
    // 0.
    if (m_nsVad != nullptr &&
        (WebRtcVad_Init(m_nsVad) != 0 || WebRtcVad_set_mode(m_nsVad, 3) != 0)) {
        WebRtcVad_Free(m_nsVad);
        m_nsVad = nullptr;
    }
}

// A first make sets the echo mode by the rate, 7 at 8000 Hz and 8 otherwise, while a remake keeps
// the mode in force. Both values are above the library's limit, so it gets 4.
void KXAudioProcessChain::MakeEcho(bool remake) {
    if (m_aecm != nullptr) {
        WebRtcAecm_Free(m_aecm);
    }
    m_aecmRate = 0;
    m_aecm = WebRtcAecm_Create();
    if (m_aecm == nullptr) {
        return;
    }
    if (WebRtcAecm_Init(m_aecm, m_workingRate) != 0) {
        WebRtcAecm_Free(m_aecm);
        m_aecm = nullptr;
        return;
    }
    if (!remake) {
        m_echoMode = m_workingRate == 8000 ? 7 : 8;
    }
    // The library takes echo modes 0-4 only: the chain keeps its own mode and hands it the
    // strongest the library has.
    const KXWebRtcAecmConfig config{m_cngMode, std::min(m_echoMode, kLibraryEchoModeMax)};
    WebRtcAecm_set_config(m_aecm, config);
    m_aecmRate = m_workingRate;
    if (remake) {
        // A remake also replaces the noise stage's detector and, through SetWorkingRate, clears
        // the voice and far-end buffers.
        if (m_nsVad != nullptr) {
            MakeNoiseVad();
        }
        SetWorkingRate(m_workingRate);
    }
}

void KXAudioProcessChain::MakeNoise(bool remake) {
    if (m_ns != nullptr) {
        WebRtcNs_Free(m_ns);
    }
    m_nsRate = 0;
    m_ns = WebRtcNs_Create();
    if (!remake && m_nsVad == nullptr) {
        MakeNoiseVad();
    } else if (remake && m_nsVad != nullptr) {
        MakeNoiseVad();
    }
    if (m_ns == nullptr) {
        return;
    }
    if (WebRtcNs_Init(m_ns, static_cast<uint32_t>(m_workingRate)) != 0) {
        WebRtcNs_Free(m_ns);
        m_ns = nullptr;
        return;
    }
    // A first make with the echo stage on starts at policy 3; otherwise it is 1 at 8000 Hz and 2
    // at other rates. The value is kept as the base that StageNoise returns to after a boost.
    m_nsPolicy = (!remake && m_on[0]) ? 3 : (m_workingRate == 8000 ? 1 : 2);
    WebRtcNs_set_policy(m_ns, m_nsPolicy);
    m_nsBasePolicyValue = m_nsPolicy;
    m_nsRate = m_workingRate;
}

void KXAudioProcessChain::MakeVoice() {
    if (m_voice != nullptr) {
        vad_detector_free(m_voice);
        delete m_voice;
    }
    m_voice = new (std::nothrow) VadDetector();
    if (m_voice != nullptr && vad_detector_init(m_voice) != 0) {
        vad_detector_free(m_voice);
        delete m_voice;
        m_voice = nullptr;
    }
}

void KXAudioProcessChain::MakeFilter() {
    band_filter_free(m_filter);
    m_filter = band_filter_create();
    band_filter_set(m_workingRate, 1, m_filter);
}

void KXAudioProcessChain::MakeGain() {
    if (m_agc != nullptr) {
        WebRtcAgc_Free(m_agc);
    }
    m_agcRate = 0;
    m_agc = WebRtcAgc_Create();
    if (m_agc == nullptr) {
        return;
    }
    // Mode 2 as the chain has always passed it; in this library 2 is the adaptive digital mode,
    // whose compressor and limiter run as in the fixed one.
    if (WebRtcAgc_Init(m_agc, 0, 255, 2, static_cast<uint32_t>(m_workingRate)) != 0) {
        WebRtcAgc_Free(m_agc);
        m_agc = nullptr;
        return;
    }
    const KXWebRtcAgcConfig config{0, 20, 1};
    WebRtcAgc_set_config(m_agc, config);
    m_agcRate = m_workingRate;
}

void KXAudioProcessChain::MakeHowling() {
    // Noted before the old instance goes: a first one restarts the fade count, while a remake lets
    // the count run on.
    const bool first = m_howling == nullptr;
    howling_suppressor_free(m_howling);
    m_howling = nullptr;
    m_howlingRate = 0;
    if (howling_suppressor_create(&m_howling, kHowlingLength, m_workingRate, 100) != 0) {
        m_howling = nullptr;
        return;
    }
    m_howlingRate = m_workingRate;
    if (first && m_param0 == 1) {
        m_attenuation = 0;
    }
}

void KXAudioProcessChain::MakeStage(int32_t stage) {
    switch (stage) {
        case 0:
            MakeEcho(m_aecm != nullptr);
            break;
        case 1:
            MakeNoise(m_ns != nullptr);
            break;
        case 2:
            MakeVoice();
            break;
        case 3:
            MakeFilter();
            break;
        case 4:
            MakeGain();
            break;
        default:
            MakeHowling();
            break;
    }
}

// ---- passes
// ----------------------------------------------------------------------------------------

void KXAudioProcessChain::HandleReadResult(int32_t stage, int result) {
    if (result == 1) {
        MakeStage(stage);
        return;
    }
    // Only the first enabled stage decides that the input has ended, since later ones may merely
    // be waiting for it. Less than a full frame may still be left there, which Flush then moves.
    if (result == -1 && m_state == 1) {
        int32_t p, n;
        FindNeighbours(stage, &p, &n);
        if (p < 0) {
            m_state = 2;
        }
    }
}

// Common path of stages 1 to 4. Room in the output is secured first, because input once read could
// not be put back; if the read fails, the reserved slot stays uncommitted.
template <typename Fn>
int KXAudioProcessChain::SimpleStage(int32_t stage, Fn&& process) {
    const int32_t length = FrameLength(stage);
    StageLink& link = m_links[stage];
    KXPlayerFrameSlot* slot = ReserveOutput(link.out, length * 2);
    if (slot == nullptr) {
        return -1;
    }
    const int result =
        ReadStageInput(link.in, &m_offsets[stage], m_stageBuffer.get(), length, nullptr);
    if (result != 0) {
        HandleReadResult(stage, result);
        return result;
    }
    // A reused slot may hold an old rate; 0 makes WriteOutput take the one in m_header.
    slot->sampleRate = 0;
    process(m_stageBuffer.get(), reinterpret_cast<int16_t*>(slotData(slot)), length);
    WriteOutput(link.out, slot, length);
    return 0;
}

void KXAudioProcessChain::StageEcho() {
    StageLink& link = m_links[0];
    // Far end: everything available, up to 200 s ahead of the near end.
    while (m_farEnd != nullptr && m_farTime < m_nearTime + kFarAheadMs) {
        if (m_farEnd->Front() == nullptr) {
            break;
        }
        const int result =
            ReadStageInput(m_farEnd, &m_farOffset, m_farBuffer.get(), m_echoFrame, &m_farTime);
        if (result == 1) {
            MakeEcho(true);
            return;
        }
        if (result != 0) {
            break;
        }
        // A far frame 200 s or more behind the near end is read, to get past it, but not given to
        // the canceller.
        if (m_aecm != nullptr && m_nearTime - m_farTime < kFarAheadMs) {
            WebRtcAecm_BufferFarend(m_aecm, m_farBuffer.get(), static_cast<size_t>(m_echoFrame));
        }
    }
    // The near end waits until the far end is at least 10 ms ahead: with near at 500 ms, a far
    // time of 505 holds it back and 510 lets it go on. Both times belong to the frames read last.
    if (m_farTime < m_nearTime + 10) {
        return;
    }
    KXPlayerFrameSlot* slot = ReserveOutput(link.out, m_echoFrame * 2);
    if (slot == nullptr) {
        return;
    }
    const int result =
        ReadStageInput(link.in, &m_offsets[0], m_stageBuffer.get(), m_echoFrame, &m_nearTime);
    if (result != 0) {
        HandleReadResult(0, result);
        return;
    }
    auto* out = reinterpret_cast<int16_t*>(slotData(slot));
    if (m_aecm != nullptr) {
        WebRtcAecm_Process(m_aecm, m_stageBuffer.get(), nullptr, out,
                           static_cast<size_t>(m_echoFrame), 60);
    } else {
        std::memcpy(out, m_stageBuffer.get(), static_cast<size_t>(m_echoFrame) * 2);
    }
    slot->sampleRate = 0;
    WriteOutput(link.out, slot, m_echoFrame);
}

void KXAudioProcessChain::StageNoise() {
    SimpleStage(1, [this](const int16_t* in, int16_t* out, int32_t n) {
        // Looks at every third sample, 54 of 160: if all equal the first, the frame counts as
        // constant and zeros go out instead of it.
        bool flat = true;
        for (int32_t i = 0; i < n; i += 3) {
            flat = flat && in[i] == in[0];
        }
        // The arrays below hold 480 samples, 10 ms at 48000 Hz; a longer frame is copied through.
        if (flat || m_ns == nullptr || n > 480) {
            if (flat) {
                std::memset(out, 0, static_cast<size_t>(n) * 2);
            } else {
                std::memcpy(out, in, static_cast<size_t>(n) * 2);
            }
        } else {
            // The stronger setting asked for through parameter 1 holds for 120 frames.
            const int32_t policy = m_nsBoost > 0 ? 3 : m_nsBasePolicyValue;
            if (policy != m_nsPolicy) {
                WebRtcNs_set_policy(m_ns, policy);
                m_nsPolicy = policy;
            }
            // Only frames that pass through the suppressor use up the boost; constant ones do not.
            if (m_nsBoost > 0) {
                --m_nsBoost;
            }
            float input[480];
            float output[480];
            for (int32_t i = 0; i < n; ++i) {
                input[i] = in[i];
            }
            const float* bandsIn[1] = {input};
            float* bandsOut[1] = {output};
            WebRtcNs_Analyze(m_ns, input);
            WebRtcNs_Process(m_ns, bandsIn, 1, bandsOut);
            for (int32_t i = 0; i < n; ++i) {
                out[i] = roundToS16(output[i]);
            }
        }
        int raw = 0;
        if (m_nsVad != nullptr) {
            // The verdict comes from the sound before suppression, and a detector error counts as
            // voice.
            raw = WebRtcVad_Process(m_nsVad, m_workingRate, in, static_cast<size_t>(n));
            if (raw < 0) {
                raw = 1;
            }
        }
        m_nsVoice = raw;
        // Bridges short gaps: after a voiced frame, five silent ones still count as voice (50 ms)
        // and the sixth does not.
        if (m_nsPrevious != 0 && raw == 0) {
            ++m_nsHold;
            m_nsVoice = m_nsHold <= 5 ? 1 : 0;
        } else {
            m_nsHold = 0;
        }
        m_nsPrevious = m_nsVoice;
        // Declares the howling suppressor fit for the current rate, so that Process does not
        // replace it after a rate change and lose what it has gathered; StageHowling writes the
        // rate into it before each frame. With parameter 0 at 1, the fade count also grows with
        // each noise frame.
        if (m_howling != nullptr && (m_workingRate == 8000 || m_workingRate == 16000)) {
            m_howlingRate = m_workingRate;
            if (m_param0 == 1) {
                ++m_attenuation;
            }
        }
    });
}

void KXAudioProcessChain::StageVoice() {
    SimpleStage(2, [this](const int16_t* in, int16_t* out, int32_t n) {
        // vad_detector_process scales its input in place (1280 becomes 100), so it gets a copy and
        // the sound goes on unchanged.
        std::memcpy(m_voiceBuffer.get(), in, static_cast<size_t>(n) * 2);
        if (m_voice != nullptr) {
            vad_detector_process(m_voiceBuffer.get(), n, m_workingRate, m_voice);
        }
        std::memcpy(out, in, static_cast<size_t>(n) * 2);
    });
}

void KXAudioProcessChain::StageFilter() {
    SimpleStage(3, [this](const int16_t* in, int16_t* out, int32_t n) {
        band_filter_process(in, out, n, m_filter);
    });
}

void KXAudioProcessChain::StageGain() {
    SimpleStage(4, [this](const int16_t* in, int16_t* out, int32_t n) {
        int32_t micLevel = 0;
        uint8_t saturation = 0;
        const int16_t* bandsIn[1] = {in};
        int16_t* bandsOut[1] = {out};
        // A frame the library refuses (a rate it has no frame length for) goes on unprocessed.
        if (m_agc == nullptr || WebRtcAgc_Process(m_agc, bandsIn, 1, static_cast<size_t>(n),
                                                  bandsOut, 0, &micLevel, 0, &saturation) != 0) {
            std::memcpy(out, in, static_cast<size_t>(n) * 2);
        }
    });
}

// Gives the right shift that turns the sound down while the count is low. At 8000 Hz counts 1 to 9
// give 3 (an eighth), 10 to 29 give 2 (a quarter), and 0 or 30 and more leave the sound alone; at
// other rates the limits are 19 and 59.
int KXAudioProcessChain::FadeShift(int32_t rate, int32_t c) {
    const int32_t first = rate == 8000 ? 9 : 19;
    const int32_t second = rate == 8000 ? 29 : 59;
    if (c >= 1 && c <= first) {
        return 3;
    }
    if (c > first && c <= second) {
        return 2;
    }
    return 0;
}

void KXAudioProcessChain::StageHowling() {
    StageLink& link = m_links[5];
    const bool convert = m_outputRate > 0 && m_outputRate != m_workingRate;
    const int32_t outputCount = convert
                                    ? static_cast<int32_t>(static_cast<int64_t>(kHowlingLength) *
                                                           m_outputRate / m_workingRate)
                                    : kHowlingLength;
    // The suppressor writes 768 samples into the slot before any conversion, so the slot must hold
    // both lengths: 16000 to 8000 Hz gives only 384, and 16000 to 48000 Hz gives 2304.
    KXPlayerFrameSlot* slot = ReserveOutput(link.out, 2 * std::max(kHowlingLength, outputCount));
    if (slot == nullptr) {
        return;
    }
    const int result =
        ReadStageInput(link.in, &m_offsets[5], m_stageBuffer.get(), kHowlingLength, nullptr);
    if (result != 0) {
        HandleReadResult(5, result);
        return;
    }
    // m_howling must exist from here on: Process skips the stage without one, and a read that
    // remade it has returned above. The settings are written for each frame, because parameter 0
    // and the echo stage can change in between.
    const bool talk = m_param0 == 1;
    if (talk) {
        m_howling->qAbove = m_workingRate == 16000 ? 7 : 5;
        m_howling->qBelow = 500;
        m_howling->persistence = 0;
        ++m_attenuation;
    } else if (m_on[0]) {
        m_howling->qAbove = 15;
        m_howling->qBelow = 500;
        m_howling->persistence = 2;
    } else {
        m_howling->qAbove = 300;
        m_howling->qBelow = 1000;
        m_howling->persistence = 2;
    }
    m_howling->rate = m_workingRate;
    auto* out = reinterpret_cast<int16_t*>(slotData(slot));
    howling_suppressor_process(m_stageBuffer.get(), out, m_howling);
    if (m_on[0]) {
        const int shift = FadeShift(m_workingRate, m_attenuation);
        for (int32_t i = 0; shift > 0 && i < kHowlingLength; ++i) {
            out[i] = static_cast<int16_t>(out[i] >> shift);
        }
    }
    int32_t samples = kHowlingLength;
    slot->sampleRate = 0;
    if (talk && convert) {
        if (!m_converter.initialised || m_converter.inRate != m_workingRate ||
            m_converter.outRate != m_outputRate) {
            audio_rate_converter_init(m_workingRate, m_outputRate, &m_converter);
        }
        // The slot is both source and target of the conversion, so the source is copied out first.
        std::memcpy(m_howlingScratch.get(), out, kHowlingLength * 2);
        const int m =
            audio_rate_converter_process(out, m_howlingScratch.get(), kHowlingLength, &m_converter);
        // A frame of unexpected length becomes silence of the expected length, so the number of
        // samples sent on stays the same.
        if (m != outputCount) {
            std::memset(out, 0, static_cast<size_t>(outputCount) * 2);
        }
        samples = outputCount;
        slot->sampleRate = m_outputRate;
    }
    WriteOutput(link.out, slot, samples);
}

// ---- listening ---------------------------------------------------------------------------------

void KXAudioProcessChain::Listen() {
    // Serves the case where input and output are the same queue: frames are only read, not taken
    // or changed, and the detector hears a copy gathered in m_listen.
    if (!m_on[2]) {
        return;
    }
    if (m_voice == nullptr) {
        MakeVoice();
        if (m_voice == nullptr) {
            return;
        }
    }
    KXPlayerFrameSlot* slot = m_input->FirstUnmarked();
    // Continue after the frame heard last while it is still waiting; otherwise from the first
    // frame not yet released to the renderer.
    for (KXPlayerFrameSlot* s = slot; s != nullptr && m_heardSlot != nullptr;
         s = m_input->NextSlot(s)) {
        // The address alone does not identify a frame, as a slot can be reused for a later one;
        // hence the pts check.
        if (s == m_heardSlot && s->pts == m_heardPts) {
            slot = s;
            break;
        }
    }
    if (slot != m_heardSlot || slot == nullptr || slot->pts != m_heardPts) {
        m_heardOffset = 0;
    }
    for (; slot != nullptr; slot = m_input->NextSlot(slot)) {
        if (__atomic_load_n(&slot->mark, __ATOMIC_ACQUIRE) != 0) {
            continue;
        }
        const int32_t rate = slot->sampleRate;
        const int32_t frame = rate / 1000 * 30;
        // Samples gathered at another rate cannot be completed to one frame, so they are dropped.
        if (rate != m_heardRate) {
            m_heardRate = rate;
            m_heardCount = 0;
        }
        const bool usable = (rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000) &&
                            frame <= m_listenCapacity;
        const int32_t bytes = slotBytes(slot);
        m_heardSlot = slot;
        m_heardPts = slot->pts;
        while (usable && m_heardOffset + 1 < bytes) {
            // Example at 16000 Hz with slots of 640 bytes: the first gives 320 of the 480 samples,
            // the second the missing 160, and m_heardOffset stays at 320 for the next call. The
            // mask keeps to whole samples.
            const int32_t take = std::min((frame - m_heardCount) * 2, bytes - m_heardOffset) & ~1;
            if (take <= 0) {
                break;
            }
            std::memcpy(m_listen.get() + m_heardCount, slotData(slot) + m_heardOffset,
                        static_cast<size_t>(take));
            m_heardCount += take / 2;
            m_heardOffset += take;
            if (m_heardCount == frame) {
                m_heardCount = 0;
                vad_detector_process(m_listen.get(), frame, rate, m_voice);
                // One verdict per pass, so that the owner sees every change.
                return;
            }
        }
        // An offset at the frame's end marks it as heard, so that the next call goes on with its
        // successor.
        m_heardOffset = bytes;
        if (m_input->NextSlot(slot) != nullptr) {
            m_heardOffset = 0;
        } else {
            return;
        }
    }
}

// ---- the pass
// ------------------------------------------------------------------------------------

int KXAudioProcessChain::Process() {
    // m_state goes from 1 (input finished) through 2 (flush what is left) to 3 (done). Without
    // both queues nothing can be processed, so a finish request is complete at once.
    if (m_input == nullptr || m_output == nullptr) {
        if (m_state == 1) {
            m_state = 3;
        }
        return 0;
    }
    if (m_input == m_output) {
        Listen();
        if (m_state == 1 || m_state == 2) {
            m_state = 3;
        }
        return 0;
    }
    // A finishing chain goes on with an empty input, since the first stage must still find it dry
    // and the queues between stages may hold sound.
    if (m_input->Front() == nullptr && m_state != 1 && m_state != 2) {
        return 0;
    }
    for (int32_t stage = 0; stage < kStages; ++stage) {
        if (!m_on[stage]) {
            if (m_links[stage].in != nullptr || m_links[stage].out != nullptr) {
                RemoveStageQueue(stage);
            }
            continue;
        }
        bool exists = false;
        switch (stage) {
            case 0:
                exists = m_aecm != nullptr;
                break;
            case 1:
                exists = m_ns != nullptr;
                break;
            case 2:
                exists = m_voice != nullptr;
                break;
            case 3:
                exists = m_filter != nullptr;
                break;
            case 4:
                exists = m_agc != nullptr;
                break;
            default:
                exists = m_howling != nullptr;
                break;
        }
        // A newly made instance starts work on the next pass, while its input waits. Stages 0 and
        // 2 go on at once: StageEcho copies the sound when it has no canceller, and stage 2 is
        // checked for a record below.
        if (!exists || !ServesWorkingRate(stage)) {
            MakeStage(stage);
            if (stage != 0 && stage != 2) {
                continue;
            }
        }
        switch (stage) {
            case 0:
                StageEcho();
                break;
            case 1:
                StageNoise();
                break;
            case 2:
                if (m_voice != nullptr) {
                    StageVoice();
                }
                break;
            case 3:
                StageFilter();
                break;
            case 4:
                StageGain();
                break;
            default:
                StageHowling();
                break;
        }
    }
    // Flush may stop at a full output; the state then stays 2, and the next pass tries again.
    if (m_state == 2) {
        if (Flush()) {
            m_state = 3;
        }
    } else if (m_state == 1) {
        // With no stage on, no read can find the input dry and lead to state 2, so the finish ends
        // here.
        bool any = false;
        for (int32_t on : m_on) {
            any = any || on != 0;
        }
        if (!any) {
            m_state = 3;
        }
    }
    return 0;
}

int KXAudioProcessChain::Flush() {
    // Goes from last to first, because the queue nearest the output holds the oldest sound: with
    // stages 1 and 4 on, the queue between them is emptied before the input. The moved sound skips
    // the stages it had not reached.
    for (int32_t stage = kStages - 1; stage >= 0; --stage) {
        if (!m_on[stage]) {
            continue;
        }
        KXPlayerFrameQueue* source = m_links[stage].in;
        if (source != nullptr && source != m_output &&
            !MoveRemaining(source, &m_offsets[stage], m_output)) {
            return 0;
        }
    }
    return 1;
}

int KXAudioProcessChain::IsIdle() {
    if (m_input == nullptr || m_output == nullptr || m_input == m_output) {
        return 1;
    }
    for (int32_t stage = 0; stage < kStages; ++stage) {
        const StageLink& link = m_links[stage];
        if (!m_on[stage] || link.in == nullptr || link.out == nullptr) {
            continue;
        }
        // Reserve without Commit only asks for room. Waiting input counts even when it is less
        // than a full frame.
        if (link.in->Front() != nullptr && link.out->Reserve(FrameLength(stage) * 2) != nullptr) {
            return 0;
        }
    }
    return 1;
}

int KXAudioProcessChain::SetParam(int32_t id, const int32_t* value) {
    if (id < 0 || id > 2 || value == nullptr) {
        return -1;
    }
    if (id == 0) {
        m_param0 = *value;
    } else if (id == 1) {
        // Only a change to 1 starts the boost: repeating 1 does not extend it, but 0 and then 1
        // starts it afresh.
        if (*value == 1 && m_param1 != 1) {
            m_nsBoost = kNoiseBoostFrames;
        }
        m_param1 = *value;
    }
    return 0;
}

void KXAudioProcessChain::SetOutputRate(int32_t rate) {
    m_outputRate = rate;
}

void KXAudioProcessChain::FinishInput() {
    // Only asks for the end; later calls of Process carry it out and bring m_state to 3.
    m_state = 1;
}

void KXAudioProcessChain::GetVadResult(int32_t* changed, int32_t* voice) const {
    // Without a detector the outputs keep what the caller put there.
    if (m_voice == nullptr) {
        return;
    }
    if (changed != nullptr) {
        *changed = m_voice->changed;
    }
    if (voice != nullptr) {
        *voice = m_voice->voice;
    }
}
