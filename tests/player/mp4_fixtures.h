#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "player/container/kx_mp4_reader.h"
#include "player/container/kx_mp4_writer.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"
#include "util/store/kxwfile.h"

// MP4 writer and reader rigs for the tests: the writer over two frame queues and a file in a
// fresh folder, started and finished as the muxer does it; the reader fed through a byte ring by
// an owner that moves to the position the reader asks for; and a box finder over file bytes.
namespace mp4fix {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kKey = 1u << 28;
constexpr uint32_t kConfig = 1u << 29;  // media type 1

// Parameter sets of a 320x240 baseline stream.
inline Bytes h264Sps() {
    return {0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB, 0x01, 0x10, 0x00, 0x00,
            0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x42, 0xA4, 0x80};
}
inline Bytes h264Pps() {
    return {0x68, 0xCB, 0x83, 0xCB, 0x20};
}

inline void append(Bytes* b, const Bytes& more) {
    b->insert(b->end(), more.begin(), more.end());
}

// Annex-B units, each behind 00 00 00 01.
inline Bytes annexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        append(&out, {0, 0, 0, 1});
        append(&out, u);
    }
    return out;
}

inline Bytes slice(uint8_t header, size_t size, uint8_t fill) {
    Bytes s(size, fill);
    s[0] = header;
    return s;
}

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct Box {
    size_t at = 0;  // offset of the size field
    uint32_t size = 0;
    bool found = false;
};

inline bool isContainer(const std::string& type) {
    return type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
           type == "edts" || type == "dinf";
}

// The box at a path such as "moov/trak#1/mdia/mdhd" (#n: the n-th box of that type, from 0);
// "stsd" entries are reached as "stsd/avc1/avcC" (their fixed fields are skipped).
inline Box findBox(const Bytes& file, const std::string& path, size_t from = 0,
                   size_t to = std::string::npos) {
    if (to == std::string::npos) {
        to = file.size();
    }
    const size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    int nth = 0;
    const size_t hash = head.find('#');
    if (hash != std::string::npos) {
        nth = std::stoi(head.substr(hash + 1));
        head = head.substr(0, hash);
    }
    size_t at = from;
    while (at + 8 <= to) {
        const uint32_t size = be32(&file[at]);
        if (size < 8 || at + size > to) {
            break;
        }
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (type == head && nth-- == 0) {
            if (slash == std::string::npos) {
                return {at, size, true};
            }
            size_t skip = 8;
            if (type == "stsd") {
                skip = 16;
            } else if (type == "avc1" || type == "hvc1" || type == "hev1") {
                skip = 86;
            } else if (type == "mp4a") {
                skip = 36;
            }
            return findBox(file, path.substr(slash + 1), at + skip, at + size);
        }
        at += size;
    }
    return {};
}

// Replaces the box at `path` with `replacement` and corrects the sizes of the boxes that hold
// it (valid for files whose moov follows the media data: no chunk offset moves).
inline void replaceBox(Bytes* file, const std::string& path, const Bytes& replacement) {
    const Box box = findBox(*file, path);
    const int64_t delta = static_cast<int64_t>(replacement.size()) - box.size;
    std::vector<size_t> parents;
    std::string prefix;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            break;
        }
        prefix = path.substr(0, slash);
        parents.push_back(findBox(*file, prefix).at);
        start = slash + 1;
    }
    file->erase(file->begin() + static_cast<long>(box.at),
                file->begin() + static_cast<long>(box.at + box.size));
    file->insert(file->begin() + static_cast<long>(box.at), replacement.begin(), replacement.end());
    for (size_t p : parents) {
        const uint32_t size = static_cast<uint32_t>(be32(&(*file)[p]) + delta);
        (*file)[p] = static_cast<uint8_t>(size >> 24);
        (*file)[p + 1] = static_cast<uint8_t>(size >> 16);
        (*file)[p + 2] = static_cast<uint8_t>(size >> 8);
        (*file)[p + 3] = static_cast<uint8_t>(size);
    }
}

inline Bytes readBytes(const std::string& path) {
    const std::string s = testenv::readFile(path);
    return Bytes(s.begin(), s.end());
}

inline void writeBytes(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

struct WriterRig {
    // trackMode as KXMP4WriterInit takes it; codecs -1 for none.
    WriterRig(int32_t trackMode, int32_t videoCodec, int32_t audioCodec, int32_t capacity = 1000,
              const std::string& name = "out") {
        MBUFFERInit(nullptr, 1 << 21, &video);
        MBUFFERInit(nullptr, 1 << 20, &audio);
        dir = testenv::makeTempDir("mp4w");
        path = dir + "/" + name + ".mp4";
        KXMP4WriterInit(capacity, trackMode, nullptr, &w);
        if (videoCodec >= 0) {
            KXMP4WriterSetVideoCodec(videoCodec, &w);
        }
        if (audioCodec >= 0) {
            KXMP4WriterSetAudioCodec(audioCodec, &w);
        }
        KXMP4WriterSetQueues(videoCodec >= 0 ? &video : nullptr, audioCodec >= 0 ? &audio : nullptr,
                             &w);
        KXMP4WriterSetAbsorbGaps(1, &w);
        KXMP4WriterSetDurationCap(1, 2, &w);
        KXMP4WriterSetSplitAll(1, &w);
    }
    ~WriterRig() {
        KXMP4WriterDestroy(&w);
        if (open) {
            KXWFileClose(&file);
        }
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
    }
    // The muxer's start of a file.
    void start(uint32_t creation = 3800000000u) {
        KXWFileOpen(path.c_str(), "w", KXW_FILE_KIND_STREAM, &file);
        open = true;
        KXMP4WriterSetFile(&file, &w);
        KXMP4WriterApplyPendingCodecs(&w);
        KXMP4WriterClearParamSets(&w);
        KXMP4WriterSetCreationTime(creation, &w);
        KXMP4WriterWriteFtyp(&w);
        KXMP4WriterWriteMdatHeader(&w);
        KXMP4WriterFlushBuffer(&w);
        KXMP4WriterRewindBuffer(&w);
    }
    void push(MBUFFER* q, const Bytes& b, int64_t pts, int64_t dts, uint32_t flags) {
        MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, pts, dts, 0};
        MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, q);
    }
    void pushVideo(const Bytes& b, int64_t pts, uint32_t flags = 0, int64_t dts = -1) {
        push(&video, b, pts, dts, flags);
    }
    void pushKey(int64_t pts, size_t sliceSize = 200) {
        pushVideo(annexB({h264Sps(), h264Pps(), slice(0x65, sliceSize, 0x11)}), pts, kKey);
    }
    void pushP(int64_t pts, size_t sliceSize = 100) {
        pushVideo(annexB({slice(0x41, sliceSize, 0x22)}), pts);
    }
    void pushAudio(const Bytes& b, int64_t pts, uint32_t flags = kKey) {
        push(&audio, b, pts, -1, flags);
    }
    void pushAudioConfig(int32_t rate, int32_t channels) {
        Bytes b(8);
        std::memcpy(b.data(), &rate, 4);
        std::memcpy(b.data() + 4, &channels, 4);
        push(&audio, b, -1, -1, kConfig);
    }
    // Writes frames as the muxer does (popping after 4 and 5) until the writer waits; the
    // results in order.
    std::vector<int32_t> run(bool drain = true) {
        std::vector<int32_t> results;
        KXMP4WriterSetDraining(drain ? 1 : 0, &w);
        for (int i = 0; i < 100000; ++i) {
            const int32_t r = KXMP4WriterWriteFrame(-1, &w);
            results.push_back(r);
            if (r == KX_MP4W_VIDEO || r == KX_MP4W_AUDIO) {
                MBUFFERPop(r == KX_MP4W_VIDEO ? &video : &audio);
            } else if (r == KX_MP4W_NOTHING || r == KX_MP4W_FULL || r == KX_MP4W_PARAMS_CHANGED ||
                       r == KX_MP4W_BAD_RATE || r == KX_MP4W_OVER_LIMIT) {
                break;
            }
        }
        return results;
    }
    Bytes finish() {
        KXMP4WriterFinish(&w);
        KXWFileClose(&file);
        open = false;
        return readBytes(path);
    }

    MBUFFER video;
    MBUFFER audio;
    KXMP4Writer w;
    KXWFile file{};
    bool open = false;
    std::string dir;
    std::string path;
};

struct Frame {
    bool video;
    Bytes bytes;
    MBUFFERFrameInfo info;
};

// A reader fed from file bytes through a ring, as the MP4 demultiplexer's owner does it: the
// ring is filled from the current position; on result 3 the owner moves to the pending position
// and rebases.
struct ReaderRig {
    explicit ReaderRig(const Bytes& f, int32_t ringSize = 1 << 16) : file(f) {
        MBUFFERInit(nullptr, 1 << 22, &video);
        MBUFFERInit(nullptr, 1 << 20, &audio);
        MBUFFERSYSBufferInit(nullptr, 0, 0, ringSize, &ring);
        KXMP4ReaderInit(&r);
        KXMP4ReaderSetMode(1, &r);
        KXMP4ReaderSetRing(&ring, &r);
        KXMP4ReaderSetQueues(&video, &audio, &r);
    }
    ~ReaderRig() {
        KXMP4ReaderFree(&r);
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        MBUFFERSYSBufferReset(1, &ring);
    }
    void fill() {
        const int32_t free = MBUFFERSYSBufferFreeSize(&ring);
        const size_t n = std::min<size_t>(static_cast<size_t>(free), file.size() - feed);
        if (n > 0) {
            MBUFFERSYSBufferWrite(file.data() + feed, static_cast<int32_t>(n), &ring);
            feed += n;
        }
    }
    // One step with the owner's part around it.
    int32_t step() {
        fill();
        const int32_t result = KXMP4ReaderProcess(&r);
        if (result == KX_MP4R_REPOSITION) {
            moveTo(static_cast<size_t>(KXMP4ReaderGetPosition(&r)));
        }
        return result;
    }
    void moveTo(size_t position) {
        MBUFFERSYSBufferReset(0, &ring);
        feed = std::min(position, file.size());
        KXMP4ReaderRebase(&r);
    }
    void seek(int64_t ms) {
        ASSERT_EQ(KXMP4ReaderSeek(ms, &r), 0);
        moveTo(static_cast<size_t>(KXMP4ReaderGetPosition(&r)));
    }
    // Takes every frame out of both queues.
    void drain(std::vector<Frame>* out) {
        for (MBUFFER* q : {&video, &audio}) {
            while (MBUFFERCount(q) > 0) {
                const uint8_t* d = MBUFFERFrontData(q);
                Frame f{q == &video, Bytes(d, d + MBUFFERFrontSize(q)), *MBUFFERFrontInfo(q)};
                out->push_back(f);
                MBUFFERPop(q);
            }
        }
    }
    // Steps until the end (or an error), collecting the frames; the last result.
    int32_t readAll(std::vector<Frame>* out, int maxSteps = 1000000) {
        int32_t result = 0;
        for (int i = 0; i < maxSteps; ++i) {
            result = step();
            drain(out);
            if (result == KX_MP4R_END || result == KX_MP4R_MALFORMED) {
                break;
            }
            if (result == KX_MP4R_NEED_INPUT && feed >= file.size() &&
                MBUFFERSYSBufferDataSize(&ring) == 0) {
                break;
            }
        }
        return result;
    }

    Bytes file;
    size_t feed = 0;
    MBUFFER video;
    MBUFFER audio;
    MBUFFERSYS ring;
    KXMP4Reader r;
};

// Only the media frames (codec frames and configuration frames left out).
inline std::vector<Frame> media(const std::vector<Frame>& all, bool video) {
    std::vector<Frame> out;
    for (const Frame& f : all) {
        if (f.video == video && MBUFFERFrameGetType(&f.info) == 0) {
            out.push_back(f);
        }
    }
    return out;
}

}  // namespace mp4fix
