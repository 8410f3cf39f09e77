// Replies of the device's picture modules (image, image capability, video, video capability,
// recorder codec switches, OSD, OSD capability, cover, lens mask, fish-eye and its view) through
// the comm engine, then the readers of those modules on what it stored. The first byte picks a
// get, the second the channel the readers name their sections for (bits 0-2) and whether they
// read it as a recorder's channel (bit 7); the rest is the reply text, parsed against the
// built-in schema as the executor parses a received reply.

#include <cstddef>
#include <cstdint>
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

struct PictureCase {
    const char* module;
    const char* descriptor;
    std::function<void(KXWCOMMHLIPC&, int id, const KXWIPCRoute_s&)> read;
};

void readImage(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& r) {
    for (int scene = 0; scene < 7; ++scene) {
        auto settings = std::make_unique<KXWImageSettings_s>();
        c.OnGetImageSettings(id, scene, settings.get(), &r);
    }
    auto sw = std::make_unique<KXWImageSwitch_s>();
    c.OnGetImageSwitch(id, sw.get(), r.iChannel, r.iViaRecorder);
    int32_t a = 0;
    int32_t b = 0;
    c.OnGetImageLampList(id, &a, &b, &r);
    c.OnGetSmartWhiteLamp(id, &a, &b, &r);
    c.OnGetSupplementLamp(id, &a, &b, &r);
}

void readImageCapability(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& r) {
    auto capability = std::make_unique<KXWImageCapability_s>();
    c.OnGetImageCapability(id, capability.get(), 1, 1, 1, r.iChannel, r.iViaRecorder);
}

void readVideo(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& r) {
    auto streams = std::make_unique<KXWVideoEncode_s[]>(2);
    c.OnGetVideoEncode(id, &streams[0], &streams[1], &r);
    // One stream's section by its name, as the channel readers name theirs.
    c.OnGetVideoStreamEncode(id, &streams[0], "chn1_main");
    for (int stream = 0; stream < 3; ++stream) {
        c.OnGetChannelVideoEncode(id, &streams[0], stream, r.iChannel - 1);
        auto capability = std::make_unique<KXWVideoCapability_s>();
        c.OnGetChannelVideoCapability(id, capability.get(), stream, r.iChannel - 1);
        c.OnGetVideoResolutionConfig(id, capability.get(), stream, &r);
        c.OnGetVideoCapability(id, capability.get(), stream, &r);
    }
    int32_t value = 0;
    c.OnGetSmartCodec(id, &value);
    c.OnGetEncodeAdapt(id, &value);
}

void readOsd(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& r) {
    for (int naming = 0; naming < 2; ++naming) {
        auto config = std::make_unique<KXWOsdConfig_s>();
        // More labels than the record holds: the reader keeps to its five slots.
        config->label_count = 9;
        c.OnGetOsdConfig(id, config.get(), naming, r.iChannel - 1);
    }
    auto capability = std::make_unique<KXWOsdCapability_s>();
    c.OnGetOsdCapability(id, capability.get(), 1, 0);
    c.OnGetOsdCapability(id, capability.get(), 0, r.iChannel);
}

void readCover(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& r) {
    auto cover = std::make_unique<KXWCoverRegions_s>();
    c.OnGetCoverRegions(id, cover.get(), &r);
    int32_t value = 0;
    c.OnGetCoverInfo(&value, id, 0);
    c.OnGetCoverInfo(&value, id, 5);
    c.OnGetLensMask(id, &value, &r);
}

void readFishEye(KXWCOMMHLIPC& c, int id, const KXWIPCRoute_s& r) {
    auto capability = std::make_unique<KXWFishEyeCapability_s>();
    c.OnGetFishEye(id, capability.get(), r.iChannel, r.iViaRecorder);
    auto view = std::make_unique<KXWFishEyeView_s>();
    c.OnGetFishEyeView(id, view.get());
}

const std::vector<PictureCase>& cases() {
    static const std::vector<PictureCase> all = {
        {"image",
         "common day night autoday autonight shedday shednight switch "
         "common_area_compensation_region_info autoday_area_compensation_region_info "
         "chn1_image_list chn1_supplement_lamp chn1_smart_white_lamp",
         readImage},
        {"image_capability",
         "supplement_lamp clear_licence smart_white_lamp image_scene_mode focus",
         readImageCapability},
        {"video", "main minor main_conf minor_conf main_res minor_res", readVideo},
        {"video", "chn1_main chn1_minor chn2_main chn2_minor", readVideo},
        {"video_capability", "main minor", readVideo},
        {"chm", "smart_codec encode_adapt", readVideo},
        {"OSD", "font week date label_info", readOsd},
        {"OSD", "chn2_font chn2_week chn2_date chn2_label_info", readOsd},
        {"osd_capability", "capability", readOsd},
        {"cover", "cover region_info cover_info", readCover},
        {"lens_mask", "lens_mask_info", readCover},
        {"fish_eye", "capability", readFishEye},
        {"preview", "get_fisheye", readFishEye},
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    deviceSchema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 256 * 1024) {
        return 0;
    }
    static KXWCOMMHLIPC* client =
        new KXWCOMMHLIPC(nullptr, &deviceSchema(), "192.0.2.10", 80, KXWIPC_PROTOCOL);
    auto text = zorvafuzz::exactText(data + 2, size - 2);
    const PictureCase& chosen = cases()[data[0] % cases().size()];
    // The request goes out directly; the readers name their sections for the chosen channel.
    KXWIPCRoute_s readRoute = KXWDirectRoute();
    readRoute.iChannel = data[1] & 0x07;
    readRoute.iViaRecorder = (data[1] & 0x80) != 0 ? 1 : 0;
    KXWCOMMUNICATION* comm = client->GetComm();
    const int id =
        client->SendRequest(KXWIPC_KIND_GET, chosen.descriptor, 5000, chosen.module, nullptr, -1,
                            KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
    if (id < 0) {
        return 0;
    }
    if (CommMethod* method = findMethod(comm, id)) {
        comm->ParseResponse(text.get(), method);
        chosen.read(*client, id, readRoute);
        comm->FinishMethod(method, 0, 0);
    }
    return 0;
}
