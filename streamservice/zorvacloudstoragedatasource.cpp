/*
 * Plays a cloud recording by joining a download client, which is the base class, to a stream
 * parser. The client's Step fills a byte ring, the parser reads that ring, and its callbacks hand
 * frames to the audio and video queues in the output slots. Process drives both, one small step
 * per call, and `state` decides whether the client is stepped, the parser is stepped or a message
 * is sent out. Parser results become source codes for the caller, and errors go through one exit
 * that resets the playback. The class at the end replaces the event lookup with a list held in
 * memory, walked by a cursor that its find and next calls share.
 */
#include "streamservice/zorvacloudstoragedatasource.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "bitstream/kx_es.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kLogModule = 12;
constexpr int kKind2StartStamp = 900000;
constexpr int32_t kTrackTimeBase = 1000000;

#define CSS_LOG(level, fmt, ...)                                                            \
    KXWLogPrint(kLogModule, level, "CSClientS(0x%p): " fmt, static_cast<const void*>(this), \
                ##__VA_ARGS__)

// The newest frame is a codec-change record: closed, whatever its size.
bool isRecord(MBUFFER* queue) {
    if (MBUFFERCount(queue) <= 0) {
        return false;
    }
    const MBUFFERFrameInfo* info = MBUFFERBackInfo(queue);
    return info != nullptr && MBUFFERFrameGetType(info) == CSCLIENTDX_RECORD_VIDEO_CODEC;
}

}  // namespace

// The parser takes its input straight from the client's byte ring and gets `this` as the user
// pointer of its callbacks, which the static functions cast back. A codec of -1 means not known
// yet; parseStep tests for it to decide when a codec has first appeared.
ZorvaCloudStorageDataSource::ZorvaCloudStorageDataSource(ZorvaCloudStorageDelegateBase* delegate,
                                                         const char* deviceId,
                                                         ZorvaCloudStorageReader* reader,
                                                         int singleEvent, int directLookup)
    : ZorvaCloudStorageClient(delegate, reader, singleEvent, directLookup) {
    SetDeviceId(deviceId);
    CSClientDXInit(&m_parser);
    CSClientDXSetInput(GetByteRing(), &m_parser);
    CSClientDXSetCallbacks(this, &ZorvaCloudStorageDataSource::OnFrame,
                           &ZorvaCloudStorageDataSource::OnParserState, &m_parser);
    CSClientDXReset(&m_parser);
    state = KX_SOURCE_IDLE;
    audioCodec = -1;
    videoCodec = -1;
    startPosition = -1;
    endPosition = -1;
    speedNumerator = 1;
    speedDenominator = 1;
}

// The base class is destroyed only after this body, so the client is still there while the parser
// that reads its ring is taken down.
ZorvaCloudStorageDataSource::~ZorvaCloudStorageDataSource() {
    CSClientDXDeinit(&m_parser);
}

// Shared by Close and fail. It resets the parser and the playback fields but neither the client
// nor `m_active`. Setting `m_mediaPending` makes the next codec report announce the media again,
// even if the codecs turn out to be the same as before.
void ZorvaCloudStorageDataSource::resetPlayback() {
    CSClientDXReset(&m_parser);
    state = KX_SOURCE_IDLE;
    audioCodec = -1;
    videoCodec = -1;
    startPosition = -1;
    endPosition = -1;
    speedNumerator = 1;
    speedDenominator = 1;
    m_mediaPending = 1;
}

// The base call comes first because the tests at the end work on the state it leaves. The options
// are big-endian: 8 bytes skipped, a 4-byte presence word, 4 bytes skipped, a 4-byte count, then 4
// bytes for each event type. Two types therefore take 8 + 4 + 4 + 4 + 8 = 28 bytes.
int ZorvaCloudStorageDataSource::Start(int64_t position, int64_t timeBase, int32_t positionMode,
                                       int32_t resumeAfterSeek, const uint8_t* options,
                                       int32_t optionsLength) {
    KXPlayerDataSource::Start(position, timeBase, positionMode, resumeAfterSeek, options,
                              optionsLength);
    CSS_LOG(2, "cs pause resume, to state:%d, lastState:%d\n", state, m_active);
    if (options != nullptr && optionsLength > 0) {
        KXWByteBuffer in{};
        KXWByteBufferInit(const_cast<uint8_t*>(options), 0, optionsLength, optionsLength, &in);
        KXWByteBufferSkip(8, &in);
        const uint32_t presence = KXWByteBufferGetU32BE(&in);
        // The overrun test follows the read, so options too short to hold the presence word leave
        // the filter as it was, just as a presence of 0 does.
        if (!KXWByteBufferOverrun(&in) && presence != 0) {
            KXWByteBufferSkip(4, &in);
            const uint32_t count = KXWByteBufferGetU32BE(&in);
            int32_t types[kMaxFilterTypes] = {};
            int kept = 0;
            // The count comes from the caller's bytes, so it is limited twice: by the size of
            // `types` and by the first read that runs past the end. A count of 5 with bytes for
            // only two types keeps those two.
            for (uint32_t i = 0; i < count && kept < kMaxFilterTypes; ++i) {
                const uint32_t type = KXWByteBufferGetU32BE(&in);
                if (KXWByteBufferOverrun(&in)) {
                    break;
                }
                types[kept++] = static_cast<int32_t>(type);
            }
            // A complete list with a count of 0 still sets the filter, with no types in it. A list
            // cut off before its first type changes nothing.
            if (!KXWByteBufferOverrun(&in) || kept > 0) {
                SetEventTypeFilter(types, kept);
                CSS_LOG(2, "update event type num:%d\n", kept);
            }
        }
    }
    // `m_active` is -1 until a playback ends or fails, which sets it to 0. A seek puts it back to
    // -1, so playback can run again after its end; a plain start does not, and falls back to idle.
    if (state == KX_SOURCE_SEEK) {
        m_active = -1;
    } else if (state == KX_SOURCE_START && m_active != -1) {
        state = KX_SOURCE_IDLE;  // a finished playback stays finished
    }
    return 0;
}

int ZorvaCloudStorageDataSource::SetSpeed(int32_t numerator, int32_t denominator,
                                          int32_t keepState) {
    KXPlayerDataSource::SetSpeed(numerator, denominator, keepState);
    // A zero on either side leaves the range mode as it is and keeps the division below from
    // dividing by zero. That division is between integers: 5/2 gives 2 and stays open-ended, while
    // 3/1 gives 3 and is bounded.
    if (numerator != 0 && denominator != 0) {
        CSS_LOG(2, "cs set current speed is %d/%d\n", numerator, denominator);
        // Fast playback skips ahead: an open-ended transfer would fetch what is never shown.
        SetBoundedRange(numerator / denominator > 2);
    }
    return 0;
}

// In the halted state Process neither steps the client nor parses, so the parser, the codecs and
// the buffered bytes stay where they are.
int ZorvaCloudStorageDataSource::Pause() {
    state = KX_SOURCE_HALTED;
    CSS_LOG(2, "cs call pause datasource\n");
    return 0;
}

// Unlike fail, this resets the client as well and leaves `m_active` alone.
int ZorvaCloudStorageDataSource::Close() {
    ZorvaCloudStorageClient::Reset();
    resetPlayback();
    CSS_LOG(2, "cs call stop datasource\n");
    return 0;
}

// Logs first, because the reset below overwrites the state that the log line shows. The error is
// handed back so that callers can return it directly.
int ZorvaCloudStorageDataSource::fail(int error, int whileParsing) {
    if (whileParsing) {
        CSS_LOG(2, "cs datasource error when parse, error:%d, state:%d\n", error, state);
    } else {
        CSS_LOG(2, "cs datasource get error from cs client(%d), state:%d\n", error, state);
    }
    resetPlayback();
    // The error report names the server of the stage that failed.
    SetServerAddress(GetServerAddress());
    // Marks the playback as finished, so a later Start without a seek goes to idle instead of
    // running.
    m_active = 0;
    return error;
}

// Returns a source code or an error. `didWork` is only ever set to 1 here and never cleared, so
// the caller must zero it before the call.
int ZorvaCloudStorageDataSource::Process(int* didWork) {
    // These values are compared again at the end to tell whether the step moved anything. The
    // ring's fill level is needed besides the byte total, because the parser can use up bytes
    // while nothing new arrives.
    const int32_t before = state;
    const int64_t bytesBefore = GetTotalBytes();
    const int32_t bufferedBefore = MBUFFERSYSBufferDataSize(GetByteRing());
    const int32_t clientBefore = GetClientState();
    const int positionBefore = GetCurrentPosition();
    const int32_t indexesBefore = GetQueuedIndexes();
    int rc = 0;
    if (state != KX_SOURCE_IDLE && state != KX_SOURCE_HALTED && state != KX_SOURCE_SEEK &&
        state != KX_SOURCE_SPEED) {
        const int step = ZorvaCloudStorageClient::Step();
        // A result of 0 or more means the download is over, not the playback: the close state
        // keeps parsing what is left in the ring. `kInProgress` changes nothing, and other
        // negative values are errors.
        if (step >= 0) {
            CSS_LOG(2, "cs datasource get finish from cs client(%d), state:%d\n", step, state);
            state = KX_SOURCE_CLOSE;
            m_active = 0;
        } else if (step != kInProgress) {
            return fail(step, 0);
        }
    }
    switch (state) {
        case KX_SOURCE_RUNNING:
        case KX_SOURCE_CLOSE:
            rc = parseStep();
            break;
        // This pass only changes the state. The change counts as work, so the first parse follows
        // without a sleep.
        case KX_SOURCE_START:
            state = KX_SOURCE_RUNNING;
            break;
        case KX_SOURCE_SEEK:
            // The parser gets the start position as it is, while Seek gets it times 1000: a
            // position of 5 becomes 5000. The halted state is set before Seek so that it cannot
            // overwrite a state Seek may choose.
            CSClientDXRestart(static_cast<int>(startPosition), IsKind2Reader() ? 0 : 1, &m_parser);
            state = KX_SOURCE_HALTED;
            Seek(startPosition * 1000, 0);
            break;
        // The media info and media start messages go out in two successive passes, because each
        // return can hand over only the one `message`. The third word has 2 for audio and 1 for
        // video, so both known gives 3. An unknown codec is written as 0xFFFFFFFF.
        case kStateMediaInfo: {
            KXPlayerMsgInit(&message, ZORVA_CS_MSG_MEDIA_INFO,
                            static_cast<uint32_t>(KXPlayerNextSequence()),
                            ZORVA_CS_MEDIA_INFO_SUBCOMMAND, 0, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&message, &out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(audioCodec), &out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(videoCodec), &out);
            KXWByteBufferPutU32BE((audioCodec >= 0 ? 2u : 0u) | (videoCodec >= 0 ? 1u : 0u), &out);
            KXWByteBufferPutU32BE(0, &out);
            KXPlayerMsgEndPayload(&message, &out);
            state = kStateMediaStart;
            if (didWork != nullptr) {
                *didWork = 1;
            }
            return kKXSourceMessage;
        }
        // The message carries 0 for the first start after a reset and 2 for a later codec change,
        // so `m_mediaPending` must be read before it is cleared below.
        case kStateMediaStart: {
            KXPlayerMsgInit(&message, ZORVA_CS_MSG_MEDIA_START,
                            static_cast<uint32_t>(KXPlayerNextSequence()), m_mediaPending ? 0 : 2,
                            0, 0);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&message, &out);
            KXWByteBufferPutU32BE(1, &out);
            KXWByteBufferPutU32BE(0, &out);
            KXWByteBufferPutU32BE(0, &out);
            KXPlayerMsgEndPayload(&message, &out);
            state = KX_SOURCE_RUNNING;
            m_mediaPending = 0;
            if (didWork != nullptr) {
                *didWork = 1;
            }
            return kKXSourceMessage;
        }
        default:
            break;
    }
    // The read thread sleeps between steps that moved nothing. A step that took an index
    // page, opened a piece, finished one or moved to the next event moved the client on, and
    // its next step (the request, the read, the next page) follows at once.
    if (didWork != nullptr &&
        (state != before || GetTotalBytes() != bytesBefore ||
         MBUFFERSYSBufferDataSize(GetByteRing()) != bufferedBefore ||
         GetClientState() != clientBefore || GetCurrentPosition() != positionBefore ||
         GetQueuedIndexes() != indexesBefore)) {
        *didWork = 1;
    }
    return rc;
}

// Both flags are passed again before each parser step because the client's seek and draining
// states can change between steps. The parser's answer then picks the action: 0 and 1 for no
// event, 2 for codecs, 3 for a key that is needed, anything else for an error.
int ZorvaCloudStorageDataSource::parseStep() {
    CSClientDXSetDecodeOnly(IsSeekPending(), &m_parser);
    CSClientDXSetDraining(IsDraining(), &m_parser);
    const int rc = CSClientDXStep(&m_parser);
    switch (rc) {
        case 0:
        case 1:
            // An answer of 1 ends the playback only once the download is over. While running, the
            // ring can still be refilled.
            if (rc == 1 && state == KX_SOURCE_CLOSE) {
                state = KX_SOURCE_IDLE;
                return kKXSourceEnd;
            }
            // Progress is reported only when it rises, at most once per pass, with the server
            // address as the text. If it goes from 7 to 9 between two checks, only 9 is reported.
            // Reaching 9 also stamps the first-frame time that GetStatistics sends.
            if (state == KX_SOURCE_RUNNING && GetProgress() > m_reportedProgress) {
                SetServerAddress(GetServerAddress());
                m_reportedProgress = GetProgress();
                eventValue = m_reportedProgress;
                if (m_reportedProgress == 9) {
                    m_firstFrameTick = static_cast<int64_t>(KXWGetTickCount());
                }
                return kKXSourceTextAndValue;
            }
            return kKXSourceNothing;
        case 2: {
            const int32_t audio = CSClientDXGetAudioCodec(&m_parser);
            const int32_t video = CSClientDXGetVideoCodec(&m_parser);
            // Announces the media after a reset, or when a codec is seen for the first time. With
            // `m_mediaPending` clear, audio going from -1 to 3 is announced, but going from 3 to 4
            // is not.
            if (m_mediaPending || (audioCodec < 0 && audio > 0) || (videoCodec < 0 && video > 0)) {
                state = kStateMediaInfo;
                CSS_LOG(3, "cs datasource to media change\n");
            }
            // Updated even when nothing is announced, because frame passes these codecs to the
            // functions that split frames.
            audioCodec = audio;
            videoCodec = video;
            return kKXSourceNothing;
        }
        case 3: {
            const KXWCloudStorageEvent_s& event = GetCurrentEvent();
            // A missing key is normally waited for: the step returns nothing and a later one looks
            // again. It becomes an error only while draining, when the current event has no
            // timestamp (-1) or no encryption key text.
            if (!IsDraining() || (event.lTimestamp != -1 && event.szEncryptionKey[0] != '\0')) {
                const ZorvaCloudStorageKeyArea& key = GetKeyArea();
                if (key.keyId[0] != '\0' && key.key.szDecryptKey[0] != '\0') {
                    CSClientDXSetKey(key.key.szDecryptKey, key.key.szIv, &m_parser);
                }
                return kKXSourceNothing;
            }
            CSS_LOG(2, "current encrypted_type:%d, in draining but the key is not valid\n",
                    static_cast<int>(m_parser.unit.encryptType));
            return fail(ZORVA_CS_NO_KEY_WHILE_DRAINING, 1);
        }
        default: {
            // Only -4 and -3 get error codes of their own; other results are reported as -1.
            const int error = rc == -4   ? ZORVA_CS_PARSE_TRUNCATED
                              : rc == -3 ? ZORVA_CS_DECRYPT_FAILED
                                         : -1;
            return fail(error, 1);
        }
    }
}

int ZorvaCloudStorageDataSource::HandleMessage(const KXPlayerMsg* msg) {
    (void)msg;
    return 0;
}

int64_t ZorvaCloudStorageDataSource::GetReceivedBytes(int32_t unused) {
    (void)unused;
    return GetTotalBytes();
}

// `duration` is never written, and `startStamp` only for a kind 2 reader, so the caller must set
// both beforehand. The return value is 0 either way.
int ZorvaCloudStorageDataSource::GetTimeInfo(int64_t* duration, int64_t* startStamp) {
    (void)duration;
    if (IsKind2Reader() && startStamp != nullptr) {
        *startStamp = kKind2StartStamp;
    }
    return 0;
}

int ZorvaCloudStorageDataSource::HandlesSpeed() {
    return 0;
}

int ZorvaCloudStorageDataSource::NeedsDemux() {
    return 0;
}

int ZorvaCloudStorageDataSource::GetAudioFormat(KXPlayerAudioFormat* format) {
    if (format == nullptr) {
        return 0;
    }
    format->sampleRate = m_parser.audioInfo[0];
    format->channels = m_parser.audioInfo[1];
    format->bitsPerSample = m_parser.audioInfo[2];
    format->codec = m_parser.audioInfo[3];
    return 0;
}

// After a reset the source does not count as idle until the media start message has gone out,
// since that is what clears `m_mediaPending`.
int ZorvaCloudStorageDataSource::IsIdle() {
    return KXPlayerDataSource::IsIdle() && !m_mediaPending ? 1 : 0;
}

// The index is passed on as the selector, so any index other than 0 gives -1.
int ZorvaCloudStorageDataSource::GetEvent(KXPlayerMsg* msg, int32_t index) {
    return GetStatistics(msg, index);
}

// Answers only in the idle state; a refusal leaves the message and the counters untouched. The
// caller must have initialised the message, as only its parameter and payload are set here.
int ZorvaCloudStorageDataSource::GetStatistics(KXPlayerMsg* msg, int selector) {
    if (msg == nullptr || selector != 0 || state != KX_SOURCE_IDLE) {
        return -1;
    }
    m_reportTick = static_cast<int64_t>(KXWGetTickCount());
    const int64_t total = GetTotalBytes();
    msg->param = ZORVA_CS_STATISTICS_SUBCOMMAND;
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(msg, &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(m_firstFrameTick), &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(m_reportTick), &out);
    // Sends the bytes received since the last report, not the total. With `m_reportBytes` at 1000
    // and a total of 1500 it sends 500, and 1500 becomes the next base.
    KXWByteBufferPutU64BE(static_cast<uint64_t>(total - m_reportBytes), &out);
    KXPlayerMsgEndPayload(msg, &out);
    m_reportBytes = total;
    return 0;
}

// The render engine reads a queue's time base without a lock while this source writes frames,
// so it is set here, once, before the engine is told about the queues.
int ZorvaCloudStorageDataSource::SetProgramQueues(int32_t program, MBUFFER* audio, MBUFFER* video) {
    (void)program;
    for (MBUFFER* queue : {audio, video}) {
        if (queue != nullptr) {
            MBUFFERSetTimeBase(kTrackTimeBase, queue);
        }
    }
    return 0;
}

// Takes the fullest queue rather than a sum, which matches frame: there a single queue at the
// limit holds back the write to the others too. A media of 1 means audio, any other value video.
int32_t ZorvaCloudStorageDataSource::MaxQueuedFrames(int media) {
    int32_t most = 0;
    for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
        const KXPlayerOutputSlot& slot = outputs[i];
        MBUFFER* queue = media == 1 ? slot.audio : slot.video;
        if (slot.used != 0 && queue != nullptr) {
            most = std::max(most, MBUFFERCount(queue));
        }
    }
    return most;
}

void ZorvaCloudStorageDataSource::SetServerAddress(const char* text) {
    SetEventText(text != nullptr ? text : "");
}

// Tolerates only `kNotIndexed`. The list-based class below overrides this and tolerates nothing.
bool ZorvaCloudStorageDataSource::AllowError(int error) {
    if (error != kNotIndexed) {
        return false;
    }
    CSS_LOG(2, "allow the error in datasource, error:%d\n", error);
    return true;
}

int ZorvaCloudStorageDataSource::OnEventStarted(const KXWCloudStorageEvent_s* event) {
    (void)event;
    const ZorvaCloudStorageKeyArea& key = GetKeyArea();
    // Without both a key id and a key for the new event, the parser must not go on with the key of
    // the event before. parseStep supplies a new one when the parser asks for it.
    if (key.keyId[0] == '\0' || key.key.szDecryptKey[0] == '\0') {
        CSClientDXInvalidateKey(&m_parser);
    }
    CSClientDXMarkDiscontinuity(&m_parser);
    return 0;
}

int ZorvaCloudStorageDataSource::IsDrained() {
    return CSClientDXIsDrained(&m_parser);
}

// Only raises the client's progress value; parseStep notices the rise and reports it to the
// caller.
void ZorvaCloudStorageDataSource::OnParserState(void* user, int parserState,
                                                int64_t startTimestamp) {
    (void)startTimestamp;
    auto* self = static_cast<ZorvaCloudStorageDataSource*>(user);
    if (self == nullptr) {
        return;
    }
    if (parserState == CSCLIENTDX_STATE_FRAME_HEADER) {
        self->RaiseProgress(8);
    } else if (parserState == CSCLIENTDX_STATE_ALIGNMENT) {
        self->RaiseProgress(9);
    }
}

int ZorvaCloudStorageDataSource::OnFrame(void* user, int media, int firstData, int lastChunk,
                                         int frameStart, const uint8_t* data, int length,
                                         MBUFFERFrameInfo* record) {
    auto* self = static_cast<ZorvaCloudStorageDataSource*>(user);
    return self != nullptr
               ? self->frame(media, firstData, lastChunk, frameStart, data, length, record)
               : -1;
}

// Returns how many bytes were taken, which may be fewer than `length`, or 0 for a codec-change
// record, or -1 when nothing was taken. The parser offers what is left again, so the return value
// must match what went into the queues.
int ZorvaCloudStorageDataSource::frame(int media, int firstData, int lastChunk, int frameStart,
                                       const uint8_t* data, int length, MBUFFERFrameInfo* record) {
    MBUFFER* queues[kKXSourcePrimarySlots] = {};
    int active = 0;
    for (int i = 0; i < kKXSourcePrimarySlots; ++i) {
        const KXPlayerOutputSlot& slot = outputs[i];
        MBUFFER* queue = media == 1 ? slot.audio : slot.video;
        if (slot.used != 0 && queue != nullptr) {
            queues[active++] = queue;
        }
    }
    // Until the engine has handed over its queues nothing is taken: the parser offers the
    // frame again, as the start of a frame. Taking none of it would make the parser count the
    // frame as begun, and its bytes would go into no queue or onto the frame before.
    if (active == 0) {
        return -1;
    }
    // The limit is checked on all active queues before any is written. Stopping halfway would
    // leave the frame in some queues, and the repeated offer would add it there twice.
    for (int i = 0; i < active; ++i) {
        if (MBUFFERCount(queues[i]) >= ZORVA_CS_MAX_QUEUED_FRAMES) {
            return -1;  // the parser offers the bytes again later
        }
    }
    if (data == nullptr || length < 0) {
        // The codec-change record is an empty frame of its own after the newest one. Putting it
        // on the newest frame and splitting that at 0 would move the frame's bytes behind the
        // record (the old codec's last picture after the change) and lose the frame's own record.
        if (record != nullptr) {
            MBUFFERFrameSetType(CSCLIENTDX_RECORD_VIDEO_CODEC, record);
        }
        for (int i = 0; i < active; ++i) {
            if (MBUFFERWriteWithInfo(nullptr, 0, record, queues[i]) != 0) {
                return -1;  // a full queue: the parser offers the record again later
            }
        }
        return 0;
    }
    // Closing a frame leaves no empty frame open behind it, so a frame start after a closed
    // frame or a record opens a new one as well.
    int newFrame[kKXSourcePrimarySlots] = {};
    int32_t n = length;
    // `newFrame` is settled before the writes because they change the newest frame it depends on.
    // The smallest free space then sets one amount for all queues, keeping them in step: with room
    // for 600 and 400 bytes, a chunk of 1000 puts 400 into each and returns 400.
    for (int i = 0; i < active; ++i) {
        newFrame[i] = CSClientDXIsNewFrame(queues[i], firstData, frameStart) ||
                      (frameStart && (MBUFFERBackSize(queues[i]) > 0 || isRecord(queues[i])));
        n = std::min(n, MBUFFERFreeSpace(newFrame[i], queues[i]));
    }
    if (n <= 0) {
        return -1;  // no room for any of it yet
    }
    for (int i = 0; i < active; ++i) {
        MBUFFER* queue = queues[i];
        const int written = newFrame[i] ? MBUFFERWriteWithInfo(data, n, record, queue)
                                        : MBUFFERWrite(data, n, 0, queue);
        if (written != 0) {
            continue;
        }
        // A new frame got its record with the write above. A continued frame needs it set
        // separately, so that its record matches the latest chunk.
        if (!newFrame[i] && record != nullptr) {
            MBUFFERSetBackInfo(record, queue);
        }
        // Splitting has to wait for the whole frame. If the last chunk has 1000 bytes and only 400
        // fit, nothing is split now; the call that takes the other 600 does it. The size is that
        // of the whole queued frame, not of this chunk.
        if (lastChunk && n == length) {
            const int32_t size = MBUFFERBackSize(queue);
            if (media == 1) {
                kx_adts_split_frames(size, audioCodec, queue);
            } else {
                kx_h26x_split_frame(1, size, videoCodec, queue);
            }
        }
    }
    return n;
}

// ---- The download's list of events ----

ZorvaCloudStorageDataSourceQueue::ZorvaCloudStorageDataSourceQueue(
    ZorvaCloudStorageDelegateBase* delegate, ZorvaCloudStorageReader* reader, const char* deviceId)
    : ZorvaCloudStorageDataSource(delegate, deviceId, reader, 0, 0) {}

ZorvaCloudStorageDataSourceQueue::~ZorvaCloudStorageDataSourceQueue() {
    m_events.Free(true);
}

// Expects the list in time order. An event covers its start but not its end. With events at 100
// and 120, each 10 long, 105 finds index 0, 115 is moved to 120 and finds index 1, and 130 finds
// nothing. On -1, `out` and the list position stay unchanged.
int ZorvaCloudStorageDataSourceQueue::FindEvent(int64_t time, KXWCloudStorageEvent_s* out) {
    // The lowest possible value lets a time before the first event count as a gap too, so it moves
    // to that event's start.
    int64_t previousEnd = INT64_MIN;
    for (int32_t i = 0; i < m_events.count; ++i) {
        const KXWCloudStorageEvent_s* event = m_events.Get(i);
        if (event == nullptr) {
            continue;
        }
        const int64_t end = event->lTimestamp + event->iDuration;
        if (time < event->lTimestamp && time > previousEnd) {
            time = event->lTimestamp;  // a gap moves to the next event's start
        }
        if (time >= event->lTimestamp && time < end) {
            if (out != nullptr) {
                *out = *event;
            }
            // Leaves the cursor on the entry after the match, so NextEvent carries on from there.
            m_listPosition = i + 1;
            return i;
        }
        previousEnd = end;
    }
    return -1;
}

// Ignores the caller's position and follows the cursor that FindEvent set. It returns the index of
// the event handed out and then moves on by one; at the end of the list it returns -1 and the
// cursor stays put.
int ZorvaCloudStorageDataSourceQueue::NextEvent(int position, KXWCloudStorageEvent_s* record) {
    (void)position;
    const KXWCloudStorageEvent_s* event = m_events.Get(m_listPosition);
    if (event == nullptr) {
        return -1;
    }
    if (record != nullptr) {
        *record = *event;
    }
    return m_listPosition++;
}

// Refuses even the `kNotIndexed` error that the base class lets pass.
bool ZorvaCloudStorageDataSourceQueue::AllowError(int error) {
    (void)error;
    return false;
}
