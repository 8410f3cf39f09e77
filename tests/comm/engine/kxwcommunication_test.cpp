/*
 * Exercises the value side of a communication context without sending anything: names are looked
 * up in a small schema held in memory, and values are checked, stored under a comm id and read
 * back. Setters write to the request store, the fixture's reply step moves those values to the
 * response store, and the getters read from there. Since values belong to a comm id, the tests
 * take a new id where one case must not touch another. The checks can also run alone, without an
 * id, and then hand back a message text.
 */
#include "comm/engine/kxwcommunication.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/engine/schema_records.h"
#include "support/log_capture.h"

namespace {

class CommContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        schema_ = commtest::records(commtest::deviceSchema());
        messages_ = commtest::records(commtest::deviceMessages(), 512);
        // The load has to succeed before Init, which is given a pointer to config_. A failed
        // ASSERT in SetUp makes gtest skip the test body, so the tests use comm_ without a null
        // check.
        ASSERT_EQ(config_.LoadFromMemory(schema_.data(), messages_.data(), 256, 512), 0);
        comm_ = std::make_unique<KXWCOMMUNICATION>();
        ASSERT_EQ(comm_->Init(&config_, "127.0.0.1", 9, ""), 0);
    }
    // Moves the request values of a comm id into the response store, as a reply would.
    void reply(int id) {
        CommValuePage& from = comm_->m_requestValues;
        // The request store stays locked for the whole walk, since slots are read and released
        // while the iterator is still in use.
        from.Lock();
        CommValueIter iter = from.IterInit();
        for (CommValueSlot* s = CommValuePage::IterCurrent(&iter); s != nullptr;
             CommValuePage::IterNext(&iter), s = CommValuePage::IterCurrent(&iter)) {
            if (s->iCommID != id) {
                continue;
            }
            // The tag is rebuilt with its instance suffix and subkey index as well as the four tag
            // numbers, so array elements keep their position in the response store.
            const CommTag tag{s->aiTag[0], s->aiTag[1],       s->aiTag[2],         s->aiTag[3],
                              s->aiTag[4], s->instanceSuffix, s->subkeyInstanceIdx};
            const CommEntry* entry = nullptr;
            comm_->GetEntryByTag(&entry, &tag);
            // The entry's type decides where the slot's value is read from: text for C, the long
            // member for L and M, the int member for the rest.
            if (entry->iType == KXWCOMM_ENTRY_TYPE_C) {
                comm_->m_responseValues.SetString(id, CommValuePage::SlotText(s), &tag);
            } else if (entry->iType == KXWCOMM_ENTRY_TYPE_L ||
                       entry->iType == KXWCOMM_ENTRY_TYPE_M) {
                comm_->m_responseValues.SetLong(id, s->value.l, &tag);
            } else {
                comm_->m_responseValues.SetInt(id, s->value.i, &tag);
            }
            CommValuePage::ReleaseSlot(s);
        }
        from.Unlock();
    }
    std::vector<char> schema_;
    std::vector<char> messages_;
    CommConfig config_;
    std::unique_ptr<KXWCOMMUNICATION> comm_;
};

}  // namespace

// Unknown names store nothing; a wrong type gives -5; a failed check drops the comm id's values.
TEST_F(CommContextTest, SetterLookupsTypesAndDrop) {
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_GT(id, 0);
    EXPECT_EQ(comm_->SetIntValue(id, 1, "level", "nocomm"), -1);
    EXPECT_EQ(comm_->SetIntValueInGroup(id, 1, "channel", "nogroup", "system"), -1);
    EXPECT_EQ(comm_->SetIntValueInGroup(id, 1, "nokey", "basic", "system"), -1);
    EXPECT_EQ(comm_->m_requestValues.GetCommIndex(id), -1);
    // The setter has to match the entry type exactly: level takes an int but no long or text, and
    // mac takes a long but no int.
    EXPECT_EQ(comm_->SetIntValue(id, 1, "name", "system"), -5);
    EXPECT_EQ(comm_->SetLongValue(id, 1, "level", "system"), -5);
    EXPECT_EQ(comm_->SetStringValue(id, "x", "level", "system"), -5);
    EXPECT_EQ(comm_->SetIntValue(id, 1, "mac", "system"), -5);
    EXPECT_EQ(comm_->SetIntValue(id, 5, "level", "system"), 0);
    EXPECT_EQ(comm_->SetStringValueInGroup(id, "cam", "dev_name", "basic", "system"), 0);
    EXPECT_EQ(comm_->SetLongValue(id, -5000000000LL, "big", "system"), 0);
    EXPECT_EQ(comm_->SetLongValue(id, 0x112233445566LL, "mac", "system"), 0);
    EXPECT_EQ(comm_->m_requestValues.GetCommIndex(id), 0);
    // Channel 65 fails its check with -2 and takes the four values stored above with it: the index
    // goes from 0 back to -1. After a refusal a caller has to set the values again.
    EXPECT_EQ(comm_->SetIntValueInGroup(id, 65, "channel", "basic", "system"), -2);
    EXPECT_EQ(comm_->m_requestValues.GetCommIndex(id), -1);
}

// Int, bool, enum and address checks, each with an accepting and a refusing case.
TEST_F(CommContextTest, IntChecks) {
    struct Case {
        const char* key;
        const char* group;
        const char* comm;
        uint32_t value;
        int expected;
    };
    const Case cases[] = {
        {"level", nullptr, "system", 10, 0},
        {"level", nullptr, "system", 11, -2},
        {"enabled", "basic", "system", 1, 0},
        {"enabled", "basic", "system", 2, -2},
        {"enabled", "basic", "system", 0xFFFFFFFF, -2},
        {"mode", nullptr, "system", 2, 0},
        {"mode", nullptr, "system", 3, -2},
        {"ip", "lan", "network", 0xC0A80102, 0},
        {"ip", "lan", "network", 0x7F000001, -2},
        {"ip", "lan", "network", 0, -15},
        {"ip", "lan", "network", 0xE0000001, -13},
        {"ip", "lan", "network", 0xF0000001, -14},
        {"gateway", "lan", "network", 0, 0},
        {"gateway", "lan", "network", 0x7F000001, -2},
        {"gateway", "lan", "network", 0xEF000001, -13},
        {"mask", "lan", "network", 0xFFFFFF00, 0},
        {"mask", "lan", "network", 0xFF00FF00, -2},
        {"mask", "lan", "network", 0, -15},
        {"any", "lan", "network", 0, 0},
    };
    for (const Case& c : cases) {
        const int id = KXWCOMMUNICATION::GenCommID();
        // The setter takes an int, so 0xFFFFFFFF arrives as -1; the enabled key refuses it, as it
        // accepts more than just "not zero" would check.
        const int value = static_cast<int>(c.value);
        const int result = c.group == nullptr
                               ? comm_->SetIntValue(id, value, c.key, c.comm)
                               : comm_->SetIntValueInGroup(id, value, c.key, c.group, c.comm);
        EXPECT_EQ(result, c.expected) << c.key << " " << c.value;
    }
    // The check calls return the same codes as the setters, here -13 again for a multicast ip, but
    // need no comm id. The message buffer may be null, as the last call shows.
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    EXPECT_EQ(
        comm_->CheckIntValueInGroup(static_cast<int>(0xE0000001), "ip", "lan", "network", text),
        -13);
    EXPECT_STREQ(text, "Multicast address");
    EXPECT_EQ(comm_->CheckIntValueOfKey(20, "level", "system", text), -2);
    EXPECT_STREQ(text, "Level out of range");
    EXPECT_EQ(comm_->CheckLongValueOfKey(1LL << 40, "mac", "system", nullptr), 0);
}

// The text rules: passwords, names, e-mail/mobile, digit strings, code points.
TEST_F(CommContextTest, StringChecks) {
    struct Case {
        const char* key;
        std::string value;
        // Zero and positive results both mean accepted. A positive one also tells what kind of
        // text was found, such as 1 for an e-mail address and 2 for a mobile number under n2, so
        // comparing with 0 alone would reject good values.
        int expected;
    };
    // Length and content fail differently: for n7, A with eight digits passes, one digit fewer
    // gives -3, one more gives -4, and a leading B gives -2. Under n6 a three-byte UTF-8 character
    // passes and a four-byte one gives -2. The literal with \x01 is split because the d, e and f
    // after it would otherwise be read as more hex digits.
    const Case cases[] = {
        {"pw1", "abcd1234", 4},
        {"pw1", "abc", -3},
        {"pw1", "abcdefgh", 5},
        {"pw1",
         "abc\x01"
         "defgh",
         -2},
        {"pw2", "ab cd1234", -2},
        {"pw2", "Abcd1234!x", 3},
        {"pw3", " anything ", 0},
        {"pw4", "abc", -3},
        {"pw4", "abcdefg", -9},
        {"pw4", "abcdef12", 4},
        {"pw4", "", -7},
        {"n1", "   ", -2},
        {"n1", " a ", 0},
        {"n2", "user@example.com", 1},
        {"n2", "13812345678", 2},
        {"n2", "user", -6},
        {"n2", "us er", -2},
        {"n3", "a-b-1", 0},
        {"n3", "a_b", -2},
        {"n4", "ab12", 0},
        {"n4", "ab-1", -2},
        {"n5", "  ", -8},
        {"n5", "x", 0},
        {"n6", "\xe4\xb8\xad", 0},
        {"n6", "\xf0\x9f\x98\x80", -2},
        {"n6", std::string(300, 'a'), -4},
        {"n7", "A12345678", 0},
        {"n7", "A1234567", -3},
        {"n7", "A123456789", -4},
        {"n7", "B12345678", -2},
        {"n8", "010-1234567", 2},
        {"n8", "abc", -2},
        {"n9", "\xe4\xb8\xad\xe6\x96\x87", 0},
        {"n9", "a b", -2},
        {"n9", "123456789", -4},
        {"dig", "0123", 0},
        {"dig", "12a", -2},
    };
    for (const Case& c : cases) {
        const int id = KXWCOMMUNICATION::GenCommID();
        EXPECT_EQ(comm_->SetStringValueInGroup(id, c.value.c_str(), c.key, "account", "user"),
                  c.expected)
            << c.key << " [" << c.value << "]";
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(comm_->SetStringValueInGroup(id, "", "dev_name", "basic", "system"), -7);
    EXPECT_EQ(comm_->SetStringValueInGroup(id, std::string(17, 'a').c_str(), "dev_name", "basic",
                                           "system"),
              -4);
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    EXPECT_EQ(comm_->CheckValue("abc", "pw1", "account", "user", text), -3);
    EXPECT_STREQ(text, "Password too short");
    EXPECT_EQ(comm_->CheckValueOfKey("", "name", "system", text), -7);
}

// A refused password never reaches the log.
TEST_F(CommContextTest, SecretsAreNotLogged) {
    // Capture, level and module are set up before the refused call so that the refusal is logged
    // at all. The last check proves that it was; otherwise an empty log would pass too.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(comm_->SetStringValueInGroup(id,
                                           "sec\x01"
                                           "ret99",
                                           "pw1", "account", "user"),
              -2);
    EXPECT_FALSE(log.contains("ret99"));
    EXPECT_TRUE(log.contains("password type1 invalid"));
}

// Every getter form reads its value once; counts and instance lists walk the response store.
TEST_F(CommContextTest, GettersAndCounts) {
    const int id = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(comm_->SetIntValue(id, 7, "level", "system"), 0);
    ASSERT_EQ(comm_->SetStringValue(id, "front", "name", "system"), 0);
    ASSERT_EQ(comm_->SetLongValue(id, 1LL << 40, "big", "system"), 0);
    ASSERT_EQ(comm_->SetIntValueAt(id, 3, 0, "id", "list", "system"), 0);
    ASSERT_EQ(comm_->SetIntValueAt(id, 4, 1, "id", "list", "system"), 0);
    ASSERT_EQ(comm_->SetStringValueInGroupArray(id, "a", 1, 0, "tags", "list", "system"), 0);
    ASSERT_EQ(comm_->SetStringValueInGroupArray(id, "b", 1, 1, "tags", "list", "system"), 0);
    // Element 0 of level is stored beside the plain value 7, which is why GetArrayCount finds 2
    // below.
    ASSERT_EQ(comm_->SetIntArrayValue(id, 2, 0, "level", "system"), 0);
    reply(id);
    EXPECT_EQ(comm_->GetInstanceCount("id", "list", id, "system"), 2);
    EXPECT_EQ(comm_->GetArrayCountAt(1, "tags", "list", id, nullptr), 2);
    EXPECT_EQ(comm_->GetArrayCount("level", id, nullptr), 2);
    // The count goes in as the room in the list and comes out as the number written: two instances
    // exist, but only one fits here.
    int list[1] = {-1};
    int count = 1;
    EXPECT_EQ(comm_->GetInstanceList(&count, list, "id", "list", id, nullptr), 0);
    EXPECT_EQ(count, 1);
    int value = 0;
    EXPECT_EQ(comm_->GetIntValue(&value, "level", id, nullptr), 0);
    EXPECT_EQ(value, 7);
    // The first read used up the value, so the second finds nothing. For the same reason the
    // counts are taken before the reads.
    EXPECT_EQ(comm_->GetIntValue(&value, "level", id, nullptr), -1);
    EXPECT_EQ(comm_->GetIntArrayValue(&value, 0, "level", id, "system"), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(comm_->GetIntValueInGroupArray(&value, -1, 1, "id", "list", id, "system"), 0);
    EXPECT_EQ(value, 4);
    char text[64] = "";
    EXPECT_EQ(comm_->GetStringValueInGroupArray(text, 1, 1, "tags", "list", id, "system"), 0);
    EXPECT_STREQ(text, "b");
    char small[3] = "";
    // "front" needs six bytes with its terminating zero and only three are there, so the read
    // fails. The text is not kept for a second try: the next read, into a larger buffer, gives -1
    // too.
    EXPECT_EQ(
        comm_->GetStringValueBounded(small, sizeof(small), -1, -1, "name", nullptr, id, "system"),
        -1);
    EXPECT_EQ(comm_->GetStringValue(text, "name", id, "system"), -1);
    int64_t big = 0;
    EXPECT_EQ(comm_->GetLongValue(&big, "big", id, nullptr), 0);
    EXPECT_EQ(big, 1LL << 40);
    const int unknown = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(comm_->GetIntValue(&value, "level", unknown, nullptr), -1);
}

// Configuration: text setters refuse null and over-long texts; display names and maximums.
TEST_F(CommContextTest, Configuration) {
    EXPECT_EQ(comm_->SetToken(nullptr), -1);
    // A token of KXWCOMM_TOKEN_SIZE characters leaves no room for the terminating zero and is
    // refused, while the over-long extra query below is cut to 2048 characters and still returns
    // 0.
    EXPECT_EQ(comm_->SetToken(std::string(KXWCOMM_TOKEN_SIZE, 't').c_str()), -1);
    EXPECT_EQ(comm_->SetToken("abc"), 0);
    char text[KXWCOMM_EXTRA_QUERY_CHARS + 1] = "";
    EXPECT_EQ(comm_->GetToken(text), 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(comm_->SetNumericToken(-1), -1);
    EXPECT_EQ(comm_->SetNumericToken(42), 0);
    EXPECT_EQ(comm_->GetNumericToken(), 42);
    comm_->SetLoggedIn(1);
    comm_->ClearToken();
    EXPECT_EQ(comm_->IsLoggedIn(), 0);
    EXPECT_EQ(comm_->SetExtraQuery(std::string(3000, 'q').c_str()), 0);
    EXPECT_EQ(comm_->GetExtraQuery(text), 0);
    EXPECT_EQ(std::strlen(text), 2048u);
    EXPECT_EQ(comm_->SetOutQueue(nullptr), -1);
    EXPECT_EQ(comm_->GetDisplayName(text, 1, "mode", nullptr, "system"), 0);
    EXPECT_STREQ(text, "day");
    // The mode key accepts values up to 2, so 3 has no display name.
    EXPECT_EQ(comm_->GetDisplayName(text, 3, "mode", nullptr, "system"), -1);
    int max = 0;
    EXPECT_EQ(comm_->GetMaximumForEntry(&max, "dev_name", "basic", "system"), 0);
    EXPECT_EQ(max, 16);
    EXPECT_EQ(comm_->GetSuccessMessage(123, text, nullptr), -1);
    EXPECT_EQ(comm_->SetPeerRecord(123, "10.0.0.1", "done"), 0);
    char ip[KXWCOMM_PEER_IP_SIZE] = "";
    EXPECT_EQ(comm_->GetSuccessMessage(123, text, ip), 0);
    EXPECT_STREQ(ip, "10.0.0.1");
    EXPECT_STREQ(text, "done");
    KXWCOMMUNICATION other;
    EXPECT_EQ(other.Init(nullptr, "x", 1, nullptr), -1);
    EXPECT_EQ(other.IsInited(), 0);
}
