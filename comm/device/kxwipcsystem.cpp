// Reply readers of the system functions of a camera or recorder: the clock, the timed reboot,
// the factory flag, the firmware notice and progress, plug-ins, the relay-service
// configuration, diagnosis ids and times, GB/T 28181, DLNA, the LED and audio-command switches,
// the system log, recorder channel results and OSD items; and the weekly schedule splitter.

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

namespace {

constexpr int kLogModule = 1;
// The reboot time is read into a buffer of this size before it is rebuilt as "hh:mm:ss".
constexpr int kRebootTimeBuffer = 288;
// Highest channel number that OnGetChannelRebootPlan accepts; with it the longest section name is
// "chn256_reboot", 13 characters and the NUL.
constexpr int kChannelsMax = 256;

// An enum switch of 0 or 1, stored only when the device sent one of the two.
int readSwitch(const IpcReplyReader& reader, const char* key, uint8_t* out) {
    // The start value -1 lies outside the switch's range, so it can never be stored by mistake as
    // 0 or 1.
    int32_t value = -1;
    const int result = reader.readInt(key, &value);
    // A reading of 2, say, returns 0 like any good read but leaves *out as it was. A caller that
    // must tell the two apart has to preset the field.
    if (result == 0 && (value == 0 || value == 1)) {
        *out = static_cast<uint8_t>(value);
    }
    return result;
}

// The three passes that turn a device's line breaks (CR LF, and the escaped forms backslash-r
// backslash-n and backslash-n) into line feeds. Each pass only shrinks the text, so `work`
// needs the length of `text` + 1.
void normaliseLineBreaks(char* text, char* work) {
    // Source and destination swap on each pass, so text and work must be separate buffers. The
    // escaped pair has to go before the lone escaped \n: the six characters a\r\nb become a, line
    // feed, b, while the other order would leave a stray backslash-r in front of the line feed.
    KXWReplaceAll(text, work, "\r\n", "\n");
    KXWReplaceAll(work, text, "\\r\\n", "\n");
    KXWReplaceAll(text, work, "\\n", "\n");
    // Three passes end in work, so the result is copied back, with the + 1 taking the NUL along.
    std::memcpy(text, work, std::strlen(work) + 1);
}

}  // namespace

// Reads from three sections of the "system" module. The clock and the timing mode decide the
// return value. The codes are joined with OR, so a non-zero result says that something failed but
// not which code: -2 and -3, for example, would join to -1.
int KXWCOMMHLIPC::OnGetTimeSettings(int commId, KXWTimeSettings_s* settings, int mode) {
    if (settings == nullptr || GetComm() == nullptr) {
        return -1;
    }
    KXWCOMMUNICATION* comm = GetComm();
    int result = IpcReplyReader{comm, commId, "clock_status", -1, "system"}.readInt(
        "seconds_from_1970", &settings->seconds_from_1970);
    result |= IpcReplyReader{comm, commId, "basic", -1, "system"}.readInt("timing_mode",
                                                                          &settings->timing_mode);
    // Mode 3 leaves settings->server untouched. In the other modes the server is read as an extra:
    // its result is dropped, so a reply without an "ntp" section does not fail the call.
    if (mode != 3) {
        IpcReplyReader{comm, commId, "ntp", -1, "system"}.readText("server", settings->server);
    }
    return result;
}

// Returns 0 once the pointer and the connection are there, whatever the read itself reports.
// Callers that need to know whether a time arrived cannot learn it from the return value;
// OnGetTimeSettings reads the same key and does pass the code on.
int KXWCOMMHLIPC::OnGetClockStatus(int commId, int32_t* seconds) {
    if (seconds == nullptr || GetComm() == nullptr) {
        return -1;
    }
    IpcReplyReader{GetComm(), commId, "clock_status", -1, "system"}.readInt("seconds_from_1970",
                                                                            seconds);
    return 0;
}

// Common part of OnGetRebootPlan and OnGetChannelRebootPlan, which differ only in the section and
// module the reader points at. They check the plan pointer and the connection first; nothing is
// checked again here.
int KXWCOMMHLIPC::readRebootPlan(const IpcReplyReader& reader, KXWRebootPlan_s* plan) {
    char text[kRebootTimeBuffer] = {};
    int result = reader.readInt("enabled", &plan->enabled);
    result |= reader.readInt("day", &plan->day);
    result |= reader.readText("time", text);
    // The digits are picked by position, so separators may be of any kind as long as both are
    // equally wide. "03:25:40" has length 8: the minutes are text[3] and text[4], the seconds
    // text[6] and text[7]. "03%3A25%3A40" has length 12: the minutes are text[5] and text[6], and
    // the result is again "03:25:40".
    const size_t length = std::strlen(text);
    // Eight characters are the shortest full time, and the check also keeps the index arithmetic
    // below inside the text. A shorter text gives midnight with result 0, while a failed read
    // gives midnight with its error code. In both cases enabled and day are not reset.
    if (result != 0 || length < 8) {
        std::memcpy(plan->time, "00:00:00", 9);
        return result;
    }
    // Hours from the start, minutes from the middle, seconds from the end of the text.
    const char rebuilt[9] = {
        text[0],          text[1],          ':', text[length / 2 - 1], text[length / 2], ':',
        text[length - 2], text[length - 1], '\0'};
    // Copies nine bytes, the eight characters and the NUL, so plan->time must hold at least that
    // many.
    std::memcpy(plan->time, rebuilt, sizeof(rebuilt));
    return result;
}

int KXWCOMMHLIPC::OnGetRebootPlan(int commId, KXWRebootPlan_s* plan) {
    if (plan == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return readRebootPlan(IpcReplyReader{GetComm(), commId, "reboot", -1, "timing_reboot"}, plan);
}

// The per-channel form of OnGetRebootPlan: it looks in module "system_auto_reboot" for a section
// named after the channel, so channel 12 reads "chn12_reboot". Channels count from 1, and 0 is
// refused with -1.
int KXWCOMMHLIPC::OnGetChannelRebootPlan(int commId, int channel, KXWRebootPlan_s* plan) {
    if (plan == nullptr || GetComm() == nullptr || channel < 1 || channel > kChannelsMax) {
        return -1;
    }
    char section[KXWIPC_SECTION_NAME_SIZE];
    std::snprintf(section, sizeof(section), "chn%d_reboot", channel);
    return readRebootPlan(IpcReplyReader{GetComm(), commId, section, -1, "system_auto_reboot"},
                          plan);
}

int KXWCOMMHLIPC::OnGetFactoryDefault(int commId, int32_t* value) {
    if (value == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "basic", -1, "system"}.readInt("factory_default",
                                                                            value);
}

// Hands on the device's "action_status" number unchanged. OnCheckPluginsVersion and
// OnUpdatePlugins do the same with other sections of "cloud_status", so a change to one probably
// concerns all three.
int KXWCOMMHLIPC::OnCheckFirmwareVersion(int commId, int32_t* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "check_fw_ver", -1, "cloud_status"}.readInt(
        "action_status", status);
}

// Works in two stages: the notice says whether there is new firmware, and only then are the
// details read into info. A return of 0 therefore does not mean that info was filled; the caller
// has to look at notice->fw_new_notify as well.
int KXWCOMMHLIPC::OnGetNewFirmwareInfo(int commId, KXWFirmwareNotice_s* notice,
                                       KXWUpgradeInfo_s* info) {
    if (notice == nullptr || info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader fresh{GetComm(), commId, "new_firmware", -1, "cloud_config"};
    int result = fresh.readInt("fw_update_type", &notice->fw_update_type);
    result |= fresh.readInt("not_show", &notice->not_show);
    result |= fresh.readInt("fw_new_notify", &notice->fw_new_notify);
    // A notice that was read only in part cannot be relied on to choose the next step, so the call
    // ends here before info is touched.
    if (result != 0) {
        return result;
    }
    // Any value but 1 counts as nothing to announce: success, with info left exactly as the caller
    // passed it.
    if (notice->fw_new_notify != 1) {
        return 0;
    }
    const IpcReplyReader upgrade{GetComm(), commId, "upgrade_info", -1, "cloud_config"};
    result = upgrade.readText("type", info->type);
    result |= upgrade.readText("release_date", info->release_date);
    result |= upgrade.readText("version", info->version);
    result |= upgrade.readText("release_log_url", info->release_log_url);
    result |= upgrade.readText("location", info->location);
    result |= upgrade.readText("download_url", info->download_url);
    // The whole log is normalised before it is cut, so no escaped line break is cut in two.
    std::unique_ptr<char[]> log(new char[IpcReplyReader::kScratchSize]);
    // The log's result is kept apart from the others, so a missing version or address does not
    // stop the log from being prepared, and a missing log does not undo the fields above. Both are
    // joined in the return value.
    const int logResult = upgrade.readText("release_log", log.get(), IpcReplyReader::kScratchSize);
    if (logResult == 0) {
        // The scratch buffer can be the same size as the log because the line-break passes never
        // lengthen the text.
        std::unique_ptr<char[]> work(new char[IpcReplyReader::kScratchSize]);
        normaliseLineBreaks(log.get(), work.get());
        IpcReplyReader::cut("release_log", info->release_log, sizeof(info->release_log), log.get());
    }
    return result | logResult;
}

// The out parameter result receives the device's own "result" number; the return value only says
// whether that number could be read. The outcome of reading "percent" is dropped, so a reply that
// has a result but no percentage still counts as read.
int KXWCOMMHLIPC::OnGetProgress(int commId, int32_t* result, int32_t* percent) {
    if (result == nullptr || percent == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader top{GetComm(), commId, nullptr, -1, nullptr};
    top.readInt("percent", percent);
    return top.readInt("result", result);
}

int KXWCOMMHLIPC::OnCheckPluginsVersion(int commId, int32_t* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "check_plugins_ver", -1, "cloud_status"}.readInt(
        "action_status", status);
}

int KXWCOMMHLIPC::OnUpdatePlugins(int commId, int32_t* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "update_plugins", -1, "cloud_status"}.readInt(
        "action_status", status);
}

// Shared by OnGetPlugins and OnGetPluginsUpdateInfo, which name the section and say whether
// release logs are wanted. The caller's array must have room for count entries. A count of 0 or
// less reads nothing and returns 0.
int KXWCOMMHLIPC::readPlugins(int commId, const char* section, int count, KXWPluginInfo_s* plugins,
                              bool withReleaseLog) {
    if (plugins == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader list{GetComm(), commId, section, -1, "plugin_manager"};
    // Both buffers stay empty until the first entry that needs a log, then serve all later
    // entries. A plain plug-in list allocates neither.
    std::unique_ptr<char[]> log;
    std::unique_ptr<char[]> decoded;
    int result = 0;
    // The caller's array decides how many entries are read, whatever the reply holds.
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader entry = list.at(i);
        KXWPluginInfo_s& plugin = plugins[i];
        // A failed field is noted in result, but the loop goes on, so one incomplete entry does
        // not cost the caller the entries after it.
        result |= entry.readText("plugin_id", plugin.plugin_id);
        result |= entry.readText("plugin_ver", plugin.plugin_ver);
        result |= entry.readDisplayText("plugin_name", plugin.plugin_name);
        if (!withReleaseLog) {
            continue;
        }
        if (!log) {
            log.reset(new char[IpcReplyReader::kScratchSize]);
            decoded.reset(new char[IpcReplyReader::kScratchSize]);
        }
        const int logResult =
            entry.readText("release_log", log.get(), IpcReplyReader::kScratchSize);
        if (logResult == 0) {
            // Decoding comes before cutting: a cut in the encoded text could fall inside a
            // sequence such as %0A and leave half of it at the end.
            KXWUrlDecode(log.get(), decoded.get());
            IpcReplyReader::cut("release_log", plugin.release_log, sizeof(plugin.release_log),
                                decoded.get());
        }
        result |= logResult;
    }
    return result;
}

// Reads the installed list without release logs, so plugin.release_log is not written here.
int KXWCOMMHLIPC::OnGetPlugins(int commId, int count, KXWPluginInfo_s* plugins) {
    return readPlugins(commId, "plugins", count, plugins, false);
}

int KXWCOMMHLIPC::OnGetPluginsUpdateInfo(int commId, int count, KXWPluginInfo_s* plugins) {
    return readPlugins(commId, "get_plugins_update_info", count, plugins, true);
}

// The selector chooses only the module, "vurn_config" when non-zero and "cloud_config" when 0;
// section and keys are the same in both. Only the "enable" switch decides the return value.
// Server, port, manufacturer id and comment are read as extras, and their failures go unreported.
int KXWCOMMHLIPC::OnGetVurnInfo(int commId, KXWVurnInfo_s* info, uint8_t selector) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "vurn_info", -1,
                           selector != 0 ? "vurn_config" : "cloud_config"};
    const int result = readSwitch(r, "enable", &info->enable);
    r.readText("server", info->server);
    r.readInt("port", &info->port);
    r.readText("mfrs_id", info->mfrs_id);
    r.readDisplayText("comment", info->comment);
    return result;
}

// Returns 0 in every case, even for a null pointer or without a connection. Only *status can carry
// news, so a caller should set it beforehand to a value it can recognise.
int KXWCOMMHLIPC::OnGetVurnStatus(int commId, int32_t* status) {
    if (status != nullptr && GetComm() != nullptr) {
        IpcReplyReader{GetComm(), commId, nullptr, -1, "vurn_config"}.readInt("status", status);
    }
    return 0;
}

int KXWCOMMHLIPC::OnGetWaitTime(int32_t* waitTime, int commId) {
    if (waitTime == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, nullptr, -1, nullptr}.readInt("wait_time", waitTime);
}

// Same read with the parameters the other way round. The call picks the other overload by its
// argument types, pointer first, so it does not call itself.
int KXWCOMMHLIPC::OnGetWaitTime(int commId, int32_t* waitTime) {
    return OnGetWaitTime(waitTime, commId);
}

int KXWCOMMHLIPC::OnGetWaitTimeLenient(int commId, int32_t* waitTime) {
    if (waitTime == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // Some firmware spells the key "wati_time".
    const IpcReplyReader top{GetComm(), commId, nullptr, -1, nullptr};
    const int result = top.readInt("wait_time", waitTime);
    // The second spelling is tried only when the first cannot be read, and its code then becomes
    // the result. A reply with both keys gives the value of "wait_time".
    return result == 0 ? 0 : top.readInt("wati_time", waitTime);
}

// The pointer carries no size, so the caller's buffer must hold KXWIPC_DIAGNOSIS_TEXT_SIZE bytes.
// The same goes for OnGetDiagnosisStatus.
int KXWCOMMHLIPC::OnStartDiagnosis(char* diagnosisId, int commId) {
    if (diagnosisId == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, nullptr, -1, "diagnose"}.readText(
        "diagnosis_id", diagnosisId, KXWIPC_DIAGNOSIS_TEXT_SIZE);
}

int KXWCOMMHLIPC::OnGetDiagnosisStatus(char* status, int commId) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, nullptr, -1, "diagnose"}.readText(
        "status", status, KXWIPC_DIAGNOSIS_TEXT_SIZE);
}

// The array must have two elements: times[0] gets the last diagnosis time and times[1] the
// device's current time. Each is stored only if its own read succeeded, so after a non-zero return
// one of them may still have been filled.
int KXWCOMMHLIPC::OnGetDiagnosisTime(uint64_t* times, int commId) {
    if (times == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader top{GetComm(), commId, nullptr, -1, "diagnose"};
    // The reader delivers signed 64-bit numbers, so the values pass through these locals before
    // they are stored as unsigned.
    int64_t last = 0;
    int64_t current = 0;
    const int lastResult = top.readNumber("last_time", &last);
    if (lastResult == 0) {
        times[0] = static_cast<uint64_t>(last);
    }
    const int currentResult = top.readNumber("current_time", &current);
    if (currentResult == 0) {
        times[1] = static_cast<uint64_t>(current);
    }
    return lastResult | currentResult;
}

// Only two fields decide the return value: the "enabled" switch and "alarm_input_id_1". The rest
// are read without looking at their codes, so a return of 0 does not prove that the server or its
// port was in the reply.
int KXWCOMMHLIPC::OnGetGb28181Info(int commId, KXWGb28181Info_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "device_info", -1, "gb28181"};
    int result = readSwitch(r, "enabled", &info->enabled);
    r.readText("gb28181_dev_id", info->gb28181_dev_id);
    r.readInt("sip_local_port", &info->sip_local_port);
    r.readText("sip_server_id", info->sip_server_id);
    r.readText("sip_server_domain", info->sip_server_domain);
    // The reader knows signed 32-bit numbers only. The cast keeps the bit pattern, so an address
    // with its top bit set, read as -2, is stored as 4294967294.
    int32_t address = 0;
    if (r.readInt("sip_server_ip", &address) == 0) {
        info->sip_server_ip = static_cast<uint32_t>(address);
    }
    r.readInt("sip_server_port", &info->sip_server_port);
    r.readText("sip_auth_password", info->sip_auth_password);
    r.readInt("sip_expire_time", &info->sip_expire_time);
    r.readInt("sip_keep_alive_cycle", &info->sip_keep_alive_cycle);
    r.readInt("sip_max_keep_alive_failure", &info->sip_max_keep_alive_failure);
    r.readInt("gb28181_stream_type", &info->gb28181_stream_type);
    // Unlike its neighbours, this read counts towards the result.
    result |= r.readText("alarm_input_id_1", info->alarm_input_id_1);
    r.readInt("register_status", &info->register_status);
    r.readText("gb28181_auth_id", info->gb28181_auth_id);
    return result;
}

int KXWCOMMHLIPC::OnGetDlnaConfig(int32_t* enable, int commId) {
    if (enable == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "config", -1, "dlna"}.readInt("enable", enable);
}

// The key here is "enabled", whereas the DLNA section calls its switch "enable"; the two readers
// cannot share a key.
int KXWCOMMHLIPC::OnGetLedConfig(int commId, int32_t* enabled) {
    if (enabled == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "config", -1, "led"}.readInt("enabled", enabled);
}

int KXWCOMMHLIPC::OnGetAudioCommand(int32_t* enabled, int commId) {
    if (enabled == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return IpcReplyReader{GetComm(), commId, "audio_command_info", -1, "audio_command"}.readInt(
        "enabled", enabled);
}

// Appends one heap-allocated line per readable log element to the caller's list and leaves entries
// already there in place. The total pointer may be null when the caller does not want the number.
int KXWCOMMHLIPC::OnGetSyslog(int commId, int32_t* total, KXArrayList<KXWSysLogLine_s>* lines) {
    if (lines == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader top{GetComm(), commId, nullptr, -1, "system"};
    int32_t count = 0;
    const int totalResult = top.readInt("total", &count);
    if (total != nullptr && totalResult == 0) {
        *total = count;
    }
    // A readable total of 0 is a success with no lines, so the array is not even looked at. An
    // unreadable total returns its code.
    if (totalResult != 0 || count <= 0) {
        return totalResult;
    }
    std::unique_ptr<char[]> element(new char[IpcReplyReader::kScratchSize]);
    // The loop follows the number of elements really in the array, not the total, which need not
    // agree with it.
    const int elements = top.count("syslog");
    int result = 0;
    for (int i = 0; i < elements; ++i) {
        const int read =
            top.readElementText("syslog", i, element.get(), IpcReplyReader::kScratchSize);
        // An unreadable element marks the whole call as failed but is only skipped, so later lines
        // still reach the list.
        result |= read;
        if (read != 0) {
            continue;
        }
        cJSON* object = cJSON_Parse(element.get());
        // Takes the value of the object's first member whatever its key is. Text that is not valid
        // JSON parses to null, which cJSON_IsObject refuses; such elements and empty objects add
        // no line and leave result alone.
        const cJSON* first = cJSON_IsObject(object) ? object->child : nullptr;
        if (first != nullptr) {
            auto line = std::make_unique<KXWSysLogLine_s>();
            if (cJSON_IsString(first)) {
                IpcReplyReader::cut("syslog", line->text, sizeof(line->text), first->valuestring);
            } else {
                char* printed = cJSON_PrintUnformatted(first);
                IpcReplyReader::cut("syslog", line->text, sizeof(line->text),
                                    printed != nullptr ? printed : "");
                cJSON_free(printed);
            }
            // Once the list has taken the pointer, release() keeps the unique_ptr from deleting
            // the line as well. If Add reports a negative index, the line is freed here instead.
            if (lines->Add(line.get()) >= 0) {
                line.release();
            }
        }
        // Comes last because first points into this tree; the text has been copied into the line
        // by now. A null object is accepted by cJSON.
        cJSON_Delete(object);
    }
    return result;
}

// Looks only at entry 0 of the "result" list. The address is read only after the error code was,
// so on failure ip is not written. The ip buffer needs KXWIPC_CHM_IP_SIZE bytes.
int KXWCOMMHLIPC::OnGetChmResultError(int commId, int32_t* errorCode, char* ip) {
    if (errorCode == nullptr || ip == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader first{GetComm(), commId, "result", 0, "chm"};
    const int result = first.readInt("error_code", errorCode);
    if (result != 0) {
        return result;
    }
    return first.readText("ip", ip, KXWIPC_CHM_IP_SIZE);
}

// Fills the caller's array for both list readers. They differ in one number per entry, so they
// pass its key together with a pointer to the member that receives it; the two must belong
// together.
int KXWCOMMHLIPC::readChmResults(int commId, KXWChmResult_s* results, int count,
                                 const char* statusKey, int32_t KXWChmResult_s::*status) {
    if (results == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader list{GetComm(), commId, "result", -1, "chm"};
    int result = 0;
    // Exactly the caller's count: its array, not the reply, bounds the reads.
    for (int i = 0; i < count; ++i) {
        const IpcReplyReader entry = list.at(i);
        // The member pointer picks the field in entry i: with "conflict" and
        // &KXWChmResult_s::conflict, this writes results[i].conflict and leaves error_code alone.
        result |= entry.readInt(statusKey, &(results[i].*status));
        result |= entry.readText("uuid", results[i].uuid);
        result |= entry.readText("ip", results[i].ip);
    }
    return result;
}

int KXWCOMMHLIPC::OnGetChmResultErrors(int commId, KXWChmResult_s* results, int count) {
    return readChmResults(commId, results, count, "error_code", &KXWChmResult_s::error_code);
}

int KXWCOMMHLIPC::OnGetChmResultConflicts(int commId, KXWChmResult_s* results, int count) {
    return readChmResults(commId, results, count, "conflict", &KXWChmResult_s::conflict);
}

int KXWCOMMHLIPC::OnGetChmResult(int commId, char* uuid, char* ip) {
    if (uuid == nullptr || ip == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader first{GetComm(), commId, "result", 0, "chm"};
    // The single | does not short-circuit, so both texts are read even if one fails. The buffers
    // must have the two sizes named here.
    return first.readText("uuid", uuid, KXWIPC_CHM_UUID_SIZE) |
           first.readText("ip", ip, KXWIPC_CHM_IP_SIZE);
}

// Reads a daily time window and its switch. The two are independent: "enabled" is read even when
// the window is missing or malformed, and either failure makes the result non-zero.
int KXWCOMMHLIPC::OnGetChmTime(int commId, KXWChmTime_s* time, int32_t* enabled) {
    if (time == nullptr || enabled == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader top{GetComm(), commId, nullptr, -1, "chm"};
    char text[65] = {};
    int result = top.readText("time", text);
    if (result == 0) {
        int v[5] = {};
        // "0830-1745,3" gives 8, 30, 17, 45 and 3. The numbers go into v first, so a text that
        // breaks off after three of them leaves *time untouched rather than half changed.
        if (std::sscanf(text, "%02d%02d-%02d%02d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5) {
            time->start_hour = v[0];
            time->start_minute = v[1];
            time->end_hour = v[2];
            time->end_minute = v[3];
            time->value = v[4];
        } else {
            // A text that is no time window fills nothing: not a success.
            KXWLogPrint(kLogModule, 2, "chm time parse error, [%s]\n", text);
            result = -1;
        }
    }
    return result | top.readInt("enabled", enabled);
}

int KXWCOMMHLIPC::OnGetOsdItem(int commId, KXWOsdItem_s* item, const char* section) {
    if (item == nullptr || section == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, section, -1, "OSD"};
    int result = r.readInt("x_coor", &item->x_coor);
    result |= r.readInt("y_coor", &item->y_coor);
    int32_t enabled = 0;
    const int enabledResult = r.readInt("enabled", &enabled);
    if (enabledResult == 0) {
        // Stores 1 only for exactly 1 and 0 for any other number, unlike readSwitch, which ignores
        // values outside its range. If the read fails, the old value stays.
        item->enabled = enabled == 1 ? 1 : 0;
    }
    return result | enabledResult;
}

// Splits a day's list such as ["0800-1200","1300-1800"] into slots and returns how many were
// filled, here 2. The text is changed in place, since each comma becomes a NUL, so it must be
// writable and cannot be parsed a second time. The slots array needs KXW_SCHEDULE_DAY_SLOTS
// entries.
int KXWCOMMHLIPC::ParseScheduleText(char* text, KXWScheduleSlot_s* slots) {
    if (text == nullptr || slots == nullptr || text[0] == '\0') {
        return 0;
    }
    int filled = 0;
    // The first character is the list's opening bracket.
    char* cursor = text + 1;
    while (cursor != nullptr && *cursor != '\0') {
        char* comma = std::strchr(cursor, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        char* token = cursor;
        // The next position is saved before the token is examined; after the last token it is
        // null, which ends the loop.
        cursor = comma != nullptr ? comma + 1 : nullptr;
        // The pattern below begins with a quote, and sscanf skips no blanks before a literal
        // character, so leading spaces have to go first.
        while (*token == ' ') {
            ++token;
        }
        KXWScheduleSlot_s slot{};
        // Four converted numbers are enough. The list's closing bracket, which stays attached to
        // the last token, comes after them and does no harm. An unreadable token is logged and
        // takes no place, so the filled slots stay contiguous from index 0.
        if (std::sscanf(token, "\"%02d%02d-%02d%02d\"", &slot.start_hour, &slot.start_minute,
                        &slot.end_hour, &slot.end_minute) == 4) {
            slots[filled++] = slot;
        } else {
            KXWLogPrint(kLogModule, 2, "schedule parse error, [%s]\n", token);
        }
        // Checked after each token, so the next write can never pass the last slot. The message
        // also appears when the list fills the array exactly.
        if (filled > KXW_SCHEDULE_DAY_SLOTS - 1) {
            KXWLogPrint(kLogModule, 2, "schedule index overflow, stop\n");
            break;
        }
    }
    return filled;
}
