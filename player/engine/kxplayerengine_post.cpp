// The engine's posting operations: each builds one command with a fresh sequence number and puts
// it on the command queue (a few go straight to a worker's queue). Any thread may call them.

#include <cstdio>
#include <cstring>

#include "player/engine/kxplayerengine.h"
#include "player/engine/kxplayerframequeue.h"

namespace {

// The numbers are the protocol with the command handler, whose s_catalogue matches them by value,
// so both sides must change together. 17, 20 and 32 have no entry there because they go straight
// to a worker's queue.
constexpr uint32_t kOpenCommand = 1;
constexpr uint32_t kWorkModeCommand = 2;
constexpr uint32_t kProgramCommand = 3;
constexpr uint32_t kStopCommand = 4;
constexpr uint32_t kCloseCommand = 5;
constexpr uint32_t kCredentialsCommand = 7;
constexpr uint32_t kDataSourceCommand = 8;
constexpr uint32_t kDataOutCommand = 9;
constexpr uint32_t kRenderRequestCommand = 10;
constexpr uint32_t kQueryProgramCommand = 12;
constexpr uint32_t kOutputFormatCommand = 14;
constexpr uint32_t kRenderFlushCommand = 17;
constexpr uint32_t kSourceStopCommand = 20;
constexpr uint32_t kEncoderPointersCommand = 22;
constexpr uint32_t kFrameQueuesCommand = 23;
constexpr uint32_t kRenderSpeedCommand = 32;
// This command and the 64-bit one below travel on the command queue without a catalogue entry, so
// HandleCommand drops them unless RouteMessage takes them first.
constexpr uint32_t kSourceValueCommand = 0x011e0051;
constexpr uint32_t kSourceValue64Command = 0x011e0052;
constexpr uint32_t kDecodeModeCommand = 0x040e0049;

// What an open command opens, sent in param. The handler tests the input bit first, then the
// output bit, and treats what remains as a snapshot.
constexpr int32_t kOpenInput = 1;
constexpr int32_t kOpenOutput = 2;
constexpr int32_t kOpenSnapshot = 4;

// The source reader reads its stop text with a length word of 9: eight characters and a zero.
constexpr int32_t kSourceStopLength = 9;

// Addresses travel as 64-bit payload fields, so the layout is the same whatever the pointer size.
// Just the address is sent: the object has to be alive when the command is handled.
uint64_t toAddress(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

uint32_t nextSequence() {
    return static_cast<uint32_t>(KXPlayerNextSequence());
}

// Writes a text with its zero; false when it does not fit what is left of the payload.
bool putText(const char* text, KXWByteBuffer* buffer) {
    // A null text is written as an empty one, so it still takes its zero byte and what follows can
    // be found behind it.
    return KXWByteBufferPutCString(text != nullptr ? text : "", buffer) >= 0 &&
           !KXWByteBufferOverrun(buffer);
}

// Ends the payload and puts the message: -1 when the payload did not fit.
int finishAndPut(KXPlayerMsg* msg, KXWByteBuffer* buffer, KXPlayerMsgQueue* queue) {
    // The posting methods do not test their fixed-width puts; a payload that those overfilled is
    // caught here, before the queue sees the message.
    if (KXPlayerMsgEndPayload(msg, buffer) != 0) {
        return -1;
    }
    return queue->Put(msg);
}

}  // namespace

// The format rides in the message's type field and the payload holds just the text. When the text
// does not fit, nothing is queued, though a sequence number has been used up.
int KXPlayerEngine::PostOpenURL(const char* url, int32_t format) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kOpenCommand, nextSequence(), kOpenInput, format, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (!putText(url, &buffer)) {
        return -1;
    }
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// The type field carries the program here, so a non-zero format is appended to the target instead:
// "a.mp4" with format 3 becomes "a.mp4?format=3".
int KXPlayerEngine::PostOpenOutput(const char* url, int32_t program, int32_t format,
                                   int32_t muxOption) {
    char target[kKXPlayerMsgPayloadMax];
    if (format != 0) {
        std::snprintf(target, sizeof(target), "%s?format=%d", url != nullptr ? url : "", format);
    } else {
        std::snprintf(target, sizeof(target), "%s", url != nullptr ? url : "");
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kOpenCommand, nextSequence(), kOpenOutput, program, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (!putText(target, &buffer)) {
        return -1;
    }
    // The option sits directly behind the text's zero. OpenCommand finds it by measuring the text,
    // so nothing may be put between the two.
    KXWByteBufferPutU32BE(static_cast<uint32_t>(muxOption), &buffer);
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// The time takes the message's 64-bit value field; the option follows the path as in
// PostOpenOutput.
int KXPlayerEngine::PostSnapshot(const char* path, int32_t program, int64_t time, int32_t option) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kOpenCommand, nextSequence(), kOpenSnapshot, program, time);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (!putText(path, &buffer)) {
        return -1;
    }
    KXWByteBufferPutU32BE(static_cast<uint32_t>(option), &buffer);
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

int KXPlayerEngine::PostWorkMode(int32_t mode) {
    return GetCommandQueue()->Post(kWorkModeCommand, nextSequence(), mode, 0, 0);
}

// Byte offsets of the payload: start 0, end 8, program 16, speed 20 and 24, keepCaches 28, length
// 32, data 36. The handler reads the fields in this order and withProgram overwrites bytes 16 to
// 19 in place, so the order is fixed.
int KXPlayerEngine::PostProgramCommand(int32_t flags, int64_t start, int64_t end, int32_t program,
                                       int32_t speedNumerator, int32_t speedDenominator,
                                       int32_t keepCaches, const uint8_t* data, int32_t length) {
    // A length without data is refused before a sequence number is drawn.
    if (length < 0 || (length > 0 && data == nullptr)) {
        return -1;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kProgramCommand, nextSequence(), flags, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(start), &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(end), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(speedNumerator), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(speedDenominator), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(keepCaches), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(length), &buffer);
    if (length > 0 && KXWByteBufferPutBytesChecked(data, length, &buffer) < 0) {
        return -1;
    }
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// `value` arrives as the type field, where 1 selects the stop chain in StopCommand; other values
// stop the parts named in `flags`. A program of -1 means all programs.
int KXPlayerEngine::PostStopCommand(int32_t flags, int32_t value, int64_t value64,
                                    int32_t program) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kStopCommand, nextSequence(), flags, value, value64);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// The program travels in the type field, so no payload is needed; -1 closes all programs.
int KXPlayerEngine::PostCloseProgram(int32_t flags, int32_t program) {
    return GetCommandQueue()->Post(kCloseCommand, nextSequence(), flags, program, 0);
}

// Both texts lie back to back, each with its zero: "ab" and "c" take 5 bytes.
int KXPlayerEngine::PostCredentials(int32_t value, const char* user, const char* password) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kCredentialsCommand, nextSequence(), value, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (!putText(user, &buffer) || !putText(password, &buffer)) {
        return -1;
    }
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// The handler tests bit 0 of param, so the flag is reduced to 0 or 1; passed on raw, a flag of 2
// would count as not set.
int KXPlayerEngine::PostSetDataSource(KXPlayerDataSource* source, int32_t flag) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kDataSourceCommand, nextSequence(), flag != 0 ? 1 : 0, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU64BE(toAddress(source), &buffer);
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// Once queued, the output belongs to the handler, which deletes it when it cannot use it; the
// caller must not free it then. A non-zero `wait` together with format 0 is such a refusal.
int KXPlayerEngine::PostSetDataOut(KXPlayerDataOut* out, int32_t option, int32_t wait,
                                   int32_t format, int32_t program) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kDataOutCommand, nextSequence(), 0, format, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU64BE(toAddress(out), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(option), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(wait), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

int KXPlayerEngine::PostRenderRequest(uint64_t value, int32_t a, int32_t b) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderRequestCommand, nextSequence(), a, b, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU64BE(value, &buffer);
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// The answer comes as a reply of the same type with the program's run state in param.
int KXPlayerEngine::PostQueryProgram(int32_t program) {
    return GetCommandQueue()->Post(kQueryProgramCommand, nextSequence(), program, 0, 0);
}

// The flags tell the reader which optional fields follow the two codecs. A video size alone gives
// 2 | 4 = 6 and 16 bytes; size and audio parameters give 0x26 and 28 bytes.
int KXPlayerEngine::PostOutputFormat(const KXPlayerAudioFormat* audio,
                                     const KXPlayerVideoFormat* video) {
    // Bit 2 stands for the two codecs, which are written in every case, so it is set from the
    // start.
    int32_t flags = 2;
    const bool videoSize = video != nullptr && video->width > 0 && video->height > 0;
    const bool audioParameters = audio != nullptr && audio->sampleRate > 0 && audio->channels > 0;
    if (videoSize) {
        flags |= 4;
    }
    if (audioParameters) {
        flags |= 0x20;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kOutputFormatCommand, nextSequence(), flags, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    // A missing format still fills its codec field, with -1, so the later fields keep their
    // offsets.
    KXWByteBufferPutU32BE(static_cast<uint32_t>(audio != nullptr ? audio->codec : -1), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(video != nullptr ? video->codec : -1), &buffer);
    if (videoSize) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(video->width), &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(video->height), &buffer);
    }
    if (audioParameters) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(audio->channels), &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(audio->sampleRate), &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(audio->bitsPerSample), &buffer);
    }
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

// The values are read during the call, so the caller's variables need not outlive it. With just
// `second` given, the flags are 2 and its value stands at offset 0.
int KXPlayerEngine::PostEncoderPointers(const uint64_t* first, const uint64_t* second) {
    const int32_t flags = (first != nullptr ? 1 : 0) | (second != nullptr ? 2 : 0);
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kEncoderPointersCommand, nextSequence(), 0, flags, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (first != nullptr) {
        KXWByteBufferPutU64BE(*first, &buffer);
    }
    if (second != nullptr) {
        KXWByteBufferPutU64BE(*second, &buffer);
    }
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

void KXPlayerEngine::BindExternalFrameQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video) {
    // Frames put into the handed-in queues wake the transcode thread, which otherwise waits
    // without a time-out; queues handed in before and not again stop signalling it.
    KXWEvent* wake = m_transcodeThread.GetWakeEvent();
    for (KXPlayerFrameQueue* old : {m_externalAudioFrames, m_externalVideoFrames}) {
        // Comparing with both arguments keeps the signal of a queue that merely changes its role
        // between audio and video.
        if (old != nullptr && old != audio && old != video) {
            old->SetConsumerEvent(nullptr);
        }
    }
    for (KXPlayerFrameQueue* queue : {audio, video}) {
        if (queue != nullptr) {
            queue->SetConsumerEvent(wake);
        }
    }
    // The next call uses these pointers again, so a queue must stay alive until a call that no
    // longer names it has returned.
    m_externalAudioFrames = audio;
    m_externalVideoFrames = video;
}

// Binding comes before posting, so a frame put while the command still waits in the queue already
// wakes the transcode thread. Two nulls release both queues.
int KXPlayerEngine::PostExternalFrameQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video) {
    BindExternalFrameQueues(audio, video);
    const int32_t flags = (audio != nullptr ? 1 : 0) | (video != nullptr ? 2 : 0);
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kFrameQueuesCommand, nextSequence(), 0, flags, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (audio != nullptr) {
        KXWByteBufferPutU64BE(toAddress(audio), &buffer);
    }
    if (video != nullptr) {
        KXWByteBufferPutU64BE(toAddress(video), &buffer);
    }
    return finishAndPut(&msg, &buffer, GetCommandQueue());
}

int KXPlayerEngine::PostSourceValue(int32_t value) {
    return GetCommandQueue()->Post(kSourceValueCommand, nextSequence(), value, 0, 0);
}

// The value needs the 64-bit field; param and type hold 32 bits each.
int KXPlayerEngine::PostSourceValue64(int64_t value) {
    return GetCommandQueue()->Post(kSourceValue64Command, nextSequence(), 0, 0, value);
}

// This bypasses the command handler, so the speed kept in the engine's data stays as it was;
// command 6 is the one that records it.
int KXPlayerEngine::PostRenderSpeed(int32_t numerator, int32_t denominator) {
    return Queue(KXPlayerEngineQueue::RenderCommands)
        ->Post(kRenderSpeedCommand, nextSequence(), numerator, denominator, 0);
}

// Being put on the renderer's own queue, a flush can overtake earlier commands that still wait on
// the command queue.
int KXPlayerEngine::PostRenderFlush() {
    return Queue(KXPlayerEngineQueue::RenderCommands)
        ->Post(kRenderFlushCommand, nextSequence(), 0, 0, 0);
}

int KXPlayerEngine::PostTranscodeDecodeMode(int32_t mode) {
    return Queue(KXPlayerEngineQueue::TranscodeRenderCommands)
        ->Post(kDecodeModeCommand, nextSequence(), mode, 0, 0);
}

// The payload is filled by hand and its length is 9 whatever the text: "abcdefghij" is cut to
// "abcdefgh", and a null text leaves nine zero bytes.
int KXPlayerEngine::PostSourceStop(int32_t value, const char* text) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kSourceStopCommand, nextSequence(), value, 0, 0);
    if (text != nullptr) {
        const size_t length = std::strlen(text);
        std::memcpy(msg.payload, text, length < 8 ? length : 8);
    }
    // Byte 8 stays the record's zero fill, so the reader always finds a terminated text.
    msg.length = kSourceStopLength;
    return Queue(KXPlayerEngineQueue::ReadCommands)->Put(&msg);
}
