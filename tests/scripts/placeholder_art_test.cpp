#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

const char kTable[] =
    "# one picture of each kind\n"
    "logo.png | 32 | 24 | png | #1785E6 | 预览\n"
    "  icons/app.ico|48|48|ico|#EB5E54|Z|sizes=16,32,48\n"
    "anim/busy.gif | 40 | 30 | gif | #333333 | | frames=6 delay=7 disposal=background "
    "loop=forever colors=16\n"
    "anim/once.gif | 20 | 10 | gif | #FFFFFF | | frames=3 delay=50 disposal=previous loop=none\n";

const char* const kPictures[] = {"logo.png", "icons/app.ico", "anim/busy.gif",
                                 "anim/once.gif"};

testenv::ProcessResult run(const std::vector<std::string>& argv) {
    return testenv::runProcess(argv, {}, 120000);
}

TEST(PlaceholderArtTest, SameBytesOnEveryRun) {
    // Two runs of the same table give byte-identical files (no time chunks, no comments).
    const std::string dir = testenv::makeTempDir("art");
    std::ofstream(dir + "/table") << kTable;
    for (const char* out : {"/one", "/two"}) {
        const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, "--out", dir + out, dir + "/table"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    for (const char* pic : kPictures) {
        const std::string a = testenv::readFile(dir + "/one/" + pic);
        ASSERT_FALSE(a.empty()) << pic;
        EXPECT_EQ(run({"cmp", dir + "/one/" + pic, dir + "/two/" + pic}).exitCode, 0) << pic;
    }
}

TEST(PlaceholderArtTest, SizesFramesDelaysAndDisposalAsTheTableSays) {
    // identify and gifsicle --info report the table's sizes, frames, delays, disposal, loop
    // extension and a colour table no larger than asked; pictures go beside the table.
    const std::string dir = testenv::makeTempDir("art");
    std::ofstream(dir + "/table") << kTable;
    const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, dir + "/table"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    EXPECT_EQ(run({"identify", "-format", "%m %wx%h\\n", dir + "/logo.png"}).out,
              "PNG 32x24\n");
    EXPECT_EQ(run({"identify", "-format", "%m %wx%h\\n", dir + "/icons/app.ico"}).out,
              "ICO 16x16\nICO 32x32\nICO 48x48\n");
    EXPECT_EQ(run({"identify", "-format", "%m %wx%h %T\\n", dir + "/anim/busy.gif"}).out,
              "GIF 40x30 7\nGIF 40x30 7\nGIF 40x30 7\nGIF 40x30 7\n"
              "GIF 40x30 7\nGIF 40x30 7\n");
    const std::string busy = run({"gifsicle", "--info", dir + "/anim/busy.gif"}).out;
    EXPECT_NE(busy.find("6 images"), std::string::npos) << busy;
    EXPECT_NE(busy.find("logical screen 40x30"), std::string::npos) << busy;
    EXPECT_NE(busy.find("loop forever"), std::string::npos) << busy;
    size_t frames = 0;
    for (size_t at = busy.find("disposal background delay 0.07s"); at != std::string::npos;
         at = busy.find("disposal background delay 0.07s", at + 1)) {
        ++frames;
    }
    EXPECT_EQ(frames, 6u) << busy;
    const size_t table = busy.find("global color table [");
    ASSERT_NE(table, std::string::npos) << busy;
    EXPECT_LE(std::stoi(busy.substr(table + 20)), 16) << busy;

    const std::string once = run({"gifsicle", "--info", dir + "/anim/once.gif"}).out;
    EXPECT_NE(once.find("3 images"), std::string::npos) << once;
    EXPECT_EQ(once.find("loop"), std::string::npos) << once;
    EXPECT_NE(once.find("disposal previous delay 0.50s"), std::string::npos) << once;

    // The frames differ: the animation moves.
    const auto compare = run({"compare", "-metric", "AE", dir + "/anim/busy.gif[0]",
                              dir + "/anim/busy.gif[5]", "null:"});
    EXPECT_NE(compare.err, "0") << compare.err;
}

TEST(PlaceholderArtTest, BadLinesAreRefused) {
    // A line without a colour, a size of 0 or an unknown kind fails the run.
    for (const char* line : {"a.png | 10 | 10 | png | blue |", "a.png | 0 | 10 | png | #000000 |",
                             "a.bmp | 10 | 10 | bmp | #000000 |"}) {
        const std::string dir = testenv::makeTempDir("art");
        std::ofstream(dir + "/table") << line << "\n";
        const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, dir + "/table"});
        EXPECT_NE(r.exitCode, 0) << line;
        EXPECT_NE(r.err.find("table:1"), std::string::npos) << r.err;
    }
}

}  // namespace
