// Replies and notifications of a device's media service through the stream service's command
// client: the first byte picks the path, the rest is the text. Even: a reply to a stop request
// (written into the reply ring as the link writes it), then every reply reader on its comm id.
// Odd: a notification for session 1 (into the push ring), then the notification reader with
// arrays of four entries, so that a count from the text that reaches past them shows up as an
// overflow.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "comm/engine/commconfig.h"
#include "fuzz_support.h"
#include "streamservice/zorvanetservicecommhl.h"
#include "streamservice/zorvanetserviceschema.h"
#include "util/base/kxwidgenerator.h"
#include "util/container/mbuffersys.h"
#include "util/queue/kxwmsgqueue.h"

namespace {

const CommConfig* schema() {
    static CommConfig* config = [] {
        zorvafuzz::quietLogs();
        auto* loaded = new CommConfig();
        if (ZorvaNetServiceLoadSchema(loaded) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return config;
}

// Both the length of each result array and the count handed to the readers as the room available;
// the two must stay equal for the checks to mean anything.
constexpr int kRoom = 4;

template <typename T>
std::unique_ptr<T[]> exactArray() {
    // The allocation is exactly kRoom elements, so a fifth entry falls outside it, and the
    // trailing () zeroes them.
    return std::unique_ptr<T[]>(new T[kRoom]());
}

// Stands in for the link around the command client: it owns the reply, request and push rings, the
// id source and the two queues, and the client only gets pointers to them. Everything it is handed
// in the constructor is initialised first.
struct Client {
    Client() {
        KXWMsgQueueInit(1, 1, 64, 0, &results);
        KXWMsgQueueInit(1, 1, 64, 0, &notices);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 70000, &reply);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 25600, &request);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 70000, &push);
        KXWIdGeneratorCreate(&ids, 0);
        client = std::make_unique<ZORVANETSERVICECOMMHL>(schema(), &results);
        const KXWStreamLink link{0, -1, &reply, &request, &push};
        client->SetBuffers(&link);
        client->SetIdSource(&ids);
        client->SetPushQueue(&notices);
    }
    ~Client() {
        // The client goes first because it points at all that is released below. Being the last
        // member does not help, as members are destroyed only after this body has run.
        client.reset();
        KXWIdGeneratorDestroy(&ids);
        MBUFFERSYSBufferReset(1, &reply);
        MBUFFERSYSBufferReset(1, &request);
        MBUFFERSYSBufferReset(1, &push);
        KXWMsgQueueDestroy(&results);
        KXWMsgQueueDestroy(&notices);
    }
    // Drives the engine by hand, with methods and pushes each run three times, so that work one
    // pass leaves for the next can still be completed before the caller looks at the result.
    void step() {
        for (int i = 0; i < 3; ++i) {
            client->GetComm()->ExecuteMethods();
            client->GetComm()->ExecutePush();
        }
    }
    KXWMsgQueue results{};
    KXWMsgQueue notices{};
    MBUFFERSYS reply{};
    MBUFFERSYS request{};
    MBUFFERSYS push{};
    KXWIdGenerator ids{};
    std::unique_ptr<ZORVANETSERVICECOMMHL> client;
};

// Runs each reader on the same id, whatever the reply looks like, so readers also meet replies
// that were not meant for them. The two counts go in as the room of their arrays and are passed by
// pointer, so the reader can change them.
void readReply(Client* c, int id) {
    int value = 0;
    c->client->ParseSessionId(&value, id);
    c->client->ParseId(&value, id);
    KXArrayList<ZORVANETSERVICEAVCONFIG> configs;
    c->client->ParseAvConfig(&configs, id);
    configs.Clear();
    KXArrayList<ZORVANETSERVICEINTERLEAVEDID> interleaved;
    c->client->ParseInterleaved(&interleaved, id);
    interleaved.Clear();
    auto offline = exactArray<int32_t>();
    auto invalid = exactArray<int32_t>();
    int offlineCount = kRoom;
    int invalidCount = kRoom;
    c->client->ParseChannelErrors(offline.get(), &offlineCount, invalid.get(), &invalidCount, id);
}

void readNotification(Client* c, int id) {
    auto channels = exactArray<int32_t>(), resolutions = exactArray<int32_t>(),
         status = exactArray<int32_t>(), enabled = exactArray<int32_t>(),
         direction = exactArray<int32_t>(), type = exactArray<int32_t>(), x = exactArray<int32_t>(),
         y = exactArray<int32_t>(), width = exactArray<int32_t>(), height = exactArray<int32_t>();
    auto in = exactArray<int64_t>(), out = exactArray<int64_t>(), timestamp = exactArray<int64_t>();
    // The struct carries bare pointers into the arrays above, which stay owned by this function
    // and outlive the call.
    ZorvaNetServiceNotifyLists lists;
    lists.channels = channels.get();
    lists.resolutions = resolutions.get();
    lists.status = status.get();
    lists.enabled = enabled.get();
    lists.direction = direction.get();
    lists.in = in.get();
    lists.out = out.get();
    lists.timestamp = timestamp.get();
    lists.type = type.get();
    lists.x = x.get();
    lists.y = y.get();
    lists.width = width.get();
    lists.height = height.get();
    int event = -1;
    int count = kRoom;
    int error = 0;
    int reason = -1;
    c->client->ParseNotification(id, &event, &count, lists, &error, &reason);
    // A count above 4 is a failure even if nothing was written past the arrays, since a caller
    // that loops up to it would read beyond their end.
    if (count > kRoom) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cap keeps the text, with the four-byte number in front of a notification, within the
    // 70000-byte rings.
    if (size < 1 || size > 60000) {
        return 0;
    }
    // Called ahead of Client so that the logs are already quiet while its queues and rings are set
    // up.
    schema();
    Client c;
    const bool notification = (data[0] & 1) != 0;
    const auto text = zorvafuzz::exactText(data + 1, size - 1);
    if (notification) {
        MBUFFERSYSBufferWriteU32BE(1, &c.push);
        // The text has size - 1 characters, so writing size bytes sends its terminator as well;
        // the reply path below leaves it out.
        MBUFFERSYSBufferWrite(text.get(), static_cast<int32_t>(size), &c.push);
        c.step();
        KXWMsg note{};
        // A text may yield no notice at all, and then nothing is read. Otherwise iID is the id
        // under which the notice's content is looked up.
        while (KXWMsgQueueTake(&note, &c.notices) == 0) {
            readNotification(&c, note.iID);
        }
        return 0;
    }
    // The request has to be issued and stepped before the reply is written, so that a method is
    // pending for the text to answer. The request's own bytes are dropped, as no device is there
    // to read them.
    const int id = c.client->Stop();
    c.step();
    MBUFFERSYSBufferSkip(MBUFFERSYSBufferDataSize(&c.request), &c.request);
    MBUFFERSYSBufferWrite(text.get(), static_cast<int32_t>(size - 1), &c.reply);
    c.step();
    readReply(&c, id);
    return 0;
}
