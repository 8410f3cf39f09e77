// Reply readers of the device protocol client: login parameters, the capability record and the
// device's identity, names, ports and single top-level values. They only read the reply values
// of the answered comm id (each value once) and send nothing.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwlog.h"

namespace {

// Copies values out of an answered reply, found by its comm id, into the caller's buffers and
// structs. The capability record is table driven: the tables pair a reply key with a
// KXWModuleSpec_s member, readModuleSpec walks them with one IpcReplyReader, and
// readModuleSpecWords handles the word lists at the end. The two encryption readers share
// scanEncryptTypes, which also raises m_iOfferedEncryptType; Login tests that member, so such a
// reply has to be read before a password login for the test to have effect. Several readers return
// 0 even when a single key could not be read.
constexpr int kLogModule = 1;

// Maps one word of a reply list to the bit it sets. The bits within a table are distinct powers of
// two, so words may come in any order or twice: "video" and "picture_range" in a download list
// give 1 | 8 = 9.
struct WordBit {
    const char* word;
    int bit;
};

// Ties a reply list to one field of the record. The member pointer lets one loop fill fields of
// different names, and the count travels with the words because a table's length is lost once it
// is held as a pointer.
struct WordList {
    const char* key;
    int32_t KXWModuleSpec_s::*field;
    const WordBit* words;
    int count;
    bool flag;  // the field becomes 1 on a match instead of taking the bit
};

constexpr WordBit kNetwork[] = {{"ethernet", 1}, {"wifi", 2}};
constexpr WordBit kMotion[] = {{"motion", 1}};
constexpr WordBit kTamper[] = {{"tamper", 1}};
constexpr WordBit kNotification[] = {{"text", 1}, {"image", 2}, {"video", 4}};
constexpr WordBit kPlayback[] = {{"local", 1}, {"p2p", 2}, {"relay", 4}};
// The first three bits equal those of kPlayback, so 1, 2 and 4 can be tested the same way on both
// fields; bit 8 exists for preview alone.
constexpr WordBit kPreview[] = {
    {"local", 1}, {"p2p", 2}, {"relay", 4}, {"local_rtsp_net_adapt", 8}};
constexpr WordBit kCodec[] = {{"h264", 1}, {"h265", 2}};
constexpr WordBit kAudio[] = {{"speaker", 1}, {"microphone", 2}};
constexpr WordBit kRecordType[] = {{"timing", 1}, {"motion", 2}};
constexpr WordBit kDownload[] = {{"video", 1},         {"picture", 2},         {"video_range", 4},
                                 {"picture_range", 8}, {"condense_video", 16}, {"thumbnail", 32}};
constexpr WordBit kShare[] = {{"preview", 1}, {"playback", 2}, {"msg", 4},
                              {"voice", 8},   {"motor", 16},   {"cloud_storage", 32}};
constexpr WordBit kImageList[] = {{"expose", 1},
                                  {"clear_licence", 2},
                                  {"supplement_lamp", 4},
                                  {"smart_white_lamp", 8},
                                  {"focus", 16}};
// Serves both msg_alarm_list and msg_alarm_separate_list, so a word added here shows up in both
// fields.
constexpr WordBit kAlarm[] = {{"sound", 1}, {"light", 2}};
constexpr WordBit kTraditional[] = {{"traditional_enhance", 1}};
constexpr WordBit kFace[] = {{"face_enhance", 1}};
constexpr WordBit kPeople[] = {{"people_gallery", 1}};
constexpr WordBit kAsync[] = {{"add", 1}, {"del", 2}};

// The length comes from std::size of the real array, so a word added to a table is picked up
// without a second edit.
#define KXW_WORDS(key, field, table, flag) \
    { key, &KXWModuleSpec_s::field, table, static_cast<int>(std::size(table)), flag }

// Rows with the same key must stay next to each other. readModuleSpecWords handles a run of equal
// keys in one pass over the reply list; a row placed apart would start a second pass over a list
// whose values were already read.
const WordList kWordLists[] = {
    KXW_WORDS("network", network, kNetwork, false),
    KXW_WORDS("events", motion_detection, kMotion, true),
    KXW_WORDS("events", tamper_detection, kTamper, true),
    KXW_WORDS("event_notification", event_notification, kNotification, false),
    KXW_WORDS("playback", playback, kPlayback, false),
    KXW_WORDS("preview", preview, kPreview, false),
    KXW_WORDS("video_codec", video_codec, kCodec, false),
    KXW_WORDS("audio", audio, kAudio, false),
    KXW_WORDS("record_type", record_types, kRecordType, false),
    KXW_WORDS("download", download, kDownload, false),
    KXW_WORDS("device_share", device_share, kShare, false),
    KXW_WORDS("image_list", image_list, kImageList, false),
    KXW_WORDS("msg_alarm_list", msg_alarm_types, kAlarm, false),
    KXW_WORDS("msg_alarm_separate_list", msg_alarm_separate_types, kAlarm, false),
    KXW_WORDS("ai_enhance_range", traditional_enhance, kTraditional, true),
    KXW_WORDS("ai_enhance_range", face_enhance, kFace, true),
    KXW_WORDS("ai_enhance_range", people_gallery, kPeople, true),
    KXW_WORDS("chm_support_async_range", chm_support_async_range, kAsync, false),
};
#undef KXW_WORDS

struct IntKey {
    const char* key;
    int32_t KXWModuleSpec_s::*field;
};

// The member name is also the reply key, through the # operator. Renaming a field of
// KXWModuleSpec_s therefore changes the key that is looked up, and a key spelled differently from
// its field cannot use this macro.
#define KXW_INT(name) \
    { #name, &KXWModuleSpec_s::name }
const IntKey kIntKeys[] = {
    KXW_INT(led),
    KXW_INT(motor),
    KXW_INT(ptz),
    KXW_INT(change_password),
    KXW_INT(local_storage),
    KXW_INT(max_channels),
    KXW_INT(record_max_slot_cnt),
    KXW_INT(msg_push),
    KXW_INT(fish_eye),
    KXW_INT(video_share),
    KXW_INT(stream_max_sessions),
    KXW_INT(timing_reboot),
    KXW_INT(backlight_coexistence),
    KXW_INT(wireless_hotspot),
    KXW_INT(lens_mask),
    KXW_INT(target_track),
    KXW_INT(playback_scale),
    KXW_INT(msg_alarm),
    KXW_INT(video_detection_digital_sensitivity),
    KXW_INT(image_capability),
    KXW_INT(client_info),
    KXW_INT(wifi_connection_info),
    KXW_INT(smart_detection),
    KXW_INT(smart_msg_push_capability),
    KXW_INT(video_message),
    KXW_INT(media_encrypt),
    KXW_INT(multi_user),
    KXW_INT(auth_encrypt),
    KXW_INT(reonboarding),
    KXW_INT(ai_enhance_capability),
    KXW_INT(linkage_capability),
    KXW_INT(verification_change_password),
    KXW_INT(corridor_mode),
    KXW_INT(arming_schedule_max_num),
    KXW_INT(multi_sensor),
    KXW_INT(custom_area_compensation),
    KXW_INT(custom_auto_mode_exposure_level),
    KXW_INT(ir_exposure_control),
    KXW_INT(smart_ir_exposure_control),
    KXW_INT(weather_forecast),
    KXW_INT(audio_lib),
    KXW_INT(audio_alarm_clock),
    KXW_INT(vurn_config),
    KXW_INT(smart_codec),
    KXW_INT(remote_upgrade),
    KXW_INT(sound_target_track),
    KXW_INT(gb28181),
    KXW_INT(support_remote_dev),
    KXW_INT(support_fisheye_rectification),
    KXW_INT(channel_talk),
    KXW_INT(daynight_subdivision),
    KXW_INT(privacy_mask_api_version),
    KXW_INT(osd_capability),
    KXW_INT(vurn),
    KXW_INT(vurn_msg_push),
    KXW_INT(ai_firmware_upgrade),
    KXW_INT(doorbell_capability),
    KXW_INT(support_oneclick_diagnosis),
    KXW_INT(support_url_domain),
    KXW_INT(support_remote_host),
    KXW_INT(storage_capability),
    KXW_INT(music_player),
    KXW_INT(bt_capability),
    KXW_INT(broadcast_assistant),
    KXW_INT(audio_capability),
    KXW_INT(iris_first),
};
#undef KXW_INT

// The member pointer has the full array type, so a field of another size does not compile here.
// That is what allows readModuleSpec to pass KXW_MODULE_SPEC_TEXT_SIZE as the bound for each row.
struct TextKey {
    const char* key;
    char (KXWModuleSpec_s::*field)[KXW_MODULE_SPEC_TEXT_SIZE];
};

#define KXW_TEXT(name) \
    { #name, &KXWModuleSpec_s::name }
const TextKey kTextKeys[] = {
    KXW_TEXT(storage_api_version),
    KXW_TEXT(passenger_flow),
    KXW_TEXT(heatmap),
    KXW_TEXT(cpe_version),
    KXW_TEXT(greeter),
    KXW_TEXT(ssl_cer_version),
    KXW_TEXT(cloud_storage_version),
    KXW_TEXT(ae_weighting_table_resolution),
    KXW_TEXT(playback_version),
    KXW_TEXT(audio_command),
    KXW_TEXT(ai_cloud_assistant),
};
#undef KXW_TEXT

// Pairs a list of texts with the field that tells how many of its slots were filled;
// readModuleSpec writes both from the same element count.
struct VersionList {
    const char* key;
    char (KXWModuleSpec_s::*texts)[KXW_MODULE_SPEC_LIST_SIZE][KXW_MODULE_SPEC_TEXT_SIZE];
    int32_t KXWModuleSpec_s::*count;
};

const VersionList kVersionLists[] = {
    {"streaming_support_versions", &KXWModuleSpec_s::streaming_support_versions,
     &KXWModuleSpec_s::streaming_version_count},
    {"relay_support_versions", &KXWModuleSpec_s::relay_support_versions,
     &KXWModuleSpec_s::relay_version_count},
    {"p2p_support_versions", &KXWModuleSpec_s::p2p_support_versions,
     &KXWModuleSpec_s::p2p_version_count},
    {"new_version_capability_list", &KXWModuleSpec_s::new_version_capability_list,
     &KXWModuleSpec_s::new_version_capability_count},
};

// Whether `section` of `module` declares `key`; without a module (the module of the comm id)
// every key is taken as declared and a missing one simply fails its read.
bool declaresKey(const KXWCOMMUNICATION* comm, const char* key, const char* section,
                 const char* module) {
    if (module == nullptr) {
        return true;
    }
    const CommConfig* schema = comm->GetCommConfig();
    // With a named module and no schema nothing counts as declared, so the tables are skipped and
    // their fields keep what they held.
    return schema != nullptr && schema->GetSubkeyByName(key, section, module) != nullptr;
}

// Reads an enum list of at most 8 elements into `out`; the elements read.
int readEnumList(const IpcReplyReader& reader, const char* key, int32_t* out) {
    int count = reader.count(key);
    if (count > KXW_MODULE_SPEC_LIST_SIZE) {
        KXWLogPrint(kLogModule, 2, "module spec has too many %s\n", key);
        count = KXW_MODULE_SPEC_LIST_SIZE;
    }
    for (int i = 0; i < count; ++i) {
        // readElementInt writes on success only, so a failed element leaves its slot as it was.
        // The slot is still part of the returned count.
        reader.readElementInt(key, i, &out[i]);
    }
    return count > 0 ? count : 0;
}

}  // namespace

// Each output pointer may be null and is then skipped. The user group stands at the top level of
// the login module, while key and nonce stand in its "data" section. The results of the single
// reads are not passed on, so 0 does not prove that a text was filled.
int KXWCOMMHLIPC::OnLogin(int commId, char* userGroup, int* encryptType, char* key, char* nonce) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return 0;
    }
    if (userGroup != nullptr) {
        comm->GetStringValueBounded(userGroup, KXWIPC_USER_GROUP_SIZE, -1, -1, "user_group",
                                    nullptr, commId, "login");
    }
    if (key != nullptr) {
        comm->GetStringValueBounded(key, KXWIPC_LOGIN_KEY_SIZE, -1, -1, "key", "data", commId,
                                    "login");
    }
    if (nonce != nullptr) {
        comm->GetStringValueBounded(nonce, KXWIPC_LOGIN_NONCE_SIZE, -1, -1, "nonce", "data", commId,
                                    "login");
    }
    // Scanned even when the caller passes no encryptType, because the scan also records the offer
    // in m_iOfferedEncryptType for Login.
    const int type = scanEncryptTypes(IpcReplyReader{comm, commId, "data", -1, "login"});
    if (encryptType != nullptr) {
        *encryptType = type;
    }
    return 0;
}

// Unlike OnLogin, all three outputs are required. The values stand at the top level of
// "user_management", hence the null section in the reader. Failed text reads are not reported.
int KXWCOMMHLIPC::OnGetEncryptInfo(int commId, int* encryptType, char* key, char* nonce) {
    KXWCOMMUNICATION* comm = GetComm();
    if (encryptType == nullptr || key == nullptr || nonce == nullptr || comm == nullptr) {
        return -1;
    }
    const IpcReplyReader top{comm, commId, nullptr, -1, "user_management"};
    *encryptType = scanEncryptTypes(top);
    top.readText("key", key, KXWIPC_LOGIN_KEY_SIZE);
    top.readText("nonce", nonce, KXWIPC_LOGIN_NONCE_SIZE);
    return 0;
}

int KXWCOMMHLIPC::scanEncryptTypes(const IpcReplyReader& reader) {
    // The highest type offered; a failed element read keeps the value read before it.
    int type = 1;
    // Starts at 1 like type, so a first element that fails to read changes nothing. The list 1, 2
    // ends at 2, and an empty list gives 1.
    int32_t scratch = 1;
    const int count = reader.count("encrypt_type");
    for (int i = 0; i < count; ++i) {
        reader.readElementInt("encrypt_type", i, &scratch);
        type = std::max(type, static_cast<int>(scratch));
    }
    // Whichever reply showed the RSA form, the reversible form is never sent to this device.
    if (count > 0) {
        // Taking the maximum means the member never falls here: after an offer of 2, a later reply
        // listing only 1 leaves it at 2, and Login goes on refusing a password with type 1.
        m_iOfferedEncryptType = std::max(m_iOfferedEncryptType, type);
    }
    return type;
}

// Turns word lists into bits or flags. For each run of table rows with one key it reads the list
// once and compares each word with the words of all rows in the run; a word that no row knows is
// ignored.
int KXWCOMMHLIPC::readModuleSpecWords(KXWModuleSpec_s* spec, int commId, const char* section,
                                      int instance, const char* module) {
    const IpcReplyReader reader{GetComm(), commId, section, instance, module};
    char word[256];
    // Several fields read one list ("events", "ai_enhance_range"): each reads it once before
    // the values are released.
    for (size_t l = 0; l < std::size(kWordLists);) {
        const char* key = kWordLists[l].key;
        size_t end = l;
        // Finds the end of the run. For "events" the run starts at row 1 and ends before row 3, so
        // a "tamper" word is offered to both rows and sets tamper_detection only.
        while (end < std::size(kWordLists) && std::strcmp(kWordLists[end].key, key) == 0) {
            ++end;
        }
        if (!declaresKey(GetComm(), key, section, module)) {
            // The loop header has no increment, so the jump to the next run must happen before
            // continue; without it the same key would be tested forever.
            l = end;
            continue;
        }
        const int count = reader.count(key);
        for (int i = 0; i < count; ++i) {
            // A word that does not fit the buffer or cannot be read is skipped, and the rest of
            // the list still counts.
            if (reader.readElementText(key, i, word, sizeof(word)) != 0) {
                continue;
            }
            for (size_t f = l; f < end; ++f) {
                const WordList& list = kWordLists[f];
                for (int w = 0; w < list.count; ++w) {
                    if (std::strcmp(word, list.words[w].word) == 0) {
                        // Bits are added to what the field already holds. When the record was not
                        // cleared first, bits from an earlier reply therefore stay set even if
                        // their word is gone from this one.
                        spec->*list.field = list.flag ? 1 : (spec->*list.field | list.words[w].bit);
                    }
                }
            }
        }
        l = end;
    }
    return 0;
}

// Passes no module name, so declaresKey lets each key through and an absent one is found out by
// its failed read.
int KXWCOMMHLIPC::OnGetModuleSpec(int commId, KXWModuleSpec_s* spec, const char* section,
                                  int instance, int clear) {
    return readModuleSpec(commId, spec, section, instance, clear, nullptr);
}

// Fills the record from one section or one instance of it. A key that is undeclared or fails to
// read leaves its field alone, so with clear equal to 0 a reply is merged over the old content;
// lte is the exception.
int KXWCOMMHLIPC::readModuleSpec(int commId, KXWModuleSpec_s* spec, const char* section,
                                 int instance, int clear, const char* module) {
    if (spec == nullptr || GetComm() == nullptr) {
        return -1;
    }
    if (clear != 0) {
        *spec = KXWModuleSpec_s{};
    }
    KXWCOMMUNICATION* comm = GetComm();
    auto declared = [&](const char* key) { return declaresKey(comm, key, section, module); };
    const IpcReplyReader reader{comm, commId, section, instance, module};
    // The returned result is that of app_version alone. Failures of later keys are not visible to
    // the caller, and a failure here does not stop the rest from being read.
    const int result = reader.readText("app_version", spec->app_version, KXW_MODULE_SPEC_TEXT_SIZE);
    for (const IntKey& key : kIntKeys) {
        if (declared(key.key)) {
            reader.readInt(key.key, &(spec->*key.field));
        }
    }
    // personalized_audio_alarm is read with instance -1, from the section itself, even when the
    // other keys come from a list instance.
    const IpcReplyReader self{comm, commId, section, -1, module};
    if (declared("personalized_audio_alarm")) {
        self.readInt("personalized_audio_alarm", &spec->personalized_audio_alarm);
    }
    // Set to 0 when undeclared or unreadable, so a value from an earlier reply cannot survive a
    // merge as the other fields do.
    if (!declared("lte") || reader.readInt("lte", &spec->lte) != 0) {
        spec->lte = 0;
    }
    for (const TextKey& key : kTextKeys) {
        if (declared(key.key)) {
            reader.readText(key.key, spec->*key.field, KXW_MODULE_SPEC_TEXT_SIZE);
        }
    }
    for (const VersionList& list : kVersionLists) {
        if (!declared(list.key)) {
            continue;
        }
        const int count = reader.count(list.key);
        // Entries beyond the array are dropped here without a log line. A negative count makes
        // kept negative too, and the loop then does not run.
        const int kept = std::min(count, KXW_MODULE_SPEC_LIST_SIZE);
        for (int i = 0; i < kept; ++i) {
            reader.readElementText(list.key, i, (spec->*list.texts)[i], KXW_MODULE_SPEC_TEXT_SIZE);
        }
        // An absent or empty list keeps the earlier count together with the earlier texts, so the
        // two stay in step.
        if (count > 0) {
            spec->*list.count = kept;
        }
    }
    const int exstreams =
        declared("exstreams") ? readEnumList(reader, "exstreams", spec->exstreams) : 0;
    if (exstreams > 0) {
        spec->exstream_count = exstreams;
    }
    // The number of elements read is dropped, so slots past the end of the reply's list keep their
    // old content.
    if (declared("support_get_by_page")) {
        readEnumList(reader, "support_get_by_page", spec->support_get_by_page);
    }
    readModuleSpecWords(spec, commId, section, instance, module);
    return result;
}

// Returns 0 whenever the pointers are valid. A field whose key is missing or too long keeps the
// caller's value, so the struct should be initialised before the call.
int KXWCOMMHLIPC::OnGetDeviceBasicInfo(int commId, KXWDeviceBasicInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "basic_info", -1};
    r.readText("device_model", info->device_model, sizeof(info->device_model));
    r.readText("device_type", info->device_type, sizeof(info->device_type));
    r.readText("device_name", info->device_name, sizeof(info->device_name));
    r.readText("fw_cur_id", info->fw_cur_id, sizeof(info->fw_cur_id));
    r.readText("device_info", info->device_info, sizeof(info->device_info));
    r.readText("hw_id", info->hw_id, sizeof(info->hw_id));
    int64_t mac = 0;
    // Read into a local first, so that info->mac changes only when the read succeeded.
    if (GetComm()->GetLongValueAt(&mac, -1, "mac", "basic_info", commId, nullptr) == 0) {
        info->mac = mac;
    }
    // readText fails when a text does not fit its buffer. Reading through this larger one, 512
    // bytes and a terminator, lets an alias longer than the field be shortened instead of being
    // lost.
    char alias[513];
    if (r.readText("device_alias", alias, sizeof(alias)) == 0) {
        // The field keeps at most 127 characters of the alias.
        const size_t length = strnlen(alias, sizeof(info->device_alias) - 1);
        std::memcpy(info->device_alias, alias, length);
        info->device_alias[length] = '\0';
    }
    r.readText("sw_version", info->sw_version, sizeof(info->sw_version));
    r.readText("dev_id", info->dev_id, sizeof(info->dev_id));
    r.readText("barcode", info->barcode, sizeof(info->barcode));
    r.readText("hw_version", info->hw_version, sizeof(info->hw_version));
    r.readText("manufacturer_name", info->manufacturer_name, sizeof(info->manufacturer_name));
    r.readInt("features", &info->features);
    r.readInt("mobile_access", &info->mobile_access);
    return 0;
}

// Reads the "info" section that GetDeviceInfo asks for, a smaller set than "basic_info". Fields it
// does not touch, such as mac, keep their content, so one struct can collect both replies.
int KXWCOMMHLIPC::OnGetDeviceInfo(int commId, KXWDeviceBasicInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "info", -1};
    r.readText("device_model", info->device_model, sizeof(info->device_model));
    r.readText("device_info", info->device_info, sizeof(info->device_info));
    r.readText("sw_version", info->sw_version, sizeof(info->sw_version));
    r.readText("hw_version", info->hw_version, sizeof(info->hw_version));
    r.readInt("features", &info->features);
    r.readInt("md_reg_num", &info->md_reg_num);
    return 0;
}

int KXWCOMMHLIPC::OnGetManufacturerName(int commId, KXWDeviceBasicInfo_s* info) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    const IpcReplyReader r{GetComm(), commId, "info", -1};
    r.readText("manufacturer_name", info->manufacturer_name, sizeof(info->manufacturer_name));
    return 0;
}

// The result of the read is not passed on: 0 means that the arguments were valid, not that the
// reply held a count.
int KXWCOMMHLIPC::OnGetSystemBasicInfo(int commId, int* channelAmount) {
    if (channelAmount == nullptr || GetComm() == nullptr) {
        return -1;
    }
    GetComm()->GetIntValueInGroup(channelAmount, "chan_amount", "basic_info", commId, "system");
    return 0;
}

// With full equal to 0 only the alias is read. The results are or-ed, so all reads run and one
// failure is enough for a nonzero result.
int KXWCOMMHLIPC::OnGetSystemSysInfo(KXWSystemSysInfo_s* info, int full, int commId) {
    if (info == nullptr || GetComm() == nullptr) {
        return -1;
    }
    KXWCOMMUNICATION* comm = GetComm();
    int result = comm->GetStringValueBounded(info->dev_alias, sizeof(info->dev_alias), -1, -1,
                                             "dev_alias", "sys", commId, "system");
    if (full != 0) {
        result |=
            comm->GetIntValueInGroup(&info->is_factory, "is_factory", "sys", commId, "system");
        result |= comm->GetIntValueInGroup(&info->quickset_done, "quickset_done", "sys", commId,
                                           "system");
        result |= comm->GetStringValueBounded(info->hostname, sizeof(info->hostname), -1, -1,
                                              "hostname", "sys", commId, "system");
    }
    return result;
}

// Picks the section that GetMediaServerConfig asked for with the same arguments. A nonzero rtsp
// wins over service, so service 7 with rtsp 1 still reads "rtsp", while service 7 alone gives -1.
int KXWCOMMHLIPC::OnGetServicePort(int commId, int service, int rtsp, int* port) {
    const char* section = nullptr;
    if (rtsp != 0) {
        section = "rtsp";
    } else if (service == 1) {
        section = "main";
    } else if (service == 0) {
        section = "vhttpd";
    } else {
        return -1;
    }
    if (port == nullptr || GetComm() == nullptr) {
        return -1;
    }
    // No module is named, because the sections come from different modules in the request; the
    // module of the comm id decides.
    return GetComm()->GetIntValueInGroup(port, "port", section, commId, nullptr);
}

int KXWCOMMHLIPC::OnGetMediaEncrypt(int commId, int* enabled) {
    if (enabled == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return GetComm()->GetIntValueInGroup(enabled, "enabled", "media_encrypt", commId, "cet");
}

// The value stands at the top level of the reply, so no section is given and the module is that of
// the comm id.
int KXWCOMMHLIPC::OnGetConnectStatus(int commId, int* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return GetComm()->GetIntValue(status, "status", commId, nullptr);
}

int KXWCOMMHLIPC::OnGetPasswordStatus(int commId, int* status) {
    if (status == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return GetComm()->GetIntValue(status, "pwd_status", commId, nullptr);
}

int KXWCOMMHLIPC::OnGetUserId(int commId, int* userId) {
    if (userId == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return GetComm()->GetIntValue(userId, "user_id", commId, nullptr);
}

// Both values are tried even if the first fails, so the caller may hold one of them when the
// result is not 0.
int KXWCOMMHLIPC::OnGetIdName(int commId, int* id, char* name, int nameSize) {
    if (id == nullptr || name == nullptr || GetComm() == nullptr) {
        return -1;
    }
    int result = GetComm()->GetIntValue(id, "id", commId, nullptr);
    result |=
        GetComm()->GetStringValueBounded(name, nameSize, -1, -1, "name", nullptr, commId, nullptr);
    return result;
}

int KXWCOMMHLIPC::OnGetUrl(int commId, char* text, int size) {
    if (text == nullptr || GetComm() == nullptr) {
        return -1;
    }
    return GetComm()->GetStringValueBounded(text, size, -1, -1, "url", nullptr, commId, nullptr);
}

// Joins the communication object's token and the reply's url. A null text gives 0, unlike the -1
// of OnGetUrl, and text must have room for KXWIPC_SYSTEM_URL_SIZE bytes because no size is passed.
int KXWCOMMHLIPC::OnGetSystemUrl(int commId, char* text) {
    if (text == nullptr || GetComm() == nullptr) {
        return 0;
    }
    char token[KXWCOMM_TOKEN_SIZE] = {};
    GetComm()->GetToken(token);
    char url[128] = {};
    const int result = GetComm()->GetStringValueBounded(url, sizeof(url), -1, -1, "url", nullptr,
                                                        commId, "system");
    // Written even when the url could not be read; result tells the caller whether the text is
    // complete. snprintf bounds the joined text and terminates it.
    std::snprintf(text, KXWIPC_SYSTEM_URL_SIZE, "%s%s", token, url);
    return result;
}
