// Request builders of the device's event store and picture uploads, the screen-saver pictures,
// the fisheye view, the cloud assistant's upload switch and Bluetooth discovery.

#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"
#include "comm/engine/commconfig.h"

// Stores the arguments of a device command under a fresh request id and hands them over for
// sending. The builders share one path: check the connection and arguments, returning -1 before an
// id is drawn, store the values by section and module, OR the store results into r, and pass r to
// finishRequest with a descriptor naming the command and its keys. The three event-list commands
// differ only in their section name and meet in eventIdsRequest, which also accepts a count of 0.
// The motion and ROI region builders first check the schema, because their section names depend on
// the route.
int KXWCOMMHLIPC::eventIdsRequest(const char* group, const char (*eventIds)[64], int count,
                                  KXWMsgQueue* receiver, const KXWIPCRoute_s& route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || eventIds == nullptr || count < 0) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // A field without its NUL is cut at its size.
        const std::string text(eventIds[i], strnlen(eventIds[i], sizeof(eventIds[i])));
        // The loop index is the instance number, so two ids become instances 0 and 1 of "event_id"
        // in the caller's order. A failed store does not stop the loop, but it stays visible in r.
        r |= comm->SetStringValueAt(id, text.c_str(), i, "event_id", group, "event_push");
    }
    // The command is also the section the ids were stored in, so both come from the same argument.
    // For "delete_events_list" the text is "delete_events_list ( event_id )".
    const std::string d = std::string(group) + " ( event_id )";
    return finishRequest(r, KXWIPC_KIND_DO, d.c_str(), 5000, "event_push", receiver, id, route);
}

// The array type fixes each id field at 64 bytes, which is the step from one id to the next. A
// caller with another field size cannot pass its array by mistake.
int KXWCOMMHLIPC::CancelImagesUpload(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                                     KXWIPCRoute_s route) {
    return eventIdsRequest("cancel_images_upload", eventIds, count, receiver, route);
}

int KXWCOMMHLIPC::CheckImagesUploadStatus(const char (*eventIds)[64], int count,
                                          KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return eventIdsRequest("check_images_upload_status", eventIds, count, receiver, route);
}

int KXWCOMMHLIPC::DeleteEventsList(const char (*eventIds)[64], int count, KXWMsgQueue* receiver,
                                   KXWIPCRoute_s route) {
    return eventIdsRequest("delete_events_list", eventIds, count, receiver, route);
}

// Takes the two ends of a range instead of a list of ids. Both are handed to the setter as given,
// without comparing their order, and a failure to store either one makes r nonzero.
int KXWCOMMHLIPC::DeleteEventsAll(const char* startEvent, const char* endEvent,
                                  KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetStringValueInGroup(id, startEvent, "start_event", "delete_events_all",
                                        "event_push");
    r |= comm->SetStringValueInGroup(id, endEvent, "end_event", "delete_events_all", "event_push");
    return finishRequest(r, KXWIPC_KIND_DO, "delete_events_all ( start_event end_event )", 5000,
                         "event_push", receiver, id, route);
}

// Unlike the event-id commands, an empty list is refused here: a count below 1 returns -1 and no
// request is made.
int KXWCOMMHLIPC::ScreenSaverDeletePictures(const int32_t* pictureIds, int count,
                                            KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || pictureIds == nullptr || count < 1) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // The ids share one key and differ by instance: {7, 9} is stored as "pic_list" 7 at index
        // 0 and 9 at index 1.
        r |= comm->SetIntValueAt(id, pictureIds[i], i, "pic_list", "screen_saver_del_pic",
                                 "display");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "screen_saver_del_pic ( pic_list )", 15000, "display",
                         receiver, id, route);
}

// Only asks for the settings; the return value is that of finishRequest and carries no fisheye
// data. The channel is sent with the number the caller gave, without a shift between counting from
// 0 and from 1.
int KXWCOMMHLIPC::GetFisheye(int channel, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r = comm->SetIntValueInGroup(id, channel, "chn", "get_fisheye", "preview");
    return finishRequest(r, KXWIPC_KIND_DO, "get_fisheye ( chn )", 5000, "preview", receiver, id,
                         route);
}

// Sends the complete settings, not just the changed ones, so the caller has to fill every field,
// including the array elements of windows it does not use.
int KXWCOMMHLIPC::SetFisheye(int channel, const KXWFisheyeSettings_s* settings,
                             KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || settings == nullptr) {
        return -1;
    }
    const char* g = "set_fisheye";
    const char* m = "preview";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, channel, "chn", g, m);
    r |= comm->SetIntValueInGroup(id, settings->type, "type", g, m);
    r |= comm->SetIntValueInGroup(id, settings->angle180, "180d_angle", g, m);
    r |= comm->SetIntValueInGroup(id, settings->angle360, "360d_angle", g, m);
    // Always the four windows, whatever the device's window count.
    for (int i = 0; i < 4; ++i) {
        // The three window values share the index, so instance 2 of each key belongs to the same
        // window. The loop makes twelve stores, and the arrays in the settings need at least four
        // elements each.
        r |= comm->SetIntValueAt(id, settings->win_alpha[i], i, "win_alpha", g, m);
        r |= comm->SetIntValueAt(id, settings->win_beta[i], i, "win_beta", g, m);
        r |= comm->SetIntValueAt(id, settings->win_window_size[i], i, "win_window_size", g, m);
    }
    // The descriptor lists the seven keys stored above, with each window key named once for its
    // four instances. A key added to the stores has to be added here too, since the descriptor
    // decides what goes into the request.
    return finishRequest(
        r, KXWIPC_KIND_DO,
        "set_fisheye ( chn type 180d_angle 360d_angle win_alpha win_beta win_window_size )", 5000,
        m, receiver, id, route);
}

// One action applies to all channels listed, so different actions need separate calls. An empty
// list is refused and does not stand for all channels.
int KXWCOMMHLIPC::ControlUpload(int action, const int32_t* channels, int count,
                                KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || channels == nullptr || count < 1) {
        return -1;
    }
    const char* g = "control_upload";
    const char* m = "ai_cloud_assistant";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, action, "action", g, m);
    for (int i = 0; i < count; ++i) {
        // Channels {2, 5} become instances 0 and 1 of "channel" with their values unchanged; the
        // index is the place in the list, not the channel number.
        r |= comm->SetIntValueAt(id, channels[i], i, "channel", g, m);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "control_upload ( action channel )", 15000, m, receiver,
                         id, route);
}

// Both values are sent on each call, so waiting_time goes out even when enable is 0. Neither is
// checked for its range here.
int KXWCOMMHLIPC::BluetoothDeviceDiscover(int enable, int waitingTime, KXWMsgQueue* receiver,
                                          KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, enable, "enable", "device_discover", "bluetooth");
    r |= comm->SetIntValueInGroup(id, waitingTime, "waiting_time", "device_discover", "bluetooth");
    return finishRequest(r, KXWIPC_KIND_DO, "device_discover ( enable waiting_time )", 15000,
                         "bluetooth", receiver, id, route);
}

// ---- detection regions ----

namespace {

// A region list goes out through a table member of the command section. The member must exist
// and refer to the very section the values are stored in; otherwise the values would be set and
// then silently left out of the request (or the descriptor refused), so the builder stops first.
bool regionTableFits(const KXWCOMMUNICATION* comm, const char* module, const char* command,
                     const char* section) {
    const CommConfig* schema = comm->GetCommConfig();
    if (schema == nullptr) {
        return false;
    }
    const int commIdx = schema->FindCommSilently(module);
    // The index is needed for the group search below, which runs within one module. An unknown
    // module ends the check before a negative index is used there.
    if (commIdx < 0) {
        return false;
    }
    // Looks up the section's name as a member of the command, while the next line looks up the
    // section itself. Both can exist without belonging together, which is why the reference
    // between them is compared.
    const CommEntry* member = schema->GetSubkeyByName(section, command, module);
    const int sectionIdx = schema->FindGroup(section, commIdx);
    // The order matters: the member is dereferenced only after the null test. The test for a found
    // section also keeps a negative "not found" index from matching a negative reference in the
    // member.
    return member != nullptr && sectionIdx >= 0 && member->iType == KXWCOMM_ENTRY_TYPE_T &&
           member->iGroupRef == sectionIdx;
}

// Writes each region as a corner and a size, with the four values at the same instance number so
// that they form one table row. A count of 0 or less stores nothing and returns 0, so callers that
// refuse such lists must test for it themselves.
int setRegions(KXWCOMMUNICATION* comm, int id, const KXWRegion_s* regions, int count,
               const char* section, const char* module) {
    int r = 0;
    for (int i = 0; i < count; ++i) {
        r |= comm->SetIntValueAt(id, regions[i].x, i, "x_coor", section, module);
        r |= comm->SetIntValueAt(id, regions[i].y, i, "y_coor", section, module);
        r |= comm->SetIntValueAt(id, regions[i].width, i, "width", section, module);
        r |= comm->SetIntValueAt(id, regions[i].height, i, "height", section, module);
    }
    return r;
}

}  // namespace

// An empty list is allowed here, unlike in the ROI and tamper builders: with null regions or a
// count of 0 or less, no row is stored and the command still goes to finishRequest.
int KXWCOMMHLIPC::AddMdRegions(int count, const KXWRegion_s* regions, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* module = "motion_detection";
    char section[KXWCOMM_NAME_SIZE];
    // The name has to be built first, because the schema check reads the buffer that
    // MakeChannelSectionName fills. The short-circuit keeps an unfilled buffer from being looked
    // up.
    if (MakeChannelSectionName(section, "region_info", route.iChannel, route.iViaRecorder) != 0 ||
        !regionTableFits(comm, module, "add_md_regions", section)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    const int r =
        regions != nullptr && count > 0 ? setRegions(comm, id, regions, count, section, module) : 0;
    // Uses the section name built for this route. A fixed "region_info" would name a different
    // section from the one holding the rows whenever the route changes the name.
    const std::string descriptor = std::string("add_md_regions ( ") + section + " )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor.c_str(), 5000, module, receiver, id, route);
}

// Sends both lists in one command, so a caller cannot update only the main or only the minor
// regions: if either is null or has a count of 0, the call returns -1.
int KXWCOMMHLIPC::AddRoiRegions(int mainCount, const KXWRegion_s* mainRegions, int minorCount,
                                const KXWRegion_s* minorRegions, KXWMsgQueue* receiver,
                                KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    // Only an empty list is refused: a negative count stores none of its regions.
    if (comm == nullptr || mainRegions == nullptr || minorRegions == nullptr || mainCount == 0 ||
        minorCount == 0) {
        return -1;
    }
    const char* module = "ROI";
    const char* command = "add_ROI_regions";
    char mainSection[KXWCOMM_NAME_SIZE];
    char minorSection[KXWCOMM_NAME_SIZE];
    // Both names and both table members are checked before an id is drawn or a value is stored. A
    // schema that knows only one of the sections therefore never leads to a half-filled request.
    if (MakeChannelSectionName(mainSection, "main_roi", route.iChannel, route.iViaRecorder) != 0 ||
        MakeChannelSectionName(minorSection, "minor_roi", route.iChannel, route.iViaRecorder) !=
            0 ||
        !regionTableFits(comm, module, command, mainSection) ||
        !regionTableFits(comm, module, command, minorSection)) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The lists go to separate sections under the same id, so row 0 of the main regions and row 0
    // of the minor ones do not overwrite each other.
    int r = setRegions(comm, id, mainRegions, mainCount, mainSection, module);
    r |= setRegions(comm, id, minorRegions, minorCount, minorSection, module);
    // Blank-separated: the descriptor lexer splits only at blanks and parentheses.
    const std::string descriptor =
        std::string(command) + " ( " + mainSection + " " + minorSection + " )";
    return finishRequest(r, KXWIPC_KIND_DO, descriptor.c_str(), 5000, module, receiver, id, route);
}

// Needs at least one region, where the motion builder accepts none. As the section name does not
// depend on the route, there is no name to build; the route is only passed on to finishRequest.
int KXWCOMMHLIPC::AddTdRegions(int count, const KXWRegion_s* regions, KXWMsgQueue* receiver,
                               KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || regions == nullptr || count == 0) {
        return -1;
    }
    // Tamper regions have no per-channel naming: the plain section on every route.
    const char* module = "tamper_detection";
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = 0;
    for (int i = 0; i < count; ++i) {
        // Uses the same four keys and the same row layout as setRegions, so a change to the region
        // format has to be made in both places.
        r |= comm->SetIntValueAt(id, regions[i].x, i, "x_coor", "region_info", module);
        r |= comm->SetIntValueAt(id, regions[i].y, i, "y_coor", "region_info", module);
        r |= comm->SetIntValueAt(id, regions[i].width, i, "width", "region_info", module);
        r |= comm->SetIntValueAt(id, regions[i].height, i, "height", "region_info", module);
    }
    return finishRequest(r, KXWIPC_KIND_DO, "add_td_regions ( region_info )", 5000, module,
                         receiver, id, route);
}
