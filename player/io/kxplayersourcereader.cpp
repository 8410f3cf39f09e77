/*
 * Runs the read side of the player: a reader owns one source and, where needed, one demultiplexer,
 * and Run is its single step. A pass takes at most one command, executes it and posts the reply,
 * then steps the source, steps the demultiplexer and tries to finish a seek that had to wait.
 * Result codes from the two steps become events on the reply queue, and a source that ends leaves
 * the final event to the demultiplexer if there is one. The engine's rings and queues are only
 * borrowed, so ForgetRing and ForgetQueue must be called before they are freed.
 */
#include "player/io/kxplayersourcereader.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "player/io/kxplayerdatasourcehttp.h"
#include "player/io/kxplayerdatasourcertsp.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int kLogModule = 5;
constexpr int32_t kReplyFailed = -1;
constexpr int32_t kEventSkipped = -11;
// Results of the demultiplexer's Process that do not end the stream; apart from these and 0,
// StepDemux takes any result as the end.
constexpr int kDemuxAnnouncement = 3;
constexpr int kDemuxNeedsData = 6;
// Stream-information presence bits.
constexpr int32_t kInfoAlways = 0x1;
constexpr int32_t kInfoCodecs = 0x2;
constexpr int32_t kInfoDuration = 0x10;
constexpr int32_t kInfoStartStamp = 0x100;
constexpr int64_t kTicksPerSecond = 90000;
constexpr int kMaxEntries = 16;

// The demultiplexer takes seconds as a 32-bit value.
int32_t toSeconds(int64_t position) {
    // Without the bound, 2147483648 would wrap to a negative number, and -1 has a meaning of its
    // own for SeekToTime.
    return static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX));
}

bool isSourceMessage(uint32_t type) {
    // Bits 20 to 23 mark a source message: 0x011e0051 >> 20 is 0x11, and its low four bits are 1.
    return ((type >> 20) & 0xF) == 1;
}

// The NUL-terminated text at *offset of the payload, bounded by its length; moves past it.
const char* payloadText(const KXPlayerMsg* msg, int32_t* offset, char* out, int outSize) {
    const int32_t length = msg->length < 0 ? 0 : std::min(msg->length, kKXPlayerMsgPayloadMax);
    const char* start = reinterpret_cast<const char*>(msg->payload) + *offset;
    const int32_t rest = length - *offset;
    // After a text that filled the payload without a NUL, the offset is one past the length; the
    // next text then comes out empty.
    if (rest <= 0) {
        out[0] = '\0';
        return out;
    }
    const size_t n = strnlen(start, static_cast<size_t>(rest));
    // Only the copy is cut to the buffer. The offset moves by the full text, so a user name of 200
    // characters read into 128 bytes keeps 127 but advances by 201, and the password behind it is
    // still found.
    const int keep = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(outSize - 1)));
    std::memcpy(out, start, static_cast<size_t>(keep));
    out[keep] = '\0';
    *offset += static_cast<int32_t>(n) + 1;
    return out;
}

}  // namespace

KXPlayerSourceReader::KXPlayerSourceReader() {
    Init();
}

// Both objects belong to the reader from the moment ReplaceSource or AttachDemux took them.
KXPlayerSourceReader::~KXPlayerSourceReader() {
    delete m_source;
    delete m_demux;
}

// Forgets the pointers without deleting anything, so it may only run while the reader owns no
// source and no demultiplexer.
void KXPlayerSourceReader::Init() {
    m_commands = nullptr;
    m_replies = nullptr;
    m_demux = nullptr;
    m_demuxInput = nullptr;
    m_source = nullptr;
    m_pendingSeek = -1;
    m_wake = nullptr;
}

void KXPlayerSourceReader::SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
    m_commands = commands;
    m_replies = replies;
}

// The event reaches a source only through ReplaceSource; one that is already in place is not told,
// so set the event first.
void KXPlayerSourceReader::SetWakeEvent(KXWEvent* event) {
    m_wake = event;
}

// A waiting command, a busy source or a busy demultiplexer each rule out idleness; a part that is
// absent does not.
int KXPlayerSourceReader::IsIdle() {
    if (m_commands != nullptr && m_commands->IsEmpty() == 0) {
        return 0;
    }
    if (m_source != nullptr && m_source->IsIdle() != 1) {
        return 0;
    }
    if (m_demux != nullptr && m_demux->IsIdle() != 1) {
        return 0;
    }
    return 1;
}

int KXPlayerSourceReader::GetWaitSocket() {
    // A caller blocked on a socket would leave a waiting command untouched, and a demultiplexer
    // can have work while the socket is quiet, so in both cases no socket is offered.
    if ((m_commands != nullptr && m_commands->IsEmpty() == 0) || m_demux != nullptr ||
        m_source == nullptr) {
        return -1;
    }
    return m_source->GetWaitSocket();
}

int64_t KXPlayerSourceReader::GetReceivedBytes() {
    return m_source != nullptr ? m_source->GetReceivedBytes(0) : -1;
}

int KXPlayerSourceReader::HasCodecInfo() {
    return m_source != nullptr ? m_source->HasCodecInfo() : 0;
}

int KXPlayerSourceReader::NeedsDemux() {
    return m_source != nullptr ? m_source->NeedsDemux() : 0;
}

int KXPlayerSourceReader::GetAudioFormat(KXPlayerAudioFormat* format) {
    return m_source != nullptr ? m_source->GetAudioFormat(format) : 0;
}

int32_t KXPlayerSourceReader::GetMediaType() {
    return m_source != nullptr ? m_source->mediaType : -1;
}

// Takes ownership and deletes the previous demultiplexer, unless the same one is attached again.
// The input ring is not set here; it comes through SetDemuxInput.
void KXPlayerSourceReader::AttachDemux(KXPlayerDemux* demux) {
    if (demux == nullptr) {
        return;
    }
    demux->SetStandalone(1);
    auto* file = dynamic_cast<KXPlayerDataSourceFile*>(m_source);
    // With a file source, the demultiplexer is opened on the source's own file object.
    if (file != nullptr) {
        demux->Open(file->GetFile());
    }
    if (m_demux != demux) {
        delete m_demux;
    }
    m_demux = demux;
}

void KXPlayerSourceReader::SetProgramQueues(MBUFFER* video, MBUFFER* audio) {
    if (m_demux != nullptr) {
        m_demux->SetProgramQueues(-1, video, audio);
    }
    if (m_source == nullptr) {
        return;
    }
    KXPlayerOutputSlot* main = m_source->MainOutput();
    if (main != nullptr) {
        main->video = video;
        main->audio = audio;
    }
    // The source takes audio before video, while the demultiplexer and this method take video
    // first; swapping them would compile without a warning.
    m_source->SetProgramQueues(-1, audio, video);
}

void KXPlayerSourceReader::Post(const KXPlayerMsg* msg) {
    // A refused message is logged and dropped; nothing keeps it for a second try.
    if (m_replies != nullptr && m_replies->Put(msg) != 0) {
        KXWLogPrint(kLogModule, 2, "SourceReader(%p): reply queue refused message %u\n",
                    static_cast<void*>(this), msg->id);
    }
}

void KXPlayerSourceReader::ReplaceSource(KXPlayerDataSource* source) {
    // Setting the source that is already held must do nothing, or the delete below would destroy
    // the object about to be kept.
    if (source == m_source) {
        return;
    }
    delete m_source;
    m_source = source;
    if (m_source != nullptr) {
        m_source->SetWakeEvent(m_wake);
    }
}

int KXPlayerSourceReader::Run(int* didWork) {
    // Both values last for one pass: the end position comes from a Start command, the
    // demultiplexer's result from StepDemux, and CompletePendingSeek reads them at the end of the
    // pass.
    m_passEndPosition = -1;
    m_demuxResult = 0;
    KXPlayerMsg msg;
    if (m_commands != nullptr && m_commands->Take(&msg) == 0) {
        if (didWork != nullptr) {
            *didWork = 1;
        }
        if (m_source != nullptr) {
            // This happens before the command runs, so with an Open or SetSource command it is the
            // outgoing source that gets the copy.
            std::memcpy(&m_source->message, &msg, sizeof(msg));
        }
        if (msg.id < kKXReaderCommandLimit) {
            KXPlayerMsg reply;
            // Starting from a copy lets the reply carry the command's id and other fields; Execute
            // then changes only what differs.
            std::memcpy(&reply, &msg, sizeof(msg));
            // A command without an answer also ends the pass here; the source and the
            // demultiplexer are stepped again on the next one.
            if (!Execute(&msg, &reply)) {
                return 0;
            }
            Post(&reply);
            // Sent after the reply, so the engine has the answer to its Start before the stream
            // information.
            if (msg.id == kKXReaderStart && m_source != nullptr) {
                PostStreamInfo();
            }
        } else if (isSourceMessage(msg.id)) {
            if (m_source != nullptr) {
                m_source->HandleMessage(&msg);
            }
        }
    }
    // The source goes first so that the demultiplexer can use in the same pass what it has just
    // written. The seek comes last because it depends on the result of StepDemux.
    StepSource(didWork);
    StepDemux(didWork);
    CompletePendingSeek();
    return 0;
}

// Returns false for commands that get no reply. The result goes into the reply's param: 0 or -1
// for commands that can fail, the command's own param for those that merely pass a value on.
bool KXPlayerSourceReader::Execute(KXPlayerMsg* msg, KXPlayerMsg* reply) {
    reply->param = 0;
    switch (msg->id) {
        case kKXReaderOpen:
            reply->param = OpenUrl(msg);
            break;
        case kKXReaderStart:
            // A start without a source is not reported as a failure: the command's param comes
            // back unchanged.
            if (m_source == nullptr) {
                reply->param = msg->param;
                return true;
            }
            reply->param = StartCommand(msg, reply);
            break;
        case kKXReaderClose:
            reply->param = CloseCommand();
            break;
        case kKXReaderPause:
            reply->param = m_source != nullptr && m_source->Pause() == 0 ? 0 : kReplyFailed;
            break;
        case kKXReaderSpeed:
            // The message's param is the numerator and its type the denominator. The last argument
            // is 0 here, whereas StartCommand passes 1.
            reply->param = m_source != nullptr && m_source->SetSpeed(msg->param, msg->type, 0) == 0
                               ? 0
                               : kReplyFailed;
            break;
        case kKXReaderCredentials:
            reply->param = CredentialsCommand(msg);
            break;
        case kKXReaderSetSource:
            reply->param = SetSourceCommand(msg);
            break;
        case kKXReaderMediaInfoAck:
            if (m_source != nullptr) {
                m_source->AckMediaInfo(msg->type);
            }
            return false;
        case kKXReaderProgramListAck:
            if (m_source != nullptr) {
                KXWByteBuffer buffer;
                KXPlayerMsgReadPayload(msg, &buffer);
                // The first word is skipped; the program number is the second.
                KXWByteBufferGetU32BE(&buffer);
                const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
                m_source->AckProgramList(program);
            }
            return false;
        case kKXReaderForward:
            if (m_source != nullptr) {
                m_source->Forward(msg);
            }
            return false;
        case kKXReaderAssignOutputs:
            reply->param = AssignOutputs(msg, reply);
            break;
        case kKXReaderReleaseOutput:
            if (m_source != nullptr && msg->param >= 0 && msg->param <= 2) {
                // Only the mark is cleared. The slot's pointers stay until an assignment
                // overwrites them or a Forget call removes them.
                m_source->outputs[msg->param].used = 0;
            }
            break;
        case kKXReaderStop:
            reply->param = msg->param;
            if (m_source != nullptr) {
                m_source->Stop(msg->param, msg->payload);
            }
            break;
        case kKXReaderConfigure:
            reply->param = msg->param;
            if (m_source != nullptr) {
                m_source->Configure(msg);
            }
            break;
        case kKXReaderLoop:
            reply->param = msg->param;
            if (m_source != nullptr) {
                m_source->SetLoop(msg->param);
            }
            break;
        default:
            // Any other command comes back unchanged.
            reply->param = msg->param;
            break;
    }
    return true;
}

int32_t KXPlayerSourceReader::OpenUrl(const KXPlayerMsg* msg) {
    // The old source is destroyed before the new one is built, so two sources never exist side by
    // side. If the address then fits no scheme, the reader is left without a source.
    ReplaceSource(nullptr);
    char address[kKXSourceUrlSize];
    int32_t offset = 0;
    payloadText(msg, &offset, address, sizeof(address));
    KXPlayerDataSource* source = nullptr;
    // Only the first four letters are compared, in either case, so "https" addresses go to the
    // HTTP source as well.
    if (strncasecmp(address, "rtsp", 4) == 0) {
        source = new KXPlayerDataSourceRTSP(address);
    } else if (strncasecmp(address, "http", 4) == 0) {
        source = new KXPlayerDataSourceHTTP(address);
    } else if (strncasecmp(address, "file", 4) == 0) {
        source = new KXPlayerDataSourceFile(address, msg->type);
    } else {
        // An address can contain a user name and password, so only its redacted form is logged.
        char redacted[kKXSourceUrlSize];
        KXWLogPrint(kLogModule, 2, "SourceReader(%p): no source for %s\n", static_cast<void*>(this),
                    KXWLogRedactUrl(address, redacted, sizeof(redacted)));
    }
    ReplaceSource(source);
    return m_source != nullptr ? 0 : kReplyFailed;
}

int32_t KXPlayerSourceReader::StartCommand(const KXPlayerMsg* msg, KXPlayerMsg* reply) {
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(const_cast<KXPlayerMsg*>(msg), &buffer);
    // The payload is two 64-bit values and five 32-bit ones, 36 bytes, followed by the extra
    // bytes. The third and sixth fields are read only to reach those behind them.
    int64_t position = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
    const int64_t end = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
    KXWByteBufferGetU32BE(&buffer);
    const int32_t numerator = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
    const int32_t denominator = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
    KXWByteBufferGetU32BE(&buffer);
    int32_t extraLength = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
    std::vector<uint8_t> extra;
    if (KXWByteBufferOverrun(&buffer) != 0) {
        // With a payload that is too short, the start goes ahead without a seek and without extra
        // bytes.
        position = -1;
        extraLength = 0;
    }
    // The length comes from the message, so it is checked against the bytes that are left before
    // any memory is reserved for it.
    if (extraLength > 0 && extraLength <= KXWByteBufferRemaining(&buffer)) {
        extra.resize(static_cast<size_t>(extraLength));
        KXWByteBufferGetBytes(extra.data(), extraLength, &buffer);
    } else {
        extraLength = 0;
    }
    // Kept because position may be replaced below by an offset or by -1, while the reply's stamp
    // needs the time that was asked for.
    const int64_t requested = position;
    int32_t mode = msg->type;
    if (position != -1) {
        // A seekable demultiplexer can turn the time into an offset at once, and mode 2 tells the
        // source that it gets such an offset. Otherwise the time is stored and CompletePendingSeek
        // makes the jump once the demultiplexer is able to.
        if (m_demux != nullptr && m_demux->IsSeekable() == 1) {
            position = m_demux->SeekToTime(toSeconds(position));
            mode = 2;
            m_demux->Reset(1, -1);
        } else {
            m_pendingSeek = position;
            // An MP4 is positioned by its demultiplexer once that has read the header.
            if (m_source->mediaType == kKXMediaMp4) {
                position = -1;
            }
        }
    }
    if (numerator != 0 && denominator != 0) {
        m_source->SetSpeed(numerator, denominator, 1);
    }
    m_passEndPosition = end;
    const int rc = m_source->Start(position, end, mode, 0, extra.empty() ? nullptr : extra.data(),
                                   extraLength);
    reply->value = -1;
    auto* file = dynamic_cast<KXPlayerDataSourceFile*>(m_source);
    // For an indexed transport-stream file, the reply names the stamp that belongs to the
    // requested time: 10 seconds with a start stamp of 126000 gives 10 * 90000 + 126000 = 1026000.
    // In other cases the value stays -1.
    if (requested != -1 && file != nullptr && file->sourceKind == kKXSourceKindFile &&
        file->mediaType == kKXMediaTs && file->GetIndexFlag() == 1) {
        // Both terms come from outside (the caller's position, the file's stamp): saturate.
        const int64_t ticks = KXPlayerScale(requested, kTicksPerSecond, 1);
        if (__builtin_add_overflow(ticks, file->GetStartStamp(), &reply->value)) {
            // A sum overflows only when both terms have the same sign, so the sign of ticks tells
            // which limit was passed.
            reply->value = ticks < 0 ? INT64_MIN : INT64_MAX;
        }
    }
    return rc != 0 ? kReplyFailed : 0;
}

int32_t KXPlayerSourceReader::CloseCommand() {
    if (m_source == nullptr) {
        return kReplyFailed;
    }
    const int rc = m_source->Close();
    if (m_demux != nullptr) {
        m_demux->Stop();
    }
    // A source that must tell its peer (RTSP teardown) needs a few steps; they are bounded so
    // that a silent peer cannot hold the read thread.
    const uint64_t begin = KXWGetTickCount();
    while (m_source->state != KX_SOURCE_IDLE) {
        int work = 0;
        // The result code is not used here, so a message the source reports during the closing
        // steps is not posted; its events are collected by DrainEvents afterwards. The time is
        // checked after a step, so the source gets at least one.
        m_source->Process(&work);
        if (m_source->state == KX_SOURCE_IDLE) {
            break;
        }
        if (KXWGetTickCount() - begin >= static_cast<uint64_t>(kKXReaderCloseLimitMs)) {
            KXWLogPrint(kLogModule, 2, "SourceReader(%p): source did not close in %d ms\n",
                        static_cast<void*>(this), kKXReaderCloseLimitMs);
            break;
        }
        if (work == 0) {
            // Sleeping only after a step without work keeps a busy teardown fast and a waiting one
            // from spinning.
            KXWSleep(1);
        }
    }
    DrainEvents();
    ClearPrimarySlots();
    return rc != 0 ? kReplyFailed : 0;
}

int32_t KXPlayerSourceReader::CredentialsCommand(const KXPlayerMsg* msg) {
    if (m_source == nullptr) {
        return 0;
    }
    // Longer values than the fields hold are cut: the fields are 128 characters.
    char user[kKXSourceCredentialSize];
    char password[kKXSourceCredentialSize];
    int32_t offset = 0;
    payloadText(msg, &offset, user, sizeof(user));
    // Continues at the offset the first call left behind, so the order of the two reads matters.
    payloadText(msg, &offset, password, sizeof(password));
    // The kind selects the class and the cast confirms it. Sources of other kinds have no use for
    // credentials, and the command still succeeds.
    if (m_source->sourceKind == kKXSourceKindHttp) {
        auto* http = dynamic_cast<KXPlayerDataSourceHTTP*>(m_source);
        if (http != nullptr) {
            http->SetCredentials(user, password);
        }
    } else if (m_source->sourceKind == kKXSourceKindRtsp) {
        auto* rtsp = dynamic_cast<KXPlayerDataSourceRTSP*>(m_source);
        if (rtsp != nullptr) {
            rtsp->SetCredentials(user, password);
        }
    }
    std::memset(password, 0, sizeof(password));
    return 0;
}

int32_t KXPlayerSourceReader::SetSourceCommand(const KXPlayerMsg* msg) {
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(const_cast<KXPlayerMsg*>(msg), &buffer);
    const uint64_t address = KXWByteBufferGetU64BE(&buffer);
    // A payload shorter than the 8-byte address leaves the present source in place, whereas an
    // address of 0 removes it.
    if (KXWByteBufferOverrun(&buffer) != 0) {
        return 0;
    }
    ReplaceSource(reinterpret_cast<KXPlayerDataSource*>(static_cast<uintptr_t>(address)));
    // When the source does not handle speed itself, this command is posted. It enters the queue
    // ahead of the reply, which Run posts only after this method returns.
    if (m_source != nullptr && m_source->HandlesSpeed() == 0) {
        KXPlayerMsg render;
        KXPlayerMsgInit(&render, kKXReaderRenderSpeedCommand, KXPlayerNextSequence(), 0, 0, 0);
        Post(&render);
    }
    return 0;
}

// Reads a count, then for each entry a 32-bit id and the 64-bit addresses of ring, video queue and
// audio queue, 28 bytes in all. If param is not 0, one more ring follows for a slot behind the
// primary ones. The reply lists the slot index given to each entry. AssignmentNames reads the same
// layout and must change with it.
int32_t KXPlayerSourceReader::AssignOutputs(const KXPlayerMsg* msg, KXPlayerMsg* reply) {
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(const_cast<KXPlayerMsg*>(msg), &in);
    const int32_t count = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    // Two primary slots exist: more entries than a payload can carry cannot all be placed.
    int32_t result = count > kMaxEntries ? kReplyFailed : 0;
    uint32_t indexes[kMaxEntries] = {};
    int32_t entries = 0;
    MBUFFERSYS* lastRing = nullptr;
    MBUFFER* lastVideo = nullptr;
    MBUFFER* lastAudio = nullptr;
    for (int32_t i = 0; i < count && i < kMaxEntries; ++i) {
        const int32_t id = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
        auto* ring = reinterpret_cast<MBUFFERSYS*>(KXWByteBufferGetU64BE(&in));
        auto* video = reinterpret_cast<MBUFFER*>(KXWByteBufferGetU64BE(&in));
        auto* audio = reinterpret_cast<MBUFFER*>(KXWByteBufferGetU64BE(&in));
        if (KXWByteBufferOverrun(&in) != 0) {
            result = kReplyFailed;
            break;
        }
        lastRing = ring;
        lastVideo = video;
        lastAudio = audio;
        int32_t placed = -1;
        for (int s = 0; m_source != nullptr && s < kKXSourcePrimarySlots; ++s) {
            if (m_source->outputs[s].used == 0) {
                m_source->outputs[s] = KXPlayerOutputSlot{video, audio, ring, 1, id};
                placed = s;
                break;
            }
        }
        // An entry without a free slot is answered with index 0xFFFFFFFF, and the loop goes on;
        // entries placed earlier keep their slots although the whole command reports failure.
        if (placed < 0) {
            result = kReplyFailed;
        }
        indexes[entries++] = static_cast<uint32_t>(placed);
    }
    // There is one demultiplexer, so the last entry decides its input and queues. Null addresses
    // leave what it already has.
    if (m_demux != nullptr && entries > 0) {
        if (lastRing != nullptr) {
            SetDemuxInput(lastRing);
        }
        if (lastVideo != nullptr || lastAudio != nullptr) {
            m_demux->SetProgramQueues(msg->type, lastVideo, lastAudio);
        }
    }
    if (result == 0 && msg->param != 0) {
        auto* ring = reinterpret_cast<MBUFFERSYS*>(KXWByteBufferGetU64BE(&in));
        int32_t placed = -1;
        for (int s = kKXSourcePrimarySlots; m_source != nullptr && s < kKXSourceSlotCount; ++s) {
            if (m_source->outputs[s].used == 0) {
                m_source->outputs[s] = KXPlayerOutputSlot{nullptr, nullptr, ring, 1, msg->param};
                // Counted from the first slot behind the primary ones, so with two primary slots,
                // slot 2 is reported as 0. It replaces the index of the first entry in the reply.
                placed = s - kKXSourcePrimarySlots;
                break;
            }
        }
        if (placed < 0 || KXWByteBufferOverrun(&in) != 0) {
            result = kReplyFailed;
        } else if (entries > 0) {
            indexes[0] = static_cast<uint32_t>(placed);
        }
    }
    KXWByteBuffer out;
    // The reply began as a copy of the command, so its payload still holds the addresses and must
    // be emptied first.
    std::memset(reply->payload, 0, sizeof(reply->payload));
    KXPlayerMsgBeginPayload(reply, &out);
    for (int32_t i = 0; i < entries; ++i) {
        KXWByteBufferPutU32BE(indexes[i], &out);
    }
    KXPlayerMsgEndPayload(reply, &out);
    return result;
}

// Says in the presence bits which fields follow, and writes them in ascending order of their bits,
// so a receiver can find each by adding up the ones before it. A transport stream with duration
// and start stamp gives 0x1 | 0x10 | 0x100 = 0x111. A value of 0 counts as known; only a negative
// one is left out.
void KXPlayerSourceReader::PostStreamInfo() {
    int32_t presence = kInfoAlways;
    const bool codecs = m_source->mediaType == kKXMediaEs;
    int64_t duration = -1;
    int64_t startStamp = -1;
    m_source->GetTimeInfo(&duration, &startStamp);
    if (codecs) {
        presence |= kInfoCodecs;
    }
    if (duration >= 0) {
        presence |= kInfoDuration;
    }
    if (startStamp >= 0) {
        presence |= kInfoStartStamp;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kKXReaderEventStreamInfo, KXPlayerNextSequence(), presence,
                    duration >= 0 ? 1 : 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_source->mediaType), &buffer);
    if (codecs) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(m_source->audioCodec), &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(m_source->videoCodec), &buffer);
    }
    if (duration >= 0) {
        // The duration is sent multiplied by 1000: 90 becomes 90000.
        KXWByteBufferPutU64BE(static_cast<uint64_t>(KXPlayerScale(duration, 1000, 1)), &buffer);
    }
    if (startStamp >= 0) {
        KXWByteBufferPutU64BE(static_cast<uint64_t>(startStamp), &buffer);
    }
    KXPlayerMsgEndPayload(&msg, &buffer);
    Post(&msg);
}

void KXPlayerSourceReader::PostText() {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kKXReaderEventText, KXPlayerNextSequence(), kKXReaderTextSubCommand, 0,
                    0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    char text[kKXSourceEventTextSize];
    KXPlayerCopyBounded(text, sizeof(text), m_source->eventText);
    KXWByteBufferPutCString(text, &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    Post(&msg);
    // Cleared once posted, so that a later call does not send the same text again.
    m_source->eventText[0] = '\0';
}

void KXPlayerSourceReader::PostEnd(int code) {
    KXPlayerMsg msg;
    // The event separates a normal end, 1, from any other cause, 2, and carries the exact code
    // beside it.
    KXPlayerMsgInit(&msg, kKXReaderEventEnd, KXPlayerNextSequence(), code == kKXSourceEnd ? 1 : 2,
                    code, 0);
    Post(&msg);
}

void KXPlayerSourceReader::DrainEvents() {
    if (m_source == nullptr) {
        return;
    }
    for (int32_t index = 0;; ++index) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kKXReaderSourceEvent, 0, 0, 0, 0);
        const int rc = m_source->GetEvent(&msg, index);
        // The events are asked for by index from 0. A result of -11 passes over one index, and any
        // other negative result ends the walk.
        if (rc >= 0) {
            Post(&msg);
        } else if (rc != kEventSkipped) {
            break;
        }
    }
}

void KXPlayerSourceReader::SetDemuxInput(MBUFFERSYS* ring) {
    // Remembered even without a demultiplexer, because ForgetRing compares against it to learn
    // whether the input is being freed.
    m_demuxInput = ring;
    if (m_demux != nullptr) {
        m_demux->SetInput(ring);
    }
}

void KXPlayerSourceReader::ForgetRing(MBUFFERSYS* ring) {
    if (ring == nullptr) {
        return;
    }
    // A source that failed or ended keeps its demultiplexer, which goes on reading its input on
    // every pass of the read thread until the reader goes.
    if (m_demuxInput == ring) {
        SetDemuxInput(nullptr);
    }
    for (int s = 0; m_source != nullptr && s < kKXSourceSlotCount; ++s) {
        if (m_source->outputs[s].ring == ring) {
            // The whole slot is emptied, queues included, so it becomes free for a new assignment.
            m_source->outputs[s] = KXPlayerOutputSlot{nullptr, nullptr, nullptr, 0, 0};
        }
    }
    // The engine does not wait for this thread before it frees a ring: an assignment that names
    // it and is not yet taken would hand the freed ring back, so it is dropped unanswered (the
    // engine has reset what awaited the answer).
    if (m_commands == nullptr) {
        return;
    }
    KXPlayerMsg msg;
    for (int i = 0; m_commands->PeekAt(&msg, i, 0) == 0;) {
        if (msg.id == kKXReaderAssignOutputs && AssignmentNames(msg, ring)) {
            // Removing a message moves the later ones down, so the index stays: once number 0 is
            // gone, the former number 1 is looked at next under index 0.
            m_commands->PeekAt(nullptr, i, 1);
        } else {
            ++i;
        }
    }
}

bool KXPlayerSourceReader::AssignmentNames(const KXPlayerMsg& msg, const MBUFFERSYS* ring) {
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(const_cast<KXPlayerMsg*>(&msg), &in);
    const int32_t count = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    bool named = false;
    for (int32_t i = 0; i < count && i < kMaxEntries && !KXWByteBufferOverrun(&in); ++i) {
        KXWByteBufferGetU32BE(&in);
        // The read stands to the left of the ||, so it takes place even after a match; otherwise
        // the following entries would be read from the wrong offset.
        named = reinterpret_cast<MBUFFERSYS*>(KXWByteBufferGetU64BE(&in)) == ring || named;
        // Passes over the two queue addresses, 8 bytes each, to reach the next entry.
        KXWByteBufferSkip(16, &in);
    }
    // The additional ring behind the entries counts too, as AssignOutputs would put it into a
    // slot.
    if (msg.param != 0 && !KXWByteBufferOverrun(&in)) {
        named = reinterpret_cast<MBUFFERSYS*>(KXWByteBufferGetU64BE(&in)) == ring || named;
    }
    return named && !KXWByteBufferOverrun(&in);
}

void KXPlayerSourceReader::ForgetQueue(MBUFFER* queue) {
    if (queue == nullptr) {
        return;
    }
    if (m_demux != nullptr) {
        MBUFFER* video = nullptr;
        MBUFFER* audio = nullptr;
        m_demux->GetProgramQueues(-1, &video, &audio);
        // The demultiplexer is touched only if it uses this queue, and the other queue is handed
        // back to it unchanged.
        if (video == queue || audio == queue) {
            m_demux->SetProgramQueues(-1, video == queue ? nullptr : video,
                                      audio == queue ? nullptr : audio);
        }
    }
    for (int s = 0; m_source != nullptr && s < kKXSourceSlotCount; ++s) {
        KXPlayerOutputSlot& slot = m_source->outputs[s];
        if (slot.video == queue) {
            slot.video = nullptr;
        }
        if (slot.audio == queue) {
            slot.audio = nullptr;
        }
        // A slot that has lost its last destination is freed. One that still has a ring or the
        // other queue stays in use.
        if (slot.used != 0 && slot.video == nullptr && slot.audio == nullptr &&
            slot.ring == nullptr) {
            slot = KXPlayerOutputSlot{nullptr, nullptr, nullptr, 0, 0};
        }
    }
}

void KXPlayerSourceReader::ClearPrimarySlots() {
    if (m_source == nullptr) {
        return;
    }
    for (int s = 0; s < kKXSourcePrimarySlots; ++s) {
        // The slots behind the primary ones keep their mark and their ring.
        m_source->outputs[s].used = 0;
    }
}

void KXPlayerSourceReader::EndSource(int code) {
    // Events and text go out first so that they reach the engine before the end does.
    DrainEvents();
    PostText();
    // With a demultiplexer, input may still be waiting in its ring, so the slots stay in use and
    // StepDemux posts the end when that has been used up.
    if (m_demux == nullptr) {
        ClearPrimarySlots();
        PostEnd(code);
    }
}

void KXPlayerSourceReader::StepSource(int* didWork) {
    if (m_source == nullptr) {
        return;
    }
    const int rc = m_source->Process(didWork);
    switch (rc) {
        case kKXSourceNothing:
            break;
        case kKXSourceMediaKnown:
            PostStreamInfo();
            break;
        case kKXSourceMessage:
            Post(&m_source->message);
            break;
        case kKXSourceTextAndValue: {
            PostText();
            KXPlayerMsg msg;
            KXPlayerMsgInit(&msg, kKXReaderEventValue, KXPlayerNextSequence(), m_source->eventValue,
                            0, 0);
            Post(&msg);
            break;
        }
        case kKXSourceEventsPending:
            DrainEvents();
            break;
        // Both a normal end and the source's error codes arrive here; PostEnd tells them apart.
        default:
            EndSource(rc);
            break;
    }
}

void KXPlayerSourceReader::StepDemux(int* didWork) {
    if (m_demux == nullptr) {
        return;
    }
    const int rc = m_demux->Process(didWork);
    m_demuxResult = rc;
    if (rc == 0) {
        return;
    }
    if (rc == kDemuxAnnouncement) {
        Post(m_demux->GetMessageSlot());
        return;
    }
    if (rc == kDemuxNeedsData) {
        // The demultiplexer wants to go on reading elsewhere, so the source is restarted at the
        // offset it names. If it is already seekable and a seek is waiting, this is left out,
        // because CompletePendingSeek will restart the source at the seek's target.
        if ((m_demux->IsSeekable() == 0 || m_pendingSeek < 0) && m_source != nullptr) {
            const int64_t offset = m_demux->SeekToTime(-1);
            m_source->Start(offset, -1, 2, 1, nullptr, 0);
        }
        return;
    }
    // Here the demultiplexer itself has ended or failed. The source is closed as well, since
    // nothing would use its data any more.
    ClearPrimarySlots();
    PostEnd(rc);
    if (m_source != nullptr) {
        m_source->Close();
    }
}

void KXPlayerSourceReader::CompletePendingSeek() {
    if (m_pendingSeek < 0 || m_demux == nullptr) {
        return;
    }
    // A stopped demultiplexer would not read the header it needs to become seekable, so it is
    // started before the test below.
    if (m_demux->IsStopped() == 1) {
        m_demux->Start();
    }
    // The seek stays stored when it returns here and is tried again on the next pass, so an
    // announcement only delays it.
    if (m_demux->IsSeekable() != 1 || m_demuxResult == kDemuxAnnouncement || m_source == nullptr) {
        return;
    }
    // The demultiplexer turns the stored time into an offset, the source restarts there, and the
    // demultiplexer is reset for the new data. Clearing the stored time last marks the seek as
    // done.
    const int64_t offset = m_demux->SeekToTime(toSeconds(m_pendingSeek));
    m_source->Start(offset, m_passEndPosition, 2, 1, nullptr, 0);
    m_demux->Reset(1, -1);
    m_pendingSeek = -1;
}

// The caller owns the reader and must give it queues with SetQueues: without them Run takes no
// commands and Post discards what it is given.
KXPlayerSourceReader* KXPlayerNewSourceReader() {
    return new KXPlayerSourceReader();
}
