/*
 * Checks how the multi-source rewrites announcements from its inner sources, and how it takes
 * sources in and reports their failure. The first test calls the static renumbering on hand-made
 * messages, so it needs no source; the second uses paths that do not exist, so starting leads
 * straight to the failure path.
 */
#include "player/io/kxplayermultidatasource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "player/io/kxplayerdatasourcefile.h"

// The renumbering of inner announcements: the program number inside a stream information is
// found from the sections present and rewritten only when the payload holds it.
namespace {

TEST(MultiSourceRenumber, StaysInsideThePayload) {
    struct Row {
        const char* name;
        uint32_t id;
        int32_t param;
        int32_t length;
        int32_t at;  // where the number is rewritten; -1 nowhere
    };
    // Offsets add up from the sections flagged in param: 8 bytes of codecs and 4 of mask put the
    // number at 12, so a length of 16 holds it and 14 does not. A list has its count first and is
    // rewritten only if it names one program. A length beyond the payload array must not hide a
    // number that lies inside it.
    const Row rows[] = {
        {"codecs, mask, program", 14, 0x02 | 0x08 | 0x80, 16, 12},
        {"with duration and audio", 14, 0x02 | 0x08 | 0x10 | 0x20 | 0x80, 36, 32},
        {"program cut off", 14, 0x02 | 0x08 | 0x80, 14, -1},
        {"every section, short payload", 14, 0xFF, 40, -1},
        {"every section", 14, 0xFF, 72, 68},
        {"no program section", 14, 0x02 | 0x08, 12, -1},
        {"list of one", 15, 0, 8, 4},
        {"list of two", 15, 0, 12, -1},
        {"list without its number", 15, 0, 4, -1},
        {"another message", 13, 0x80, 16, -1},
        {"length beyond the payload", 14, 0xFF, 100000, 68},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, row.id, 1, row.param, 9, 0);
        std::memset(msg.payload, 0xAB, sizeof(msg.payload));
        msg.length = row.length;
        if (row.id == 15) {
            const uint8_t count = row.length == 12 ? 2 : 1;
            msg.payload[0] = msg.payload[1] = msg.payload[2] = 0;
            msg.payload[3] = count;
        }
        // The copy receives only the four expected bytes, so comparing whole payloads also catches
        // a stray write elsewhere.
        KXPlayerMsg before = msg;
        KXPlayerMultiDataSource::Renumber(&msg, 7);
        if (row.at >= 0) {
            const uint8_t seven[4] = {0, 0, 0, 7};
            EXPECT_EQ(std::memcmp(msg.payload + row.at, seven, 4), 0);
            std::memcpy(before.payload + row.at, seven, 4);
        }
        EXPECT_EQ(std::memcmp(msg.payload, before.payload, sizeof(msg.payload)), 0);
        // The type of a stream information changes even when its payload is too short to hold the
        // number.
        EXPECT_EQ(msg.type, row.id == 14 ? 7 : 9);
    }
}

TEST(MultiSource, SourcesAndTheirOutputs) {
    KXPlayerMultiDataSource multi;
    EXPECT_EQ(multi.sourceKind, kKXSourceKindMulti);
    EXPECT_EQ(multi.AddSource(nullptr), -1);
    auto* full = new KXPlayerDataSourceFile("file:///nowhere/a.ts", 0);
    full->outputs[0].used = 1;
    full->outputs[1].used = 1;
    EXPECT_EQ(multi.AddSource(full), -1);  // no free primary output
    // A refused source still belongs to the caller; the accepted one below is not deleted here.
    delete full;
    auto* inner = new KXPlayerDataSourceFile("file:///nowhere/a.ts", 0);
    ASSERT_EQ(multi.AddSource(inner), 0);
    EXPECT_EQ(multi.AddSource(inner), -1);  // once only
    EXPECT_EQ(inner->outputs[0].used, 1);
    EXPECT_EQ(inner->outputs[0].outputId, 0);
    ASSERT_NE(inner->outputs[0].ring, nullptr);
    EXPECT_EQ(multi.GetSourceCount(), 1);
    // The inner failure is the multi-source's own, with every inner output released.
    multi.Start(-1, -1, 0, 0, nullptr, 0);
    int work = 0;
    EXPECT_EQ(multi.Process(&work), kKXSourceNotFound);
    EXPECT_EQ(inner->outputs[0].used, 0);
    KXPlayerMultiDataSource empty;
    empty.Start(-1, -1, 0, 0, nullptr, 0);
    // Without a source there is nothing to play, and Process reports -1.
    EXPECT_EQ(empty.Process(&work), -1);
}

}  // namespace
