/*
 * The rig steps a source reader by hand. Its post methods encode a command as a message and put it
 * on commands, run() lets the reader work, and takeReplies() collects the answers for find() and
 * count() to search. Sources, rings and frame queues travel as raw addresses in big-endian
 * payloads, so the objects behind them must stay alive and in place while the reader uses them.
 * The scripted source and demultiplexer return preset values and record their calls in public
 * fields. The file helpers build inputs whose bytes a test knows in advance.
 */
#pragma once

// A source reader wired to its own command and reply queues, with rings and frame queues the
// tests own, and a few stand-ins for sources and demultiplexers.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdatasource.h"
#include "player/io/kxplayersourcereader.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace sourcefx {

using Bytes = std::vector<uint8_t>;

// A byte ring owned by the test.
struct Ring {
    explicit Ring(int32_t size) { MBUFFERSYSBufferInit(nullptr, 0, 0, size, &ring); }
    ~Ring() { MBUFFERSYSBufferReset(1, &ring); }
    // Takes every readable byte out.
    Bytes drain() {
        // The size is read once and fixes how much is taken. An empty ring returns early, without
        // a read of zero bytes.
        Bytes out(static_cast<size_t>(MBUFFERSYSBufferDataSize(&ring)));
        if (!out.empty()) {
            MBUFFERSYSBufferRead(out.data(), static_cast<int32_t>(out.size()), &ring);
        }
        return out;
    }
    MBUFFERSYS ring{};
};

// A frame queue owned by the test.
struct Queue {
    explicit Queue(int32_t size = 1 << 20) { MBUFFERInit(nullptr, size, &queue); }
    ~Queue() { MBUFFERReset(1, &queue); }
    MBUFFER queue{};
};

// Writes bytes to a file.
inline void writeFile(const std::string& path, const Bytes& bytes) {
    // Replaces a file that already exists. A failure to open or write is not reported.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty result, the same as an empty file.
inline Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The index packet a recording carries in its first 188 bytes (file output layout).
inline Bytes indexPacket(uint64_t durationSeconds, uint64_t startStamp, uint32_t indexFlag) {
    Bytes p(188, 0);
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = 0xFF;
    p[3] = 0x10;
    p[4] = 0xF1;
    // Both numbers are stored high byte first, the duration in bytes 5 to 12 and the stamp in
    // bytes 13 to 20. A duration of 300 (0x12C) puts 0x01 in byte 11 and 0x2C in byte 12. The flag
    // follows in bytes 21 to 24, and the rest of the packet stays zero.
    for (int i = 0; i < 8; ++i) {
        p[5 + i] = static_cast<uint8_t>(durationSeconds >> (56 - 8 * i));
        p[13 + i] = static_cast<uint8_t>(startStamp >> (56 - 8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        p[21 + i] = static_cast<uint8_t>(indexFlag >> (24 - 8 * i));
    }
    return p;
}

// A file of `size` bytes in which every 4-byte group from offset 0 holds its own offset
// (big-endian), so the first bytes read show where the file was positioned.
inline Bytes offsetPattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        // Clearing the low two bits gives the group's offset, and those two bits then choose the
        // byte of it. For i = 0x1002 the group is 0x1000 and the shift is 8, so the byte is 0x10.
        // A read that starts off a multiple of 4 mixes two groups, and offsets from 4 GiB on wrap
        // to 32 bits.
        const uint32_t group = static_cast<uint32_t>(i & ~size_t{3});
        b[i] = static_cast<uint8_t>(group >> (24 - 8 * (i & 3)));
    }
    return b;
}

// Needs four readable bytes. Widening to uint32_t before the shift keeps a high first byte out of
// the sign bit of int.
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The reader with its queues.
struct ReaderRig {
    ReaderRig() {
        // Both queues are set up before the reader is given their addresses.
        commands.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        reader.SetQueues(&commands, &replies);
    }
    // Only queues the command; the reader sees it at a later run(). The payload has to fit in
    // msg.payload. Each message takes the next sequence number, so the first one carries 101.
    void post(uint32_t type, int32_t param = 0, int32_t typeWord = 0, const Bytes& payload = {}) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, type, ++sequence, param, typeWord, 0);
        if (!payload.empty()) {
            std::memcpy(msg.payload, payload.data(), payload.size());
        }
        msg.length = static_cast<int32_t>(payload.size());
        commands.Put(&msg);
    }
    void postText(uint32_t type, const std::string& text, int32_t typeWord = 0) {
        Bytes b(text.begin(), text.end());
        // The closing zero byte is part of the payload and counts in its length: "abc" is sent as
        // 4 bytes.
        b.push_back(0);
        post(type, 0, typeWord, b);
    }
    // Only the address is sent, high byte first, so the caller's object itself is what the reader
    // gets.
    void postSource(KXPlayerDataSource* source) {
        Bytes b(8);
        const uint64_t address = reinterpret_cast<uintptr_t>(source);
        for (int i = 0; i < 8; ++i) {
            b[i] = static_cast<uint8_t>(address >> (56 - 8 * i));
        }
        post(kKXReaderSetSource, 0, 0, b);
    }
    // Start parcel: position, end, program, speed, extra length 0.
    void postStart(int64_t position, int32_t mode, int64_t end = -1, uint32_t num = 0,
                   uint32_t den = 0) {
        KXPlayerMsg msg;
        // The mode goes into the message header, not into the payload. The payload is two 8-byte
        // and five 4-byte numbers, 36 bytes in all, and the default end of -1 is written as eight
        // bytes of 0xFF.
        KXPlayerMsgInit(&msg, kKXReaderStart, ++sequence, 0, mode, 0);
        KXWByteBuffer b;
        KXPlayerMsgBeginPayload(&msg, &b);
        KXWByteBufferPutU64BE(static_cast<uint64_t>(position), &b);
        KXWByteBufferPutU64BE(static_cast<uint64_t>(end), &b);
        KXWByteBufferPutU32BE(0, &b);
        KXWByteBufferPutU32BE(num, &b);
        KXWByteBufferPutU32BE(den, &b);
        KXWByteBufferPutU32BE(0, &b);
        KXWByteBufferPutU32BE(0, &b);
        KXPlayerMsgEndPayload(&msg, &b);
        commands.Put(&msg);
    }
    struct Entry {
        int32_t id;
        MBUFFERSYS* ring;
        MBUFFER* video;
        MBUFFER* audio;
    };
    void postOutputs(const std::vector<Entry>& entries, int32_t program = 0,
                     int32_t secondaryId = 0, MBUFFERSYS* secondary = nullptr) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kKXReaderAssignOutputs, ++sequence, secondaryId, program, 0);
        KXWByteBuffer b;
        KXPlayerMsgBeginPayload(&msg, &b);
        // The count comes first, then 28 bytes per entry: a 4-byte id and three 8-byte addresses.
        // Two entries with a secondary ring make 4 + 56 + 8 = 68 bytes.
        KXWByteBufferPutU32BE(static_cast<uint32_t>(entries.size()), &b);
        for (const Entry& e : entries) {
            KXWByteBufferPutU32BE(static_cast<uint32_t>(e.id), &b);
            KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(e.ring), &b);
            KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(e.video), &b);
            KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(e.audio), &b);
        }
        // The secondary address is written only for a non-zero secondaryId, which also travels in
        // the header; with an id of 0 the secondary argument is ignored.
        if (secondaryId != 0) {
            KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(secondary), &b);
        }
        KXPlayerMsgEndPayload(&msg, &b);
        commands.Put(&msg);
    }
    // Makes a fixed number of passes and does not wait for the reader to become idle. The work
    // flag and the result of Run() are dropped, so tests judge by replies and outputs.
    void run(int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            int work = 0;
            reader.Run(&work);
        }
    }
    // Every message waiting on the reply queue.
    std::vector<KXPlayerMsg> takeReplies() {
        // Taking empties the queue, so a second call returns only newer replies. Keep the vector
        // when several checks need the same replies.
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        while (replies.Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }
    // Gives the first match in order of arrival, or null. The pointer leads into `all`, so that
    // vector must outlive it; a temporary straight from takeReplies() does not.
    static const KXPlayerMsg* find(const std::vector<KXPlayerMsg>& all, uint32_t type) {
        for (const KXPlayerMsg& m : all) {
            if (m.id == type) {
                return &m;
            }
        }
        return nullptr;
    }
    static int count(const std::vector<KXPlayerMsg>& all, uint32_t type) {
        int n = 0;
        for (const KXPlayerMsg& m : all) {
            n += m.id == type ? 1 : 0;
        }
        return n;
    }

    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    // Declared after the queues, so it is destroyed before them.
    KXPlayerSourceReader reader;
    uint32_t sequence = 100;
};

// A source whose Process answers from a script and counts its calls.
class ScriptedSource : public KXPlayerDataSource {
public:
    int Process(int* /*didWork*/) override {
        ++processCalls;
        // The count is raised first, so call 1 gets results[0]. Once the script runs out its last
        // entry repeats: {1, 0, -1} answers 1, 0, -1, -1 and so on. An empty script answers 0.
        return results.empty()
                   ? 0
                   : results[processCalls <= static_cast<int>(results.size()) ? processCalls - 1
                                                                              : results.size() - 1];
    }
    int AckMediaInfo(int32_t program) override {
        ackedInfo = program;
        return 0;
    }
    int AckProgramList(int32_t program) override {
        ackedList = program;
        return 0;
    }
    int HandlesSpeed() override { return handlesSpeed; }
    std::vector<int> results;
    int processCalls = 0;
    // Holds -100 until the first acknowledgement; after that, the program of the latest one.
    int32_t ackedInfo = -100;
    int32_t ackedList = -100;
    int handlesSpeed = 1;
};

// A standalone demultiplexer stand-in: seekable on demand, converts seconds to 1000 bytes each.
class FakeSeekDemux : public KXPlayerDemux {
public:
    int Process(int* /*didWork*/) override {
        ++steps;
        return result;
    }
    int IsIdle() override { return 1; }
    int IsSeekable() override { return seekable; }
    int64_t SeekToTime(int32_t seconds) override {
        seekAsked.push_back(seconds);
        // A negative time asks for neededOffset instead of a position. Otherwise 12 seconds give
        // 12000, widened to 64 bits before the multiplication so that large times do not overflow.
        return seconds < 0 ? neededOffset : int64_t{seconds} * 1000;
    }
    int Reset(int32_t flag, int64_t value) override {
        resets.push_back({flag, value});
        return 0;
    }
    int SetInput(MBUFFERSYS* ring) override {
        input = ring;
        return 0;
    }
    // Keeps only the latest call's arguments, unlike SeekToTime() and Reset(), which log every
    // call.
    int SetProgramQueues(int32_t program, MBUFFER* video, MBUFFER* audio) override {
        queuesProgram = program;
        queuesVideo = video;
        queuesAudio = audio;
        return 0;
    }
    int result = 0;
    int steps = 0;
    int seekable = 0;
    int64_t neededOffset = 0;
    std::vector<int32_t> seekAsked;
    std::vector<std::pair<int32_t, int64_t>> resets;
    MBUFFERSYS* input = nullptr;
    int32_t queuesProgram = -100;
    MBUFFER* queuesVideo = nullptr;
    MBUFFER* queuesAudio = nullptr;
};

}  // namespace sourcefx
