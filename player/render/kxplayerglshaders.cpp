/*
 * Assembles the GLSL source of the video program from fixed text pieces. A display mode picks a
 * row of kModes, which gives the uniforms, the mapping functions and the call line;
 * KXPlayerGLBuildFragmentShader joins these with the flips, the optional dewarp, the crop and the
 * picture format's sampling code. Inside the generated main, one coordinate, tc0, passes through
 * each step in turn, from screen position to texture position. The order of the pieces matters
 * twice: GLSL needs declarations before use, and each step expects the coordinate space left by
 * the one before.
 */
#include "player/render/kxplayerglshaders.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace {

constexpr char kDesktopVersion[] = "#version 110\n";
// GLSL ES fragment shaders have no default precision for float, so without this statement the
// unqualified floats in the pieces below would not compile.
constexpr char kEsVersion[] = "#version 100\nprecision highp float;\n";

// The varying tc must keep the name and type it has in the vertex body, or the two shaders will
// not link.
constexpr char kFragmentHead[] =
    "varying vec2 tc;\nuniform float texLeft;\nuniform float texWidth;\nuniform float "
    "texTop;\nuniform float texHeight;\nuniform vec4 vBackgroundColor;\n"
    "uniform float texLastColumn;\nuniform mat3 colourMatrix;\nuniform vec3 colourOffset;\n";

// Opens main and declares the variables the later pieces share: the sampling code must fill yuv,
// and the colour tail turns it into rgb and closes the brace.
constexpr char kMainHead[] = "void main(){\nvec3 yuv;\nvec3 rgb;\nvec2 tc0 = tc;\n";
constexpr char kFlipVertical[] = "tc0.y = 1.0 - tc0.y;\n";
constexpr char kFlipHorizontal[] = "tc0.x = 1.0 - tc0.x;\n";
constexpr char kDewarpCall[] = "tc0 = dewarp(tc0);\n";
// The picture is sampled no further right than its last column's centre; whether the fragment
// shows the picture at all is decided on where it mapped.
constexpr char kCrop[] =
    "tc0.x = tc0.x * texWidth + texLeft;\ntc0.y = tc0.y * texHeight + texTop;\n"
    "vec2 mapped = tc0;\ntc0.x = min(tc0.x, texLastColumn);\n";
// The picture's own range and matrix come as uniforms: a studio-range picture's black (Y 16) must
// draw black, and a camera may tag its pictures with another matrix than BT.601.
constexpr char kColourTail[] =
    "rgb = colourMatrix * (yuv - colourOffset);\n"
    "if (mapped.x < 0.0 || mapped.x > 1.0 || mapped.y < 0.0 || mapped.y > 1.0) {\n"
    "gl_FragColor = vBackgroundColor;\n"
    "} else {\n"
    "gl_FragColor = vec4(rgb, 1.0);\n"
    "}\n"
    "}\n";

// Uniform declarations of the modes beyond the common ones.
constexpr char kAngleUniforms[] = "uniform float fAngle;\n";
// These names must match the arguments in kCylinderCall; a uniform missing here makes the shader
// fail to compile.
constexpr char kCylinderUniforms[] =
    "uniform float fAngle;\nuniform float unfoldPara;\nuniform float heightOverWidthOfScreen;\n";
// projMode picks the lens curve in winplane, and coefficient is read only by the blends 4 and 5.
// Each curve reaches the rim, r = 1, at a quarter turn: 0.63662 * 1.5708, sin(1.5708), 1.4142136 *
// sin(0.7854) and tan(0.7854) all come to about 1.
constexpr char kUnfoldUniforms[] =
    "uniform float heightOverWidthOfVideo;\nuniform float unfoldPara;\nuniform int projMode;\n"
    "uniform float coefficient;\n";
// viewPointZ is Z in winplane, where the ray meets a sphere of radius 1 / Z. For Z = 2 at the
// screen centre, a = 1, c = 0.75, delta = 0.25 and t = 1.5, so the point lies at z = -0.5. That is
// why sinTheta is multiplied by Z before asin.
constexpr char kWinPlaneUniforms[] =
    "uniform float alpha;\nuniform float beta;\nuniform float sizeOverPointZ;\nuniform float "
    "viewPointZ;\nuniform float heightOverWidthOfScreen;\nuniform float "
    "heightOverWidthOfVideo;\nuniform int projMode;\nuniform float coefficient;\n";

// The panorama strip: the rim of the image circle on the top edge, 0.2 of its radius at the
// bottom.
constexpr char kFishEyeFull[] =
    "vec2 fishEye(vec2 tc, float fAngle){\n"
    "float theta = 2.0 * 3.1415926 * tc.x + fAngle;\n"
    "float rho = (1.0 - 0.8 * tc.y) / 2.0;\n"
    "return vec2(0.5 + rho * cos(theta), 0.5 + rho * sin(theta));\n"
    "}\n";
// Covers the first half turn of the circle: tc.x from 0 to 1 runs theta from 0 to pi, plus fAngle.
// The radius falls from 0.5 at tc.y = 0 to 0.1 at tc.y = 1.
constexpr char kFishEyeHalf0[] =
    "vec2 fishEye(vec2 tc, float fAngle){\n"
    "float theta = 3.1415926 * tc.x + fAngle;\n"
    "float rho = (1.0 - 0.8 * tc.y) / 2.0;\n"
    "return vec2(0.5 + rho * cos(theta), 0.5 + rho * sin(theta));\n"
    "}\n";
// Covers the second half turn: tc.x = 0 gives theta = pi, exactly where the first half ends, so
// the two strips join without a gap.
constexpr char kFishEyeHalf1[] =
    "vec2 fishEye(vec2 tc, float fAngle){\n"
    "float theta = (tc.x / 2.0 + 0.5) * 2.0 * 3.1415926 + fAngle;\n"
    "float rho = (1.0 - 0.8 * tc.y) / 2.0;\n"
    "return vec2(0.5 + rho * cos(theta), 0.5 + rho * sin(theta));\n"
    "}\n";
// A pinhole view through a fixed lens: the equidistant model with its odd-power distortion.
constexpr char kFishEyeLens[] =
    "vec2 fishEye(vec2 tc, float fAngle){\n"
    "vec2 center = vec2(0.538893, 0.476102);\n"
    "vec2 focal = vec2(0.331095, 0.331699);\n"
    "vec2 p = (tc - center) / focal;\n"
    "float d2 = p.x * p.x + p.y * p.y;\n"
    "if (d2 < 0.0001) {\n"
    "return 1.2 * (tc - center) + center;\n"
    "}\n"
    "float d = sqrt(d2);\n"
    "float theta = atan(d);\n"
    "float t2 = theta * theta;\n"
    "float thetad = theta * (1.0 + t2 * (-0.00712683 + t2 * (-0.00954012 + t2 * (0.00416203 + "
    "t2 * -0.00246566))));\n"
    "return vec2(thetad * p.x / d * 0.331095 * 1.2 + 0.538893, thetad * p.y / d * 0.331699 * "
    "1.2 + 0.476102);\n"
    "}\n";
// Draws the panorama on a standing cylinder that opens into a flat strip as u goes from 1 to 2. At
// u = 1 the back wall shows x3 from 0 to 0.25 and from 0.75 to 1, and the front wall 0.25 to 0.75,
// so they meet at the sides. The front test comes second so that it overwrites the back where both
// cover a point. At u = 2, a and q are 0 and x3 equals x1. Points on neither wall return (-1, -1).
constexpr char kCylinder[] =
    "vec2 cylinder(vec2 tc, float fAngle, float u, float S){\n"
    "float a = 0.18 * (2.0 - u);\n"
    "float W = S * u * (0.6 * u + 0.4);\n"
    "float x1 = (tc.x - (1.0 - W) / 2.0) / W;\n"
    "float y1 = 1.0 - tc.y;\n"
    "float q = sqrt(max(x1 - x1 * x1, 0.0)) * 2.0 * a;\n"
    "float h = 1.0 / u - 0.5;\n"
    "bool found = false;\n"
    "float y2 = 0.0;\n"
    "float x3 = 0.0;\n"
    "if (y1 >= a + q && y1 <= 1.0 - a + q && ((x1 >= 0.0 && x1 <= h) || (x1 >= 1.5 - 1.0 / u "
    "&& x1 <= 1.0))) {\n"
    "y2 = (y1 - q - a) / (1.0 - 2.0 * a);\n"
    "if (x1 < h) {\n"
    "x3 = -(asin((x1 - h) / h) * 2.0 / 3.1415926) * (1.0 - 0.5 * u) / 2.0;\n"
    "} else {\n"
    "x3 = 1.0 - asin((x1 - (1.5 - 1.0 / u)) / h) * 2.0 / 3.1415926 * (1.0 - 0.5 * u) / 2.0;\n"
    "}\n"
    "found = true;\n"
    "}\n"
    "if (y1 >= a - q && y1 <= 1.0 - a - q && x1 >= 0.0 && x1 <= 1.0) {\n"
    "y2 = (y1 + q - a) / (1.0 - 2.0 * a);\n"
    "x3 = (asin((x1 - 0.5) / 0.5) * 2.0 / 3.1415926 * 0.25 * u + 0.5) * (2.0 - u) + x1 * (u - "
    "1.0);\n"
    "found = true;\n"
    "}\n"
    "if (!found) {\n"
    "return vec2(-1.0, -1.0);\n"
    "}\n"
    "float r = 0.8 * y2 + 0.2;\n"
    "float t = 2.0 * 3.1415926 * x3 + fAngle;\n"
    "return vec2((1.0 + r * cos(t)) / 2.0, (1.0 + r * sin(t)) / 2.0);\n"
    "}\n";
// Trims the top and bottom, then narrows each row before handing the point to winplane. For V = 1
// and u = 1, cut is 0.21875, leaving 0.5625 of the height. At u = 0 the factor 1 + m * m * m is 0
// and x stays tc.x; at u = 1 each row shrinks to the chord of the circle at its height. The max
// keeps sqrt away from negative values.
constexpr char kLongitude[] =
    "vec2 longitude(vec2 tc, float V, float u, int projMode, float coefficient){\n"
    "float cut = 0.05 / V;\n"
    "if (V > 0.75) {\n"
    "cut = 0.5 - 0.5 * 9.0 / 16.0 / V;\n"
    "}\n"
    "cut = u * cut;\n"
    "float ty = (1.0 - 2.0 * cut) * tc.y + cut;\n"
    "ty = ty * V + 0.5 - 0.5 * V;\n"
    "float m = u - 1.0;\n"
    "float x = 0.5 + (tc.x - 0.5) * sqrt(max(0.25 - (ty - 0.5) * (ty - 0.5) * (1.0 + m * m * "
    "m), 0.0)) / 0.5;\n"
    "float y = (ty - 0.5 + 0.5 * V) / V;\n"
    "return winplane(vec2(x, y), 0.0, 0.0, 2.0, 1.0, V, V, projMode, coefficient);\n"
    "}\n";
// The same unfolding with the axes exchanged: the sides are trimmed and each column is shortened.
// V divides where longitude multiplies, because the trim now runs along the width. For V = 1 and u
// = 1, 0.5625 of the width remains.
constexpr char kLatitude[] =
    "vec2 latitude(vec2 tc, float V, float u, int projMode, float coefficient){\n"
    "float cut = 0.05 * V;\n"
    "if (V < 1.33) {\n"
    "cut = 0.5 - 0.5 * 9.0 / 16.0 * V;\n"
    "}\n"
    "cut = u * cut;\n"
    "float tx = (1.0 - 2.0 * cut) * tc.x + cut;\n"
    "tx = tx / V + 0.5 - 0.5 / V;\n"
    "float m = u - 1.0;\n"
    "float y = 0.5 + (tc.y - 0.5) * sqrt(max(0.25 - (tx - 0.5) * (tx - 0.5) * (1.0 + m * m * "
    "m), 0.0)) / 0.5;\n"
    "float x = (tx - 0.5 + 0.5 / V) * V;\n"
    "return winplane(vec2(x, y), 0.0, 0.0, 2.0, 1.0, V, V, projMode, coefficient);\n"
    "}\n";
// Rounding in the rotations must never carry a point off its sphere.
constexpr char kPrecisionCorrection[] =
    "void fishEyePrecisionCorrection(vec3 p1, inout vec3 p2){\n"
    "float l2 = length(p2);\n"
    "if (l2 > 0.9999) {\n"
    "p2 = p2 * (length(p1) / l2);\n"
    "}\n"
    "}\n";
// The window plane: the viewing ray through each screen point meets the unit sphere, is tilted
// and panned, and lands on the fisheye picture through the lens projection.
constexpr char kWinPlaneHead[] =
    "vec2 winplane(vec2 tc, float alpha, float beta, float s, float Z, float S, float V, int "
    "projMode, float coefficient){\n"
    "float x1;\n"
    "float y1;\n"
    "if (S > V) {\n"
    "x1 = (tc.x - 0.5) * s;\n"
    "y1 = (tc.y - 0.5) * s * S;\n"
    "} else {\n"
    "x1 = (tc.x - 0.5) * s * V / S;\n"
    "y1 = (tc.y - 0.5) * s * V;\n"
    "}\n"
    "float a = x1 * x1 + y1 * y1 + 1.0;\n"
    "float c = 1.0 - 1.0 / (Z * Z);\n"
    "float delta = 1.0 - a * c;\n"
    "if (delta < 0.0) {\n"
    "return vec2(-1.0, -1.0);\n"
    "}\n"
    "float t = (1.0 + sqrt(delta)) / a;\n"
    "vec3 p2 = vec3(t * x1, t * y1, 1.0 - t);\n"
    "vec3 p3 = vec3(p2.x, p2.y * cos(alpha) - p2.z * sin(alpha), p2.y * sin(alpha) + p2.z * "
    "cos(alpha));\n"
    "fishEyePrecisionCorrection(p2, p3);\n";
// Ceiling or desk mount: the pan turns about the optical axis.
constexpr char kWinPlanePanA[] =
    "vec3 p4 = vec3(p3.x * cos(beta) - p3.y * sin(beta), p3.x * sin(beta) + p3.y * cos(beta), "
    "p3.z);\n";
// Wall mount: the pan turns about the vertical axis.
constexpr char kWinPlanePanB[] =
    "vec3 p4 = vec3(p3.x * cos(beta) - p3.z * sin(beta), p3.y, p3.x * sin(beta) + p3.z * "
    "cos(beta));\n";
// On the optical axis the direction is undefined: that single point is the circle's centre.
constexpr char kWinPlaneTail[] =
    "fishEyePrecisionCorrection(p3, p4);\n"
    "if (p4.z >= 0.0) {\n"
    "return vec2(-1.0, -1.0);\n"
    "}\n"
    "float sinTheta = sqrt(p4.x * p4.x + p4.y * p4.y);\n"
    "vec2 result = vec2(0.5, 0.5);\n"
    "if (sinTheta > 0.0) {\n"
    "float theta = asin(min(sinTheta * Z, 1.0));\n"
    "vec2 dir = p4.xy / sinTheta;\n"
    "float r = 0.63662 * theta;\n"
    "if (projMode == 1) {\n"
    "r = sin(theta);\n"
    "} else if (projMode == 2) {\n"
    "r = 1.4142136 * sin(theta / 2.0);\n"
    "} else if (projMode == 3) {\n"
    "r = tan(theta / 2.0);\n"
    "} else if (projMode == 4) {\n"
    "r = 0.63662 * theta * coefficient + tan(theta / 2.0) * (1.0 - coefficient);\n"
    "} else if (projMode == 5) {\n"
    "r = 0.63662 * theta * coefficient + sin(theta) * (1.0 - coefficient);\n"
    "}\n"
    "result = vec2((r * dir.x + 1.0) / 2.0, (r * dir.y + 1.0) / 2.0);\n"
    "}\n"
    "if (result.y < 0.5 - 0.5 * V || result.y > 0.5 + 0.5 * V) {\n"
    "return vec2(-1.0, -1.0);\n"
    "}\n"
    "result.y = (result.y - 0.5 + 0.5 * V) / V;\n"
    "return result;\n"
    "}\n";

// Serves each of the fishEye variants, which share one name and signature; a shader may therefore
// hold only one of them. The lens variant ignores fAngle, but the call still needs the uniform
// declared.
constexpr char kFishEyeCall[] = "tc0 = fishEye(tc0, fAngle);\n";
// The added 1.0 turns an unfoldPara of 0 to 1 into the 1 to 2 that cylinder works with; 0 is the
// closed cylinder.
constexpr char kCylinderCall[] =
    "tc0 = cylinder(tc0, fAngle, unfoldPara + 1.0, heightOverWidthOfScreen);\n";
// Here unfoldPara goes in unshifted, unlike in the cylinder call: longitude expects 0 for no bend
// and 1 for the full one.
constexpr char kLongitudeCall[] =
    "tc0 = longitude(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n";
constexpr char kLatitudeCall[] =
    "tc0 = latitude(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n";
// The two ratios are S and V in winplane. When S is not greater than V, the picture's height fits
// and the width is stretched by V / S: with S = 0.5625 and V = 1, x1 reaches about 0.889 * s at
// the edge while y1 reaches 0.5 * s.
constexpr char kWinPlaneCall[] =
    "tc0 = winplane(tc0, alpha, beta, sizeOverPointZ, viewPointZ, heightOverWidthOfScreen, "
    "heightOverWidthOfVideo, projMode, coefficient);\n";

// What each display mode compiles: its uniforms, its functions (program 0, program 1) and the
// line that calls them.
struct ModeShader {
    const char* uniforms;
    // Mask for program 0, and for any program number other than 1.
    uint32_t functions;
    uint32_t secondProgramFunctions;
    // A single statement that rewrites tc0, or an empty string to leave it alone.
    const char* call;
};

// The index is the display mode, so rows must not be reordered. Only row 2 differs between the
// programs, giving each one half of the circle. Rows 4 and 9 include a window plane because
// longitude and latitude call winplane; they pass a pan of 0, so either pan variant would map
// alike.
constexpr ModeShader kModes[10] = {
    {"", 0, 0, ""},
    {kAngleUniforms, KX_GL_FN_FISHEYE_FULL, KX_GL_FN_FISHEYE_FULL, kFishEyeCall},
    {kAngleUniforms, KX_GL_FN_FISHEYE_HALF_0, KX_GL_FN_FISHEYE_HALF_1, kFishEyeCall},
    {kCylinderUniforms, KX_GL_FN_CYLINDER, KX_GL_FN_CYLINDER, kCylinderCall},
    {kUnfoldUniforms, KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_B | KX_GL_FN_LONGITUDE,
     KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_B | KX_GL_FN_LONGITUDE, kLongitudeCall},
    {kAngleUniforms, KX_GL_FN_FISHEYE_LENS, KX_GL_FN_FISHEYE_LENS, kFishEyeCall},
    {kWinPlaneUniforms, KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_A,
     KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_A, kWinPlaneCall},
    {kWinPlaneUniforms, KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_A,
     KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_A, kWinPlaneCall},
    {kWinPlaneUniforms, KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_B,
     KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_B, kWinPlaneCall},
    {kUnfoldUniforms, KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_B | KX_GL_FN_LATITUDE,
     KX_GL_FN_PRECISION | KX_GL_FN_WINPLANE_B | KX_GL_FN_LATITUDE, kLatitudeCall},
};

const ModeShader& modeShader(int32_t mode) {
    // The range check also keeps the index inside the ten rows: mode 12 reads row 0.
    return kModes[mode >= 1 && mode <= 9 ? mode : 0];
}

// The support functions in the order a function is defined before its first caller.
void appendFunctions(std::string* text, uint32_t functions) {
    // Must come first, since winplane calls it.
    if (functions & KX_GL_FN_PRECISION) {
        *text += kPrecisionCorrection;
    }
    // Head, one pan piece and tail together form a single function. Should both bits be set, the A
    // pan is taken, so winplane is never defined twice.
    if (functions & (KX_GL_FN_WINPLANE_A | KX_GL_FN_WINPLANE_B)) {
        *text += kWinPlaneHead;
        *text += (functions & KX_GL_FN_WINPLANE_A) ? kWinPlanePanA : kWinPlanePanB;
        *text += kWinPlaneTail;
    }
    if (functions & KX_GL_FN_FISHEYE_FULL) {
        *text += kFishEyeFull;
    }
    if (functions & KX_GL_FN_FISHEYE_HALF_0) {
        *text += kFishEyeHalf0;
    }
    if (functions & KX_GL_FN_FISHEYE_HALF_1) {
        *text += kFishEyeHalf1;
    }
    if (functions & KX_GL_FN_FISHEYE_LENS) {
        *text += kFishEyeLens;
    }
    if (functions & KX_GL_FN_CYLINDER) {
        *text += kCylinder;
    }
    // Calls winplane, so a mask with this bit also needs one of the window plane bits.
    if (functions & KX_GL_FN_LONGITUDE) {
        *text += kLongitude;
    }
    if (functions & KX_GL_FN_LATITUDE) {
        *text += kLatitude;
    }
}

}  // namespace

// The header's extern declaration gives this constant external linkage; without that include, a
// const at namespace scope would be private to its source file.
const char kKXPlayerGLVertexBody[] =
    "attribute vec4 vPosition;\nattribute vec2 vTexCoords;\nvarying vec2 tc;\nvoid main() "
    "{\ngl_Position = vPosition;\ntc = vTexCoords;\n}\n";

const char* KXPlayerGLShaderVersionLine(int desktop) {
    return desktop ? kDesktopVersion : kEsVersion;
}

uint32_t KXPlayerGLShaderFunctions(int32_t mode, int32_t program) {
    const ModeShader& shader = modeShader(mode);
    return program == 1 ? shader.secondProgramFunctions : shader.functions;
}

std::string KXPlayerGLDewarpFunction(const KXPlayerGLDisplayOption& option, int desktop) {
    // The numbers are shader source: a user's locale must never turn their decimal point into a
    // comma.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Fixed notation keeps exponents out and always prints six decimals, so 1 becomes 1.000000 and
    // a value under 0.0000005 becomes zero.
    out << std::fixed << std::setprecision(6);
    const char* q = desktop ? "" : "mediump ";
    // Writes the rest of a declaration after its type, as in " focal1 = vec2(0.500000,0.500000);".
    auto pair = [&out](const char* name, const float* v) {
        out << " " << name << " = vec2(" << v[0] << "," << v[1] << ");\n";
    };
    out << q << "vec2 dewarp(in vec2 tc){\n";
    out << q << "vec4 k = vec4(" << option.k[0] << "," << option.k[1] << "," << option.k[2] << ","
        << option.k[3] << ");\n";
    out << q << "vec2";
    pair("center1", option.center1);
    out << q << "vec2";
    pair("focal1", option.focal1);
    out << q << "vec2";
    pair("center2", option.center2);
    out << q << "vec2";
    pair("focal2", option.focal2);
    // The second centre and focal pair normalises the incoming point, and the first pair places
    // the result. Both components of focal2 must be nonzero.
    out << q << "vec2 tc1 = (tc - center2) / focal2;\n";
    out << q << "float r = length(tc1);\n";
    out << q << "float theta = atan(r);\n";
    out << q << "float t2 = theta * theta;\n";
    // The four coefficients weigh the third, fifth, seventh and ninth powers of theta. With all of
    // them 0 and r = 1, thetad is 0.785398, so the point moves in to about 0.785 of its distance
    // from the centre.
    out << q
        << "float thetad = theta * (1.0 + k.x * t2 + k.y * t2 * t2 + k.z * t2 * t2 * t2 + k.w * "
           "t2 * t2 * t2 * t2);\n";
    out << q << "float scale = 1.0;\n";
    // Close to the centre thetad / r tends to 1, so the preset scale is kept there and a division
    // by zero is avoided.
    out << "if (r > 0.0001) {\nscale = thetad / r;\n}\n";
    out << "return scale * focal1 * tc1 + center1;\n}\n";
    return out.str();
}

std::string KXPlayerGLBuildFragmentShader(const KXPlayerGLDisplayOption& option, int32_t program,
                                          int desktop, const char* samplerDeclarations,
                                          const char* samplingCode) {
    const ModeShader& shader = modeShader(option.displayMode);
    // GLSL wants the version directive ahead of everything but comments and blanks, so nothing may
    // be put before it.
    std::string text = KXPlayerGLShaderVersionLine(desktop);
    text += kFragmentHead;
    // A null text counts as empty, because appending a null pointer to a std::string is undefined.
    text += samplerDeclarations != nullptr ? samplerDeclarations : "";
    text += shader.uniforms;
    if (option.dewarpEnabled) {
        text += KXPlayerGLDewarpFunction(option, desktop);
    }
    appendFunctions(&text, KXPlayerGLShaderFunctions(option.displayMode, program));
    text += kMainHead;
    // The flips act on the screen position before any mapping, so they mirror the finished view
    // rather than the source picture.
    if (option.flipVertical) {
        text += kFlipVertical;
    }
    if (option.flipHorizontal) {
        text += kFlipHorizontal;
    }
    if (option.dewarpEnabled) {
        text += kDewarpCall;
    }
    // The mapping sees coordinates from 0 to 1 over the visible picture. Only then does the crop
    // turn them into texture coordinates: with texLeft 0.25 and texWidth 0.5, x = 1 becomes 0.75.
    text += shader.call;
    text += kCrop;
    // Must follow the crop, as it samples at tc0, and precede the colour tail, which reads yuv.
    text += samplingCode != nullptr ? samplingCode : "";
    text += kColourTail;
    return text;
}
