// Replies of the device's PTZ, motor, preset, tour and PTZ plan modules through the comm engine,
// then the PTZ readers on what it stored; and the same bytes as a day's plan text through the
// plan text splitter. The first byte picks the request (built and queued as the client builds
// it; with its high bit set, for channel 2 through a recorder's "forward"), the rest is the
// reply text, parsed against the built-in schema as the executor parses a received reply.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcschema.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/kxwcommunication.h"
#include "fuzz_support.h"

namespace {

const CommConfig& deviceSchema() {
    static CommConfig* config = [] {
        auto* loaded = new CommConfig();
        if (KXWLoadIPCSchema(loaded) != 0) {
            __builtin_trap();
        }
        return loaded;
    }();
    return *config;
}

CommMethod* findMethod(KXWCOMMUNICATION* comm, int commId) {
    comm->Lock();
    CommMethod* found = comm->FindMethodLocked(commId);
    comm->Unlock();
    return found;
}

// Every PTZ reader, on records of the sizes their callers give.
void readAll(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& route) {
    auto capability = std::make_unique<KXWPTZCapability_s>();
    c.OnGetPtzCapability(capability.get(), id, route.iChannel, route.iViaRecorder);
    auto motor = std::make_unique<KXWMotorCapability_s>();
    c.OnGetMotorCapability(id, motor.get(), route.iChannel, route.iViaRecorder);
    KXWMotorStatus_s status{};
    c.OnGetMotorStatus(id, &status, &route);
    auto pan = std::make_unique<char[]>(KXWIPC_PTZ_POSITION_TEXT_SIZE);
    auto tilt = std::make_unique<char[]>(KXWIPC_PTZ_POSITION_TEXT_SIZE);
    auto zoom = std::make_unique<char[]>(KXWIPC_PTZ_POSITION_TEXT_SIZE);
    c.OnGetPtzStatus(id, 1, pan.get(), tilt.get(), zoom.get());
    auto presets = std::make_unique<KXWPresetInfo_s[]>(32);
    int32_t count = 0;
    c.OnGetPreset(id, presets.get(), 32, &count);
    int32_t presetId = 0;
    auto name = std::make_unique<char[]>(KXWIPC_PRESET_NAME_SIZE);
    c.OnSetPreset(id, &presetId, name.get());
    KXArrayList<KXWPTZTourInfo_s> tours;
    c.OnGetTourTable(&tours, id);
    c.OnGetTour(&tours, route.iChannel, id);
    c.OnGetTourStatus(&tours, id);
    tours.Clear();
    KXWParkConfig_s park{};
    c.OnGetParkConfig(route.iChannel, &park, id);
    KXWScanTour_s scan{};
    c.OnGetScanTour(&scan, id, &route);
    KXWTourMode_s mode{};
    c.OnGetTourInfo(&mode, id, &route);
    static const char* const kDays[] = {"sunday", "monday", "chn2_tuesday", "saturday"};
    for (const char* day : kDays) {
        for (int i = 0; i < 12; ++i) {
            KXWPTZPLAN_s plan{};
            c.OnGetPtzPlan(&plan, i, day, id);
        }
    }
}

using Request = std::function<int(KXWCOMMHLIPC&, const KXWIPCRoute_s&)>;

const std::vector<Request>& requests() {
    static const std::vector<Request> all = {
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetPtzCapability(nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetMotorCapability(nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetMotorStatus(nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetPtzStatus(nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetPreset(1, 32, nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetPresetInfo(nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) {
            return c.SetPreset(-1, "gate", 1, nullptr, r);
        },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetTourTable(1, nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetParkConfig(2, nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetTourInfo(1, 1, nullptr, r); },
        [](KXWCOMMHLIPC& c, const KXWIPCRoute_s& r) { return c.GetPtzPlan(127, nullptr, r); },
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const std::unique_ptr<char[]> text = zorvafuzz::exactText(data + 1, size - 1);

    // The text as one day's plan list, split in place.
    {
        const std::unique_ptr<char[]> plan = zorvafuzz::exactText(data + 1, size - 1);
        int32_t entries[10][5];
        KXWCOMMHLIPC::ParsePlanText(plan.get(), entries, 10);
    }

    static KXWCOMMHLIPC* client = nullptr;
    static int uses = 0;
    if (client == nullptr || ++uses >= 2000) {
        delete client;
        client = new KXWCOMMHLIPC(nullptr, &deviceSchema(), "192.0.2.10", 80, KXWIPC_PROTOCOL);
        uses = 0;
    }
    KXWIPCRoute_s route = KXWDirectRoute();
    if ((data[0] & 0x80) != 0) {
        route.iChannel = 2;
        route.iViaRecorder = 1;
    }
    const std::vector<Request>& all = requests();
    const int id = all[(data[0] & 0x7F) % all.size()](*client, route);
    if (id < 0) {
        return 0;
    }
    KXWCOMMUNICATION* comm = client->GetComm();
    if (CommMethod* method = findMethod(comm, id)) {
        comm->ParseResponse(text.get(), method);
        readAll(*client, id, route);
    }
    if (CommMethod* method = findMethod(comm, id)) {
        comm->FinishMethod(method, 0, 0);
    }
    return 0;
}
