// The digest a download takes beside itself on its own thread, against the one-call MD5 of the
// same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/tasks/zorvadownloaddigest.h"
#include "support/eventually.h"
#include "util/crypto/kxwmd5.h"

namespace {

std::string bytesOf(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) % 256);
    }
    return bytes;
}

std::string md5Of(const std::string& bytes) {
    char hex[33] = {};
    EXPECT_EQ(0, KXWMd5Hex(bytes.data(), static_cast<int>(bytes.size()), hex));
    return hex;
}

// Feeds the bytes as a download does, in pieces of at most `piece` bytes: a piece that finds no
// room waits until the digest thread gives blocks back, as the next executor pass would.
std::string digestInPieces(const std::string& bytes, int32_t piece) {
    ZorvaDownloadDigest digest;
    for (size_t at = 0; at < bytes.size();) {
        const auto length = static_cast<int32_t>(std::min<size_t>(piece, bytes.size() - at));
        if (!testenv::eventually([&] { return digest.HasRoom(length); })) {
            ADD_FAILURE() << "no room at " << at;
            return "";
        }
        if (!digest.Add(bytes.data() + at, length)) {
            ADD_FAILURE() << "refused at " << at;
            return "";
        }
        at += static_cast<size_t>(length);
    }
    char hex[33] = {};
    EXPECT_FALSE(digest.Result(hex)) << "a result before Finish";
    digest.Finish();
    EXPECT_TRUE(testenv::eventually([&] { return digest.Result(hex); }));
    char again[33] = {};
    EXPECT_TRUE(digest.Result(again));
    EXPECT_STREQ(hex, again);
    return hex;
}

// Sizes around the 256 KiB block and the 64-byte MD5 block, and one of 20 MiB that outruns the
// most blocks that may be out, fed in ring-sized, odd and single-block pieces: each digest is
// the one of the whole text.
TEST(ZorvaDownloadDigest, MatchesTheDigestOfTheWhole) {
    struct Row {
        size_t size;
        int32_t piece;
    };
    const Row rows[] = {
        {0, 8191},       {1, 8191},         {63, 8191},        {64, 8191},
        {262143, 8191},  {262144, 8191},    {262145, 8191},    {300007, 1},
        {3000017, 4097}, {3000017, 262144}, {20u << 20, 8191}, {20u << 20, 262144},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " bytes in pieces of " + std::to_string(row.piece));
        const std::string bytes = bytesOf(row.size);
        EXPECT_EQ(md5Of(bytes), digestInPieces(bytes, row.piece));
    }
}

// A digest dropped in the middle of a download stops its thread and frees its blocks (the
// sanitizer build sees a leak or a thread left running).
TEST(ZorvaDownloadDigest, DroppedWhileHashing) {
    const std::string bytes = bytesOf(4u << 20);
    for (int round = 0; round < 8; ++round) {
        ZorvaDownloadDigest digest;
        for (size_t at = 0; at < bytes.size() && digest.HasRoom(8191); at += 8191) {
            ASSERT_TRUE(digest.Add(bytes.data() + at, static_cast<int32_t>(std::min<size_t>(
                                                          8191, bytes.size() - at))));
        }
        if (round % 2 == 1) {
            digest.Finish();
        }
    }
}

// More than one block at once is refused without taking anything.
TEST(ZorvaDownloadDigest, RefusesMoreThanABlock) {
    ZorvaDownloadDigest digest;
    const std::string bytes = bytesOf(262145);
    EXPECT_FALSE(digest.HasRoom(262145));
    EXPECT_FALSE(digest.Add(bytes.data(), 262145));
    digest.Finish();
    char hex[33] = {};
    ASSERT_TRUE(testenv::eventually([&] { return digest.Result(hex); }));
    EXPECT_EQ(md5Of(""), hex);
}

}  // namespace
