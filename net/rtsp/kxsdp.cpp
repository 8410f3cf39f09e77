/*
 * Turns SDP text into an SDPINFO and an RTSPMEDIAINFO into SDP text. SdpParse cuts the text into
 * lines and hands "m=" and "a=" lines to SdpParseMedia and SdpParseAttribute, which are tied
 * together by currentMedia: an attribute is stored for the media that the last "m=" line opened.
 * Order matters for AAC, whose format parameters are read once the rtpmap has named the encoding.
 * On the writing side the caller fills in encodings, addresses and parameter sets, then BuildSdp
 * prints them through SdpWriter and records the track numbers and codec ids it used.
 */
#include "net/rtsp/kxsdp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "net/rtsp/kxrtsptext.h"
#include "bitstream/kx_nal.h"
#include "util/crypto/kxwbase64.h"
#include "util/base/kxwlog.h"

using namespace rtsptext;

namespace {

// Sixteen entries, so a 4-bit index needs no range check; the unused indexes give 0.
constexpr int32_t kAacSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                         16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Static payload types of the audio media line that need no rtpmap.
struct StaticAudioType {
    int32_t payloadType;
    const char* encoding;
    int32_t clockRate;
};
// 102 lies in the dynamic payload range, so this row is a default that a following rtpmap
// overwrites.
constexpr StaticAudioType kStaticAudioTypes[] = {
    {0, "PCMU", 8000},
    {8, "PCMA", 8000},
    {102, "G726-32", 8000},
};

// Server-side codec ids of the encodings our server describes.
struct EncodingId {
    const char* name;
    int32_t codecId;
};
constexpr EncodingId kVideoEncodingIds[] = {{"H264", 100}, {"H265", 101}};
constexpr EncodingId kAudioEncodingIds[] = {{"PCMA", 210}, {"PCMU", 211}};

// The match is exact and case-sensitive. 0 stands for "not in the table", so no row may use 0 as
// its id.
int32_t codecIdOf(const EncodingId* table, size_t count, const char* name) {
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(table[i].name, name) == 0) {
            return table[i].codecId;
        }
    }
    return 0;
}

// Cuts the next word off the front of the text. The blank after it stays and is skipped by the
// next call; at the end of the text the word is empty.
std::string_view wordAt(std::string_view* text) {
    *text = skipBlanks(*text);
    size_t n = 0;
    while (n < text->size() && (*text)[n] != ' ' && (*text)[n] != '\t') {
        ++n;
    }
    std::string_view word = text->substr(0, n);
    text->remove_prefix(n);
    return word;
}

std::string_view trim(std::string_view text) {
    text = skipBlanks(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Control attribute: the track number after "trackID=" or else after "track", looked for in
// the attribute's own line so that another media's control cannot lend its number.
void parseControl(std::string_view value, SDPINFO* info) {
    // Anything but audio counts as video here, so the caller must have ruled out kSdpMediaNone
    // first.
    int32_t* trackId =
        info->currentMedia == kSdpMediaAudio ? &info->audioTrackId : &info->videoTrackId;
    *trackId = 1;
    // The longer prefix has to come first: "track" also matches the start of "trackID=3" and would
    // then find "ID=3" where the number should be.
    for (const char* prefix : {"trackID=", "track"}) {
        const size_t at = value.find(prefix);
        if (at == std::string_view::npos) {
            continue;
        }
        std::string_view rest = value.substr(at + std::strlen(prefix));
        uint64_t number = 0;
        // Without a usable number the id stays 1 and controlPrefix is left alone. "trackID=2"
        // gives id 2 with prefix "trackID=", "track1" gives id 1 with prefix "track".
        if (parseUnsigned(&rest, &number) && number <= 0x7FFFFFFF) {
            *trackId = static_cast<int32_t>(number);
            copyBounded(prefix, info->controlPrefix, sizeof(info->controlPrefix));
        }
        // The first prefix found decides, even when no number follows it.
        return;
    }
}

// Splits "96 H264/90000" into payload type 96, name "H264" and clock 90000, and stores them for
// the current media. Without a leading number nothing is changed.
void parseRtpmap(std::string_view value, SDPINFO* info) {
    uint64_t payloadType = 0;
    if (!parseUnsigned(&value, &payloadType)) {
        return;
    }
    value = skipBlanks(value);
    const size_t slash = value.find('/');
    // With no slash the count is npos, so the whole rest is the name and the clock rate stays 0.
    const std::string_view name = value.substr(0, slash);
    uint64_t clockRate = 0;
    if (slash != std::string_view::npos) {
        std::string_view rest = value.substr(slash + 1);
        parseUnsigned(&rest, &clockRate);
    }
    const bool audio = info->currentMedia == kSdpMediaAudio;
    // One size serves both targets because audioEncoding and videoEncoding have the same length;
    // changing one array alone would break this bound.
    copyBounded(trim(name), audio ? info->audioEncoding : info->videoEncoding,
                sizeof(info->audioEncoding));
    (audio ? info->audioClockRate : info->videoClockRate) =
        clockRate <= 0x7FFFFFFF ? static_cast<int32_t>(clockRate) : 0;
    (audio ? info->audioPayloadType : info->videoPayloadType) =
        static_cast<int32_t>(payloadType & 0x7F);
}

// AudioSpecificConfig: the first 16 bits carry object type, sampling-frequency index and
// channel configuration. A longer config (explicit rates, SBR) keeps them in its first four
// hexadecimal digits.
void applyAacConfig(std::string_view value, SDPINFO* info) {
    // Worked example: "1210" is 0x1210, giving object type 2, index 4 (44100 Hz) and 2 channels.
    // adtsHeader[2] becomes 0x40 | 0x10 = 0x50 and adtsHeader[3] becomes 0x80.
    std::string_view digits = value.substr(0, 4);
    uint64_t config = 0;
    // Text that is not hexadecimal leaves the clock rate and the header as they were.
    if (!parseHex(&digits, &config)) {
        return;
    }
    const uint32_t bits = static_cast<uint32_t>(config & 0xFFFF);
    const uint32_t objectType = (bits >> 11) & 0x1F;
    const uint32_t index = (bits >> 7) & 0x0F;
    const uint32_t channels = (bits >> 3) & 0x0F;
    // Replaces the clock rate that the rtpmap gave; the reserved indexes 13 to 15 set it to 0.
    info->audioClockRate = kAacSampleRates[index];
    // The 12-bit ADTS sync word, then MPEG-4, layer 0 and no CRC, which makes the header 7 bytes
    // long.
    info->adtsHeader[0] = 0xFF;
    info->adtsHeader[1] = 0xF1;
    info->adtsHeader[2] =
        static_cast<uint8_t>(((objectType - 1) & 3) << 6 | index << 2 | channels >> 2);
    info->adtsHeader[3] = static_cast<uint8_t>((channels & 3) << 6);
    // The 13-bit frame length spans the low two bits of byte 3, byte 4 and the top three bits of
    // byte 5. They stay 0 here so that the length can be ORed in; the set bits after them are the
    // buffer fullness 0x7FF.
    info->adtsHeader[4] = 0x00;
    info->adtsHeader[5] = 0x1F;
    info->adtsHeader[6] = 0xFC;
}

// Calls `use(name, value)` for each "name=value" of an fmtp attribute's text, after its payload
// type; parameters without "=" are skipped.
template <typename Use>
void forEachFmtpParameter(std::string_view value, Use use) {
    uint64_t ignored = 0;
    parseUnsigned(&value, &ignored);  // the payload type
    while (!value.empty()) {
        const size_t semicolon = value.find(';');
        const std::string_view parameter = trim(value.substr(0, semicolon));
        // The last parameter needs no semicolon after it: an empty view ends the loop.
        value =
            semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
        // Splitting at the first "=" keeps the "=" padding of a base64 value in the value.
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos) {
            use(trim(parameter.substr(0, equals)), trim(parameter.substr(equals + 1)));
        }
    }
}

void parseAacFmtp(std::string_view value, SDPINFO* info) {
    forEachFmtpParameter(value, [info](std::string_view name, std::string_view text) {
        uint64_t number = 0;
        // "mode" and "config" are tested before the numeric branch because their text may start
        // with digits: a config of "1210" would otherwise be read as a decimal number and lost.
        if (equalsNoCase(name, "mode")) {
            copyBounded(text, info->aacMode, sizeof(info->aacMode));
        } else if (equalsNoCase(name, "config")) {
            applyAacConfig(text, info);
        } else if (parseUnsigned(&text, &number) && number <= 0x7FFFFFFF) {
            const auto n = static_cast<int32_t>(number);
            if (equalsNoCase(name, "sizelength")) {
                info->sizeLength = n;
            } else if (equalsNoCase(name, "indexlength")) {
                info->indexLength = n;
            } else if (equalsNoCase(name, "indexdeltalength")) {
                info->indexDeltaLength = n;
            }
        }
    });
}

// One parameter set in base64, decoded into the next free slot.
void addParameterSet(std::string_view text, SDPINFO* info) {
    // Decoded bytes plus the NUL the decoder writes must fit the slot.
    if (text.empty() || text.size() % 4 != 0 ||
        text.size() / 4 * 3 + 1 > static_cast<size_t>(SDPINFO::kParameterSetBytes) ||
        info->videoParameterSetCount >= SDPINFO::kParameterSetSlots) {
        // The longest text accepted is 340 characters: 85 groups of 4 give 85 * 3 + 1 = 256 bytes,
        // exactly one slot.
        return;
    }
    const int32_t slot = info->videoParameterSetCount;
    uint8_t decoded[SDPINFO::kParameterSetBytes + 4];
    const int n = KXWBase64Decode(text.data(), static_cast<int>(text.size()), decoded);
    // A text that does not decode uses up no slot, so the stored sets stay contiguous.
    if (n <= 0) {
        return;
    }
    std::memcpy(info->videoParameterSets[slot], decoded, static_cast<size_t>(n));
    info->videoParameterSetLengths[slot] = n;
    // Raised last, so that the count covers just the slots whose bytes and length are in place.
    info->videoParameterSetCount = slot + 1;
}

// All four names feed the same slots in order of arrival, so the slot number does not tell the
// type of a unit; that is in the unit's own header.
void parseVideoFmtp(std::string_view value, SDPINFO* info) {
    forEachFmtpParameter(value, [info](std::string_view name, std::string_view list) {
        if (!equalsNoCase(name, "sprop-parameter-sets") && !equalsNoCase(name, "sprop-vps") &&
            !equalsNoCase(name, "sprop-sps") && !equalsNoCase(name, "sprop-pps")) {
            return;
        }
        // A list of units, comma-separated.
        while (!list.empty()) {
            // An empty item, as between two commas, is dropped by addParameterSet.
            const size_t comma = list.find(',');
            addParameterSet(trim(list.substr(0, comma)), info);
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
    });
}

}  // namespace

void SDPINFO::Reset() {
    // Works because the struct holds plain data; a member with a constructor or a virtual method
    // would be broken by it. The media index is set afterwards because 0 would mean audio.
    std::memset(this, 0, sizeof(*this));
    currentMedia = kSdpMediaNone;
}

int32_t SdpAacSampleRate(int32_t index) {
    return index >= 0 && index < 16 ? kAacSampleRates[index] : 0;
}

int SdpParseMedia(std::string_view line, SDPINFO* info) {
    if (info == nullptr) {
        return -1;
    }
    if (startsWithNoCase(line, "video")) {
        info->currentMedia = kSdpMediaVideo;
        return 0;
    }
    if (!startsWithNoCase(line, "audio")) {
        // Attributes of other media, such as "application", are thereby ignored until the next
        // audio or video line.
        info->currentMedia = kSdpMediaNone;
        return 0;
    }
    info->currentMedia = kSdpMediaAudio;
    // For "audio 0 RTP/AVP 8" this skips the word "audio"; the port and protocol are consumed next
    // and 8 selects PCMA at 8000 Hz.
    std::string_view rest = line.substr(5);
    wordAt(&rest);  // port
    const std::string_view protocol = wordAt(&rest);
    // Compares a prefix, so "RTP/AVPF" and "RTP/AVP/TCP" pass as well.
    if (protocol.substr(0, 7) != "RTP/AVP") {
        return 0;
    }
    rest = skipBlanks(rest);
    uint64_t payloadType = 0;
    // Just the first payload type of the line is looked at; further formats are ignored.
    if (!parseUnsigned(&rest, &payloadType)) {
        return 0;
    }
    // A type outside the table changes nothing here and gets its encoding from the rtpmap.
    for (const StaticAudioType& known : kStaticAudioTypes) {
        if (static_cast<uint64_t>(known.payloadType) == payloadType) {
            copyBounded(known.encoding, info->audioEncoding, sizeof(info->audioEncoding));
            info->audioClockRate = known.clockRate;
            info->audioPayloadType = known.payloadType;
        }
    }
    return 0;
}

int SdpParseAttribute(std::string_view line, SDPINFO* info) {
    if (info == nullptr) {
        return -1;
    }
    // Drops session-level attributes, for example an "a=control:*" ahead of the first "m=" line,
    // which belong to no track.
    if (info->currentMedia == kSdpMediaNone) {
        return 0;
    }
    if (startsWithNoCase(line, "control:")) {
        parseControl(line.substr(8), info);
    } else if (startsWithNoCase(line, "rtpmap:")) {
        parseRtpmap(skipBlanks(line.substr(7)), info);
    } else if (startsWithNoCase(line, "fmtp:")) {
        // The audio encoding must already be known, so an fmtp line ahead of its rtpmap is
        // skipped. Video parameters are recognised by name and do not depend on that order.
        if (info->currentMedia == kSdpMediaAudio &&
            equalsNoCase(info->audioEncoding, "mpeg4-generic")) {
            parseAacFmtp(skipBlanks(line.substr(5)), info);
        } else if (info->currentMedia == kSdpMediaVideo) {
            parseVideoFmtp(skipBlanks(line.substr(5)), info);
        }
    }
    return 0;
}

// Adds to what info already holds: parameter sets are appended after earlier ones, so a reused
// SDPINFO needs Reset first.
int SdpParse(KXWByteBuffer* buffer, SDPINFO* info) {
    if (buffer == nullptr || info == nullptr || buffer->data == nullptr || buffer->pos < 0 ||
        buffer->pos > buffer->end) {
        return -1;
    }
    // A view into the buffer without a copy, bounded by end, so the data needs no terminating NUL.
    std::string_view text(reinterpret_cast<const char*>(buffer->data) + buffer->pos,
                          static_cast<size_t>(buffer->end - buffer->pos));
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const char kind = line[0];
        const std::string_view value = skipBlanks(line.substr(1), true);
        // Other kinds of line (v, o, s, c, b, t) are skipped. The results are ignored because both
        // calls fail solely on a null info.
        if (kind == 'm') {
            SdpParseMedia(value, info);
        } else if (kind == 'a') {
            SdpParseAttribute(value, info);
        }
    }
    buffer->pos = buffer->end;
    return 0;
}

// ---- RTSPMEDIAINFO ----

void RTSPMEDIAINFO::Init() {
    // Zeroing also empties the parameter-set list, since a zero length ends it.
    std::memset(this, 0, sizeof(*this));
    videoClockRate = 90000;
    audioClockRate = 48000;
    audioChannels = 2;
    audioTrack = -1;
    videoTrack = -1;
}

void RTSPMEDIAINFO::SetServerAddress(const char* address) {
    std::snprintf(serverAddress, sizeof(serverAddress), "%s", address != nullptr ? address : "");
}

void RTSPMEDIAINFO::ClearParamSets() {
    std::memset(paramSets, 0, sizeof(paramSets));
}

// Walks the entries from the start, because an entry's place follows from the lengths before it. A
// negative index matches nothing and gives null.
const uint8_t* RTSPMEDIAINFO::GetParamSet(int32_t index, int32_t* length) const {
    int32_t offset = 0;
    // The loop condition guarantees four readable length bytes and keeps the room computed below
    // from going negative.
    for (int32_t i = 0; offset + 4 <= kParamSetArea; ++i) {
        const uint32_t n = (uint32_t{paramSets[offset]} << 24) |
                           (uint32_t{paramSets[offset + 1]} << 16) |
                           (uint32_t{paramSets[offset + 2]} << 8) | paramSets[offset + 3];
        // Compared unsigned, so a length such as 0xFFFFFFFF is refused and not taken for a
        // negative number.
        if (n == 0 || n > static_cast<uint32_t>(kParamSetArea - offset - 4)) {
            break;
        }
        if (i == index) {
            if (length != nullptr) {
                *length = static_cast<int32_t>(n);
            }
            return paramSets + offset + 4;
        }
        offset += 4 + static_cast<int32_t>(n);
    }
    if (length != nullptr) {
        *length = 0;
    }
    return nullptr;
}

int RTSPMEDIAINFO::AddParamSet(const uint8_t* nal, int32_t length) {
    if (nal == nullptr || length <= 0) {
        return -1;
    }
    int32_t offset = 0;
    // Finds the end of the list by asking for entries until none is left; offset then points just
    // past the last one.
    for (int32_t i = 0;; ++i) {
        int32_t n = 0;
        const uint8_t* entry = GetParamSet(i, &n);
        if (entry == nullptr) {
            break;
        }
        offset = static_cast<int32_t>(entry - paramSets) + n;
    }
    // An empty area takes up to 124 bytes. After a 24-byte set the offset is 28, leaving 128 - 28
    // - 4 = 96. Near the end the right side turns negative and the set is refused.
    if (length > kParamSetArea - offset - 4) {
        return -1;
    }
    paramSets[offset] = static_cast<uint8_t>(length >> 24);
    paramSets[offset + 1] = static_cast<uint8_t>(length >> 16);
    paramSets[offset + 2] = static_cast<uint8_t>(length >> 8);
    paramSets[offset + 3] = static_cast<uint8_t>(length);
    std::memcpy(paramSets + offset + 4, nal, static_cast<size_t>(length));
    // The next entry's length field reads as 0 and ends the list.
    const int32_t next = offset + 4 + length;
    std::memset(paramSets + next, 0, static_cast<size_t>(kParamSetArea - next));
    return 0;
}

void RTSPMEDIAINFO::SetMulticast(const char* address, int32_t basePort) {
    copyBounded(address != nullptr ? address : "", multicastAddress, sizeof(multicastAddress));
    multicastBasePort = basePort;
}

namespace {

// Appends formatted text to the description and remembers when it did not fit.
class SdpWriter {
public:
    SdpWriter(char* output, int32_t size) : output_(output), size_(size) {
        if (size_ > 0) {
            output_[0] = '\0';
        }
    }
    // A printf-style function rather than a template, so that the compiler checks each
    // format against its arguments.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
        // Once a line has failed, later ones are dropped too, so a shorter line cannot slip in
        // after a gap.
        if (failed_) {
            return;
        }
        const int32_t room = size_ - length_;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(output_ + length_, static_cast<size_t>(room), format, args);
        va_end(args);
        // vsnprintf returns the length it wanted to write. With room for 10, nine characters and
        // the NUL fit; n = 10 means the text was cut.
        if (n < 0 || n >= room) {
            // Takes back the half-written line, so the output ends after the last whole one.
            output_[length_] = '\0';
            failed_ = true;
            return;
        }
        length_ += n;
    }
    bool failed() const { return failed_; }
    int32_t length() const { return length_; }

private:
    char* output_;
    int32_t size_;
    int32_t length_ = 0;
    bool failed_ = false;
};

// Base64 of one parameter set as stored; an absent one gives an empty text.
void base64Of(const uint8_t* nal, int32_t length, char* output) {
    output[0] = '\0';
    if (nal != nullptr && length > 0) {
        KXWBase64Encode(nal, length, output);
    }
}

// Four characters for each started group of three bytes, plus the terminator: 43 * 4 + 1 = 173 for
// the 128-byte area.
constexpr int32_t kBase64Room = (RTSPMEDIAINFO::kParamSetArea + 2) / 3 * 4 + 1;

}  // namespace

// Also changes the object: track numbers and codec ids are set as the text is written and stay set
// when the result is 0. The output may then hold a partial description, so the return value has to
// be checked.
int32_t RTSPMEDIAINFO::BuildSdp(int32_t multicast, char* output, int32_t outputSize) {
    if (output == nullptr || outputSize <= 0) {
        return 0;
    }
    SdpWriter sdp(output, outputSize);
    const char* connection = multicast ? multicastAddress : "0.0.0.0";
    sdp.line("v=0\r\n");
    sdp.line("o=- 14665860 31787219 1 IN IP4 %s\r\n", serverAddress);
    sdp.line("s=Session streamed by \"Quendra RTSP Server\"\r\n");
    sdp.line("t=0 0\r\n");

    if (videoEncoding[0] != '\0') {
        sdp.line("m=video %d RTP/AVP 96\r\n", multicast ? multicastBasePort : 0);
        videoTrack = 2;
        sdp.line("c=IN IP4 %s\r\n", connection);
        sdp.line("b=AS:4096\r\n");
        if (virtualIFrame != 0) {
            sdp.line("a=smart_encoder:virtualIFrame=%d\r\n", virtualIFrame);
        }
        const int32_t codecId =
            codecIdOf(kVideoEncodingIds, std::size(kVideoEncodingIds), videoEncoding);
        // An encoding outside the table keeps the earlier videoCodecId and is described without an
        // fmtp line.
        if (codecId != 0) {
            videoCodecId = codecId;
        }
        sdp.line("a=range:npt=0-\r\n");
        sdp.line("a=control:track%d\r\n", videoTrack);
        sdp.line("a=rtpmap:96 %s/%d\r\n", videoEncoding, videoClockRate);
        if (multicast) {
            sdp.line("a=rtcp-mux\r\n");
        }
        uint8_t unescaped[kParamSetArea];
        char b64[3][kBase64Room];
        if (codecId == 100) {
            int32_t spsLength = 0;
            int32_t ppsLength = 0;
            const uint8_t* sps = GetParamSet(0, &spsLength);
            const uint8_t* pps = GetParamSet(1, &ppsLength);
            // The profile bytes are read from the unescaped copy, while the base64 text carries
            // the set as stored. Four bytes are needed: an SPS starting 67 42 00 1E gives
            // profile-level-id=42001E.
            const int32_t n = kx_nal_unescape(unescaped, sps, spsLength);
            if (n < 4) {
                KXWLogPrint(kLogModule, 2, "SDP Encode: encounter bad SPS length!\n");
                return 0;
            }
            base64Of(sps, spsLength, b64[0]);
            base64Of(pps, ppsLength, b64[1]);
            sdp.line(
                "a=fmtp:96 packetization-mode=1; profile-level-id=%02X%02X%02X; "
                "sprop-parameter-sets=%s,%s\r\n",
                unescaped[1], unescaped[2], unescaped[3], b64[0], b64[1]);
        } else if (codecId == 101) {
            int32_t lengths[3] = {};
            const uint8_t* sets[3];
            for (int32_t i = 0; i < 3; ++i) {
                sets[i] = GetParamSet(i, &lengths[i]);
            }
            // In the VPS the profile, tier and level fields start at byte 6, after the 2-byte NAL
            // header and 4 bytes of VPS fields. The level is byte 17, hence at least 18 bytes.
            const int32_t n = kx_nal_unescape(unescaped, sets[0], lengths[0]);
            if (n < 18) {
                KXWLogPrint(kLogModule, 2, "SDP Encode: encounter bad VPS length!\n");
                return 0;
            }
            for (int32_t i = 0; i < 3; ++i) {
                base64Of(sets[i], lengths[i], b64[i]);
            }
            // Byte 6 packs profile space (2 bits), tier (1) and profile id (5): 0x01 gives space
            // 0, tier 0, profile 1. Bytes 11 to 16 are the constraint flags.
            sdp.line(
                "a=fmtp:96 profile-space=%u;profile-id=%u;tier-flag=%u;level-id=%u;"
                "interop-constraints=%02X%02X%02X%02X%02X%02X;sprop-vps=%s;sprop-sps=%s;"
                "sprop-pps=%s\r\n",
                unsigned{unescaped[6]} >> 6, unsigned{unescaped[6]} & 0x1F,
                (unsigned{unescaped[6]} >> 5) & 1, unsigned{unescaped[17]}, unescaped[11],
                unescaped[12], unescaped[13], unescaped[14], unescaped[15], unescaped[16], b64[0],
                b64[1], b64[2]);
        }
    }

    if (audioEncoding[0] != '\0') {
        const int32_t codecId =
            codecIdOf(kAudioEncodingIds, std::size(kAudioEncodingIds), audioEncoding);
        if (codecId != 0) {
            audioCodecId = codecId;
        }
        audioTrack = 1;
        if (multicast) {
            // Two ports above the video: with base port 5000 video uses 5000 and audio 5002.
            sdp.line("m=audio %d RTP/AVP %d\r\n", multicastBasePort + 2, 97);
        } else {
            sdp.line("m=audio 0 RTP/AVP %d\r\n", 97);
        }
        sdp.line("c=IN IP4 %s\r\n", connection);
        sdp.line("b=AS:4096\r\n");
        // Payload type 97 is dynamic, so this rtpmap is needed even for PCMA and PCMU.
        sdp.line("a=rtpmap:97 %s/%d\r\n", audioEncoding, audioClockRate);
        if (multicast) {
            sdp.line("a=rtcp-mux\r\n");
        }
        sdp.line("a=control:track%d\r\n", audioTrack);
    }

    // Checked once at the end, since SdpWriter keeps the first failure.
    if (sdp.failed()) {
        KXWLogPrint(kLogModule, 2, "SDP Encode: description longer than %d bytes\n", outputSize);
        return 0;
    }
    return sdp.length();
}
