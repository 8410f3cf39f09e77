/*
 * Builds a stream service with one registered session and a link on top of it, then plays the
 * device by pushing fuzz bytes through the link's parser. A target constructs LinkTarget, sets the
 * parser state and whatever else the link needs, and only then calls run() with its parse
 * function. Bytes go from the input to the link's receive ring and through the parser, and run()
 * empties the session's ring and the service's two rings as their consumer would.
 */
#pragma once

// A session-service instance with one session (id 41, channel 1 on interleaved ids 2 and 3)
// whose consumer ring is small enough to fill, and a link of either form that is not started:
// the fuzzer's bytes go into the link's receive ring as the device would send them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "comm/engine/commconfig.h"
#include "records/zorvaregiondevice.h"
#include "fuzz_support.h"
#include "streamservice/zorvanetservice.h"
#include "streamservice/zorvanetservicedelegatebase.h"
#include "streamservice/zorvanetservicelink.h"
#include "streamservice/zorvanetserviceschema.h"

namespace zorvafuzz {

inline const CommConfig* netServiceSchema() {
    // Loaded on the first call and kept for the life of the process, so that each input does not
    // pay for the schema again. The logs are silenced here too, since the targets built on this
    // header do not do it themselves.
    static CommConfig* config = [] {
        quietLogs();
        auto* loaded = new CommConfig();
        if (ZorvaNetServiceLoadSchema(loaded) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return config;
}

class FuzzDelegate : public ZorvaNetServiceDelegateBase {
public:
    explicit FuzzDelegate(int version2) : version2(version2) {}
    int GetDeviceEntry(const char*, ZorvaRegionDevice* out) override {
        ZorvaRegionDevice entry;
        // With version2 set, each of the three version lists gets the single entry "2.0" and a
        // count of 1; otherwise they stay as constructed. LinkTarget passes the same number to the
        // link, so entry and link agree on the form.
        if (version2 != 0) {
            std::strcpy(entry.ppcP2PSupportVersion[0], "2.0");
            std::strcpy(entry.ppcRelaySupportVersion[0], "2.0");
            std::strcpy(entry.ppcStreamSupportVersion[0], "2.0");
            entry.iP2PSupportVersionNum = entry.iRelaySupportVersionNum =
                entry.iStreamSupportVersionNum = 1;
        }
        std::strcpy(entry.pcPassword, "pass");
        return ZorvaRegionDevice::CopyTo(&entry, out) == 0 ? 0 : -1;
    }
    int version2;
};

struct LinkTarget {
    explicit LinkTarget(int multitrans) : delegate(multitrans) {
        service = std::make_unique<ZorvaNetService>(&delegate, netServiceSchema(), 1001, 0,
                                                    ZORVA_PIPE_KIND_PLAYBACK, 0);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 20000, &ring);
        KXWMsgQueueInit(1, 1, 64, 512, &events);
        KXWMsgQueueInit(1, 1, 64, 512, &commands);
        ZorvaNetServiceLinker linker{};
        linker.pDataRing = &ring;
        linker.pEventQueue = &events;
        linker.pCommandQueue = &commands;
        const int slot = service->RegisterSession(&linker, -1, nullptr);
        ZorvaNetServiceSession* s = service->SessionAt(slot);
        s->iSessionID = 41;
        s->channelList.Add(new ZORVANETSERVICEINTERLEAVEDID{1, 2, 3});
        link = std::make_unique<ZorvaNetServiceLink>(service.get(), multitrans);
    }
    // The order matters: the link holds a pointer to the service, and the service's session was
    // given the ring and both queues. Member destruction alone would come too late, after this
    // body has released them.
    ~LinkTarget() {
        link.reset();
        service.reset();
        MBUFFERSYSBufferReset(1, &ring);
        KXWMsgQueueDestroy(&events);
        KXWMsgQueueDestroy(&commands);
    }
    // Feeds the bytes in pieces and parses after each; the consumer drains now and then.
    template <typename Parse>
    void run(const uint8_t* data, size_t size, Parse parse) {
        size_t at = 0;
        int round = 0;
        while (at < size && service->GetExitCode() >= 0) {
            // The piece is 1 to 97 bytes long, set by its own first byte: 100 gives 100 % 97 + 1 =
            // 4. It is then cut to the room left, which may be 0.
            const size_t piece = std::min<size_t>(size - at, 1 + (data[at] % 97));
            const int32_t room = MBUFFERSYSBufferFreeSize(link->GetRecvRing());
            const size_t n = std::min<size_t>(piece, static_cast<size_t>(room));
            if (n > 0) {
                MBUFFERSYSBufferWrite(data + at, static_cast<int32_t>(n), link->GetRecvRing());
                at += n;
            }
            // The limit of 64 keeps a parser that returns 0 or more without progress from holding
            // the loop.
            for (int i = 0; i < 64 && parse() >= 0 && service->GetExitCode() >= 0; ++i) {
            }
            if (++round % 3 == 0) {
                MBUFFERSYSBufferDiscard(&ring);
                MBUFFERSYSBufferDiscard(service->GetResponseRing());
                MBUFFERSYSBufferDiscard(service->GetNotificationRing());
            }
            // With a full receive ring that the parser no longer empties, at stops moving, so the
            // round count ends the run.
            if (n == 0 && round > 100000) {
                break;
            }
        }
    }

    FuzzDelegate delegate;
    std::unique_ptr<ZorvaNetService> service;
    MBUFFERSYS ring{};
    KXWMsgQueue events{};
    KXWMsgQueue commands{};
    std::unique_ptr<ZorvaNetServiceLink> link;
};

}  // namespace zorvafuzz
