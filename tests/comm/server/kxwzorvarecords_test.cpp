/*
 * Checks free functions that classify words, map them to bits or indexes and fill fixed-size
 * fields, and the ownership of nested records. Everything runs in memory, with no client or peer.
 * The fill functions work on an array and the count stored beside it, so the tests overfill them
 * and then look at the count, the last slot and the bytes behind the field.
 */
#include "comm/server/kxwzorvarecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "util/base/kxwlog.h"

// Device categories by their first letters, without case; other words are neither.
TEST(ZorvaRecords, CategoriesByPrefix) {
    struct Case {
        const char* category;
        int recorder;
        int videoPoint;
    };
    // A match needs the whole prefix at the start of the word: "nv" is too short and "xnvr" has it
    // in the wrong place, while a tail as in "Nvr16" is allowed. Null is a valid argument and
    // belongs to neither group.
    const Case cases[] = {
        {"NVR", 1, 0},       {"nvr", 1, 0},        {"Nvr16", 1, 0},      {"nv", 0, 0},
        {"ipc", 0, 0},       {"videoPoint", 0, 1}, {"VIDEOPOINT", 0, 1}, {"videopoint-x", 0, 1},
        {"videoPoin", 0, 0}, {"", 0, 0},           {nullptr, 0, 0},      {"xnvr", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category != nullptr ? c.category : "(null)");
        EXPECT_EQ(KXWZorvaIsRecorderCategory(c.category), c.recorder);
        EXPECT_EQ(KXWZorvaIsVideoPointCategory(c.category), c.videoPoint);
    }
}

// Capability words map to their bits exactly; words outside the lists add nothing.
TEST(ZorvaRecords, CapabilityWordMasks) {
    // Takes the word-to-bit function as a parameter so one loop serves all three lists; an unknown
    // word yields 0 and leaves the mask as it was.
    auto mask = [](uint32_t (*bit)(const char*), const std::vector<const char*>& words) {
        uint32_t value = 0;
        for (const char* word : words) {
            value |= bit(word);
        }
        return value;
    };
    // 9 is the bits 1 and 8; adding p2p and relay brings in 2 and 4, which makes 15.
    EXPECT_EQ(mask(KXWZorvaPreviewWayBit, {"local", "localRtspNetAdapt"}), 9u);
    EXPECT_EQ(mask(KXWZorvaPreviewWayBit, {"local", "p2p", "relay", "localRtspNetAdapt"}), 15u);
    // Three words give just two bits, 1 and 4, so the playback list differs from the preview list,
    // where each word has a bit of its own.
    EXPECT_EQ(mask(KXWZorvaPlaybackWayBit, {"local", "localRtspNetAdapt", "relay"}), 5u);
    EXPECT_EQ(mask(KXWZorvaDownloadKindBit, {"video", "thumbnail"}), 0x21u);
    EXPECT_EQ(mask(KXWZorvaDownloadKindBit, {"video", "picture", "videoRange", "pictureRange",
                                             "condenseVideo", "thumbnail"}),
              0x3Fu);
    // Matching here is by the exact word, unlike the category prefixes: a capital letter or an
    // added "s" is enough to miss, and null gives no bit.
    EXPECT_EQ(mask(KXWZorvaDownloadKindBit, {"Video", "videos", "audio", "", nullptr}), 0u);
    EXPECT_EQ(KXWZorvaExstreamIndex("thirdStream"), 0);
    EXPECT_EQ(KXWZorvaExstreamIndex("singleStream"), 4);
    // Unknown words give -1 because 0 is a real index, that of "thirdStream".
    EXPECT_EQ(KXWZorvaExstreamIndex("fifthStream"), -1);
    EXPECT_EQ(KXWZorvaExstreamIndex(nullptr), -1);
}

// Extra streams beyond eight are dropped with the log line; eight or fewer are kept silently.
TEST(ZorvaRecords, ExstreamsClampWithLogLine) {
    testenv::LogCapture log;
    auto device = std::make_unique<KXWZorvaDevice_s>();
    const int32_t nine[9] = {0, 1, 2, 3, 4, 0, 1, 2, 3};
    ASSERT_EQ(KXWZorvaDeviceSetExstreams(device.get(), nine, 9), 0);
    EXPECT_EQ(device->iExstreamCount, 8);
    // The first eight are kept in order, so slot 7 holds nine[7], which is 2, and the ninth value
    // is gone.
    EXPECT_EQ(device->aiExstreams[7], 2);
    EXPECT_TRUE(log.contains("device has too many exstreams\n"));
    // Clearing here limits the later check for silence to the calls with 8 and 0 entries.
    log.clear();
    ASSERT_EQ(KXWZorvaDeviceSetExstreams(device.get(), nine, 8), 0);
    EXPECT_EQ(device->iExstreamCount, 8);
    // Each call replaces the earlier list, so a count of 0 empties it.
    ASSERT_EQ(KXWZorvaDeviceSetExstreams(device.get(), nine, 0), 0);
    EXPECT_EQ(device->iExstreamCount, 0);
    EXPECT_FALSE(log.contains("exstreams"));
    EXPECT_EQ(KXWZorvaDeviceSetExstreams(nullptr, nine, 1), -1);
    EXPECT_EQ(KXWZorvaDeviceSetExstreams(device.get(), nullptr, 2), -1);
}

// Permissions stop at 32 and version lists at 8 entries; the counts never pass the arrays.
TEST(ZorvaRecords, CountsNeverPassTheArrays) {
    auto device = std::make_unique<KXWZorvaDevice_s>();
    int kept = 0;
    for (int i = 0; i < 40; ++i) {
        // Only a return of 0 means stored. Of 40 attempts, the values 100 to 131 fit and the last
        // eight are refused.
        kept += KXWZorvaDeviceAddPermission(device.get(), 100 + i) == 0 ? 1 : 0;
    }
    EXPECT_EQ(kept, 32);
    EXPECT_EQ(device->iPermissionCount, 32);
    EXPECT_EQ(device->aiPermissions[31], 131);
    for (int i = 0; i < 10; ++i) {
        KXWZorvaAddVersion(device->aszRelayVersions, &device->iRelayVersionCount,
                           "1.0.0-a-very-long-version-text");
    }
    EXPECT_EQ(device->iRelayVersionCount, 8);
    // The text is cut to 15 characters, leaving the sixteenth byte for the terminator.
    EXPECT_STREQ(device->aszRelayVersions[7], "1.0.0-a-very-lo");
    KXWZorvaModuleSpec_s spec{};
    for (int i = 0; i < 12; ++i) {
        KXWZorvaAddListEntry(spec.aiAppLogin, &spec.iAppLoginCount, i);
    }
    EXPECT_EQ(spec.iAppLoginCount, 8);
    EXPECT_EQ(spec.aiAppLogin[7], 7);
    EXPECT_EQ(KXWZorvaClampCount(-3, 8, nullptr), 0);
    EXPECT_EQ(KXWZorvaClampCount(5, 8, nullptr), 5);
    EXPECT_EQ(KXWZorvaClampCount(500, 8, nullptr), 8);
}

// Texts are cut to width - 1 bytes and NUL-terminated, never inside a UTF-8 sequence.
TEST(ZorvaRecords, TextsCutAndTerminated) {
    struct Case {
        std::string text;
        size_t width;
        std::string expected;
    };
    const std::string han = "项目";  // two 3-byte sequences
    // "a" plus both sequences is 7 bytes. Width 5 leaves 4 bytes, exactly "a" and one sequence;
    // width 6 leaves 5, and the single byte of the next sequence is dropped; width 8 holds all 7.
    // Width 3 leaves 2 bytes, too few for even one sequence.
    const Case cases[] = {
        {"abc", 8, "abc"},
        {"abcdefgh", 8, "abcdefg"},
        {std::string(5000, 'x'), 64, std::string(63, 'x')},
        {"", 4, ""},
        {"a" + han, 5, "a项"},
        {"a" + han, 6, "a项"},
        {"a" + han, 8, "a项目"},
        {han, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 16));
        // Four extra bytes filled with '#' sit behind the field, so a write past the width changes
        // a mark instead of going unnoticed.
        std::vector<char> field(c.width + 4, '#');
        KXWZorvaCopyText(field.data(), c.width, c.text.c_str());
        EXPECT_EQ(std::string(field.data()), c.expected);
        EXPECT_EQ(field[c.width], '#');  // nothing written past the field
    }
    // A null source clears the old text and still returns 0.
    char narrow[4] = "abc";
    EXPECT_EQ(KXWZorvaCopyText(narrow, nullptr), 0);
    EXPECT_STREQ(narrow, "");
}

// Deleting a device deletes its channels; deleting a user deletes its roles and their arrays
// (checked by the leak checker of the sanitizer build).
TEST(ZorvaRecords, OwnedPartsGoWithTheirRecord) {
    KXArrayList<KXWZorvaDevice_s> devices;
    for (int d = 0; d < 3; ++d) {
        auto* device = new KXWZorvaDevice_s();
        for (int c = 0; c < 4; ++c) {
            auto* channel = new KXWZorvaChannel_s();
            std::snprintf(channel->szDevId, sizeof(channel->szDevId), "ch%d", c);
            ASSERT_EQ(device->channels.Add(channel), 0);
        }
        ASSERT_EQ(devices.Add(device), 0);
    }
    EXPECT_EQ(devices.Get(2)->channels.Count(), 4);
    // Clear deletes the three devices, and with them their twelve channels; no pointer taken from
    // the list may be used afterwards.
    devices.Clear();
    EXPECT_EQ(devices.Count(), 0);
    auto user = std::make_unique<KXWZorvaUser_s>();
    user->roles = new KXWZorvaRole_s[2];
    user->roleCount = 2;
    // The nested arrays must come from new[], since their owner releases them. No count is set for
    // auths or projects, so their release cannot depend on one.
    user->roles[1].menus = new KXWZorvaMenu_s[1];
    user->roles[1].menuCount = 1;
    user->roles[1].menus[0].auths = new KXWZorvaMenuAuth_s[3];
    user->roles[0].projects = new KXWZorvaRoleProject_s[2];
    EXPECT_EQ(user->previewAllowTime, 0);
    EXPECT_STREQ(user->username, "");
}
