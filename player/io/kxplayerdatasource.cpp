/*
 * Holds the common state of a media source and spreads its bytes and frames over the engine's
 * output slots. Control calls such as Start, Pause and Stop only record values and a state word
 * here; acting on them is left to a subclass's Process. A byte source calls BeginBlock, writes up
 * to the given room at the returned pointer and then calls CommitBlock, with no other write to
 * that ring in between. A frame source passes its own queue to MoveFrames.
 */
#include "player/io/kxplayerdatasource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

KXPlayerDataSource::KXPlayerDataSource() {
    Init();
}

void KXPlayerDataSource::Init() {
    state = KX_SOURCE_IDLE;
    speedNumerator = 1;
    speedDenominator = 1;
    startPosition = -1;
    endPosition = -1;
    bytePosition = -1;
    positionMode = 0;
    url[0] = '\0';
    resumeAfterSeek = 0;
    eventValue = 0;
    eventText[0] = '\0';
    mediaType = kKXMediaUnknown;
    audioCodec = -1;
    videoCodec = -1;
    sourceKind = kKXSourceKindFile;
    std::memset(&message, 0, sizeof(message));
    // Zeroing sets used to 0 and the buffer pointers to null. The buffers themselves are not
    // released.
    std::memset(outputs, 0, sizeof(outputs));
}

int KXPlayerDataSource::Start(int64_t position, int64_t end, int32_t mode, int32_t resume,
                              const uint8_t* /*extra*/, int32_t /*extraLength*/) {
    resumeAfterSeek = resume;
    endPosition = end;
    positionMode = mode;
    // Position 0 is a seek to the beginning, not a plain start. A negative position leaves an
    // earlier startPosition in place, so a seek not yet carried out can still be applied after the
    // start.
    if (position < 0) {
        state = KX_SOURCE_START;
    } else {
        startPosition = position;
        state = KX_SOURCE_SEEK;
    }
    return 0;
}

int KXPlayerDataSource::SetSpeed(int32_t numerator, int32_t denominator, int32_t keepState) {
    speedNumerator = numerator;
    speedDenominator = denominator;
    if (keepState == 0) {
        state = KX_SOURCE_SPEED;
    }
    return 0;
}

int KXPlayerDataSource::Pause() {
    state = KX_SOURCE_PAUSE;
    return 0;
}

int KXPlayerDataSource::Close() {
    state = KX_SOURCE_CLOSE;
    return 0;
}

int KXPlayerDataSource::Process(int* /*didWork*/) {
    return kKXSourceNothing;
}

int KXPlayerDataSource::Stop(int32_t /*param*/, const uint8_t* /*payload*/) {
    state = KX_SOURCE_STOP;
    return 0;
}

int KXPlayerDataSource::HandleMessage(const KXPlayerMsg* /*msg*/) {
    return 0;
}

int KXPlayerDataSource::Forward(const KXPlayerMsg* /*msg*/) {
    state = KX_SOURCE_FORWARD;
    return 0;
}

int KXPlayerDataSource::Configure(const KXPlayerMsg* /*msg*/) {
    state = KX_SOURCE_CONFIGURE;
    return 0;
}

int64_t KXPlayerDataSource::GetReceivedBytes(int32_t /*unused*/) {
    return bytePosition;
}

int KXPlayerDataSource::GetTimeInfo(int64_t* /*duration*/, int64_t* /*startStamp*/) {
    return 0;
}

int KXPlayerDataSource::SetLoop(int32_t /*loop*/) {
    return 0;
}

int KXPlayerDataSource::AckMediaInfo(int32_t /*program*/) {
    return 0;
}

int KXPlayerDataSource::AckProgramList(int32_t /*program*/) {
    return 0;
}

int KXPlayerDataSource::SetProgramQueues(int32_t /*program*/, MBUFFER* /*audio*/,
                                         MBUFFER* /*video*/) {
    return 0;
}

int KXPlayerDataSource::HandlesSpeed() {
    return 1;
}

int KXPlayerDataSource::NeedsDemux() {
    return 1;
}

int KXPlayerDataSource::HasCodecInfo() {
    return 0;
}

int KXPlayerDataSource::GetAudioFormat(KXPlayerAudioFormat* /*format*/) {
    return 0;
}

int KXPlayerDataSource::SetWakeEvent(KXWEvent* /*event*/) {
    return 0;
}

int KXPlayerDataSource::GetWaitSocket() {
    return -1;
}

// One buffer with room is enough to answer 0: a ring with a single free byte, or a queue of 127
// frames where 128 counts as full. With no used slot the answer is 1.
int KXPlayerDataSource::IsIdle() {
    for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
        const KXPlayerOutputSlot& slot = outputs[i];
        if (slot.used == 0) {
            continue;
        }
        if (slot.ring != nullptr && MBUFFERSYSBufferFreeSize(slot.ring) > 0) {
            return 0;
        }
        if (slot.audio != nullptr && MBUFFERCount(slot.audio) < kKXSourceQueueFullFrames) {
            return 0;
        }
        if (slot.video != nullptr && MBUFFERCount(slot.video) < kKXSourceQueueFullFrames) {
            return 0;
        }
    }
    return 1;
}

int KXPlayerDataSource::GetEvent(KXPlayerMsg* /*msg*/, int32_t /*index*/) {
    return -1;
}

KXPlayerOutputSlot* KXPlayerDataSource::MainOutput() {
    KXPlayerOutputSlot* first = nullptr;
    for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
        if (outputs[i].used == 0) {
            continue;
        }
        // Id 0 wins over slot order: with id 3 in slot 0 and id 0 in slot 1, slot 1 is returned.
        if (outputs[i].outputId == 0) {
            return &outputs[i];
        }
        if (first == nullptr) {
            first = &outputs[i];
        }
    }
    return first;
}

void KXPlayerDataSource::CopyToOtherOutputs(const KXPlayerOutputSlot* main, const uint8_t* data,
                                            int32_t length) {
    for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
        KXPlayerOutputSlot& slot = outputs[i];
        if (&slot == main || slot.used == 0 || slot.ring == nullptr) {
            continue;
        }
        // A slower second consumer loses what does not fit; the main output sets the pace.
        MBUFFERSYSBufferWriteSome(data, length, slot.ring);
    }
}

int KXPlayerDataSource::MoveFrames(MBUFFER* queue, int isVideo) {
    while (queue != nullptr && MBUFFERCount(queue) > 1) {
        KXPlayerOutputSlot* main = MainOutput();
        if (main == nullptr) {
            return -1;
        }
        MBUFFER* target = isVideo != 0 ? main->video : main->audio;
        // When the main output has no queue for this medium, the frame is popped below without
        // reaching any slot.
        if (target != nullptr) {
            // The main copy goes first and its failure returns before the pop, so the frame stays
            // at the front and a later call can try again without the other slot getting it twice.
            if (MBUFFERCopyFront(target, 1, queue) != 0) {
                return -1;
            }
            for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
                KXPlayerOutputSlot& slot = outputs[i];
                MBUFFER* other = isVideo != 0 ? slot.video : slot.audio;
                if (&slot != main && slot.used != 0 && other != nullptr) {
                    MBUFFERCopyFront(other, 1, queue);
                }
            }
        }
        MBUFFERPop(queue);
    }
    return 0;
}

int32_t KXPlayerDataSource::MainOutputFree() {
    int32_t smallest = -1;
    for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
        const KXPlayerOutputSlot& slot = outputs[i];
        if (slot.used == 0 || slot.outputId != 0 || slot.ring == nullptr) {
            continue;
        }
        const int32_t free = MBUFFERSYSBufferFreeSize(slot.ring);
        if (smallest < 0 || free < smallest) {
            smallest = free;
        }
    }
    return smallest;
}

// The room is contiguous because the caller writes through a plain pointer that cannot wrap:
// 100000 contiguous free bytes give 40960, and 300 before the ring's end give 300 even if more is
// free at its start.
uint8_t* KXPlayerDataSource::BeginBlock(int32_t* room, KXPlayerOutputSlot** main) {
    *room = 0;
    *main = MainOutput();
    if (*main == nullptr || (*main)->ring == nullptr) {
        return nullptr;
    }
    *room = std::min(MBUFFERSYSBufferContiguousFree((*main)->ring), kKXSourceBlockBytes);
    if (*room <= 0) {
        *room = 0;
        return nullptr;
    }
    return MBUFFERSYSBufferWritePointer((*main)->ring);
}

void KXPlayerDataSource::CommitBlock(KXPlayerOutputSlot* main, int32_t count, int countBytes) {
    if (count <= 0) {
        return;
    }
    // The copies come before the commit, as the write pointer still addresses the new bytes; the
    // commit moves it past them.
    CopyToOtherOutputs(main, MBUFFERSYSBufferWritePointer(main->ring), count);
    MBUFFERSYSBufferCommitWrite(count, main->ring);
    if (countBytes != 0) {
        // The max turns the initial -1 into 0, so a first block of 1000 bytes gives 1000 and not
        // 999.
        bytePosition = std::max<int64_t>(bytePosition, 0) + count;
    }
}

void KXPlayerDataSource::SetUrl(const char* text) {
    KXPlayerCopyBounded(url, sizeof(url), text);
}

void KXPlayerDataSource::SetEventText(const char* text) {
    KXPlayerCopyBounded(eventText, sizeof(eventText), text);
}

int64_t KXPlayerScale(int64_t value, int64_t numerator, int64_t denominator) {
    if (denominator == 0) {
        return 0;
    }
    // The 128-bit product cannot overflow for 64-bit factors: 10000000000 x 3000000000 exceeds the
    // 64-bit range, yet divided by 6000000000 it gives 5000000000. The division drops the fraction
    // towards zero, so 7 x 1 / 2 is 3.
    const __int128 product = static_cast<__int128>(value) * numerator / denominator;
    if (product > INT64_MAX) {
        return INT64_MAX;
    }
    if (product < INT64_MIN) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(product);
}

void KXPlayerCopyBounded(char* field, int fieldSize, const char* text) {
    if (field == nullptr || fieldSize <= 0) {
        return;
    }
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    // strnlen looks at no more than fieldSize - 1 characters, which leaves a place for the NUL: a
    // field of 4 takes "abc" from "abcdef".
    const size_t n = strnlen(text, static_cast<size_t>(fieldSize - 1));
    std::memcpy(field, text, n);
    field[n] = '\0';
}
