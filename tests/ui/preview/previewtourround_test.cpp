// The preview page's tour round over a wall with recording players: the page tour through the
// pages that hold devices, the group tour a page of devices at a time with the wall restored on
// leaving, the stay button, the interval, and the control bar's chunks.
#include "tests/ui/preview/previewpage_wall_fixture.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "ui/preview/previewtourroundratewidget.h"

namespace previewwalltest {
namespace {

// Drives the tour through buttons and slots, then reads back the page, the devices in the windows,
// the progress value and the timer. A page tour steps through pages that already hold devices and
// leaves the wall's configuration alone. A group tour reads the configuration once at the start,
// refills the windows at each turn and writes the configuration back on exit. Timer steps invoke
// the timeout slot directly, so no test waits out the 30 s interval. The chunk tests at the end
// build a control bar of their own, without a page or a wall.
class PreviewTourRoundTest : public PreviewWallTest {
protected:
    PreviewTourRoundControlWidget* bar() { return page->tourRoundControlWidget(); }
    QProgressBar* progress() { return bar()->progressBarTourRound; }
    // ASSERT_TRUE returns from this helper alone: with a disabled button the failure is recorded,
    // but the calling test runs on without the click.
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    void clickTourRound() { click(child<QPushButton>(page.get(), "btnTourRound")); }
    // The devices of windows 0 .. count-1, "" for an empty window.
    std::vector<std::string> windowsShown(int count) {
        std::vector<std::string> out;
        for (int w = 0; w < count; ++w) {
            // The assignment is checked first, so deviceIn() is not asked about an empty window.
            out.push_back(wall->IsWindowAssigned(static_cast<uint>(w)) ? deviceIn(w) : "");
        }
        return out;
    }
    // Adds devices g0 to g(n-1) to the tree and returns their ids in the same order. The group
    // tests rely on that order: on four windows, page k starts with g(4k), counting k from 0.
    QStringList groupOf(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) {
            const std::string id = "g" + std::to_string(i);
            world->addTreeDevice(id.c_str());
            out << QString::fromStdString(id);
        }
        return out;
    }
    // Counts the recorded API calls by function name. This is how the tests see whether a tour
    // read or wrote the wall's configuration.
    int callCount(const char* name) {
        int n = 0;
        for (const auto& call : api().calls()) {
            n += call.function == name ? 1 : 0;
        }
        return n;
    }
};

// ---- page tour -------------------------------------------------------------------------------

struct PageTourCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* name;
    std::vector<int> windows;  // windows given a device, 16-window layout
    // The page on view when the tour button is clicked. Pages count from 0.
    int shownPage;
    int startPage;
    // The progress value, counted from 1 among the pages that hold devices, so it differs from the
    // page number. With devices on pages 0 and 2, page 2 is chunk 2 of 2.
    int startChunk;
    int chunks;
    int nextPage;  // after one timer step
    int nextChunk;
    int previousPage;  // previous from the start
};

// WithParamInterface adds the parameter to a fixture that is already a gtest Test; TestWithParam
// would bring in a second Test base.
class PageTourTable : public PreviewTourRoundTest,
                      public testing::WithParamInterface<PageTourCase> {};

// Each row goes through a whole tour: start, one timer step, two steps back, exit. Going forward
// once and back twice covers the wrap at either end, depending on where the row starts.
TEST_P(PageTourTable, StartsOnAPageWithDevicesAndCyclesThroughThem) {
    const PageTourCase& c = GetParam();
    grid->setLayoutByWindowCount(16, false);
    // With 16 windows to a page, window w lies on page w / 16: window 3 is on page 0, 17 on page
    // 1, 33 and 40 on page 2.
    for (int w : c.windows) {
        openIn(w, "d" + std::to_string(w));
    }
    grid->setPage(c.shownPage);
    settle();
    // Taken before the tour starts, to show after the exit that no window was gained or lost.
    const int before = usedWindows();
    QSignalSpy mode(page.get(), &PreviewWidget::signalSetPreviewTourRoundMode);

    clickTourRound();
    ASSERT_TRUE(page->isTourRoundMode());
    EXPECT_FALSE(page->isGroupTourMode());
    EXPECT_EQ(c.startPage, grid->currentPage());
    EXPECT_EQ(c.chunks, progress()->maximum());
    EXPECT_EQ(c.startChunk, progress()->value());
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_TRUE(page->tourTimer()->isActive());
    EXPECT_EQ(30000, page->tourTimer()->interval());
    EXPECT_FALSE(child<QWidget>(page.get(), "controlMenuWidget")->isVisible());
    EXPECT_FALSE(child<QWidget>(page.get(), "deviceListFrame")->isVisible());
    ASSERT_EQ(1, mode.count());
    EXPECT_TRUE(mode.at(0).at(0).toBool());

    // The timer's step, then the previous button twice: back to the start, then one before it.
    page->tourTimer()->stop();
    // With the timer stopped first, a real timeout cannot add a second step between the checks.
    invoke("slotTourRoundTimeOver");
    EXPECT_EQ(c.nextPage, grid->currentPage());
    EXPECT_EQ(c.nextChunk, progress()->value());
    click(bar()->btnLastPage);
    EXPECT_EQ(c.startPage, grid->currentPage());
    click(bar()->btnLastPage);
    EXPECT_EQ(c.previousPage, grid->currentPage());

    // Leaving a page tour keeps the windows as they were.
    click(bar()->btnExit);
    EXPECT_FALSE(page->isTourRoundMode());
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_FALSE(page->tourTimer()->isActive());
    EXPECT_TRUE(child<QWidget>(page.get(), "controlMenuWidget")->isVisible());
    EXPECT_TRUE(child<QWidget>(page.get(), "deviceListFrame")->isVisible());
    EXPECT_EQ(before, usedWindows());
    for (int w : c.windows) {
        EXPECT_EQ("d" + std::to_string(w), deviceIn(w));
    }
    ASSERT_EQ(2, mode.count());
    EXPECT_FALSE(mode.at(1).at(0).toBool());
    // A page tour moves between pages without changing windows, so there is no wall to write back.
    // A group tour makes this call once on exit.
    EXPECT_EQ(0, callCount("ZorvaAppSetPreviewWindowConfig"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageTourTable,
    testing::Values(
        // Page 1 holds nothing: the tour starts on the next page that does.
        PageTourCase{"Pages0And2FromPage1", {0, 33}, 1, 2, 2, 2, 0, 1, 0},
        // Nothing at or after the shown page: the first page with a device.
        PageTourCase{"Pages0And1FromPage3", {3, 17}, 3, 0, 1, 2, 1, 2, 1},
        // One page only: every step stays where it is.
        PageTourCase{"OnePageOnly", {16, 20}, 1, 1, 1, 1, 1, 1, 1},
        PageTourCase{"ThreePagesFromTheMiddle", {1, 18, 40}, 1, 1, 2, 3, 2, 3, 0}),
    [](const testing::TestParamInfo<PageTourCase>& info) { return info.param.name; });

// An empty group is refused before anything changes: no mode signal goes out, the bar stays hidden
// and the wall's configuration is not even read.
TEST_F(PreviewTourRoundTest, EmptyWallStartsNoTour) {
    QSignalSpy mode(page.get(), &PreviewWidget::signalSetPreviewTourRoundMode);
    page->startGroupTour(QStringList(), 4, 30);
    EXPECT_FALSE(page->isTourRoundMode());
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_EQ(0, mode.count());
    EXPECT_EQ(0, callCount("ZorvaAppGetPreviewWindowConfig"));
}

TEST_F(PreviewTourRoundTest, StayStopsTheTimerAndKeepsTheBarExpanded) {
    grid->setLayoutByWindowCount(4, false);
    openIn(0, "a");
    // With four windows to a page, window 4 is the first of page 1, so the tour has two pages and
    // the next button has somewhere to go.
    openIn(4, "b");
    settle();
    clickTourRound();
    ASSERT_TRUE(page->tourTimer()->isActive());

    click(bar()->btnSuspend);
    EXPECT_TRUE(bar()->isSuspended());
    EXPECT_FALSE(page->tourTimer()->isActive());
    EXPECT_EQ(QStringLiteral("取消停在此页"), bar()->btnSuspend->toolTip());
    // A step by hand does not restart a stopped tour, and the bar does not fold.
    click(bar()->btnNextPage);
    EXPECT_EQ(1, grid->currentPage());
    EXPECT_FALSE(page->tourTimer()->isActive());
    // While the stay is on, neither a direct request to fold nor the fold timer's slot has an
    // effect: the bar keeps its full 64 px.
    bar()->setExpanded(false);
    invoke("slotTourRoundControlTimeOver");
    EXPECT_TRUE(bar()->controlWidget->isVisible());
    EXPECT_EQ(64, bar()->height());

    click(bar()->btnSuspend);
    EXPECT_FALSE(bar()->isSuspended());
    EXPECT_TRUE(page->tourTimer()->isActive());
    EXPECT_EQ(30000, page->tourTimer()->interval());
    EXPECT_EQ(QStringLiteral("停在此页"), bar()->btnSuspend->toolTip());
    // The same slot that was ignored during the stay now folds the bar to 24 px, so the stay alone
    // was holding it open.
    invoke("slotTourRoundControlTimeOver");
    EXPECT_FALSE(bar()->controlWidget->isVisible());
    EXPECT_EQ(24, bar()->height());

    // Leaving clears the stay for the next tour.
    click(bar()->btnSuspend);
    bar()->setExpanded(true);
    click(bar()->btnExit);
    EXPECT_FALSE(bar()->isSuspended());
}

// ---- group tour ------------------------------------------------------------------------------

TEST_F(PreviewTourRoundTest, GroupTourOfTenOnFourWindowsTurnsThreePages) {
    // Ten devices on four windows give pages of 4, 4 and 2, hence a progress maximum of 3.
    const QStringList group = groupOf(10);
    page->startGroupTour(group, 4, 30);
    settle();
    ASSERT_TRUE(page->isTourRoundMode());
    ASSERT_TRUE(page->isGroupTourMode());
    EXPECT_EQ(4, grid->windowCount());
    EXPECT_EQ(3, progress()->maximum());
    EXPECT_EQ(30000, page->tourTimer()->interval());

    using Shown = std::vector<std::string>;
    const Shown first{"g0", "g1", "g2", "g3"};
    const Shown second{"g4", "g5", "g6", "g7"};
    const Shown third{"g8", "g9", "", ""};
    struct Step {
        const char* how;  // "timer", "next", "previous"
        Shown shown;
        int chunk;
    };
    EXPECT_EQ(first, windowsShown(4));
    EXPECT_EQ(1, progress()->value());
    EXPECT_TRUE(page->tourTimer()->isActive());
    // The steps run on from one another, starting at chunk 1. The first "previous" wraps back to
    // chunk 3 and the "timer" after it wraps forward to 1, so reordering or removing a row changes
    // what the later rows must expect.
    const std::vector<Step> steps{
        {"previous", third, 3}, {"timer", first, 1},    {"next", second, 2},
        {"timer", third, 3},    {"timer", first, 1},    {"timer", second, 2},
        {"previous", first, 1}, {"previous", third, 3}, {"previous", second, 2},
        {"next", third, 3},
    };
    for (const Step& step : steps) {
        const std::string how = step.how;
        if (how == "timer") {
            invoke("slotTourRoundTimeOver");
        } else {
            click(how == "next" ? bar()->btnNextPage : bar()->btnLastPage);
        }
        settle();
        EXPECT_EQ(step.shown, windowsShown(4)) << how << " to chunk " << step.chunk;
        EXPECT_EQ(step.chunk, progress()->value()) << how;
        // The short third page must empty windows 2 and 3 instead of keeping g6 and g7 from the
        // page before: 2 windows in use there, 4 on the full pages.
        EXPECT_EQ(2 + (step.shown[2].empty() ? 0 : 2), usedWindows()) << how;
        // Unlike in a stay, a turn by hand leaves the timer running.
        EXPECT_TRUE(page->tourTimer()->isActive()) << how;
        EXPECT_EQ(0, grid->focusWindow()) << how;
    }
}

TEST_F(PreviewTourRoundTest, GroupThatFitsOnePageNeverAdvances) {
    const QStringList group = groupOf(4);
    page->startGroupTour(group, 4, 30);
    settle();
    const std::vector<std::string> all{"g0", "g1", "g2", "g3"};
    EXPECT_EQ(all, windowsShown(4));
    EXPECT_EQ(1, progress()->maximum());
    ASSERT_TRUE(page->tourTimer()->isActive());
    // The timer fires once, does nothing and stays stopped; the buttons do nothing either.
    invoke("slotTourRoundTimeOver");
    EXPECT_EQ(all, windowsShown(4));
    EXPECT_FALSE(page->tourTimer()->isActive());
    click(bar()->btnNextPage);
    click(bar()->btnLastPage);
    EXPECT_EQ(all, windowsShown(4));
    EXPECT_FALSE(page->tourTimer()->isActive());
    EXPECT_EQ(1, progress()->value());
}

TEST_F(PreviewTourRoundTest, LeavingAGroupTourRestoresTheWallAndGoesBack) {
    // Points the API's preview configuration at the one in world, which the checks after the exit
    // read.
    api().coreObjects().previewWindowConfig = &world->config->preview;
    grid->setLayoutByWindowCount(9, false);
    // Windows 0 and 5 of a nine-window layout: the tour switches to four windows, so window 5 has
    // no place during it and must come back from the saved configuration.
    openIn(0, "keep0");
    openIn(5, "keep5");
    settle();
    QSignalSpy back(page.get(), &PreviewWidget::signalBackToTourGroupTab);
    QSignalSpy mode(page.get(), &PreviewWidget::signalSetPreviewTourRoundMode);

    page->startGroupTour(groupOf(6), 4, 30);
    settle();
    EXPECT_EQ(1, callCount("ZorvaAppGetPreviewWindowConfig"));
    const std::vector<std::string> first{"g0", "g1", "g2", "g3"};
    EXPECT_EQ(first, windowsShown(4));
    EXPECT_EQ(4, usedWindows());
    // Six devices make pages of 4 and 2, so the exit happens on the second page, with g4 in the
    // window that held keep0.
    click(bar()->btnNextPage);
    EXPECT_EQ("g4", deviceIn(0));

    click(bar()->btnExit);
    EXPECT_FALSE(page->isTourRoundMode());
    EXPECT_FALSE(page->isGroupTourMode());
    EXPECT_EQ(1, callCount("ZorvaAppSetPreviewWindowConfig"));
    ASSERT_EQ(1, back.count());
    ASSERT_EQ(2, mode.count());
    EXPECT_FALSE(mode.at(1).at(0).toBool());
    // The stored wall is the one from before the tour, devices and places alike.
    const ZorvaWindowConfig& stored = world->config->preview;
    EXPECT_STREQ("keep0", stored.Windows.Items[0].DeviceID);
    EXPECT_STREQ("keep5", stored.Windows.Items[5].DeviceID);
    // Windows 1 to 3 held g1 to g3 on the first tour page; a tour device leaking into the stored
    // wall would show here.
    for (int w : {1, 2, 3, 4}) {
        EXPECT_TRUE(stored.Windows.Items[w].IsFree()) << w;
    }
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_FALSE(page->tourTimer()->isActive());
}

TEST_F(PreviewTourRoundTest, NewIntervalAppliesFromTheNextStart) {
    // Eight devices make two pages. With a single page the next button would do nothing, and the
    // timer would not be started again with the new interval.
    page->startGroupTour(groupOf(8), 4, 30);
    settle();
    ASSERT_EQ(30000, page->tourTimer()->interval());

    auto* rateButton = child<QCheckBox>(page.get(), "btnTourRoundTime");
    rateButton->show();
    click(rateButton);
    auto* rate = page->findChild<PreviewTourRoundRateWidget*>();
    ASSERT_NE(nullptr, rate);
    ASSERT_TRUE(rate->isVisible());
    // Its bottom 12 px above the button.
    EXPECT_EQ(rateButton->mapToGlobal(QPoint(0, 0)).y() - 12, rate->geometry().bottom() + 1);
    // The slider counts seconds and tourInterval() milliseconds: 60 becomes 60000.
    rate->findChild<QSlider*>()->setValue(60);
    rate->hide();
    settle();
    EXPECT_FALSE(rateButton->isChecked());
    EXPECT_EQ(60000, page->tourInterval());
    // The running timer keeps its period until it starts again.
    EXPECT_EQ(30000, page->tourTimer()->interval());
    // The step restarts the timer, and that start picks up the new interval.
    click(bar()->btnNextPage);
    EXPECT_EQ(60000, page->tourTimer()->interval());
}

// ---- the control bar -------------------------------------------------------------------------

struct ChunkCase {
    int pages;
    // The bar narrows to a whole multiple of the page count, so that all chunks have the same
    // width.
    int barWidth;
    const char* chunkStyle;  // "" when nothing changes
};

class ChunkTable : public testing::TestWithParam<ChunkCase> {
protected:
    static void SetUpTestSuite() { videowalltest::initClient(); }
};

TEST_P(ChunkTable, OneChunkPerPage) {
    const ChunkCase& c = GetParam();
    PreviewTourRoundControlWidget bar(nullptr);
    // Sets a known state first. Five pages fit 920 px exactly, at 184 px each, and no row uses 5,
    // so a count that is ignored can be told from one that is applied.
    bar.setPageCount(5);
    const QString before = bar.progressBarTourRound->styleSheet();
    bar.setPageCount(c.pages);
    EXPECT_EQ(c.barWidth, bar.progressBarTourRound->width());
    // An empty style marks a count that must be ignored: the style sheet and the maximum of 5 stay
    // as they were.
    if (c.chunkStyle[0] == '\0') {
        EXPECT_EQ(before, bar.progressBarTourRound->styleSheet());
        EXPECT_EQ(5, bar.progressBarTourRound->maximum());
    } else {
        EXPECT_TRUE(
            bar.progressBarTourRound->styleSheet().contains(QString::fromLatin1(c.chunkStyle)));
        EXPECT_EQ(c.pages, bar.progressBarTourRound->maximum());
    }
}

// The chunk width is 920 / pages, rounded down, less 4 px. Seven pages: 920 / 7 gives 131, the bar
// is 7 * 131 = 917 wide and a chunk 127. Three pages: 306, so 918 and 302. Counts of 0 and -2
// leave the bar at the 920 px of five pages.
INSTANTIATE_TEST_SUITE_P(Pages, ChunkTable,
                         testing::Values(ChunkCase{4, 920, "width: 226px;"},
                                         ChunkCase{3, 918, "width: 302px;"}, ChunkCase{0, 920, ""},
                                         ChunkCase{-2, 920, ""},
                                         ChunkCase{7, 917, "width: 127px;"}));

}  // namespace
}  // namespace previewwalltest
