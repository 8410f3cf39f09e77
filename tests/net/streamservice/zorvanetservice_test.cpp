#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"

using streamtest::Consumer;
using streamtest::Harness;
using streamtest::makeRequest;
using streamtest::only;

namespace {

// A preview over a local pipe: the pipe is asked for with the request, the link comes with the
// result, the start request goes out, and its reply starts the session with the device's id.
TEST(NetServiceSessions, PreviewStartsOverALocalPipe) {
    Harness h(ZORVA_PIPE_KIND_PREVIEW);
    Consumer c;
    const int slot = h.open(&c, makeRequest(ZORVA_PIPE_KIND_PREVIEW));
    ASSERT_EQ(slot, 0);
    ASSERT_EQ(h.pipes.requests.size(), 1u);
    ASSERT_NE(h.link, nullptr);
    EXPECT_EQ(h.pipes.bound.size(), 1u);
    const std::vector<std::string> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"preview\""), std::string::npos) << sent[0];
    h.reply(Harness::seqOf(sent[0]), R"({"error_code":0,"session_id":41})");
    h.step(3);
    EXPECT_EQ(h.service->GetSession(slot).iSessionID, 41);
    const auto events = c.drain();
    ASSERT_EQ(only(events, NETSERVICE_EVT_SOURCE).size(), 1u);
    EXPECT_EQ(only(events, NETSERVICE_EVT_SOURCE)[0].msg.iParam1, PIPE_SOURCE_LOCAL);
    EXPECT_EQ(only(events, NETSERVICE_EVT_STARTED).size(), 1u);
}

}  // namespace
