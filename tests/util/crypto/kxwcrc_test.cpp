#include "util/crypto/kxwcrc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "util/crypto/kxwcrc32kernel.h"

namespace {

// Bit-at-a-time forms of the two algorithms, straight from their definitions, as an
// independent reference for the table-driven code.
uint16_t bitwiseCrc16Arc(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
    }
    return crc;
}

uint32_t bitwiseCrc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

TEST(KxwCrcTest, CheckValues) {
    // The published check values over "123456789", and the values of empty input.
    EXPECT_EQ(0xBB3D, KXWCrc16("123456789", 9));
    EXPECT_EQ(0xCBF43926u, KXWCrc32("123456789", 9));
    EXPECT_EQ(0, KXWCrc16("", 0));
    EXPECT_EQ(0u, KXWCrc32("", 0));
    EXPECT_EQ(0, KXWCrc16(nullptr, 5));
    EXPECT_EQ(0u, KXWCrc32(nullptr, 5));
}

TEST(KxwCrcTest, TablesMatchTheBitwiseDefinitions) {
    // Random buffers give the same CRCs as the bit-at-a-time forms.
    std::mt19937 random(802);
    for (int length = 1; length < 300; length += 7) {
        std::string data(length, '\0');
        for (char& c : data) {
            c = static_cast<char>(random());
        }
        EXPECT_EQ(bitwiseCrc16Arc(data), KXWCrc16(data.data(), length)) << length;
        EXPECT_EQ(bitwiseCrc32(data), KXWCrc32(data.data(), length)) << length;
    }
}

TEST(KxwCrcTest, Crc16AnyStartLengthAndSplit) {
    // Eight bytes a round and a byte-wise tail: every start offset, length and split point
    // around those boundaries gives the bit-at-a-time CRC.
    std::mt19937 random(1616);
    std::string buffer(96, '\0');
    for (char& c : buffer) {
        c = static_cast<char>(random());
    }
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; length + start <= 80; ++length) {
            const std::string piece = buffer.substr(start, length);
            const uint16_t expected = bitwiseCrc16Arc(piece);
            EXPECT_EQ(expected, KXWCrc16(piece.data(), static_cast<int>(length)))
                << start << " " << length;
            for (size_t split = 0; split <= length; split += 3) {
                uint16_t state = 0;
                KXWCrc16Reset(&state);
                KXWCrc16Update(&state, buffer.data() + start, static_cast<int>(split));
                KXWCrc16Update(&state, buffer.data() + start + split,
                               static_cast<int>(length - split));
                EXPECT_EQ(expected, KXWCrc16Get(&state)) << start << " " << length << " " << split;
            }
        }
    }
}

TEST(KxwCrcTest, LongCrc16MatchesTheBitwiseForm) {
    // Buffers long enough for the folding kernels (64-byte and 256-byte blocks, and a 16-byte
    // and byte-wise tail) give the bit-at-a-time CRC at every alignment, whole and split where
    // a block edge falls inside a piece.
    std::mt19937 random(4096);
    std::string pool(70000 + 16, '\0');
    for (char& c : pool) {
        c = static_cast<char>(random());
    }
    std::vector<size_t> lengths = {64,  65,  127, 128, 255, 256, 257, 271,  319,  320,
                                   321, 511, 512, 513, 575, 576, 767, 1000, 4099, 70000};
    for (int i = 0; i < 20; ++i) {
        lengths.push_back(64 + random() % 69937);
    }
    for (size_t length : lengths) {
        for (size_t offset = 0; offset < 16; offset += (length > 1000 ? 7 : 1)) {
            const std::string piece = pool.substr(offset, length);
            const uint16_t expected = bitwiseCrc16Arc(piece);
            EXPECT_EQ(expected, KXWCrc16(piece.data(), static_cast<int>(length)))
                << length << " " << offset;
            const size_t split = length / 3;
            uint16_t state = 0;
            KXWCrc16Reset(&state);
            KXWCrc16Update(&state, piece.data(), static_cast<int>(split));
            KXWCrc16Update(&state, piece.data() + split, static_cast<int>(length - split));
            EXPECT_EQ(expected, KXWCrc16Get(&state)) << length << " " << offset << " split";
        }
    }
}

TEST(KxwCrcTest, IncrementalCrc16EqualsOneShot) {
    // Reset, Update over pieces, Get gives the one-shot CRC; a null state is ignored.
    const std::string data = "The stream service checks every record with CRC-16";
    for (size_t split = 0; split <= data.size(); split += 5) {
        uint16_t state = 0x1234;
        ASSERT_EQ(0, KXWCrc16Reset(&state));
        EXPECT_EQ(0, KXWCrc16Get(&state));
        KXWCrc16Update(&state, data.data(), static_cast<int>(split));
        KXWCrc16Update(&state, data.data() + split, static_cast<int>(data.size() - split));
        EXPECT_EQ(KXWCrc16(data.data(), static_cast<int>(data.size())), KXWCrc16Get(&state));
    }
    EXPECT_EQ(-1, KXWCrc16Reset(nullptr));
    KXWCrc16Update(nullptr, "x", 1);
    EXPECT_EQ(0, KXWCrc16Get(nullptr));
}

TEST(KxwCrcTest, EveryKernelMatchesZlib) {
    // Every way of computing CRC-32 (512-bit and 128-bit folding, slicing by 8, a byte at a
    // time) gives zlib's value on random lengths from 0 to 70 000 bytes starting at every
    // alignment; the lengths around 16, 64 and 256 bytes cross the folding kernels' block edges.
    std::mt19937 random(2026);
    std::vector<unsigned char> pool(70000 + 64);
    for (unsigned char& b : pool) {
        b = static_cast<unsigned char>(random());
    }
    std::vector<size_t> lengths = {0,   1,   7,   8,   9,   15,  16,  17,  63,  64,   65,
                                   79,  80,  127, 128, 129, 255, 256, 257, 271, 319,  320,
                                   321, 511, 512, 513, 527, 575, 576, 767, 768, 70000};
    for (int i = 0; i < 60; ++i) {
        lengths.push_back(random() % 70001);
    }
    for (size_t length : lengths) {
        for (size_t offset = 0; offset < 16; offset += (length > 1000 ? 5 : 1)) {
            // A buffer that ends with the data, so that ASan sees any read past it.
            const std::vector<unsigned char> buffer(
                pool.begin(), pool.begin() + static_cast<long>(offset + length));
            const unsigned char* data = buffer.data() + offset;
            const uint32_t expected = static_cast<uint32_t>(
                crc32(0L, length > 0 ? data : nullptr, static_cast<uInt>(length)));
            for (KXWCrc32Kernel kernel : {KXWCrc32Kernel::kWideFolding, KXWCrc32Kernel::kFolding,
                                          KXWCrc32Kernel::kSlicing, KXWCrc32Kernel::kBytewise}) {
                EXPECT_EQ(expected, KXWCrc32WithKernel(kernel, data, length))
                    << "length " << length << " offset " << offset << " kernel "
                    << static_cast<int>(kernel);
            }
        }
    }
}

}  // namespace
