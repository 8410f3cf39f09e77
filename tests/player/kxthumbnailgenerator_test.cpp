#include "player/kxthumbnailgenerator.h"

#include <gtest/gtest.h>

// The media type of a file name, tested on substrings in a fixed order.
namespace {

TEST(ThumbnailGeneratorTest, MediaTypeOfANameTestsItsSubstringsInOrder) {
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {
        {"clip.ts", 1}, {"clip.mpg", 1},        {"clip.mp4", 2},    {"record.mp4.a", 2},
        {"sound.a", 3}, {"video.v", 3},         {"picture.jpg", 0}, {"", 0},
        {nullptr, 0},   {"dir.ts/clip.mp4", 1}, {"clip.TS", 0},     {"x.avi", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(KXThumbnailGenerator::GetMediaType(c.name), c.type);
    }
}

// A new generator is ready, with the 10 s job limit; the limit is a setting.
TEST(ThumbnailGeneratorTest, StartsReadyWithTheDefaultJobLimit) {
    KXThumbnailGenerator generator;
    EXPECT_EQ(generator.IsReady(), 1);
    EXPECT_EQ(generator.GetJobLimit(), 10000);
    generator.SetJobLimit(2500);
    EXPECT_EQ(generator.GetJobLimit(), 2500);
}

}  // namespace
