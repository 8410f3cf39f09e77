/*
 * Runs one output: takes commands from a queue, drives an owned muxer and sends replies and events
 * through a second queue. Process works in a fixed order: at most one command, then a progress
 * event if the muxer has one, then the end of a pending close, then a muxer step. A close is
 * either immediate, inside ExecuteCommand, or deferred, with m_state at 6 and m_closeStep rising
 * over later passes until the reply goes out. The message queues and media buffers are borrowed
 * and must outlive their use here.
 */
#include "player/io/kxplayerdataout.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayermsg.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr uint32_t kOpen = 3;
constexpr uint32_t kClose = 4;
constexpr uint32_t kStreamInfo = 14;
constexpr uint32_t kProgress = 16;
constexpr uint32_t kReset = 17;
constexpr uint32_t kFailure = 13;
// As a message's arg, this value asks for no answer; both the direct reply and the deferred close
// check for it.
constexpr uint32_t kNoReply = 0xFFFFFFFFu;

// Big-endian reads inside a payload; a read past the payload's length fails.
class PayloadReader {
public:
    explicit PayloadReader(const KXPlayerMsg& msg)
        : m_data(msg.payload),
          m_length(msg.length < 0 ? 0
                                  : (msg.length > kKXPlayerMsgPayloadMax ? kKXPlayerMsgPayloadMax
                                                                         : msg.length)) {}
    // The position moves on success alone, so a failed read consumes nothing. The bytes 00 00 BB
    // 80 give 48000.
    bool u32(uint32_t* out) {
        if (m_pos + 4 > m_length) {
            return false;
        }
        const uint8_t* p = m_data + m_pos;
        *out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        m_pos += 4;
        return true;
    }
    bool skip(int32_t n) {
        if (m_pos + n > m_length) {
            return false;
        }
        m_pos += n;
        return true;
    }

private:
    const uint8_t* m_data;
    int32_t m_length;
    int32_t m_pos = 0;
};

}  // namespace

// The destination needs room for kKXPlayerMsgPayloadMax + 1 bytes, as the terminator follows even
// a full payload. The copy ends at the first zero byte or at the clamped length; a negative length
// gives an empty string and 0.
int kx_msg_payload_string(const KXPlayerMsg* msg, char* destination) {
    if (msg == nullptr || destination == nullptr) {
        return -1;
    }
    int32_t limit = msg->length < 0 ? 0 : msg->length;
    if (limit > kKXPlayerMsgPayloadMax) {
        limit = kKXPlayerMsgPayloadMax;
    }
    int32_t n = 0;
    while (n < limit && msg->payload[n] != 0) {
        destination[n] = static_cast<char>(msg->payload[n]);
        ++n;
    }
    destination[n] = 0;
    return n;
}

KXPlayerDataOut::KXPlayerDataOut() = default;

KXPlayerDataOut::KXPlayerDataOut(const char* url) {
    // Not the virtual: a subclass's SetURL is not reachable from here.
    KXPlayerDataOut::SetURL(url);
}

KXPlayerDataOut::~KXPlayerDataOut() {
    delete m_mux;
}

int32_t KXPlayerDataOut::ContainerOf(const char* url) {
    if (url == nullptr) {
        return 0;
    }
    if (std::strstr(url, ".mpg") != nullptr || std::strstr(url, ".ts") != nullptr) {
        return 1;
    }
    if (std::strstr(url, ".mp4") != nullptr) {
        return 2;
    }
    // Must come before the ".a" test, which "x.alaw" also satisfies and which would give 3 instead
    // of 4.
    if (std::strstr(url, ".alaw") != nullptr) {
        return 4;
    }
    if (std::strstr(url, ".a") != nullptr || std::strstr(url, ".v") != nullptr) {
        return 3;
    }
    return 0;
}

int KXPlayerDataOut::Open() {
    return 0;
}

int KXPlayerDataOut::Close(int /*resetState*/) {
    return 0;
}

int KXPlayerDataOut::ResetBuffers() {
    if (m_input != nullptr) {
        MBUFFERSYSBufferDiscard(m_input);
    }
    for (MBUFFER* queue : {m_video, m_audio}) {
        if (queue != nullptr) {
            while (MBUFFERPop(queue) == 0) {
            }
        }
    }
    return 0;
}

int KXPlayerDataOut::HandleMessage(KXPlayerMsg* /*msg*/) {
    return 0;
}

int KXPlayerDataOut::NextFile() {
    return 0;
}

int KXPlayerDataOut::SetURL(const char* url) {
    if (url == nullptr) {
        url = "";
    }
    std::snprintf(m_url, sizeof(m_url), "%s", url);
    m_container = ContainerOf(m_url);
    return 0;
}

const char* KXPlayerDataOut::GetURL() const {
    return m_url;
}

int KXPlayerDataOut::SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
    m_commands = commands;
    m_replies = replies;
    return 0;
}

int KXPlayerDataOut::SetInputBuffer(MBUFFERSYS* ring) {
    m_input = ring;
    return 0;
}

// Call SetInputBuffer and SetMux first: this class passes the queues and the ring in m_input to
// the muxer nowhere else, so one set later stays unwired until the next call.
int KXPlayerDataOut::SetBuffers(MBUFFER* video, MBUFFER* audio) {
    m_video = video;
    m_audio = audio;
    if (m_mux != nullptr) {
        m_mux->SetInputQueues(video, audio);
        m_mux->SetOutputBuffer(m_input);
    }
    return 0;
}

int KXPlayerDataOut::SetMux(KXPlayerMux* mux) {
    // Without this test, setting the same muxer again would delete it and then store the dangling
    // pointer.
    if (mux == m_mux) {
        return 0;
    }
    delete m_mux;
    m_mux = mux;
    if (mux != nullptr) {
        mux->SetDriven(1);
        mux->SetEnabled(m_writeEnabled);
    }
    return 0;
}

KXPlayerMux* KXPlayerDataOut::GetMux() {
    return m_mux;
}

int KXPlayerDataOut::IsIdle() {
    if (m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    // A closing output does not count as idle, because Process has to run again to see step 3 and
    // answer the close.
    if (m_state == 6) {
        return 0;
    }
    return m_mux == nullptr || m_mux->IsIdle() == 1 ? 1 : 0;
}

void KXPlayerDataOut::SetWakeEvent(KXWEvent* /*event*/) {}

int KXPlayerDataOut::BeginClose() {
    m_state = 6;
    m_closeStep = 2;
    return 0;
}

int KXPlayerDataOut::PostEvent(uint32_t id, int32_t param, int32_t type) {
    if (m_replies == nullptr) {
        return -1;
    }
    return m_replies->Post(id, static_cast<uint32_t>(KXPlayerNextSequence()), param, type, 0);
}

void KXPlayerDataOut::DeleteOutputFile() {
    static constexpr char kScheme[] = "file://";
    if (std::strncmp(m_url, kScheme, sizeof(kScheme) - 1) == 0) {
        std::remove(m_url + sizeof(kScheme) - 1);
    }
}

void KXPlayerDataOut::ReadStreamInfo(const KXPlayerMsg& msg) {
    if (m_mux == nullptr) {
        return;
    }
    // The bits tell which fields the payload holds, packed in bit order, so even an unused field
    // must be read past. With 0x23, 4 bytes are skipped, then come 8 of codecs and 12 of audio
    // format, 24 in all. A short payload ends the parsing, but codecs already handed to the muxer
    // stay set.
    const uint32_t bits = static_cast<uint32_t>(msg.param);
    PayloadReader reader(msg);
    uint32_t skipped = 0;
    if ((bits & 0x01) && !reader.u32(&skipped)) {
        return;
    }
    int32_t audioCodec = -1;
    if (bits & 0x02) {
        uint32_t audio = 0;
        uint32_t video = 0;
        if (!reader.u32(&audio) || !reader.u32(&video)) {
            return;
        }
        audioCodec = static_cast<int32_t>(audio);
        m_mux->SetCodecs(audioCodec, static_cast<int32_t>(video));
    }
    if (((bits & 0x04) && !reader.skip(8)) || ((bits & 0x08) && !reader.skip(4)) ||
        ((bits & 0x10) && !reader.skip(8))) {
        return;
    }
    // An audio format without an announced audio codec has nothing to describe.
    if ((bits & 0x20) && (bits & 0x02) && audioCodec != -1) {
        uint32_t channels = 0;
        uint32_t rate = 0;
        uint32_t sampleBits = 0;
        if (!reader.u32(&channels) || !reader.u32(&rate) || !reader.u32(&sampleBits)) {
            return;
        }
        // The payload carries channels before rate, while the struct starts with the rate.
        const KXPlayerMuxAudioFormat format{static_cast<int32_t>(rate),
                                            static_cast<int32_t>(channels),
                                            static_cast<int32_t>(sampleBits), audioCodec};
        m_mux->SetAudioFormat(&format);
    }
}

int KXPlayerDataOut::ExecuteCommand(KXPlayerMsg* msg) {
    int32_t result = 0;
    switch (msg->id) {
        case kOpen:
            result = Open();
            if (m_mux != nullptr) {
                m_mux->Start();
            }
            break;
        case kClose:
            if (msg->param != 0) {
                // Kept because this message gets no answer yet: returning 1 skips HandleMessage
                // and the reply and ends the pass, and Process posts the answer under this
                // sequence later.
                m_closeSequence = msg->arg;
                m_state = 6;
                if (m_mux != nullptr) {
                    m_closeStep = 1;
                    m_mux->RequestStop(msg->type == kKXMuxInputsEnded ? 1 : 0);
                } else {
                    m_closeStep = 2;
                }
                return 1;
            } else {
                const int stopped = m_mux != nullptr ? m_mux->Stop(1) : 0;
                if (msg->value == 1 && m_mux != nullptr) {
                    m_mux->Discard();
                }
                if (stopped != 0) {
                    DeleteOutputFile();
                }
                result = Close(1);
                msg->type = stopped;
            }
            break;
        case kStreamInfo:
            ReadStreamInfo(*msg);
            break;
        case kReset:
            ResetBuffers();
            if (m_mux != nullptr) {
                m_mux->Reset();
            }
            break;
        default:
            break;
    }
    HandleMessage(msg);
    // Written after HandleMessage, which thus still sees the request's own param; the same message
    // then goes back as the reply.
    msg->param = result;
    if (msg->arg != kNoReply && m_replies != nullptr) {
        m_replies->Put(msg);
    }
    return 0;
}

int KXPlayerDataOut::Process(int* didWork) {
    if (m_commands != nullptr) {
        KXPlayerMsg msg;
        if (m_commands->Take(&msg) == 0) {
            if (didWork != nullptr) {
                *didWork = 1;
            }
            if (ExecuteCommand(&msg) == 1) {
                return 0;
            }
        }
    }
    if (m_mux != nullptr) {
        int64_t ms = 0;
        if (m_mux->GetProgress(&ms, 0) == 0) {
            m_recordedSeconds = ms / 1000;
            if (m_replies != nullptr) {
                KXPlayerMsg event;
                KXPlayerMsgInit(&event, kProgress, static_cast<uint32_t>(KXPlayerNextSequence()), 2,
                                0, 0);
                for (int i = 0; i < 8; ++i) {
                    // Most significant byte first: 1500 ms is 0x5DC, so the last two bytes are 05
                    // and DC, the six before them are 0, and m_recordedSeconds is 1.
                    event.payload[i] =
                        static_cast<uint8_t>(static_cast<uint64_t>(ms) >> (56 - 8 * i));
                }
                event.length = 8;
                m_replies->Put(&event);
            }
        }
    }
    if (m_state == 6 && m_closeStep == 3) {
        m_state = 0;
        m_closeStep = 0;
        if (m_replies != nullptr && m_closeSequence != kNoReply) {
            m_replies->Post(kClose, m_closeSequence, 0, 0, 0);
        }
        return 0;
    }
    if (m_mux == nullptr) {
        return 0;
    }
    const int r = m_mux->Process(didWork);
    if (r == 0) {
        return 0;
    }
    // Tested before the close, so a file change during a deferred close leaves m_closeStep at 1
    // and the wait for the muxer goes on.
    if (r == kKXMuxNextFile) {
        const int next = NextFile();
        if (next < 0) {
            Close(1);
            PostEvent(kFailure, 2, next);
        }
        return 0;
    }
    if (m_state == 6 && m_closeStep == 1) {
        m_closeStep = 2;
        // Result 2 is treated as a proper end, here and below; a close that ends with another
        // result deletes the file.
        if (r != 2) {
            DeleteOutputFile();
        }
        return 0;
    }
    if (r == 2) {
        return 0;
    }
    // What remains is a failure: the output is closed, the muxer's result travels as the event's
    // type, and the file is removed.
    Close(1);
    PostEvent(kFailure, 2, r);
    DeleteOutputFile();
    return 0;
}
