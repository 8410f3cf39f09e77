// Device replies of the face and people galleries, face comparison, heat map, passenger flow,
// video message, display, power, the power-supply window, the solar controller and the home
// devices, then the readers of those modules on what the engine stored. The first byte picks
// the module's get (its high bit: the request goes to channel 2 of a recorder, wrapped as
// "forward"); the rest is the reply text.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ipc_reply_fuzz_driver.h"

namespace {

// Each getter's result is ignored, so one that fails does not stop the ones after it. Nothing
// compares the values either: the lists live in heap blocks of exactly three entries, so that a
// write past the third is one AddressSanitizer can stop.
void readFaces(KXWCOMMHLIPC& c, int id) {
    auto faces = std::make_unique<KXWFaceInfo_s[]>(3);
    c.OnGetFamilyFaceList(faces.get(), 3, id);
    c.OnGetFamilyFace(2, &faces[0], id);
    c.OnGetStrangeFaceList(faces.get(), 3, id);
    c.OnGetStrangeFaceInfo(&faces[1], id);
    auto merged = std::make_unique<KXWMergedFaceInfo_s>();
    c.OnGetMergedFaceInfo(id, merged.get());
    int32_t ids[3] = {};
    // The two calls differ only in the last argument and share the same three slots, so the second
    // may overwrite what the first stored.
    c.OnGetFaceIds(id, ids, 3, 0);
    c.OnGetFaceIds(id, ids, 3, 1);
    char a[12] = {};
    char b[12] = {};
    // The getter takes an array of row pointers, not a flat block; the 2 and 12 passed with it
    // must match the number of rows and the size of a and b.
    char* dates[] = {a, b};
    c.OnGetFaceMediaDates(dates, 2, 12, id);
    c.OnGetFaceGallery(&ids[0], &ids[1], id);
}

void readComparison(KXWCOMMHLIPC& c, int id) {
    auto members = std::make_unique<KXWFaceGroupMember_s[]>(3);
    c.OnGetFaceGroupInfo(id, 1, members.get(), 3);
    // The same members array serves both values of the second argument, so the 3 must stay its
    // real length in both calls.
    c.OnGetFaceGroupInfo(id, 0, members.get(), 3);
    int32_t values[4] = {};
    c.OnGetFaceComparison(id, &values[0], &values[1], &values[2]);
    c.OnGetFaceTotalNumber(id, &values[3]);
}

void readPeople(KXWCOMMHLIPC& c, int id) {
    auto videos = std::make_unique<KXWPeopleVideo_s[]>(3);
    // The first two slots go to the video list and the third to the gallery, so no total
    // overwrites another.
    int32_t totals[3] = {};
    c.OnGetPeopleVideoList(videos.get(), 3, &totals[0], &totals[1], id);
    KXWPeopleAttrCapability_s capability{};
    c.OnGetPeopleAttrCapability(&capability, id);
    auto people = std::make_unique<KXWPeopleInfo_s[]>(3);
    c.OnGetPeopleList(people.get(), 3, id);
    c.OnGetMergedPeopleInfo(&people[0], id);
    c.OnGetPeopleGallery(&totals[2], id);
}

void readHeatmap(KXWCOMMHLIPC& c, int id) {
    // The indexes are deliberately uneven: a negative one, a small one and a large one. The 3
    // passed below is their count.
    const int indexes[] = {-1, 1, 63};
    int32_t values[8] = {};
    c.OnGetHeatmapInfo(values, indexes, 3, id);
    // The two single outputs point into the same array that is passed as the list, so the slots
    // are only scratch space and cannot be read afterwards as either result.
    c.OnGetHeatmapValues(values, 8, &values[0], &values[1], id);
    c.OnGetHeatmapSize(&values[2], &values[3], &values[4], id);
}

void readPassengerFlow(KXWCOMMHLIPC& c, int id) {
    const int indexes[] = {0, 1};
    // One entry for each index: infos, indexes and the 2 in the call have to change together.
    KXWPassengerFlowInfo_s infos[2] = {};
    c.OnGetPassengerFlowInfo(infos, indexes, 2, id);
    int64_t in = 0;
    int64_t out = 0;
    c.OnGetPassengerCount(&in, &out, 0, id);
    c.OnGetPassengerCount(&in, &out, 1, id);
}

void readVideoMessage(KXWCOMMHLIPC& c, int id) {
    int32_t enabled = 0;
    c.OnGetVideoMessage(&enabled, id);
}

void readDisplay(KXWCOMMHLIPC& c, int id) {
    char path[KXW_DISPLAY_PATH_SIZE] = {};
    int32_t pairs[3][2] = {};
    // Twelve outputs fit in eleven slots because v[0] is used twice, first by the picture list and
    // then by the screen getter.
    int32_t v[11] = {};
    c.OnGetScreenSaverPictures(id, path, pairs, 3, &v[0]);
    c.OnGetScreen(id, &v[0], &v[1]);
    c.OnGetScreensaver(id, &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    c.OnGetDisplayPolling(id, &v[8], &v[9]);
    c.OnGetSmartAwake(id, &v[10]);
}

void readPower(KXWCOMMHLIPC& c, int id) {
    int32_t v[4] = {};
    float f[3] = {};
    c.OnGetBatteryStatus(id, &v[0], &f[0]);
    c.OnGetInputVoltage(id, &v[1]);
    c.OnGetOutputPower(id, &v[2], &f[1]);
    c.OnGetPseOutputPower(id, &v[3], &f[2]);
    c.OnGetPseInputVoltageCount(id);
}

void readSupplyTime(KXWCOMMHLIPC& c, int id) {
    KXWPowerSupplyTime_s time{};
    c.OnGetPowerSupplyTime(&time, id);
}

void readSolar(KXWCOMMHLIPC& c, int id) {
    KXWScDeviceStatus_s status{};
    c.OnGetScDeviceStatus(&status, id);
}

void readBluetooth(KXWCOMMHLIPC& c, int id) {
    KXWBluetoothStatus_s status{};
    c.OnGetBluetoothStatus(&status, id);
    KXWBluetoothInfo_s info{};
    c.OnGetBluetoothInfo(&info, id);
}

void readIot(KXWCOMMHLIPC& c, int id) {
    // No length goes with these arrays, so each one takes its size from the constant for its
    // field; the model and both version texts share one.
    char type[KXW_IOT_TYPE_SIZE] = {};
    char uuid[KXW_IOT_UUID_SIZE] = {};
    char alias[KXW_IOT_ALIAS_SIZE] = {};
    char model[KXW_IOT_VERSION_SIZE] = {};
    char sw[KXW_IOT_VERSION_SIZE] = {};
    char hw[KXW_IOT_VERSION_SIZE] = {};
    char qr[KXW_IOT_QR_CODE_SIZE] = {};
    c.OnGetIotDeviceInfo(type, uuid, alias, model, sw, hw, qr, id);
}

// Three rows of the table name this reader, so a reply for any one of those modules is followed by
// the getters of the other two as well.
void readHomeSwitches(KXWCOMMHLIPC& c, int id) {
    int32_t enabled = 0;
    char city[KXW_WEATHER_CITY_ID_SIZE] = {};
    c.OnGetVoiceControl(id, &enabled);
    c.OnGetWeatherForecastInfo(&enabled, city, id);
    c.OnGetSimpleMode(id, &enabled);
    c.OnGetSimpleModeEnable(id, &enabled);
}

// Each row holds a module, its gets separated by spaces, and the reader to run afterwards.
// Adjacent literals are joined as they stand, so a list that continues on a second line needs the
// space before the closing quote: without it, face_sec_name and stranger_face_id would become one
// name. The rows hold 45 gets, and the first byte without its high bit has 128 values, enough to
// reach them all.
const zorvafuzz::IpcReplyCase kCases[] = {
    {"face_gallery",
     "family_face family_face_2 strange_face strange_face_info merged_face_info face_sec_name "
     "stranger_face_id face_media face_gallery",
     readFaces},
    {"face_comparison", "group_info face_comparison total_face_num", readComparison},
    {"people_gallery",
     "video_list people_attr_capability people_list merged_people_info people_gallery", readPeople},
    {"heatmap", "chn1_heatmap_info chn2_heatmap_info heatmap_value origin_max", readHeatmap},
    {"passenger_flow", "chn1_passenger_flow_info chn2_passenger_flow_info passenger_num",
     readPassengerFlow},
    {"video_message", "video_message", readVideoMessage},
    {"display", "path next_pic_id screen screensaver polling smart_awake screen_saver_pic_info",
     readDisplay},
    {"power", "battery_voltage temperature out_power pse_out_power pse_input_voltage", readPower},
    {"power_supply_time", "time", readSupplyTime},
    {"device_info", "sc_device_status", readSolar},
    {"bluetooth", "working_status bt_info", readBluetooth},
    {"iot_control", "iot_device_info", readIot},
    {"voice_control", "info", readHomeSwitches},
    {"weather_forecast", "weather_forecast_info", readHomeSwitches},
    {"simple_mode", "simple_mode", readHomeSwitches},
};

}  // namespace

// The input is passed on unchecked, even when empty, and the driver's result is returned as it is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zorvafuzz::runIpcReply(data, size, kCases);
}
