// The wall controllers registered with the real core by the application object: what the start
// hands them, a project switch closing the windows with their rows kept and playing them again,
// and the stop, after which both are unregistered and deleted.
#include "core/app/zorvaapp.h"
#include "core/download/zorvadownloadtexts.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"
#include "ui/app/zorvaappglobals.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using walltest::PlayerRegistry;
using walltest::TestWall;

TEST(WallRegistrationTest, ThroughTheCore) {
    ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
    globals->init();
    ZorvaAppContext* context = globals->appContext();
    ZorvaWindowController* preview = globals->previewController();
    ZorvaWindowController* playback = globals->playbackController();
    ASSERT_NE(nullptr, preview);
    ASSERT_NE(nullptr, playback);
    EXPECT_EQ(1, preview->GetMode());
    EXPECT_EQ(2, playback->GetMode());
    EXPECT_EQ(static_cast<ZorvaWindowControllerBase*>(preview),
              ZorvaAppGetPreviewWindowController(context));
    EXPECT_EQ(static_cast<ZorvaWindowControllerBase*>(playback),
              ZorvaAppGetPlaybackWindowController(context));
    EXPECT_EQ(nullptr, preview->GetCallbacks().checkAuthentication);

    // The download jobs of the core show the walls' texts from now on: a finish reason with its
    // error code, and an output's error flags as the record result they stand for.
    char text[512] = {};
    ZorvaGetDownloadTexts()->GetFinishReasonText(1, -5, text, sizeof(text));
    EXPECT_STREQ("连接失败(-5)", text);
    ZorvaGetDownloadTexts()->GetFinishReasonText(42, -1036, text, sizeof(text));
    EXPECT_STREQ("数据密钥不存在", text);
    ZorvaGetDownloadTexts()->GetRecordResultText(-65, text, sizeof(text));
    EXPECT_STREQ("存储空间不足", text);
    ZorvaGetDownloadTexts()->GetRecordResultText(-66, text, sizeof(text));
    EXPECT_STREQ("存储空间不足，当前下载部分已保存", text);
    ZorvaGetDownloadTexts()->GetRecordResultText(-3, text, sizeof(text));
    EXPECT_STREQ("未知错误 6", text);

    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppStart(context, &id, 1));
    globals->attachWindowControllers();

    // The start handed both the decode mode and the four callbacks with the core as context.
    for (ZorvaWindowController* wall : {preview, playback}) {
        const ZorvaAuthenticationCallbacks callbacks = wall->GetCallbacks();
        EXPECT_NE(nullptr, callbacks.getMediaEncryptSwitch);
        EXPECT_NE(nullptr, callbacks.checkAuthentication);
        EXPECT_NE(nullptr, callbacks.checkUserInfo);
        EXPECT_NE(nullptr, callbacks.authenticationResult);
        EXPECT_EQ(static_cast<void*>(*context), callbacks.context);
        EXPECT_EQ(ZorvaAppGetDecodeMode(context), wall->GetDecodeMode());
    }
    ASSERT_NE(nullptr, ZorvaAppGetAppConfig(context));

    // A project switch on a wall with players that record: the window is closed with its row
    // kept, loaded again and played again.
    PlayerRegistry registry;
    {
        TestWall wall(1, &registry);
        ASSERT_EQ(0, ZorvaAppRegisterWindowController(context, 1, &wall));
        wall.SetAppConfig(ZorvaAppGetAppConfig(context));
        wall.SetDeviceListContext(ZorvaAppGetDeviceListContext(context));
        wall.SetNetworkContext(ZorvaAppGetNetworkContext(context));
        ASSERT_EQ(0, ZorvaAppSetCurrentProjectID(context, "projA"));
        ZorvaAppGetAppConfig(context)->previewAutoSave = 1;
        const uint visible = 0;
        wall.SetVisibleWindows(&visible, 1, -1);
        ZorvaWindowConfig req;
        walltest::request(&req, "cam-1");
        ASSERT_EQ(0u, wall.OpenDevice(req, 0, true));
        ASSERT_NE(nullptr, wall.fake(0));
        ASSERT_EQ(1u, registry.made.size());

        const std::string db = std::string(ZorvaAppGetDataPath(context)) + "/database/appconfig.db";
        auto rows = [&db, context](const char* sql) {
            ZorvaAppGetAppConfig(context)->previewDAO.DrainWrites();
            return walltest::sqliteRows(db, sql);
        };
        const std::vector<std::string> before =
            rows("SELECT ProjectID, WindowIndex, DeviceID FROM PreviewWindowInfo");
        ASSERT_EQ((std::vector<std::string>{"projA|0|cam-1"}), before);

        ASSERT_EQ(0, ZorvaAppSetCurrentProjectID(context, "projA"));
        walltest::settlePlayers();
        EXPECT_EQ(1, registry.deleted);
        EXPECT_EQ(before, rows("SELECT ProjectID, WindowIndex, DeviceID FROM PreviewWindowInfo"));
        ASSERT_EQ(2u, registry.made.size());
        ASSERT_NE(nullptr, wall.fake(0));
        EXPECT_EQ(1, wall.fake(0)->count("StartPreview"));
        EXPECT_STREQ("cam-1", wall.GetWindowDeviceID(0));

        // The stop stops the players of the registered walls and lets them go: they have
        // ended when it returns.
        walltest::FakePlayer* last = wall.fake(0);
        std::atomic<int> stops{0};
        last->stopHook = [&stops] { ++stops; };
        ASSERT_EQ(0, ZorvaAppStop(context, &id, 1));
        EXPECT_GE(stops.load(), 1);
        EXPECT_EQ(nullptr, wall.fake(0));
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            EXPECT_EQ(2, registry.deleted) << "a player still ran when the stop returned";
        }
        globals->releaseWindowControllers();
    }
    EXPECT_EQ(nullptr, globals->previewController());
    EXPECT_EQ(nullptr, globals->playbackController());
    // With the walls gone the core's own texts answer again.
    char after[128] = {};
    ZorvaGetDownloadTexts()->GetFinishReasonText(1, -5, after, sizeof(after));
    EXPECT_STREQ("下载失败", after);
    EXPECT_EQ(nullptr, ZorvaAppGetPreviewWindowController(context));
    EXPECT_EQ(nullptr, ZorvaAppGetPlaybackWindowController(context));
    walltest::settlePlayers();
    EXPECT_EQ(2, registry.deleted);
    ZorvaAppDestroyContext(context);
}

}  // namespace
