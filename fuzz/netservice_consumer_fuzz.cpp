// What reaches the stream service's engine consumers from outside: session events (notices and
// errors carry a device's texts and HTTP statuses) into the data source and the data out, and
// the stream commands whose payloads the source reads into its session request.
//
// Input: records of {u8 target, u8 id selector, i32 param, i32 type, u16 length, payload}.
// Target 0: a session event to the source, 1: to the data out, 2: a stream command to the
// source (also as messages 24 and 25), 3: an output command to the data out. Each record is
// followed by one step of both.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "streamservice/zorvanetservicedataout.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "util/container/mbuffersys.h"

namespace {

constexpr int32_t kEvents[] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 13, 0x40020041};
constexpr uint32_t kSourceCommands[] = {0x11e0042, 0x11e0044, 0x11e0045, 0x11e0046,
                                        0x11e0047, 0x11e0050, 24,        25};
constexpr uint32_t kOutCommands[] = {0x20e0044, 0x20e0045};

template <typename T, size_t N>
T pick(const T (&table)[N], uint8_t selector) {
    return table[selector % N];
}

int32_t readI32(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvafuzz::quietLogs();
    ZorvaNetServiceDataSource source(nullptr, "1001", "0", 2, 1);
    ZorvaNetServiceDataOut out(nullptr, "1001", "0", 7, 1);
    MBUFFERSYS track{};
    MBUFFERSYS input{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &track);
    MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &input);
    source.outputs[0].ring = &track;
    source.outputs[0].used = 1;
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 32, 512);
    replies.Init(1, 0, 32, 512);
    out.SetQueues(&commands, &replies);
    out.SetInputBuffer(&input);
    source.Start(-1, -1, 0, 0, nullptr, 0);
    out.Open();

    size_t at = 0;
    while (at + 12 <= size) {
        const uint8_t target = data[at] & 3;
        const uint8_t selector = data[at + 1];
        const int32_t param = readI32(data + at + 2);
        const int32_t type = readI32(data + at + 6);
        size_t length = (size_t{data[at + 10]} << 8) | data[at + 11];
        at += 12;
        length = std::min({length, size - at, size_t{512}});
        const auto payload = zorvafuzz::exactCopy(data + at, length);
        at += length;
        if (target <= 1) {
            KXWMsgRecord record{};
            record.msg.iID = pick(kEvents, selector);
            record.msg.iParam0 = param;
            record.msg.iParam1 = type;
            record.msg.iDataLen = static_cast<int32_t>(length);
            if (length > 0) {
                std::memcpy(record.data, payload.get(), length);
            }
            KXWMsgQueuePut(&record.msg, target == 0 ? source.GetReplyQueue() : out.GetReplyQueue());
        } else {
            KXPlayerMsg msg;
            KXPlayerMsgInit(
                &msg, target == 2 ? pick(kSourceCommands, selector) : pick(kOutCommands, selector),
                0, param, type, type);
            if (length > 0) {
                std::memcpy(msg.payload, payload.get(), length);
            }
            msg.length = static_cast<int32_t>(length);
            if (target == 3) {
                out.HandleMessage(&msg);
            } else if (msg.id == 24) {
                source.Configure(&msg);
            } else if (msg.id == 25) {
                source.Forward(&msg);
            } else {
                source.HandleMessage(&msg);
            }
        }
        int didWork = 0;
        source.Process(&didWork);
        out.Process(&didWork);
        MBUFFERSYSBufferDiscard(&track);
        KXPlayerMsg drop;
        while (replies.Take(&drop) == 0) {
        }
        KXWMsgRecord sent;
        while (KXWMsgQueueTake(&sent.msg, source.GetCommandQueue()) == 0) {
        }
        while (KXWMsgQueueTake(&sent.msg, out.GetCommandQueue()) == 0) {
        }
    }
    out.SetInputBuffer(nullptr);
    MBUFFERSYSBufferReset(1, &track);
    MBUFFERSYSBufferReset(1, &input);
    return 0;
}
