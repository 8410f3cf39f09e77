/*
 * Checks both directions of the RTSP session description: text read into an SDPINFO, and text
 * written from an RTSPMEDIAINFO. Reader tests pass their text through parse, which also demands
 * that the whole input is consumed, and then compare the fields that come back. Writer tests fill
 * in encodings and addresses, add parameter sets, and only then call BuildSdp, which works from
 * what the object holds at that moment. The round-trip test joins the two by feeding written text
 * to the reader. Most tests are tables whose row name is printed on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/rtsp/kxsdp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The NAL type is the low five bits of the first byte: 0x67 gives 7 (SPS), 0x68 below gives 8
// (PPS). Bytes 1 to 3, 42 C0 1F, are the profile-level-id expected in the written text. The base64
// strings in the tests encode exactly these bytes, including the 00 00 03 escapes, so a change
// here means changing those strings too.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xEC, 0x04, 0x40, 0x00,
                    0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0F, 0x23, 0xC6, 0x0C, 0x92};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

// Runs the reader over a private copy of the text. The copy is gone when this returns, so whatever
// the tests read from the result must live inside SDPINFO itself. The checks are EXPECT because
// the ASSERT macros need a function that returns void; after a failure the info still goes back to
// the caller.
SDPINFO parse(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    KXWByteBuffer buffer{};
    KXWByteBufferInit(bytes.empty() ? nullptr : bytes.data(), 0, static_cast<int32_t>(bytes.size()),
                      static_cast<int32_t>(bytes.size()), &buffer);
    SDPINFO info;
    // Empty text never reaches SdpParse; the caller then gets a freshly constructed SDPINFO.
    if (!bytes.empty()) {
        EXPECT_EQ(SdpParse(&buffer, &info), 0);
        // Returning 0 is not enough: the position must also have reached the end, so a reader that
        // stops early on an odd line fails here.
        EXPECT_EQ(buffer.pos, buffer.end);
    }
    return info;
}

// One row of the control table. An id of 0 means that no track was found for that media, and there
// is a single prefix for the whole description, not one per media.
struct ControlCase {
    const char* name;
    std::string sdp;
    int32_t videoId;
    int32_t audioId;
    const char* prefix;
};

// Control attributes: full URLs ending in trackID=N, trackN, '*', and session-level lines.
TEST(SdpParse, ControlTable) {
    // The prefix is what precedes the number in the last part of the control value: "trackID=3"
    // gives "trackID=" and 3. An asterisk has no number, so the track becomes 1 and the prefix
    // stays empty. In the last row the application section ends the video section, so track4 must
    // reach neither the video id nor the prefix.
    const ControlCase cases[] = {
        {"full URL with trackID=3",
         "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:rtsp://10.0.0.2:554/live/trackID=3\r\n", 3, 0,
         "trackID="},
        {"track2", "m=video 0 RTP/AVP 96\r\na=control:track2\r\n", 2, 0, "track"},
        {"asterisk", "m=video 0 RTP/AVP 96\r\na=control:*\r\n", 1, 0, ""},
        {"session-level control is ignored", "a=control:trackID=9\r\nm=audio 0 RTP/AVP 0\r\n", 0, 0,
         ""},
        {"two tracks",
         "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\nm=audio 0 RTP/AVP 8\r\n"
         "a=control:trackID=2\r\n",
         1, 2, "trackID="},
        {"asterisk does not borrow the next media's number",
         "m=video 0 RTP/AVP 96\r\na=control:*\r\nm=audio 0 RTP/AVP 8\r\na=control:trackID=5\r\n", 1,
         5, "trackID="},
        {"bare LF lines and no final line end", "m=video 0 RTP/AVP 96\na=control:track7", 7, 0,
         "track"},
        {"other media closes attributes",
         "m=video 0 RTP/AVP 96\r\nm=application 0 RTP/AVP 107\r\na=control:track4\r\n", 0, 0, ""},
    };
    for (const ControlCase& c : cases) {
        const SDPINFO info = parse(c.sdp);
        EXPECT_EQ(info.videoTrackId, c.videoId) << c.name;
        EXPECT_EQ(info.audioTrackId, c.audioId) << c.name;
        EXPECT_STREQ(info.controlPrefix, c.prefix) << c.name;
    }
}

// One row of the audio table; an empty encoding with rate 0 stands for a media line from which
// nothing was taken.
struct AudioCase {
    const char* name;
    std::string sdp;
    const char* encoding;
    int32_t clockRate;
    int32_t payloadType;
};

// Audio encodings from static payload types and rtpmap.
TEST(SdpParse, AudioEncodingTable) {
    // Without an rtpmap line, the encoding and the 8000 Hz rate have to come from the payload
    // number alone. In the UDP row the type 0 means that none was read, which only the empty
    // encoding tells apart from PCMU, whose number is also 0. The long name has 20 letters, of
    // which the first 15 are kept.
    const AudioCase cases[] = {
        {"PCMA without rtpmap", "m=audio 0 RTP/AVP 8\r\na=control:track1\r\n", "PCMA", 8000, 8},
        {"PCMU without rtpmap", "m=audio 0 RTP/AVP 0\r\n", "PCMU", 8000, 0},
        {"G726-32", "m=audio 0 RTP/AVP 102\r\n", "G726-32", 8000, 102},
        {"rtpmap AAC", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/44100/2\r\n",
         "mpeg4-generic", 44100, 97},
        {"non-RTP protocol reads no type", "m=audio 0 UDP 8\r\n", "", 0, 0},
        {"long encoding name is cut",
         "m=audio 0 RTP/AVP 99\r\na=rtpmap:99 ABCDEFGHIJKLMNOPQRST/8000\r\n", "ABCDEFGHIJKLMNO",
         8000, 99},
    };
    for (const AudioCase& c : cases) {
        const SDPINFO info = parse(c.sdp);
        EXPECT_STREQ(info.audioEncoding, c.encoding) << c.name;
        EXPECT_EQ(info.audioClockRate, c.clockRate) << c.name;
        EXPECT_EQ(info.audioPayloadType, c.payloadType) << c.name;
    }
}

// Video rtpmap.
TEST(SdpParse, VideoRtpmap) {
    const SDPINFO info = parse("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n");
    EXPECT_STREQ(info.videoEncoding, "H265");
    EXPECT_EQ(info.videoClockRate, 90000);
    EXPECT_EQ(info.videoPayloadType, 96);
    // The end of the text does not reset the current section, so it still names the video.
    EXPECT_EQ(info.currentMedia, kSdpMediaVideo);
}

// One row of the AAC table: the fmtp config text, the sample rate it must yield, and the
// seven-byte ADTS header built from it.
struct AacCase {
    const char* name;
    const char* fmtp;
    int32_t clockRate;
    Bytes adts;
};

// AAC fmtp: AU-header lengths, mode and the ADTS template from the config.
TEST(SdpParse, AacFmtpTable) {
    // The config's first 16 bits hold 5 bits of object type, 4 of rate index and 4 of channels.
    // 1408 is 00010 1000 0001: type 2, index 8 (16000 Hz), one channel. ADTS stores the type less
    // one, so its third byte is 1<<6 | 8<<2 = 0x60 and the fourth is 1<<6 = 0x40. The frame length
    // bits stay zero in the template. Index 13 has no rate, hence 0, yet it is still copied into
    // the header: 0x40 | 13<<2 = 0x74.
    const AacCase cases[] = {
        {"config 1408", "config=1408", 16000, {0xFF, 0xF1, 0x60, 0x40, 0x00, 0x1F, 0xFC}},
        {"config 1190 (48 kHz stereo)",
         "config=1190",
         48000,
         {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC}},
        {"upper-case names", "CONFIG=1210", 44100, {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}},
        {"index 13 gives 0", "config=1688", 0, {0xFF, 0xF1, 0x74, 0x40, 0x00, 0x1F, 0xFC}},
        {"long config takes its first 16 bits",
         "config=121056E500",
         44100,
         {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}},
    };
    for (const AacCase& c : cases) {
        // The rtpmap says 8000 Hz and one channel in every row, and no row expects 8000, so the
        // rate must come from the config and replace the earlier value, even when the config
        // yields 0.
        const std::string sdp = std::string(
                                    "m=audio 0 RTP/AVP 97\r\n"
                                    "a=rtpmap:97 mpeg4-generic/8000/1\r\n"
                                    "a=fmtp:97 streamtype=5; profile-level-id=15; "
                                    "mode=AAC-hbr; sizelength=13; indexlength=3; "
                                    "indexdeltalength=3; ") +
                                c.fmtp + "\r\n";
        const SDPINFO info = parse(sdp);
        EXPECT_EQ(info.audioClockRate, c.clockRate) << c.name;
        EXPECT_EQ(Bytes(info.adtsHeader, info.adtsHeader + 7), c.adts) << c.name;
        EXPECT_STREQ(info.aacMode, "AAC-hbr") << c.name;
        EXPECT_EQ(info.sizeLength, 13) << c.name;
        EXPECT_EQ(info.indexLength, 3) << c.name;
        EXPECT_EQ(info.indexDeltaLength, 3) << c.name;
    }
    // An fmtp of another audio encoding leaves the AAC fields alone.
    const SDPINFO pcm = parse("m=audio 0 RTP/AVP 8\r\na=fmtp:8 config=1408; sizelength=13\r\n");
    // Had the config been read, 1408 would have turned this rate into 16000.
    EXPECT_EQ(pcm.audioClockRate, 8000);
    EXPECT_EQ(pcm.sizeLength, 0);
}

// The video's parameter sets from its format parameters, decoded in their order.
TEST(SdpParse, VideoParameterSetTable) {
    const std::string big(344, 'A');  // 258 bytes decoded: more than a slot holds
    // One row of the parameter-set table; sets lists the decoded bytes in the order in which the
    // slots must hold them.
    struct Case {
        const char* name;
        std::string media;
        std::string fmtp;
        std::vector<Bytes> sets;
    };
    // Bad items are skipped one at a time and do not end the list: in "Z0L*,aM48g,,aM48gA==" the
    // first has a character outside base64, the second has five characters, the third is empty,
    // and the PPS after them must still land in slot 0. The last row offers three VPS and two SPS
    // entries, so the fifth is dropped.
    const Case cases[] = {
        {"H.264 list", "H264", "packetization-mode=1; sprop-parameter-sets=Z0LAH9oBQBbsBEAAAAMAQAAADyPGDJI=,aM48gA==; profile-level-id=42C01F",
         {kSps, kPps}},
        {"H.265 three names", "H265", "sprop-vps=QAEMAf//; sprop-sps=QgEB;sprop-pps=RAHA",
         {{0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC0}}},
        {"upper-case name, blanks", "H265", "SPROP-SPS = QgEB ", {{0x42, 0x01, 0x01}}},
        {"not base64, a length off by one, empty: left out", "H264",
         "sprop-parameter-sets=Z0L*,aM48g,,aM48gA==", {kPps}},
        {"too long for a slot: left out", "H264", "sprop-parameter-sets=" + big + ",aM48gA==",
         {kPps}},
        {"at most four", "H265", "sprop-vps=QgEB,QgEB,QgEB;sprop-sps=RAHA,RAHA",
         {{0x42, 0x01, 0x01}, {0x42, 0x01, 0x01}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC0}}},
    };
    for (const Case& c : cases) {
        const SDPINFO info =
            parse("m=video 0 RTP/AVP 96\r\na=rtpmap:96 " + c.media + "/90000\r\na=fmtp:96 " + c.fmtp + "\r\n");
        // Must be an ASSERT: the loop below indexes the slots by the expected count, and with
        // fewer sets it would compare slots that were never filled.
        ASSERT_EQ(info.videoParameterSetCount, static_cast<int32_t>(c.sets.size())) << c.name;
        for (size_t i = 0; i < c.sets.size(); ++i) {
            EXPECT_EQ(Bytes(info.videoParameterSets[i],
                            info.videoParameterSets[i] + info.videoParameterSetLengths[i]),
                      c.sets[i])
                << c.name << " " << i;
        }
    }
    // An audio fmtp holds no video parameter sets.
    const SDPINFO audio = parse("m=audio 0 RTP/AVP 8\r\na=fmtp:8 sprop-sps=QgEB\r\n");
    EXPECT_EQ(audio.videoParameterSetCount, 0);
}

// Every prefix of a description is read without leaving the buffer.
TEST(SdpParse, TruncatedDescriptionsStayInBounds) {
    const std::string full =
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
        "a=fmtp:97 mode=AAC-hbr;sizelength=13;config=1408\r\na=control:trackID=2\r\n";
    // Starts at 1 because parse does not call the reader for empty text. Each prefix sits in a
    // vector of its own length, so a read past the cut leaves the data instead of finding the rest
    // of the description. A cut in the middle of a line must still return 0 and consume
    // everything.
    for (size_t n = 1; n <= full.size(); ++n) {
        const SDPINFO info = parse(full.substr(0, n));
        EXPECT_LE(std::strlen(info.audioEncoding), 15u);
    }
    const SDPINFO info = parse(full);
    EXPECT_EQ(info.audioTrackId, 2);
    EXPECT_EQ(info.audioClockRate, 16000);
}

// Fills in the media, adds the given SPS and then the PPS, and returns the written text, or an
// empty string when BuildSdp gives no positive length. The sets are added on every call, so a
// second call with the same media adds them again.
std::string buildH264Pcma(RTSPMEDIAINFO* media, const Bytes& sps) {
    std::strcpy(media->videoEncoding, "H264");
    std::strcpy(media->audioEncoding, "PCMA");
    media->audioClockRate = 8000;
    std::strcpy(media->serverAddress, "192.168.1.20");
    EXPECT_EQ(media->AddParamSet(sps.data(), static_cast<int32_t>(sps.size())), 0);
    EXPECT_EQ(media->AddParamSet(kPps.data(), static_cast<int32_t>(kPps.size())), 0);
    char out[1024];
    const int32_t n = media->BuildSdp(0, out, sizeof(out));
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

// The server's H.264 + PCMA description, line by line.
TEST(SdpBuild, H264AndPcmaExactText) {
    RTSPMEDIAINFO media;
    const std::string sdp = buildH264Pcma(&media, kSps);
    const std::string expected =
        "v=0\r\n"
        "o=- 14665860 31787219 1 IN IP4 192.168.1.20\r\n"
        "s=Session streamed by \"Quendra RTSP Server\"\r\n"
        "t=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "b=AS:4096\r\n"
        "a=range:npt=0-\r\n"
        "a=control:track2\r\n"
        "a=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1; profile-level-id=42C01F; "
        "sprop-parameter-sets=Z0LAH9oBQBbsBEAAAAMAQAAADyPGDJI=,aM48gA==\r\n"
        "m=audio 0 RTP/AVP 97\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "b=AS:4096\r\n"
        "a=rtpmap:97 PCMA/8000\r\n"
        "a=control:track1\r\n";
    // The profile-level-id is bytes 1 to 3 of the SPS in hex. PCMA is announced under 97 and not
    // its static number 8, so the audio section needs its rtpmap line for a reader to know the
    // encoding.
    EXPECT_EQ(sdp, expected);
    // The helper sets none of these four fields; they are filled in while the description is made.
    // Video is track 2 and audio track 1, matching the control lines above.
    EXPECT_EQ(media.videoTrack, 2);
    EXPECT_EQ(media.audioTrack, 1);
    EXPECT_EQ(media.videoCodecId, 100);
    EXPECT_EQ(media.audioCodecId, 210);
}

// What the server writes, the client reads back.
TEST(SdpBuild, RoundTripThroughTheReader) {
    RTSPMEDIAINFO media;
    const SDPINFO info = parse(buildH264Pcma(&media, kSps));
    EXPECT_EQ(info.videoTrackId, 2);
    EXPECT_EQ(info.audioTrackId, 1);
    EXPECT_STREQ(info.controlPrefix, "track");
    EXPECT_STREQ(info.videoEncoding, "H264");
    EXPECT_EQ(info.videoClockRate, 90000);
    EXPECT_STREQ(info.audioEncoding, "PCMA");
    EXPECT_EQ(info.audioClockRate, 8000);
    EXPECT_EQ(info.audioPayloadType, 97);
    // Stops here on a wrong count, since the checks below read slots 0 and 1.
    ASSERT_EQ(info.videoParameterSetCount, 2);
    EXPECT_EQ(Bytes(info.videoParameterSets[0],
                    info.videoParameterSets[0] + info.videoParameterSetLengths[0]),
              kSps);
    EXPECT_EQ(Bytes(info.videoParameterSets[1],
                    info.videoParameterSets[1] + info.videoParameterSetLengths[1]),
              kPps);
}

// H.265 fmtp values from the unescaped VPS; multicast lines; virtual I-frame attribute.
TEST(SdpBuild, H265MulticastText) {
    // Dropping the 03 of each 00 00 03 leaves 20 bytes. Byte 6 (01) then gives profile space 0,
    // tier 0 and profile 1, bytes 11 to 16 (B0 and five zeros) the interop constraints, and byte
    // 17 (5D) level 93. Reading the escaped bytes would shift all but the first of these. The
    // sprop-vps text still carries the 23 escaped bytes.
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                       0xB0, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xAC, 0x09};
    const Bytes sps = {0x42, 0x01, 0x01};
    const Bytes pps = {0x44, 0x01, 0xC1};
    RTSPMEDIAINFO media;
    std::strcpy(media.videoEncoding, "H265");
    std::strcpy(media.serverAddress, "10.1.1.1");
    media.virtualIFrame = 3;
    media.SetMulticast("239.1.2.3", 5000);
    ASSERT_EQ(media.AddParamSet(vps.data(), 23), 0);
    ASSERT_EQ(media.AddParamSet(sps.data(), 3), 0);
    ASSERT_EQ(media.AddParamSet(pps.data(), 3), 0);
    char out[1024];
    const int32_t n = media.BuildSdp(1, out, sizeof(out));
    ASSERT_GT(n, 0);
    const std::string sdp(out, static_cast<size_t>(n));
    EXPECT_NE(sdp.find("m=video 5000 RTP/AVP 96\r\nc=IN IP4 239.1.2.3\r\nb=AS:4096\r\n"
                       "a=smart_encoder:virtualIFrame=3\r\na=range:npt=0-\r\n"
                       "a=control:track2\r\na=rtpmap:96 H265/90000\r\na=rtcp-mux\r\n"),
              std::string::npos)
        << sdp;
    EXPECT_NE(
        sdp.find("a=fmtp:96 profile-space=0;profile-id=1;tier-flag=0;level-id=93;"
                 "interop-constraints=B00000000000;sprop-vps=QAEMAf//AWAAAAMAsAAAAwAAAwBdrAk=;"
                 "sprop-sps=QgEB;sprop-pps=RAHB\r\n"),
        std::string::npos)
        << sdp;
    EXPECT_EQ(media.videoCodecId, 101);
}

// One row of the refusal table. An empty firstSet means that no set is added at all, and logText
// is what must appear on standard output.
struct BadSetCase {
    const char* name;
    const char* encoding;
    Bytes firstSet;
    const char* logText;
};

// Too-short SPS/VPS: the description ends after the video lines and the length is 0.
TEST(SdpBuild, BadParameterSetTable) {
    // The SPS length counts after unescaping: 67 00 00 03 loses its 03 and has 3 bytes left, too
    // few for the profile bytes 1 to 3. A VPS of 17 bytes ends just before byte 17, which holds
    // the level. Bytes(17, 0x40) needs its round brackets; braces would make a vector of two
    // bytes.
    const BadSetCase cases[] = {
        {"SPS of 3 bytes", "H264", {0x67, 0x42, 0xC0}, "SDP Encode: encounter bad SPS length!"},
        {"SPS of 4 bytes shrinking to 3",
         "H264",
         {0x67, 0x00, 0x00, 0x03},
         "SDP Encode: encounter bad SPS length!"},
        {"VPS of 17 bytes", "H265", Bytes(17, 0x40), "SDP Encode: encounter bad VPS length!"},
        {"no parameter sets", "H264", {}, "SDP Encode: encounter bad SPS length!"},
    };
    for (const BadSetCase& c : cases) {
        RTSPMEDIAINFO media;
        std::strcpy(media.videoEncoding, c.encoding);
        // Audio is set so that a writer which carried on after the bad set would produce an
        // m=audio line, which the check below would catch.
        std::strcpy(media.audioEncoding, "PCMU");
        if (!c.firstSet.empty()) {
            ASSERT_EQ(media.AddParamSet(c.firstSet.data(), static_cast<int32_t>(c.firstSet.size())),
                      0);
        }
        char out[1024];
        // Capturing has to start before BuildSdp, which prints its complaint to standard output,
        // and must be ended in each round before the next one starts it again.
        testing::internal::CaptureStdout();
        EXPECT_EQ(media.BuildSdp(0, out, sizeof(out)), 0) << c.name;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.logText), std::string::npos) << c.name << ": " << log;
        // The text is read up to its terminator, so out must be terminated even though the
        // returned length is 0.
        EXPECT_EQ(std::string(out).find("m=audio"), std::string::npos) << c.name;
        EXPECT_NE(std::string(out).find("a=rtpmap:96"), std::string::npos) << c.name;
    }
}

// A description that does not fit the output gives 0 and stays terminated inside it.
TEST(SdpBuild, OutputTooSmall) {
    RTSPMEDIAINFO media;
    char out[64];
    // With no zero byte in the buffer beforehand, a terminator found later can only have been put
    // there by BuildSdp.
    std::memset(out, 'x', sizeof(out));
    // Both calls use the same media, so the sets are added twice, and the repeated entries must
    // not change the text.
    EXPECT_EQ(buildH264Pcma(&media, kSps), buildH264Pcma(&media, kSps));
    std::strcpy(media.audioEncoding, "PCMA");
    EXPECT_EQ(media.BuildSdp(0, out, sizeof(out)), 0);
    EXPECT_LT(std::strlen(out), sizeof(out));
}

// The parameter-set area refuses entries that do not fit and lists what it holds.
TEST(SdpBuild, ParamSetArea) {
    RTSPMEDIAINFO media;
    // One byte more than the largest single set the area takes; the calls below pass a length to
    // use only part of it.
    const Bytes big(125, 0x67);
    EXPECT_EQ(media.AddParamSet(big.data(), 120), 0);
    // A set of 124 bytes fits alone, yet 120 and 4 do not fit together, so each entry takes some
    // room beyond its own bytes. The refused set must leave no trace: index 1 stays null below.
    EXPECT_EQ(media.AddParamSet(kPps.data(), 4), -1);
    int32_t n = 0;
    EXPECT_NE(media.GetParamSet(0, &n), nullptr);
    EXPECT_EQ(n, 120);
    EXPECT_EQ(media.GetParamSet(1, &n), nullptr);
    // Empties the area so that the next two calls test the exact limit: 125 is refused, and 124
    // still fits after that refusal.
    media.ClearParamSets();
    EXPECT_EQ(media.AddParamSet(big.data(), 125), -1);
    EXPECT_EQ(media.AddParamSet(big.data(), 124), 0);
    EXPECT_EQ(media.GetParamSet(0, &n)[0], 0x67);
    EXPECT_EQ(n, 124);
}

}  // namespace
