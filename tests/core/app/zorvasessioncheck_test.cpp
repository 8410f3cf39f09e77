/*
 * Ends one signed-in account's session by handing a session code straight to the context, with no
 * peer involved, and then looks at what changed. Two comms with the same user name and two
 * histories with the same account stand side by side, so a mix-up between cloud and private would
 * show. The session delegate must be set before the code is given, and the result is read back
 * from the broadcasts, the account store's flags and its database.
 */
#include "core/app/zorvaappbroadcasttask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "context_fixture.h"
#include "core/store/store_test_util.h"

namespace {

using coretest::ContextWithStores;

// A cloud account's session ends on the cloud management comm's user and the cloud history:
// the entry's secrets and automatic sign-in go, the private history is left alone, the cloud
// flag drops and the platform schema follows the flag.
TEST(SessionCheckTest, CloudAccountUsesTheCloudCommAndHistory) {
    ContextWithStores c;
    ZorvaAppSessionCheck check(&c.context);
    c.context.SetSessionDelegate(&check);
    auto schema = std::make_unique<CommConfig>();
    ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages()));
    c.context.SetZorvaCloudComm(
        std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", 1, "*.example.test"));
    c.context.SetPrivateComm(
        std::make_unique<KXWCOMMHLZORVA>(schema.get(), "127.0.0.1", 2, "*.example.test"));
    c.context.GetZorvaCloudComm()->SetUserName("carol");
    c.context.GetPrivateComm()->SetUserName("carol");
    // The loop value is SaveLoginHistory's last argument: 0 fills the private history, 1 the cloud
    // one. Both rows start with secrets and automatic sign-in, so the final queries can tell which
    // one was touched.
    for (int cloud : {0, 1}) {
        ZorvaAppLoginHistory_s* entry = coretest::historyRecord("carol", 0, cloud ? "ent" : "");
        std::strcpy(entry->Password, "carol-pw");
        std::strcpy(entry->Token, "carol-token");
        entry->SavePassword = 1;
        entry->AutoLogin = 1;
        ASSERT_EQ(0, c.account()->SaveLoginHistory(entry, cloud));
    }
    c.account()->SetCloudLogin(1, "carol", ZORVA_LOGIN_KIND_CLOUD);
    EXPECT_TRUE(check.IsCloudAccount());
    EXPECT_EQ(c.context.GetZorvaCloudComm(), c.context.GetPlatformComm());

    EXPECT_EQ(1, c.context.CheckSessionError(-80144));
    const std::vector<coretest::Broadcast> seen = c.broadcasts(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(9, seen[0].code);
    EXPECT_FALSE(check.IsCloudAccount());
    EXPECT_EQ(0, c.account()->GetLoginKind());
    EXPECT_EQ(c.context.GetPrivateComm(), c.context.GetPlatformComm());
    EXPECT_EQ(std::vector<std::string>{"0|0|0|0"},
              storetest::query(c.accountPath,
                               "SELECT length(Password), length(Token), SavePassword, AutoLogin "
                               "FROM ZorvaCloudUserAccount"));
    // The private row still reads 1|1, although it carries the same account name.
    EXPECT_EQ(
        std::vector<std::string>{"1|1"},
        storetest::query(c.accountPath, "SELECT SavePassword, AutoLogin FROM ZorvaUesrAccount"));
    // The check is a local declared after the stores and dies before them, so the context must let
    // go of it first.
    c.context.SetSessionDelegate(nullptr);
}

}  // namespace
