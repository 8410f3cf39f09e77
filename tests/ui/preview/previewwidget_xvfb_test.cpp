// The preview page under Xvfb with openbox: the empty wall at the first start and the balance
// warning in its place, in the owner's and the shared user's variants, kept as screenshots.
#include <QTest>

#include "support/qt_screenshots.h"
#include "tests/ui/preview/previewpage_fixture.h"

namespace {

using previewpagetest::child;
using previewpagetest::PreviewPageTest;

TEST_F(PreviewPageTest, WallAndWarningOnScreen) {
    page_->resize(1345, 767);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get(), 10000));
    settle();
    auto* wall = child<VideoPageWidget>(page_.get(), "videoPageWidget");
    ASSERT_NE(nullptr, wall);
    EXPECT_TRUE(wall->isVisible());
    EXPECT_FALSE(warning_->isVisible());
    EXPECT_FALSE(testenv::saveShot(testenv::grabWidget(page_.get()), QStringLiteral("empty_wall"))
                     .isEmpty());

    struct Case {
        int isOwner;
        const char* shot;
    };
    for (const Case& c : {Case{1, "warning_owner"}, Case{0, "warning_shared"}}) {
        SCOPED_TRACE(c.shot);
        emit manager()->signalGetProjectServiceStatus(0, c.isOwner);
        settle();
        EXPECT_TRUE(warning_->isVisible());
        EXPECT_FALSE(wall->isVisible());
        EXPECT_EQ(c.isOwner != 0, ownerLineShown());
        // The notice sits in the video area, right of the device panel.
        const QRect area(stack_->mapTo(page_.get(), QPoint(0, 0)), stack_->size());
        EXPECT_GE(area.left(), 200);
        EXPECT_TRUE(area.contains(warning_->mapTo(page_.get(), warning_->rect().center())));
        EXPECT_FALSE(
            testenv::saveShot(testenv::grabWidget(page_.get()), QString::fromLatin1(c.shot))
                .isEmpty());
    }
    emit manager()->signalGetProjectServiceStatus(1, 0);
    settle();
    EXPECT_TRUE(wall->isVisible());
    EXPECT_FALSE(warning_->isVisible());
}

}  // namespace
