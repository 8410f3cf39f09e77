#include <gtest/gtest.h>

#include <cstdlib>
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

const char* const kPictures[] = {"logo.png", "icons/app.ico", "anim/busy.gif", "anim/once.gif"};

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

    EXPECT_EQ(run({"identify", "-format", "%m %wx%h\\n", dir + "/logo.png"}).out, "PNG 32x24\n");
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

// The colour (and alpha) of one pixel as ImageMagick reads it.
std::string pixel(const std::string& file, int x, int y) {
    return run({"convert", file, "-format",
                "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}.b)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.a)]",
                "info:"})
        .out;
}

TEST(PlaceholderArtTest, BandsInkAndMarksOnTransparentGround) {
    // band= paints the lower rows in its colour and leaves the fill above; mark= draws a cross,
    // a tick or the label in the fill colour on a transparent ground.
    const std::string dir = testenv::makeTempDir("art");
    std::ofstream(dir + "/table") << "page.png | 60 | 40 | png | #D4F2FE | Q | band=15:#FFFFFF "
                                     "ink=#1785E6 pt=12\n"
                                     "cross.png | 16 | 16 | png | #808080 | | mark=cross\n"
                                     "tick.png | 24 | 24 | png | #808080 | | mark=tick\n"
                                     "word.png | 78 | 10 | png | #9C9EA0 | QZ | mark=text pt=9\n";
    const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, dir + "/table"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pixel(dir + "/page.png", 59, 0), "212,242,254,255");
    EXPECT_EQ(pixel(dir + "/page.png", 0, 24), "212,242,254,255");
    EXPECT_EQ(pixel(dir + "/page.png", 0, 25), "255,255,255,255");
    EXPECT_EQ(pixel(dir + "/page.png", 59, 39), "255,255,255,255");
    // The label sits in the upper 25 rows, in its ink.
    const auto inked = run({"convert", dir + "/page.png", "-crop", "60x15+0+25", "-fill", "black",
                            "+opaque", "#FFFFFF", "-format", "%[fx:mean]", "info:"});
    EXPECT_EQ(inked.out, "1") << inked.err;
    EXPECT_EQ(pixel(dir + "/cross.png", 8, 0), "0,0,0,0");
    EXPECT_EQ(pixel(dir + "/cross.png", 0, 8), "0,0,0,0");
    EXPECT_EQ(pixel(dir + "/cross.png", 8, 8), "128,128,128,255");
    EXPECT_EQ(pixel(dir + "/tick.png", 0, 0), "0,0,0,0");
    EXPECT_EQ(pixel(dir + "/word.png", 0, 0), "0,0,0,0");
    const auto word = run({"convert", dir + "/word.png", "-format", "%[fx:maxima.a]", "info:"});
    EXPECT_GT(std::atof(word.out.c_str()), 0.5) << word.out << word.err;
}

TEST(PlaceholderArtTest, ControlFacesOnTransparentGround) {
    // The faces of check boxes, radio buttons and the sound button: an empty box or ring in the
    // fill colour, the same with a tick, a bar or a dot inside, a speaker with waves or a cross.
    const std::string dir = testenv::makeTempDir("art");
    std::ofstream(dir + "/table") << "box.png | 16 | 16 | png | #808080 | | mark=box\n"
                                     "boxtick.png | 16 | 16 | png | #808080 | | mark=boxtick\n"
                                     "boxdash.png | 16 | 16 | png | #808080 | | mark=boxdash\n"
                                     "ring.png | 16 | 16 | png | #808080 | | mark=ring\n"
                                     "ringdot.png | 16 | 16 | png | #808080 | | mark=ringdot\n"
                                     "speaker.png | 24 | 24 | png | #808080 | | mark=speaker\n"
                                     "muted.png | 24 | 24 | png | #808080 | | mark=speakermute\n";
    const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, dir + "/table"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The box's edge in the fill colour around a transparent inside.
    EXPECT_EQ(pixel(dir + "/box.png", 1, 8), "128,128,128,255");
    EXPECT_EQ(pixel(dir + "/box.png", 8, 8), "0,0,0,0");
    EXPECT_EQ(pixel(dir + "/ring.png", 8, 8), "0,0,0,0");
    EXPECT_EQ(pixel(dir + "/ringdot.png", 8, 8), "128,128,128,255");
    auto coverage = [&](const char* name) {
        const auto m = run(
            {"convert", dir + "/" + name, "-alpha", "extract", "-format", "%[fx:mean]", "info:"});
        return std::atof(m.out.c_str());
    };
    // Each mark inside adds ink to its empty face.
    EXPECT_GT(coverage("box.png"), 0.1);
    EXPECT_GT(coverage("boxtick.png"), coverage("box.png") + 0.03);
    EXPECT_GT(coverage("boxdash.png"), coverage("box.png") + 0.03);
    EXPECT_GT(coverage("ringdot.png"), coverage("ring.png") + 0.03);
    EXPECT_GT(coverage("speaker.png"), 0.1);
    const auto differ =
        run({"compare", "-metric", "AE", dir + "/speaker.png", dir + "/muted.png", "null:"});
    EXPECT_GT(std::atof(differ.err.c_str()), 20) << differ.err;
    // The cross of the muted face stands where the waves are not.
    EXPECT_EQ(pixel(dir + "/muted.png", 18, 12), "128,128,128,255");
}

TEST(PlaceholderArtTest, ShadedFramesFillTheColourTable) {
    // shade=on gives the frames colours enough for a full table of the size asked for.
    const std::string dir = testenv::makeTempDir("art");
    std::ofstream(dir + "/table")
        << "busy.gif | 32 | 32 | gif | #1785E6 | | frames=3 delay=10 disposal=asis colors=128 "
           "shade=on\n"
        << "flat.gif | 32 | 32 | gif | #1785E6 | | frames=3 delay=10 disposal=asis colors=128\n";
    const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, dir + "/table"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string shaded = run({"gifsicle", "--info", dir + "/busy.gif"}).out;
    EXPECT_NE(shaded.find("global color table [128]"), std::string::npos) << shaded;
    EXPECT_NE(shaded.find("disposal asis delay 0.10s"), std::string::npos) << shaded;
    const std::string flat = run({"gifsicle", "--info", dir + "/flat.gif"}).out;
    EXPECT_EQ(flat.find("global color table [128]"), std::string::npos) << flat;
}

TEST(PlaceholderArtTest, BadLinesAreRefused) {
    // A line without a colour, a size of 0 or an unknown kind fails the run.
    // So do a bad band, ink or mark.
    for (const char* line :
         {"a.png | 10 | 10 | png | blue |", "a.png | 0 | 10 | png | #000000 |",
          "a.bmp | 10 | 10 | bmp | #000000 |", "a.png | 10 | 10 | png | #000000 | | band=3:red",
          "a.png | 10 | 10 | png | #000000 | | band=10:#FFFFFF",
          "a.png | 10 | 10 | png | #000000 | | ink=#12",
          "a.png | 10 | 10 | png | #000000 | | mark=star"}) {
        const std::string dir = testenv::makeTempDir("art");
        std::ofstream(dir + "/table") << line << "\n";
        const auto r = run({"bash", ZORVA_PLACEHOLDER_SCRIPT, dir + "/table"});
        EXPECT_NE(r.exitCode, 0) << line;
        EXPECT_NE(r.err.find("table:1"), std::string::npos) << r.err;
    }
}

}  // namespace
