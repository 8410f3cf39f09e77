#include "net/rtp/kxfecregion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/rtp/kxfeccodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

const FECCODEC& field() {
    static const FECCODEC codec = [] {
        FECCODEC c;
        c.BuildTables();
        return c;
    }();
    return codec;
}

std::vector<FecKernel> availableKernels() {
    std::vector<FecKernel> kernels;
    for (FecKernel kernel :
         {FecKernel::kPlain, FecKernel::kSsse3, FecKernel::kAvx2, FecKernel::kGfni}) {
        if (FecKernelAvailable(kernel)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

std::string kernelName(FecKernel kernel) {
    switch (kernel) {
        case FecKernel::kPlain:
            return "plain";
        case FecKernel::kSsse3:
            return "ssse3";
        case FecKernel::kAvx2:
            return "avx2";
        case FecKernel::kGfni:
            return "gfni";
    }
    return "?";
}

// A block of `length` random bytes at `offset` inside its own allocation that ends with it, so
// that ASan sees any access past the block and the vector kernels run unaligned.
struct Block {
    Bytes storage;
    size_t offset;
    Block(std::mt19937* rng, size_t length, size_t at) : storage(at + length), offset(at) {
        for (uint8_t& b : storage) {
            b = static_cast<uint8_t>((*rng)());
        }
    }
    uint8_t* data() { return storage.data() + offset; }
    Bytes bytes() const {
        return Bytes(storage.begin() + static_cast<long>(offset), storage.end());
    }
};

// Lengths 0 to 70 000: the edges of the 16-, 32- and 64-byte chunks, then random ones.
std::vector<size_t> testLengths(std::mt19937* rng) {
    std::vector<size_t> lengths = {0,  1,  15, 16,  17,  31,  32,  33,   47,    63,
                                   64, 65, 95, 127, 128, 129, 191, 1400, 16384, 70000};
    for (int i = 0; i < 20; ++i) {
        lengths.push_back((*rng)() % 2048);
    }
    for (int i = 0; i < 4; ++i) {
        lengths.push_back((*rng)() % 70001);
    }
    return lengths;
}

// The split tables of every factor give the field's products of every byte.
TEST(FecRegion, NibbleTablesMatchTheFieldProducts) {
    for (int factor = 0; factor < 256; ++factor) {
        uint8_t tables[kFecNibbleTableBytes];
        FecMakeNibbleTables(static_cast<uint8_t>(factor), tables);
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(tables[x & 15] ^ tables[16 + (x >> 4)],
                      field().Multiply(static_cast<uint8_t>(factor), static_cast<uint8_t>(x)))
                << factor << " x " << x;
        }
    }
}

// Every kernel this CPU runs adds factor x src into dst exactly as the field's multiply does, at
// every length and odd alignments, for 0, 1 and random factors; src may be dst itself.
TEST(FecRegion, MulAddMatchesTheReference) {
    std::mt19937 rng(11);
    for (FecKernel kernel : availableKernels()) {
        for (size_t length : testLengths(&rng)) {
            const uint8_t factors[] = {0, 1, static_cast<uint8_t>(rng()), 0x8E};
            for (uint8_t factor : factors) {
                Block src(&rng, length, rng() % 8);
                Block dst(&rng, length, rng() % 8);
                Bytes expected = dst.bytes();
                for (size_t j = 0; j < length; ++j) {
                    expected[j] ^= field().Multiply(factor, src.data()[j]);
                }
                uint8_t tables[kFecNibbleTableBytes];
                FecMakeNibbleTables(factor, tables);
                FecMulAddRegion(kernel, tables, src.data(), dst.data(), length);
                ASSERT_EQ(dst.bytes(), expected)
                    << kernelName(kernel) << " length " << length << " factor " << int(factor);

                // In place: x ^= factor x x.
                Bytes inPlace = src.bytes();
                for (size_t j = 0; j < length; ++j) {
                    inPlace[j] ^= field().Multiply(factor, inPlace[j]);
                }
                FecMulAddRegion(kernel, tables, src.data(), src.data(), length);
                ASSERT_EQ(src.bytes(), inPlace) << kernelName(kernel) << " in place " << length;
            }
        }
    }
}

// Every kernel's dot product equals the sum of the reference products, for 1 to 10 sources and
// 1 to 6 outputs (more than one group of four), unaligned blocks of every test length.
TEST(FecRegion, DotProductMatchesTheReference) {
    std::mt19937 rng(13);
    for (FecKernel kernel : availableKernels()) {
        for (size_t length : testLengths(&rng)) {
            const int32_t sources = 1 + static_cast<int32_t>(rng() % 10);
            const int32_t outputs = 1 + static_cast<int32_t>(rng() % 6);
            std::vector<Block> in;
            std::vector<const uint8_t*> src;
            for (int32_t s = 0; s < sources; ++s) {
                in.emplace_back(&rng, length, rng() % 8);
            }
            for (Block& b : in) {
                src.push_back(b.data());
            }
            Bytes factors(static_cast<size_t>(sources * outputs));
            Bytes tables(factors.size() * kFecNibbleTableBytes);
            for (size_t i = 0; i < factors.size(); ++i) {
                factors[i] = static_cast<uint8_t>(rng());
                FecMakeNibbleTables(factors[i], tables.data() + i * kFecNibbleTableBytes);
            }
            std::vector<Block> out;
            std::vector<uint8_t*> dst;
            for (int32_t o = 0; o < outputs; ++o) {
                out.emplace_back(&rng, length, rng() % 8);
            }
            for (Block& b : out) {
                dst.push_back(b.data());
            }
            FecDotProduct(kernel, tables.data(), sources, outputs, src.data(), dst.data(), length);
            for (int32_t o = 0; o < outputs; ++o) {
                Bytes expected(length, 0);
                for (int32_t s = 0; s < sources; ++s) {
                    const uint8_t factor = factors[static_cast<size_t>(o * sources + s)];
                    for (size_t j = 0; j < length; ++j) {
                        expected[j] ^= field().Multiply(factor, src[static_cast<size_t>(s)][j]);
                    }
                }
                ASSERT_EQ(out[static_cast<size_t>(o)].bytes(), expected)
                    << kernelName(kernel) << " length " << length << " sources " << sources
                    << " output " << o << " of " << outputs;
            }
        }
    }
}

}  // namespace
