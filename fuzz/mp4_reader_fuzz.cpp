// The MP4 reader: the bytes are offered through a small input ring as a file source fills it,
// a piece at a time, moving to the position the reader asks for; the reader parses the moov and
// walks the samples into frame queues that the consumer empties now and then. The first byte
// picks the options (Annex-B output, split flag, piece size) and a seek after the moov.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "player/container/kx_mp4_reader.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 18)) {
        return 0;
    }
    const uint8_t mode = data[0];
    auto input = zorvafuzz::exactCopy(data + 1, size - 1);
    const size_t total = size - 1;
    const size_t piece = static_cast<size_t>(1) << (((mode >> 3) & 0x0F) % 12);

    MBUFFER video;
    MBUFFER audio;
    MBUFFERInit(nullptr, 1 << 16, &video);  // small: the full-queue path is taken
    MBUFFERInit(nullptr, 1 << 16, &audio);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 8192, &ring);
    KXMP4Reader reader;
    KXMP4ReaderInit(&reader);
    KXMP4ReaderSetMode(1, &reader);
    KXMP4ReaderSetAnnexB(mode & 1, &reader);
    KXMP4ReaderSetSplitFlag((mode >> 1) & 1, &reader);
    KXMP4ReaderSetRing(&ring, &reader);
    KXMP4ReaderSetQueues(&video, &audio, &reader);
    const bool seek = (mode >> 2) & 1;

    size_t feed = 0;
    int repositions = 0;
    const size_t maxSteps = 256 + 8 * total;
    for (size_t step = 0; step < maxSteps; ++step) {
        if (feed < total) {
            const size_t want = total - feed < piece ? total - feed : piece;
            feed += static_cast<size_t>(
                MBUFFERSYSBufferWriteSome(input.get() + feed, static_cast<int32_t>(want), &ring));
        }
        const int32_t r = KXMP4ReaderProcess(&reader);
        if (r < -5 || r > 6 || r == 4) {
            __builtin_trap();  // not a documented result
        }
        if (r == KX_MP4R_MOOV_PARSED && seek) {
            KXMP4ReaderSeek(static_cast<int64_t>(total % 5000), &reader);
        }
        if (r == KX_MP4R_REPOSITION) {
            // Every jump costs a refill; a file that sends the reader back and forth forever
            // ends here.
            if (++repositions > 64) {
                break;
            }
            const int64_t to = KXMP4ReaderGetPosition(&reader);
            MBUFFERSYSBufferReset(0, &ring);
            feed = to < 0 || static_cast<uint64_t>(to) > total ? total : static_cast<size_t>(to);
            KXMP4ReaderRebase(&reader);
        }
        if (r == KX_MP4R_QUEUE_FULL || (step % 5) == 0) {
            for (MBUFFER* q : {&video, &audio}) {
                while (MBUFFERCount(q) > 0) {
                    MBUFFERPop(q);
                }
            }
        }
        if (r == KX_MP4R_MALFORMED || r == KX_MP4R_END ||
            (feed == total && MBUFFERSYSBufferDataSize(&ring) == 0 && r == KX_MP4R_NEED_INPUT)) {
            break;
        }
    }
    KXMP4ReaderFree(&reader);
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    MBUFFERSYSBufferReset(1, &ring);
    return 0;
}
