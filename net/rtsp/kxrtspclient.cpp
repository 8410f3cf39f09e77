/*
 * Writes RTSP requests into one fixed buffer and takes replies and interleaved packets out of
 * another. Each Build method writes a request line, and AppendRequestHeaders adds the header
 * fields and body from members. ParseResponse stores the session id, base URL, track ids and
 * challenge in members that later requests use, so a DESCRIBE reply has to be parsed before SETUP
 * can name a track. While media shares the connection, ReceiveInterleaved fills the buffer, and
 * processFrames hands packets to the sink or receiver and replies to ParseResponse. A packet
 * without room stays in the buffer, and reading pauses until it is taken or its time runs out.
 */
#include "net/rtsp/kxrtspclient.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "net/rtsp/kxrtspsessionreceiver.h"
#include "net/rtsp/kxrtsptext.h"
#include "util/net/kxtcpclient.h"
#include "util/crypto/kxwbase64.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/net/kxwnetutil.h"

using namespace rtsptext;

namespace {

constexpr int32_t kAuthorizationSize = 512;
constexpr int32_t kJsonBodySize = 512;
constexpr size_t kSessionIdSize = 64;
// ParseResponse steps over this text by its length of eight, written there as a plain number, so
// the two must stay in step.
constexpr std::string_view kRtspVersion = "RTSP/1.0";

// The result is a view into the buffer, not a copy. It is stale as soon as the buffer is cut,
// compacted or refilled, so whatever must outlast that is copied out first.
std::string_view readable(const KXWByteBuffer& buffer) {
    if (buffer.data == nullptr || buffer.pos < 0 || buffer.pos >= buffer.end) {
        return {};
    }
    return {reinterpret_cast<const char*>(buffer.data) + buffer.pos,
            static_cast<size_t>(buffer.end - buffer.pos)};
}

// Splits at the first colon only, so a value with colons of its own, such as the URL in
// Content-Base, stays whole. A line without a colon gives an empty value.
std::string_view afterColon(std::string_view line) {
    const size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{}
                                           : skipBlanks(line.substr(colon + 1));
}

// "%d-%d" after the parameter's equals sign.
void parsePortPair(std::string_view parameter, int32_t* first, int32_t* second) {
    const size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    std::string_view rest = skipBlanks(parameter.substr(equals + 1));
    uint64_t a = 0;
    uint64_t b = 0;
    if (!parseUnsigned(&rest, &a) || a > 0xFFFF) {
        return;
    }
    *first = static_cast<int32_t>(a);
    // The second port is optional: "5000" sets only the first, and "5000-70000" also sets only the
    // first because 70000 is above 65535. Whatever is not set keeps its earlier value.
    if (!rest.empty() && rest[0] == '-') {
        rest.remove_prefix(1);
        if (parseUnsigned(&rest, &b) && b <= 0xFFFF) {
            *second = static_cast<int32_t>(b);
        }
    }
}

}  // namespace

KX_RTSPCLIENT::KX_RTSPCLIENT(const char* url, RTPEXECUTOR* executor)
    : url_(url != nullptr ? url : ""),
      requestData_(kRtspRequestSize),
      receiveData_(kRtspReceiveSize),
      tcp_(std::make_unique<KX_TCPCLIENT>()),
      executor_(executor) {
    // Both buffers point into the vectors' storage, so requestData_ and receiveData_ must not be
    // resized while the client lives.
    KXWByteBufferInit(requestData_.data(), 0, 0, kRtspRequestSize, &request_);
    KXWByteBufferInit(receiveData_.data(), 0, 0, kRtspReceiveSize, &receiveBuffer_);
    char redacted[512];
    KXWLogRedactUrl(url_.c_str(), redacted, sizeof(redacted));
    KXWLogPrint(kLogModule, 3, "Construct KX_RTSPCLIENT %s\n", redacted);

    // The host is held at the URL's own length, so DNS names of any length pass through to
    // the TCP client (which takes names of up to 127 characters).
    // "user:password@" in front of the host is not part of the name to connect to.
    std::string target = url_;
    const size_t scheme = target.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = target.find('@', authority);
    // An '@' behind the first slash belongs to the path and stays. Without a slash, find gives
    // npos, which is larger than any position, so the test still holds. With the authority at 7
    // and the '@' at 10, four characters are erased, the '@' included.
    if (at != std::string::npos && at < target.find('/', authority)) {
        target.erase(authority, at + 1 - authority);
    }
    std::vector<char> host(target.size() + 1, '\0');
    int port = 554;
    if (KXWParseRtspUrl(host.data(), static_cast<int>(host.size()), &port, nullptr, 0,
                        target.c_str()) == 0) {
        host_ = host.data();
    }
    port_ = port > 0 && port <= 0xFFFF ? port : 554;
    // A URL without a usable host is only logged here; the object is still constructed. Init is
    // not called when the host is empty.
    if (host_.empty() || tcp_->Init(host_.c_str(), port_) != KXNET_OK) {
        KXWLogPrint(kLogModule, 2, "RTSP url has no usable host: %s\n", redacted);
    }
    tcp_->SetConnectTimeout(connectTimeoutMs_);
    tcp_->SetRecvTimeout(-1, kRtspIdleTimeoutMs);
    // The default factory captures this object's address and reads executor_ only when it is
    // called, so the client must stay at the same address while the factory can be used.
    factory_ = [this](int32_t overTcp, int32_t mask) {
        return MakeRtspSessionReceiver(executor_, overTcp, mask);
    };
}

KX_RTSPCLIENT::~KX_RTSPCLIENT() {
    char redacted[512];
    KXWLogRedactUrl(url_.c_str(), redacted, sizeof(redacted));
    KXWLogPrint(kLogModule, 3, "Destruct KX_RTSPCLIENT %s\n", redacted);
    // A receiver still receiving on its own thread is stopped before it goes.
    stopReceiver();
    receiver_.reset();
    if (tcp_) {
        tcp_->Close();
    }
}

void KX_RTSPCLIENT::SetUserInfo(const char* user, const char* password) {
    user_ = user != nullptr ? user : "";
    password_ = password != nullptr ? password : "";
}

// Any track other than 0 counts as video. processFrames takes this channel for the track's data
// and the next one up for its control packets; a negative channel matches nothing.
void KX_RTSPCLIENT::SetInterleavedChannel(int32_t track, int32_t channel) {
    tracks_[track == 0 ? 0 : 1].interleavedChannel = channel;
}

// BuildSetup sends this text as the value of the Transport field. Null or empty text leaves the
// field out.
void KX_RTSPCLIENT::SetTrackTransport(int32_t track, const char* transport) {
    trackTransport_[track == 0 ? 0 : 1] = transport != nullptr ? transport : "";
}

// The text stays set and goes with each GET_PARAMETER that has no body_ of its own, until it is
// replaced.
void KX_RTSPCLIENT::SetRequestBody(const char* body) {
    jsonRequest_ = body != nullptr ? body : "";
}

// Puts bytes into the receive buffer without the socket, all or none: -1 for bad arguments, -4
// when they do not fit. Compacting first turns bytes already consumed into room at the end. Null
// data is accepted when the length is zero.
int KX_RTSPCLIENT::AppendReceived(const void* data, int32_t length) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        return -1;
    }
    KXWByteBufferCompact(&receiveBuffer_);
    if (length > receiveBuffer_.size - receiveBuffer_.end) {
        return -4;
    }
    if (length > 0) {
        std::memcpy(receiveBuffer_.data + receiveBuffer_.end, data, static_cast<size_t>(length));
    }
    receiveBuffer_.end += length;
    return 0;
}

// ---- Requests ----

int KX_RTSPCLIENT::append(const char* format, ...) {
    if (requestOverflow_) {
        return -1;
    }
    const int32_t room = KXWByteBufferFreeSpace(&request_);
    char* at = reinterpret_cast<char*>(KXWByteBufferCurrent(&request_));
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(at, static_cast<size_t>(room), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without the terminator. With room for 10,
    // a text of 9 fits and one of 10 has been cut. The flag then makes later appends do nothing,
    // so callers can write a whole request and check once at the end.
    if (n < 0 || n >= room) {
        requestOverflow_ = true;
        return -1;
    }
    KXWByteBufferAdvance(n, &request_);
    return 0;
}

int KX_RTSPCLIENT::beginRequest(const char* format, const char* a, const char* b, int32_t trackId) {
    KXWByteBufferRewind(&request_);
    request_.end = 0;
    requestOverflow_ = false;
    // A null `b` marks a format with a single "%s". Otherwise trackId is passed as well, and
    // printf ignores it where the format has no place for it.
    if (b == nullptr) {
        return append(format, a);
    }
    return append(format, a, b, trackId);
}

int KX_RTSPCLIENT::BuildDescribe() {
    beginRequest("%s %s RTSP/1.0\r\n", "DESCRIBE", url_.c_str(), 0);
    return AppendRequestHeaders(KX_RTSP_DESCRIBE, 0, 0);
}

// `kind` is 1 for audio and 2 for video, and the track index is one less. The track id and control
// prefix come from the parsed SDP, the base URL from Content-Base, so both must be there before
// this is called.
int KX_RTSPCLIENT::BuildSetup(int32_t kind) {
    if (kind != 1 && kind != 2) {
        return -1;
    }
    const int32_t track = kind == 1 ? 0 : 1;
    transport_ = trackTransport_[track];
    const int32_t trackId = kind == 1 ? sdp_.audioTrackId : sdp_.videoTrackId;
    KXWByteBufferRewind(&request_);
    request_.end = 0;
    requestOverflow_ = false;
    append("SETUP %s%s%d RTSP/1.0\r\n", baseUrl_.c_str(), sdp_.controlPrefix, trackId);
    const int result = AppendRequestHeaders(KX_RTSP_SETUP, 0, 0);
    // AppendRequestHeaders writes transport_ into any request while it is set, so it is cleared
    // here to keep it out of the PLAY that follows.
    transport_.clear();
    return result;
}

int KX_RTSPCLIENT::BuildPlay(double startTime, float scale) {
    beginRequest("PLAY %s RTSP/1.0\r\n", baseUrl_.c_str(), nullptr, 0);
    return AppendRequestHeaders(KX_RTSP_PLAY, startTime, scale);
}

int KX_RTSPCLIENT::BuildPause() {
    beginRequest("PAUSE %s RTSP/1.0\r\n", baseUrl_.c_str(), nullptr, 0);
    return AppendRequestHeaders(KX_RTSP_PAUSE, 0, 0);
}

int KX_RTSPCLIENT::BuildGetParameter() {
    beginRequest("GET_PARAMETER %s RTSP/1.0\r\n", baseUrl_.c_str(), nullptr, 0);
    // A body already in body_ goes first; the text from SetRequestBody is the fallback. Length,
    // type and body_ are cleared after building, whether it worked or not, so the next request
    // does not announce a body it lacks.
    if (body_.empty()) {
        body_ = jsonRequest_;
    }
    if (!body_.empty()) {
        contentLength_ = static_cast<int32_t>(body_.size());
        contentType_ = "application/json";
    }
    const int result = AppendRequestHeaders(KX_RTSP_GET_PARAMETER, 0, 0);
    contentLength_ = 0;
    contentType_.clear();
    body_.clear();
    return result;
}

int KX_RTSPCLIENT::BuildOptions() {
    beginRequest("%s %s RTSP/1.0\r\n", "OPTIONS", url_.c_str(), 0);
    return AppendRequestHeaders(KX_RTSP_OPTIONS, 0, 0);
}

int KX_RTSPCLIENT::BuildTeardown() {
    // TEARDOWN can be built before any reply has given a base URL; the original URL is used then.
    beginRequest("TEARDOWN %s RTSP/1.0\r\n", baseUrl_.empty() ? url_.c_str() : baseUrl_.c_str(),
                 nullptr, 0);
    return AppendRequestHeaders(KX_RTSP_TEARDOWN, 0, 0);
}

// Writes everything behind the request line, and returns 0 only when the request is complete.
// Authorization is worked out first, so a missing or repeated answer ends the call before any
// field is written. The CSeq number is used up only by a request that succeeds.
int KX_RTSPCLIENT::AppendRequestHeaders(int32_t method, double startTime, float scale) {
    const char* methodName = RtspMethodName(method);
    if (methodName == nullptr) {
        return -1;
    }
    char authorization[kAuthorizationSize] = {};
    if (authScheme_ == kRtspAuthDigest) {
        if (digest_ == nullptr) {
            KXWLogPrint(kLogModule, 2, "%s: no Digest answer available\n", methodName);
            return -1;
        }
        if (digest_(methodName, authorization, kAuthorizationSize, challenge_.c_str(),
                    user_.c_str(), password_.c_str(), url_.c_str()) < 0) {
            return -1;
        }
        authorization[kAuthorizationSize - 1] = '\0';
    } else if (authScheme_ == kRtspAuthBasic) {
        const std::string credentials = user_ + ":" + password_;
        const auto n = static_cast<int32_t>(credentials.size());
        // Base64 turns each 3 bytes, or part of them, into 4 characters, and one more is kept for
        // the terminator. For "user:password" of 381 bytes that is 509, which fits in 512; for 382
        // it is 513, which is refused.
        if ((n + 2) / 3 * 4 + 1 > kAuthorizationSize ||
            KXWBase64Encode(credentials.data(), n, authorization) < 0) {
            return -1;
        }
    }
    // An answer equal to the last one sent would be rejected again, so the request fails here
    // instead of repeating a 401 without end. A Digest answer to a new challenge differs and
    // passes, while Basic gives the same text as long as user and password stay the same.
    if (authScheme_ != kRtspAuthNone && lastAuthorization_ == authorization) {
        KXWLogPrint(kLogModule, 2, "DESCRIBE: already send auth info, but auth fail\n");
        return -1;
    }

    append("CSeq: %u\r\n", cseq_);
    // A start time of 12.5 gives "npt=12.500-", open at the end. Zero leaves the field out, so
    // PLAY then names no position of its own.
    if (startTime > 0) {
        append("Range: npt=%.3lf-\r\n", startTime);
    }
    if (method == KX_RTSP_PLAY && scale != 0) {
        append("Scale: %.2f\r\n", static_cast<double>(scale));
    }
    // The tables hold pointers to the members, so nothing is copied and each field has its current
    // value. Empty ones are left out.
    const std::pair<const char*, const std::string*> early[] = {
        {"Cookie", &cookie_},
        {"Accept", &accept_},
        {"Accept-Encoding", &acceptEncoding_},
        {"Accept-Language", &acceptLanguage_},
    };
    for (const auto& [name, value] : early) {
        if (!value->empty()) {
            append("%s: %s\r\n", name, value->c_str());
        }
    }
    if (authScheme_ != kRtspAuthNone) {
        append("Authorization: %s %s\r\n", authScheme_ == kRtspAuthBasic ? "Basic" : "Digest",
               authorization);
        lastAuthorization_ = authorization;
    }
    if (bandwidth_ != 0) {
        append("Bandwidth: %u\r\n", bandwidth_);
    }
    if (blocksize_ != 0) {
        append("Blocksize: %u\r\n", blocksize_);
    }
    const std::pair<const char*, const std::string*> late[] = {
        {"Cache-Control", &cacheControl_},
        {"Conference", &conference_},
        {"From", &from_},
        {"Proxy-Authorization", &proxyAuthorization_},
        {"Proxy-Require", &proxyRequire_},
        {"Range", &range_},
        {"Referer", &referer_},
        {"Session", &session_},
        {"Transport", &transport_},
    };
    for (const auto& [name, value] : late) {
        if (!value->empty()) {
            append("%s: %s\r\n", name, value->c_str());
        }
    }
    for (const std::string& line : freeLines_) {
        if (!line.empty()) {
            append("%s\r\n", line.c_str());
        }
    }
    if (contentLength_ > 0) {
        append("Content-Length: %d\r\n", contentLength_);
    }
    if (!contentType_.empty()) {
        append("Content-Type: %s\r\n", contentType_.c_str());
    }
    if (!userAgent_.empty()) {
        append("User-Agent: %s\r\n", userAgent_.c_str());
    }
    append("\r\n");
    // The body follows the blank line directly. contentLength_ has to match the text chosen here,
    // since the server counts on it to find the end of the request.
    if (contentLength_ > 0) {
        append("%s", !body_.empty() ? body_.c_str() : body2_.c_str());
    }
    // A cut request is emptied rather than left in the buffer, so that no partial text can be
    // sent. cseq_ stays as it was for the next request.
    if (requestOverflow_) {
        KXWLogPrint(kLogModule, 2, "%s: request longer than %d bytes\n", methodName,
                    kRtspRequestSize);
        KXWByteBufferRewind(&request_);
        request_.end = 0;
        return -1;
    }
    KXWByteBufferFlip(&request_);
    ++cseq_;
    return 0;
}

// ---- Responses ----

void KX_RTSPCLIENT::parseRtpInfo(std::string_view value) {
    const std::string_view prefix = sdp_.controlPrefix;
    // An empty prefix would be found at any position, so no track could be told from it.
    if (prefix.empty()) {
        return;
    }
    // Two passes, one for each track. Each pass cuts off what it has read, so the second search
    // finds the next track's entry. The ids are compared with the SDP's, which must have been
    // parsed before.
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = value.find(prefix);
        if (at == std::string_view::npos) {
            return;
        }
        value.remove_prefix(at + prefix.size());
        uint64_t trackId = 0;
        if (!parseUnsigned(&value, &trackId)) {
            continue;
        }
        uint64_t sequence = 0;
        uint64_t timestamp = 0;
        bool haveSequence = false;
        bool haveTimestamp = false;
        at = value.find("seq");
        if (at != std::string_view::npos) {
            value.remove_prefix(at + 3);
            value = skipBlanks(value, true);
            haveSequence = parseUnsigned(&value, &sequence);
        }
        at = value.find("rtptime");
        if (at != std::string_view::npos) {
            value.remove_prefix(at + 7);
            value = skipBlanks(value, true);
            haveTimestamp = parseUnsigned(&value, &timestamp);
        }
        TrackState* track = nullptr;
        if (static_cast<int64_t>(trackId) == sdp_.videoTrackId) {
            track = &tracks_[1];
        } else if (static_cast<int64_t>(trackId) == sdp_.audioTrackId) {
            track = &tracks_[0];
        }
        if (track != nullptr) {
            // A value that was not given leaves the track's earlier one. The masks keep RTP's
            // field widths, 16 bits for the sequence and 32 for the timestamp: a sequence of 65537
            // is stored as 1.
            if (haveSequence) {
                track->rtpInfoSequence = static_cast<int32_t>(sequence & 0xFFFF);
            }
            if (haveTimestamp) {
                track->rtpInfoTimestamp = static_cast<int64_t>(timestamp & 0xFFFFFFFFu);
            }
        }
    }
}

void KX_RTSPCLIENT::parseTransport(std::string_view value, int32_t kind) {
    // Replies parsed with kind 0, such as those between interleaved packets, do not touch any
    // track's ports.
    if (kind != 1 && kind != 2) {
        return;
    }
    TrackState& track = tracks_[kind == 1 ? 0 : 1];
    // Takes one parameter per round, up to the next semicolon; the last round has none and empties
    // the value. Parameters other than these three are passed over.
    while (!value.empty()) {
        const size_t semicolon = value.find(';');
        const std::string_view parameter = skipBlanks(value.substr(0, semicolon));
        value =
            semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
        if (startsWithNoCase(parameter, "client_port")) {
            parsePortPair(parameter, &track.clientRtpPort, &track.clientRtcpPort);
        } else if (startsWithNoCase(parameter, "server_port")) {
            parsePortPair(parameter, &track.serverRtpPort, &track.serverRtcpPort);
        } else if (startsWithNoCase(parameter, "ssrc")) {
            const size_t equals = parameter.find('=');
            if (equals != std::string_view::npos) {
                std::string_view hex = skipBlanks(parameter.substr(equals + 1));
                uint64_t ssrc = 0;
                if (parseHex(&hex, &ssrc)) {
                    track.ssrc = static_cast<uint32_t>(ssrc);
                }
            }
        }
    }
}

// Called once per header line, in the order received. Names are compared by their beginning and
// without regard to case, and a line that matches nothing is ignored.
void KX_RTSPCLIENT::parseHeaderLine(std::string_view line, int32_t kind) {
    if (startsWithNoCase(line, "Content-Base")) {
        baseUrl_ = std::string(afterColon(line));
    } else if (startsWithNoCase(line, "Content-Length")) {
        std::string_view value = afterColon(line);
        uint64_t length = 0;
        if (parseUnsigned(&value, &length)) {
            // Too large a length is held at the 32-bit maximum. A plain cast would wrap it to a
            // small number, and the reply would seem complete too early.
            responseContentLength_ =
                length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
        }
    } else if (startsWithNoCase(line, "Content-Type: ")) {
        copyBounded(line.substr(14), responseContentType_, sizeof(responseContentType_));
    } else if (startsWithNoCase(line, "RTP-Info")) {
        parseRtpInfo(afterColon(line));
    } else if (startsWithNoCase(line, "Session")) {
        // Only the colon and blanks go: an id may itself start with "$-_.+" (servers that
        // draw ids from those characters answer 454 to a cut id).
        std::string_view value = afterColon(line);
        // "1234;timeout=60" leaves "1234". An empty id or one of 64 characters or more is ignored
        // and the earlier id stays. The stored id goes into the Session field of later requests.
        value = value.substr(0, value.find(';'));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        if (!value.empty() && value.size() < kSessionIdSize) {
            sessionId_ = std::string(value);
            session_ = sessionId_;
        }
    } else if (startsWithNoCase(line, "Transport")) {
        parseTransport(afterColon(line), kind);
    } else if (startsWithNoCase(line, "WWW-Authenticate")) {
        const std::string_view scheme = afterColon(line);
        // Digest wins over Basic whichever line comes first. The whole line is kept, field name
        // included, because that is what digest_ is given as the challenge.
        if (startsWithNoCase(scheme, "Digest")) {
            authScheme_ = kRtspAuthDigest;
            challenge_ = std::string(line);
        } else if (startsWithNoCase(scheme, "Basic") && authScheme_ != kRtspAuthDigest) {
            authScheme_ = kRtspAuthBasic;
        }
    }
}

void KX_RTSPCLIENT::HandleSdpBody(KXWByteBuffer* body) {
    // Only the first description counts; a later one would replace track ids that are already in
    // use.
    if (sdpParsed_) {
        return;
    }
    sdp_.Reset();
    SdpParse(body, &sdp_);
    // Bit 1 stands for audio and bit 2 for video; a track id of 0 means the description has no
    // such track. With both present and a mediaMask_ of 2, 3 & 2 leaves only video to set up.
    setupMask_ = ((sdp_.audioTrackId != 0 ? 1 : 0) | (sdp_.videoTrackId != 0 ? 2 : 0)) & mediaMask_;
    sdpParsed_ = 1;
}

// Consumes nothing until the header and the whole announced body are there, and returns
// kRtspResultIncomplete meanwhile. The next call then parses the same header again, so storing a
// header field must bear repeating. `kind` tells parseTransport which track the reply belongs to.
int KX_RTSPCLIENT::ParseResponse(int32_t kind) {
    // Cleared for each reply, so AppendRequestHeaders sends an Authorization field only when the
    // reply parsed last asked for one.
    authScheme_ = kRtspAuthNone;
    responseContentLength_ = 0;
    responseContentType_[0] = '\0';
    const std::string_view text = readable(receiveBuffer_);
    if (text.size() < kRtspVersion.size()) {
        return kRtspResultIncomplete;
    }
    if (text.substr(0, kRtspVersion.size()) != kRtspVersion) {
        return -1;
    }
    const size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return kRtspResultIncomplete;
    }

    // The last header line keeps its line end, so the searches for "\r\n" below find one for every
    // line, the status line included.
    const std::string_view headers = text.substr(0, headerEnd + 2);
    size_t lineEnd = headers.find("\r\n");
    const std::string_view statusLine = skipBlanks(headers.substr(0, lineEnd).substr(8));
    copyBounded(statusLine.substr(0, 3), status_, sizeof(status_));
    int32_t code = 0;
    // `code` stays 0 for success: 200 gives 0, while 404 gives 404 and a result of -1.
    if (status_[0] == '1' || status_[0] == '3' || status_[0] == '4' || status_[0] == '5') {
        std::string_view digits = statusLine.substr(0, 3);
        uint64_t value = 0;
        parseUnsigned(&digits, &value);
        code = static_cast<int32_t>(value);
    }

    size_t at = lineEnd + 2;
    while (at < headers.size()) {
        lineEnd = headers.find("\r\n", at);
        const std::string_view line = headers.substr(at, lineEnd - at);
        parseHeaderLine(line, kind);
        at = lineEnd + 2;
    }

    const size_t bodyStart = headerEnd + 4;
    size_t consumed = bodyStart;
    int result = code == 0 ? 0 : -1;
    if (responseContentLength_ != 0) {
        // Past this test the length is no more than the bytes in the buffer, so the cast to
        // int32_t below cannot overflow.
        if (text.size() - bodyStart < responseContentLength_) {
            return kRtspResultIncomplete;
        }
        const int32_t bodyLength = static_cast<int32_t>(responseContentLength_);
        const std::string_view type = responseContentType_;
        if (startsWithNoCase(type, "application/sdp")) {
            // The description is read up to the announced length, not into what follows.
            KXWByteBuffer body{};
            KXWByteBufferInit(receiveBuffer_.data + receiveBuffer_.pos + bodyStart, 0, bodyLength,
                              bodyLength, &body);
            HandleSdpBody(&body);
        } else if (startsWithNoCase(type, "application/json")) {
            // Up to 511 bytes are kept. A longer body is logged and dropped, yet still counted as
            // consumed, so that the next reply begins at the right byte. With an error status the
            // text is stored but the result stays the error.
            if (bodyLength < kJsonBodySize) {
                jsonBody_ = std::string(text.substr(bodyStart, static_cast<size_t>(bodyLength)));
                if (code == 0) {
                    result = kRtspResultJsonBody;
                }
            } else {
                KXWLogPrint(kLogModule, 2, "JSON Response is too long, %d\n", bodyLength);
            }
        }
        consumed += static_cast<size_t>(bodyLength);
        responseContentLength_ = 0;
    }

    // The bytes after the reply move up to where it began, and are read from there next.
    const int32_t start = receiveBuffer_.pos;
    // The description and the JSON text must be taken before this, since the cut moves the bytes
    // under `text`. With the reply at 10, 120 bytes of header and 30 of body, the range 10 to 160
    // goes and reading goes on at 10.
    KXWByteBufferCut(start, start + static_cast<int32_t>(consumed), &receiveBuffer_);
    receiveBuffer_.pos = start;

    switch (code) {
        case 401:
            return kRtspResultUnauthorized;
        case 406:
        case 429:
            return kRtspResultRefused;
        case 503:
            return kRtspResultUnavailable;
        default:
            return result;
    }
}

// ---- Interleaved transport ----

bool KX_RTSPCLIENT::holdForRoom(int32_t track, int32_t length) {
    const bool room = sink_ != nullptr       ? sink_->HasRoomFor(track, length)
                      : receiver_ != nullptr ? receiver_->HasRoomFor(track, length)
                                             : true;
    if (room) {
        holding_ = false;
        holdSpent_ = false;
        return false;
    }
    if (holdSpent_) {
        return false;
    }
    // Over TCP nothing is lost on the way: the packet waits for its reader rather than being
    // dropped, and the connection is not read meanwhile.
    const uint64_t at = now();
    if (!holding_) {
        holding_ = true;
        heldSince_ = at;
    } else if (at - heldSince_ >= static_cast<uint64_t>(kRtspHoldLimitMs)) {
        // The receiver drops it, and says so in its log.
        holding_ = false;
        holdSpent_ = true;
        return false;
    }
    held_ = true;
    return true;
}

// Works through all complete packets and replies in the buffer and stops at the first incomplete
// or held one, leaving the read position on it. Returns -1 only when a reply can never be
// completed.
int KX_RTSPCLIENT::processFrames() {
    KXWByteBuffer* buffer = &receiveBuffer_;
    held_ = false;
    while (KXWByteBufferRemaining(buffer) >= kRtspInterleavedHeader) {
        if (buffer->data[buffer->pos] == kRtspInterleavedMagic) {
            int32_t channel = 0;
            int32_t length = 0;
            if (RtspPeekInterleaved(buffer, &channel, &length) != 1) {
                break;
            }
            // The packet is passed as a pointer into the receive buffer, valid only during the
            // call: the bytes are skipped afterwards and their space is used again.
            uint8_t* packet = buffer->data + buffer->pos + kRtspInterleavedHeader;
            const int32_t audio = tracks_[0].interleavedChannel;
            const int32_t video = tracks_[1].interleavedChannel;
            int32_t track = -1;
            int32_t flag = 0;
            // The tests for 0 or above matter: an unset channel of -1 would otherwise match
            // channel 0 as its control channel. Both data channels are tested before the control
            // channels, so with audio on 0 and video on 1, channel 1 is video data. With video on
            // 2, channel 3 gives track 1 and flag 8.
            if (audio >= 0 && channel == audio) {
                track = 0, flag = 1;
            } else if (video >= 0 && channel == video) {
                track = 1, flag = 4;
            } else if (audio >= 0 && channel == audio + 1) {
                track = 0, flag = 2;
            } else if (video >= 0 && channel == video + 1) {
                track = 1, flag = 8;
            }
            // Only data packets wait for room; control packets are passed on at once. The break
            // comes before the skip, so the held packet is the first one seen next time.
            if ((flag == 1 || flag == 4) && holdForRoom(track, length)) {
                break;
            }
            if (track >= 0 && sink_ != nullptr) {
                sink_->OnInterleavedPacket(track, flag, packet, length);
            } else if (track >= 0 && receiver_ != nullptr) {
                receiver_->OnInterleavedPacket(track, flag, packet, length);
            }
            KXWByteBufferSkip(kRtspInterleavedHeader + length, buffer);
            continue;
        }
        // Bytes that cannot begin a reply are skipped at once, even before eight have arrived.
        const std::string_view text = readable(*buffer);
        const size_t compared =
            text.size() < kRtspVersion.size() ? text.size() : kRtspVersion.size();
        if (text.substr(0, compared) != kRtspVersion.substr(0, compared)) {
            KXWLogPrint(kLogModule, 1, "rtp(over tcp) data error, just skip one byte\n");
            KXWByteBufferSkip(1, buffer);
            continue;
        }
        // A reply to a keep-alive; its result does not change the playing state.
        if (ParseResponse(0) == kRtspResultIncomplete) {
            // The reply fills the whole buffer from its first byte, so compacting cannot make room
            // for the rest. When pos is above 0, the caller's compacting still can.
            if (buffer->pos == 0 && buffer->end >= buffer->size) {
                KXWLogPrint(kLogModule, 1,
                            "error happen when recv rtsp message in playing status in tcp mode, "
                            "stop play!!\n");
                return -1;
            }
            break;
        }
    }
    return 0;
}

// One step of the receive loop: 1 when the buffer was worked through, 0 when there is nothing to
// do yet or a packet still waits, otherwise a result for timeout, closed peer or failure.
int KX_RTSPCLIENT::ReceiveInterleaved() {
    KXWByteBuffer* buffer = &receiveBuffer_;
    if (held_) {
        // What waits is taken first; the connection is read again only once it has gone.
        const int result = processFrames();
        KXWByteBufferCompact(buffer);
        if (result < 0) {
            return -1;
        }
        return held_ ? 0 : 1;
    }
    const int received = receiveMore();
    if (received == -2107) {
        return kRtspResultPeerClosed;
    }
    if (received == -2) {
        return kRtspResultTimeout;
    }
    // -3 and -4 do not end the connection. They go on to the test below, which returns 0 unless
    // the buffer is full.
    if (received < 0 && received != -3 && received != -4) {
        return -1;
    }
    if (received > 0) {
        // With nothing new, the buffer is worked through only when it is full, since that is the
        // way to make room for the next read.
        receivedBytes_ += received;
    } else if (buffer->end < buffer->size) {
        return 0;
    }
    const int result = processFrames();
    KXWByteBufferCompact(buffer);
    return result < 0 ? -1 : 1;
}

// Brings the read position to the next reply so that ParseResponse can start there: 1 when one
// begins, 0 when more bytes are needed. Complete interleaved packets on the way are dropped
// without reaching the sink or receiver.
int KX_RTSPCLIENT::SkipToResponse() {
    KXWByteBuffer* buffer = &receiveBuffer_;
    int result = 0;
    while (KXWByteBufferRemaining(buffer) > 0) {
        if (buffer->data[buffer->pos] == kRtspInterleavedMagic) {
            int32_t length = 0;
            if (RtspPeekInterleaved(buffer, nullptr, &length) != 1) {
                break;
            }
            KXWByteBufferSkip(kRtspInterleavedHeader + length, buffer);
            continue;
        }
        const size_t at = readable(*buffer).find(kRtspVersion);
        if (at != std::string_view::npos) {
            KXWByteBufferSkip(static_cast<int32_t>(at), buffer);
            result = 1;
        } else {
            // The last eight bytes stay because they may hold the beginning of a version text
            // whose rest has not arrived. Of 20 bytes without a match, 12 are skipped.
            const int32_t keep = static_cast<int32_t>(kRtspVersion.size());
            const int32_t remaining = KXWByteBufferRemaining(buffer);
            if (remaining > keep) {
                KXWByteBufferSkip(remaining - keep, buffer);
            }
        }
        break;
    }
    KXWByteBufferCompact(buffer);
    return result;
}
