/*
 * Checks how a descriptor text becomes a queued method, by calling the submit functions and then
 * reading the method's fields, with no pass that would send anything. An accepted call returns the
 * comm id under which the method can be found, and -1 as the id argument asks for a new one. A
 * refused call returns -1 and leaves no method behind. A fake clock drives the expiry of queue
 * blocks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "comm/engine/schema_records.h"
#include "support/log_capture.h"

namespace {

class MethodQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        schema_ = commtest::records(commtest::deviceSchema());
        ASSERT_EQ(config_.LoadFromMemory(schema_.data(), nullptr, 256, 512), 0);
        comm_ = std::make_unique<KXWCOMMUNICATION>();
        ASSERT_EQ(comm_->Init(&config_, "127.0.0.1", 9, nullptr), 0);
    }
    // The lock covers only the lookup, so the pointer is used after it is released. That holds
    // here because the tests submit, change and expire methods from one thread.
    CommMethod* find(int id) {
        comm_->Lock();
        CommMethod* method = comm_->FindMethodLocked(id);
        comm_->Unlock();
        return method;
    }
    std::vector<char> schema_;
    CommConfig config_;
    std::unique_ptr<KXWCOMMUNICATION> comm_;
};

}  // namespace

// Unknown comms, unknown keys in parentheses and empty descriptors fail and free the slot.
TEST_F(MethodQueueTest, RefusedDescriptors) {
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    const int id = KXWCOMMUNICATION::GenCommID();
    EXPECT_EQ(comm_->CallCommand(1, "[nothing level", 1000, nullptr, nullptr, id), -1);
    EXPECT_TRUE(log.contains("Analyze not find comm nothing!"));
    EXPECT_EQ(find(id), nullptr);
    EXPECT_EQ(comm_->CallCommand(1, "basic ( dev_name nokey )", 1000, nullptr, "system", id), -1);
    EXPECT_TRUE(log.contains("basic Could not find group sub key nokey"));
    EXPECT_EQ(comm_->CallCommand(1, "unknown", 1000, nullptr, "system", id), -1);
    EXPECT_TRUE(log.contains("[system] Could not find group or key name [unknown]"));
    EXPECT_EQ(comm_->CallCommand(1, "", 1000, nullptr, nullptr, id), -1);
    EXPECT_TRUE(log.contains("CallMethod ParseMethod failed"));
    EXPECT_EQ(find(id), nullptr);
    std::string many;
    // The <= builds one comm section more than a method can hold.
    for (int i = 0; i <= KXWCOMM_METHOD_MAX_COMMS; ++i) {
        many += "[image brightness ";
    }
    EXPECT_EQ(comm_->CallCommand(1, many.c_str(), 1000, nullptr, nullptr, id), -1);
    EXPECT_TRUE(log.contains("Analyze Append to many comm!!!\n"));
}

// Keys, groups with all or named keys, instance lists and combo requests are analysed.
TEST_F(MethodQueueTest, DescriptorAnalysis) {
    const int id = comm_->CallCommand(1, "level basic list ( tags ) chn2_osd ( )", 1000, nullptr,
                                      "system", -1);
    ASSERT_GT(id, 0);
    CommMethod* method = find(id);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->iStatus, KXWCOMM_METHOD_STATUS_SUBMITTED);
    EXPECT_EQ(method->iSeq, id);
    ASSERT_EQ(method->iCommCount, 1);
    const MethodParse& p = method->pParse[0];
    // The entries share one subkey array, each through an inclusive first-to-last range: basic
    // takes 0 to 2, list ( tags ) takes 3, and the empty parentheses of chn2_osd stand for all its
    // keys, here two. A plain key such as level has -1 as its first subkey.
    ASSERT_EQ(p.iEntryCount, 4);
    EXPECT_EQ(p.aiEntry[0], config_.FindKey("level", 0));
    EXPECT_EQ(p.aiFirstSubkey[0], -1);
    EXPECT_EQ(p.aiEntry[1], config_.FindGroup("basic", 0));
    EXPECT_EQ(p.aiFirstSubkey[1], 0);
    EXPECT_EQ(p.aiLastSubkey[1], 2);
    EXPECT_EQ(p.aiSubkey[2], 2);
    EXPECT_EQ(p.aiFirstSubkey[2], 3);
    EXPECT_EQ(p.aiLastSubkey[2], 3);
    EXPECT_EQ(p.aiSubkey[3], 1);
    EXPECT_EQ(p.aiLastSubkey[3] - p.aiFirstSubkey[3], 1);

    // Numbers after the colon name instances, in decimal or hex, and -1 ends the stored list.
    const int del = comm_->CallCommand(4, "list : 2 0x5", 1000, nullptr, "system", -1);
    ASSERT_GT(del, 0);
    const MethodParse& d = find(del)->pParse[0];
    EXPECT_EQ(d.aiInstances[0], 2);
    EXPECT_EQ(d.aiInstances[1], 5);
    EXPECT_EQ(d.aiInstances[2], -1);

    // Each [ opens a new comm section, so no default comm name is passed. The first section
    // becomes the main one.
    const int combo = comm_->CallPlainMethod("[system name [image common ( contrast )", 1000,
                                             nullptr, nullptr, -1);
    ASSERT_GT(combo, 0);
    EXPECT_EQ(find(combo)->iCommCount, 2);
    EXPECT_EQ(find(combo)->iMainCommIdx, 0);
    EXPECT_EQ(find(combo)->aiCommIdx[1], 3);
}

// The 129th method opens a second block, freed after 60 s idle; cancel marks the slot.
TEST_F(MethodQueueTest, SecondBlockExpiryAndCancel) {
    commtest::FakeClock clock;
    std::vector<int> ids;
    // One block holds 128 methods, so the last id lands in a second block and the pointer taken
    // below points into it.
    for (int i = 0; i < 129; ++i) {
        ids.push_back(comm_->CallCommand(1, "level", 1000, nullptr, "system", -1));
        ASSERT_GT(ids.back(), 0);
    }
    EXPECT_EQ(comm_->GetMethodQueueBlockCount(), 2);
    EXPECT_EQ(comm_->CancelMethod(ids.back()), 0);
    EXPECT_EQ(find(ids.back())->iCancel, 1);
    EXPECT_EQ(comm_->CancelMethod(12345), -1);
    KXWCOMMUNICATION forward;
    CommMethod* last = find(ids.back());
    last->pForwardComm = &forward;
    comm_->CancelPassthroughMethods(&forward);
    EXPECT_EQ(last->pForwardComm, nullptr);
    clock.advanceSeconds(61);
    comm_->ExpireMethodQueue();
    EXPECT_EQ(comm_->GetMethodQueueBlockCount(), 2);
    // The 61 s above did not free the block while this slot was in use. Setting the id to -1 gives
    // the slot up, and the next expiry releases the whole block, after which the pointer must not
    // be used.
    last->iCommID = -1;
    clock.advanceSeconds(61);
    comm_->ExpireMethodQueue();
    EXPECT_EQ(comm_->GetMethodQueueBlockCount(), 1);
}

// A context id generator gives the sequence numbers; POST_FILE keeps its URL; GET is refused.
TEST_F(MethodQueueTest, SequenceAndRawMethods) {
    KXWIdGenerator generator{};
    KXWIdGeneratorCreate(&generator, 5);
    comm_->SetIdGenerator(&generator);
    const int id = comm_->CallCommand(1, "level", 1000, nullptr, "system", -1);
    EXPECT_EQ(KXWIdGetPrefix(find(id)->iSeq), 5);
    const int post = comm_->CallRawMethod(KXWCOMM_METHOD_TYPE_POST_FILE, "/upload", nullptr,
                                          nullptr, "system", -1);
    ASSERT_GT(post, 0);
    EXPECT_STREQ(find(post)->pcURL, "/upload");
    EXPECT_EQ(comm_->CallRawMethod(KXWCOMM_METHOD_TYPE_GET, "/x", nullptr, nullptr, "system", -1),
              -1);
    // comm_ outlives the local generator, so it is detached before the generator is destroyed.
    comm_->SetIdGenerator(nullptr);
    KXWIdGeneratorDestroy(&generator);
}
