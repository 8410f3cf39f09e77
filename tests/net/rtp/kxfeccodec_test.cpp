#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "net/rtp/kxfeccodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

FECCODEC tables() {
    FECCODEC codec;
    codec.BuildTables();
    return codec;
}

Bytes randomBytes(std::mt19937* rng, size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) {
        x = static_cast<uint8_t>((*rng)() & 0xFF);
    }
    return b;
}

// Blocks of the group as the sender codes them: data blocks zero-padded to the longest, parity
// over the padded data.
std::vector<Bytes> codeGroup(const std::vector<Bytes>& data, int32_t m) {
    const int32_t k = static_cast<int32_t>(data.size());
    size_t longest = 0;
    for (const Bytes& d : data) {
        longest = std::max(longest, d.size());
    }
    FECCODEC codec = tables();
    EXPECT_EQ(codec.Init(k, m, static_cast<int32_t>(longest)), 0);
    std::vector<Bytes> padded(data);
    std::vector<const uint8_t*> in;
    for (Bytes& d : padded) {
        d.resize(longest, 0);
        in.push_back(d.data());
    }
    std::vector<Bytes> parity(static_cast<size_t>(m), Bytes(longest));
    std::vector<uint8_t*> out;
    for (Bytes& p : parity) {
        out.push_back(p.data());
    }
    codec.Encode(in.data(), out.data());
    return parity;
}

// Published values of GF(2^8) with polynomial 0x11D and generator 2 (the field of QR codes).
TEST(FecCodec, TablesMatchPublishedValues) {
    const FECCODEC codec = tables();
    const uint8_t* exp = codec.GetExpTable();
    const int32_t* log = codec.GetLogTable();
    const uint8_t firstPowers[] = {1, 2, 4, 8, 16, 32, 64, 128, 0x1D, 0x3A, 0x74, 0xE8, 0xCD};
    for (size_t i = 0; i < sizeof(firstPowers); ++i) {
        EXPECT_EQ(exp[i], firstPowers[i]) << i;
    }
    EXPECT_EQ(exp[254], 0x8E);
    EXPECT_EQ(exp[255], 0);
    EXPECT_EQ(log[2], 1);
    EXPECT_EQ(log[1], 0);
    EXPECT_EQ(log[0], 255);
    EXPECT_EQ(log[3], 25);
    EXPECT_EQ(codec.Multiply(3, 7), 9);
    EXPECT_EQ(codec.Multiply(0, 7), 0);
    EXPECT_EQ(codec.Multiply(0x80, 2), 0x1D);
}

// Every non-zero element has an inverse and division undoes multiplication for all pairs.
TEST(FecCodec, FieldArithmeticIsConsistent) {
    const FECCODEC codec = tables();
    for (int a = 1; a < 256; ++a) {
        int inverses = 0;
        for (int b = 1; b < 256; ++b) {
            const uint8_t product =
                codec.Multiply(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            ASSERT_NE(product, 0);
            ASSERT_EQ(codec.Divide(product, static_cast<uint8_t>(b)), a);
            ASSERT_EQ(product, codec.Multiply(static_cast<uint8_t>(b), static_cast<uint8_t>(a)));
            inverses += product == 1 ? 1 : 0;
        }
        EXPECT_EQ(inverses, 1) << a;
    }
}

// Inverting random matrices gives M x M^-1 = I; a matrix with two equal rows is singular.
TEST(FecCodec, InvertMatrixRandomAndSingular) {
    const FECCODEC codec = tables();
    std::mt19937 rng(7);
    int inverted = 0;
    for (int round = 0; round < 50; ++round) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 12);
        Bytes m = randomBytes(&rng, static_cast<size_t>(n * n));
        Bytes inv = m;
        if (codec.InvertMatrix(inv.data(), n) != 0) {
            continue;
        }
        ++inverted;
        Bytes product(static_cast<size_t>(n * n), 0);
        codec.MultiplyMatrix(m.data(), inv.data(), product.data(), n, n, n);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                ASSERT_EQ(product[static_cast<size_t>(i * n + j)], i == j ? 1 : 0);
            }
        }
    }
    EXPECT_GT(inverted, 40);
    Bytes singular = {1, 2, 3, 4, 5, 6, 1, 2, 3};
    singular[6] = 4;
    singular[7] = 5;
    singular[8] = 6;
    EXPECT_EQ(codec.InvertMatrix(singular.data(), 3), -1);
    Bytes zero(4, 0);
    EXPECT_EQ(codec.InvertMatrix(zero.data(), 2), -1);
}

// k = 1, m = 1: the generator is [1], the parity equals the data and rebuilds it.
TEST(FecCodec, OneDataOneParity) {
    FECCODEC codec = tables();
    ASSERT_EQ(codec.Init(1, 1, 5), 0);
    EXPECT_EQ(codec.GetGenerator()[0], 1);
    Bytes data = {9, 8, 7, 6, 5};
    Bytes parity(5);
    const uint8_t* in[] = {data.data()};
    uint8_t* out[] = {parity.data()};
    codec.Encode(in, out);
    EXPECT_EQ(parity, data);
    Bytes lost(5, 0xAA);
    uint8_t* dataBlocks[] = {lost.data()};
    const uint8_t* parityBlocks[] = {parity.data()};
    const int32_t present[] = {0, 1};
    ASSERT_EQ(codec.Decode(dataBlocks, parityBlocks, present), 0);
    EXPECT_EQ(lost, data);
}

// Any k of the k + m blocks rebuild the data, for every subset of a few shapes.
TEST(FecCodec, AnyKOfNRebuildsTheData) {
    struct Shape {
        int32_t k, m;
    };
    const Shape shapes[] = {{2, 1}, {4, 2}, {5, 3}, {8, 2}, {3, 4}};
    std::mt19937 rng(11);
    for (const Shape& shape : shapes) {
        const int32_t n = shape.k + shape.m;
        std::vector<Bytes> data;
        for (int32_t t = 0; t < shape.k; ++t) {
            data.push_back(randomBytes(&rng, 32));
        }
        const std::vector<Bytes> parity = codeGroup(data, shape.m);
        FECCODEC codec = tables();
        ASSERT_EQ(codec.Init(shape.k, shape.m, 32), 0);
        int subsets = 0;
        for (uint32_t mask = 0; mask < (1u << n); ++mask) {
            if (__builtin_popcount(mask) != shape.k) {
                continue;
            }
            ++subsets;
            std::vector<Bytes> work(data);
            std::vector<uint8_t*> dataBlocks;
            std::vector<int32_t> present(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                present[static_cast<size_t>(i)] = (mask >> i) & 1;
            }
            for (int32_t t = 0; t < shape.k; ++t) {
                if (!present[static_cast<size_t>(t)]) {
                    std::fill(work[static_cast<size_t>(t)].begin(),
                              work[static_cast<size_t>(t)].end(), 0x5A);
                }
                dataBlocks.push_back(work[static_cast<size_t>(t)].data());
            }
            std::vector<const uint8_t*> parityBlocks;
            for (const Bytes& p : parity) {
                parityBlocks.push_back(p.data());
            }
            ASSERT_EQ(codec.Decode(dataBlocks.data(), parityBlocks.data(), present.data()), 0);
            ASSERT_EQ(work, data) << "k=" << shape.k << " m=" << shape.m << " mask=" << mask;
        }
        EXPECT_GT(subsets, 0);
    }
}

// Shapes beyond the limits of a group are refused by Init.
TEST(FecCodec, InitRejectsShapesBeyondTheLimits) {
    struct Case {
        int32_t k, m, length, result;
    };
    const Case cases[] = {{0, 1, 1, -1},     {-1, 1, 1, -1},   {1, -1, 1, -1}, {128, 129, 1, -1},
                          {100, 129, 1, -1}, {200, 57, 1, -1}, {4, 2, 0, -1},  {128, 128, 1, 0},
                          {255, 1, 1, 0},    {1, 0, 1, 0}};
    for (const Case& c : cases) {
        FECCODEC codec = tables();
        EXPECT_EQ(codec.Init(c.k, c.m, c.length), c.result) << c.k << "," << c.m;
    }
}

// k = 4, m = 2 with data blocks 1 and 3 lost: the two parity positions come back as data 1
// and 3, in that order.
TEST(FecGroupCoder, LostBlocksReturnAtTheParityPositions) {
    std::mt19937 rng(3);
    std::vector<Bytes> data;
    for (int i = 0; i < 4; ++i) {
        data.push_back(randomBytes(&rng, 40));
    }
    std::vector<Bytes> parity = codeGroup(data, 2);
    // Stored in arrival order: data 2, parity 4, data 0, parity 5.
    std::vector<Bytes> stored = {data[2], parity[0], data[0], parity[1]};
    std::vector<uint8_t*> blocks;
    for (Bytes& b : stored) {
        blocks.push_back(b.data());
    }
    const int32_t lengths[] = {40, 40, 40, 40};
    const int32_t indices[] = {2, 4, 0, 5};
    FECGROUPCODER coder;
    coder.Create();
    ASSERT_EQ(coder.DecodeGroup(blocks.data(), lengths, indices, 4, 4, 2, 40), 0);
    EXPECT_EQ(stored[1], data[1]);
    EXPECT_EQ(stored[3], data[3]);
    EXPECT_EQ(stored[0], data[2]);
    EXPECT_EQ(stored[2], data[0]);
    coder.Release();
}

// Blocks of 100, 60 and 80 bytes: shorter blocks count as zero and the rebuilt block comes
// back with the longest length; a shorter parity block is never written past its end.
TEST(FecGroupCoder, UnequalLengthsAreZeroPadded) {
    std::mt19937 rng(5);
    const std::vector<Bytes> data = {randomBytes(&rng, 100), randomBytes(&rng, 60),
                                     randomBytes(&rng, 80)};
    std::vector<Bytes> parity = codeGroup(data, 1);
    ASSERT_EQ(parity[0].size(), 100u);
    std::vector<Bytes> stored = {data[0], parity[0], data[2]};
    std::vector<uint8_t*> blocks = {stored[0].data(), stored[1].data(), stored[2].data()};
    const int32_t lengths[] = {100, 100, 80};
    const int32_t indices[] = {0, 3, 2};
    FECGROUPCODER coder;
    coder.Create();
    ASSERT_EQ(coder.DecodeGroup(blocks.data(), lengths, indices, 3, 3, 1, 100), 0);
    Bytes expected = data[1];
    expected.resize(100, 0);
    EXPECT_EQ(stored[1], expected);

    // The same group with a parity block cut to 30 bytes (exactly sized, so ASan sees any
    // write past it): only those 30 bytes are rebuilt.
    Bytes shortParity(parity[0].begin(), parity[0].begin() + 30);
    Bytes first = data[0];
    Bytes third = data[2];
    std::vector<uint8_t*> blocks2 = {first.data(), shortParity.data(), third.data()};
    const int32_t lengths2[] = {100, 30, 80};
    ASSERT_EQ(coder.DecodeGroup(blocks2.data(), lengths2, indices, 3, 3, 1, 100), 0);
    EXPECT_TRUE(std::equal(shortParity.begin(), shortParity.end(), data[1].begin()));
}

// Random groups (k up to 12, m up to 4, data blocks of 0 to 2 000 bytes, any blocks lost, the
// received ones in random order at odd addresses): the group decoder rebuilds every lost block
// as the data zero-padded to the longest, and leaves the received data blocks as they were.
TEST(FecGroupCoder, RandomGroupsRebuildTheirData) {
    std::mt19937 rng(21);
    FECGROUPCODER coder;
    coder.Create();
    for (int round = 0; round < 200; ++round) {
        const int32_t k = 1 + static_cast<int32_t>(rng() % 12);
        const int32_t m = 1 + static_cast<int32_t>(rng() % 4);
        std::vector<Bytes> data;
        int32_t longest = 0;
        for (int32_t i = 0; i < k; ++i) {
            // Mostly full-size blocks, as a video frame's packets are, and some short ones.
            const size_t n = rng() % 4 == 0 ? rng() % 2001 : 1400;
            data.push_back(randomBytes(&rng, n));
            longest = std::max(longest, static_cast<int32_t>(n));
        }
        const std::vector<Bytes> parity = codeGroup(data, m);
        // k of the k + m blocks arrive, in random order.
        std::vector<int32_t> order(static_cast<size_t>(k + m));
        for (int32_t i = 0; i < k + m; ++i) {
            order[static_cast<size_t>(i)] = i;
        }
        std::shuffle(order.begin(), order.end(), rng);
        order.resize(static_cast<size_t>(k));
        std::vector<Bytes> stored;
        std::vector<size_t> offsets;
        std::vector<int32_t> lengths;
        for (int32_t index : order) {
            const Bytes& block = index < k ? data[static_cast<size_t>(index)]
                                           : parity[static_cast<size_t>(index - k)];
            const size_t offset = rng() % 8;
            Bytes b(offset, 0);
            b.insert(b.end(), block.begin(), block.end());
            stored.push_back(std::move(b));
            offsets.push_back(offset);
            lengths.push_back(static_cast<int32_t>(block.size()));
        }
        std::vector<uint8_t*> blocks;
        for (size_t s = 0; s < stored.size(); ++s) {
            blocks.push_back(stored[s].data() + offsets[s]);
        }
        ASSERT_EQ(coder.DecodeGroup(blocks.data(), lengths.data(), order.data(), k, k, m, longest),
                  0);
        std::vector<int32_t> missing;
        for (int32_t d = 0; d < k; ++d) {
            if (std::find(order.begin(), order.end(), d) == order.end()) {
                missing.push_back(d);
            }
        }
        size_t n = 0;
        for (size_t s = 0; s < order.size(); ++s) {
            const Bytes got(stored[s].begin() + static_cast<long>(offsets[s]), stored[s].end());
            if (order[s] < k) {
                EXPECT_EQ(got, data[static_cast<size_t>(order[s])]) << round;
                continue;
            }
            Bytes expected = data[static_cast<size_t>(missing[n++])];
            expected.resize(static_cast<size_t>(longest), 0);
            EXPECT_EQ(got, expected) << "round " << round << " k " << k << " m " << m;
        }
        EXPECT_EQ(n, missing.size());
    }
    coder.Release();
}

// A group whose blocks are all empty decodes to nothing and writes nothing.
TEST(FecGroupCoder, EmptyBlocksDecodeToNothing) {
    uint8_t untouched = 0x5A;
    uint8_t* blocks[] = {&untouched, &untouched};
    const int32_t lengths[] = {0, 0};
    const int32_t indices[] = {0, 2};
    FECGROUPCODER coder;
    coder.Create();
    EXPECT_EQ(coder.DecodeGroup(blocks, lengths, indices, 2, 2, 1, 0), 0);
    EXPECT_EQ(untouched, 0x5A);
    coder.Release();
}

// Malformed group descriptions are refused and leave every block as it was.
TEST(FecGroupCoder, RejectsMalformedGroups) {
    struct Case {
        const char* name;
        int32_t k, m, count;
        std::vector<int32_t> indices;
    };
    const Case cases[] = {
        {"k = 0", 0, 2, 2, {0, 1}},
        {"m above 128", 2, 129, 2, {0, 2}},
        {"k + m above 256", 200, 60, 200, {}},
        {"index = k + m", 2, 1, 2, {0, 3}},
        {"negative index", 2, 1, 2, {-1, 2}},
        {"index repeated", 2, 1, 2, {2, 2}},
        {"fewer blocks than k", 3, 1, 2, {0, 3}},
    };
    for (const Case& c : cases) {
        const int32_t n = std::max(c.count, 1);
        std::vector<Bytes> stored(static_cast<size_t>(n), Bytes(8, 0x11));
        std::vector<uint8_t*> blocks;
        std::vector<int32_t> lengths(static_cast<size_t>(n), 8);
        std::vector<int32_t> indices = c.indices;
        for (int32_t i = 0; i < n; ++i) {
            blocks.push_back(stored[static_cast<size_t>(i)].data());
            if (static_cast<int32_t>(indices.size()) <= i) {
                indices.push_back(i);
            }
        }
        FECGROUPCODER coder;
        coder.Create();
        EXPECT_EQ(
            coder.DecodeGroup(blocks.data(), lengths.data(), indices.data(), c.count, c.k, c.m, 8),
            -1)
            << c.name;
        for (const Bytes& b : stored) {
            EXPECT_EQ(b, Bytes(8, 0x11)) << c.name;
        }
    }
}

// The sender's FEC packets round-trip: header fields, data blocks with their lengths, and two
// lost packets rebuilt from the parity packets; the group id grows per group.
TEST(FecGroupCoder, EncodeGroupRoundTrip) {
    std::mt19937 rng(9);
    std::vector<Bytes> packets = {randomBytes(&rng, 50), randomBytes(&rng, 120),
                                  randomBytes(&rng, 20), randomBytes(&rng, 77)};
    std::vector<const uint8_t*> in;
    std::vector<int32_t> lengths;
    for (const Bytes& p : packets) {
        in.push_back(p.data());
        lengths.push_back(static_cast<int32_t>(p.size()));
    }
    FECGROUPCODER sender;
    sender.Create();
    sender.groupCounter = 0x01020304;
    std::vector<Bytes> out;
    ASSERT_EQ(sender.EncodeGroup(in.data(), lengths.data(), 4, 2, &out), 0);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(sender.groupCounter, 0x01020305);
    for (size_t i = 0; i < out.size(); ++i) {
        const Bytes expectedHeader = {0xFE, 1, 2, 3, 4, 4, 2, static_cast<uint8_t>(i)};
        EXPECT_TRUE(std::equal(expectedHeader.begin(), expectedHeader.end(), out[i].begin()));
    }
    EXPECT_EQ(out[1][8], 0);
    EXPECT_EQ(out[1][9], 120);
    EXPECT_EQ(out[4].size(), 8u + 122u);

    // Lose data packets 0 and 2; the receiver keeps the bodies from offset 8.
    const size_t order[] = {5, 1, 3, 4};
    std::vector<Bytes> bodies;
    std::vector<int32_t> blockLengths, indices;
    int32_t longest = 0;
    for (size_t i : order) {
        bodies.emplace_back(out[i].begin() + 8, out[i].end());
        blockLengths.push_back(static_cast<int32_t>(bodies.back().size()));
        indices.push_back(static_cast<int32_t>(i));
        longest = std::max(longest, blockLengths.back());
    }
    std::vector<uint8_t*> blocks;
    for (Bytes& b : bodies) {
        blocks.push_back(b.data());
    }
    FECGROUPCODER receiver;
    receiver.Create();
    ASSERT_EQ(
        receiver.DecodeGroup(blocks.data(), blockLengths.data(), indices.data(), 4, 4, 2, longest),
        0);
    for (int lost = 0; lost < 2; ++lost) {
        const Bytes& block = bodies[lost == 0 ? 0 : 3];
        const Bytes& original = packets[lost == 0 ? 0 : 2];
        const int32_t length = (block[0] << 8) | block[1];
        ASSERT_EQ(length, static_cast<int32_t>(original.size()));
        EXPECT_TRUE(std::equal(original.begin(), original.end(), block.begin() + 2));
    }
    EXPECT_EQ(sender.EncodeGroup(in.data(), lengths.data(), 200, 57, &out), -1);
    EXPECT_EQ(sender.EncodeGroup(in.data(), lengths.data(), 4, 129, &out), -1);
}

}  // namespace
