/*
 * Checks the GLSL text that the shader builder and the dewarp printer return, by string search
 * alone: no GL context is made and nothing is compiled. The tests start from an option that is
 * zero but for its display mode, switch on what they need, and look for known lines, how often
 * they occur, or their order. A table of definition heads lets one loop prove both that the
 * functions a mode needs are there and that the others are not. The last test changes the
 * process-wide C and C++ locales, so it must put both back before it ends.
 */
#include "player/render/kxplayerglshaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <locale>
#include <string>
#include <vector>

namespace {

// Neither snippet may contain "#version", "(tc0, " or "1.0 - tc0": the tests count or exclude
// those pieces in the finished text, which includes what is passed in here.
constexpr char kSamplers[] = "uniform sampler2D tex_y;\n";
constexpr char kSampling[] = "yuv = vec3(texture2D(tex_y, tc0).x, 0.0, 0.0);\n";

// The braces zero every other field, so flips, dewarp and its coefficients are off until a test
// sets them.
KXPlayerGLDisplayOption optionFor(int32_t mode) {
    KXPlayerGLDisplayOption option{};
    option.displayMode = mode;
    return option;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The function definitions a shader can hold, by the text that starts each.
struct Definition {
    const char* name;
    // The return type belongs to the head so that a call is not taken for a definition: "tc0 =
    // dewarp(tc0)" does not contain "vec2 dewarp(".
    const char* head;
};
// The mode test looks only for the functions listed here; a new one in the builder needs an entry,
// or its presence in the wrong mode goes unnoticed.
constexpr Definition kDefinitions[] = {
    {"fishEye", "vec2 fishEye(vec2 tc, float fAngle){"},
    {"cylinder", "vec2 cylinder("},
    {"longitude", "vec2 longitude("},
    {"latitude", "vec2 latitude("},
    {"winplane", "vec2 winplane("},
    {"fishEyePrecisionCorrection", "void fishEyePrecisionCorrection("},
    {"dewarp", "vec2 dewarp("},
};

}  // namespace

// The version lines of desktop OpenGL 2.0 and OpenGL ES 2.0 start both shaders.
TEST(GLShaders, VersionLineOfEachKind) {
    EXPECT_STREQ(KXPlayerGLShaderVersionLine(1), "#version 110\n");
    // The precision line follows the version line because GLSL ES wants #version first and gives
    // floats in fragment shaders no default precision.
    EXPECT_STREQ(KXPlayerGLShaderVersionLine(0), "#version 100\nprecision highp float;\n");
    for (int desktop : {0, 1}) {
        const std::string text =
            KXPlayerGLBuildFragmentShader(optionFor(6), 0, desktop, kSamplers, kSampling);
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix check.
        EXPECT_EQ(text.rfind(KXPlayerGLShaderVersionLine(desktop), 0), 0u) << desktop;
        EXPECT_EQ(count(text, "#version"), 1) << desktop;
    }
}

// Each mode compiles exactly the functions it calls, and its call line.
TEST(GLShaders, EachModeHoldsExactlyItsFunctions) {
    struct Row {
        int32_t mode;
        int32_t program;
        std::vector<std::string> functions;
        const char* call;     // null: no mapping call
        const char* variant;  // a line that tells the variant apart, or null
    };
    // Modes 1, 2 and 5 share one call line, so only the variant line separates them. With fAngle 0
    // and tc.x 0.5, theta is about 3.14 in mode 1, 1.57 in mode 2 program 0 and 4.71 in program 1:
    // the two programs of mode 2 cover the two halves of the circle. The calls of modes 6 to 8 are
    // matched only up to beta.
    const Row rows[] = {
        {0, 0, {}, nullptr, nullptr},
        {1,
         0,
         {"fishEye"},
         "tc0 = fishEye(tc0, fAngle);\n",
         "float theta = 2.0 * 3.1415926 * tc.x + fAngle;"},
        {2,
         0,
         {"fishEye"},
         "tc0 = fishEye(tc0, fAngle);\n",
         "float theta = 3.1415926 * tc.x + fAngle;"},
        {2,
         1,
         {"fishEye"},
         "tc0 = fishEye(tc0, fAngle);\n",
         "float theta = (tc.x / 2.0 + 0.5) * 2.0 * 3.1415926 + fAngle;"},
        {3,
         0,
         {"cylinder"},
         "tc0 = cylinder(tc0, fAngle, unfoldPara + 1.0, heightOverWidthOfScreen);\n",
         nullptr},
        {4,
         0,
         {"longitude", "winplane", "fishEyePrecisionCorrection"},
         "tc0 = longitude(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n",
         "p3.y, p3.x * sin(beta) + p3.z * cos(beta)"},
        {5,
         0,
         {"fishEye"},
         "tc0 = fishEye(tc0, fAngle);\n",
         "vec2 center = vec2(0.538893, 0.476102);"},
        {6,
         0,
         {"winplane", "fishEyePrecisionCorrection"},
         "tc0 = winplane(tc0, alpha, beta,",
         "p3.x * sin(beta) + p3.y * cos(beta), p3.z"},
        {7,
         0,
         {"winplane", "fishEyePrecisionCorrection"},
         "tc0 = winplane(tc0, alpha, beta,",
         "p3.x * sin(beta) + p3.y * cos(beta), p3.z"},
        {8,
         0,
         {"winplane", "fishEyePrecisionCorrection"},
         "tc0 = winplane(tc0, alpha, beta,",
         "p3.y, p3.x * sin(beta) + p3.z * cos(beta)"},
        {9,
         0,
         {"latitude", "winplane", "fishEyePrecisionCorrection"},
         "tc0 = latitude(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n",
         "p3.y, p3.x * sin(beta) + p3.z * cos(beta)"},
        {12, 0, {}, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        const std::string text = KXPlayerGLBuildFragmentShader(optionFor(row.mode), row.program, 1,
                                                               kSamplers, kSampling);
        for (const Definition& definition : kDefinitions) {
            const bool listed = std::find(row.functions.begin(), row.functions.end(),
                                          definition.name) != row.functions.end();
            // Exactly one is required, since GLSL rejects a second definition with the same
            // signature as well as a call to a function that is not defined.
            EXPECT_EQ(count(text, definition.head), listed ? 1 : 0)
                << "mode " << row.mode << " program " << row.program << " " << definition.name;
        }
        if (row.call != nullptr) {
            EXPECT_EQ(count(text, row.call), 1) << row.mode;
        } else {
            // The mapping calls in the table pass tc0 first and more arguments after it, so this
            // opening finds them all; the dewarp call, "dewarp(tc0)", has no comma and does not
            // match.
            EXPECT_EQ(count(text, "(tc0, "), 0) << row.mode;
        }
        if (row.variant != nullptr) {
            EXPECT_EQ(count(text, row.variant), 1) << "mode " << row.mode << " " << row.variant;
        }
        // The crop, sampling and colour tail close every shader.
        EXPECT_NE(text.find("tc0.x = tc0.x * texWidth + texLeft;\ntc0.y = tc0.y * texHeight + "
                            "texTop;\n"),
                  std::string::npos);
        EXPECT_NE(text.find(kSampling), std::string::npos);
        EXPECT_NE(text.find("rgb = colourMatrix * (yuv - colourOffset);\n"), std::string::npos);
    }
}

// Flips and the dewarp call come in order before the mapping call, only when the option asks.
TEST(GLShaders, OptionLinesInOrder) {
    KXPlayerGLDisplayOption option = optionFor(1);
    option.flipVertical = 1;
    option.flipHorizontal = 1;
    option.dewarpEnabled = 1;
    const std::string text = KXPlayerGLBuildFragmentShader(option, 0, 1, kSamplers, kSampling);
    const size_t v = text.find("tc0.y = 1.0 - tc0.y;\n");
    const size_t h = text.find("tc0.x = 1.0 - tc0.x;\n");
    const size_t d = text.find("tc0 = dewarp(tc0);\n");
    const size_t call = text.find("tc0 = fishEye(tc0, fAngle);\n");
    ASSERT_NE(v, std::string::npos);
    // A missing horizontal flip or dewarp line fails this chain too: npos is the largest size_t,
    // so it cannot be less than the position after it.
    EXPECT_LT(v, h);
    EXPECT_LT(h, d);
    EXPECT_LT(d, call);
    const std::string plain =
        KXPlayerGLBuildFragmentShader(optionFor(1), 0, 1, kSamplers, kSampling);
    EXPECT_EQ(plain.find("1.0 - tc0"), std::string::npos);
    EXPECT_EQ(plain.find("dewarp"), std::string::npos);
}

// The dewarp numbers are printed with a point whatever the process locale says.
TEST(GLShaders, DewarpNumbersInTheCLocale) {
    KXPlayerGLDisplayOption option = optionFor(0);
    option.dewarpEnabled = 1;
    // These values are exact in binary and within six decimals, so the expected text involves no
    // rounding; entries left unset must print as 0.000000.
    option.k[0] = 0.5f;
    option.k[1] = -0.25f;
    option.center1[0] = 0.125f;
    option.center1[1] = 1.5f;
    option.focal2[0] = 2.0f;
    // A locale whose decimal separator is a comma, in C and in C++, while the text is printed.
    const std::locale savedGlobal;
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the loop changes the locale.
    const std::string saved = previous != nullptr ? previous : "C";
    // Systems spell and install these locales differently; the first one accepted is used. With
    // none installed, the text is printed under the locale already in force.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            try {
                // The constructor throws if the C++ library does not know the name; the C locale
                // set just above then stays in force.
                std::locale::global(std::locale(name));
            } catch (const std::exception&) {
            }
            break;
        }
    }
    const std::string es = KXPlayerGLDewarpFunction(option, 0);
    const std::string desktop = KXPlayerGLDewarpFunction(option, 1);
    // The order matters: setting a named global C++ locale also sets the C locale, so the saved C
    // locale has to be restored last.
    std::locale::global(savedGlobal);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(es.find("mediump vec2 dewarp(in vec2 tc){\n"), std::string::npos) << es;
    EXPECT_NE(es.find("mediump vec4 k = vec4(0.500000,-0.250000,0.000000,0.000000);\n"),
              std::string::npos)
        << es;
    EXPECT_NE(es.find("mediump vec2 center1 = vec2(0.125000,1.500000);\n"), std::string::npos);
    EXPECT_NE(es.find("mediump vec2 focal2 = vec2(2.000000,0.000000);\n"), std::string::npos);
    // Desktop GLSL 1.10 has no precision qualifiers.
    EXPECT_EQ(desktop.find("mediump"), std::string::npos);
    EXPECT_NE(desktop.find("vec4 k = vec4(0.500000,-0.250000,0.000000,0.000000);\n"),
              std::string::npos);
}
