/*
 * Checks the region device record from three sides: its JSON form, its answers about masks,
 * versions, multitrans, storages and streams, and its copying. The helpers build a filled record
 * and carry it through the KXJson writer and reader, and the tests compare what went in with what
 * came out. Two direct routes are held to that same form: ToJsonText has to print what ToJson
 * prints, and ReadJsonTextList has to give the entries FromJson gives or refuse the text. The
 * tests build their own records, so they share nothing but the constant key list and do not depend
 * on their order.
 */
#include "records/zorvaregiondevice.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "util/store/kxjson.h"

namespace {

// The round-trip test compares this list as a whole with the keys found, so a key added, dropped,
// renamed or moved in the JSON form fails until the list follows. ReadJsonTextList refuses a text
// with a key missing or in other letter case, so a change here also affects which stored texts it
// accepts.
const char* kKeyOrder[] = {"pcDeviceID",
                           "pcParentID",
                           "pcDeviceName",
                           "pcDeviceType",
                           "iChannelID",
                           "iPermission",
                           "iDeviceStatus",
                           "bMediaEncrypt",
                           "bAuthEncrypt",
                           "bMsgPush",
                           "iPlayback",
                           "iPreview",
                           "iDownloadType",
                           "piExStreams",
                           "iExStreamsNum",
                           "ppcStreamSupportVersion",
                           "iStreamSupportVersionNum",
                           "ppcRelaySupportVersion",
                           "iRelaySupportVersionNum",
                           "ppcP2PSupportVersion",
                           "iP2PSupportVersionNum",
                           "storageList",
                           "bMediaEncryptEnable",
                           "pcUsername",
                           "pcPassword"};

// Fills one version table and its count together. The caller must pass at most
// ZORVA_REGION_DEVICE_VERSIONS texts, each shorter than ZORVA_REGION_DEVICE_VERSION_SIZE, because
// strcpy checks neither limit.
void setVersions(char (*list)[ZORVA_REGION_DEVICE_VERSION_SIZE], int32_t* count,
                 const std::vector<const char*>& versions) {
    // The whole table is cleared first, since the round-trip test compares tables with memcmp and
    // would see old bytes behind a terminator or in an unused slot. It also lets a test replace a
    // longer list by a shorter one.
    std::memset(list, 0, ZORVA_REGION_DEVICE_VERSIONS * ZORVA_REGION_DEVICE_VERSION_SIZE);
    for (size_t i = 0; i < versions.size(); ++i) {
        std::strcpy(list[i], versions[i]);
    }
    *count = static_cast<int32_t>(versions.size());
}

// Adds a storage at the end of the list: position -1 appends, which is why later checks can expect
// insertion order. The object is passed on as a raw pointer and must stay alive after the call.
void addStorage(ZorvaRegionDevice* d, int type, const char* id, const char* name,
                const char* protocol) {
    auto* s = new ZorvaStorage_s();
    s->iStorageType = type;
    std::strcpy(s->pcStorageId, id);
    std::strcpy(s->pcStorageName, name);
    std::strcpy(s->pcProtocol, protocol);
    // An ASSERT in a helper returns from the helper alone; the calling test runs on with the
    // failure recorded and the storage missing.
    ASSERT_EQ(0, d->storageList.Insert(-1, s));
}

// A record with every field of the JSON form set to a distinct value.
void fill(ZorvaRegionDevice* d) {
    // Exactly 64 characters are set and no terminator is written, so the text ends at the zero
    // byte a new record holds there. This is the longest id the field takes, as the reading test
    // cuts 70 characters to 64.
    std::memset(d->pcDeviceID, 'd', 64);
    std::strcpy(d->pcParentID, "nvr-0001");
    // Both kinds of quotes are in the name so that the round trip passes through the writer's
    // escaping and the reader's unescaping.
    std::strcpy(d->pcDeviceName, "Gate 'north' \"cam\"");
    std::strcpy(d->pcDeviceType, "SURVEILLANCECAMERA");
    // regionId, projectId and, further down, cloudStorageVersion lie outside the JSON form. They
    // are set so that the round trip can show them missing afterwards and the copy test can show
    // them carried over.
    std::strcpy(d->regionId, "77");
    std::strcpy(d->projectId, "p-1");
    d->iChannelID = 3;
    d->iPermission = 7;
    d->iDeviceStatus = 1;
    d->bMediaEncrypt = 1;
    d->bAuthEncrypt = 2;
    d->bMsgPush = 1;
    d->iPlayback = 6;
    d->iPreview = 4;
    d->iDownloadType = 5;
    std::strcpy(d->cloudStorageVersion, "1.2");
    // The slots get 10 to 17, all different, so a shifted or swapped slot shows up in the
    // comparison.
    for (int i = 0; i < ZORVA_REGION_DEVICE_EXSTREAMS; ++i) {
        d->piExStreams[i] = 10 + i;
    }
    d->iExStreamsNum = 8;
    setVersions(d->ppcStreamSupportVersion, &d->iStreamSupportVersionNum, {"1.0", "2.0"});
    // Eight versions fill the table to its last slot, while the P2P list below holds one; the two
    // cover a full table and a mostly empty one.
    setVersions(d->ppcRelaySupportVersion, &d->iRelaySupportVersionNum,
                {"1.3", "2.0", "2.1", "2.2", "2.3", "2.4", "2.5", "2.6"});
    setVersions(d->ppcP2PSupportVersion, &d->iP2PSupportVersionNum, {"1.1"});
    addStorage(d, 4, "storage-a", "Cloud", "multitrans");
    addStorage(d, 2, "storage-b", "NVR \"b\"", "rtsp");
    addStorage(d, 1, "storage-c", "SD", "");
    d->bMediaEncryptEnable = 1;
    std::strcpy(d->pcUsername, "admin");
    std::strcpy(d->pcPassword, "secret");
}

std::string toJson(const ZorvaRegionDevice& d) {
    KXJsonWriter writer;
    writer.Create(false);
    d.ToJson(writer);
    std::string text;
    writer.ToString(&text);
    return text;
}

// Parses the text and lets the record read it. The last check demands that FromJson leaves the
// reader's cursor at the root, where it found it; a caller walking a list, such as readAsJson,
// relies on that balance to step to the next element.
void fromJson(const std::string& text, ZorvaRegionDevice* d) {
    KXJsonReader reader;
    reader.Parse(text.c_str());
    // A text that does not parse ends the helper here, before the record is touched, and the text
    // is printed with the failure.
    ASSERT_NE(reader.root(), nullptr) << text;
    d->FromJson(reader);
    EXPECT_EQ(reader.cursor(), reader.root());
}

// A full record round-trips every field of its JSON form but the password, which is never
// written; the keys come in the stored order; the fields outside the form stay as constructed.
TEST(ZorvaRegionDeviceTest, JsonFormRoundTripsInKeyOrder) {
    ZorvaRegionDevice d;
    fill(&d);
    const std::string text = toJson(d);

    // The output is parsed with plain cJSON, so the checks of order and shape do not lean on
    // KXJsonReader, which would hide a mistake made alike in writing and reading.
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr);
    std::vector<std::string> keys;
    // Walking the sibling chain keeps the written order and would show a key written twice, which
    // a lookup by name would not.
    for (const cJSON* item = root->child; item != nullptr; item = item->next) {
        keys.push_back(item->string);
    }
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeyOrder), std::end(kKeyOrder)));
    // The key is still written, with an empty text in place of "secret"; leaving it out would
    // break the key order checked above.
    EXPECT_STREQ("", cJSON_GetStringValue(cJSON_GetObjectItem(root, "pcPassword")));
    // The storages are members of an object and share the empty string as their name. A lookup by
    // name would find the first one and no other, so they have to be walked as children;
    // cJSON_GetArraySize counts the children of an object too.
    const cJSON* storages = cJSON_GetObjectItem(root, "storageList");
    ASSERT_TRUE(cJSON_IsObject(storages));
    EXPECT_EQ(3, cJSON_GetArraySize(storages));
    for (const cJSON* s = storages->child; s != nullptr; s = s->next) {
        EXPECT_STREQ("", s->string);
    }
    // The version table is written at its full size of 8 although one version is set. The count
    // travels under its own key, so a reader cannot take it from the array length.
    EXPECT_EQ(8, cJSON_GetArraySize(cJSON_GetObjectItem(root, "ppcP2PSupportVersion")));
    cJSON_Delete(root);

    ZorvaRegionDevice back;
    fromJson(text, &back);
    EXPECT_STREQ(d.pcDeviceID, back.pcDeviceID);
    EXPECT_EQ(64u, std::strlen(back.pcDeviceID));
    EXPECT_STREQ(d.pcParentID, back.pcParentID);
    EXPECT_STREQ(d.pcDeviceName, back.pcDeviceName);
    EXPECT_STREQ(d.pcDeviceType, back.pcDeviceType);
    EXPECT_EQ(d.iChannelID, back.iChannelID);
    EXPECT_EQ(d.iPermission, back.iPermission);
    EXPECT_EQ(d.iDeviceStatus, back.iDeviceStatus);
    EXPECT_EQ(d.bMediaEncrypt, back.bMediaEncrypt);
    EXPECT_EQ(d.bAuthEncrypt, back.bAuthEncrypt);
    EXPECT_EQ(d.bMsgPush, back.bMsgPush);
    EXPECT_EQ(d.iPlayback, back.iPlayback);
    EXPECT_EQ(d.iPreview, back.iPreview);
    EXPECT_EQ(d.iDownloadType, back.iDownloadType);
    EXPECT_EQ(0, std::memcmp(d.piExStreams, back.piExStreams, sizeof(d.piExStreams)));
    EXPECT_EQ(d.iExStreamsNum, back.iExStreamsNum);
    // memcmp covers the unused slots and the bytes behind each terminator as well, which works
    // because both sides start from zeroed tables.
    EXPECT_EQ(0, std::memcmp(d.ppcStreamSupportVersion, back.ppcStreamSupportVersion,
                             sizeof(d.ppcStreamSupportVersion)));
    EXPECT_EQ(d.iStreamSupportVersionNum, back.iStreamSupportVersionNum);
    EXPECT_EQ(0, std::memcmp(d.ppcRelaySupportVersion, back.ppcRelaySupportVersion,
                             sizeof(d.ppcRelaySupportVersion)));
    EXPECT_EQ(d.iRelaySupportVersionNum, back.iRelaySupportVersionNum);
    EXPECT_EQ(0, std::memcmp(d.ppcP2PSupportVersion, back.ppcP2PSupportVersion,
                             sizeof(d.ppcP2PSupportVersion)));
    EXPECT_EQ(d.iP2PSupportVersionNum, back.iP2PSupportVersionNum);
    // The count is asserted, not just expected, because the loop dereferences what Get returns for
    // 0 to 2.
    ASSERT_EQ(3, back.storageList.Count());
    for (int i = 0; i < 3; ++i) {
        const ZorvaStorage_s& a = *d.storageList.Get(i);
        const ZorvaStorage_s& b = *back.storageList.Get(i);
        EXPECT_EQ(a.iStorageType, b.iStorageType);
        EXPECT_STREQ(a.pcStorageId, b.pcStorageId);
        EXPECT_STREQ(a.pcStorageName, b.pcStorageName);
        EXPECT_STREQ(a.pcProtocol, b.pcProtocol);
    }
    EXPECT_EQ(d.bMediaEncryptEnable, back.bMediaEncryptEnable);
    EXPECT_STREQ(d.pcUsername, back.pcUsername);
    EXPECT_STREQ("", back.pcPassword);
    // Not part of the form.
    EXPECT_STREQ("", back.regionId);
    EXPECT_STREQ("", back.projectId);
    EXPECT_STREQ("", back.cloudStorageVersion);
    // fill does not touch this flag, so the 1 seen here is what the constructor gives, and reading
    // has left it alone.
    EXPECT_EQ(1, back.cloudStorageEnabled);
}

// Reading: texts are cut to their field (versions to 15 characters), counts come from their
// own keys, non-string version items are skipped, storages are read whatever their member
// names, a missing storage list gives none and a missing key keeps the constructed value.
TEST(ZorvaRegionDeviceTest, ReadingCutsTextsAndTakesCountsFromTheirKeys) {
    const std::string id70(70, 'x');
    // The text goes past several limits at once: a 70-character id, 26 letters for the type, a
    // 20-digit version, ten streams for eight slots, and a relay count of 9 with no relay list.
    // Member "x" in the storage list is a number, not an object, and must not become a storage.
    const std::string text =
        R"({"pcDeviceID":")" + id70 +
        R"(","pcDeviceType":"ABCDEFGHIJKLMNOPQRSTUVWXYZ",)"
        R"("ppcStreamSupportVersion":["12345678901234567890",7,"2.0",null,"3.0"],)"
        R"("iStreamSupportVersionNum":2,"iRelaySupportVersionNum":9,)"
        R"("piExStreams":[1,2,3,4,5,6,7,8,9,10],"iExStreamsNum":3,)"
        R"("storageList":{"first":{"pcStorageId":"s1","iStorageType":4},)"
        R"("":{"pcStorageId":"s2","pcProtocol":"multitrans"},"x":5}})";
    ZorvaRegionDevice d;
    d.iPreview = 42;
    fromJson(text, &d);
    EXPECT_EQ(std::string(64, 'x'), d.pcDeviceID);
    // 19 of the 26 letters survive, A to S, which leaves room for the terminator.
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRS", d.pcDeviceType);
    EXPECT_STREQ("123456789012345", d.ppcStreamSupportVersion[0]);
    // Skipped items leave no gap: 7 and null are passed over, so "2.0", third in the array, lands
    // in slot 1 and "3.0", fifth, in slot 2. Three versions are stored, yet the count below is 2,
    // as its key says.
    EXPECT_STREQ("2.0", d.ppcStreamSupportVersion[1]);
    EXPECT_STREQ("3.0", d.ppcStreamSupportVersion[2]);
    EXPECT_EQ(2, d.iStreamSupportVersionNum);
    // The count is stored as read, though 9 is more than the table's eight slots and no list came
    // with it. Code that loops up to a count therefore has to limit it by the table size as well.
    EXPECT_EQ(9, d.iRelaySupportVersionNum);
    EXPECT_EQ(0, d.iP2PSupportVersionNum);
    EXPECT_EQ(3, d.iExStreamsNum);
    // The eighth of ten numbers sits in the last slot; the 9 and the 10 have no place and are
    // dropped.
    EXPECT_EQ(8, d.piExStreams[7]);
    EXPECT_EQ(42, d.iPreview);
    ASSERT_EQ(2, d.storageList.Count());
    EXPECT_STREQ("s1", d.storageList.Get(0)->pcStorageId);
    EXPECT_EQ(4, d.storageList.Get(0)->iStorageType);
    EXPECT_STREQ("multitrans", d.storageList.Get(1)->pcProtocol);

    ZorvaRegionDevice bare;
    // Reading takes a password that the text does contain, although writing puts an empty one; the
    // two directions differ on purpose of the form.
    fromJson(R"({"pcDeviceID":"a","pcPassword":"kept-from-old-rows"})", &bare);
    EXPECT_EQ(0, bare.storageList.Count());
    EXPECT_STREQ("kept-from-old-rows", bare.pcPassword);
}

// Playback and preview masks, per the requested bits.
TEST(ZorvaRegionDeviceTest, Masks) {
    struct Case {
        int bits;
        int requested;
        int mask;
    };
    // The stored bits and the requested bits are numbered differently: stored 4 answers request 1
    // and stored 2 answers request 2. With 6 stored and 3 requested both match, giving 1 + 2 = 3;
    // with 2 stored and 1 requested nothing matches, giving 0. The two getters follow the same
    // rule, each on its own field.
    const Case cases[] = {{6, 3, 3}, {2, 3, 2}, {2, 1, 0}, {4, 1, 1}, {4, 2, 0}, {0, 3, 0}};
    for (const Case& c : cases) {
        ZorvaRegionDevice d;
        d.iPlayback = c.bits;
        d.iPreview = c.bits;
        EXPECT_EQ(c.mask, d.GetPlaybackMask(c.requested)) << c.bits << "/" << c.requested;
        EXPECT_EQ(c.mask, d.GetPreviewMask(c.requested)) << c.bits << "/" << c.requested;
    }
}

// Version lists compare dotted numbers, so "10.0" is newer than "2.0"; only the counted
// entries take part; each list is checked by its own operation.
TEST(ZorvaRegionDeviceTest, VersionChecksCompareNumbers) {
    struct Case {
        std::vector<const char*> list;
        int count;  // -1: the list's length
        int expected;
    };
    // The result compares the list with "2.0": 1 if it holds something newer, 0 if it reaches just
    // that version, -1 if it falls short or is empty. {"2.0", "3.0"} with a count of 1 gives 0, as
    // "3.0" is not counted. A count of 50 still gives 0 for {"1.9", "2.0"}, so slots without a
    // version do not change the answer.
    const Case cases[] = {{{"1.1", "2.0", "3.0"}, -1, 1},
                          {{"2.0"}, -1, 0},
                          {{"1.1"}, -1, -1},
                          {{"10.0"}, -1, 1},
                          {{"2.0", "3.0"}, 1, 0},
                          {{}, -1, -1},
                          {{"2.0.1"}, -1, 1},
                          {{"1.9", "2.0"}, 50, 0}};
    for (const Case& c : cases) {
        ZorvaRegionDevice d;
        setVersions(d.ppcP2PSupportVersion, &d.iP2PSupportVersionNum, c.list);
        setVersions(d.ppcRelaySupportVersion, &d.iRelaySupportVersionNum, c.list);
        setVersions(d.ppcStreamSupportVersion, &d.iStreamSupportVersionNum, c.list);
        if (c.count >= 0) {
            d.iP2PSupportVersionNum = d.iRelaySupportVersionNum = d.iStreamSupportVersionNum =
                c.count;
        }
        EXPECT_EQ(c.expected, d.CheckP2PSupportVersion("2.0")) << c.list.size();
        EXPECT_EQ(c.expected, d.CheckRelaySupportVersion("2.0")) << c.list.size();
        EXPECT_EQ(c.expected, d.CheckStreamSupportVersion("2.0")) << c.list.size();
    }
    // With the relay list alone filled, the P2P check has to stay at -1; a check reading the wrong
    // table would pass the loop above, where the three lists are equal. A null version also gives
    // -1.
    ZorvaRegionDevice one;
    setVersions(one.ppcRelaySupportVersion, &one.iRelaySupportVersionNum, {"3.0"});
    EXPECT_EQ(-1, one.CheckP2PSupportVersion("2.0"));
    EXPECT_EQ(1, one.CheckRelaySupportVersion("2.0"));
    EXPECT_EQ(-1, one.CheckRelaySupportVersion(nullptr));
}

// The pipe of version 2 needs all three lists non-empty and accepting "2.0"; multitrans is
// asked of the device itself or of one of its storages.
TEST(ZorvaRegionDeviceTest, PipeVersion2AndMultitrans) {
    ZorvaRegionDevice d;
    std::strcpy(d.pcDeviceID, "dev-1");
    setVersions(d.ppcStreamSupportVersion, &d.iStreamSupportVersionNum, {"1.0", "2.0"});
    setVersions(d.ppcRelaySupportVersion, &d.iRelaySupportVersionNum, {"10.0"});
    setVersions(d.ppcP2PSupportVersion, &d.iP2PSupportVersionNum, {"2.0"});
    EXPECT_EQ(1, d.IsPipeVersion2Supported());
    // No storage exists yet, so the answer for the device's own id comes from the device. It turns
    // false together with the pipe check once the relay count is 0.
    EXPECT_TRUE(d.IsMultitransSupported("dev-1"));
    // Setting the count to 0 leaves "10.0" in the table; the list must still be treated as empty.
    d.iRelaySupportVersionNum = 0;
    EXPECT_EQ(0, d.IsPipeVersion2Supported());
    EXPECT_FALSE(d.IsMultitransSupported("dev-1"));
    // The relay list is made usable again first, so that the refusal below can come from the
    // stream list alone, whose "1.0" is older than "2.0".
    d.iRelaySupportVersionNum = 1;
    setVersions(d.ppcStreamSupportVersion, &d.iStreamSupportVersionNum, {"1.0"});
    EXPECT_EQ(0, d.IsPipeVersion2Supported());

    // Two storages share the id "nvr", first with rtsp and later with multitrans. An unknown id
    // and a null id are answered with false.
    addStorage(&d, 2, "nvr", "NVR", "rtsp");
    addStorage(&d, 4, "cloud", "Cloud", "multitrans");
    addStorage(&d, 4, "nvr", "again", "multitrans");
    EXPECT_FALSE(d.IsMultitransSupported("nvr"));  // the first storage of the id decides
    EXPECT_TRUE(d.IsMultitransSupported("cloud"));
    EXPECT_FALSE(d.IsMultitransSupported("elsewhere"));
    EXPECT_FALSE(d.IsMultitransSupported(nullptr));
}

// Cloud storage needs version 1.0 or newer and the flag; storage type 4 and the extra streams
// look only where they should.
TEST(ZorvaRegionDeviceTest, CloudStorageStorageTypeAndExStreams) {
    struct Case {
        const char* version;
        int flag;
        int expected;
    };
    // Numbers are compared part by part: "1.10" counts as minor version 10 and passes, and "10"
    // passes without a dot. "1.0" with the flag at 0 fails, so the version alone is not enough.
    const Case cases[] = {{"0.9", 1, 0}, {"1.0", 1, 1}, {"1.10", 1, 1},
                          {"1.0", 0, 0}, {"", 1, 0},    {"10", 1, 1}};
    for (const Case& c : cases) {
        ZorvaRegionDevice d;
        std::strcpy(d.cloudStorageVersion, c.version);
        d.cloudStorageEnabled = c.flag;
        EXPECT_EQ(c.expected, d.IsCloudStorageSupported()) << c.version << " " << c.flag;
    }

    ZorvaRegionDevice d;
    EXPECT_EQ(0, d.HasStorageType4());
    addStorage(&d, 2, "a", "", "");
    EXPECT_EQ(0, d.HasStorageType4());
    addStorage(&d, 4, "b", "", "");
    EXPECT_EQ(1, d.HasStorageType4());

    d.piExStreams[0] = 5;
    d.piExStreams[1] = 9;
    // Slot 7 is the last of the array, so finding 11 under a count of 100 shows that the search
    // reaches the end, and the miss for 12 that it stops there.
    d.piExStreams[7] = 11;
    d.iExStreamsNum = 1;
    EXPECT_EQ(1, d.HasExStream(5));
    EXPECT_EQ(0, d.HasExStream(9));  // past the count
    d.iExStreamsNum = 100;           // a count past the array reads no further than the array
    EXPECT_EQ(1, d.HasExStream(11));
    EXPECT_EQ(0, d.HasExStream(12));
    // A negative count is treated as an empty list, although 5 is still in slot 0.
    d.iExStreamsNum = -3;
    EXPECT_EQ(0, d.HasExStream(5));
}

// CopyTo copies every field and each storage into a fresh record; the password keeps 63
// characters.
TEST(ZorvaRegionDeviceTest, CopyAndPassword) {
    ZorvaRegionDevice d;
    fill(&d);
    // The constructor sets this flag to 1, so 0 is needed to tell a copied flag from an untouched
    // one.
    d.cloudStorageEnabled = 0;
    ZorvaRegionDevice copy;
    ASSERT_EQ(0, ZorvaRegionDevice::CopyTo(&d, &copy));
    // The JSON text covers the fields of the form, storages included. The password and the fields
    // outside the form do not show in it and are checked one by one below.
    EXPECT_EQ(toJson(d), toJson(copy));
    EXPECT_STREQ("secret", copy.pcPassword);
    EXPECT_STREQ("77", copy.regionId);
    EXPECT_STREQ("p-1", copy.projectId);
    EXPECT_STREQ("1.2", copy.cloudStorageVersion);
    EXPECT_EQ(0, copy.cloudStorageEnabled);
    ASSERT_EQ(3, copy.storageList.Count());
    // The pointers must differ: the copy has storage objects of its own, so changing or destroying
    // one record does not reach into the other.
    EXPECT_NE(d.storageList.Get(0), copy.storageList.Get(0));
    EXPECT_EQ(-1, ZorvaRegionDevice::CopyTo(nullptr, &copy));
    EXPECT_EQ(-1, ZorvaRegionDevice::CopyTo(&d, nullptr));

    const std::string longPassword(100, 'p');
    // The copy still holds "secret" here, so this also shows that a new password replaces the old
    // one. 100 characters are cut to 63, and null clears the field.
    copy.SetPassword(longPassword.c_str());
    EXPECT_EQ(std::string(63, 'p'), copy.pcPassword);
    copy.SetPassword(nullptr);
    EXPECT_STREQ("", copy.pcPassword);
}

// The text form is exactly the JSON form's print, for a full record, a bare one and texts that
// need escapes.
TEST(ZorvaRegionDeviceTest, JsonTextIsTheJsonFormPrinted) {
    ZorvaRegionDevice full;
    fill(&full);
    ZorvaRegionDevice bare;
    ZorvaRegionDevice escaped;
    // The space after \x01 is needed: a hex escape takes in as many hex digits as follow, and the
    // c, a and f of the next word would all be read as part of it. The two bytes at the end are
    // one UTF-8 character.
    std::strcpy(escaped.pcDeviceName, "tab\there \\ \"q\" \x01 caf\xc3\xa9");
    std::strcpy(escaped.pcUsername, "line\nbreak");
    addStorage(&escaped, 2, "id\r", "name/with/slashes", "\x7f");
    for (const ZorvaRegionDevice* d : {&full, &bare, &escaped}) {
        std::string text;
        KXJsonTextWriter writer(&text);
        d->ToJsonText(writer);
        EXPECT_EQ(toJson(*d), text);
    }
}

// Each field takes the first member of its name whatever the letter case, members in any
// order; an int field takes a member of another type as 0, a text field ignores it.
TEST(ZorvaRegionDeviceTest, ReadingTakesTheFirstMemberOfEachName) {
    // The storage list is an array here and an object in the written form; reading accepts both.
    // "PCSTORAGEID" comes before the exactly spelled key and wins, so position decides and not the
    // better match.
    const std::string text =
        R"({"storageList":[{"PCSTORAGEID":"s1","pcStorageId":"s2","istoragetype":3}],)"
        R"("IPERMISSION":5,"iPermission":6,"pcdevicename":"first","pcDeviceName":"second",)"
        R"("iChannelID":"7","pcDeviceType":12,"bMsgPush":true,"iPreview":2.9,)"
        R"("iPlayback":1e12,"iDeviceStatus":-1e12,"pcDeviceID":"id"})";
    ZorvaRegionDevice d;
    // 9 and "kept" are set beforehand to tell two outcomes apart: the text "7" overwrites the int
    // with 0, while the number 12 leaves the text field as it was.
    d.iChannelID = 9;
    std::strcpy(d.pcDeviceType, "kept");
    fromJson(text, &d);
    EXPECT_EQ(5, d.iPermission);
    EXPECT_STREQ("first", d.pcDeviceName);
    EXPECT_STREQ("id", d.pcDeviceID);
    EXPECT_EQ(0, d.iChannelID);
    EXPECT_STREQ("kept", d.pcDeviceType);
    EXPECT_EQ(1, d.bMsgPush);  // cJSON gives true the int 1
    EXPECT_EQ(2, d.iPreview);
    // 1e12 does not fit an int; cJSON holds its integer value at the nearest limit, and the record
    // takes that over. 2.9 above loses its fraction and is not rounded.
    EXPECT_EQ(INT_MAX, d.iPlayback);
    EXPECT_EQ(INT_MIN, d.iDeviceStatus);
    ASSERT_EQ(1, d.storageList.Count());
    EXPECT_STREQ("s1", d.storageList.Get(0)->pcStorageId);
    EXPECT_EQ(3, d.storageList.Get(0)->iStorageType);
}

// Every field of an entry, the password and the storages included, as one text to compare.
std::string everything(const ZorvaRegionDevice& d) {
    std::string text;
    KXJsonTextWriter writer(&text);
    d.ToJsonText(writer);
    // The password and the cloud flag are appended because the JSON text prints the first as empty
    // and lacks the second; without them a difference there would go unseen.
    return text + "|" + d.pcPassword + "|" + std::to_string(d.cloudStorageEnabled);
}

// The list as a JSON reader gives it: one entry per object element, read by FromJson.
std::vector<std::string> readAsJson(const std::string& text) {
    std::vector<std::string> out;
    KXJsonReader reader;
    reader.Parse(text.c_str());
    for (int i = 0; reader.EnterElement(i) != nullptr; ++i) {
        if (cJSON_IsObject(reader.cursor())) {
            ZorvaRegionDevice d;
            d.FromJson(reader);
            out.push_back(everything(d));
        }
        // Leave pairs with the EnterElement of the loop head, so it must also run for elements
        // that are not objects; otherwise the next index would be looked up inside the wrong
        // element.
        reader.Leave();
    }
    return out;
}

// Gives the entries as texts and the verdict through read. A refused text and an empty list both
// yield an empty vector, so callers need the flag to tell them apart.
std::vector<std::string> readAsWritten(const std::string& text, bool* read) {
    KXArrayList<ZorvaRegionDevice> list;
    *read = ZorvaRegionDevice::ReadJsonTextList(text.c_str(), &list);
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i) {
        out.push_back(everything(*list.Get(i)));
    }
    return out;
}

// A list as the writer writes it is read straight into the entries, each exactly as the JSON
// reader reads it; any other text (another order, white space, letter case, an escape or a
// number the writer never makes, a cut or trailing text) is refused whole, for the JSON reader.
TEST(ZorvaRegionDeviceTest, WrittenListsAreReadAsTheJsonReaderReadsThem) {
    ZorvaRegionDevice full;
    fill(&full);
    ZorvaRegionDevice bare;
    ZorvaRegionDevice escaped;
    std::strcpy(escaped.pcDeviceName, "tab\there \\ \"q\" \x01\x1f caf\xc3\xa9 / x");
    // The field is filled up to its last usable character, and the zero of the new record ends it.
    // With the two int limits below, this tests the largest values the direct reader must accept.
    std::memset(escaped.pcUsername, 'u', sizeof(escaped.pcUsername) - 1);
    escaped.iChannelID = INT32_MIN;
    escaped.iPreview = INT32_MAX;
    addStorage(&escaped, -1, "id\r", "", "\x7f");
    std::string list;
    KXJsonTextWriter writer(&list);
    writer.BeginArray();
    for (const ZorvaRegionDevice* d : {&full, &bare, &escaped}) {
        d->ToJsonText(writer);
    }
    writer.EndArray();

    const std::string one = toJson(bare);
    const std::string written[] = {"[]", list, "[" + one + "]"};
    for (const std::string& text : written) {
        bool read = false;
        const std::vector<std::string> entries = readAsWritten(text, &read);
        EXPECT_TRUE(read) << text;
        EXPECT_EQ(entries, readAsJson(text)) << text;
    }
    bool read = false;
    // Comparing the two readers would also succeed if both lost the same entry, so the number of
    // entries is checked on its own.
    ASSERT_EQ(readAsWritten(list, &read).size(), 3u);

    // Changes the first match in a list that is otherwise valid, so a refusal can be blamed on
    // that one change. The check for a match matters: a pattern that is not found returns an empty
    // text, which is refused anyway, and the case would pass without testing its change.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = "[" + one + "]";
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };
    // The cases go from broken brackets and stray spaces, through wrong keys, escapes and value
    // types, to arrays of the wrong length. 2147483648 is one more than an int32_t holds. Most of
    // these are valid JSON that the JSON reader could take, but they differ from what the writer
    // prints.
    const std::string others[] = {
        "",
        "{}",
        "[",
        " []",
        "[] ",
        "[]x",
        list.substr(0, list.size() - 1),
        list.substr(0, list.size() / 2),
        "[" + one + "," + "]",
        "[" + one + " ]",
        "[1]",
        replaced("\"pcDeviceID\"", "\"PCDEVICEID\""),
        replaced("\"pcDeviceID\":\"\",", ""),
        replaced("\"pcParentID\":\"\"", "\"pcParentID\":\"\\u0000\""),
        replaced("\"pcParentID\":\"\"", "\"pcParentID\":\"\\u00e9\""),
        replaced("\"pcParentID\":\"\"", "\"pcParentID\":\"\\x\""),
        replaced("\"pcParentID\":\"\"", "\"pcParentID\":\"a\tb\""),
        replaced("\"pcParentID\":\"\"", "\"pcParentID\":7"),
        replaced("\"iChannelID\":0", "\"iChannelID\":0.5"),
        replaced("\"iChannelID\":0", "\"iChannelID\":1e3"),
        replaced("\"iChannelID\":0", "\"iChannelID\":007"),
        replaced("\"iChannelID\":0", "\"iChannelID\":2147483648"),
        replaced("\"iChannelID\":0", "\"iChannelID\":\"0\""),
        replaced("\"iChannelID\":0", "\"iChannelID\": 0"),
        replaced("\"iChannelID\":0,", "\"iChannelID\":0,\"extra\":1,"),
        replaced("[0,0,0,0,0,0,0,0]", "[0,0,0,0,0,0,0]"),
        replaced("[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]",
                 "[\"\",\"\",\"\",\"\",\"\",\"\",\"\"]"),
        replaced("\"storageList\":{}", "\"storageList\":[]"),
        replaced("\"storageList\":{}", "\"storageList\":{\"\":{}}"),
    };
    for (const std::string& text : others) {
        KXArrayList<ZorvaRegionDevice> devices;
        EXPECT_FALSE(ZorvaRegionDevice::ReadJsonTextList(text.c_str(), &devices)) << text;
        // The list must be empty after a refusal, even if complete entries came before the fault:
        // the text missing just its closing bracket holds three good ones.
        EXPECT_EQ(devices.Count(), 0) << text;
    }
    KXArrayList<ZorvaRegionDevice> devices;
    EXPECT_FALSE(ZorvaRegionDevice::ReadJsonTextList(nullptr, &devices));
    EXPECT_FALSE(ZorvaRegionDevice::ReadJsonTextList("[]", nullptr));
}

}  // namespace
