/*
 * Turns a byte ring of marker-framed units into per-track frame queues, and packs frame queues
 * back into RTP packets in a ring. On the way in, kx_rtpdemux_process takes at most one unit per
 * call: program info updates the track table, and RTP units are matched to a track and written to
 * its video or audio queue. Tracks must be described and have queues attached before their media
 * can be stored. On the way out, each kx_rtppack_step picks one frame by time and either sends it,
 * consumes it or leaves it for a retry. The two directions share only the queue conventions and
 * payload type numbers.
 */
#include "player/container/kx_rtp_framed.h"

#include <algorithm>
#include <cstring>

#include "bitstream/kx_es.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int kLogModule = 5;
// A unit head is a marker byte, one byte whose meaning depends on the marker, and the body length
// as 16 bits, big endian.
constexpr int32_t kHeadLength = 4;
// The RTP header without its CSRC list; four more bytes follow for each CSRC.
constexpr int32_t kFixedHeaderLength = 12;
// A queue has room for one more packet below this many frames and above this many free bytes.
constexpr int32_t kQueueFramesMax = 117;
// kx_rtpdemux_is_full asks for one byte more than this, so exactly 1500 free bytes already count
// as no room.
constexpr int32_t kQueueBytesMin = 1500;

// Tested on the first byte of a unit and also on the byte just behind its body, which is how
// syncUnit confirms a head.
bool isMarker(uint8_t byte) {
    return byte == KX_RTP_UNIT_RTP || byte == KX_RTP_UNIT_INFO;
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The whole record is overwritten, queue pointers included, so a track removed by program info
// needs its queues attached again. An id of -1 marks a free slot, and -1 in the other fields means
// not known yet.
void initTrack(KXRtpTrack* t) {
    *t = KXRtpTrack{};
    t->id = -1;
    t->audioPayloadType = -1;
    t->audioCodec = -1;
    t->videoPayloadType = -1;
    t->videoCodec = -1;
    t->lastSequence = -1;
    t->wallClock = -1;
}

// Peeks without consuming, and gives -1 when fewer than four bytes can be read. The length leaves
// out the head itself.
int32_t bodyLength(const MBUFFERSYS* ring) {
    uint8_t head[kHeadLength];
    if (MBUFFERSYSBufferPeek(head, kHeadLength, ring) != 0) {
        return -1;
    }
    return be16(head + 2);
}

MBUFFERFrameInfo markerRecord(int32_t bit) {
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(kRtpFrameMarker, &info);
    // Markers carry no media time. A reader that compares times must look at the frame type first,
    // as kx_rtppack_step does.
    info.timestamp = -1;
    info.timestamp2 = -1;
    if (bit == KX_RTP_MARKER_LOSS_BIT) {
        MBUFFERFrameSetBit22(1, &info);
    } else {
        MBUFFERFrameSetBit23(1, &info);
    }
    return info;
}

// A marker is an entry with no bytes, so everything it says is in its info record. It takes a
// place in the queue like a frame and therefore keeps its order relative to the media.
int postMarker(MBUFFER* q, int32_t bit) {
    const MBUFFERFrameInfo info = markerRecord(bit);
    return MBUFFERWriteWithInfo(nullptr, 0, &info, q);
}

// The body is four 32-bit integers in the machine's own byte order, sample rate first.
// kx_rtppack_step reads that first integer back to set its audio clock, so the order of the values
// must stay.
int postAudioFormat(MBUFFER* q, const KXRtpTrack* t) {
    const int32_t values[4] = {t->sampleRate, t->channels, t->sampleSize, t->audioCodec};
    uint8_t bytes[sizeof(values)];
    std::memcpy(bytes, values, sizeof(values));
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(kRtpFrameConfig, &info);
    MBUFFERFrameSetBit24(1, &info);
    MBUFFERFrameSetExtra32(t->audioCodec, &info);
    info.timestamp = -1;
    info.timestamp2 = -1;
    return MBUFFERWriteWithInfo(bytes, sizeof(bytes), &info, q);
}

// Tells the reader of the video queue that frames behind this entry use another codec. The codec
// travels in the extra field, and the entry has no bytes.
int postCodecChange(MBUFFER* q, int32_t codec) {
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(kRtpFrameMarker, &info);
    MBUFFERFrameSetBit24(1, &info);
    MBUFFERFrameSetExtra32(codec, &info);
    info.timestamp = -1;
    info.timestamp2 = -1;
    return MBUFFERWriteWithInfo(nullptr, 0, &info, q);
}

bool hasRoom(const MBUFFER* q, int32_t need) {
    // A queue that holds exactly 117 frames still takes one more; both the frame count and the
    // free bytes have to allow it.
    return MBUFFERCount(q) <= kQueueFramesMax && MBUFFERFreeSpace(1, q) >= need;
}

// A frame that was begun and never finished is given up: its bytes and its slot.
void dropPartial(KXRtpTrack* t) {
    // The unfinished frame is the newest entry, so this has to run before a marker is posted;
    // otherwise the marker would be dropped in its place. The test also reads frameComplete, so
    // callers set that flag only afterwards.
    if (t->video != nullptr && t->frameStarted && !t->frameComplete && MBUFFERCount(t->video) > 0) {
        MBUFFERDropBack(1, t->video);
    }
    t->frameStarted = 0;
}

// Resynchronisation: 0 with a unit at the head of the ring, -3 otherwise.
int32_t syncUnit(KXRtpDemuxContext* c) {
    MBUFFERSYS* ring = c->input;
    // Bytes are given up one at a time, because a real head may lie anywhere inside what a false
    // head claims as its body.
    while (MBUFFERSYSBufferDataSize(ring) >= kHeadLength) {
        uint8_t first = 0;
        MBUFFERSYSBufferCopyByteAt(&first, 0, ring);
        if (!isMarker(first)) {
            MBUFFERSYSBufferSkip(1, ring);
            KXWLogPrint(kLogModule, 3, "rtpdemux: just advance one byte\n");
            continue;
        }
        const int32_t length = bodyLength(ring);
        if (length > KX_RTPDEMUX_BODY_MAX) {
            // Longer than any unit we take: not a unit head, or one we could not copy.
            ++c->malformedUnits;
            MBUFFERSYSBufferSkip(1, ring);
            KXWLogPrint(kLogModule, 3, "rtpdemux: advance 1 byte\n");
            continue;
        }
        const int32_t available = MBUFFERSYSBufferDataSize(ring);
        // The extra byte is the marker of the following unit. With a body of 100 bytes, 105 must
        // be present, so the last unit waits until more data arrives or flush is set.
        if (available < kHeadLength + length + 1) {
            if (!c->flush) {
                return KX_RTPDEMUX_NEED_DATA;
            }
            // When flushing, 104 bytes are enough for that body of 100, since no following marker
            // can be expected.
            if (available < kHeadLength + length) {
                // The rest of the unit will never come.
                MBUFFERSYSBufferDiscard(ring);
                return KX_RTPDEMUX_NEED_DATA;
            }
            return 0;
        }
        uint8_t next = 0;
        MBUFFERSYSBufferCopyByteAt(&next, kHeadLength + length, ring);
        // A payload byte can look like a marker by chance. Finding a second marker at exactly the
        // distance the length gives makes the head believable.
        if (isMarker(next)) {
            return 0;
        }
        MBUFFERSYSBufferSkip(1, ring);
        KXWLogPrint(kLogModule, 3, "rtpdemux: advance 1 byte\n");
    }
    return KX_RTPDEMUX_NEED_DATA;
}

int32_t readProgramInfo(KXRtpDemuxContext* c, int32_t length) {
    const int32_t total = kHeadLength + length;
    if (MBUFFERSYSBufferPeek(c->unit, total, c->input) != 0 || c->unit[0] != KX_RTP_UNIT_INFO) {
        return KX_RTPDEMUX_MALFORMED;
    }
    const uint8_t type = c->unit[1];
    // Unknown info types are consumed and reported as OK, so they do not hold up the units behind
    // them.
    if ((type & 0x80) != 0 || type > 3) {
        MBUFFERSYSBufferSkip(total, c->input);
        return KX_RTPDEMUX_OK;
    }
    const uint8_t* p = c->unit;
    int32_t pos = kHeadLength;
    // Type 3 asks for a clock reset: every attached queue gets a marker, placed in order with its
    // media. An open video frame is dropped first, because its later packets could not be appended
    // once the marker is the newest entry.
    if (type == 3) {
        for (KXRtpTrack& t : c->tracks) {
            if (t.video == nullptr && t.audio == nullptr) {
                continue;
            }
            if (t.video != nullptr) {
                dropPartial(&t);
                postMarker(t.video, KX_RTP_MARKER_SYNC_RESET_BIT);
            }
            if (t.audio != nullptr) {
                postMarker(t.audio, KX_RTP_MARKER_SYNC_RESET_BIT);
            }
            KXWLogPrint(kLogModule, 3, "rtpdemux reset avsync\n");
        }
        MBUFFERSYSBufferSkip(total, c->input);
        return KX_RTPDEMUX_OK;
    }
    // Type 2 removes tracks: a 16-bit count, then one byte per track id. The loop also stops at
    // the end of the unit, so a count larger than the list does no harm.
    if (type == 2) {
        if (pos + 2 <= total) {
            const int32_t count = be16(p + pos);
            pos += 2;
            for (int32_t i = 0; i < count && pos < total; ++i, ++pos) {
                const int32_t id = p[pos];
                if (id >= KX_RTPDEMUX_TRACKS) {
                    ++c->ignoredTrackIds;
                    continue;
                }
                initTrack(&c->tracks[id]);
                c->changed[id] = 2;
                c->removed = 1;
            }
        }
        MBUFFERSYSBufferSkip(total, c->input);
        return KX_RTPDEMUX_PROGRAM;
    }
    // Types 0 and 1: track descriptions. A part that a description leaves out carries over from
    // the one before it in the same unit.
    int32_t videoPt = -1;
    int32_t videoCodec = -1;
    int32_t audioPt = -1;
    int32_t audioCodec = -1;
    int32_t rate = -1;
    int32_t channels = -1;
    int32_t sampleSize = -1;
    bool chain = false;
    // An entry is a 16-bit id and a flags byte, then two bytes of video if bit 1 is set and five
    // of audio if bit 0 is set. With flags 3 it takes 3 + 2 + 5 = 10 bytes. A cut-off entry ends
    // the loop, and the entries before it stay applied.
    while (pos + 3 <= total) {
        const int32_t id = be16(p + pos);
        const uint8_t flags = p[pos + 2];
        pos += 3;
        if (flags & 2) {
            if (pos + 2 > total) {
                break;
            }
            videoPt = p[pos];
            videoCodec = p[pos + 1];
            pos += 2;
        }
        if (flags & 1) {
            if (pos + 5 > total) {
                break;
            }
            audioPt = p[pos];
            audioCodec = p[pos + 1];
            // The byte is an index into the AAC sample rate table, not a rate.
            rate = kx_aac_sample_rate(p[pos + 2]);
            channels = p[pos + 3];
            sampleSize = p[pos + 4];
            pos += 5;
        }
        // Checked only after the parts were read, so that pos stands at the next entry and the
        // values carry over even from an entry whose id is out of range.
        if (id >= KX_RTPDEMUX_TRACKS) {
            ++c->ignoredTrackIds;
            continue;
        }
        KXRtpTrack& t = c->tracks[id];
        t.id = id;
        // The comparisons from here on need the old values, so they must come before the fields
        // are overwritten below.
        if (videoCodec != t.videoCodec && t.video != nullptr) {
            postCodecChange(t.video, videoCodec);
        }
        const bool audioDiffers = audioCodec != t.audioCodec || rate != t.sampleRate ||
                                  channels != t.channels || sampleSize != t.sampleSize;
        const bool videoSame = videoCodec == t.videoCodec;
        const bool audioSame = audioCodec == t.audioCodec;
        // The codes for kx_rtpdemux_take_changes: 1 for a changed track, 0 for one that gets its
        // first codecs. Type 1 always reports 1. For type 0 an unchanged track keeps whatever code
        // was still waiting.
        if (type == 1) {
            c->changed[id] = 1;
        } else {
            // Once a known codec is replaced, chain stays set for the rest of the unit, so the
            // tracks described after it are reported as changed even if their own codecs are the
            // same.
            if ((t.videoCodec != -1 && !videoSame) || (t.audioCodec != -1 && !audioSame)) {
                chain = true;
            }
            if (chain) {
                c->changed[id] = 1;
            } else if (!(videoSame && audioSame)) {
                c->changed[id] = 0;
            }
        }
        t.videoPayloadType = videoPt;
        t.audioPayloadType = audioPt;
        t.videoCodec = videoCodec;
        t.audioCodec = audioCodec;
        t.sampleRate = rate;
        t.channels = channels;
        t.sampleSize = sampleSize;
        if (t.audio != nullptr) {
            // Posted after the fields were updated, because postAudioFormat takes its values from
            // the track.
            if (audioDiffers) {
                postAudioFormat(t.audio, &t);
            }
            if (rate > 0) {
                MBUFFERSetTimeBase(rate, t.audio);
            }
        }
    }
    MBUFFERSYSBufferSkip(total, c->input);
    return KX_RTPDEMUX_PROGRAM;
}

// The header extension after the fixed header and CSRC list: its length in bytes (header
// included), or -1 when it does not fit the packet.
int32_t readExtension(KXRtpDemuxContext* c, const uint8_t* packet, int32_t length, int32_t start,
                      int32_t* track) {
    // The extension begins with a 16-bit profile and a 16-bit count of 32-bit words; the count
    // leaves out these four bytes. A count of 3 gives 4 + 12 = 16 bytes.
    if (start + 4 > length) {
        return -1;
    }
    const uint16_t profile = be16(packet + start);
    const int32_t words = be16(packet + start + 2);
    const int32_t end = start + 4 + 4 * words;
    if (end > length) {
        return -1;
    }
    const uint8_t* p = packet + start + 4;
    if (profile == kRtpExtensionProfileUtc) {
        if (words >= 2) {
            // Eight bytes of microseconds, high half first, kept as whole seconds.
            const uint64_t micros = (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
            if (*track >= 0 && c->tracks[*track].id == -1) {
                KXWLogPrint(kLogModule, 2, "parse extension before get program info\n");
            }
            if (*track >= 0) {
                c->tracks[*track].wallClock = static_cast<int64_t>(micros / 1000000u);
            }
        }
        return end - start;
    }
    if (profile != kRtpExtensionProfileElements) {
        return end - start;
    }
    int32_t left = words;
    int32_t pos = 0;
    const int32_t bytes = 4 * words;
    while (left > 0) {
        if (pos + 1 > bytes) {
            break;
        }
        // Element types 1 and 3 take one word, 2 and 4 take two. The type is in the first byte,
        // and the layouts below count their offsets from it.
        const uint8_t type = p[pos];
        int32_t elementWords = 0;
        if (type == 1 || type == 3) {
            elementWords = 1;
        } else if (type == 2 || type == 4) {
            elementWords = 2;
        } else {
            // Nothing tells how long an unknown element is: the rest cannot be read.
            break;
        }
        if (pos + 4 * elementWords > bytes) {
            break;
        }
        const uint8_t* e = p + pos;
        KXRtpTrack* t = *track >= 0 ? &c->tracks[*track] : nullptr;
        switch (type) {
            // Element 1 moves the packet to another track. Elements behind it in the same
            // extension then apply to that track, so their order matters.
            case 1: {
                const int32_t id = e[3];
                if (id < KX_RTPDEMUX_TRACKS) {
                    *track = id;
                    c->current = id;
                } else {
                    ++c->ignoredTrackIds;
                }
                break;
            }
            case 2:
                if (t != nullptr) {
                    t->sampleRate = kx_aac_sample_rate(e[4]);
                    t->channels = e[5];
                    t->sampleSize = e[6];
                }
                break;
            case 3:
                if (t != nullptr) {
                    // Both flags wait on the track until a frame is finished in readRtpUnit, since
                    // the extension arrives before the frame is complete.
                    if (e[3] == 1) {
                        t->keyFlag = 1;
                    } else if (e[3] == 2) {
                        t->secondFlag = 1;
                    }
                }
                break;
            default:
                if (t != nullptr) {
                    // Here the time is already in seconds, in the second word, unlike the
                    // microseconds of the other profile.
                    t->wallClock = static_cast<int64_t>(be32(e + 4));
                }
                break;
        }
        pos += 4 * elementWords;
        left -= elementWords;
    }
    return end - start;
}

// Called after the unit was skipped, because only then does an empty ring mean that the last unit
// is done. When flushing, that is the moment to close the frames still open. The result passes
// through unchanged.
int32_t finishAfterUnit(KXRtpDemuxContext* c, int32_t result) {
    if (c->flush && MBUFFERSYSBufferDataSize(c->input) == 0) {
        kx_rtpdemux_commit_all(c);
    }
    return result;
}

int32_t readRtpUnit(KXRtpDemuxContext* c, int32_t length) {
    const int32_t total = kHeadLength + length;
    MBUFFERSYS* ring = c->input;
    // The unit is copied out of the ring but not consumed, so each path below must either skip it
    // or leave it on purpose for another call. syncUnit has already refused bodies above
    // KX_RTPDEMUX_BODY_MAX.
    if (MBUFFERSYSBufferPeek(c->unit, total, ring) != 0 || c->unit[0] != KX_RTP_UNIT_RTP) {
        return KX_RTPDEMUX_MALFORMED;
    }
    // The second head byte is looked up as a payload type. The codec is chosen later from the RTP
    // header's own payload type, not from this byte.
    const int32_t index = kx_rtpdemux_find_track_by_pt(c->unit[1], c);
    if (index < 0) {
        c->current = -1;
        MBUFFERSYSBufferSkip(total, ring);
        return KX_RTPDEMUX_NO_TRACK;
    }
    c->current = index;
    uint8_t* packet = c->unit + kHeadLength;
    RTPPACKET& rtp = c->packet;
    rtp.Attach(packet, length);
    if (rtp.ParseHeader() != 0) {
        ++c->malformedUnits;
        MBUFFERSYSBufferSkip(total, ring);
        return finishAfterUnit(c, KX_RTPDEMUX_OK);
    }
    int32_t track = index;
    if (rtp.extension) {
        // The extension starts behind the CSRC list: with two CSRCs at 12 + 4 * 2 = 20. The call
        // may change track, so index must not be used for the track from here on.
        const int32_t extension =
            readExtension(c, packet, length, kFixedHeaderLength + 4 * rtp.csrcCount, &track);
        if (extension < 0) {
            ++c->malformedUnits;
            MBUFFERSYSBufferSkip(total, ring);
            return finishAfterUnit(c, KX_RTPDEMUX_OK);
        }
        rtp.extensionLength = extension;
    }
    // The extension can name a track that was not announced or is switched off, so the check is
    // made on the final track.
    if (!kx_rtpdemux_track_enabled(track, c)) {
        MBUFFERSYSBufferSkip(total, ring);
        return KX_RTPDEMUX_NO_TRACK;
    }
    KXRtpTrack& t = c->tracks[track];
    const int32_t codec = kx_rtpdemux_codec_for_pt(rtp.payloadType, &t);
    const bool video = codec == kRtpCodecH264 || codec == kRtpCodecH265;
    const bool audio = codec == kRtpCodecG711A || codec == kRtpCodecG711U;
    // Fragment headers exist only for video. The call comes before startFlag and endFlag are used
    // below.
    if (codec == -1 || (video && rtp.ParseFragmentHeader(codec) != 0) ||
        rtp.GetPayloadLength() < 1) {
        KXWLogPrint(kLogModule, 3, "rtpdemux: parse rtp playload failed, just ignore the packet\n");
        MBUFFERSYSBufferSkip(total, ring);
        return finishAfterUnit(c, KX_RTPDEMUX_OK);
    }
    const uint8_t* payload = rtp.GetPayload();
    const int32_t payloadLength = rtp.GetPayloadLength();
    if (!video && !audio) {
        MBUFFERSYSBufferSkip(total, ring);
        return finishAfterUnit(c, KX_RTPDEMUX_OK);
    }
    MBUFFER* q = video ? t.video : t.audio;
    if (q == nullptr) {
        if (audio && t.video != nullptr) {
            // The program was attached without audio: nobody will ever take this unit.
            MBUFFERSYSBufferSkip(total, ring);
            return finishAfterUnit(c, KX_RTPDEMUX_OK);
        }
        // The unit stays in the ring here, so it is read again after queues have been attached.
        return video ? KX_RTPDEMUX_NO_QUEUE : KX_RTPDEMUX_MALFORMED;
    }
    // The four extra bytes are for the start code that begins a video frame: a payload of 1400
    // needs 1404. Nothing has been written yet and the unit is not skipped, so the caller can
    // drain the queue and process the same unit again.
    if (!hasRoom(q, payloadLength + kHeadLength)) {
        return KX_RTPDEMUX_FULL;
    }
    if (c->flush && MBUFFERSYSBufferDataSize(ring) < total) {
        kx_rtpdemux_commit_all(c);
        return KX_RTPDEMUX_MALFORMED;
    }
    if (audio) {
        // Audio bypasses the sequence check and the frame state below; each packet is handed over
        // on its own.
        RtpWriteAudioPayload(payload, payloadLength, rtp.timestamp, -1, q);
        MBUFFERSYSBufferSkip(total, ring);
        return finishAfterUnit(c, KX_RTPDEMUX_OK);
    }

    const int32_t sequence = rtp.sequence;
    // A distance above 1 means packets are missing; -1 stands for no packet so far. The open frame
    // is dropped, a loss marker goes in its place, and frameComplete is set so that continuation
    // packets are ignored until the next start.
    if (t.lastSequence != -1 && RtpSequenceDistance(sequence, t.lastSequence) > 1) {
        dropPartial(&t);
        postMarker(q, KX_RTP_MARKER_LOSS_BIT);
        t.frameComplete = 1;
        KXWLogPrint(kLogModule, 2, "rtpdemux get wrong sn packet %d -> %d\n", t.lastSequence,
                    sequence);
    }
    t.lastSequence = sequence;
    const bool h264 = codec == kRtpCodecH264;
    // H.264 keeps the type in the low five bits of the first byte, H.265 in the six bits above the
    // lowest. Types 28 and 49 are the fragmentation units of the two codecs.
    const int32_t nalType = h264 ? payload[0] & 0x1F : (payload[0] >> 1) & 0x3F;
    const bool fragment = h264 ? nalType == 28 : nalType == 49;
    if (rtp.startFlag) {
        // A new start while a frame is open means the end of the old one did not come, so the old
        // one is given up.
        if (t.frameStarted && !t.frameComplete) {
            dropPartial(&t);
        }
        t.frameStarted = 1;
        t.frameComplete = 0;
        // The 1 opens a new frame in the queue; the writes with 0 below append to it.
        int ok = MBUFFERWrite(kRtpStartCode, kHeadLength, 1, q);
        if (fragment) {
            uint8_t header[2];
            int32_t headerLength = 1;
            int32_t skip = 2;
            if (h264) {
                // Rebuilds the NAL header that fragmentation took apart: reference bits from the
                // first byte, type from the second. 0x7C and 0x85 give 0x60 | 0x05 = 0x65.
                header[0] = static_cast<uint8_t>((payload[0] & 0x60) | (payload[1] & 0x1F));
            } else {
                // The type moves from the third byte into bits 1 to 6, and the other bits of the
                // first byte are kept. 0x62 and 0x93 give 19 << 1 = 0x26.
                header[0] = static_cast<uint8_t>(((payload[2] & 0x3F) << 1) | (payload[0] & 0x81));
                header[1] = payload[1];
                headerLength = 2;
                skip = 3;
            }
            if (ok == 0) {
                ok = MBUFFERWrite(header, headerLength, 0, q);
            }
            if (ok == 0 && payloadLength > skip) {
                ok = MBUFFERWrite(payload + skip, payloadLength - skip, 0, q);
            }
        } else if (ok == 0) {
            ok = MBUFFERWrite(payload, payloadLength, 0, q);
        }
        if (ok != 0) {
            dropPartial(&t);
        }
    } else {
        // Reached when reading begins in the middle of a frame, or after a loss or a failed write.
        // Without its start the frame cannot be decoded, so the packet is consumed and ignored.
        if (!t.frameStarted || t.frameComplete) {
            KXWLogPrint(kLogModule, 3,
                        "rtpdemux: the first packet is not start, just ignore the packet\n");
            MBUFFERSYSBufferSkip(total, ring);
            return finishAfterUnit(c, KX_RTPDEMUX_OK);
        }
        // Later fragments carry the same two or three header bytes as the first, but the NAL
        // header was already written, so only the data behind them is appended.
        const int32_t skip = h264 ? 2 : 3;
        // A failed append gives up the whole frame. frameStarted is then 0, so the remaining
        // packets of that frame are passed over.
        if (payloadLength > skip && MBUFFERWrite(payload + skip, payloadLength - skip, 0, q) != 0) {
            dropPartial(&t);
        }
    }
    if (rtp.endFlag && t.frameStarted) {
        // The record is set once all bytes are in the queue, and the key bit is read back from it
        // just below.
        RtpSetFrameRecord(q, rtp.timestamp, t.wallClock, t.keyFlag, t.secondFlag, codec);
        const MBUFFERFrameInfo* info = MBUFFERBackInfo(q);
        const bool key = info != nullptr && MBUFFERFrameGetBit28(info);
        // The wall clock waits on the track until a key frame or a flagged frame has carried it;
        // other frames leave it in place.
        if (key || t.keyFlag) {
            t.wallClock = -1;
        }
        // secondFlag lasts until a key frame is finished, while keyFlag is cleared after any
        // finished frame.
        if (key) {
            t.secondFlag = 0;
        }
        t.keyFlag = 0;
        t.frameComplete = 1;
        t.frameStarted = 0;
    }
    MBUFFERSYSBufferSkip(total, ring);
    return finishAfterUnit(c, KX_RTPDEMUX_OK);
}

}  // namespace

int32_t kx_rtpdemux_init(KXRtpDemuxContext* c) {
    c->input = nullptr;
    c->current = 0;
    c->flush = 0;
    c->removed = 0;
    c->ignoredTrackIds = 0;
    c->malformedUnits = 0;
    for (int32_t i = 0; i < KX_RTPDEMUX_TRACKS; ++i) {
        initTrack(&c->tracks[i]);
        c->enabled[i] = 1;
        c->changed[i] = -1;
    }
    return 0;
}

int32_t kx_rtpdemux_set_input(MBUFFERSYS* ring, KXRtpDemuxContext* c) {
    c->input = ring;
    return 0;
}

// Takes at most one unit per call, so callers repeat it. On KX_RTPDEMUX_NEED_DATA the ring needs
// more bytes, or flush if no more will come.
int32_t kx_rtpdemux_process(KXRtpDemuxContext* c) {
    if (c->input == nullptr) {
        return KX_RTPDEMUX_MALFORMED;
    }
    if (syncUnit(c) != 0) {
        return KX_RTPDEMUX_NEED_DATA;
    }
    uint8_t first = 0;
    MBUFFERSYSBufferCopyByteAt(&first, 0, c->input);
    const int32_t length = bodyLength(c->input);
    if (MBUFFERSYSBufferDataSize(c->input) < kHeadLength + length) {
        return KX_RTPDEMUX_NEED_DATA;
    }
    if (first == KX_RTP_UNIT_INFO) {
        return readProgramInfo(c, length);
    }
    if (first == KX_RTP_UNIT_RTP) {
        return readRtpUnit(c, length);
    }
    KXWLogPrint(kLogModule, 2, "rtpdemux: check data error, the first char is : %c\n", first);
    return KX_RTPDEMUX_OK;
}

// Reading clears: each code is handed out once, and -1 means no change since the last call. The
// array must have room for KX_RTPDEMUX_TRACKS entries, otherwise nothing is read or cleared.
int32_t kx_rtpdemux_take_changes(int32_t* out, int32_t count, KXRtpDemuxContext* c) {
    if (out == nullptr || count < KX_RTPDEMUX_TRACKS) {
        return -1;
    }
    for (int32_t i = 0; i < KX_RTPDEMUX_TRACKS; ++i) {
        out[i] = c->changed[i];
        c->changed[i] = -1;
    }
    return 0;
}

// Tracks are numbered from 1 here, while ids and indexes start at 0. Call this before attaching
// queues, which copies the codecs and the sample rate to them. Payload types are not set here;
// they come with a track description.
int32_t kx_rtpdemux_set_track(int32_t number, int32_t audioCodec, int32_t videoCodec,
                              KXRtpDemuxContext* c) {
    if (number < 1 || number > KX_RTPDEMUX_TRACKS) {
        return -1;
    }
    KXRtpTrack& t = c->tracks[number - 1];
    t.id = number - 1;
    t.audioCodec = audioCodec;
    t.videoCodec = videoCodec;
    if (audioCodec == kRtpCodecG711A) {
        t.sampleRate = 8000;
    } else if (audioCodec == kRtpCodecG711U) {
        t.sampleRate = 16000;
    }
    return 0;
}

int32_t kx_rtpdemux_attach_queues(int32_t number, MBUFFER* video, MBUFFER* audio,
                                  KXRtpDemuxContext* c) {
    if (number < 1 || number > KX_RTPDEMUX_TRACKS) {
        return -1;
    }
    KXRtpTrack& t = c->tracks[number - 1];
    t.video = video;
    t.audio = audio;
    if (video != nullptr) {
        // The codec known at this moment is noted on the queue; later changes arrive in the queue
        // as entries.
        video->mark = t.videoCodec;
    }
    if (audio != nullptr) {
        audio->mark = t.audioCodec;
        if (t.sampleRate > 0) {
            MBUFFERSetTimeBase(t.sampleRate, audio);
        }
        // Posted at once, so that a reader finds the format ahead of the audio that follows.
        if (t.audioCodec != -1) {
            postAudioFormat(audio, &t);
        }
    }
    return 0;
}

// Unlike kx_rtpdemux_attach_queues, this fails with -1 when no track with the id number - 1 is
// known.
int32_t kx_rtpdemux_attach_queues_enable(int32_t number, int32_t enable, MBUFFER* video,
                                         MBUFFER* audio, KXRtpDemuxContext* c) {
    const int32_t index = kx_rtpdemux_find_track(number - 1, c);
    if (index < 0) {
        return -1;
    }
    c->enabled[index] = enable ? 1 : 0;
    return kx_rtpdemux_attach_queues(index + 1, video, audio, c);
}

// The array must hold KX_RTPDEMUX_TRACKS flags; all of them are read.
int32_t kx_rtpdemux_set_enabled(const int32_t* flags, KXRtpDemuxContext* c) {
    if (flags == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < KX_RTPDEMUX_TRACKS; ++i) {
        c->enabled[i] = flags[i] ? 1 : 0;
    }
    return 0;
}

int32_t kx_rtpdemux_track_enabled(int32_t index, const KXRtpDemuxContext* c) {
    return index >= 0 && index < KX_RTPDEMUX_TRACKS && c->tracks[index].id != -1 &&
                   c->enabled[index]
               ? 1
               : 0;
}

int32_t kx_rtpdemux_has_queues(const KXRtpDemuxContext* c) {
    for (const KXRtpTrack& t : c->tracks) {
        if (t.video != nullptr || t.audio != nullptr) {
            return 1;
        }
    }
    return 0;
}

// Full means that at least one track is known and that every known track has both queues, each
// without room for another packet. One missing queue, or one with room, makes the answer 0.
int32_t kx_rtpdemux_is_full(const KXRtpDemuxContext* c) {
    bool any = false;
    for (const KXRtpTrack& t : c->tracks) {
        if (t.id == -1) {
            continue;
        }
        if (t.video == nullptr || t.audio == nullptr || hasRoom(t.video, kQueueBytesMin + 1) ||
            hasRoom(t.audio, kQueueBytesMin + 1)) {
            return 0;
        }
        any = true;
    }
    return any ? 1 : 0;
}

// For a jump in the stream: the ring is emptied and reassembly starts over, while track
// descriptions and queues stay. With lastSequence at -1 the next packet is not taken for a loss.
int32_t kx_rtpdemux_reset(KXRtpDemuxContext* c) {
    for (KXRtpTrack& t : c->tracks) {
        if (t.id != -1) {
            t.frameStarted = 0;
            t.frameComplete = 0;
            t.lastSequence = -1;
        }
    }
    if (c->input != nullptr) {
        MBUFFERSYSBufferDiscard(c->input);
    }
    return 0;
}

// Tells the demultiplexer that no more input will come: the last unit is accepted without a
// following marker, and open frames are closed when the ring runs empty. The flag stays set until
// kx_rtpdemux_init.
int32_t kx_rtpdemux_set_flush(KXRtpDemuxContext* c) {
    c->flush = 1;
    return 0;
}

int32_t kx_rtpdemux_commit_all(KXRtpDemuxContext* c) {
    // A frame still being filled is closed as it stands: no more of it will come.
    for (KXRtpTrack& t : c->tracks) {
        if (t.video != nullptr && t.frameStarted && !t.frameComplete) {
            RtpSetFrameRecord(t.video, c->packet.timestamp, t.wallClock, t.keyFlag, t.secondFlag,
                              t.videoCodec);
            t.frameComplete = 1;
            t.frameStarted = 0;
        }
    }
    return 0;
}

int32_t kx_rtpdemux_find_track(int32_t id, const KXRtpDemuxContext* c) {
    // Free slots have the id -1, so a search for -1 would otherwise find one of them.
    if (id < 0) {
        return -1;
    }
    for (int32_t i = 0; i < KX_RTPDEMUX_TRACKS; ++i) {
        if (c->tracks[i].id == id) {
            return i;
        }
    }
    return -1;
}

// The lowest index wins when tracks share a payload type; element 1 of the header extension can
// then name the right one.
int32_t kx_rtpdemux_find_track_by_pt(int32_t payloadType, const KXRtpDemuxContext* c) {
    for (int32_t i = 0; i < KX_RTPDEMUX_TRACKS; ++i) {
        const KXRtpTrack& t = c->tracks[i];
        if (t.id != -1 &&
            (t.audioPayloadType == payloadType || t.videoPayloadType == payloadType)) {
            return i;
        }
    }
    return -1;
}

int32_t kx_rtpdemux_codec_for_pt(int32_t payloadType, const KXRtpTrack* track) {
    // The ranges only decide between audio and video; the codec itself is the one announced for
    // the track. They must agree with kx_rtppack_payload_type, whose audio types are 101 to 103
    // and whose video types are 26, 96 and 100.
    if ((payloadType >= 0 && payloadType < 24) || (payloadType >= 101 && payloadType <= 103)) {
        return track->audioCodec;
    }
    if ((payloadType >= 24 && payloadType <= 34) || (payloadType >= 96 && payloadType <= 100)) {
        return track->videoCodec;
    }
    return -1;
}

const KXRtpTrack* kx_rtpdemux_get_track(int32_t index, const KXRtpDemuxContext* c) {
    return index >= 0 && index < KX_RTPDEMUX_TRACKS ? &c->tracks[index] : nullptr;
}

// Opens a frame without bytes, to be filled by later appending writes.
int32_t kx_rtp_start_frame(MBUFFER* queue) {
    return MBUFFERWrite(nullptr, 0, 1, queue);
}

// ---- Packing ----

namespace {

constexpr int32_t kPackHead = 4;
// Subtracted from the first timestamp in units of the queue's time base, so that RTP times do not
// start at 0. With time base and clock both at 8000 the first packet gets 90000.
constexpr int32_t kFirstOffset = 90000;

void writeRtpHeader(KXRtpPackTrack* t, uint32_t time, uint8_t* out) {
    // RTP version 2, with no padding, extension or CSRC list, so the header is exactly 12 bytes.
    // The mask below keeps the marker bit clear.
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>(kx_rtppack_payload_type(t->codec) & 0x7F);
    out[2] = static_cast<uint8_t>(t->sequence >> 8);
    out[3] = static_cast<uint8_t>(t->sequence);
    // Each header uses up one number, so this must run once per packet that is really sent. Only
    // the low 16 bits go out.
    ++t->sequence;
    out[4] = static_cast<uint8_t>(time >> 24);
    out[5] = static_cast<uint8_t>(time >> 16);
    out[6] = static_cast<uint8_t>(time >> 8);
    out[7] = static_cast<uint8_t>(time);
    out[8] = static_cast<uint8_t>(t->ssrc >> 24);
    out[9] = static_cast<uint8_t>(t->ssrc >> 16);
    out[10] = static_cast<uint8_t>(t->ssrc >> 8);
    out[11] = static_cast<uint8_t>(t->ssrc);
}

// Writes one packet: head (when interleaving), RTP header, prefix bytes, payload.
void emitPacket(KXRtpPackContext* c, KXRtpPackTrack* t, uint32_t time, const uint8_t* prefix,
                int32_t prefixLength, const uint8_t* payload, int32_t payloadLength) {
    // The three spare bytes hold the longest prefix, that of an H.265 fragment.
    uint8_t head[kPackHead + kFixedHeaderLength + 3];
    int32_t n = 0;
    // The length leaves out the four-byte head, as the demultiplexer expects. 1440 payload bytes
    // without a prefix give 1452, written as 05 AC.
    const int32_t rtpLength = kFixedHeaderLength + prefixLength + payloadLength;
    if (c->interleave) {
        head[0] = KX_RTP_UNIT_RTP;
        head[1] = t->channel;
        head[2] = static_cast<uint8_t>(rtpLength >> 8);
        head[3] = static_cast<uint8_t>(rtpLength);
        n = kPackHead;
    }
    writeRtpHeader(t, time, head + n);
    n += kFixedHeaderLength;
    if (prefixLength > 0) {
        std::memcpy(head + n, prefix, static_cast<size_t>(prefixLength));
        n += prefixLength;
    }
    // The results of the two writes are not looked at, so callers must have checked the free space
    // for the whole packet.
    MBUFFERSYSBufferWrite(head, n, c->output);
    MBUFFERSYSBufferWrite(payload, payloadLength, c->output);
}

// Gives 0 when there is no start code, and the data is then taken as a bare NAL unit.
int32_t startCodeLength(const uint8_t* data, int32_t size) {
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        return 4;
    }
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        return 3;
    }
    return 0;
}

int32_t packVideo(KXRtpPackContext* c, KXRtpPackTrack* t, const uint8_t* data, int32_t size,
                  uint32_t time) {
    const int32_t room = KX_RTPPACK_PACKET_MAX - kPackHead - kFixedHeaderLength;  // 1440
    // Compared with the size that still includes the start code, which is not sent.
    const int32_t singleMax = c->interleave ? room + 4 : room + 8;  // 1444 / 1448 with start code
    if (t->codec == 102) {
        const int32_t piece = c->interleave ? room : room + 4;
        // 3000 interleaved bytes make (3000 + 1439) / 1440 = 3 packets of 1440, 1440 and 120
        // bytes.
        const int32_t packets = std::max<int32_t>(1, (size + piece - 1) / piece);
        // Space is checked for the whole frame before the first packet, so -4 means nothing was
        // written and the frame can be tried again without sending parts twice.
        if (MBUFFERSYSBufferFreeSize(c->output) < packets * KX_RTPPACK_PACKET_MAX) {
            return -4;
        }
        for (int32_t off = 0; off < size; off += piece) {
            emitPacket(c, t, time, nullptr, 0, data + off, std::min(piece, size - off));
        }
        return 1;
    }
    const int32_t sc = startCodeLength(data, size);
    const uint8_t* nal = data + sc;
    const int32_t nalLength = size - sc;
    if (nalLength < 1) {
        return 0;
    }
    if (size <= singleMax) {
        if (MBUFFERSYSBufferFreeSize(c->output) < KX_RTPPACK_PACKET_MAX) {
            return -4;
        }
        emitPacket(c, t, time, nullptr, 0, nal, nalLength);
        return 1;
    }
    const bool h265 = t->codec == 101;
    const int32_t headerLength = h265 ? 2 : 1;
    const int32_t prefixLength = h265 ? 3 : 2;
    if (nalLength <= headerLength) {
        return 0;
    }
    // The fragment prefix takes its bytes from the piece: interleaved H.264 leaves 1440 - 2 =
    // 1438. A NAL unit of 3000 bytes has a body of 2999 and goes out as 1438, 1438 and 123.
    const int32_t piece = (c->interleave ? room : room + 4) - prefixLength;
    const int32_t body = nalLength - headerLength;
    const int32_t packets = (body + piece - 1) / piece;
    if (MBUFFERSYSBufferFreeSize(c->output) < packets * KX_RTPPACK_PACKET_MAX) {
        return -4;
    }
    uint8_t prefix[3];
    int32_t type = 0;
    if (h265) {
        const uint16_t header = static_cast<uint16_t>((nal[0] << 8) | nal[1]);
        // Clears the six type bits and puts 49 there, keeping the layer and temporal id bits.
        // 0x2601 becomes 0x6201.
        const uint16_t ph = static_cast<uint16_t>((header & 0x81FF) | (49 << 9));
        prefix[0] = static_cast<uint8_t>(ph >> 8);
        prefix[1] = static_cast<uint8_t>(ph);
        type = (nal[0] >> 1) & 0x3F;
    } else {
        // Keeps the top three bits and replaces the type with 28: 0x65 becomes 0x7C, and the real
        // type 5 moves to the second byte.
        prefix[0] = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
        type = nal[0] & 0x1F;
    }
    for (int32_t off = 0; off < body; off += piece) {
        const int32_t n = std::min(piece, body - off);
        uint8_t fu = static_cast<uint8_t>(type);
        // 0x80 marks the first fragment and 0x40 the last. A NAL unit that gets here needs at
        // least two pieces, so both bits do not meet in one packet.
        if (off == 0) {
            fu |= 0x80;
        }
        if (off + n >= body) {
            fu |= 0x40;
        }
        prefix[prefixLength - 1] = fu;
        emitPacket(c, t, time, prefix, prefixLength, nal + headerLength + off, n);
    }
    return 1;
}

// Types 32 to 34 are the VPS, SPS and PPS of H.265; 7 and 8 are the SPS and PPS of H.264.
// kx_rtppack_step sends these even before the first key frame, which cannot be decoded without
// them.
bool isParameterSet(int32_t codec, const uint8_t* data, int32_t size) {
    const int32_t sc = startCodeLength(data, size);
    if (size <= sc) {
        return false;
    }
    if (codec == 101) {
        const int32_t type = (data[sc] >> 1) & 0x3F;
        return type >= 32 && type <= 34;
    }
    const int32_t type = data[sc] & 0x1F;
    return type == 7 || type == 8;
}

}  // namespace

int32_t kx_rtppack_init(KXRtpPackContext* c) {
    *c = KXRtpPackContext{};
    c->mode = 3;
    for (KXRtpPackTrack& t : c->tracks) {
        t.codec = -1;
        t.firstTimestamp = -1;
        t.clock = 90000;
    }
    return 0;
}

int32_t kx_rtppack_set_interleave(int32_t flag, KXRtpPackContext* c) {
    c->interleave = flag ? 1 : 0;
    return 0;
}

int32_t kx_rtppack_set_mode(int32_t mode, KXRtpPackContext* c) {
    c->mode = mode;
    return 0;
}

int32_t kx_rtppack_set_codecs(int32_t audioCodec, int32_t videoCodec, KXRtpPackContext* c) {
    KXRtpPackTrack& a = c->tracks[KX_RTPPACK_AUDIO];
    KXRtpPackTrack& v = c->tracks[KX_RTPPACK_VIDEO];
    a.codec = audioCodec;
    // Only a starting value: a format frame in the audio queue replaces it with the real sample
    // rate.
    a.clock = audioCodec == kRtpCodecG711A ? 8000 : 16000;
    a.ssrc = KX_RTPPACK_AUDIO_SSRC;
    v.codec = videoCodec;
    v.clock = 90000;
    return 0;
}

int32_t kx_rtppack_set_queues(MBUFFER* audio, MBUFFER* video, KXRtpPackContext* c) {
    c->tracks[KX_RTPPACK_AUDIO].queue = audio;
    c->tracks[KX_RTPPACK_VIDEO].queue = video;
    return 0;
}

int32_t kx_rtppack_set_output(MBUFFERSYS* ring, KXRtpPackContext* c) {
    c->output = ring;
    return 0;
}

// The channel becomes the second byte of each interleaved head and is not used without
// interleaving. The two unnamed values are ignored.
int32_t kx_rtppack_set_channels(int32_t audioChannel, int32_t /*audioValue*/, int32_t videoChannel,
                                int32_t /*videoValue*/, KXRtpPackContext* c) {
    c->tracks[KX_RTPPACK_AUDIO].channel = static_cast<uint8_t>(audioChannel);
    c->tracks[KX_RTPPACK_VIDEO].channel = static_cast<uint8_t>(videoChannel);
    return 0;
}

uint32_t kx_rtppack_rtp_time(int64_t timestamp, int64_t first, int32_t clock, int32_t timeBase) {
    // Guards the division below; a queue without a time base gives time 0.
    if (timeBase <= 0) {
        return 0;
    }
    // The difference times a clock stays far inside 64 bits for any stream's length.
    const int64_t ticks = (timestamp - first) * clock / timeBase;
    // Keeps the low 32 bits, so the RTP time wraps round. A difference of 40 at time base 1000 and
    // clock 90000 gives 3600.
    return static_cast<uint32_t>(ticks);
}

int32_t kx_rtppack_payload_type(int32_t codec) {
    switch (codec) {
        case 100:
            return 96;
        case 101:
            return 100;
        case 102:
            return 26;
        case 200:
            return 103;
        case 210:
        case 221:
            return 101;
        case 211:
            return 102;
        default:
            return -1;
    }
}

// Handles at most one frame. 1 is a video frame, 2 an audio frame, 0 a format or marker entry
// taken out, -2 nothing to send, -3 a frame dropped, and -4 no room in the ring, with the frame
// left in its queue.
int32_t kx_rtppack_step(KXRtpPackContext* c) {
    if (c->output == nullptr) {
        return -2;
    }
    KXRtpPackTrack& a = c->tracks[KX_RTPPACK_AUDIO];
    KXRtpPackTrack& v = c->tracks[KX_RTPPACK_VIDEO];
    const bool mjpeg = v.codec == 102;
    // The newest frame may still be growing, as the demultiplexer appends to it packet by packet.
    // It is left alone until draining says that nothing more will come.
    const int32_t need = c->draining ? 1 : 2;
    KXRtpPackTrack* chosen = nullptr;
    if (c->mode == 1) {
        if (a.queue != nullptr && MBUFFERCount(a.queue) >= need) {
            chosen = &a;
        }
    } else if (c->mode == 2) {
        if (v.queue != nullptr && MBUFFERCount(v.queue) >= need && (mjpeg || c->started)) {
            chosen = &v;
        }
    }
    if (chosen == nullptr && c->mode != 1) {
        MBUFFERFrameInfo* ai = a.queue != nullptr && MBUFFERCount(a.queue) >= need && c->mode != 2
                                   ? MBUFFERFrontInfo(a.queue)
                                   : nullptr;
        MBUFFERFrameInfo* vi = v.queue != nullptr && MBUFFERCount(v.queue) >= need
                                   ? MBUFFERFrontInfo(v.queue)
                                   : nullptr;
        // Entries that are not media go first. Those the demultiplexer posts have the timestamp
        // -1, so the next test would drop them as too early.
        if (ai != nullptr && MBUFFERFrameGetType(ai) != 0) {
            chosen = &a;
        } else if (ai != nullptr && c->started &&
                   ai->timestamp * 90000 / std::max(1, MBUFFERGetTimeBase(a.queue)) <
                       c->startTimestamp) {
            MBUFFERPop(a.queue);
            return -3;
        } else if (vi != nullptr && (MBUFFERFrameGetType(vi) == 2 ||
                                     isParameterSet(v.codec, MBUFFERFrontData(v.queue),
                                                    MBUFFERFrontSize(v.queue)))) {
            // Markers and parameter sets pass before the start, ahead of the key frame test, which
            // would drop them.
            chosen = &v;
        } else if (vi != nullptr && !c->started && !mjpeg) {
            // Until the first key frame, video frames are dropped one per call. The key frame then
            // sets the start time that audio is measured against.
            if (!MBUFFERFrameGetBit28(vi)) {
                MBUFFERPop(v.queue);
                return -3;
            }
            c->started = 1;
            c->startTimestamp = vi->timestamp * 90000 / std::max(1, MBUFFERGetTimeBase(v.queue));
            chosen = &v;
        } else if (ai != nullptr && vi != nullptr) {
            const int64_t at = ai->timestamp * 90000 / std::max(1, MBUFFERGetTimeBase(a.queue));
            const int64_t vt = vi->timestamp * 90000 / std::max(1, MBUFFERGetTimeBase(v.queue));
            // The earlier frame goes first, and video wins a tie.
            chosen = at < vt ? &a : &v;
        } else if (vi != nullptr && (c->started || mjpeg)) {
            chosen = &v;
        } else if (ai != nullptr && c->mode == 3) {
            chosen = &a;
        }
    }
    if (chosen == nullptr) {
        return -2;
    }
    MBUFFER* q = chosen->queue;
    MBUFFERFrameInfo* info = MBUFFERFrontInfo(q);
    const uint32_t type = MBUFFERFrameGetType(info);
    // A format entry is not sent; it only sets the audio clock from the rate that postAudioFormat
    // put first.
    if (chosen == &a && type == 1) {
        int32_t rate = 0;
        if (MBUFFERFrontSize(q) >= 4) {
            std::memcpy(&rate, MBUFFERFrontData(q), sizeof(rate));
        }
        if (rate > 0) {
            a.clock = rate;
        }
        MBUFFERPop(q);
        return 0;
    }
    if (type == 2) {
        MBUFFERPop(q);
        return 0;
    }
    const int32_t timeBase = MBUFFERGetTimeBase(q);
    // Fixed at the first media frame of each track, so audio and video count from their own
    // beginnings.
    if (chosen->firstTimestamp == -1) {
        chosen->firstTimestamp = info->timestamp - kFirstOffset;
    }
    const uint32_t time =
        kx_rtppack_rtp_time(info->timestamp, chosen->firstTimestamp, chosen->clock, timeBase);
    chosen->timestamp = time;
    const uint8_t* data = MBUFFERFrontData(q);
    const int32_t size = MBUFFERFrontSize(q);
    if (chosen == &a) {
        const int32_t room = KX_RTPPACK_PACKET_MAX - kPackHead - kFixedHeaderLength;
        // Audio is not split over packets: a frame above 1440 bytes is dropped.
        if (size > room) {
            MBUFFERPop(q);
            return -3;
        }
        if (MBUFFERSYSBufferFreeSize(c->output) < KX_RTPPACK_PACKET_MAX) {
            return -4;
        }
        emitPacket(c, &a, time, nullptr, 0, data, size);
        MBUFFERPop(q);
        return 2;
    }
    const int32_t r = packVideo(c, &v, data, size, time);
    // Only a full ring keeps the frame. A frame in which packVideo found nothing to send is popped
    // as well, so it cannot block the queue.
    if (r == -4) {
        return -4;
    }
    MBUFFERPop(q);
    return 1;
}

// In mode 3 the video position replaces the audio one. The value comes from the RTP time of the
// last frame and includes the starting offset: 180000 at clock 90000 reads as 2000 ms.
int64_t kx_rtppack_current_ms(const KXRtpPackContext* c) {
    int64_t ms = 0;
    const KXRtpPackTrack& a = c->tracks[KX_RTPPACK_AUDIO];
    const KXRtpPackTrack& v = c->tracks[KX_RTPPACK_VIDEO];
    if ((c->mode == 1 || c->mode == 3) && a.clock > 0) {
        ms = a.timestamp * 1000 / a.clock;
    }
    if ((c->mode == 2 || c->mode == 3) && v.clock > 0) {
        ms = v.timestamp * 1000 / v.clock;
    }
    return ms < 0 ? 0 : ms;
}

int32_t kx_rtppack_set_draining(int32_t value, KXRtpPackContext* c) {
    c->draining = value != 0 ? 1 : 0;
    return 0;
}

int32_t kx_rtppack_is_idle(const KXRtpPackContext* c) {
    for (const KXRtpPackTrack& t : c->tracks) {
        // The same threshold as in kx_rtppack_step, so a single waiting frame counts as idle until
        // draining is set.
        if (t.queue != nullptr && MBUFFERCount(t.queue) >= (c->draining ? 1 : 2)) {
            return 0;
        }
    }
    return 1;
}

int32_t kx_rtppack_has_data(const KXRtpPackContext* c) {
    // Codec 102 does not wait for a key frame, so the ring's content decides. For the others the
    // answer is whether the first key frame has been found, whatever the ring holds.
    if (c->tracks[KX_RTPPACK_VIDEO].codec == 102) {
        return c->output != nullptr && MBUFFERSYSBufferDataSize(c->output) > 0 ? 1 : 0;
    }
    return c->started;
}
