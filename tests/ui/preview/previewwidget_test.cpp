// The preview page on the stand-in of the application API: the project service status switches
// the video area between the wall and the balance warning (and the device panel with it), a good
// region-list load on a cloud login asks for the current project's status, and each window's
// default stream follows the layout.
#include "tests/ui/preview/previewpage_fixture.h"

namespace {

using previewpagetest::child;
using previewpagetest::PreviewPageTest;

// The wall at first; each status then decides the page, the variant and the panel.
TEST_F(PreviewPageTest, ServiceStatusSwitchesWallAndWarning) {
    EXPECT_EQ(0, stack_->currentIndex());
    EXPECT_TRUE(page_->serviceAvailable());
    EXPECT_TRUE(tree_->isTreeEnabled());

    struct Case {
        int available;
        int isOwner;
        int page;
        bool owner;
    };
    const Case cases[] = {
        {0, 1, 1, true},
        {1, 0, 0, false},
        {0, 0, 1, false},
        {7, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.available << "," << c.isOwner);
        emit manager()->signalGetProjectServiceStatus(c.available, c.isOwner);
        settle();
        EXPECT_EQ(c.page, stack_->currentIndex());
        EXPECT_EQ(c.available != 0, page_->serviceAvailable());
        EXPECT_EQ(c.available != 0, tree_->isTreeEnabled());
        EXPECT_EQ(c.owner, ownerLineShown());
        EXPECT_EQ(!c.owner, sharedLineShown());
    }
}

// A good region-list load on a cloud login asks once for the last id of the project path, and
// the answer brings the warning; a failed load, a private login or a missing path ask nothing.
TEST_F(PreviewPageTest, RegionLoadOnCloudAsksForServiceStatus) {
    api().coreObjects().loginCloud = 1;
    api().coreObjects().projectPathStored = true;
    api().coreObjects().projectPath = "root,p7";

    emit manager()->signalLoadDeviceStop(false);
    settle();
    EXPECT_TRUE(statusRequests().empty());

    emit manager()->signalLoadDeviceStop(true);
    settle();
    ASSERT_EQ(1u, statusRequests().size());
    EXPECT_EQ(std::vector<std::string>{"p7"}, statusRequests()[0].arguments);
    post(api().lastRequestId(), 0, 0, 1);
    EXPECT_EQ(1, stack_->currentIndex());
    EXPECT_FALSE(page_->serviceAvailable());
    EXPECT_TRUE(ownerLineShown());

    // Each good load asks again; the answer that the service is back restores the wall.
    emit manager()->signalLoadDeviceStop(true);
    settle();
    ASSERT_EQ(2u, statusRequests().size());
    post(api().lastRequestId(), 0, 1, 0);
    EXPECT_EQ(0, stack_->currentIndex());
    EXPECT_TRUE(page_->serviceAvailable());

    api().clearCalls();
    api().coreObjects().projectPathStored = false;
    emit manager()->signalLoadDeviceStop(true);
    settle();
    EXPECT_TRUE(statusRequests().empty());

    api().coreObjects().projectPathStored = true;
    api().coreObjects().loginCloud = 0;
    emit manager()->signalLoadDeviceStop(true);
    settle();
    EXPECT_TRUE(statusRequests().empty());
    EXPECT_EQ(0, stack_->currentIndex());
}

// The stream each window gets by the wall's layout: main for 1 and 4 windows and for the large
// first cell of each 8-window page, sub for the rest and while no layout is set.
TEST_F(PreviewPageTest, DefaultQualityFollowsLayout) {
    auto* wall = child<VideoPageWidget>(page_.get(), "videoPageWidget");
    ASSERT_NE(nullptr, wall);
    struct Case {
        int layout;
        int window;
        int quality;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 63, 0}, {1, 5, 0}, {1, 63, 0}, {2, 0, 0}, {2, 8, 0}, {2, 16, 0}, {2, 9, 1},
        {2, 1, 1}, {2, 63, 1}, {3, 0, 1}, {3, 9, 1},  {4, 0, 1}, {6, 8, 1}, {10, 0, 1}, {10, 63, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " window " << c.window);
        wall->setLayoutIndex(c.layout);
        ASSERT_EQ(c.layout, wall->layoutIndex());
        EXPECT_EQ(c.quality, page_->defaultQuality(c.window));
        EXPECT_EQ(c.quality, PreviewWidget::defaultQualityFor(c.layout, c.window));
    }
    for (int window : {0, 8, 9}) {
        EXPECT_EQ(1, PreviewWidget::defaultQualityFor(-1, window)) << window;
    }
}

}  // namespace
