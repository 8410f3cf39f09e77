/*
 * Exercises the client's picture handling from two sides: readers that copy JSON replies into
 * fixed-size records, and name lookups in the device schema. The first test is table driven. A row
 * builds reply text for a surplus n, filed() sends a request and answers it with that text, and
 * the row's reader then runs with the returned request id. A reply must therefore be filed before
 * its reader is called. The second test files no reply and queries just the schema reached through
 * the client.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/device/guarded_record.h"
#include "comm/device/ipc_fixture.h"
#include "comm/device/kxwcommhlipc.h"

namespace {

using ipctest::channelRoute;
using ipctest::IpcClient;

// Sends a get request and answers it at once, so the returned id names a request whose reply has
// arrived. `members` is the inside of the module's object without its outer braces: module "image"
// with members "day":{} becomes {"error_code":0,"image":{"day":{}}}. The checks are EXPECT because
// gtest's ASSERT macros return without a value and so cannot be used in a function returning int;
// a failed request still falls through to the reply.
int filed(IpcClient& ipc, const char* module, const char* descriptor, const std::string& members) {
    const int id =
        ipc.client->SendRequest(KXWIPC_KIND_GET, descriptor, 5000, module, &ipc.queue, -1,
                                KXWDirectRoute(), nullptr, nullptr, 0, nullptr, 0, nullptr);
    // Streams the descriptor into the message, since many rows share this helper and the line
    // alone would not tell them apart.
    EXPECT_GE(id, 0) << descriptor;
    // The first raw string ends with the quote that opens the module name, and the next literal
    // starts with the quote that closes it. Keep the two balanced when editing either one.
    const std::string json = std::string(R"({"error_code":0,")") + module + "\":{" + members + "}}";
    EXPECT_EQ(ipc.reply(id, json), 0) << json;
    return id;
}

using ipctest::q;
using ipctest::t;
// A JSON list of `count` copies of one element text.
std::string list(int count, const std::string& element) {
    // The separator goes before every element but the first, so a count of 0 gives "[]" and a
    // count of 2 gives two elements with one comma and none trailing.
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + element;
    }
    return out + "]";
}
// Builds a section as a list of one-member objects whose names are numbered from 1. For section
// "region_info" and count 2 the result is
// "region_info":[{"region_info_1":{...}},{"region_info_2":{...}}]. It returns a member, not a
// whole object, so callers place it among other members and add their own commas.
std::string instances(const std::string& section, int count, const std::string& members) {
    std::string out = "\"" + section + "\":[";
    for (int i = 0; i < count; ++i) {
        // The explicit std::string is needed: the conditional yields a plain C string, and two C
        // strings cannot be joined with +.
        out += (i > 0 ? "," : "") + std::string("{\"") + section + "_" + std::to_string(i + 1) +
               "\":{" + members + "}}";
    }
    return out + "]";
}
// A JSON text as a JSON string element (its quotes escaped).
std::string textElement(const std::string& json) {
    // Escapes quotes and backslashes, the only characters the callers' JSON needs escaped. Control
    // characters are not handled, so a text containing a newline would give invalid JSON.
    std::string escaped;
    for (char c : json) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return q(escaped);
}

using namespace guardtest;

// One table entry: how to build a reply and which readers to run on it. `module` and `descriptor`
// go to filed(), while `name` serves only to label failures.
struct BoundsRow {
    const char* name;
    const char* module;
    const char* descriptor;
    // The module's members with texts and lists `n` past what their fields hold.
    std::function<std::string(int n)> members;
    // Runs after the reply to `id` is filed. `n` is the same surplus that `members` received, for
    // rows whose expected values depend on it.
    std::function<void(IpcClient&, int id, int n)> read;
};

// Every reader of the picture modules given texts and lists past what its record holds: guard
// bytes on both sides of each record stay untouched, texts stay terminated.
TEST(IpcPictureBounds, OversizedRepliesStayInTheirRecords) {
    // The lambdas capture nothing, so a row depends solely on its arguments and can be reordered
    // or removed without affecting the others. Many rows expect the last slot of a list to be
    // filled, which shows that the reader stopped at the end and not earlier.
    const BoundsRow rows[] = {
        {"image scene and regions", "image", "day common_area_compensation_region_info",
         [](int n) {
             // Regions are sent as numbered instances, 3 + n of them, next to a "day" section that
             // carries only two of the scene keys.
             return R"("day":{"luma":"1","smartwtl_digital_level":"100"},)" +
                    instances("common_area_compensation_region_info", 3 + n,
                              R"("x_coor":"1","y_coor":"2","width":"3","height":"4")");
         },
         [](IpcClient& c, int id, int n) {
             auto g = guarded<KXWImageSettings_s>();
             c.client->OnGetImageSettings(id, 1, &g->record, nullptr);
             expectIntact(*g);
             // The expected count follows the reply, giving 3, 4 and 203 for the three values of
             // n. The cover row differs: there the count stays at 4 however many regions are sent.
             EXPECT_EQ(g->record.region_count, 3 + n);
         }},
        {"image switch and lamps", "image",
         "switch chn1_image_list chn1_smart_white_lamp chn1_supplement_lamp",
         [](int n) {
             // The line break inside the raw string lands between a colon and a brace, where JSON
             // permits whitespace. The reply has no chn1_image_list or chn1_smart_white_lamp,
             // although the descriptor names both, so their readers run without a section to read.
             return R"("switch":{"switch_mode":"common"},"chn1_supplement_lamp":
                       {"supplement_lamp_type":)" +
                    list(8 + n, q("white_lamp")) + "}";
         },
         [](IpcClient& c, int id, int) {
             auto sw = guarded<KXWImageSwitch_s>();
             c.client->OnGetImageSwitch(id, &sw->record, -1, 0);
             expectIntact(*sw);
             const KXWIPCRoute_s route = channelRoute(1, 0);
             // Two adjacent integers serve as the pair of outputs for all three lamp readers. Any
             // write before the first or after the second would reach the guard bytes.
             auto ints = guarded<int32_t[2]>();
             c.client->OnGetImageLampList(id, &ints->record[0], &ints->record[1], &route);
             c.client->OnGetSmartWhiteLamp(id, &ints->record[0], &ints->record[1], &route);
             // Must stay last of the three: the value checked below is the one left after this
             // call, and the lamp list in the reply belongs to this reader.
             c.client->OnGetSupplementLamp(id, &ints->record[0], &ints->record[1], &route);
             expectIntact(*ints);
             EXPECT_EQ(ints->record[1], 1);
         }},
        {"image capability", "image_capability", "supplement_lamp",
         [](int n) {
             // n stretches two things here: both lists have 8 + n entries, and the night vision
             // entries also get longer, as "auto" followed by padding that depends on n.
             return R"("supplement_lamp":{"supplement_lamp_type":)" +
                    list(8 + n, q("infrared_lamp")) + R"(,"night_vision_mode_range":)" +
                    list(8 + n, q("auto" + t(n, ' '))) + "}";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWImageCapability_s>();
             c.client->OnGetImageCapability(id, &g->record, 1, 1, 1, -1, 0);
             expectIntact(*g);
             EXPECT_EQ(g->record.infrared_lamp, 1);
         }},
        {"stream encodings", "video", "main minor chn1_main",
         [](int n) {
             // One stream object is reused for main, minor and chn1_main. The bitrate is a 1
             // followed by 40 or more zeros, far beyond a 64-bit integer, so the numeric
             // conversion is strained along with the text fields.
             const std::string stream = R"({"encode_type":)" + q("H265" + t(12 + n)) +
                                        R"(,"resolution":)" + q(t(16 + n)) + R"(,"bitrate_type":)" +
                                        q(t(16 + n)) + R"(,"bitrate":)" + q("1" + t(40 + n, '0')) +
                                        "}";
             return R"("main":)" + stream + R"(,"minor":)" + stream + R"(,"chn1_main":)" + stream;
         },
         [](IpcClient& c, int id, int) {
             // The two records form one guarded array, so the guard bytes bound the pair and not
             // the border between its halves.
             auto g = guarded<KXWVideoEncode_s[2]>();
             c.client->OnGetVideoEncode(id, &g->record[0], &g->record[1], nullptr);
             // Reads chn1_main into the record that already holds the main stream, so this also
             // covers a second read over used fields.
             c.client->OnGetChannelVideoEncode(id, &g->record[0], 0, 0);
             expectIntact(*g);
             expectTerminated(g->record[0].resolution);
             expectTerminated(g->record[1].bitrate_type);
         }},
        {"video capability lists", "video_capability", "main",
         [](int n) {
             // Six lists exceed their slots together. At n = 0 they have 16 entries, at n = 200
             // they have 216, and the resolution texts grow with n as well.
             return R"("main":{"encode_types":)" + list(16 + n, q("H265")) + R"(,"resolutions":)" +
                    list(16 + n, q(t(15 + n))) + R"(,"bitrate_types":)" + list(16 + n, q("CBR")) +
                    R"(,"qualitys":)" + list(16 + n, "\"3\"") + R"(,"frame_rates":)" +
                    list(16 + n, "\"25\"") + R"(,"bitrates":)" + list(16 + n, "\"1024\"") + "}";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWVideoCapability_s>();
             c.client->OnGetVideoCapability(id, &g->record, 0, nullptr);
             expectIntact(*g);
             // Index 15 is the sixteenth entry, the last one sent at n = 0. An H265 entry is
             // expected to read as 2.
             EXPECT_EQ(g->record.codecs[15], 2);
             EXPECT_EQ(g->record.bitrates[15], 1024);
         }},
        {"channel capability and resolution list", "video", "chn1_main main_res",
         [](int n) {
             // Each element is a string that itself contains JSON, such as
             // {"chn1_main_res_1":{"resolution":"rrr"}}, so the reader has to parse a second time.
             // The loop starts at 1 because the numbered names do.
             std::string elements;
             for (int i = 1; i <= 16 + n; ++i) {
                 // The resolution text has 9 characters at n = 0 and 15 otherwise, so the list is
                 // tried with both short and long entries.
                 elements += (i > 1 ? "," : "") +
                             textElement("{\"chn1_main_res_" + std::to_string(i) +
                                         "\":{\"resolution\":\"" + t(n > 0 ? 15 : 9, 'r') + "\"}}");
             }
             // Frame rate and bitrate arrive here as lower and upper limits, not as lists. The
             // reader has to produce the slot values from the limits itself.
             return R"("chn1_main":{"fr_llimit":"1","fr_ulimit":"25","bitrate_llimit":"1",
                       "bitrate_ulimit":"99999","support_h265":"1"},"main_res":[)" +
                    elements + "]";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWVideoCapability_s>();
             // Slots already used by an earlier read: what follows still stays in the record.
             g->record.frame_rates[0] = 1;
             // Preset together with the frame rate above, so both lists start out with slot 0
             // occupied.
             g->record.bitrates[0] = 1;
             // Surplus entries are not an error: the call is expected to return 0 even when the
             // reply holds 216 resolutions.
             EXPECT_EQ(c.client->OnGetChannelVideoCapability(id, &g->record, 0, 0), 0);
             expectIntact(*g);
             expectTerminated(g->record.resolutions[15]);
             // The reply contains no bitrate list, so a nonzero last slot shows that values were
             // filled in from the limits all the way to index 15.
             EXPECT_NE(g->record.bitrates[15], 0);
         }},
        {"resolution configuration", "video", "main_conf",
         [](int n) {
             // res_num claims 16 + n resolutions, but the loop below supplies exactly 16 pairs. At
             // n = 200 the count announces 216, and a reader that follows it would look for
             // res_17_w onwards and find nothing.
             std::string members = R"("main_conf":{"res_num":)" + q(std::to_string(16 + n)) +
                                   R"(,"min_fr":"1","max_fr":"30","min_br":"1","max_br":"99999")";
             for (int k = 1; k <= 16; ++k) {
                 // Only the width grows with n: 7 digits at n = 0 and 207 at n = 200, where it no
                 // longer fits any built-in integer. The height stays at 7 digits.
                 members += ",\"res_" + std::to_string(k) + "_w\":" + q(t(7 + n, '9')) + ",\"res_" +
                            std::to_string(k) + "_h\":" + q(t(7, '9'));
             }
             return members + "}";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWVideoCapability_s>();
             // Leaves slot 0 in use before the call, as in the previous row, so the reader does
             // not meet an empty frame rate list.
             g->record.frame_rates[0] = 1;
             c.client->OnGetVideoResolutionConfig(id, &g->record, 0, nullptr);
             expectIntact(*g);
             expectTerminated(g->record.resolutions[15]);
         }},
        {"recorder switches", "chm", "smart_codec encode_adapt",
         [](int) { return std::string(R"("smart_codec":{"enabled":"on"})"); },
         [](IpcClient& c, int id, int) {
             auto g = guarded<int32_t[2]>();
             c.client->OnGetSmartCodec(id, &g->record[0]);
             c.client->OnGetEncodeAdapt(id, &g->record[1]);
             expectIntact(*g);
         }},
        {"OSD sections", "OSD", "font week date label_info",
         [](int n) {
             // The sections are deliberately sparse: font has one key, date has one key, and week
             // is named in the descriptor but not sent. Readers have to cope with absent keys and
             // with surplus labels in the same reply.
             return R"("font":{"display":"tb"},"date":{"x_coor":"1"},)" +
                    instances(
                        "label_info", 5 + n,
                        R"("x_coor":"1","y_coor":"2","enabled":"on","text":)" + q(t(127 + n)));
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWOsdConfig_s>();
             // A stale count, higher than the 5 labels sent at n = 0. A reader that continued from
             // this value instead of starting again would index past the labels it was given.
             g->record.label_count = 9;
             c.client->OnGetOsdConfig(id, &g->record, 1, 0);
             expectIntact(*g);
             // Checks every slot, since a label past the last one that fits must not disturb the
             // texts before it.
             for (const auto& text : g->record.label_texts) {
                 expectTerminated(text);
             }
         }},
        {"OSD label list", "OSD", "chn1_font label_info",
         [](int n) {
             // The channel form of the labels is a list of JSON texts, unlike the numbered objects
             // of the previous row. There are 6 + n of them, so even n = 0 sends one more than the
             // fifth, which is checked below.
             std::string elements;
             for (int k = 1; k <= 6 + n; ++k) {
                 elements += (k > 1 ? "," : "") +
                             textElement("{\"chn1_label_info_" + std::to_string(k) +
                                         "\":{\"x_coor\":\"99999\",\"enabled\":\"on\",\"text\":\"" +
                                         t(200 + n, 'z') + "\"}}");
             }
             return R"("chn1_font":{"display":"tb"},"label_info":[)" + elements + "]";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWOsdConfig_s>();
             g->record.label_count = 9;
             c.client->OnGetOsdConfig(id, &g->record, 0, 0);
             expectIntact(*g);
             // Index 4 is the fifth label, chn1_label_info_5. Its text is sent with a length of
             // 200 + n and must be cut to 127 characters, the same length the previous row starts
             // from.
             EXPECT_EQ(std::strlen(g->record.label_texts[4]), 127u);
             // The coordinate is sent as 99999 and must come out as 0, neither stored as sent nor
             // cut to some other number.
             EXPECT_EQ(g->record.labels[4].x_coor, 0);
             // A rejected coordinate does not discard the label: its enabled flag, from the same
             // element, is still taken.
             EXPECT_TRUE(g->record.labels[4].enabled);
         }},
        {"OSD capability", "osd_capability", "capability",
         [](int n) {
             // Seven lists go past their slots at once. Only the preset texts also grow in length,
             // as t(63 + n), which is why termination is checked on that field.
             return R"("capability":{"display_mode":)" + list(4 + n, q("tb")) + R"(,"font_size":)" +
                    list(5 + n, q("64*64")) + R"(,"font_color":)" + list(6 + n, q("blue")) +
                    R"(,"label_info_max_length":)" + list(5 + n, q(t(63))) +
                    R"(,"zoom_display_range":)" + list(5 + n, q(t(63))) +
                    R"(,"azimuth_display_range":)" + list(5 + n, q(t(63))) +
                    R"(,"preset_display_range":)" + list(5 + n, q(t(63 + n))) + "}";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWOsdCapability_s>();
             c.client->OnGetOsdCapability(id, &g->record, 1, 0);
             expectIntact(*g);
             // The counts must stop at 4, 5 and 6, the lengths sent at n = 0. Code that loops up
             // to a count relies on it never exceeding the array, so a count of 204 would be as
             // harmful as a stray write.
             EXPECT_EQ(g->record.display_mode_count, 4);
             EXPECT_EQ(g->record.font_size_count, 5);
             EXPECT_EQ(g->record.font_color_count, 6);
             for (const auto& text : g->record.preset_display_range) {
                 expectTerminated(text);
             }
         }},
        {"cover regions and info", "cover", "cover region_info cover_info",
         [](int n) {
             // x_coor is a 1 followed by 46 + n zeros, so numeric conversion is strained here too,
             // while the other three coordinates stay ordinary.
             return R"("cover":{"enabled":"1"},)" +
                    instances("region_info", 4 + n,
                              R"("x_coor":)" + q("1" + t(46 + n, '0')) +
                                  R"(,"y_coor":"2","width":"3","height":"4")") +
                    "," + instances("cover_info", 2, R"("enabled":"on")");
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWCoverRegions_s>();
             c.client->OnGetCoverRegions(id, &g->record, nullptr);
             expectIntact(*g);
             EXPECT_EQ(g->record.region_count, 4);
             auto ints = guarded<int32_t>();
             // The output pointer comes first and the id second, the reverse of the other readers
             // in this table.
             c.client->OnGetCoverInfo(&ints->record, id, 7);
             // Lens mask data lives in the lens_mask module, while this reply contains only cover.
             // The call therefore covers a reader whose module is absent, and only the guard bytes
             // are checked.
             c.client->OnGetLensMask(id, &ints->record, nullptr);
             expectIntact(*ints);
         }},
        {"fish-eye capability", "fish_eye", "capability",
         [](int n) {
             // At n = 0 the lists hold 2, 5 and 3 entries, and the counts below must keep these
             // values when n adds 1 or 200 more.
             return R"("capability":{"set_mode":)" + list(2 + n, q("wall")) +
                    R"(,"top_display_mode":)" + list(5 + n, q("360D")) +
                    R"(,"wall_display_mode":)" + list(3 + n, q("calib")) + "}";
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWFishEyeCapability_s>();
             c.client->OnGetFishEye(id, &g->record, -1, 0);
             expectIntact(*g);
             EXPECT_EQ(g->record.set_mode_count, 2);
             EXPECT_EQ(g->record.top_display_mode_count, 5);
             EXPECT_EQ(g->record.wall_display_mode_count, 3);
         }},
        {"fish-eye view", "preview", "get_fisheye",
         [](int n) {
             // These keys sit directly in the preview object with no section around them. The
             // angles include negative numbers sent as strings.
             return R"("type":"1","win_alpha":)" + list(4 + n, "\"-5\"") + R"(,"win_beta":)" +
                    list(4 + n, "\"5\"") + R"(,"win_window_size":)" + list(4 + n, "\"50\"");
         },
         [](IpcClient& c, int id, int) {
             auto g = guarded<KXWFishEyeView_s>();
             c.client->OnGetFishEyeView(id, &g->record);
             expectIntact(*g);
             // The fourth and last slot must be filled, so a reader that stopped one short would
             // fail here even with its guard bytes intact.
             EXPECT_EQ(g->record.win_window_size[3], 50);
         }},
    };
    for (const BoundsRow& row : rows) {
        // 0 sends the base sizes, 1 goes a single step past them, where off-by-one errors show,
        // and 200 goes far past, where writes would run well beyond the next field.
        for (int n : {0, 1, 200}) {
            // Gives failures a label such as "fish-eye view +200". The checks sit in lambdas and
            // helpers shared between passes, so their own line does not identify the value of n.
            SCOPED_TRACE(std::string(row.name) + " +" + std::to_string(n));
            // A new client for every pass keeps replies and request ids from one size out of the
            // next.
            IpcClient ipc;
            const int id = filed(ipc, row.module, row.descriptor, row.members(n));
            row.read(ipc, id, n);
        }
    }
}

// Every section and key the picture readers and builders name is declared by the device schema,
// on the generic sections and on a channel's own ones.
TEST(IpcPictureBounds, EveryPicturePathResolves) {
    // One lookup to make: a module, a section in it, and the keys expected there. A null section
    // means that the keys belong to the module itself and are looked up by a different call.
    struct Path {
        const char* module;
        const char* section;  // null: top-level keys
        std::vector<const char*> keys;
    };
    // Shared by the common, day and night scene sections, both generic and per channel. A key
    // added here is demanded of all of them.
    const std::vector<const char*> scene = {"chroma",
                                            "wb_R_gain",
                                            "wb_G_gain",
                                            "wb_B_gain",
                                            "backlight",
                                            "wb_type",
                                            "inf_type",
                                            "inf_delay",
                                            "inf_start_time",
                                            "inf_end_time",
                                            "inf_sensitivity",
                                            "saturation",
                                            "luma",
                                            "wide_dynamic",
                                            "wd_gain",
                                            "contrast",
                                            "sharpness",
                                            "exp_gain",
                                            "exp_type",
                                            "exp_level",
                                            "shutter",
                                            "lock_red_gain",
                                            "lock_gb_gain",
                                            "lock_gr_gain",
                                            "lock_blue_gain",
                                            "lock_source",
                                            "smartwtl",
                                            "smartwtl_level",
                                            "smartwtl_digital_level",
                                            "smartir",
                                            "smartir_level",
                                            "area_compensation",
                                            "wtl_type",
                                            "wtl_delay",
                                            "wtl_start_time",
                                            "wtl_end_time",
                                            "wtl_sensitivity"};
    const std::vector<const char*> switchKeys = {"switch_mode",         "rotate_type",
                                                 "flip_type",           "schedule_start_time",
                                                 "schedule_end_time",   "night_vision_mode",
                                                 "wtl_intensity_level", "clear_licence_plate_mode"};
    const std::vector<const char*> region = {"x_coor", "y_coor", "width", "height"};
    const std::vector<const char*> stream = {"encode_type",  "frame_rate", "bitrate",
                                             "bitrate_type", "resolution", "quality"};
    // Contains the six keys of `stream` and adds the codec switches and the limits, which are
    // expected on channel sections. The generic main section is checked for smart_codec by its own
    // entry.
    const std::vector<const char*> channelStream = {
        "encode_type", "frame_rate", "bitrate",        "bitrate_type",
        "resolution",  "quality",    "smart_codec",    "support_h265",
        "fr_llimit",   "fr_ulimit",  "bitrate_llimit", "bitrate_ulimit"};
    // Takes res_1_w and res_16_h as the two ends of the numbered range, so a schema declaring
    // fewer than 16 resolutions fails here.
    const std::vector<const char*> conf = {"res_num", "res_1_w", "res_16_h", "min_br",
                                           "max_br",  "min_fr",  "max_fr"};
    const std::vector<const char*> capability = {"encode_types", "resolutions", "bitrate_types",
                                                 "qualitys",     "frame_rates", "bitrates"};
    const std::vector<const char*> font = {"color_type", "color", "display", "size"};
    // Date, week and label sections are all checked against these four keys.
    const std::vector<const char*> label = {"x_coor", "y_coor", "enabled", "text"};
    const std::vector<const char*> osdCapability = {"label_info_num",
                                                    "label_info_max_length",
                                                    "position_lock",
                                                    "date_support",
                                                    "week_support",
                                                    "display_mode",
                                                    "font_size",
                                                    "font_color",
                                                    "link_chn_to_dev_support",
                                                    "zoom_support",
                                                    "zoom_display_range",
                                                    "azimuth_support",
                                                    "azimuth_display_range",
                                                    "preset_support",
                                                    "preset_display_range"};
    const std::vector<const char*> fishEye = {
        "set_mode",   "top_display_mode",   "wall_display_mode", "invalid_pixel",   "osd_in_video",
        "video_type", "center_calibration", "circle_center_x",   "circle_center_y", "radius"};
    // High channel numbers such as chn256 and chn64 check that the schema covers channels well
    // beyond the first. label_info appears twice on purpose: as a top-level key and as a section,
    // matching the two reply shapes used in the first test.
    const Path paths[] = {
        {"image", "common", scene},
        {"image", "chn256_common", scene},
        {"image", "day", scene},
        {"image", "chn4_day", scene},
        {"image", "shednight", scene},
        {"image", "chn2_autonight", scene},
        {"image", "switch", switchKeys},
        {"image", "chn256_switch", switchKeys},
        {"image", "common_area_compensation_region_info", region},
        {"image", "autoday_area_compensation_region_info", region},
        {"image", "shednight_area_compensation_region_info", region},
        {"image",
         "add_ac_regions",
         {"common_area_compensation_region_info", "shedday_area_compensation_region_info"}},
        {"image", "chn5_image_list", {"supplement_lamp", "smart_white_lamp"}},
        {"image", "chn1_supplement_lamp", {"supplement_lamp_type"}},
        {"image",
         "chn256_smart_white_lamp",
         {"smart_white_lamp_supported", "smartwtl_digital_level_supported"}},
        {"image_capability",
         "chn5_supplement_lamp",
         {"supplement_lamp_type", "night_vision_mode_range"}},
        {"image_capability", "clear_licence", {"clear_licence_supported"}},
        {"image_capability", "chn2_smart_white_lamp", {"smart_white_lamp_supported"}},
        {"image_capability", "chn3_image_scene_mode", {"scene_para_independent"}},
        {"image_capability", "focus", {"focus_supported"}},
        {"video", nullptr, {"main_res", "minor_res"}},
        {"video", "main", stream},
        {"video", "minor", stream},
        {"video", "main", {"smart_codec"}},
        {"video", "chn1_main", channelStream},
        {"video", "chn256_minor", channelStream},
        {"video", "main_conf", conf},
        {"video", "chn4_minor_conf", conf},
        {"video_capability", "main", capability},
        {"video_capability", "chn4_minor", capability},
        {"chm", "smart_codec", {"enabled"}},
        {"chm", "encode_adapt", {"enabled"}},
        {"OSD", nullptr, {"label_info"}},
        {"OSD", "font", font},
        {"OSD", "chn256_font", font},
        {"OSD", "date", label},
        {"OSD", "chn3_week", label},
        {"OSD", "label_info", label},
        {"OSD", "chn256_label_info", label},
        {"OSD", "chn7_label_info_1", {"text"}},
        {"osd_capability", "capability", osdCapability},
        {"osd_capability", "chn64_capability", osdCapability},
        {"cover", "chn64_cover", {"enabled"}},
        {"cover", "cover_info", {"enabled"}},
        {"cover", "region_info", region},
        {"cover", "chn4_region_info", region},
        {"lens_mask", "lens_mask_info", {"enabled"}},
        {"lens_mask", "chn4_lens_mask_info", {"enabled"}},
        {"fish_eye", "capability", fishEye},
        {"fish_eye", "chn5_capability", fishEye},
        {"preview",
         nullptr,
         {"type", "180d_angle", "360d_angle", "win_alpha", "win_beta", "win_window_size"}},
    };
    IpcClient ipc;
    // Borrowed from the client, so `ipc` has to outlive every use of it.
    const CommConfig* schema = ipc.client->GetComm()->GetCommConfig();
    ASSERT_NE(schema, nullptr);
    for (const Path& path : paths) {
        // Substitutes "(top)" because appending a null C string to a std::string is undefined
        // behaviour.
        SCOPED_TRACE(std::string(path.module) + " " + (path.section ? path.section : "(top)"));
        const int comm = schema->FindCommSilently(path.module);
        // ASSERT ends the whole test here, since the index is passed to the lookups below and a
        // negative one would make their results meaningless. The key checks use EXPECT, so one run
        // lists every missing key of a path.
        ASSERT_GE(comm, 0);
        if (path.section == nullptr) {
            for (const char* key : path.keys) {
                EXPECT_GE(schema->FindKey(key, comm), 0) << key;
            }
            continue;
        }
        const int group = schema->FindGroup(path.section, comm);
        ASSERT_GE(group, 0);
        for (const char* key : path.keys) {
            // Needs both indexes: the section found above and the module it belongs to.
            EXPECT_GE(schema->FindSubkey(key, group, comm), 0) << key;
        }
    }
}

}  // namespace
