/*
 * Reads a local file block by block into the engine's byte rings and handles its type, seeking and
 * looping. The constructor settles the media type from the URL or the forced value and opens the
 * file briefly to read a transport stream's index packet or to detect an elementary stream's
 * codec. Process opens it again on the first start or seek step, reports the media as known, and
 * applies the stored position on the following step; ReadStep then moves the data. The index
 * values kept in the object turn a time into a byte offset.
 */
#include "player/io/kxplayerdatasourcefile.h"

#include <algorithm>
#include <cstring>

#include "bitstream/kx_nal.h"
#include "player/codec/kxplayercodec.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"
#include "util/container/mbuffersys.h"
#include "util/store/kxwdir.h"

namespace {

constexpr int kLogModule = 5;
constexpr char kFileScheme[] = "file://";
constexpr uint8_t kIndexTag = 0xF1;
// The loop packet: a null-PID packet whose tag tells the demultiplexer that the file starts
// again; the rest of its 188 bytes carry nothing.
constexpr uint8_t kLoopHead[] = {0x47, 0x1F, 0xFF, 0x10, 0xF2};

struct ExtensionRow {
    const char* text;
    int32_t mediaType;
    int32_t videoCodec;
};
// Searched in this order anywhere in the upper-cased URL.
constexpr ExtensionRow kExtensions[] = {
    {".MPG", kKXMediaTs, -1},    {".TS", kKXMediaTs, -1},   {".MP4", kKXMediaMp4, -1},
    {".ALAW", kKXMediaAlaw, -1}, {".A", kKXMediaEs, -1},    {".V", kKXMediaEs, -1},
    {".JPG", kKXMediaEs, 102},   {".MP3", kKXMediaMp3, -1},
};

uint64_t readU64BE(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

int KXPlayerParseTsIndex(const uint8_t* p, int32_t length, KXPlayerTsIndex* index) {
    // 0x47 is the transport stream sync byte, and the low five bits of byte 1 together with byte 2
    // give PID 0x1FFF, the null PID. On a mismatch the caller's record stays untouched.
    if (p == nullptr || length < kKXTsPacketSize || p[0] != 0x47 || (p[1] & 0x1F) != 0x1F ||
        p[2] != 0xFF || p[4] != kIndexTag) {
        return -1;
    }
    index->duration = static_cast<int64_t>(readU64BE(p + 5));
    index->startStamp = static_cast<int64_t>(readU64BE(p + 13));
    index->indexFlag = static_cast<int32_t>((uint32_t{p[21]} << 24) | (uint32_t{p[22]} << 16) |
                                            (uint32_t{p[23]} << 8) | p[24]);
    return 0;
}

void KXPlayerMediaTypeFromUrl(const char* url, int32_t* mediaType, int32_t* videoCodec) {
    *mediaType = kKXMediaUnknown;
    *videoCodec = -1;
    char upper[kKXSourceUrlSize];
    KXPlayerCopyBounded(upper, sizeof(upper), url);
    KXWToUpperInPlace(upper);
    // The first hit wins, so ".ALAW" has to stand before ".A", which it contains.
    for (const ExtensionRow& row : kExtensions) {
        if (std::strstr(upper, row.text) != nullptr) {
            *mediaType = row.mediaType;
            *videoCodec = row.videoCodec;
            return;
        }
    }
}

int32_t KXPlayerVideoCodecFromContent(const uint8_t* data, int32_t length) {
    if (data == nullptr || length < 4) {
        return -1;
    }
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return KX_PLAYER_CODEC_MJPEG;
    }
    const int32_t header = kx_h264_first_nal_header(data, length);
    // The top bit of a NAL unit header must be zero, so a header that has it set is rejected along
    // with a header of 0.
    if (header == 0 || (header & 0x80) != 0) {
        return -1;
    }
    // An H.265 stream opens with its parameter sets, an access unit delimiter or an SEI; read as
    // H.264, those header bytes are units no H.264 stream opens with.
    const int32_t h265 = kx_h265_first_nal_type(data, length);
    // This test must precede the H.264 switch: an H.265 access unit delimiter, type 35, has header
    // byte 0x46, whose low five bits are 6 and would pass as an H.264 SEI.
    if ((h265 >= 32 && h265 <= 35) || h265 == 39) {
        return KX_PLAYER_CODEC_H265;
    }
    switch (header & 0x1F) {
        case 1:  // slice
        case 5:  // IDR slice
        case 6:  // SEI
        case 7:  // SPS
        case 8:  // PPS
        case 9:  // access unit delimiter
            return KX_PLAYER_CODEC_H264;
        default:
            return -1;
    }
}

KXPlayerDataSourceFile::KXPlayerDataSourceFile(const char* url, int32_t forcedType) {
    SetUrl(url);
    sourceKind = kKXSourceKindFile;
    bytePosition = 0;
    int32_t type = 0;
    int32_t codec = -1;
    KXPlayerMediaTypeFromUrl(url, &type, &codec);
    // A forced type also drops the codec found from the extension, so a .JPG URL forced to
    // kKXMediaEs has its codec read from the content.
    if (forcedType != 0) {
        type = forcedType;
        codec = -1;
    }
    mediaType = type;
    videoCodec = codec;
    if (mediaType == kKXMediaTs && KXWFileOpen(Path(), "r", KXW_FILE_KIND_STREAM, &m_file) == 0) {
        m_open = true;
        ReadIndex();
        CloseFile();
    }
    if (mediaType == kKXMediaEs && videoCodec == -1 && audioCodec == -1 &&
        KXWFileOpen(Path(), "r", KXW_FILE_KIND_STREAM, &m_file) == 0) {
        m_open = true;
        ReadVideoCodec();
        CloseFile();
    }
}

KXPlayerDataSourceFile::~KXPlayerDataSourceFile() {
    CloseFile();
}

const char* KXPlayerDataSourceFile::Path() const {
    return std::strncmp(url, kFileScheme, sizeof(kFileScheme) - 1) == 0
               ? url + sizeof(kFileScheme) - 1
               : url;
}

int KXPlayerDataSourceFile::ReadIndex() {
    uint8_t packet[kKXTsPacketSize];
    const int n = KXWFileRead(packet, sizeof(packet), &m_file);
    // Rewinds before the packet is judged, so reading starts from byte 0 whether or not the file
    // carries an index.
    KXWFileSeek(0, KXW_SEEK_START, &m_file);
    KXPlayerTsIndex index{};
    if (n != kKXTsPacketSize || KXPlayerParseTsIndex(packet, n, &index) != 0) {
        return -1;
    }
    m_duration = index.duration;
    m_startStamp = index.startStamp;
    m_indexFlag = index.indexFlag;
    return 0;
}

void KXPlayerDataSourceFile::ReadVideoCodec() {
    // Enough for the start code and the header byte of the first unit after any leading zeros.
    uint8_t head[64];
    const int n = KXWFileRead(head, sizeof(head), &m_file);
    KXWFileSeek(0, KXW_SEEK_START, &m_file);
    if (n > 0) {
        videoCodec = KXPlayerVideoCodecFromContent(head, n);
    }
}

int KXPlayerDataSourceFile::OpenFile() {
    if (KXWFileOpen(Path(), "r", KXW_FILE_KIND_STREAM, &m_file) != 0) {
        char redacted[kKXSourceUrlSize];
        KXWLogPrint(kLogModule, 2, "DataSourceFile(%p): cannot open %s\n", static_cast<void*>(this),
                    KXWLogRedactUrl(url, redacted, sizeof(redacted)));
        state = KX_SOURCE_IDLE;
        return kKXSourceNotFound;
    }
    m_open = true;
    KXWDirEntry entry{};
    // -1 marks an unknown size, and ApplyPendingSeek then leaves the read position alone.
    m_fileSize = KXWFileStat(&entry, &m_file) == 0 ? static_cast<int64_t>(entry.size) : -1;
    if (mediaType == kKXMediaTs) {
        ReadIndex();
    } else if (mediaType == kKXMediaMp4) {
        m_startStamp = 0;
    }
    return 0;
}

void KXPlayerDataSourceFile::CloseFile() {
    if (m_open) {
        KXWFileClose(&m_file);
        m_open = false;
    }
}

void KXPlayerDataSourceFile::ApplyPendingSeek() {
    if (startPosition < 0) {
        return;
    }
    if (m_fileSize < 0) {
        return;
    }
    int64_t offset;
    int64_t position = startPosition;
    if (positionMode == 1) {
        // Mode 1 is a percentage: 25 of an 8000000 byte file gives offset 2000000.
        offset = KXPlayerScale(m_fileSize, position, 100);
    } else if (positionMode == 0 && mediaType == kKXMediaTs) {
        if (m_duration <= 0) {
            // Without a duration a time cannot be mapped to an offset; -1 skips the seek, and the
            // request is cleared all the same.
            offset = -1;
        } else {
            if (m_indexFlag == 1) {
                // The lead makes reading begin earlier than the requested time, held at 0 near the
                // beginning.
                position = position <= kKXIndexedSeekLeadSeconds
                               ? 0
                               : position - kKXIndexedSeekLeadSeconds;
            }
            // Treats the bytes as spread evenly over time: 900 s into a 3600 s file of 36000000
            // bytes lands at 9000000.
            offset = KXPlayerScale(m_fileSize, position, m_duration);
        }
    } else {
        offset = position;
    }
    if (offset >= 0) {
        // A target past the end ends the file, rather than a seek the C library refuses.
        KXWFileSeek(std::min(offset, m_fileSize), KXW_SEEK_START, &m_file);
    }
    // Cleared so that a later plain start goes on where the file stands instead of seeking again.
    startPosition = -1;
}

int KXPlayerDataSourceFile::Process(int* didWork) {
    switch (state) {
        case KX_SOURCE_START:
            if (!m_open) {
                const int rc = OpenFile();
                // On success the state stays as it was, so the next step comes back here with the
                // file open and applies the position.
                return rc != 0 ? rc : kKXSourceMediaKnown;
            }
            ApplyPendingSeek();
            state = KX_SOURCE_RUNNING;
            return kKXSourceNothing;
        case KX_SOURCE_SEEK:
            if (!m_open) {
                const int rc = OpenFile();
                return rc != 0 ? rc : kKXSourceMediaKnown;
            }
            ApplyPendingSeek();
            // Without the resume flag the state stays at seek; further steps find startPosition at
            // -1 and read nothing until a new control call.
            if (resumeAfterSeek == 1) {
                state = KX_SOURCE_RUNNING;
            }
            return kKXSourceNothing;
        case KX_SOURCE_PAUSE:
            // The file stays open at its position, so a plain start goes on from there.
            state = KX_SOURCE_HALTED;
            return kKXSourceNothing;
        case KX_SOURCE_RUNNING:
            return ReadStep(didWork);
        default:
            return kKXSourceNothing;
    }
}

int KXPlayerDataSourceFile::ReadStep(int* didWork) {
    KXPlayerOutputSlot* main = nullptr;
    int32_t room = 0;
    uint8_t* target = BeginBlock(&room, &main);
    if (target == nullptr) {
        return kKXSourceNothing;
    }
    if (!m_open) {
        state = KX_SOURCE_IDLE;
        return kKXSourceFailed;
    }
    const int n = KXWFileRead(target, room, &m_file);
    if (n > 0) {
        CommitBlock(main, n);
        if (didWork != nullptr) {
            *didWork = 1;
        }
        return kKXSourceNothing;
    }
    if (n == KXW_FILE_EOF || n == 0) {
        // KXWFileRead answers 0 for a stream read error, the end for a clean end.
        if (n == KXW_FILE_EOF && m_loop != 0 && mediaType == kKXMediaTs) {
            // Written across the ring's end when needed: waiting for 188 contiguous bytes
            // would wait for ever once the write position sits near the end.
            if (MBUFFERSYSBufferFreeSize(main->ring) < kKXTsPacketSize) {
                // The file still stands at its end, so a later step meets the end again and
                // retries the packet.
                return kKXSourceNothing;
            }
            uint8_t packet[kKXTsPacketSize];
            std::memset(packet, 0xFF, sizeof(packet));
            std::memcpy(packet, kLoopHead, sizeof(kLoopHead));
            // This path goes round CommitBlock, so the loop packet is not added to bytePosition.
            CopyToOtherOutputs(main, packet, kKXTsPacketSize);
            MBUFFERSYSBufferWrite(packet, kKXTsPacketSize, main->ring);
            KXWFileSeek(0, KXW_SEEK_START, &m_file);
            if (didWork != nullptr) {
                *didWork = 1;
            }
            return kKXSourceNothing;
        }
        CloseFile();
        state = KX_SOURCE_IDLE;
        return n == KXW_FILE_EOF ? kKXSourceEnd : kKXSourceFailed;
    }
    CloseFile();
    state = KX_SOURCE_IDLE;
    return kKXSourceFailed;
}

int KXPlayerDataSourceFile::Close() {
    CloseFile();
    state = KX_SOURCE_IDLE;
    return 0;
}

int KXPlayerDataSourceFile::GetTimeInfo(int64_t* duration, int64_t* startStamp) {
    if (duration != nullptr) {
        *duration = m_duration;
    }
    if (startStamp != nullptr) {
        *startStamp = m_startStamp;
    }
    return 0;
}

int KXPlayerDataSourceFile::SetLoop(int32_t loop) {
    // Looked at only when ReadStep reaches a clean end of a transport stream, so a change made
    // before then still counts; other media types end as usual.
    m_loop = loop;
    return 0;
}

int KXPlayerDataSourceFile::HasCodecInfo() {
    // For an elementary stream one known codec is enough, such as the 102 set by the .JPG row;
    // other media types answer 0 even when a codec is set.
    return mediaType == kKXMediaEs && (audioCodec != -1 || videoCodec != -1) ? 1 : 0;
}
