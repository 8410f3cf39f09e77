/*
 * Runs an RTSP server that gives an accepted client a session object and a thread of its own. The
 * thread calls Execute in steps: bytes gather in the receive buffer, ReadRequest takes one request
 * out, the state table admits or refuses it, and a handler replies. DESCRIBE and PLAY also post to
 * the request queue and wait for the owner's answer on the reply queue, both shared by the
 * sessions. PLAY then hands the session's RTP server to the common executor. A session that ends
 * only reports it; its slot and memory stay taken until CloseSession.
 */
#include "net/rtsp/kxrtspserver.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>

#include "net/rtsp/kxrtspmessage.h"
#include "net/rtsp/kxrtsptext.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"

using rtsptext::kLogModule;

namespace {

// Pause between two steps of a session. A step handles at most one request, so ten requests sent
// in one burst take about a second to work through.
constexpr int kStepSleepMs = 100;
constexpr int kRequestQueueCapacity = 32;
// Every session may be waiting for its answer at once, and the overwriting queue drops the
// oldest answer when full: a smaller queue lost answers when many players set up together.
constexpr int kReplyQueueCapacity = kRtspServerMaxSessions;
constexpr int kQueuePayload = 512;
constexpr int kSdpSize = 1024;
// Execute applies no inactivity limit while a session plays, so keep-alive on the connection helps
// to notice a player that vanished without closing it.
constexpr int kKeepAliveIdleSeconds = 20;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kSendBufferBytes = 262144;
constexpr int32_t kMaxChannel = 999;
constexpr int32_t kMaxPort = 65535;

uint64_t tickClock() {
    return KXWGetTickCount();
}

std::string_view viewOf(const char* text, int32_t length) {
    return std::string_view(text, static_cast<size_t>(length));
}

// The number that follows the first occurrence of `key` in the text: true with the value.
bool numberAfter(std::string_view text, std::string_view key, int64_t* value,
                 std::string_view* rest = nullptr) {
    // Only the first occurrence counts: "track" in ".../stream0/track2" gives 2. When the key or
    // the number is missing, the value is left untouched, and callers rely on what they put there
    // before.
    const size_t at = text.find(key);
    if (at == std::string_view::npos) {
        return false;
    }
    std::string_view tail = rtsptext::skipBlanks(text.substr(at + key.size()), true);
    uint64_t number = 0;
    if (!rtsptext::parseUnsigned(&tail, &number)) {
        return false;
    }
    *value = static_cast<int64_t>(number);
    // The rest begins behind the digits, which lets rangeAfter go on to the hyphen.
    if (rest != nullptr) {
        *rest = tail;
    }
    return true;
}

// "a-b" after the key: both numbers, -1 for a missing one.
void rangeAfter(std::string_view text, std::string_view key, int64_t* first, int64_t* second) {
    *first = -1;
    *second = -1;
    std::string_view rest;
    if (!numberAfter(text, key, first, &rest)) {
        return;
    }
    // With "client_port=5000-5001" the first number is 5000, the rest starts at the hyphen and the
    // second number is 5001. With "client_port=5000" alone the second stays -1, which ReadRequest
    // later refuses.
    const size_t hyphen = rest.find('-');
    if (hyphen == std::string_view::npos) {
        return;
    }
    std::string_view tail = rest.substr(hyphen + 1);
    uint64_t number = 0;
    if (rtsptext::parseUnsigned(&tail, &number)) {
        *second = static_cast<int64_t>(number);
    }
}

// The methods this server knows, by request kind (PAUSE is not one of them).
constexpr struct {
    const char* name;
    int32_t kind;
} kServerMethods[] = {
    {"DESCRIBE", KX_RTSP_DESCRIBE},
    {"SETUP", KX_RTSP_SETUP},
    {"PLAY", KX_RTSP_PLAY},
    {"GET_PARAMETER", KX_RTSP_GET_PARAMETER},
    {"SET_PARAMETER", KX_RTSP_SET_PARAMETER},
    {"TEARDOWN", KX_RTSP_TEARDOWN},
    {"OPTIONS", KX_RTSP_OPTIONS},
};

// Allowed request kinds by session state (bit = kind).
constexpr uint32_t bitOf(int32_t kind) {
    return 1u << kind;
}
// The row index is m_state, so the rows must keep the order of the state values. SETUP is still
// allowed in the third row so that a second track can be added before PLAY; once playing,
// DESCRIBE, SETUP and PLAY are refused.
constexpr uint32_t kAllowedByState[4] = {
    bitOf(KX_RTSP_DESCRIBE) | bitOf(KX_RTSP_OPTIONS),
    bitOf(KX_RTSP_SETUP) | bitOf(KX_RTSP_OPTIONS),
    bitOf(KX_RTSP_SETUP) | bitOf(KX_RTSP_PLAY) | bitOf(KX_RTSP_TEARDOWN) | bitOf(KX_RTSP_OPTIONS),
    bitOf(KX_RTSP_GET_PARAMETER) | bitOf(KX_RTSP_SET_PARAMETER) | bitOf(KX_RTSP_TEARDOWN) |
        bitOf(KX_RTSP_OPTIONS),
};

}  // namespace

// ---- KXRTSPSERVERSESSION ----

KXRTSPSERVERSESSION::KXRTSPSERVERSESSION(int socket) : KXTCPSERVERCLIENT(socket) {
    m_thread.closed = 1;
    // OnAccept holds this gate while it starts the thread and fills the slot; Run waits on it
    // before its first step.
    KXWMutexCreate(&m_startGate);
    // The position of this buffer is the number of bytes held, and they start at m_recvData[0].
    // ReadRequest parses from the front, and DropBufferedBytes moves what is left back there.
    KXWByteBufferInit(m_recvData, 0, 0, kRtspServerBufferSize, &m_recv);
    m_recv.end = 0;
    // The session measures silence itself (only while not playing).
    SetRecvTimeoutDisabled(1);
    SetRecvTimeout(kRtspServerInactivityMs);
}

// CloseSession takes the RTP server off the executor, deletes it and clears the pointer before it
// deletes the session, so this branch frees only one that is still attached.
KXRTSPSERVERSESSION::~KXRTSPSERVERSESSION() {
    KXWMutexDestroy(&m_startGate);
    if (m_rtpServer != nullptr) {
        m_rtpServer->Release();
        delete m_rtpServer;
        m_rtpServer = nullptr;
    }
}

uint64_t KXRTSPSERVERSESSION::now() const {
    return m_clock != nullptr ? m_clock() : KXWGetTickCount();
}

void KXRTSPSERVERSESSION::FormatDate(char* output, int size) {
    if (output == nullptr || size <= 0) {
        return;
    }
    // Cleared first, so that a failure below leaves an empty date in the replies and not the text
    // of an earlier request.
    output[0] = '\0';
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) {
        KXWLogPrint(kLogModule, 2, "Get system time error!\n");
        return;
    }
    std::ostringstream text;
    // The classic locale keeps the day and month names English and makes %X print HH:MM:SS,
    // whatever global locale the program has set.
    text.imbue(std::locale::classic());
    text << std::put_time(&utc, "%a, %b %d %Y %X GMT");
    std::snprintf(output, static_cast<size_t>(size), "%s", text.str().c_str());
}

// Thread body of a session. It steps Execute until the owner clears m_running or a step returns a
// negative code, and it does not free the session: the owner does that in CloseSession, after
// joining this thread.
intptr_t KXRTSPSERVERSESSION::Run(void* arg) {
    auto* session = static_cast<KXRTSPSERVERSESSION*>(arg);
    KXWLogPrint(kLogModule, 1, "RTSP session thread start\n");
    // Nothing is guarded here; locking and unlocking only waits until OnAccept has stored the
    // session in its slot and counted it.
    KXWMutexLock(&session->m_startGate);
    KXWMutexUnlock(&session->m_startGate);
    while (session->m_running.load() != 0) {
        const int result = session->Execute();
        if (result < 0) {
            KXWLogPrint(kLogModule, 2, "RTSP session %d Execute error %d\n", session->m_index,
                        result);
            // The owner learns the slot from iParam0 and the code from Execute in iParam1, for
            // example -5 after a TEARDOWN or -4 after a timeout.
            KXWMsg msg{};
            msg.iID = kRtspServerMsgSessionEnded;
            msg.iParam0 = session->m_index;
            msg.iParam1 = result;
            // The owner frees the slot only on this message, so it must not be lost to a
            // full queue: it is offered again until the owner takes room or closes us.
            while (KXWMsgQueuePut(&msg, session->m_requestQueue) == -2 &&
                   session->m_running.load() != 0) {
                KXWSleep(1);
            }
            break;
        }
        KXWSleep(kStepSleepMs);
    }
    KXWLogPrint(kLogModule, 1, "RTSP session %d thread exit\n", session->m_index);
    return 0;
}

// The range checks come first because a kind of -1 would be a negative shift and a state outside
// the four rows would read past the table. In the third row the mask is 0xC6: PLAY (bit 4) passes,
// DESCRIBE (bit 1) does not.
int KXRTSPSERVERSESSION::IsMethodAllowed() const {
    if (m_kind < 0 || m_state < kInitial || m_state > kPlaying) {
        return 0;
    }
    return (kAllowedByState[m_state] & bitOf(m_kind)) != 0 ? 1 : 0;
}

void KXRTSPSERVERSESSION::DropBufferedBytes(int32_t count) {
    const int32_t buffered = KXWByteBufferGetPos(&m_recv);
    if (count >= buffered) {
        m_recv.pos = 0;
        return;
    }
    // Source and target may overlap, hence memmove. With 120 bytes buffered and a count of 100,
    // the last 20 move to the front and the position becomes 20.
    std::memmove(m_recvData, m_recvData + count, static_cast<size_t>(buffered - count));
    m_recv.pos = buffered - count;
}

// Sets m_kind, and for DESCRIBE and SETUP the stream or track number. It has to run before
// ParseHeader, which reads Transport and Smart-Encoder only for a SETUP and needs the track number
// to know where the ports go.
int KXRTSPSERVERSESSION::ParseRequestLine(const char* line, int32_t length) {
    const std::string_view text = viewOf(line, length);
    m_kind = -1;
    for (const auto& method : kServerMethods) {
        const std::string_view name(method.name);
        // The size test keeps the character after the name inside the line, and the blank must
        // follow so that a longer word does not pass for a method.
        if (text.size() > name.size() && text.substr(0, name.size()) == name &&
            (text[name.size()] == ' ' || text[name.size()] == '\t')) {
            m_kind = method.kind;
            break;
        }
    }
    int64_t number = 0;
    if (m_kind == KX_RTSP_DESCRIBE) {
        // The search is case-sensitive, so "multicastStream3" does not match "stream" and falls to
        // the second branch, which yields 3 and sets the multicast flag. When neither form is
        // present, the stream number and the flag keep their earlier values.
        if (numberAfter(text, "stream", &number)) {
            m_streamNumber = static_cast<int32_t>(number);
            m_multicast = 0;
        } else if (text.find("/multicastStream") != std::string_view::npos) {
            m_streamNumber =
                numberAfter(text, "/multicastStream", &number) ? static_cast<int32_t>(number) : 0;
            m_multicast = 1;
        }
    } else if (m_kind == KX_RTSP_SETUP) {
        // Track 1 is audio and 2 is video in the URL. A missing number becomes -1, for which
        // HandleSetup replies with a 400.
        m_trackNumber = numberAfter(text, "track", &number) ? static_cast<int32_t>(number) : -1;
    }
    return 0;
}

void KXRTSPSERVERSESSION::ParseHeader(const char* line, int32_t length) {
    const std::string_view text = viewOf(line, length);
    // The names are passed with their colon and compared without regard to case at the start of
    // the line; the value begins after any blanks.
    auto valueOf = [&](std::string_view name, std::string_view* value) {
        if (!rtsptext::startsWithNoCase(text, name)) {
            return false;
        }
        *value = rtsptext::skipBlanks(text.substr(name.size()));
        return true;
    };
    std::string_view value;
    uint64_t number = 0;
    if (valueOf("CSeq:", &value)) {
        if (rtsptext::parseUnsigned(&value, &number)) {
            m_cseq = static_cast<uint32_t>(number & 0xFFFF);
        }
    } else if (valueOf("Session:", &value)) {
        rtsptext::copyBounded(value, m_sessionHeader, sizeof(m_sessionHeader));
    } else if (valueOf("Content-Length:", &value)) {
        if (rtsptext::parseUnsigned(&value, &number)) {
            // A larger value is cut to one more than the buffer size: it then fits in 32 bits, and
            // ReadRequest still sees that the body can never fit.
            m_contentLength = number > kRtspServerBufferSize ? kRtspServerBufferSize + 1
                                                             : static_cast<int32_t>(number);
        }
    } else if (m_kind == KX_RTSP_SETUP && valueOf("Transport:", &value)) {
        // From here on tracks are counted from 0: URL number 1 becomes index 0 (audio), 2 becomes
        // index 1 (video). Other numbers give -1 and no port, channel or mask bit is stored.
        const int32_t track = m_trackNumber == 1 ? 0 : (m_trackNumber == 2 ? 1 : -1);
        int64_t first = -1;
        int64_t second = -1;
        if (value.find("RTP/AVP/TCP") != std::string_view::npos) {
            m_interleaved = 1;
            rangeAfter(value, "interleaved=", &first, &second);
            if (track >= 0) {
                // Without the test a value such as 4294967297 would be cut to 1 and look like a
                // proper channel; -1 makes ReadRequest refuse it.
                m_rtpChannel[track] = first > INT32_MAX ? -1 : static_cast<int32_t>(first);
                m_rtcpChannel[track] = second > INT32_MAX ? -1 : static_cast<int32_t>(second);
            }
        } else {
            m_interleaved = 0;
            rangeAfter(value, "client_port=", &first, &second);
            if (track >= 0) {
                m_clientRtpPort[track] = first > INT32_MAX ? -1 : static_cast<int32_t>(first);
                m_clientRtcpPort[track] = second > INT32_MAX ? -1 : static_cast<int32_t>(second);
            }
        }
        if (track >= 0) {
            // The bit is set before the request has been judged as a whole. ReadRequest keeps the
            // earlier mask and puts it back when the SETUP is refused.
            m_setupMask |= 1 << track;
            m_transportSeen = true;
        }
    } else if (m_kind == KX_RTSP_SETUP && valueOf("Smart-Encoder:", &value)) {
        int64_t v = 0;
        // The player's wish counts only when the media description has the feature switched on;
        // otherwise the value stays 0 from the reset in ReadRequest.
        if (m_mediaInfo.virtualIFrame != 0 && numberAfter(value, "VirtualIFrame=", &v)) {
            m_requestVirtualIFrame = static_cast<int32_t>(v);
        }
    }
}

// Takes at most one request from the front of the receive buffer. It returns 0 when something was
// consumed, with m_kind still -1 if that was only an interleaved frame or an unknown method, -11
// when more bytes are needed, and -1 when the request is refused.
int KXRTSPSERVERSESSION::ReadRequest() {
    m_kind = -1;
    const int32_t buffered = KXWByteBufferGetPos(&m_recv);
    if (buffered <= 0) {
        return -11;
    }
    const char* bytes = reinterpret_cast<const char*>(m_recvData);
    int32_t start = 0;
    // After a SETUP over TCP the player sends its RTCP on this same connection, so a frame may
    // stand in front of the next request. Before that, a '$' gets no special treatment.
    if (m_interleaved != 0 && m_recvData[0] == kRtspInterleavedMagic) {
        if (buffered < kRtspInterleavedHeader) {
            return -11;
        }
        const int32_t channel = m_recvData[1];
        // Big-endian length: the bytes 0x00 0x1C mean 28, so the whole frame takes 32 bytes
        // together with its header.
        const int32_t length = (m_recvData[2] << 8) | m_recvData[3];
        if (buffered < kRtspInterleavedHeader + length) {
            return -11;
        }
        // Only the RTCP channels of tracks that are set up are passed on; a frame on another
        // channel is skipped without notice.
        if (m_rtpServer != nullptr) {
            if ((m_setupMask & 2) != 0 && channel == m_rtcpChannel[1]) {
                m_rtpServer->ProcessRtcp(1, m_recvData + kRtspInterleavedHeader, length);
            } else if ((m_setupMask & 1) != 0 && channel == m_rtcpChannel[0]) {
                m_rtpServer->ProcessRtcp(0, m_recvData + kRtspInterleavedHeader, length);
            }
        }
        start = kRtspInterleavedHeader + length;
        // The bound is tested before the byte is read. If the buffer ends here or another frame
        // follows, this frame is dropped and the next step goes on; otherwise the request text
        // behind the frame is parsed in this same call.
        if (start >= buffered || m_recvData[start] == kRtspInterleavedMagic) {
            DropBufferedBytes(start);
            return 0;
        }
    }
    const std::string_view all = viewOf(bytes + start, buffered - start);
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (all.find('\0') != std::string_view::npos || buffered >= kRtspServerBufferSize) {
            // Nothing more can make these bytes a request.
            m_recv.pos = 0;
            return -1;
        }
        // The frame has already been given to ProcessRtcp. Left in the buffer, it would be
        // processed again when the rest of the request arrives.
        if (start > 0) {
            DropBufferedBytes(start);
        }
        return -11;
    }
    const int32_t headEnd = static_cast<int32_t>(end) + 4;

    // Request fields of this request only; the set-up state is kept to be restored.
    const int32_t maskBefore = m_setupMask;
    // ParseHeader writes the mask, the transport flag and the ports straight into the session, so
    // copies are taken before the first header is parsed.
    const int32_t interleavedBefore = m_interleaved;
    int32_t portsBefore[4][2];
    int32_t* const ports[4] = {m_clientRtpPort, m_clientRtcpPort, m_rtpChannel, m_rtcpChannel};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(portsBefore[i], ports[i], sizeof(portsBefore[i]));
    }
    // A refused request leaves the set-up of the tracks as it was.
    auto restoreSetup = [&] {
        m_setupMask = maskBefore;
        m_interleaved = interleavedBefore;
        for (int i = 0; i < 4; ++i) {
            std::memcpy(ports[i], portsBefore[i], sizeof(portsBefore[i]));
        }
    };
    m_cseq = 0;
    m_contentLength = 0;
    m_sessionHeader[0] = '\0';
    m_requestVirtualIFrame = 0;
    m_trackNumber = 0;
    m_transportSeen = false;

    // Two of the four end bytes stay in the view, so the last header line ends in CR LF like the
    // others, and the loop stops without meeting the blank line.
    std::string_view head = all.substr(0, end + 2);
    bool first = true;
    while (!head.empty()) {
        const size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        if (first) {
            ParseRequestLine(line.data(), static_cast<int32_t>(line.size()));
            first = false;
        } else if (m_kind >= 0) {
            ParseHeader(line.data(), static_cast<int32_t>(line.size()));
        }
        if (eol == std::string_view::npos) {
            break;
        }
        head.remove_prefix(eol + 2);
    }

    int32_t consumed = start + headEnd;
    bool valid = true;
    if (m_contentLength > 0) {
        // With a head of 120 bytes and a Content-Length of 30, a request needs 150 bytes. If only
        // 140 are there, the next branch waits, provided that the 150 fit in the buffer.
        if (consumed + m_contentLength <= buffered) {
            consumed += m_contentLength;
        } else if (m_contentLength <= kRtspServerBufferSize - consumed) {
            // The body is on its way: the request is read again once it is here.
            restoreSetup();
            // The request will be parsed from its first line again. Had the mask not been put
            // back, the second reading would find the track's bit in maskBefore and take the SETUP
            // for a repeated one.
            m_kind = -1;
            if (start > 0) {
                DropBufferedBytes(start);
            }
            return -11;
        } else {
            // The body would not fit even in an empty remainder of the buffer, so waiting is
            // pointless: all buffered bytes go and the request is refused.
            valid = false;
            consumed = buffered;
        }
    }

    if (m_kind == KX_RTSP_SETUP) {
        const int32_t track = m_trackNumber == 1 ? 0 : (m_trackNumber == 2 ? 1 : -1);
        if (track >= 0) {
            // An earlier transport of the track cannot stand in for a missing header: each SETUP
            // of a known track has to bring its own Transport line.
            if (!m_transportSeen) {
                valid = false;
            } else if (m_interleaved != 0) {
                valid = valid && m_rtpChannel[track] >= 0 && m_rtpChannel[track] <= kMaxChannel &&
                        m_rtcpChannel[track] >= 0 && m_rtcpChannel[track] <= kMaxChannel;
            } else {
                // A port that the header left out is -1 and fails the lower bound, so both numbers
                // of the pair are required.
                valid = valid && m_clientRtpPort[track] >= 1 &&
                        m_clientRtpPort[track] <= kMaxPort && m_clientRtcpPort[track] >= 1 &&
                        m_clientRtcpPort[track] <= kMaxPort;
            }
        }
        // The first SETUP has no session id to send yet. Later ones must repeat the id from the
        // SETUP reply exactly, which ties the second track to the same session.
        if (valid && m_sessionEstablished != 0 && std::strcmp(m_sessionHeader, m_sessionId) != 0) {
            valid = false;
        }
        if (!valid) {
            restoreSetup();
        } else if (track >= 0) {
            if ((maskBefore & (1 << track)) != 0) {
                // The track is set up already (no reply): its transport stays as it is.
                restoreSetup();
            }
            // From now on requests other than OPTIONS must carry the session id.
            m_sessionEstablished = 1;
        }
    } else if (m_kind >= 0 && m_kind != KX_RTSP_OPTIONS && m_sessionEstablished != 0 &&
               std::strcmp(m_sessionHeader, m_sessionId) != 0) {
        // There is no set-up to put back here, because ParseHeader changes the tracks only for a
        // SETUP.
        valid = false;
    }

    // A refused request is removed as well, or it would be read and refused again at the next
    // step. Bytes of a following request slide to the front.
    DropBufferedBytes(consumed);
    return valid ? 0 : -1;
}

// Sends the first length bytes of m_reply. The connection's lock is held for the whole reply, so
// that an interleaved RTP packet sent under the same lock cannot land in the middle of it.
int KXRTSPSERVERSESSION::SendReply(int length) {
    // snprintf returns the length the full text would have had, so a value at or above the size
    // means that the reply was cut, and a cut reply is not sent.
    if (length <= 0 || length >= static_cast<int>(sizeof(m_reply))) {
        return -1;
    }
    KXWByteBuffer out{};
    KXWByteBufferInit(reinterpret_cast<uint8_t*>(m_reply), 0, length, length, &out);
    const uint64_t start = KXWGetTickCount();
    const uint64_t limit = static_cast<uint64_t>(GetSendTimeout() < 0 ? 0 : GetSendTimeout());
    KXWMutexLock(GetLock());
    // A packet the sender left part-way on this connection goes first; the reply waits.
    while (m_rtpServer != nullptr && m_rtpServer->HasPartialSend() != 0) {
        // The lock is given up at every turn so that the sender can finish its packet. Both ways
        // out of the wait, the time limit and a session told to stop, return with the lock already
        // released.
        KXWMutexUnlock(GetLock());
        if (KXWGetTickCount() - start > limit || m_running.load() == 0) {
            return -1;
        }
        KXWSleep(1);
        KXWMutexLock(GetLock());
    }
    int result = 0;
    for (;;) {
        result = SendByteBuffer(&out);
        // -3 is the only result that is tried again; the others end the loop, and only 0 counts as
        // sent.
        if (result != -3) {
            break;
        }
        KXWSleep(1);
    }
    KXWMutexUnlock(GetLock());
    return result == 0 ? 0 : -1;
}

// Answers 400 with the CSeq last parsed. The state is left as it was and the callers return 0, so
// the player may send a corrected request on the same connection.
int KXRTSPSERVERSESSION::ReplyBadRequest() {
    KXWLogPrint(kLogModule, 2, "RTSP: reply Bad Request\n");
    const int n =
        std::snprintf(m_reply, sizeof(m_reply),
                      "RTSP/1.0 400 Bad Request\r\nCSeq: %u\r\nDate: %s\r\n\r\n", m_cseq, m_date);
    return SendReply(n);
}

int KXRTSPSERVERSESSION::ReplySimple(const char* log) {
    KXWLogPrint(kLogModule, 1, "%s", log);
    const int n = std::snprintf(m_reply, sizeof(m_reply),
                                "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\n\r\n", m_cseq, m_date);
    return SendReply(n);
}

// Waits until the owner has put a message for this session and with this id on the reply queue,
// and returns its iParam1. Messages for this session with another id are taken off and dropped;
// those of other sessions stay in the queue.
int32_t KXRTSPSERVERSESSION::WaitForOwner(int32_t id) {
    const uint64_t start = now();
    for (;;) {
        KXWMsgRecord answer{};
        while (KXWMsgQueueFindByParam(m_index, &answer.msg, 1, m_replyQueue) == 0) {
            if (answer.msg.iID == id) {
                return answer.msg.iParam1;
            }
        }
        // CloseSession clears m_running and then joins this thread, so the wait has to end here
        // and not run on to its time limit.
        if (m_running.load() == 0) {
            return kOwnerGone;
        }
        if (now() - start > kRtspServerOwnerWaitMs) {
            KXWLogPrint(kLogModule, 2, "RTSP: %d no answer %d of the owner\n", m_index, id);
            return kOwnerGone;
        }
        KXWLogPrint(kLogModule, 3, "RTSP: %d waiting for reply of QUERY_MEDIAINFO\n", m_index);
        KXWSleep(1);
    }
}

// Asks the owner for the stream and replies with its SDP. The description is built after the
// answer arrives, so the owner must have filled it through SetSessionMediaInfo before it answers.
int KXRTSPSERVERSESSION::HandleDescribe() {
    KXWMsg query{};
    query.iID = kRtspServerMsgQueryMediaInfo;
    query.iParam0 = m_index;
    query.iParam1 = m_multicast;
    KXWMsgQueuePut(&query, m_requestQueue);
    const int32_t answer = WaitForOwner(kRtspServerMsgQueryMediaInfo);
    // Answers 0 and 1 accept the stream, and the value later selects the video source in
    // HandlePlay. -2 leads to a 406; any other value, or no answer in time, leads to a 404.
    m_streamKind = answer == kOwnerGone ? -1 : answer;
    KXWLogPrint(kLogModule, 1, "RTSP: reply DESCRIBE auth %d stream type %d\n", 0, m_streamKind);
    int n = 0;
    if (m_streamKind == -2) {
        n = std::snprintf(m_reply, sizeof(m_reply),
                          "RTSP/1.0 406 Not Acceptable\r\nCSeq: %u\r\nDate: %s\r\n\r\n", m_cseq,
                          m_date);
    } else if (m_streamKind < 0 || m_streamKind > 1) {
        n = std::snprintf(m_reply, sizeof(m_reply),
                          "RTSP/1.0 404 Stream Not Found\r\nCSeq: %u\r\nDate: %s\r\n\r\n", m_cseq,
                          m_date);
    }
    if (n > 0) {
        m_state = kInitial;
        SendReply(n);
        // The negative result ends the session, so after a 404 or 406 the player has to connect
        // again.
        return -1;
    }
    char sdp[kSdpSize + 1];
    const int32_t sdpLength = m_mediaInfo.BuildSdp(m_multicast, sdp, kSdpSize);
    if (sdpLength <= 0) {
        sdp[0] = '\0';
    }
    n = std::snprintf(m_reply, sizeof(m_reply),
                      "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\nContent-Base: "
                      "rtsp://%s:%d/%s%d/\r\nContent-Type: application/sdp\r\nContent-Length: "
                      "%d\r\n\r\n%s",
                      m_cseq, m_date, m_serverAddress, m_serverPort,
                      m_multicast ? "multicastStream" : "stream", m_streamNumber,
                      sdpLength > 0 ? sdpLength : 0, sdp);
    m_state = kDescribed;
    return SendReply(n) == 0 ? 0 : -1;
}

// Creates one track and replies with its transport. It returns 0 when a reply went out, even a
// 400, 1 when the track already exists and no reply is sent, and -1 when sending failed.
int KXRTSPSERVERSESSION::HandleSetup() {
    const int32_t track = m_trackNumber == 1 ? 0 : (m_trackNumber == 2 ? 1 : -1);
    if (track < 0) {
        KXWLogPrint(kLogModule, 2, "RTSP: %d invalid trackID\n", m_index);
        ReplyBadRequest();
        return 0;
    }
    // Made at the first SETUP and shared by both tracks; the second SETUP only adds its track to
    // it.
    if (m_rtpServer == nullptr) {
        m_rtpServer = new RTPSERVER;
        m_rtpServer->Init();
        m_rtpServer->SetQueues(m_replyQueue, m_requestQueue);
        m_rtpServer->SetSessionIndex(m_index);
        m_rtpServer->SetClock(m_clock);
    }
    if (m_rtpServer->HasTrack(track) != 0) {
        KXWLogPrint(kLogModule, 1, "RTSP: %d method dismatches internal state!\n", m_index);
        return 1;
    }
    if (track == 0) {
        // Until the ring's header frame names the rate, the one the description announced.
        m_rtpServer->SetAudioClockRate(m_mediaInfo.audioClockRate);
    }
    int result = 0;
    if (m_interleaved != 0) {
        // CreateTcpTrack and CreateUdpTrack take the track counted from 1, as in the URL, while
        // the arrays here use the index from 0.
        result =
            m_rtpServer->CreateTcpTrack(this, track + 1, m_rtpChannel[track], m_rtcpChannel[track]);
    } else {
        result = m_rtpServer->CreateUdpTrack(m_peerAddress, track + 1, m_clientRtpPort[track],
                                             m_clientRtcpPort[track], m_multicast);
        m_rtpServer->GetLocalPorts(track, &m_serverRtpPort[track], &m_serverRtcpPort[track]);
    }
    if (result != 0) {
        // Without its sockets the track cannot play: the player hears so now.
        m_rtpServer->RemoveTrack(track);
        // ReadRequest has set this bit already. With it cleared, PLAY leaves the track out, and a
        // new SETUP of the track is not mistaken for a repetition.
        m_setupMask &= ~(1 << track);
        ReplyBadRequest();
        return 0;
    }
    if (track == 1) {
        m_rtpServer->SetVideoCodec(m_mediaInfo.videoCodecId);
        m_rtpServer->SetVirtualIFrame(m_requestVirtualIFrame);
    } else {
        m_rtpServer->SetAudioCodec(m_mediaInfo.audioCodecId);
    }
    m_state = kReady;
    // The player is told five seconds less than the session really allows, so one that renews just
    // in time still meets the limit: 60000 ms would be announced as 55.
    const int32_t timeout = GetTimeout() / 1000 - 5;
    KXWLogPrint(kLogModule, 1, "RTSP: reply SETUP bRTPOverTCP %d\n", m_interleaved);
    int n = 0;
    if (m_interleaved != 0) {
        n = std::snprintf(m_reply, sizeof(m_reply),
                          "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\nTransport: "
                          "RTP/AVP/TCP;unicast;interleaved=%d-%d\r\nSession: %s;timeout=%d\r\n\r\n",
                          m_cseq, m_date, m_rtpChannel[track], m_rtcpChannel[track], m_sessionId,
                          timeout);
    } else {
        n = std::snprintf(m_reply, sizeof(m_reply),
                          "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\nTransport: "
                          "RTP/AVP;%s;client_port=%d-%d;server_port=%d-%d\r\nSession: "
                          "%s;timeout=%d\r\n\r\n",
                          m_cseq, m_date, m_multicast ? "multicast" : "unicast",
                          m_clientRtpPort[track], m_clientRtcpPort[track], m_serverRtpPort[track],
                          m_serverRtcpPort[track], m_sessionId, timeout);
    }
    return SendReply(n) == 0 ? 0 : -1;
}

// Has the rings attached, sends the reply with the start values of the tracks, and only then lets
// the executor send. The order matters: a packet sent earlier could reach the player before the
// reply it belongs to.
int KXRTSPSERVERSESSION::HandlePlay() {
    // The sender must never step a track without its ring: the owner attaches them first.
    KXWMsg attach{};
    attach.iID = kRtspServerMsgAttachRings;
    attach.iParam0 = m_index;
    // The mask tells the owner which rings are wanted, with the same bits that
    // SetSessionFrameSources takes: 1 for audio, 2 for video, 3 for both.
    attach.iParam1 = m_setupMask;
    KXWMsgQueuePut(&attach, m_requestQueue);
    // Only the arrival of an answer matters here; its value is not looked at otherwise.
    if (WaitForOwner(kRtspServerMsgAttachRings) == kOwnerGone) {
        const int n = std::snprintf(m_reply, sizeof(m_reply),
                                    "RTSP/1.0 404 Stream Not Found\r\nCSeq: %u\r\nDate: %s\r\n\r\n",
                                    m_cseq, m_date);
        SendReply(n);
        return -1;
    }
    KXWLogPrint(kLogModule, 1, "RTSP: reply PLAY\n");
    int n =
        std::snprintf(m_reply, sizeof(m_reply),
                      "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\nRange: npt=0.000-\r\nSession: "
                      "%s\r\nRTP-Info: ",
                      m_cseq, m_date, m_sessionId);
    // Video is listed first in RTP-Info, then audio, with a comma only in front of the second
    // entry. Index 1 is written as track2 and index 0 as track1, the numbers used in the SETUP
    // URLs.
    const int32_t order[2] = {1, 0};
    bool firstEntry = true;
    for (const int32_t track : order) {
        if ((m_setupMask & (1 << track)) == 0 || m_rtpServer->HasTrack(track) == 0) {
            continue;
        }
        n += std::snprintf(m_reply + n, sizeof(m_reply) - static_cast<size_t>(n),
                           "%surl=rtsp://%s:%d/stream%d/track%d;seq=%d;rtptime=%ld",
                           firstEntry ? "" : ",", m_serverAddress, m_serverPort, m_streamNumber,
                           track == 1 ? 2 : 1, m_rtpServer->GetFirstSequence(track),
                           static_cast<long>(m_rtpServer->GetFirstTimestamp(track)));
        firstEntry = false;
    }
    n += std::snprintf(m_reply + n, sizeof(m_reply) - static_cast<size_t>(n), "\r\n\r\n");
    if (SendReply(n) != 0) {
        return -1;
    }
    // Video goes to source 1 or 0 according to the stream kind from DESCRIBE, audio to a source of
    // its own. CloseSession works out the same values again to unregister.
    const int32_t source = m_streamKind == 1 ? 1 : 0;
    if (m_rtpServer->HasTrack(1) != 0) {
        m_executor->Register(source, m_rtpServer);
    }
    if (m_rtpServer->HasTrack(0) != 0) {
        m_executor->Register(kRtpServerSourceAudio, m_rtpServer);
    }
    m_rtpServer->SetPlaying(1);
    m_state = kPlaying;
    return 0;
}

// One step of the session thread. Zero means go on; a negative value ends the session, and Run
// passes it to the owner: -1 for a lost connection or a failed reply, -4 for silence or a failed
// RTP send, -5 after TEARDOWN.
int KXRTSPSERVERSESSION::Execute() {
    const uint64_t t = now();
    // Silence is counted from the first step, so a client that connects and sends nothing times
    // out as well.
    if (m_lastRequest == 0) {
        m_lastRequest = t;
    }
    if (m_state != kPlaying && t - m_lastRequest > static_cast<uint64_t>(GetTimeout())) {
        KXWLogPrint(kLogModule, 2, "RTSP: session timeout\n");
        return -4;
    }
    if (m_interleaved != 0 && m_rtpServer != nullptr && m_rtpServer->GetStatus() == -2) {
        KXWLogPrint(kLogModule, 2, "RTSP: rtp over tcp error: send fail\n");
        return -4;
    }
    // With a full buffer nothing is read, and ReadRequest makes room by consuming or discarding
    // bytes.
    if (KXWByteBufferFreeSpace(&m_recv) > 0) {
        const int received = RecvByteBuffer(&m_recv);
        // These results end the session. With any other, the step goes on with the bytes that are
        // already buffered, since a request may still wait there from an earlier read.
        if (received == -1 || received == -2107 || received == -4) {
            return -1;
        }
    }
    if (KXWByteBufferGetPos(&m_recv) == 0) {
        return 0;
    }
    // Refreshed before parsing, because the 400 for an unreadable request carries the date too.
    FormatDate(m_date, sizeof(m_date));
    const int read = ReadRequest();
    // m_lastRequest is not renewed here, nor for a method refused below, so a client that sends
    // only such requests still runs into the timeout.
    if (read == -1) {
        KXWLogPrint(kLogModule, 2, "RTSP: %d receive invalid RTSP Msg\n", m_index);
        ReplyBadRequest();
        return 0;
    }
    if (read == -11) {
        return 0;
    }
    // An interleaved frame or an unknown method gets no reply, but it counts as a sign of life.
    if (m_kind < 0) {
        m_lastRequest = now();
        return 0;
    }
    if (IsMethodAllowed() == 0) {
        KXWLogPrint(kLogModule, 2, "RTSP: %d receive invalid method, current state %d\n", m_index,
                    m_state);
        ReplyBadRequest();
        return 0;
    }
    m_lastRequest = now();
    switch (m_kind) {
        case KX_RTSP_OPTIONS: {
            KXWLogPrint(kLogModule, 1, "RTSP: %d receive OPTION, current state %d\n", m_index,
                        m_state);
            const int n = std::snprintf(
                m_reply, sizeof(m_reply),
                "RTSP/1.0 %s OK\r\nCSeq: %u\r\nDate: %s\r\nPublic: OPTIONS, DESCRIBE, SETUP, "
                "TEARDOWN, PLAY, GET_PARAMETER, SET_PARAMETER\r\n\r\n",
                "200", m_cseq, m_date);
            return SendReply(n) == 0 ? 0 : -1;
        }
        case KX_RTSP_DESCRIBE:
            KXWLogPrint(kLogModule, 1, "RTSP: %d receive DESCRIBE, current state %d\n", m_index,
                        m_state);
            return HandleDescribe();
        case KX_RTSP_SETUP: {
            KXWLogPrint(kLogModule, 1, "RTSP: %d receive SETUP, current state %d\n", m_index,
                        m_state);
            const int result = HandleSetup();
            // HandleSetup's 1 for a repeated track must not reach Run as anything but success.
            return result > 0 ? 0 : result;
        }
        case KX_RTSP_PLAY:
            KXWLogPrint(kLogModule, 1, "RTSP: %d receive PLAY, current state %d\n", m_index,
                        m_state);
            return HandlePlay();
        case KX_RTSP_GET_PARAMETER: {
            KXWLogPrint(kLogModule, 3, "RTSP: %d receive GET_PARAMETER, current state %d\n",
                        m_index, m_state);
            KXWLogPrint(kLogModule, 3, "RTSP: reply GET_PARAMETER\n");
            // The final CR LF after the blank line is the body, which is why Content-Length is 2.
            const int n = std::snprintf(m_reply, sizeof(m_reply),
                                        "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\nSession: "
                                        "%s\r\nContent-Length: 2\r\n\r\n\r\n",
                                        m_cseq, m_date, m_sessionId);
            return SendReply(n) == 0 ? 0 : -1;
        }
        case KX_RTSP_SET_PARAMETER:
            KXWLogPrint(kLogModule, 1, "RTSP: receive SET_PARAMETER, current state %d\n", m_state);
            return ReplySimple("RTSP: reply SET_PARAMETER\n") == 0 ? 0 : -1;
        case KX_RTSP_TEARDOWN:
            KXWLogPrint(kLogModule, 1, "RTSP: %d receive TEARDOWN, current state %d\n", m_index,
                        m_state);
            // The result of the reply is ignored because the session ends either way; -5 makes Run
            // report it, and the tracks are released when the owner calls CloseSession.
            ReplySimple("RTSP: reply TEARDOWN\n");
            m_state = kInitial;
            return -5;
        default:
            return 0;
    }
}

// ---- KXRTSPSERVER ----

KXRTSPSERVER::KXRTSPSERVER(int port)
    : KXTCPSERVER(port, 1),
      m_port(port),
      m_serverAddress{},
      m_sessions{},
      m_sessionCount(0),
      m_requestQueue{},
      m_replyQueue{},
      m_executor(1),
      m_virtualIFrame(0),
      m_random(static_cast<uint32_t>(std::time(nullptr))),
      m_clock(&tickClock) {
    DetectServerAddress();
    SetClientThreadRoutine(&KXRTSPSERVERSESSION::Run);
    // Not in overwrite mode: a full queue refuses the message, and Run depends on that when it
    // offers its end message again.
    KXWMsgQueueInit(1, 0, kRequestQueueCapacity, kQueuePayload, &m_requestQueue);
    // Overwrite mode, so that a session taking its answer out of order leaves the answers of
    // the other sessions in place.
    KXWMsgQueueInit(1, 1, kReplyQueueCapacity, kQueuePayload, &m_replyQueue);
}

KXRTSPSERVER::~KXRTSPSERVER() {
    // The listener stops first: a client accepted after the sessions were closed would keep a
    // thread running on the queues destroyed below.
    if (IsRunning() != 0) {
        KXTCPSERVER::StopThread();
    }
    CloseAllSessions();
    KXWMsgQueueDestroy(&m_requestQueue);
    KXWMsgQueueDestroy(&m_replyQueue);
    // The sessions closed above have unregistered their RTP servers by now, so the executor stops
    // without them.
    m_executor.StopAndJoin();
}

int KXRTSPSERVER::DetectServerAddress() {
    char addresses[KXW_IP_TEXT_SIZE * 4] = {};
    if (KXWGetLocalAddresses(addresses, nullptr, 4) <= 0) {
        KXWLogPrint(kLogModule, 3, "Failed to get Server IP!\n");
        m_serverAddress[0] = '\0';
        return -1;
    }
    // Only the first of up to four addresses is copied. It goes into the SDP and the URLs of the
    // replies; sessions take their copy when they are accepted.
    std::snprintf(m_serverAddress, sizeof(m_serverAddress), "%s", addresses);
    return 0;
}

// Prefers the port actually bound over the one asked for, since sessions write it into their reply
// URLs.
int KXRTSPSERVER::GetPort() const {
    const int bound = GetListenPort();
    return bound > 0 ? bound : m_port;
}

int KXRTSPSERVER::Start() {
    int result = 0;
    if (OpenSocket() != 0) {
        KXWLogPrint(kLogModule, 2, "error : RTSP socket init fail\n");
        result = -1;
    }
    if (StartThread() != 0) {
        KXWLogPrint(kLogModule, 2, "error : can not start listen thread\n");
        result = -1;
    }
    return result;
}

int KXRTSPSERVER::Stop() {
    // No accept may come between closing the sessions and stopping the listener, or its session
    // would outlive the stop.
    const int result = KXTCPSERVER::StopThread();
    CloseAllSessions();
    return result;
}

// The pointer stays good only until CloseSession deletes the session, so a caller must not keep it
// across a close.
KXRTSPSERVERSESSION* KXRTSPSERVER::GetSession(int32_t index) const {
    if (index < 0 || index >= kRtspServerMaxSessions) {
        return nullptr;
    }
    return m_sessions[index].load();
}

// Sets up a session for a new connection and starts its thread. On -1 the caller closes the
// socket, so no path that returns -1 may have closed it here.
int KXRTSPSERVER::OnAccept(int socket, const char* ipText) {
    KXWLogPrint(kLogModule, 1, "New client accessing: %s sock %d\n", ipText, socket);
    int32_t slot = -1;
    if (m_sessionCount.load() < kRtspServerMaxSessions) {
        for (int32_t i = 0; i < kRtspServerMaxSessions; ++i) {
            if (m_sessions[i].load() == nullptr) {
                slot = i;
                break;
            }
        }
    }
    if (slot < 0) {
        KXWLogPrint(kLogModule, 2, "Too much clients, reject\n");
        return -1;
    }
    auto* session = new (std::nothrow) KXRTSPSERVERSESSION(socket);
    if (session == nullptr) {
        KXWLogPrint(kLogModule, 2, "No sufficient memory\n");
        return -1;
    }
    // These fields are written before the thread starts, and Run reads the session only from then
    // on.
    session->m_index = slot;
    session->m_running = 1;
    std::snprintf(session->m_peerAddress, sizeof(session->m_peerAddress), "%s", ipText);
    session->m_requestQueue = &m_requestQueue;
    session->m_replyQueue = &m_replyQueue;
    session->m_executor = &m_executor;
    session->m_clock = m_clock;
    session->m_mediaInfo.Init();
    std::snprintf(session->m_serverAddress, sizeof(session->m_serverAddress), "%s",
                  m_serverAddress);
    session->m_serverPort = GetPort();
    session->m_mediaInfo.SetServerAddress(m_serverAddress);
    session->m_mediaInfo.SetVirtualIFrame(m_virtualIFrame);
    std::snprintf(session->m_sessionId, sizeof(session->m_sessionId), "%08X",
                  static_cast<unsigned>(m_random() & 0x7FFF));
    // The session thread must come back from a read with nothing to deliver, or it could not
    // notice that m_running was cleared.
    session->SetNonBlocking(1);
    session->SetKeepAlive(kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds);
    session->SetSendBufferSize(kSendBufferBytes);
    KXWMutexLock(&session->m_startGate);
    if (KXWThreadStart(GetClientThreadRoutine(), session, 0, &session->m_thread) != 0) {
        // The gate must be open before the delete below, whose destructor destroys the mutex.
        KXWMutexUnlock(&session->m_startGate);
        KXWLogPrint(kLogModule, 2, "Fail to create thread for client\n");
        // The base closes the socket on -1; the session must not close it a second time.
        session->SetSocket(-1);
        delete session;
        return -1;
    }
    // Put in its slot only now that its thread handle is written: the owner may close the
    // session the moment it sees it, and a join before the handle exists fails, leaving the slot
    // to a thread that was already told to stop and never reports its end. Counted before its
    // thread runs past the gate: the session may answer a request at once, and the count must
    // already include it by then.
    m_sessions[slot] = session;
    ++m_sessionCount;
    KXWMutexUnlock(&session->m_startGate);
    KXWLogPrint(kLogModule, 2, "Accept client with iSessionID %d\n", slot);
    return 0;
}

// Ends one session and frees its slot: stop and join the thread, detach the RTP server from the
// executor, then delete. It returns 0 for an empty slot too. It must not run on the session's own
// thread, which would wait for itself.
int KXRTSPSERVER::CloseSession(int32_t index) {
    if (index < 0 || index >= kRtspServerMaxSessions) {
        return -1;
    }
    KXWLogPrint(kLogModule, 1, "CloseSession called, %dth in %d\n", index, m_sessionCount.load());
    KXRTSPSERVERSESSION* session = m_sessions[index].load();
    if (session == nullptr) {
        return 0;
    }
    // Run, WaitForOwner and the wait in SendReply look at this flag, so the join below normally
    // takes little more than one step.
    session->m_running = 0;
    if (KXWThreadJoin(&session->m_thread) != 0) {
        // Nothing has been freed at this point; the session keeps its slot and the close can be
        // tried again.
        return -1;
    }
    if (RTPSERVER* rtp = session->m_rtpServer) {
        // Held from the first Unregister through Release, so that the sender does not step the RTP
        // server while it is being taken apart. After the unlock the executor no longer has it,
        // and it can be deleted.
        m_executor.Lock();
        // The kind is still the one HandlePlay registered with, because DESCRIBE, which sets it,
        // is refused once the session has left its initial state.
        m_executor.Unregister(session->m_streamKind == 1 ? 1 : 0, rtp);
        if (rtp->HasTrack(0) != 0) {
            m_executor.Unregister(kRtpServerSourceAudio, rtp);
        }
        rtp->SetPlaying(0);
        rtp->Release();
        m_executor.Unlock();
        delete rtp;
        session->m_rtpServer = nullptr;
    }
    delete session;
    // Emptied after the delete: OnAccept looks for a null entry and so cannot reuse the slot while
    // the old session is being freed.
    m_sessions[index] = nullptr;
    --m_sessionCount;
    KXWLogPrint(kLogModule, 1, "Session %d closed, %d remaining\n", index, m_sessionCount.load());
    return 0;
}

int KXRTSPSERVER::CloseAllSessions() {
    int result = 0;
    for (int32_t i = 0; i < kRtspServerMaxSessions; ++i) {
        // A session that fails to close does not stop the loop; the others are still closed and
        // the failure shows in the result.
        if (m_sessions[i].load() != nullptr && CloseSession(i) != 0) {
            result = -1;
        }
    }
    return result;
}

// To be called before the owner answers the media query, since HandleDescribe builds the SDP right
// after that answer.
int KXRTSPSERVER::SetSessionMediaInfo(int32_t index, const RTSPMEDIAINFO* info) {
    KXRTSPSERVERSESSION* session = GetSession(index);
    if (session == nullptr || info == nullptr) {
        return -1;
    }
    RTSPMEDIAINFO& target = session->m_mediaInfo;
    // Copied field by field, so that the server address and the virtual I-frame setting from
    // OnAccept stay in place.
    std::memcpy(target.videoEncoding, info->videoEncoding, sizeof(target.videoEncoding));
    target.videoClockRate = info->videoClockRate;
    std::memcpy(target.paramSets, info->paramSets, sizeof(target.paramSets));
    std::memcpy(target.audioEncoding, info->audioEncoding, sizeof(target.audioEncoding));
    target.audioClockRate = info->audioClockRate;
    target.audioChannels = info->audioChannels;
    return 0;
}

// Gives the tracks the rings they send from; the owner calls it before it answers the attach
// message of HandlePlay. Before the first SETUP there is no RTP server and the result is -1.
int KXRTSPSERVER::SetSessionFrameSources(int32_t index, int32_t flags, MBUFFER* audioRing,
                                         MBUFFER* videoRing) {
    KXRTSPSERVERSESSION* session = GetSession(index);
    if (session == nullptr || session->m_rtpServer == nullptr) {
        return -1;
    }
    RTPSERVER* rtp = session->m_rtpServer;
    // The sender may be stepping the server already when the owner attaches again.
    m_executor.Lock();
    // A ring is set only when its bit is given and the track exists; flags of 3 on a session with
    // video alone set the video ring and still return 0.
    if ((flags & 2) != 0 && rtp->HasTrack(1) != 0) {
        rtp->SetFrameRing(1, videoRing);
    }
    if ((flags & 1) != 0 && rtp->HasTrack(0) != 0) {
        rtp->SetFrameRing(0, audioRing);
    }
    m_executor.Unlock();
    return 0;
}
