#include "core/discovery/smartconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

smartconfig_input input(const std::string& ssid, const std::string& password = "",
                        const std::string& code = "", bool option = false) {
    smartconfig_input in{};
    std::snprintf(in.szSsid, sizeof(in.szSsid), "%s", ssid.c_str());
    std::snprintf(in.szPassword, sizeof(in.szPassword), "%s", password.c_str());
    std::snprintf(in.szCode, sizeof(in.szCode), "%s", code.c_str());
    in.iSsidLength = static_cast<int32_t>(ssid.size());
    in.iPasswordLength = static_cast<int32_t>(password.size());
    in.iCodeLength = static_cast<int32_t>(code.size());
    in.option = '0';
    in.iOptionLength = option ? 1 : 0;
    return in;
}

std::vector<int> encode(const smartconfig_input& in, int capacity = SMARTCONFIG_MAX_PACKETS) {
    std::vector<int16_t> out(static_cast<size_t>(capacity) + 8, -7);
    const int n = smartconfig_encode(&in, out.data(), capacity);
    // Nothing is written past the capacity.
    for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) {
        EXPECT_EQ(out[i], -7) << "written past the capacity at " << i;
    }
    if (n < 0) {
        return {};
    }
    return std::vector<int>(out.begin(), out.begin() + n);
}

// What a listening device does: drops sync lengths and group marks, reads each position's
// value back from its length and checks the stream check. The values of positions 4.., or an
// empty list when a length does not belong to its position or the check fails.
std::vector<int> readBack(const std::vector<int>& lengths) {
    std::vector<int> positions;
    for (int length : lengths) {
        if (length >= 301 && length <= 303) {
            continue;
        }
        if (length >= 307 && length < 339) {
            continue;
        }
        positions.push_back(length);
    }
    std::vector<int> values;
    for (size_t k = 0; k < positions.size(); ++k) {
        const int raw = positions[k] - 339;
        if (((raw >> 7) & 7) != static_cast<int>(k & 7)) {
            return {};
        }
        values.push_back((raw & 0x7F) ^ 0x5A ^ (1 << (k & 6)));
    }
    if (values.size() < 4) {
        return {};
    }
    // The stream check over L(0), L(1), four zero bytes and the later lengths.
    std::vector<uint8_t> covered;
    auto le = [&](int v) {
        covered.push_back(static_cast<uint8_t>(v));
        covered.push_back(static_cast<uint8_t>(v >> 8));
    };
    le(positions[0]);
    le(positions[1]);
    covered.insert(covered.end(), 4, 0);
    for (size_t k = 4; k < positions.size(); ++k) {
        le(positions[k]);
    }
    const uint16_t check = smartconfig_crc16(covered.data(), static_cast<int>(covered.size()));
    if (values[2] != ((check >> 7) & 0x7F) || values[3] != (check & 0x7F)) {
        return {};
    }
    const int p = values[0] * 128 + values[1];
    return std::vector<int>(values.begin() + 4, values.begin() + 4 + p);
}

TEST(SmartConfig, FourCharacterSsid) {
    // "abcd" alone: payload 1, 5, 48, 88, 76, 54, 32; 12 sync lengths, four 307, L(0) = 430,
    // L(1) = 559, L(2), L(3), positions 4..7 (the first 926), four 308, positions 8..15.
    const std::vector<int> lengths = encode(input("abcd"));
    ASSERT_EQ(lengths.size(), 36u);
    const std::vector<int> sync = {301, 302, 303, 301, 302, 303, 301, 302, 303, 301, 302, 303};
    EXPECT_EQ(std::vector<int>(lengths.begin(), lengths.begin() + 12), sync);
    EXPECT_EQ(std::vector<int>(lengths.begin() + 12, lengths.begin() + 16),
              std::vector<int>(4, 307));
    EXPECT_EQ(lengths[16], 430);
    EXPECT_EQ(lengths[17], 559);
    EXPECT_EQ(lengths[20], 926);
    EXPECT_EQ(std::vector<int>(lengths.begin() + 24, lengths.begin() + 28),
              std::vector<int>(4, 308));
    for (int k = 0; k < 16; ++k) {
        const int at = 16 + k + (k >= 8 ? 4 : 0);
        EXPECT_EQ((lengths[at] - 339) >> 7, k & 7) << k;
    }
    EXPECT_EQ(readBack(lengths), (std::vector<int>{1, 5, 48, 88, 76, 54, 32}));
}

TEST(SmartConfig, CapacityCountsEveryLength) {
    // The encoder writes 36 lengths for "abcd": a capacity of 35 is refused without writing
    // past it, 36 is enough; null and zero capacity are refused.
    smartconfig_input in = input("abcd");
    EXPECT_TRUE(encode(in, 35).empty());
    EXPECT_EQ(encode(in, 36).size(), 36u);
    EXPECT_TRUE(encode(in, 20).empty());
    int16_t out[4];
    EXPECT_EQ(smartconfig_encode(nullptr, out, 4), -1);
    EXPECT_EQ(smartconfig_encode(&in, nullptr, 4), -1);
    EXPECT_EQ(smartconfig_encode(&in, out, 0), -1);
}

TEST(SmartConfig, ReadsBackWithSyncRunsEveryThirdGroup) {
    // SSID, password, code and option of a real onboarding: the payload reads back, and before
    // every group mark of a group that is a multiple of 3 stand the 12 sync lengths.
    const std::string ssid = "office-network-5g";
    const std::string password = "correct horse battery staple";
    const std::string code = "KX100-11-22-33-44-55000";
    const std::vector<int> lengths = encode(input(ssid, password, code, true));
    ASSERT_FALSE(lengths.empty());
    const std::vector<int> payload = readBack(lengths);
    ASSERT_FALSE(payload.empty());
    std::vector<uint8_t> ssidValues(64), passwordValues(64);
    const int ns = smartconfig_pack7(reinterpret_cast<const uint8_t*>(ssid.data()),
                                     static_cast<int>(ssid.size()), ssidValues.data(), 64);
    const int np = smartconfig_pack7(reinterpret_cast<const uint8_t*>(password.data()),
                                     static_cast<int>(password.size()), passwordValues.data(), 64);
    std::vector<int> expected = {1, ns};
    expected.insert(expected.end(), ssidValues.begin(), ssidValues.begin() + ns);
    expected.push_back(2);
    expected.push_back(np);
    expected.insert(expected.end(), passwordValues.begin(), passwordValues.begin() + np);
    const uint16_t crc = smartconfig_crc16(code.data(), static_cast<int>(code.size()));
    expected.insert(expected.end(), {3, 2, (crc >> 7) & 0xFF, crc & 0x7F, 4, 1, '0'});
    ASSERT_EQ(payload.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Values travel as 7 bits.
        EXPECT_EQ(payload[i], expected[i] & 0x7F) << i;
    }
    int group = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] >= 308 && lengths[i] < 339 && (i == 0 || lengths[i - 1] != lengths[i])) {
            group = lengths[i] - 307;
            if (group % 3 == 0) {
                ASSERT_GE(i, 12u);
                EXPECT_EQ(lengths[i - 12], 301) << "group " << group;
                EXPECT_EQ(lengths[i - 1], 303) << "group " << group;
            } else {
                EXPECT_GE(lengths[i - 1], 339) << "group " << group;
            }
        }
    }
    EXPECT_GE(group, 3);
}

TEST(SmartConfig, SevenBitPackingRoundTrip) {
    // Text to 7-bit values and back; a partial last group is padded with zero bits.
    const std::string text = "Wi-Fi \xC3\xA9t\xC3\xA9";
    uint8_t values[32];
    const int n = smartconfig_pack7(reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<int>(text.size()), values, 32);
    EXPECT_EQ(n, (static_cast<int>(text.size()) * 8 + 6) / 7);
    uint8_t back[32] = {};
    EXPECT_EQ(smartconfig_unpack7(values, n, back, 32), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), text.size()), text);
    EXPECT_EQ(smartconfig_pack7(reinterpret_cast<const uint8_t*>("abcd"), 4, values, 3), 3);
}

}  // namespace
