// Reply readers of devices with a screen, a battery or home gadgets: the display (screen,
// screensaver and its pictures, polling, smart wake-up), power readings, the power-supply
// window, a solar charge controller's status, Bluetooth, IoT sub-devices, voice control, the
// weather forecast and the simple mode.

#include <cstdint>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"

namespace {

// What a float reading's text is read into; the schema allows less, so a longer text is no
// reading.
constexpr int kFloatTextSize = 288;

// A float reading: 0.0 when the key is missing or is no number, with a point whatever the
// process locale. The read's result.
int readFloat(const IpcReplyReader& reader, const char* key, float* out) {
    // The buffer starts zeroed, so a read that stores nothing still hands parseFloat a terminated,
    // empty text, which is where the 0.0 comes from.
    char text[kFloatTextSize] = {};
    // The output is overwritten even when this read fails. A caller therefore can't tell a real
    // 0.0 from a missing reading by the value and has to look at the returned code.
    const int r = reader.readText(key, text, kFloatTextSize);
    *out = ipcreply::parseFloat(text);
    return r;
}

}  // namespace

// ---- display ----

int KXWCOMMHLIPC::OnGetScreen(int commId, int32_t* brightness, int32_t* stretchMode) {
    // The readers below share this guard: a missing communication object or required output
    // pointer returns -1 before anything is read, so the caller's variables keep what they held.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || brightness == nullptr || stretchMode == nullptr) {
        return -1;
    }
    const IpcReplyReader screen{comm, commId, "screen", -1, "display"};
    // The codes are joined with OR and the reading never stops early. If brightness fails and
    // stretch_mode succeeds, -1 | 0 is -1, yet stretchMode has still been read. A non-zero result
    // therefore means that at least one key failed, not that all outputs are useless.
    int r = screen.readInt("brightness", brightness);
    r |= screen.readInt("stretch_mode", stretchMode);
    return r;
}

// All six outputs are mandatory. A caller interested in one value still has to pass storage for
// the other five, since a single null pointer refuses the whole read.
int KXWCOMMHLIPC::OnGetScreensaver(int commId, int32_t* mode, int32_t* enabled, int32_t* basePicId,
                                   int32_t* picTotalCount, int32_t* picFreeSize,
                                   int32_t* picTotalSize) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || mode == nullptr || enabled == nullptr || basePicId == nullptr ||
        picTotalCount == nullptr || picFreeSize == nullptr || picTotalSize == nullptr) {
        return -1;
    }
    const IpcReplyReader saver{comm, commId, "screensaver", -1, "display"};
    int r = saver.readInt("mode", mode);
    r |= saver.readInt("enabled", enabled);
    r |= saver.readInt("base_pic_id", basePicId);
    r |= saver.readInt("pic_total_count", picTotalCount);
    r |= saver.readInt("pic_free_size", picFreeSize);
    r |= saver.readInt("pic_total_size", picTotalSize);
    return r;
}

// The caller owns both buffers: path must hold KXW_DISPLAY_PATH_SIZE bytes, because that size is
// assumed and not passed in, and pairs must have count rows. Each row receives a picture's id in
// column 0 and its size in column 1.
int KXWCOMMHLIPC::OnGetScreenSaverPictures(int commId, char* path, int32_t (*pairs)[2], int count,
                                           int32_t* nextPicId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || path == nullptr || pairs == nullptr || nextPicId == nullptr ||
        count <= 0) {
        return -1;
    }
    // The path and the next id belong to the module itself and not to a section, hence the null
    // section name. The pictures need the second reader below, which is bound to their list.
    const IpcReplyReader top{comm, commId, nullptr, -1, "display"};
    int r = top.readText("path", path, KXW_DISPLAY_PATH_SIZE);
    r |= top.readInt("next_pic_id", nextPicId);
    const IpcReplyReader list{comm, commId, "screen_saver_pic_info", -1, "display"};
    // The number of pic_id entries decides how many rows are filled, bounded by the caller's count
    // so that a longer reply can't write past pairs. With 5 pictures in the reply and a count of
    // 3, rows 0 to 2 are filled.
    const int n = ipcreply::clampCount(list.count("pic_id"), count, "screen_saver_pic_info");
    for (int i = 0; i < n; ++i) {
        r |= list.at(i).readInt("pic_id", &pairs[i][0]);
        r |= list.at(i).readInt("pic_size", &pairs[i][1]);
    }
    // The result is the joined read code, not the number of rows. Rows past the last picture are
    // left alone, so a caller that must recognise them should preset pairs before the call.
    return r;
}

int KXWCOMMHLIPC::OnGetDisplayPolling(int commId, int32_t* enable, int32_t* interval) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enable == nullptr || interval == nullptr) {
        return -1;
    }
    const IpcReplyReader polling{comm, commId, "polling", -1, "display"};
    int r = polling.readInt("enable", enable);
    r |= polling.readInt("interval", interval);
    return r;
}

int KXWCOMMHLIPC::OnGetSmartAwake(int commId, int32_t* enable) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enable == nullptr) {
        return -1;
    }
    // With one key to read there is nothing to join, so the reader is a temporary and its read
    // code is returned as it is.
    return IpcReplyReader{comm, commId, "smart_awake", -1, "display"}.readInt("enable", enable);
}

// ---- power ----

int KXWCOMMHLIPC::OnGetBatteryStatus(int commId, int32_t* voltage, float* temperature) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || voltage == nullptr || temperature == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, "power"};
    int r = top.readInt("battery_voltage", voltage);
    // After a failed read the temperature is 0.0, a plausible value for this quantity, so the
    // result must be checked before the number is used.
    r |= readFloat(top, "temperature", temperature);
    return r;
}

int KXWCOMMHLIPC::OnGetInputVoltage(int commId, int32_t* voltage) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || voltage == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, nullptr, -1, "power"}.readInt("input_voltage", voltage);
}

int KXWCOMMHLIPC::OnGetOutputPower(int commId, int32_t* current, float* power) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || current == nullptr || power == nullptr) {
        return -1;
    }
    // Current and power sit directly under the module, without a section. The current is read as
    // an integer, while the power arrives as text and goes through readFloat.
    const IpcReplyReader top{comm, commId, nullptr, -1, "power"};
    int r = top.readInt("out_current", current);
    r |= readFloat(top, "out_power", power);
    return r;
}

int KXWCOMMHLIPC::OnGetPseOutputPower(int commId, int32_t* current, float* power) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || current == nullptr || power == nullptr) {
        return -1;
    }
    // Same module and shape as OnGetOutputPower; only the "pse_" prefix of the keys separates the
    // two readings, so a key copied without it would silently return the other output's values.
    const IpcReplyReader top{comm, commId, nullptr, -1, "power"};
    int r = top.readInt("pse_out_current", current);
    r |= readFloat(top, "pse_out_power", power);
    return r;
}

// Returns a count and not a status, so its failures differ from those of its neighbours: a missing
// communication object or a negative count becomes 0. A caller can loop up to the result directly,
// but can't distinguish "none" from "failed".
int KXWCOMMHLIPC::OnGetPseInputVoltageCount(int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return 0;
    }
    const int n = IpcReplyReader{comm, commId, nullptr, -1, "power"}.count("pse_input_voltage");
    return n > 0 ? n : 0;
}

// The structure comes first and the id last, the reverse of the readers above that begin with
// commId. The fields are passed on as the device sent them; no hour or minute range is checked
// here.
int KXWCOMMHLIPC::OnGetPowerSupplyTime(KXWPowerSupplyTime_s* time, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || time == nullptr) {
        return -1;
    }
    const IpcReplyReader window{comm, commId, "time", -1, "power_supply_time"};
    int r = window.readInt("start_time_hour", &time->start_time_hour);
    r |= window.readInt("start_time_min", &time->start_time_min);
    r |= window.readInt("end_time_hour", &time->end_time_hour);
    r |= window.readInt("end_time_min", &time->end_time_min);
    r |= window.readInt("status", &time->status);
    return r;
}

int KXWCOMMHLIPC::OnGetScDeviceStatus(KXWScDeviceStatus_s* status, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || status == nullptr) {
        return -1;
    }
    const IpcReplyReader sc{comm, commId, "sc_device_status", -1, "device_info"};
    int r = sc.readInt("status", &status->status);
    // From here each reading is text converted by readFloat, so a missing one leaves 0.0 in its
    // field and its failure in r, while the remaining readings are still taken.
    r |= readFloat(sc, "battery_vol", &status->battery_vol);
    r |= readFloat(sc, "battery_cur", &status->battery_cur);
    r |= readFloat(sc, "panel_vol", &status->panel_vol);
    r |= readFloat(sc, "panel_cur", &status->panel_cur);
    r |= readFloat(sc, "load_output", &status->load_output);
    r |= readFloat(sc, "env_temp", &status->env_temp);
    r |= readFloat(sc, "battery_status", &status->battery_status);
    // The battery lists keep three values each and do not count towards the result.
    struct BatteryList {
        const char* key;
        int32_t* slots;
    };
    // Each entry ties a key to the array that receives it, so a further list needs only a row
    // here, provided its array has KXW_SC_BATTERY_SLOTS elements, the bound the loop applies to
    // every entry.
    const BatteryList lists[] = {
        {"battery_temp", status->battery_temp},
        {"battery_insert_status", status->battery_insert_status},
        {"battery_illegal_status", status->battery_illegal_status},
        {"battery_overrun_status", status->battery_overrun_status},
    };
    for (const BatteryList& list : lists) {
        // Each list is counted by its own key, since the lists may differ in length. With 3
        // temperatures and 1 insert status, three slots of the first array are written and one of
        // the second. Slots beyond n keep their old contents, so the caller should clear the
        // structure first.
        const int n = ipcreply::clampCount(sc.count(list.key), KXW_SC_BATTERY_SLOTS, list.key);
        for (int i = 0; i < n; ++i) {
            sc.at(i).readInt(list.key, &list.slots[i]);
        }
    }
    return r;
}

// ---- home devices ----

int KXWCOMMHLIPC::OnGetBluetoothStatus(KXWBluetoothStatus_s* status, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || status == nullptr) {
        return -1;
    }
    const IpcReplyReader working{comm, commId, "working_status", -1, "bluetooth"};
    const int r = working.readInt("status", &status->status);
    // The name's result is dropped on purpose of the return value: only the status decides
    // success, so a result of 0 does not prove that dev_name was in the reply. OnGetBluetoothInfo
    // differs and counts its name.
    working.readDisplayText("dev_name", status->dev_name);
    return r;
}

int KXWCOMMHLIPC::OnGetBluetoothInfo(KXWBluetoothInfo_s* info, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || info == nullptr) {
        return -1;
    }
    const IpcReplyReader bt{comm, commId, "bt_info", -1, "bluetooth"};
    int r = bt.readInt("enable", &info->enable);
    r |= bt.readDisplayText("bt_name", info->bt_name);
    return r;
}

// Every text output is optional: a null pointer means the caller doesn't want that text, so only
// the communication object is checked. Each buffer that is given must have the full size listed
// for it in the table, as no sizes are passed in.
int KXWCOMMHLIPC::OnGetIotDeviceInfo(char* type, char* uuid, char* alias, char* deviceModel,
                                     char* swVersion, char* hwVersion, char* qrCode, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    struct Text {
        const char* key;
        char* out;
        int size;
    };
    // The model has no size constant of its own here and shares the one of the two version texts,
    // so its buffer must be KXW_IOT_VERSION_SIZE bytes as well.
    const Text texts[] = {
        {"type", type, KXW_IOT_TYPE_SIZE},
        {"uuid", uuid, KXW_IOT_UUID_SIZE},
        {"alias", alias, KXW_IOT_ALIAS_SIZE},
        {"device_model", deviceModel, KXW_IOT_VERSION_SIZE},
        {"sw_version", swVersion, KXW_IOT_VERSION_SIZE},
        {"hw_version", hwVersion, KXW_IOT_VERSION_SIZE},
        {"qr_code", qrCode, KXW_IOT_QR_CODE_SIZE},
    };
    const IpcReplyReader info{comm, commId, "iot_device_info", -1, "iot_control"};
    int r = 0;
    for (const Text& text : texts) {
        // Skipped texts don't touch the result. If all seven pointers are null, nothing is read
        // and the function returns 0.
        if (text.out != nullptr) {
            r |= info.readText(text.key, text.out, text.size);
        }
    }
    return r;
}

int KXWCOMMHLIPC::OnGetVoiceControl(int commId, int32_t* enabled) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr) {
        return -1;
    }
    return IpcReplyReader{comm, commId, "info", -1, "voice_control"}.readInt("enabled", enabled);
}

int KXWCOMMHLIPC::OnGetWeatherForecastInfo(int32_t* enabled, char* cityId, int commId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enabled == nullptr || cityId == nullptr) {
        return -1;
    }
    const IpcReplyReader info{comm, commId, "weather_forecast_info", -1, "weather_forecast"};
    int r = info.readInt("enabled", enabled);
    // The id is copied as text into a buffer that must hold KXW_WEATHER_CITY_ID_SIZE bytes; the
    // size is fixed here because the signature has no room for it.
    r |= info.readText("city_id", cityId, KXW_WEATHER_CITY_ID_SIZE);
    return r;
}

int KXWCOMMHLIPC::OnGetSimpleMode(int commId, int32_t* enable) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enable == nullptr) {
        return -1;
    }
    // Section and module carry the same name. Naming the module ties this read to it, whereas
    // OnGetSimpleModeEnable leaves the module out.
    return IpcReplyReader{comm, commId, "simple_mode", -1, "simple_mode"}.readInt("enable", enable);
}

int KXWCOMMHLIPC::OnGetSimpleModeEnable(int commId, int32_t* enable) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || enable == nullptr) {
        return -1;
    }
    // The module of the reply, whichever request asked for the section.
    return IpcReplyReader{comm, commId, "simple_mode", -1}.readInt("enable", enable);
}
