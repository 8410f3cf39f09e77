/*
 * Exercises the preview and playback walls, the key store and the download settings of
 * ZorvaAppConfig, comparing the state in memory with the rows in the file. A typical wall test
 * fills windows directly, passes a request listing devices, and reads from the request's Opened
 * and Closed blocks what the call did. Wall changes are written behind the caller, so the
 * fixture's rows() drains both DAOs before it queries. Calls that name no project work on the
 * current one, "projA". TearDown closes the configuration and expects success, so a test that
 * closes it must open it again.
 */
#include "core/store/zorvaappconfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store_test_util.h"

namespace {

// WindowIndex is not set here; a test that needs it sets it after the copy into a window. Quality
// defaults to 1, which the window field test relies on.
ZorvaWindowInfo device(const char* id, int quality = 1) {
    ZorvaWindowInfo info;
    info.SetDeviceID(id);
    info.Quality = quality;
    return info;
}

// The ids go into Requested in the order given, which is also the order in which windows are
// handed out: {"x", "y"} from start 0 gives x window 0 and y window 1.
std::unique_ptr<ZorvaWindowConfig> request(const std::vector<std::string>& ids) {
    std::unique_ptr<ZorvaWindowConfig> r(new ZorvaWindowConfig());
    for (const std::string& id : ids) {
        r->Requested.Append(device(id.c_str()), -1);
    }
    return r;
}

// Only the first Count items are in use. The order is that of the block, so a caller that does not
// care about it has to sort.
std::vector<int> indexes(const ZorvaWindowBlock& block) {
    std::vector<int> out;
    for (int i = 0; i < block.Count; ++i) {
        out.push_back(block.Items[i].WindowIndex);
    }
    return out;
}

class AppConfigTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("appconfig");
        path_ = dir_ + "/appconfig.db";
        config_.reset(new ZorvaAppConfig());
        ASSERT_EQ(0, ZorvaAppConfigOpen(path_.c_str(), config_.get()));
        // Set in memory only. Tests that need Load() to bring back projA's rows also store the key
        // "/currentProjectID".
        std::strcpy(config_->currentProjectId, "projA");
    }
    void TearDown() override { EXPECT_EQ(0, config_->Close()); }
    // Fills preview windows [0, n) with devices "d<i>".
    void occupy(int n) {
        for (int i = 0; i < n; ++i) {
            config_->preview.Windows.Items[i] = device(("d" + std::to_string(i)).c_str());
            // Must follow the assignment above, which replaces the whole entry including its
            // index.
            config_->preview.Windows.Items[i].WindowIndex = i;
        }
    }
    // Read on a connection of its own, once the walls' writes behind are done.
    std::vector<std::string> rows(const std::string& sql) {
        config_->previewDAO.DrainWrites();
        config_->playbackDAO.DrainWrites();
        return storetest::query(path_, sql);
    }

    std::string dir_;
    std::string path_;
    std::unique_ptr<ZorvaAppConfig> config_;
};

TEST_F(AppConfigTest, FreshFileDefaults) {
    // Nothing has been saved yet, so Load() finds neither keys nor rows and the defaults have to
    // survive it.
    ASSERT_EQ(0, config_->Load());
    for (const ZorvaWindowConfig* wall : {&config_->preview, &config_->playback}) {
        EXPECT_EQ(64, wall->WindowCount);
        EXPECT_EQ(-1, wall->LayoutID);
        EXPECT_EQ(0, wall->SelectedWindowIndex);
        for (const ZorvaWindowInfo& w : wall->Windows.Items) {
            EXPECT_TRUE(w.IsFree());
        }
    }
    EXPECT_EQ(1, config_->downloadToLocal);
    EXPECT_EQ(0, config_->downloadMode);
    // The walls differ here: auto save starts on for preview and off for playback.
    EXPECT_EQ(1, config_->previewAutoSave);
    EXPECT_EQ(0, config_->playbackAutoSave);
}

// Absent keys leave the value and succeed; present keys are read; a text cut to the buffer
// still succeeds.
TEST_F(AppConfigTest, StoreHelpersOnAbsentAndPresentKeys) {
    // The start values are unlike any default, so a helper that wrote 0 or an empty text for an
    // absent key would be noticed.
    int32_t value = 77;
    int64_t wide = -5;
    char text[8] = "keep";
    EXPECT_EQ(0, ZorvaConfigGetInt("/missing", &value, &config_->store));
    EXPECT_EQ(77, value);
    EXPECT_EQ(0, ZorvaConfigGetInt64("/missing", &wide, &config_->store));
    EXPECT_EQ(-5, wide);
    EXPECT_EQ(0, ZorvaConfigGetString("/missing", text, sizeof(text), &config_->store));
    EXPECT_STREQ("keep", text);

    ASSERT_EQ(0, ZorvaConfigSetInt("/n", 12, &config_->store));
    // Needs more than 32 bits; cut to an int it would read back as 0.
    ASSERT_EQ(0, ZorvaConfigSetInt64("/w", 1LL << 40, &config_->store));
    ASSERT_EQ(0, ZorvaConfigSetString("/t", "a longer text", &config_->store));
    EXPECT_EQ(0, ZorvaConfigGetInt("/n", &value, &config_->store));
    EXPECT_EQ(12, value);
    EXPECT_EQ(0, ZorvaConfigGetInt64("/w", &wide, &config_->store));
    EXPECT_EQ(1LL << 40, wide);
    EXPECT_EQ(0, ZorvaConfigGetString("/t", text, sizeof(text), &config_->store));
    // The buffer of 8 holds seven characters and the terminating zero.
    EXPECT_STREQ("a longe", text);

    ASSERT_EQ(0, ZorvaConfigSetInt("/dev1/a", 1, &config_->store));
    ASSERT_EQ(0, ZorvaConfigSetInt("/dev2/a", 2, &config_->store));
    // "/dev" matches both "/dev1/a" and "/dev2/a" but not "/n", which is read again below to show
    // that it stayed.
    EXPECT_EQ(0, ZorvaConfigDeleteByPrefix("/dev", &config_->store));
    // A fresh value, because a deleted key must behave like an absent one and leave it alone.
    value = 9;
    EXPECT_EQ(0, ZorvaConfigGetInt("/dev1/a", &value, &config_->store));
    EXPECT_EQ(9, value);
    EXPECT_EQ(0, ZorvaConfigGetInt("/n", &value, &config_->store));
    EXPECT_EQ(12, value);
}

// A file that is not a database: the open fails and the helpers report -1, value untouched.
TEST(AppConfigStoreTest, HelpersOnGarbageFile) {
    const std::string path = testenv::makeTempDir("appconfiggarbage") + "/appconfig.db";
    {
        // The inner block closes the stream, so all bytes are on disk before the open.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 4096; ++i) {
            // A fixed byte pattern that starts 7, 138, 13 and so cannot pass for the SQLite file
            // header, "SQLite format 3".
            out.put(static_cast<char>((i * 131 + 7) & 0xFF));
        }
    }
    std::unique_ptr<ZorvaAppConfig> config(new ZorvaAppConfig());
    EXPECT_EQ(-1, ZorvaAppConfigOpen(path.c_str(), config.get()));
    int32_t value = 33;
    // The result tells a broken store from a missing key: -1 here, 0 for an absent key in a
    // working store. The store object may still be called after the failed open.
    EXPECT_EQ(-1, ZorvaConfigGetInt("/anything", &value, &config->store));
    EXPECT_EQ(33, value);
    config->Close();
}

// One row of the apply table. Expected opened indexes are compared in the order the call gives
// them, closed ones in ascending order.
struct ApplyCase {
    const char* name;
    int occupied;          // preview windows [0, n) hold d<i> before
    std::vector<std::string> ids;
    int start;
    std::vector<int> opened;  // window indexes opened
    std::vector<int> closed;  // window indexes closed
};

TEST_F(AppConfigTest, ApplyPreviewTable) {
    // A start of 0 or more closes each shown device that is not requested: with d0 to d4 shown and
    // d3 asked for, windows 0, 1, 2 and 4 close. A negative start only uses free windows: d3
    // stays, x takes window 5, and with 64 windows taken x is dropped while the call still returns
    // 0. In the last case d0 to d2 are shown; x displaces d2 in window 2, and 0 and 1 close as
    // well.
    const ApplyCase cases[] = {
        {"start 5, empty wall", 0, {"x"}, 5, {5}, {}},
        {"start -1, empty wall", 0, {"x"}, -1, {0}, {}},
        {"shown device stays, others close", 5, {"d3"}, 0, {}, {0, 1, 2, 4}},
        {"shown device stays, negative start keeps others", 5, {"d3", "x"}, -1, {5}, {}},
        {"full wall, negative start: dropped", 64, {"x"}, -1, {}, {}},
        {"full wall, start 2 displaces 2 and closes the rest", 3, {"x"}, 2, {2}, {0, 1, 2}},
    };
    for (const ApplyCase& c : cases) {
        // The cases share one configuration, so the wall is emptied to keep one case's devices out
        // of the next.
        config_->preview.Reset();
        occupy(c.occupied);
        auto req = request(c.ids);
        ASSERT_EQ(0, ZorvaAppConfigApplyPreviewWindows(req.get(), config_.get(), c.start, 1, 1))
            << c.name;
        std::vector<int> closed = indexes(req->Closed);
        // The table promises which windows close, not in what order.
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(c.opened, indexes(req->Opened)) << c.name;
        EXPECT_EQ(c.closed, closed) << c.name;
        for (int w : c.opened) {
            EXPECT_FALSE(config_->preview.Windows.Items[w].IsFree()) << c.name;
        }
    }
    // The shown device stayed in window 3 and is stored there.
    config_->preview.Reset();
    occupy(5);
    auto req = request({"d3"});
    ASSERT_EQ(0, ZorvaAppConfigApplyPreviewWindows(req.get(), config_.get(), 0, 1, 1));
    EXPECT_STREQ("d3", config_->preview.Windows.Items[3].DeviceID);
    // One row is left for the project: the closed windows have none, and neither have the cases
    // run before.
    EXPECT_EQ(std::vector<std::string>{"3|d3"},
              rows("SELECT WindowIndex, DeviceID FROM PreviewWindowInfo WHERE ProjectID = 'projA'"));
}

TEST_F(AppConfigTest, ApplyPlaybackDisplacesFromWindowZero) {
    // Unlike occupy(), this sets no WindowIndex, yet Closed must still report positions 0 and 1.
    for (int i = 0; i < 2; ++i) {
        config_->playback.Windows.Items[i] = device(("p" + std::to_string(i)).c_str());
    }
    auto req = request({"new"});
    // The playback call takes no start index and fills from window 0, so "new" displaces p0, and
    // p1 closes because it was not requested.
    ASSERT_EQ(0, ZorvaAppConfigApplyPlaybackWindows(req.get(), config_.get(), 1, 1));
    EXPECT_EQ(std::vector<int>{0}, indexes(req->Opened));
    EXPECT_EQ((std::vector<int>{0, 1}), indexes(req->Closed));
    EXPECT_STREQ("new", config_->playback.Windows.Items[0].DeviceID);
    EXPECT_TRUE(config_->playback.Windows.Items[1].IsFree());
    EXPECT_EQ(0, config_->playback.HistoryCount);
}

TEST_F(AppConfigTest, StorePreviewConfigOnFullWallReplacesWindowZero) {
    occupy(64);
    auto req = request({"new"});
    // The return value is the window that was used, not a status: 0 means window 0 here, and the
    // calls below answer 7 and 9.
    EXPECT_EQ(0, ZorvaAppConfigStorePreviewConfig(req.get(), config_.get(), 1, 1));
    ASSERT_EQ(1, req->Closed.Count);
    EXPECT_STREQ("d0", req->Closed.Items[0].DeviceID);
    EXPECT_EQ(0, req->Closed.Items[0].WindowIndex);
    EXPECT_STREQ("new", config_->preview.Windows.Items[0].DeviceID);
    // An id already shown answers its window and changes nothing else.
    auto again = request({"d7"});
    EXPECT_EQ(7, ZorvaAppConfigStorePreviewConfig(again.get(), config_.get(), 1, 1));
    EXPECT_EQ(0, again->Opened.Count);
    EXPECT_EQ(0, again->Closed.Count);
    // With a free window the first free one is used.
    config_->preview.Windows.Items[9].Reset();
    auto third = request({"other"});
    EXPECT_EQ(9, ZorvaAppConfigStorePreviewConfig(third.get(), config_.get(), 1, 1));
}

TEST_F(AppConfigTest, StoreWindowPreviewAndPlayback) {
    occupy(2);
    auto req = request({"x"});
    // Window 1 held d1, so the same index shows up as closed and as opened.
    ASSERT_EQ(0, ZorvaAppConfigStorePreviewWindow(req.get(), 1, config_.get(), 1, 1));
    EXPECT_EQ(std::vector<int>{1}, indexes(req->Closed));
    EXPECT_EQ(std::vector<int>{1}, indexes(req->Opened));
    // Windows run from 0 to 63, so 64 is the first index to be refused.
    EXPECT_EQ(-1, ZorvaAppConfigStorePreviewWindow(req.get(), 64, config_.get(), 1, 1));

    config_->playback.Windows.Items[4] = device("same");
    auto same = request({"same"});
    // Putting a device where it already is counts as no change: success with both lists empty.
    ASSERT_EQ(0, ZorvaAppConfigStorePlaybackWindow(same.get(), 4, config_.get(), 1, 1));
    EXPECT_EQ(0, same->Opened.Count);
    EXPECT_EQ(0, same->Closed.Count);
    auto other = request({"other"});
    ASSERT_EQ(0, ZorvaAppConfigStorePlaybackWindow(other.get(), 4, config_.get(), 1, 1));
    EXPECT_EQ(std::vector<int>{4}, indexes(other->Closed));
    EXPECT_STREQ("other", config_->playback.Windows.Items[4].DeviceID);
}

// A trial leaves the wall, the flag, the history and the tables as they were but fills the
// caller's lists.
TEST_F(AppConfigTest, TrialApplyChangesNothing) {
    occupy(3);
    // The wall is stored first so that the comparison of rows before and after has something to
    // compare.
    ASSERT_EQ(0, config_->previewDAO.Update("projA", &config_->preview));
    const std::vector<std::string> before = rows("SELECT * FROM PreviewWindowInfo ORDER BY WindowIndex");
    auto req = request({"x", "y"});
    // The fourth argument, 0 here and 1 in the other tests, makes this a trial. The start of 0
    // would put x and y in windows 0 and 1 and close d0 to d2.
    ASSERT_EQ(0, ZorvaAppConfigApplyPreviewWindows(req.get(), config_.get(), 0, 0, 1));
    EXPECT_EQ((std::vector<int>{0, 1}), indexes(req->Opened));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), indexes(req->Closed));
    // The planned wall is found in the request's own Windows, while the configuration's wall below
    // still shows d0 and d2.
    EXPECT_STREQ("x", req->Windows.Items[0].DeviceID);
    EXPECT_STREQ("d0", config_->preview.Windows.Items[0].DeviceID);
    EXPECT_STREQ("d2", config_->preview.Windows.Items[2].DeviceID);
    EXPECT_EQ(0, config_->preview.Closed.Count);
    EXPECT_EQ(1, config_->previewAutoSave);
    EXPECT_EQ(0, config_->preview.HistoryCount);
    EXPECT_EQ(before, rows("SELECT * FROM PreviewWindowInfo ORDER BY WindowIndex"));
    EXPECT_TRUE(rows("SELECT * FROM PreviewHistoryDeviceInfo").empty());
}

TEST_F(AppConfigTest, HistoryRules) {
    ZorvaWindowConfigDAO& dao = config_->previewDAO;
    ZorvaWindowConfig& wall = config_->preview;
    // An empty id has a result of its own, 4, apart from the -1 used for other failures.
    EXPECT_EQ(4, dao.UpdateHistoryDeviceIDList(&wall, ""));
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, dao.UpdateHistoryDeviceIDList(&wall, ("h" + std::to_string(i)).c_str()));
    }
    // An id already in the list is neither added again nor moved: the count stays 10 and h0 keeps
    // index 0.
    EXPECT_EQ(0, dao.UpdateHistoryDeviceIDList(&wall, "h4"));
    EXPECT_EQ(10, wall.HistoryCount);
    EXPECT_EQ("0|h0", rows("SELECT HistoryIndex, DeviceID FROM PreviewHistoryDeviceInfo "
                           "ORDER BY HistoryIndex")[0]);
    // The list holds ten ids. The eleventh pushes out the oldest, h0, and the others move down by
    // one, so h1 lands at index 0 and h10 at 9.
    ASSERT_EQ(0, dao.UpdateHistoryDeviceIDList(&wall, "h10"));
    const std::vector<std::string> stored =
        rows("SELECT HistoryIndex, DeviceID FROM PreviewHistoryDeviceInfo ORDER BY HistoryIndex");
    ASSERT_EQ(10u, stored.size());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(std::to_string(i) + "|h" + std::to_string(i + 1), stored[i]);
        EXPECT_EQ("h" + std::to_string(i + 1), wall.History[i]);
    }

    // Clear() is not given the wall, so the copy in memory has to be reset separately.
    ASSERT_EQ(0, dao.Clear());
    wall.Reset();
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_EQ(0, dao.UpdateHistoryDeviceIDList(&wall, id));
    }
    EXPECT_EQ(4, dao.DeleteHistoryDeviceID(&wall, ""));
    EXPECT_EQ(0, dao.DeleteHistoryDeviceID(&wall, "zz"));
    // Deleting from the middle closes the gap: c moves from index 2 to 1, in the table and in the
    // count kept by the wall.
    ASSERT_EQ(0, dao.DeleteHistoryDeviceID(&wall, "b"));
    EXPECT_EQ((std::vector<std::string>{"0|a", "1|c"}),
              rows("SELECT HistoryIndex, DeviceID FROM PreviewHistoryDeviceInfo ORDER BY HistoryIndex"));
    EXPECT_EQ(2, wall.HistoryCount);
}

// Rows outside the index ranges are ignored on load; a project's rows load into its wall only.
TEST_F(AppConfigTest, LoadIgnoresOutOfRangeRows) {
    // Valid history indexes are 0 to 9; 10 and -1 lie just outside on either side.
    storetest::query(path_, "INSERT INTO PreviewHistoryDeviceInfo VALUES ('ok', 2), ('bad', 10), "
                            "('neg', -1)");
    // 64 and -1 are the nearest indexes outside the wall. The projB row has a valid index and must
    // be left out because of its project alone. The values 2, 3, 4 and 5 differ so that swapped
    // columns would show.
    storetest::query(path_, "INSERT INTO PreviewWindowInfo VALUES ('projA', 5, 'w5', 2, 3, 4, 5), "
                            "('projA', 64, 'w64', 1, 1, 1, 1), ('projA', -1, 'wn', 1, 1, 1, 1), "
                            "('projB', 6, 'b6', 1, 1, 1, 1)");
    storetest::query(path_, "INSERT INTO PreviewWindowConfig VALUES ('projA', 9, 5)");
    ASSERT_EQ(0, ZorvaConfigSetString("/currentProjectID", "projA", &config_->store));
    config_->preview.Reset();
    ASSERT_EQ(0, config_->Load());
    const ZorvaWindowConfig& wall = config_->preview;
    // The count is the number of ids loaded, not the highest index: "ok" stays at index 2 with
    // nothing before it.
    EXPECT_EQ(1, wall.HistoryCount);
    EXPECT_STREQ("ok", wall.History[2]);
    EXPECT_EQ(9, wall.LayoutID);
    EXPECT_EQ(5, wall.SelectedWindowIndex);
    int used = 0;
    for (int i = 0; i < 64; ++i) {
        used += wall.Windows.Items[i].IsFree() ? 0 : 1;
    }
    EXPECT_EQ(1, used);
    EXPECT_STREQ("w5", wall.Windows.Items[5].DeviceID);
    EXPECT_EQ(4, wall.Windows.Items[5].VoiceEnable);
}

TEST_F(AppConfigTest, SetWindowField) {
    occupy(3);
    ASSERT_EQ(0, config_->previewDAO.Update("projA", &config_->preview));
    // The same wall is saved under a second project, so that an update reaching beyond the current
    // project would be seen.
    ASSERT_EQ(0, config_->previewDAO.Update("projB", &config_->preview));
    // An unknown field name gives -14, while a bad window index or a null name gives -1.
    EXPECT_EQ(-14, ZorvaWindowConfigSetWindowField(1, "Bitrate", 2, config_.get()));
    EXPECT_EQ(-1, ZorvaWindowConfigSetWindowField(1, "Quality", 64, config_.get()));
    EXPECT_EQ(-1, ZorvaWindowConfigSetWindowField(1, nullptr, 2, config_.get()));
    // The new value goes to the wall in memory and to projA's row; projB keeps the 1 that device()
    // set.
    ASSERT_EQ(0, ZorvaWindowConfigSetWindowField(7, "Quality", 2, config_.get()));
    EXPECT_EQ(7, config_->preview.Windows.Items[2].Quality);
    EXPECT_EQ((std::vector<std::string>{"projA|7", "projB|1"}),
              rows("SELECT ProjectID, Quality FROM PreviewWindowInfo WHERE WindowIndex = 2 "
                   "ORDER BY ProjectID"));
}

// Device ids of 19 and 64 characters come back whole from the tables.
TEST_F(AppConfigTest, LongDeviceIdsRoundTrip) {
    const std::string id19(19, 'a');
    // 63 letters and a quote make 64 characters, so this id tests the length and the quoting at
    // once.
    const std::string id64 = std::string(63, 'b') + "'";
    config_->preview.Windows.Items[0] = device(id19.c_str());
    config_->preview.Windows.Items[1] = device(id64.c_str());
    ASSERT_EQ(0, config_->previewDAO.Update("projA", &config_->preview));
    ASSERT_EQ(0, ZorvaConfigSetString("/currentProjectID", "projA", &config_->store));
    // Emptied so that the ids checked below can only come from the file.
    config_->preview.Reset();
    ASSERT_EQ(0, config_->Load());
    EXPECT_EQ(id19, config_->preview.Windows.Items[0].DeviceID);
    EXPECT_EQ(id64, config_->preview.Windows.Items[1].DeviceID);
}

TEST_F(AppConfigTest, CloseSwapAndLayout) {
    occupy(2);
    // Only windows 0 and 1 are occupied; closing a free one is refused.
    EXPECT_EQ(-1, ZorvaAppConfigClosePreviewWindow(5, 1, config_.get()));
    ASSERT_EQ(0, ZorvaAppConfigSwapPreviewWindows(0, 1, config_.get()));
    EXPECT_STREQ("d1", config_->preview.Windows.Items[0].DeviceID);
    EXPECT_EQ((std::vector<std::string>{"0|d1", "1|d0"}),
              rows("SELECT WindowIndex, DeviceID FROM PreviewWindowInfo ORDER BY WindowIndex"));
    // This call takes no request, so the closed window is reported in the wall's own Closed block.
    // Its row is deleted, not blanked.
    ASSERT_EQ(0, ZorvaAppConfigClosePreviewWindow(0, 1, config_.get()));
    EXPECT_EQ(std::vector<int>{0}, indexes(config_->preview.Closed));
    EXPECT_TRUE(config_->preview.Windows.Items[0].IsFree());
    EXPECT_EQ((std::vector<std::string>{"1|d0"}),
              rows("SELECT WindowIndex, DeviceID FROM PreviewWindowInfo ORDER BY WindowIndex"));
    ASSERT_EQ(0, ZorvaAppConfigSetPreviewLayout(4, config_.get()));
    ASSERT_EQ(0, ZorvaAppConfigSetPreviewSelectedWindow(3, config_.get()));
    EXPECT_EQ((std::vector<std::string>{"projA|4|3"}), rows("SELECT * FROM PreviewWindowConfig"));
}

// The wall's layout, focus, window fields, closed windows and device history are saved as they
// change, on the GUI thread: with the file held by another connection (a disk that is slow to
// sync holds it the same way), none of them waits; once the file is free they are all written,
// in order, and a read on the same object sees them.
TEST_F(AppConfigTest, WallChangesDoNotWaitForABusyFile) {
    occupy(2);
    // Stored before the file is held, so that the field change and the close below have rows to
    // work on.
    ASSERT_EQ(0, config_->previewDAO.Update("projA", &config_->preview));
    storetest::FileHolder held(path_);
    ASSERT_TRUE(held.holding());
    EXPECT_EQ(0, ZorvaAppConfigSetPreviewLayout(2, config_.get()));
    // Two layouts in a row show that order is kept: the stored value must be the later one, 6.
    EXPECT_EQ(0, ZorvaAppConfigSetPreviewLayout(6, config_.get()));
    EXPECT_EQ(0, ZorvaAppConfigSetPreviewSelectedWindow(1, config_.get()));
    EXPECT_EQ(0, ZorvaWindowConfigSetWindowField(3, "Quality", 1, config_.get()));
    EXPECT_EQ(0, ZorvaAppConfigClosePreviewWindow(0, 1, config_.get()));
    EXPECT_EQ(0, config_->previewDAO.UpdateHistoryDeviceIDList(&config_->preview, "h1"));
    EXPECT_EQ(0, config_->previewDAO.UpdateHistoryDeviceIDList(&config_->preview, "h2"));
    // h1 is removed while its insert may still be queued. Applied in order, the three history
    // changes leave h2 alone at index 0.
    EXPECT_EQ(0, config_->previewDAO.DeleteHistoryDeviceID(&config_->preview, "h1"));
    EXPECT_TRUE(held.release()) << "the changes waited for the busy file";
    ZorvaWindowConfig read;
    // No DrainWrites() comes first: Get() itself has to return the queued changes, including the
    // closed window 0 and the new quality of window 1.
    ASSERT_EQ(0, config_->previewDAO.Get("projA", &read));
    EXPECT_EQ(6, read.LayoutID);
    EXPECT_EQ(1, read.SelectedWindowIndex);
    EXPECT_TRUE(read.Windows.Items[0].IsFree());
    EXPECT_STREQ("d1", read.Windows.Items[1].DeviceID);
    EXPECT_EQ(3, read.Windows.Items[1].Quality);
    EXPECT_EQ((std::vector<std::string>{"projA|6|1"}), rows("SELECT * FROM PreviewWindowConfig"));
    EXPECT_EQ((std::vector<std::string>{"1|d1|3"}),
              rows("SELECT WindowIndex, DeviceID, Quality FROM PreviewWindowInfo"));
    EXPECT_EQ((std::vector<std::string>{"0|h2"}),
              rows("SELECT HistoryIndex, DeviceID FROM PreviewHistoryDeviceInfo ORDER BY "
                   "HistoryIndex"));
}

// A change still queued when the configuration closes is written before the file is let go.
TEST_F(AppConfigTest, CloseWritesWhatIsStillQueued) {
    storetest::FileHolder held(path_);
    ASSERT_TRUE(held.holding());
    ASSERT_EQ(0, ZorvaAppConfigSetPreviewLayout(5, config_.get()));
    ASSERT_EQ(0, ZorvaAppConfigSetPreviewSelectedWindow(2, config_.get()));
    // Close() needs the file and keeps this thread busy, so another thread has to let go of it.
    // The pause gives Close() time to start while the file is still held.
    std::thread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.release();
    });
    EXPECT_EQ(0, config_->Close());
    // The thread uses held by reference, so it must end before held goes out of scope.
    release.join();
    // Queried directly and not through rows(), which would use the DAOs of a closed configuration.
    EXPECT_EQ((std::vector<std::string>{"projA|5|2"}),
              storetest::query(path_, "SELECT * FROM PreviewWindowConfig"));
    // Opened again for TearDown, which expects its own Close() to succeed.
    ASSERT_EQ(0, ZorvaAppConfigOpen(path_.c_str(), config_.get()));
}

// A failed key write leaves its field; the password is not stored in the clear and reads back.
TEST_F(AppConfigTest, DownloadSettings) {
    const std::string tooLong(600, 's');  // above the store's 511-character values
    // The fields are saved independently: the server path fails and turns the result into -1, but
    // the flag, local path, user and password around it are kept.
    EXPECT_EQ(-1, config_->SaveDownloadSettings(0, "/local", tooLong.c_str(), "user", "pw'1"));
    EXPECT_EQ(0, config_->downloadToLocal);
    EXPECT_STREQ("/local", config_->localPath);
    EXPECT_STREQ("", config_->serverPath);
    EXPECT_STREQ("user", config_->serverUserName);
    EXPECT_STREQ("pw'1", config_->serverPassword);
    ASSERT_EQ(0, config_->SetDownloadMode(2));
    ASSERT_EQ(0, config_->SetDownloadLocalPath("/other"));

    const std::vector<std::string> stored =
        rows("SELECT * FROM KXNVRAM WHERE KXKEY = 'downloadServerPassword'");
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(std::string::npos, stored[0].find("pw'1"));

    // A second object on the same file, so that the values below come from what was stored and not
    // from the first object's memory.
    std::unique_ptr<ZorvaAppConfig> again(new ZorvaAppConfig());
    ASSERT_EQ(0, ZorvaAppConfigOpen(path_.c_str(), again.get()));
    ASSERT_EQ(0, again->Load());
    int32_t mode = -1, toLocal = -1;
    // The call below is given no sizes, so each array must be large enough for its field.
    char local[512], server[512], user[128], password[36];
    ZorvaAppConfigGetDownloadSettings(&mode, &toLocal, local, server, user, password, again.get());
    EXPECT_EQ(2, mode);
    EXPECT_EQ(0, toLocal);
    // The later SetDownloadLocalPath() replaced "/local", whereas the server path is still empty
    // because its write failed.
    EXPECT_STREQ("/other", local);
    EXPECT_STREQ("", server);
    EXPECT_STREQ("user", user);
    EXPECT_STREQ("pw'1", password);
    // Closed here because TearDown only looks after config_.
    EXPECT_EQ(0, again->Close());
}

}  // namespace
