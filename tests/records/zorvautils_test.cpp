/*
 * Checks the shared helpers for error codes, MAC and QR texts, device types, versions, waiting on
 * a message queue and RSA encryption. The text and code helpers are run through tables of inputs
 * and expected results, with refused forms beside accepted ones. The waiting tests use a fixture
 * that makes a queue for each test; messages are put in first and then fetched by id through Wait
 * or WaitResult on the same thread. The encryption test sends a text through the store key pair
 * and back, then tries inputs that must fail.
 */
#include "records/zorvautils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/zorvaresultmessage.h"
#include "support/log_capture.h"

namespace {

// A pair of input and expected result, used for the three error layers and again for the discovery
// kinds.
struct CodeCase {
    int from;
    int to;
};

// Every row of the comm, device and submit code tables, and codes outside them.
TEST(ZorvaUtilsTest, MapsCodesOfEveryLayer) {
    // Codes without a row of their own, such as -7, -3 and the positive 5, fall back to -1.
    const CodeCase comm[] = {{0, 0},    {-1, -1}, {-2, -2}, {-5, -15},
                             {-6, -16}, {-7, -1}, {-3, -1}, {5, -1}};
    for (const CodeCase& c : comm) {
        EXPECT_EQ(c.to, ZorvaUtils::MapCommError(c.from)) << "comm " << c.from;
    }
    // The same number means different things per layer: -5 becomes -19 here but -15 in the comm
    // table, and -3 stays -3 here but becomes -1 there. A code must go through the mapper of the
    // layer it came from.
    const CodeCase device[] = {{0, 0},    {-2, -3},  {-3, -3},   {-4, -17}, {-5, -19}, {-7, -24},
                               {-8, -25}, {-9, -15}, {-13, -32}, {-1, -1},  {-6, -1},  {7, -1}};
    for (const CodeCase& c : device) {
        EXPECT_EQ(c.to, ZorvaUtils::MapDeviceError(c.from)) << "device " << c.from;
    }
    const CodeCase submit[] = {{0, 0}, {-1, -1}, {-2, -4}, {-3, -3}, {-5, -1}, {1, -1}};
    for (const CodeCase& c : submit) {
        EXPECT_EQ(c.to, ZorvaUtils::MapSubmitError(c.from)) << "submit " << c.from;
    }
}

struct MacCase {
    const char* text;
    // 0 is the expected value for a refused text. The accepted form is six pairs of hex digits
    // with one '-' or ':' between pairs, and the two separators may be mixed in one text.
    uint64_t value;
};

// MAC texts in both separators and either case, and the forms that are refused.
TEST(ZorvaUtilsTest, ParsesMacTexts) {
    const MacCase cases[] = {
        {"AA-BB-CC-DD-EE-FF", 0xAABBCCDDEEFFull},
        {"aa:bb:cc:dd:ee:ff", 0xAABBCCDDEEFFull},
        {"00-11:22-33:44-ab", 0x0011223344ABull},
        {"A-BB-CC-DD-EE-FF", 0},
        {"AA-BB-CC-DD-EE", 0},
        {"AA-BB-CC-DD-EE-FF-00", 0},
        {"AA-BB-CC-DD-EE-F", 0},
        {"AA-BB-CC-DD-EE-FFF", 0},
        {"AAA-BB-CC-DD-EE-FF", 0},
        {"AA-BB-CC-DD-EE-FG", 0},
        {"AA BB CC DD EE FF", 0},
        {"AA--BB-CC-DD-EE-FF", 0},
        {"AA-BB-CC-DD-EE-FF-", 0},
        {"AABBCCDDEEFF", 0},
        {"", 0},
    };
    for (const MacCase& c : cases) {
        EXPECT_EQ(c.value, ZorvaUtils::ParseMac(c.text)) << c.text;
    }
    EXPECT_EQ(0u, ZorvaUtils::ParseMac(nullptr));
}

// FormatMac writes upper-case pairs, most significant byte first, and reads back with ParseMac.
TEST(ZorvaUtilsTest, FormatsMacAndReadsItBack) {
    // The buffer has to hold 17 characters, six pairs and five dashes, plus the terminator.
    char text[ZORVA_MAC_TEXT_SIZE];
    ASSERT_EQ(0, ZorvaUtils::FormatMac(text, 0x0011223344ABull));
    EXPECT_STREQ("00-11-22-33-44-AB", text);
    ASSERT_EQ(0, ZorvaUtils::FormatMac(text, 0xFFEEDDCCBBAAull));
    EXPECT_EQ(0xFFEEDDCCBBAAull, ZorvaUtils::ParseMac(text));
    EXPECT_EQ(-1, ZorvaUtils::FormatMac(nullptr, 1));
}

// A text with the expected readings. Counting from 0, "KX1" takes positions 0 to 2 and the 16
// letters 3 to 18, so "KX1ABCDEFGHIJKLMNOP0A50" has '0' at 19, 'A' at 20 and '5' at 21.
struct QrCase {
    const char* text;
    // 0 means the text is a device code and -1 that it is not. Texts of 22 or 24 characters and
    // the prefix "KX2" are refused, and then the other readers give -1 too.
    int isCode;
    // Taken from the character at position 19: '0' to '8' give their own number, while '9' and 'X'
    // give -1 although the text is still a valid code. A caller therefore cannot read -1 as "not a
    // code".
    int type;
    int deviceClass;
    int group;
    // Follows the character at position 21 and is sensitive to case: 'A' gives 0 but 'a' gives 1.
    // '0' there gives -1, again in a valid code.
    int flag;
    int vendor;
};

// Each reader of the device QR code, by the characters at positions 19, 20 and 21.
TEST(ZorvaUtilsTest, ReadsDeviceQrCodes) {
    //                         0123456789012345678901 2
    const QrCase cases[] = {
        {"KX1ABCDEFGHIJKLMNOP6000", 0, 6, 1, 0, -1, 1},
        {"KX1ABCDEFGHIJKLMNOP8010", 0, 8, 3, 0, 0, 1},
        {"KX1ABCDEFGHIJKLMNOP7030", 0, 7, 4, 0, 1, 1},
        {"KX1ABCDEFGHIJKLMNOP0A50", 0, 0, 1, 1, 0, 1},
        {"KX1ABCDEFGHIJKLMNOP1B70", 0, 1, 1, 1, 1, 1},
        {"KX1ABCDEFGHIJKLMNOP2090", 0, 2, 0, 2, 0, 1},
        {"KX1ABCDEFGHIJKLMNOP30A0", 0, 3, 0, 2, 0, 1},
        {"KX1ABCDEFGHIJKLMNOP40C0", 0, 4, 0, 2, 1, 1},
        {"KX1ABCDEFGHIJKLMNOP50D0", 0, 5, 0, 0, 1, 1},
        {"KX1ABCDEFGHIJKLMNOP90Z0", 0, -1, 0, -1, 1, 1},
        {"KX1ABCDEFGHIJKLMNOPX0a0", 0, -1, 0, -1, 1, 1},
        {"KX1ABCDEFGHIJKLMNOP600", -1, -1, -1, -1, -1, -1},
        {"KX1ABCDEFGHIJKLMNOP60000", -1, -1, -1, -1, -1, -1},
        {"KX2ABCDEFGHIJKLMNOP6000", -1, -1, -1, -1, -1, -1},
        {"", -1, -1, -1, -1, -1, -1},
    };
    for (const QrCase& c : cases) {
        EXPECT_EQ(c.isCode, ZorvaUtils::IsDeviceQRCode(c.text)) << c.text;
        EXPECT_EQ(c.type, ZorvaUtils::QRCodeGetDeviceType(c.text)) << c.text;
        EXPECT_EQ(c.deviceClass, ZorvaUtils::QRCodeGetDeviceClass(c.text)) << c.text;
        EXPECT_EQ(c.group, ZorvaUtils::QRCodeGetFeatureGroup(c.text)) << c.text;
        EXPECT_EQ(c.flag, ZorvaUtils::QRCodeGetFeatureFlag(c.text)) << c.text;
        EXPECT_EQ(c.vendor, ZorvaUtils::QRCodeGetVendor(c.text)) << c.text;
    }
    EXPECT_EQ(-1, ZorvaUtils::IsDeviceQRCode(nullptr));
}

// QR texts made from 16- and 17-character ids are device QR codes of 23 characters.
TEST(ZorvaUtilsTest, MakesQrCodesOfBothIdLengths) {
    // The text is "KX1", the id and zeros up to 23 characters: 3 + 16 + 4 for the shorter id and 3
    // + 17 + 3 for the longer one.
    struct Case {
        const char* id;
        const char* text;
    } const cases[] = {
        {"0123456789ABCDEF", "KX10123456789ABCDEF0000"},
        {"0123456789ABCDEFG", "KX10123456789ABCDEFG000"},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(23, ZorvaUtils::MakeQRCode(out, c.id, sizeof(out))) << c.id;
        EXPECT_STREQ(c.text, out);
        EXPECT_EQ(0, ZorvaUtils::IsDeviceQRCode(out));
    }
    // An output too small for the text is refused and left empty, never overrun.
    char small[23];
    // 23 bytes hold the characters but not the terminator, so the smallest buffer that works has
    // 24.
    EXPECT_EQ(-1, ZorvaUtils::MakeQRCode(small, "0123456789ABCDEF", sizeof(small)));
    EXPECT_STREQ("", small);
    EXPECT_EQ(-1, ZorvaUtils::MakeQRCode(nullptr, "x", 10));
}

// Device type names, discovery kinds and the split of type codes.
TEST(ZorvaUtilsTest, TranslatesDeviceTypes) {
    EXPECT_EQ(0, ZorvaUtils::DeviceTypeFromString("SurveillanceCamera"));
    EXPECT_EQ(1, ZorvaUtils::DeviceTypeFromString("NETWORKVIDEORECORDER"));
    EXPECT_EQ(-1, ZorvaUtils::DeviceTypeFromString("camera"));
    EXPECT_EQ(-1, ZorvaUtils::DeviceTypeFromString(nullptr));
    const CodeCase kinds[] = {{5, 0}, {15, 0}, {6, 1}, {16, 1}, {0, -1}, {7, -1}, {-1, -1}};
    for (const CodeCase& c : kinds) {
        EXPECT_EQ(c.to, ZorvaUtils::DeviceTypeFromDiscoveryKind(c.from)) << c.from;
    }
    struct Split {
        int code;
        int deviceClass;
        int deviceType;
    } const splits[] = {{0, 0, 0}, {1, 1, 1}, {3, 1, 3}, {4, 0, 4}, {2, -1, -1}, {-1, -1, -1}};
    for (const Split& s : splits) {
        // 99 is a value the split does not give, so it shows that both outputs are written. The
        // call returns 0 even for the unknown code 2; the -1 in both outputs is the sole sign of
        // it.
        int deviceClass = 99;
        int deviceType = 99;
        EXPECT_EQ(0, ZorvaUtils::SplitDeviceType(&deviceClass, &deviceType, s.code));
        EXPECT_EQ(s.deviceClass, deviceClass) << s.code;
        EXPECT_EQ(s.deviceType, deviceType) << s.code;
    }
    // Parts compare as numbers, so 10 is newer than 9, and a version that goes on after an equal
    // start is newer than the shorter one.
    EXPECT_EQ(1, ZorvaUtils::CompareVersions("1.2.10", "1.2.9"));
    EXPECT_EQ(-1, ZorvaUtils::CompareVersions("1.2", "1.2.1"));
    EXPECT_EQ(0, ZorvaUtils::CompareVersions("3.0.1", "3.0.1"));
}

// Gives each test a new queue and destroys it afterwards, so messages left unread by one test
// cannot satisfy a wait in another.
class ZorvaUtilsWaitTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, KXWMsgQueueInit(1, 1, 8, 32, &queue_)); }
    void TearDown() override { KXWMsgQueueDestroy(&queue_); }
    // Queues one message. Its length leaves out the terminator, so readers must build their text
    // from iDataLen; the text itself has to fit into the record's data, which is not checked here.
    void post(int32_t id, int32_t code, int32_t peer, const char* text = "") {
        KXWMsgRecord record{};
        record.msg.iID = id;
        record.msg.iParam0 = code;
        record.msg.iParam1 = peer;
        record.msg.iDataLen = static_cast<int32_t>(std::strlen(text));
        std::memcpy(record.data, text, std::strlen(text));
        ASSERT_EQ(0, KXWMsgQueuePut(&record.msg, &queue_));
    }
    KXWMsgQueue queue_{};
};

// With 0 and 1 polls a miss gives -2 and leaves the buffer as it was; only 1 poll logs the
// timeout line.
TEST_F(ZorvaUtilsWaitTest, MissesWithZeroAndOnePoll) {
    struct Case {
        int polls;
        bool logsTimeout;
    } const cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        // The capture is created inside the loop, so a timeout line from one case cannot count for
        // the next.
        testenv::LogCapture log;
        KXWLogSetModule(1, ZORVA_LOG_MODULE);
        KXWLogSetLevel(3);
        ZorvaResultMessage message{};
        // A marker that must survive the miss: a failed wait does not clear or half fill the
        // caller's buffer.
        message.msg.iID = 77;
        EXPECT_EQ(-2, ZorvaUtils::Wait(5, c.polls, &message.msg, &queue_)) << c.polls;
        EXPECT_EQ(77, message.msg.iID);
        EXPECT_EQ(c.logsTimeout, log.contains("ZorvaUtils::Wait for result timeout")) << c.polls;
    }
}

// A message is found by its id out of order and removed; the older one stays for its reader.
TEST_F(ZorvaUtilsWaitTest, TakesTheMessageOfTheId) {
    post(1, 0, 0, "first");
    post(2, -5, 0, "second");
    ZorvaResultMessage message{};
    ASSERT_EQ(0, ZorvaUtils::Wait(2, 0, &message.msg, &queue_));
    EXPECT_EQ(-5, message.msg.iParam0);
    EXPECT_EQ(std::string("second"), std::string(message.data, message.msg.iDataLen));
    // The message was removed by the first wait, so asking for the same id again misses.
    EXPECT_EQ(-2, ZorvaUtils::Wait(2, 0, &message.msg, &queue_));
    ASSERT_EQ(0, ZorvaUtils::Wait(1, 3, &message.msg, &queue_));
    EXPECT_EQ(std::string("first"), std::string(message.data, message.msg.iDataLen));
}

// WaitResult maps the engine code and turns a peer code on success into -10.
TEST_F(ZorvaUtilsWaitTest, WaitResultMapsCommCodes) {
    struct Case {
        int code;
        int peer;
        int result;
    } const cases[] = {{0, 0, 0},   {0, -80125, -10}, {-5, 0, -15},  {-6, 0, -16},
                       {-2, 0, -2}, {-7, 0, -1},      {-5, 404, -15}};
    int32_t id = 100;
    for (const Case& c : cases) {
        post(id, c.code, c.peer);
        ZorvaResultMessage message{};
        // 1234 is no peer code of the table, so the check below proves that the peer is handed out
        // in each case, including those where the engine code decides the result.
        int peer = 1234;
        EXPECT_EQ(c.result, ZorvaUtils::WaitResult(&peer, id, 0, &message.msg, &queue_))
            << c.code << "/" << c.peer;
        EXPECT_EQ(c.peer, peer);
        ++id;
    }
    // On a miss no message brings a peer code, and the old 55 must be replaced by 0 so that it is
    // not taken for a fresh one.
    int peer = 55;
    ZorvaResultMessage message{};
    EXPECT_EQ(-2, ZorvaUtils::WaitResult(&peer, 999, 0, &message.msg, &queue_));
    EXPECT_EQ(0, peer);
    EXPECT_EQ(-1, ZorvaUtils::Wait(1, 0, &message.msg, nullptr));
}

// The RSA helpers refuse what the key cannot take and round-trip through the store key pair.
TEST(ZorvaUtilsTest, CredentialHelpersRoundTripAndRefuseBadInput) {
    const std::string secret = "password-of-the-login-history";
    char cipher[ZORVA_RSA_TEXT_SIZE] = {};
    // 172 is the base64 length of a 128-byte RSA block: 43 groups of 4 characters. The terminator
    // is not counted, which the strlen check confirms.
    ASSERT_EQ(172,
              ZorvaUtils::EncryptForStore(secret.data(), static_cast<int>(secret.size()), cipher));
    EXPECT_EQ(172u, std::strlen(cipher));
    unsigned char plain[128] = {};
    ASSERT_EQ(static_cast<int>(secret.size()), ZorvaUtils::DecryptFromStore(cipher, 172, plain));
    // The decrypted bytes are turned into a string by their length, as the returned count is what
    // marks their end.
    EXPECT_EQ(secret, std::string(reinterpret_cast<char*>(plain), secret.size()));

    char a[ZORVA_RSA_TEXT_SIZE] = {};
    char b[ZORVA_RSA_TEXT_SIZE] = {};
    EXPECT_EQ(172, ZorvaUtils::EncryptWithBindKeyA("abc", 3, a));
    EXPECT_EQ(172, ZorvaUtils::EncryptWithBindKeyB("abc", 3, b));
    // A binding key is not the store key: the store's private half cannot open it.
    EXPECT_EQ(-1, ZorvaUtils::DecryptFromStore(a, 172, plain));

    // 128 bytes less the 11 that PKCS #1 v1.5 padding needs leave 117, so 118 is one too many. The
    // refusal must come before the output is written, as must the one for an empty input.
    const std::string tooLong(118, 'x');
    char untouched[ZORVA_RSA_TEXT_SIZE] = "unchanged";
    EXPECT_EQ(-1, ZorvaUtils::EncryptForStore(tooLong.data(), 118, untouched));
    EXPECT_STREQ("unchanged", untouched);
    EXPECT_EQ(-1, ZorvaUtils::EncryptForStore("x", 0, untouched));
    EXPECT_EQ(-1, ZorvaUtils::DecryptFromStore("not base64 at all!", 18, plain));
}

}  // namespace
