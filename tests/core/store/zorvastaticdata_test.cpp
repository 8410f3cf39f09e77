#include "core/store/zorvastaticdata.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "comm/engine/kxwcommunication.h"
#include "core/app/core_fakes.h"
#include "util/net/kxhostinfo.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwmediadefaults.h"

namespace {

// The first ids of a run are only seen in a fresh process: the check runs in a child that the
// test program starts anew.
class ZorvaStaticDataTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In a fresh process the first task ids are 0x01000000 and 0x01000001 and the first broadcast
// id 0xFF000000; the comm ids count on their own, from counter 0 after two task ids.
TEST_F(ZorvaStaticDataTest, FirstIdsOfARun) {
    EXPECT_EXIT(
        {
            uint32_t first = 0;
            uint32_t second = 0;
            coretest::QuickTask a(&first, nullptr);
            coretest::QuickTask b(&second, nullptr);
            const uint32_t broadcast =
                static_cast<uint32_t>(KXWIdGeneratorNext(ZorvaBroadcastIdGenerator()));
            const uint32_t comm = static_cast<uint32_t>(KXWCOMMUNICATION::GenCommID());
            // One bit per id that is not what a fresh run gives.
            const int wrong = (first != 0x01000000u ? 1 : 0) | (second != 0x01000001u ? 2 : 0) |
                              (broadcast != 0xFF000000u ? 4 : 0) |
                              ((comm & 0xFFFFFFu) != 0 ? 8 : 0);
            std::exit(wrong);
        },
        testing::ExitedWithCode(0), "");
}

// Each generator carries its own prefix and counts on its own.
TEST_F(ZorvaStaticDataTest, GeneratorsCarryTheirPrefixes) {
    struct Case {
        KXWIdGenerator* generator;
        uint32_t prefix;
    } const cases[] = {
        {ZorvaTaskIdGenerator(), 0x01},
        {ZorvaBroadcastIdGenerator(), 0xFF},
        {ZorvaPlaybackIdGenerator(), 0x03},
        {ZorvaAlbumIdGenerator(), 0x04},
    };
    for (const Case& c : cases) {
        const uint32_t a = static_cast<uint32_t>(KXWIdGeneratorNext(c.generator));
        const uint32_t b = static_cast<uint32_t>(KXWIdGeneratorNext(c.generator));
        EXPECT_EQ(c.prefix, a >> 24);
        EXPECT_EQ(c.prefix, b >> 24);
        EXPECT_EQ((a + 1) & 0xFFFFFFu, b & 0xFFFFFFu);
    }
    // A task id taken in between moves neither the album's counter nor the comm ids'.
    const int32_t comm = KXWCOMMUNICATION::GenCommID();
    coretest::QuickTask task(nullptr, nullptr);
    EXPECT_EQ(comm + 1, KXWCOMMUNICATION::GenCommID());
    const uint32_t album = static_cast<uint32_t>(KXWIdGeneratorNext(ZorvaAlbumIdGenerator()));
    KXWIdGeneratorNext(ZorvaTaskIdGenerator());
    EXPECT_EQ(album + 1, static_cast<uint32_t>(KXWIdGeneratorNext(ZorvaAlbumIdGenerator())));
}

// The process-wide services exist before main() and the media defaults are set.
TEST_F(ZorvaStaticDataTest, ServicesExistBeforeMain) {
    EXPECT_NE(nullptr, KXHostInfo::Get());
    EXPECT_NE(nullptr, KXSSLContextStore::Get());
    KXWMediaDefaultsEntry entry{};
    EXPECT_EQ(10000, KXWMediaDefaultsGetEntry0(&entry, KXWMediaDefaultsGet()));
    EXPECT_EQ(1, entry.values[0]);
    EXPECT_EQ(10000, KXWMediaDefaultsGetEntry3(&entry, KXWMediaDefaultsGet()));
    EXPECT_STREQ("newDeviceMsg", ZORVA_CLOUD_MESSAGE_KIND_NEW_DEVICE);
}

}  // namespace
