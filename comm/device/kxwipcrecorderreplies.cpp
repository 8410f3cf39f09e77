// Small reply readers: the recorder's discovery state and recovery string, the condensed-video
// intervals of the download capability, the LTE data switches and an event's image upload.

#include <cstdint>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"

// Copies values from a device reply, picked by commId, into buffers the caller owns. Each handler
// first checks the connection object and its output pointers and returns -1 with nothing written
// if one is null. It then binds a reader to one part of the reply and ORs the read results, so a
// failed read does not stop later ones and outputs may be partly filled when the result is
// non-zero.
int KXWCOMMHLIPC::OnGetChmDiscoverStatus(int commId, int32_t* bandwidth, int32_t* finished) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || bandwidth == nullptr || finished == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, "chm"};
    int r = top.readInt("discover_finished", finished);
    r |= top.readInt("bandwidth", bandwidth);
    return r;
}

int KXWCOMMHLIPC::OnGetRecoverStringResult(int commId, int32_t* status, char* text) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || status == nullptr || text == nullptr) {
        return -1;
    }
    const IpcReplyReader result{comm, commId, "get_recover_string_result", -1, "chm"};
    int r = result.readInt("status", status);
    // The size is passed on, not checked here, so text must have room for KXW_RECOVER_STRING_SIZE
    // (129) bytes.
    r |= result.readText("recover_string", text, KXW_RECOVER_STRING_SIZE);
    return r;
}

int KXWCOMMHLIPC::OnGetCondenseVideoCapability(int32_t* intervals, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || intervals == nullptr) {
        return -1;
    }
    const IpcReplyReader condense{comm, commId, "condense_video", -1, "download_capability"};
    // The count comes from the device, while the loop writes straight into the caller's array,
    // which needs room for KXW_CONDENSE_INTERVAL_COUNT (6) entries.
    const int n = ipcreply::clampCount(condense.count("interval"), KXW_CONDENSE_INTERVAL_COUNT,
                                       "condense_video interval");
    int r = 0;
    for (int i = 0; i < n; ++i) {
        r |= condense.readElementInt("interval", i, &intervals[i]);
    }
    // The caller is not told n: with two intervals only slots 0 and 1 are read, and with none the
    // result is still 0, so clear the array beforehand.
    return r;
}

int KXWCOMMHLIPC::OnGetLteDataInfo(KXWLteDataInfo_s* info, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const IpcReplyReader data{comm, commId, "info_data", -1, "lte_manager"};
    int r = data.readInt("data_switch", &info->data_switch);
    r |= data.readInt("con_reboot", &info->con_reboot);
    r |= data.readInt("debuger", &info->debuger);
    r |= data.readInt("apn_enable", &info->apn_enable);
    r |= data.readInt("data_roaming", &info->data_roaming);
    r |= data.readInt("nat_switch", &info->nat_switch);
    // Older devices have no wired internet switch: it reads as off.
    info->internet_wired_enable = 0;
    // The result stays out of r so that a missing key cannot fail the call; the default must be
    // set before this read, or it would overwrite the device's value.
    data.readInt("internet_wired_enable", &info->internet_wired_enable);
    return r;
}

int KXWCOMMHLIPC::OnGetImagesUploadStatus(int commId, int instance, char* eventId, char* url,
                                          int32_t* status, int32_t* progress) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || eventId == nullptr || url == nullptr || status == nullptr ||
        progress == nullptr) {
        return -1;
    }
    const IpcReplyReader image{comm, commId, "images", instance};
    int r = image.readText("event_id", eventId, KXW_IMAGES_EVENT_ID_SIZE);
    r |= image.readInt("status", status);
    // The results for url and progress are dropped, so a return of 0 covers only event_id and
    // status.
    image.readText("url", url, KXW_IMAGES_URL_SIZE);
    image.readInt("progress", progress);
    return r;
}
