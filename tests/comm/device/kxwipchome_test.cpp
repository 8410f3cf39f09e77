/*
 * Feeds prepared device replies to the client and checks what the readers make of them: texts
 * become integers or floats, "on" and "off" become 1 and 0, and percent-encoded texts are decoded.
 * fileGetReply stores a reply for a module and returns the id the readers are called with. A
 * successful read takes its values out of the stored reply, so the order of calls on one id
 * matters, and a second read of the same section can fail. Outputs are often preset to odd values,
 * which shows whether a reader wrote them or left them alone.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::fileGetReply;
using ipctest::IpcClient;

// The process locale set for one scope and restored after it.
class ScopedLocale {
public:
    // setlocale with a null name only asks for the current locale. Its result may be overwritten
    // by the next setlocale call, so it is copied into a string before the body changes the
    // locale.
    explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        // A null result means the request could not be met and the old locale stays in force,
        // which ok() reports.
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// ---- display ----

TEST(IpcHomeReplies, ScreenScreensaverPollingAndWakeUp) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "display", "screen screensaver polling smart_awake",
                                R"("screen":{"brightness":"80","stretch_mode":"1"},
           "screensaver":{"mode":"1","enabled":"0","base_pic_id":"7","pic_total_count":"200",
                          "pic_free_size":"1024","pic_total_size":"4096"},
           "polling":{"enable":"on","interval":"60"},"smart_awake":{"enable":"off"})");
    int32_t brightness = 0;
    int32_t stretch = 0;
    EXPECT_EQ(ipc.client->OnGetScreen(id, &brightness, &stretch), 0);
    EXPECT_EQ(brightness, 80);
    EXPECT_EQ(stretch, 1);
    // Preset to -1 so that the 0 expected for "enabled" can only come from the reply.
    int32_t v[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(ipc.client->OnGetScreensaver(id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 7);
    EXPECT_EQ(v[3], 200);
    EXPECT_EQ(v[5], 4096);
    int32_t enable = 0;
    int32_t interval = 0;
    EXPECT_EQ(ipc.client->OnGetDisplayPolling(id, &enable, &interval), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(interval, 60);
    // Starts at 5, so the 0 checked below must come from "off".
    int32_t awake = 5;
    EXPECT_EQ(ipc.client->OnGetSmartAwake(id, &awake), 0);
    EXPECT_EQ(awake, 0);
    // Null outputs are refused before anything is read.
    EXPECT_EQ(ipc.client->OnGetScreen(id, nullptr, &stretch), -1);
    // One null among the six outputs is enough for a refusal.
    EXPECT_EQ(ipc.client->OnGetScreensaver(id, &v[0], &v[1], &v[2], nullptr, &v[4], &v[5]), -1);
    EXPECT_EQ(ipc.client->OnGetDisplayPolling(id, &enable, nullptr), -1);
    EXPECT_EQ(ipc.client->OnGetSmartAwake(id, nullptr), -1);
}

TEST(IpcHomeReplies, ScreenSaverPictures) {
    IpcClient ipc;
    // The path is percent-encoded as %2Fmnt%2Fpics and must come out as /mnt/pics. The three
    // pictures follow as numbered instances of one list section.
    const std::string members =
        R"("path":"%2Fmnt%2Fpics","next_pic_id":"12",)" +
        ipctest::instances("screen_saver_pic_info",
                           {R"("pic_id":"3","pic_size":"100")", R"("pic_id":"4","pic_size":"200")",
                            R"("pic_id":"5","pic_size":"300")"});
    const int id = fileGetReply(ipc, "display", "path next_pic_id screen_saver_pic_info", members);
    // A count of 0 reads nothing: the values are still there for the next call.
    char path[KXW_DISPLAY_PATH_SIZE] = {};
    // Each pair is a picture id and its size. The array has one pair more than the reader is told
    // about, so a write past the given count of 2 would replace a -1.
    int32_t pairs[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    int32_t next = 0;
    EXPECT_EQ(ipc.client->OnGetScreenSaverPictures(id, path, pairs, 0, &next), -1);
    EXPECT_EQ(next, 0);
    EXPECT_EQ(ipc.client->OnGetScreenSaverPictures(id, nullptr, pairs, 2, &next), -1);
    // Three pictures into room for two.
    EXPECT_EQ(ipc.client->OnGetScreenSaverPictures(id, path, pairs, 2, &next), 0);
    EXPECT_STREQ(path, "/mnt/pics");
    EXPECT_EQ(next, 12);
    EXPECT_EQ(pairs[0][0], 3);
    EXPECT_EQ(pairs[1][1], 200);
    EXPECT_EQ(pairs[2][0], -1);
}

// ---- power ----

TEST(IpcHomeReplies, FloatReadingsWhateverTheLocale) {
    // German number format writes a comma for the decimal point. A conversion that followed the
    // locale would stop "36.5" at the dot and give 36, so the same reply is read under both.
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        ScopedLocale scoped(locale);
        // Without the locale the loop would run under the old one and prove nothing, so the test
        // stops here.
        ASSERT_TRUE(scoped.ok()) << "locales-all is missing";
        IpcClient ipc;
        const int id = fileGetReply(
            ipc, "power", "battery_voltage temperature out_current out_power pse_out_current",
            R"("battery_voltage":"12","temperature":"36.5","input_voltage":"220",
               "out_current":"3","out_power":"18.25","pse_out_current":"4",
               "pse_out_power":"-0.5","pse_input_voltage":["48","52"])");
        int32_t voltage = 0;
        float temperature = 0.0f;
        EXPECT_EQ(ipc.client->OnGetBatteryStatus(id, &voltage, &temperature), 0);
        EXPECT_EQ(voltage, 12);
        EXPECT_FLOAT_EQ(temperature, 36.5f);
        int32_t current = 0;
        float power = 0.0f;
        EXPECT_EQ(ipc.client->OnGetOutputPower(id, &current, &power), 0);
        EXPECT_EQ(current, 3);
        EXPECT_FLOAT_EQ(power, 18.25f);
        EXPECT_EQ(ipc.client->OnGetPseOutputPower(id, &current, &power), 0);
        EXPECT_EQ(current, 4);
        EXPECT_FLOAT_EQ(power, -0.5f);
        EXPECT_EQ(ipc.client->OnGetInputVoltage(id, &voltage), 0);
        EXPECT_EQ(voltage, 220);
        // Gives the number of entries in the list, here "48" and "52", not a voltage.
        EXPECT_EQ(ipc.client->OnGetPseInputVoltageCount(id), 2);
    }
}

TEST(IpcHomeReplies, MissingFloatReadsAsZero) {
    // Without "temperature" the float becomes 0.0 and the result says so; a missing integer
    // keeps its value.
    IpcClient ipc;
    // "temperature" and "out_current" are absent and "out_power" holds a text that is no number,
    // so both ways a float can fail are met in one reply.
    const int id = fileGetReply(ipc, "power", "battery_voltage temperature",
                                R"("battery_voltage":"11","out_power":"x1")");
    int32_t voltage = 0;
    float temperature = 9.0f;
    // A result of -1 does not mean that nothing was written: the voltage of 11 is stored and the
    // temperature of 9.0 is cleared to 0.0.
    EXPECT_EQ(ipc.client->OnGetBatteryStatus(id, &voltage, &temperature), -1);
    EXPECT_EQ(voltage, 11);
    EXPECT_EQ(temperature, 0.0f);
    int32_t current = 6;
    float power = 9.0f;
    EXPECT_EQ(ipc.client->OnGetOutputPower(id, &current, &power), -1);
    EXPECT_EQ(current, 6);
    EXPECT_EQ(power, 0.0f);  // a text that is no number
    // A missing list counts as empty and is not reported as an error.
    EXPECT_EQ(ipc.client->OnGetPseInputVoltageCount(id), 0);
    EXPECT_EQ(ipc.client->OnGetBatteryStatus(id, nullptr, &temperature), -1);
    EXPECT_EQ(ipc.client->OnGetPseOutputPower(id, &current, nullptr), -1);
}

TEST(IpcHomeReplies, PowerSupplyWindow) {
    IpcClient ipc;
    const int id = fileGetReply(ipc, "power_supply_time", "time",
                                R"("time":{"start_time_hour":"6","start_time_min":"30",
                                   "end_time_hour":"22","end_time_min":"59","status":"on"})");
    KXWPowerSupplyTime_s time{};
    EXPECT_EQ(ipc.client->OnGetPowerSupplyTime(&time, id), 0);
    EXPECT_EQ(time.start_time_hour, 6);
    EXPECT_EQ(time.start_time_min, 30);
    EXPECT_EQ(time.end_time_hour, 22);
    EXPECT_EQ(time.end_time_min, 59);
    EXPECT_EQ(time.status, 1);
    // The first read took the window out of the reply, so the same id has nothing left to give.
    EXPECT_EQ(ipc.client->OnGetPowerSupplyTime(&time, id), -1);
    EXPECT_EQ(ipc.client->OnGetPowerSupplyTime(nullptr, id), -1);
}

TEST(IpcHomeReplies, SolarControllerStatus) {
    // One reply body with the result and the values expected after it. A 7 in temps or inserted
    // stands for an entry the reader must leave as it was preset.
    struct Row {
        const char* name;
        const char* members;
        int result;
        int32_t temps[3];
        int32_t inserted[3];
        float env;
    };
    // Missing lists are accepted, a missing reading is not. In the first row battery_insert_status
    // has two entries, so its third slot keeps 7; in the last row the one temperature is still
    // stored although the result is -1, and env_temp falls to 0.0.
    const Row rows[] = {
        {"whole",
         R"("status":"2","battery_vol":"13.2","battery_cur":"1.5","panel_vol":"18","panel_cur":"2",
            "load_output":"0.5","env_temp":"-3.5","battery_status":"1",
            "battery_temp":["20","21","22","23","24"],"battery_insert_status":["1","0"],
            "battery_illegal_status":["0"],"battery_overrun_status":["1","1","1"])",
         0,
         {20, 21, 22},
         {1, 0, 7},
         -3.5f},
        {"without battery_temp",
         R"("status":"0","battery_vol":"1","battery_cur":"1","panel_vol":"1","panel_cur":"1",
            "load_output":"1","env_temp":"2","battery_status":"1")",
         0,
         {7, 7, 7},
         {7, 7, 7},
         2.0f},
        {"without a reading",
         R"("status":"1","battery_temp":["5"])",
         -1,
         {5, 7, 7},
         {7, 7, 7},
         0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedLocale locale("de_DE.UTF-8");
        IpcClient ipc;
        const int id = fileGetReply(ipc, "device_info", "sc_device_status",
                                    std::string(R"("sc_device_status":{)") + row.members + "}");
        KXWScDeviceStatus_s s{};
        for (int i = 0; i < 3; ++i) {
            s.battery_temp[i] = 7;
            s.battery_insert_status[i] = 7;
        }
        // 99 differs from each expected value, so the 0.0 of the last row must have been written
        // by the reader.
        s.env_temp = 99.0f;
        EXPECT_EQ(ipc.client->OnGetScDeviceStatus(&s, id), row.result);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.battery_temp[i], row.temps[i]) << i;
            EXPECT_EQ(s.battery_insert_status[i], row.inserted[i]) << i;
        }
        EXPECT_FLOAT_EQ(s.env_temp, row.env);
    }
    IpcClient ipc;
    EXPECT_EQ(ipc.client->OnGetScDeviceStatus(nullptr, 0), -1);
}

// ---- home devices ----

TEST(IpcHomeReplies, BluetoothVoiceWeatherAndSimpleMode) {
    IpcClient ipc;
    const int bt = fileGetReply(ipc, "bluetooth", "working_status bt_info",
                                R"("working_status":{"status":"2","dev_name":"speaker%201"},
                                   "bt_info":{"enable":"on","bt_name":"cam"})");
    KXWBluetoothStatus_s status{};
    EXPECT_EQ(ipc.client->OnGetBluetoothStatus(&status, bt), 0);
    EXPECT_EQ(status.status, 2);
    // %20 in the reply is decoded to a space.
    EXPECT_STREQ(status.dev_name, "speaker 1");
    KXWBluetoothInfo_s info{};
    EXPECT_EQ(ipc.client->OnGetBluetoothInfo(&info, bt), 0);
    EXPECT_EQ(info.enable, 1);
    EXPECT_STREQ(info.bt_name, "cam");
    EXPECT_EQ(ipc.client->OnGetBluetoothInfo(nullptr, bt), -1);

    const int voice = fileGetReply(ipc, "voice_control", "info", R"("info":{"enabled":"on"})");
    int32_t enabled = 0;
    EXPECT_EQ(ipc.client->OnGetVoiceControl(voice, &enabled), 0);
    EXPECT_EQ(enabled, 1);

    const int weather =
        fileGetReply(ipc, "weather_forecast", "weather_forecast_info",
                     R"("weather_forecast_info":{"enabled":"off","city_id":"101010100"})");
    char city[KXW_WEATHER_CITY_ID_SIZE] = {};
    // Still 1 from the voice reader above, so it is moved to 5 before "off" is expected to give 0.
    enabled = 5;
    EXPECT_EQ(ipc.client->OnGetWeatherForecastInfo(&enabled, city, weather), 0);
    EXPECT_EQ(enabled, 0);
    EXPECT_STREQ(city, "101010100");
    EXPECT_EQ(ipc.client->OnGetWeatherForecastInfo(&enabled, nullptr, weather), -1);

    // Two readers cover the same section. Each pass makes its own reply, so neither depends on
    // what the other took.
    for (int explicitModule : {1, 0}) {
        const int simple =
            fileGetReply(ipc, "simple_mode", "simple_mode", R"("simple_mode":{"enable":"1"})");
        int32_t enable = 0;
        EXPECT_EQ(explicitModule != 0 ? ipc.client->OnGetSimpleMode(simple, &enable)
                                      : ipc.client->OnGetSimpleModeEnable(simple, &enable),
                  0);
        EXPECT_EQ(enable, 1);
    }
}

TEST(IpcHomeReplies, IotDeviceReadsOnlyTheTextsAsked) {
    const char* members = R"("iot_device_info":{"type":"plug","uuid":"u-1","alias":"hall",
        "device_model":"P1","sw_version":"1.0","hw_version":"2.0","qr_code":"QR"})";
    {
        // Only the uuid pointer: only "uuid" is read, so the alias is still there afterwards.
        IpcClient ipc;
        const int id = fileGetReply(ipc, "iot_control", "iot_device_info", members);
        char uuid[KXW_IOT_UUID_SIZE] = {};
        EXPECT_EQ(ipc.client->OnGetIotDeviceInfo(nullptr, uuid, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, id),
                  0);
        EXPECT_STREQ(uuid, "u-1");
        char alias[KXW_IOT_ALIAS_SIZE] = {};
        EXPECT_EQ(ipc.client->OnGetIotDeviceInfo(nullptr, nullptr, alias, nullptr, nullptr, nullptr,
                                                 nullptr, id),
                  0);
        EXPECT_STREQ(alias, "hall");
        // The uuid was taken by the first call, so asking for it again fails.
        EXPECT_EQ(ipc.client->OnGetIotDeviceInfo(nullptr, uuid, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, id),
                  -1);
        // With no output asked for there is nothing to miss, and the call succeeds.
        EXPECT_EQ(ipc.client->OnGetIotDeviceInfo(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, id),
                  0);
    }
    {
        IpcClient ipc;
        const int id = fileGetReply(ipc, "iot_control", "iot_device_info", members);
        char type[KXW_IOT_TYPE_SIZE] = {};
        char uuid[KXW_IOT_UUID_SIZE] = {};
        char alias[KXW_IOT_ALIAS_SIZE] = {};
        char model[KXW_IOT_VERSION_SIZE] = {};
        char sw[KXW_IOT_VERSION_SIZE] = {};
        char hw[KXW_IOT_VERSION_SIZE] = {};
        char qr[KXW_IOT_QR_CODE_SIZE] = {};
        EXPECT_EQ(ipc.client->OnGetIotDeviceInfo(type, uuid, alias, model, sw, hw, qr, id), 0);
        EXPECT_STREQ(type, "plug");
        EXPECT_STREQ(model, "P1");
        EXPECT_STREQ(hw, "2.0");
        EXPECT_STREQ(qr, "QR");
    }
}

}  // namespace
