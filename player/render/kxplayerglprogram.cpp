/*
 * Draws video pictures through one, two or four OpenGL shader programs, each paired with a view
 * that holds its quad and fisheye parameters. BuildProgram picks the count from the display mode,
 * links the programs and sets the starting views. UploadFrame brings a decoded frame into a plane
 * layout the shaders can sample, and Draw moves animations, inertia and cruise on by the time
 * passed before it draws. Setters store values and mark dirty flags; DrawProgram sends the marked
 * values with the next picture. Calls that reach GL need the program's own context to be current.
 */
#include "player/render/kxplayerglprogram.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "player/codec/kxplayercodec.h"
#include "player/render/kxdisplay.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
constexpr float kPi = 3.14159265f;

// Shared by the whole process. The value goes into the shader text, so programs that are already
// linked keep what they were built with until they are built again.
std::atomic<int> gDesktopOpenGL{1};

bool isWinPlaneMode(int32_t mode) {
    return mode >= 6 && mode <= 8;
}

// Modes 4 and 9 unfold the picture without a window plane, yet take projMode and coefficient as
// the window-plane modes do.
bool usesProjection(int32_t mode) {
    return mode == 4 || mode == 9 || isWinPlaneMode(mode);
}

uint8_t clampByte(double value) {
    return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
}

// The shaders' conversion of the sampled (Y, U - 0.5, V - 0.5) to RGB, rgb = matrix x (yuv -
// offset) with the matrix column-major, for samples of the given range and matrix. The
// coefficients are swscale's, which the other displays convert with, so that every display shows
// a picture in the same colours; swscale gives them for studio range (chroma stretched from 224
// to 255 levels), and full-range samples need no stretch.
void ColourConversion(int32_t fullRange, int32_t colorspace, float matrix[9], float offset[3]) {
    // The table holds 16.16 fixed-point factors in the order V to red, U to blue, U to green, V to
    // green. The green ones are stored positive and negated below.
    const int* table = sws_getCoefficients(colorspace);
    // For BT.601 the red factor is 104597 / 65536 = 1.596 in studio range, and 1.596 * 224 / 255 =
    // 1.402 in full range.
    const double chroma = (fullRange != 0 ? 224.0 / 255.0 : 1.0) / 65536.0;
    // Studio luma spans levels 16 to 235, so white comes out as (235 - 16) / 255 * 255 / 219 = 1.
    const auto luma = static_cast<float>(fullRange != 0 ? 1.0 : 255.0 / 219.0);
    const auto crv = static_cast<float>(table[0] * chroma);
    const auto cbu = static_cast<float>(table[1] * chroma);
    const auto cgu = static_cast<float>(table[2] * chroma);
    const auto cgv = static_cast<float>(table[3] * chroma);
    // The first three values multiply Y, the next three U and the last three V. Red takes no U and
    // blue takes no V, hence the zeros.
    const float values[9] = {luma, luma, luma, 0.0f, -cgu, cbu, crv, -cgv, 0.0f};
    std::copy(values, values + 9, matrix);
    // Neutral chroma is level 128, a little above the sampled 0.5.
    offset[0] = fullRange != 0 ? 0.0f : 16.0f / 255.0f;
    offset[1] = offset[2] = 128.0f / 255.0f - 0.5f;
}

// The GL functions of the program's context, when that context is current: only then may GL
// names be deleted.
bool contextIsCurrent(QOpenGLFunctions* gl) {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    // GL names are plain numbers that belong to a context, so deleting them with another context
    // current could destroy that context's objects.
    return gl != nullptr && current != nullptr && current->functions() == gl;
}

}  // namespace

KXPlayerGLFishEyeInfo KXPlayerGLFishEyeInfoFrom(const DisplayInfoFishEye& record) {
    static_assert(sizeof(KXPlayerGLFishEyeInfo) == sizeof(record.bytes), "28-byte record");
    KXPlayerGLFishEyeInfo info;
    // Copying avoids reading a byte array through a struct pointer, and the size check above stops
    // the build if the two drift apart.
    std::memcpy(&info, record.bytes, sizeof(info));
    return info;
}

// Turns a bottom-up RGBA picture, as glReadPixels delivers it, into top-down 4:2:0 planes. With a
// height of 4, output row 0 comes from source row 3. Alpha is ignored. For an odd width or height
// the chroma planes need the half size rounded up, because the last column or row still writes a
// sample.
void KXWRgb32ToYuv420(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* y,
                      int32_t yStride, uint8_t* u, int32_t uStride, uint8_t* v, int32_t vStride) {
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* source = rgba + static_cast<size_t>(height - 1 - row) * width * 4;
        for (int32_t col = 0; col < width; ++col) {
            const double r = source[col * 4];
            const double g = source[col * 4 + 1];
            const double b = source[col * 4 + 2];
            y[static_cast<size_t>(row) * yStride + col] =
                clampByte(0.257 * r + 0.504 * g + 0.098 * b + 16);
            // The pixels of a 2 x 2 block write the same chroma sample, so the last one visited,
            // at the block's lower right, decides it; nothing is averaged.
            u[static_cast<size_t>(row / 2) * uStride + col / 2] =
                clampByte(0.439 * b - 0.148 * r - 0.291 * g + 128);
            v[static_cast<size_t>(row / 2) * vStride + col / 2] =
                clampByte(0.439 * r - 0.368 * g - 0.071 * b + 128);
        }
    }
}

KXPlayerGLProgram::KXPlayerGLProgram() = default;

KXPlayerGLProgram::~KXPlayerGLProgram() {
    if (contextIsCurrent(gl)) {
        // The buffer names live in the views, which ReleaseGL clears, so they are deleted first.
        // GL ignores a name of 0.
        for (pGLZoome& view : views) {
            gl->glDeleteBuffers(1, &view.vertexBuffer);
            gl->glDeleteBuffers(1, &view.texCoordBuffer);
        }
    }
    ReleaseGL(contextIsCurrent(gl));
}

void KXPlayerGLProgram::SetDesktopOpenGL(int desktop) {
    gDesktopOpenGL.store(desktop ? 1 : 0);
}

int KXPlayerGLProgram::IsDesktopOpenGL() {
    return gDesktopOpenGL.load();
}

void KXPlayerGLProgram::CheckGlError(const char* label) {
    if (gl == nullptr) {
        return;
    }
    // GL may hold several error flags and returns one per call, so the loop drains them. The label
    // names the latest call, though an earlier unchecked one may have raised the flag.
    for (GLenum error = gl->glGetError(); error != GL_NO_ERROR; error = gl->glGetError()) {
        KXWLogPrint(kLogModule, 2, "GLProgram::after %s() glError (0x%x)\n", label, error);
    }
}

GLuint KXPlayerGLProgram::GetProgramName(int32_t program) const {
    return program >= 0 && program < static_cast<int32_t>(programs.size())
               ? programs[static_cast<size_t>(program)].program
               : 0;
}

// The pointer leads into the views vector and goes stale when ReleaseGL runs, as it does in a
// build with a new option, so callers must not keep it.
const pGLZoome* KXPlayerGLProgram::GetView(int32_t view) const {
    return view >= 0 && view < static_cast<int32_t>(views.size())
               ? &views[static_cast<size_t>(view)]
               : nullptr;
}

std::string KXPlayerGLProgram::FragmentShaderText(int32_t program) const {
    return KXPlayerGLBuildFragmentShader(option, program, IsDesktopOpenGL(), SamplerDeclarations(),
                                         SamplingCode());
}

// Uniforms belong to a single program, so a value shared by all views has to be sent to each of
// them. The member pointer names the flag to raise in every record.
void KXPlayerGLProgram::MarkAll(bool ProgramRecord::*flag) {
    for (ProgramRecord& record : programs) {
        record.*flag = true;
    }
}

// ---- Shaders and programs ----

GLuint KXPlayerGLProgram::LoadShader(GLenum type, const char* text) {
    // Returns 0 on failure, after logging the compiler's message if there is one; otherwise the
    // caller owns the shader and must delete it.
    GLuint shader = gl->glCreateShader(type);
    if (shader == 0) {
        return 0;
    }
    gl->glShaderSource(shader, 1, &text, nullptr);
    gl->glCompileShader(shader);
    GLint compiled = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled) {
        return shader;
    }
    GLint length = 0;
    gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        // The length GL reports counts the closing zero, so the buffer needs no extra byte.
        std::string log(static_cast<size_t>(length), '\0');
        gl->glGetShaderInfoLog(shader, length, nullptr, &log[0]);
        KXWLogPrint(kLogModule, 2, "GLProgram::Could not compile shader %d:\n%s\n",
                    static_cast<int>(type), log.c_str());
    }
    gl->glDeleteShader(shader);
    return 0;
}

// Each failure path deletes what was made before it, so a return of 0 leaves no shader or program
// behind.
GLuint KXPlayerGLProgram::CreateProgram(const char* vertex, const char* fragment) {
    GLuint vertexShader = LoadShader(GL_VERTEX_SHADER, vertex);
    if (vertexShader == 0) {
        return 0;
    }
    GLuint fragmentShader = LoadShader(GL_FRAGMENT_SHADER, fragment);
    if (fragmentShader == 0) {
        gl->glDeleteShader(vertexShader);
        return 0;
    }
    GLuint program = gl->glCreateProgram();
    if (program == 0) {
        KXWLogPrint(kLogModule, 2, "GLProgram::Could not create program\n");
        gl->glDeleteShader(vertexShader);
        gl->glDeleteShader(fragmentShader);
        return 0;
    }
    gl->glAttachShader(program, vertexShader);
    CheckGlError("glAttachShader");
    gl->glAttachShader(program, fragmentShader);
    CheckGlError("glAttachShader");
    gl->glLinkProgram(program);
    // Attached shaders live as long as the program; flagging them now frees them with it.
    gl->glDeleteShader(vertexShader);
    gl->glDeleteShader(fragmentShader);
    GLint linked = 0;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) {
        return program;
    }
    GLint length = 0;
    gl->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
        std::string log(static_cast<size_t>(length), '\0');
        gl->glGetProgramInfoLog(program, length, nullptr, &log[0]);
        KXWLogPrint(kLogModule, 2, "GLProgram::Could not link program:\n%s\n", log.c_str());
    }
    gl->glDeleteProgram(program);
    return 0;
}

// Compiles and links one program and looks up its locations. The index must lie within programs
// and is not checked.
int KXPlayerGLProgram::InitProgram(int32_t program) {
    ProgramRecord& record = programs[static_cast<size_t>(program)];
    // A freshly linked program has its uniforms at zero, so these groups are all marked for the
    // next draw, whatever an older program was given.
    record.texRectDirty = record.backgroundDirty = record.buffersDirty = true;
    record.screenAspectDirty = record.angleDirty = record.unfoldDirty = true;
    record.videoAspectDirty = record.winPlaneDirty = record.colourDirty = true;
    const std::string vertex =
        std::string(KXPlayerGLShaderVersionLine(IsDesktopOpenGL())) + kKXPlayerGLVertexBody;
    const std::string fragment = FragmentShaderText(program);
    KXWLogPrint(kLogModule, 4, "GLProgram::length of fragment shader = %d\n",
                static_cast<int>(fragment.size()));
    if (gl == nullptr) {
        return -1;
    }
    record.program = CreateProgram(vertex.c_str(), fragment.c_str());
    KXWLogPrint(kLogModule, 4, "GLProgram::ProgramHandle[%d] = %d\n", program,
                static_cast<int>(record.program));
    if (record.program == 0) {
        return -1;
    }
    // Locations belong to one linked program and may differ after the next link, so they are
    // looked up each time.
    LocateUniforms(program);
    LocateSamplers(program);
    return 0;
}

void KXPlayerGLProgram::LocateUniforms(int32_t program) {
    ProgramRecord& record = programs[static_cast<size_t>(program)];
    struct Uniform {
        const char* name;
        GLint ProgramRecord::*location;
    };
    // Pairs each shader name with the record field for its location. A new uniform needs a row
    // here and a place in DrawProgram that sends it.
    static constexpr Uniform kUniforms[] = {
        {"texLeft", &ProgramRecord::texLeft},
        {"texWidth", &ProgramRecord::texWidth},
        {"texTop", &ProgramRecord::texTop},
        {"texHeight", &ProgramRecord::texHeight},
        {"texLastColumn", &ProgramRecord::texLastColumn},
        {"vBackgroundColor", &ProgramRecord::backgroundColor},
        {"heightOverWidthOfScreen", &ProgramRecord::screenAspect},
        {"heightOverWidthOfVideo", &ProgramRecord::videoAspect},
        {"fAngle", &ProgramRecord::angle},
        {"unfoldPara", &ProgramRecord::unfoldPara},
        {"alpha", &ProgramRecord::alpha},
        {"beta", &ProgramRecord::beta},
        {"sizeOverPointZ", &ProgramRecord::sizeOverPointZ},
        {"viewPointZ", &ProgramRecord::viewPointZ},
        {"projMode", &ProgramRecord::projMode},
        {"coefficient", &ProgramRecord::coefficient},
        {"colourMatrix", &ProgramRecord::colourMatrix},
        {"colourOffset", &ProgramRecord::colourOffset},
    };
    for (const Uniform& uniform : kUniforms) {
        record.*uniform.location = gl->glGetUniformLocation(record.program, uniform.name);
        CheckGlError("glGetUniformLocation");
        // A shader that does not use a uniform has no location for it, so this is no failure: the
        // -1 is kept and DrawProgram skips that value.
        if (record.*uniform.location < 0) {
            KXWLogPrint(kLogModule, 4, "GLProgram::Could not get uniform location for %s\n",
                        uniform.name);
        }
    }
    static constexpr Uniform kAttributes[] = {
        {"vPosition", &ProgramRecord::position},
        {"vTexCoords", &ProgramRecord::texCoords},
    };
    for (const Uniform& attribute : kAttributes) {
        record.*attribute.location = gl->glGetAttribLocation(record.program, attribute.name);
        CheckGlError("glGetAttribLocation");
        if (record.*attribute.location < 0) {
            KXWLogPrint(kLogModule, 4, "GLProgram::Could not get attribute location for %s\n",
                        attribute.name);
        }
    }
}

// Returns the object to its unbuilt state. With withGL false no GL call is made and the old names
// are just forgotten, which suits a context that is not current.
void KXPlayerGLProgram::ReleaseGL(bool withGL) {
    if (withGL && gl != nullptr) {
        for (const ProgramRecord& record : programs) {
            if (record.program == 0) {
                continue;
            }
            GLint deleted = 0;
            gl->glGetProgramiv(record.program, GL_DELETE_STATUS, &deleted);
            KXWLogPrint(kLogModule, 4,
                        "GLProgram::delete shader program(%d), GL_DELETE_STATUS = %d\n",
                        static_cast<int>(record.program), deleted);
            if (!deleted) {
                gl->glDeleteProgram(record.program);
                CheckGlError("glDeleteProgram");
            }
        }
    }
    // BuildProgram fills the option, programs and views again after this reset. Whatever it needs
    // from the old state, such as the old mode, has to be read before.
    programs.clear();
    views.clear();
    animations.clear();
    speedSamples.clear();
    option = KXPlayerGLDisplayOption{};
    programCount = 0;
    heightOverWidthOfVideo = 0;
    enlargedProgram = -1;
    // With no previous tick, the next Draw restarts the timing and moves nothing.
    lastDrawTick = -1;
}

void KXPlayerGLProgram::ResetGLState() {
    // The names are zeroed, not deleted, since they belonged to the old context; DrawProgram makes
    // a new buffer when it meets a 0.
    for (pGLZoome& view : views) {
        view.vertexBuffer = 0;
        view.texCoordBuffer = 0;
    }
    textureReady = 0;
}

// Starting alpha for the views of mode 6. A stored record of type 1 without bCircle gives -0.5;
// anything else, also no record at all, gives -0.9.
float KXPlayerGLProgram::DefaultWinPlaneAlpha() const {
    return fishEyeInfo != nullptr && fishEyeInfo->iInfoType == 1 && fishEyeInfo->bCircle == 0
               ? -0.5f
               : -0.9f;
}

// Works in two ways. Without an option it links the same programs again in a new context and keeps
// the views and animations, apart from the buffer names. With one it discards the old state, sets
// up the views for the new mode and either restores the saved state in data or applies the mode's
// defaults. Returns 0, or the result of the first InitProgram that fails.
int KXPlayerGLProgram::BuildProgram(const KXPlayerGLDisplayOption* newOption, const uint8_t* data,
                                    int32_t size) {
    if (newOption == nullptr) {
        // The old program names died with the old context.
        KXWLogPrint(kLogModule, 4, "GLProgram::BuildProgram without new option\n");
        ResetGLState();
        for (int32_t i = 0; i < programCount; ++i) {
            const int result = InitProgram(i);
            if (result != 0) {
                KXWLogPrint(kLogModule, 2, "GLProgram::InitProgram failed\n");
                return result;
            }
        }
        return 0;
    }
    // The caller may hand the program's own option back: copy it before it is cleared.
    KXPlayerGLDisplayOption chosen = *newOption;
    // ReleaseGL below resets the option, so the old mode is kept here for choosing the transition.
    const int32_t oldMode = option.displayMode;
    // A restored view skips the step that creates animations, so a delayed switch to mode 8 would
    // never come. With saved state the new mode is therefore taken at once.
    const bool restoring = data != nullptr && size > 0;
    int32_t targetMode = -1;
    // From the unfolds (4, 9) to mode 8 the picture folds first: the program stays in its mode
    // and an animation switches to mode 8 when it ends.
    if ((oldMode == 4 || oldMode == 9) && chosen.displayMode == 8 && !restoring &&
        programCount > 0) {
        chosen.displayMode = oldMode;
        targetMode = 8;
    }
    ReleaseGL(true);
    option = chosen;
    const int32_t mode = option.displayMode;
    // Mode 2 draws two programs, mode 6 four and the others one; a program and its view share the
    // same index.
    programCount = mode == 2 ? 2 : mode == 6 ? 4 : 1;
    programs.assign(static_cast<size_t>(programCount), ProgramRecord{});
    pGLZoome fresh{};
    fresh.componentsPerVertex = 2;
    fresh.vertexCount = 4;
    // A start time of -1 means that no inertia is running; Draw tests for a value above 0.
    fresh.inertiaStartTime = -1;
    views.assign(static_cast<size_t>(programCount), fresh);
    // This has to leave one entry per program in animations, which ReleaseGL emptied: the loop
    // below and Draw index it by view.
    ResetNavigation(static_cast<size_t>(programCount));
    touchStatus = 0;
    touchedProgram = -2;

    // The saved state goes in before the defaults are handed out. If it cannot be restored, the
    // build carries on with the mode's defaults.
    const bool restored = data != nullptr && size > 0 && RestoreViewState(data, size) == 0;
    Tailor();
    ApplyProjModeDefault();
    int result = 0;
    for (int32_t i = 0; i < programCount; ++i) {
        result = InitProgram(i);
        if (result != 0) {
            break;
        }
        pGLZoome& view = views[static_cast<size_t>(i)];
        // Set ahead of the restored test, so that a restored view too takes the current default
        // lens model.
        if (isWinPlaneMode(mode)) {
            view.projMode = iWinPlaneProjModeDefaut;
            view.coefficient = defaultCoefficient;
        }
        if (restored) {
            continue;
        }
        switch (mode) {
            case 3:
                view.unfoldPara = 0;
                break;
            case 4:
            case 9: {
                KXWLogPrint(kLogModule, 4,
                            "GLProgram::Program[%d], iLastDisplayMode = %d, iTargetDisplayMode = "
                            "%d\n",
                            i, oldMode, targetMode);
                const float modeRatio = mode == 4 ? LongitudeRatio() : LatitudeRatio();
                // Coming from mode 8 the picture unfolds: it starts at 0 and the animation runs to
                // 1, from the video's ratio to the mode's. The -1 names no mode to switch to at
                // the end.
                if (oldMode == 8) {
                    view.unfoldPara = 0;
                    animations[static_cast<size_t>(i)] =
                        std::make_unique<KXTransitionAnimationUnfold>(
                            i, -1, this, 0.0f, 1.0f, heightOverWidthOfVideo, modeRatio);
                    // The rectangle from (-1, -1) with size 2 x 2 is the whole of clip space. It
                    // is fitted at the video's own ratio, where the animation begins.
                    SetViewRectFit(i, -1, -1, 2, 2, heightOverWidthOfVideo, 0, 1);
                } else {
                    // From other modes the picture appears fully unfolded. If mode 8 was asked
                    // for, the animation runs back from 1 to 0 and names 8 as the next mode.
                    view.unfoldPara = 1;
                    if (targetMode == 8) {
                        animations[static_cast<size_t>(i)] =
                            std::make_unique<KXTransitionAnimationUnfold>(
                                i, 8, this, 1.0f, 0.0f, modeRatio, heightOverWidthOfVideo);
                    }
                }
                programs[static_cast<size_t>(i)].unfoldDirty = true;
                break;
            }
            case 6:
                view.alpha = DefaultWinPlaneAlpha();
                // The four views lie a quarter turn apart: 0, 1.5708, 3.1416 and 4.7124.
                view.beta = static_cast<float>(i) * kPi / 2;
                // 0.8 over 0.4 is a ratio of 2, the same as 2.0 over 1.0 in modes 7 and 8;
                // SetWinPlaneView keeps this ratio when viewPointZ changes.
                view.sizeOverPointZ = 0.8f;
                view.viewPointZ = 0.4f;
                break;
            case 7:
            case 8:
                view.alpha = 0;
                view.beta = 0;
                view.sizeOverPointZ = 2.0f;
                view.viewPointZ = 1.0f;
                break;
            default:
                break;
        }
    }
    return result;
}

// ---- Pictures ----

void KXPlayerGLProgram::SetPictureSize(int32_t width, int32_t height, int32_t stride) {
    textureReady = 1;
    GLint maxSize = 0;
    if (gl != nullptr) {
        gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    }
    if (maxSize > 0) {
        // Width, height and stride are halved together so that the picture keeps its share of the
        // row, and are made even so that 4:2:0 chroma has whole samples. With a limit of 4096,
        // 7680 x 4320 becomes 3840 x 2160. An unknown limit of 0 leaves the sizes alone.
        while (stride > maxSize || height > maxSize) {
            width = (width / 2) & ~1;
            height = (height / 2) & ~1;
            stride = (stride / 2) & ~1;
        }
    }
    // The comparison comes after the halving, against sizes stored in halved form, so Tailor runs
    // on a real change and not for each picture.
    if (width != pictureWidth || height != pictureHeight || stride != textureWidth) {
        pictureWidth = width;
        pictureHeight = height;
        textureWidth = stride;
        Tailor();
    }
}

int KXPlayerGLProgram::UploadPicture(int32_t width, int32_t height, int32_t stride,
                                     const uint8_t* const*) {
    // Just the size is taken over here; the planes are not read.
    SetPictureSize(width, height, stride);
    return 0;
}

int KXPlayerGLProgram::UploadLayout(int32_t width, int32_t height, int32_t stride,
                                    const uint8_t* const* planes, int32_t, int32_t) {
    return UploadPicture(width, height, stride, planes);
}

bool KXPlayerGLProgram::FitsTexture(int32_t stride, int32_t height) const {
    GLint maxSize = 0;
    if (gl != nullptr) {
        gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    }
    // An unknown limit counts as a fit, in line with SetPictureSize, which then does not halve.
    return maxSize <= 0 || (stride <= maxSize && height <= maxSize);
}

void KXPlayerGLProgram::FrameFree::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

void KXPlayerGLProgram::SetColourSpace(int32_t fullRange, int32_t colorspace) {
    // Reduced to 0 or 1 so that two different nonzero flags do not look like a change.
    fullRange = fullRange != 0 ? 1 : 0;
    if (fullRange != colourFullRange || colorspace != colourSpace) {
        colourFullRange = fullRange;
        colourSpace = colorspace;
        MarkAll(&ProgramRecord::colourDirty);
    }
}

// Uploads a decoded frame by one of two routes. If its rows already have the shape the textures
// need, its planes are passed on directly; otherwise they are first converted into the frame kept
// in converted, which is reused for later pictures. Both routes set the colour space to match the
// samples that are uploaded. Returns -1 without a picture or when the conversion fails.
int KXPlayerGLProgram::UploadFrame(const AVFrame* frame, int32_t width, int32_t height) {
    if (frame == nullptr || frame->data[0] == nullptr) {
        return -1;
    }
    // A picture that must be halved to fit a texture goes through the 4:2:0 halving.
    int native = NativePixelFormat(
        FitsTexture(frame->linesize[0], frame->height) ? frame->format : AV_PIX_FMT_YUV420P);
    // The shaders read the samples at the range they come in, so a full-range picture stays
    // full range through the conversion.
    if (kx_player_picture_full_range(frame->format, frame->color_range) != 0 &&
        kx_player_full_range_format(native) >= 0) {
        native = kx_player_full_range_format(native);
    }
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(native));
    if (layout == nullptr) {
        return -1;
    }
    const int32_t shiftX = layout->log2_chroma_w;
    const int32_t shiftY = layout->log2_chroma_h;
    // NV12 keeps U and V interleaved in one plane, so its chroma row is as long as a luma row.
    // Planar layouts shift the luma stride: 1920 gives 960 for 4:2:0.
    const int chromaStride =
        native == AV_PIX_FMT_NV12 ? frame->linesize[0] : frame->linesize[0] >> shiftX;
    // A format and its full-range twin store samples in the same layout, so going from one to the
    // other needs no conversion.
    const bool sameLayout =
        frame->format == native || kx_player_full_range_format(frame->format) == native;
    // Each chroma stride must match exactly, because only the luma stride is handed to the upload.
    // A 4:2:0 frame with strides 1920 and 992 is converted even if its format is the native one.
    const bool asItIs = sameLayout && frame->linesize[1] == chromaStride &&
                        (native == AV_PIX_FMT_NV12 || frame->linesize[2] == chromaStride);
    if (asItIs) {
        SetColourSpace(kx_player_picture_full_range(frame->format, frame->color_range),
                       frame->colorspace);
        return UploadLayout(width, height, frame->linesize[0], frame->data, shiftX, shiftY);
    }
    if (converted == nullptr) {
        converted.reset(av_frame_alloc());
        if (converted == nullptr) {
            return -1;
        }
    }
    // Rows of the picture's width rounded up to whole chroma samples, with no padding: the chroma
    // rows are then exactly the luma stride >> shiftX, also for an odd width.
    const int32_t rowWidth = (frame->width + (1 << shiftX) - 1) & ~((1 << shiftX) - 1);
    if (converted->format != native || converted->width != rowWidth ||
        converted->height != frame->height) {
        // av_frame_unref also resets the format and size, so they are set after it;
        // av_frame_get_buffer needs them to size the planes.
        av_frame_unref(converted.get());
        converted->format = native;
        converted->width = rowWidth;
        converted->height = frame->height;
        if (av_frame_get_buffer(converted.get(), 1) < 0) {
            return -1;
        }
    }
    if (kx_player_frame_scale_into(frame, frame->width, frame->height, native, converted->data,
                                   converted->linesize, SWS_POINT) != 0) {
        KXWLogPrint(kLogModule, 2, "GLProgram::convert frame failed when build texture.\n");
        return -1;
    }
    // The conversion writes the range of its target format and keeps the picture's matrix.
    SetColourSpace(kx_player_picture_full_range(native, AVCOL_RANGE_UNSPECIFIED),
                   frame->colorspace);
    return UploadLayout(width, height, converted->linesize[0], converted->data, shiftX, shiftY);
}

// Scales the planes to the size chosen by SetPictureSize, which has to run first. The result is
// packed into buffer and scaled points into it, so those pointers last only as long as buffer is
// left alone. For NV12, scaled[2] is not set.
int KXPlayerGLProgram::ScaleToTextureSize(int avFormat, int32_t stride, int32_t height,
                                          const uint8_t* const* planes,
                                          std::vector<uint8_t>* buffer, const uint8_t* scaled[3]) {
    const bool nv12 = avFormat == AV_PIX_FMT_NV12;
    AVFrame* source = av_frame_alloc();
    AVFrame* target = av_frame_alloc();
    int result = -1;
    if (source != nullptr && target != nullptr) {
        source->format = avFormat;
        // The full stride is scaled, padding included, so the picture still takes up the same
        // share of each row afterwards.
        source->width = stride;
        source->height = height;
        for (int i = 0; i < (nv12 ? 2 : 3); ++i) {
            // The planes stay the caller's: the frame holds no buffer reference to them, so
            // av_frame_free below does not release them.
            source->data[i] = const_cast<uint8_t*>(planes[i]);
            source->linesize[i] = i == 0 || nv12 ? stride : stride / 2;
        }
        target->format = avFormat;
        target->width = textureWidth;
        target->height = pictureHeight;
        if (kx_player_frame_convert(source, target, 1) == 0) {
            // Rows of exactly the texture's width: the upload has no row length of its own.
            const size_t lumaBytes = static_cast<size_t>(textureWidth) * pictureHeight;
            const int32_t chromaWidth = nv12 ? textureWidth : textureWidth / 2;
            const int32_t chromaHeight = pictureHeight / 2;
            const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
            // For 1920 x 1080 in three planes this is 2073600 + 2 * 518400 = 3110400 bytes; NV12
            // reaches the same total with one chroma plane of 1920 x 540.
            buffer->resize(lumaBytes + chromaBytes * (nv12 ? 1 : 2));
            uint8_t* out[3] = {buffer->data(), buffer->data() + lumaBytes,
                               buffer->data() + lumaBytes + chromaBytes};
            for (int i = 0; i < (nv12 ? 2 : 3); ++i) {
                const int32_t rows = i == 0 ? pictureHeight : chromaHeight;
                const int32_t bytes = i == 0 ? textureWidth : chromaWidth;
                // The scaled frame may pad its rows, so they are copied one by one, stepping by
                // its own stride.
                for (int32_t row = 0; row < rows; ++row) {
                    std::memcpy(out[i] + static_cast<size_t>(row) * bytes,
                                target->data[i] + static_cast<ptrdiff_t>(row) * target->linesize[i],
                                static_cast<size_t>(bytes));
                }
                scaled[i] = out[i];
            }
            result = 0;
        }
    }
    av_frame_free(&source);
    av_frame_free(&target);
    if (result != 0) {
        KXWLogPrint(kLogModule, 2, "GLProgram::scale frame failed when build texture.\n");
    }
    return result;
}

// Applies to the texture bound at the time. Clamping keeps samples at one edge from blending with
// the opposite edge.
void KXPlayerGLProgram::SetTextureParams(GLint filter) {
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Creates the texture on first use and fills the same one on later calls. Its storage is redefined
// each time, so the size may change between pictures. Rows in data must follow each other without
// gaps, and the texture stays bound on return.
void KXPlayerGLProgram::UploadPlane(GLuint* texture, int32_t index, GLenum format, int32_t width,
                                    int32_t height, const uint8_t* data, GLint filter) {
    if (*texture == 0) {
        gl->glGenTextures(1, texture);
        CheckGlError("glGenTextures");
        KXWLogPrint(kLogModule, 4, "GLProgram::glGenTextures[%d] = %d\n", index,
                    static_cast<int>(*texture));
    }
    gl->glBindTexture(GL_TEXTURE_2D, *texture);
    CheckGlError("glBindTexture");
    // Chroma rows of half a stride need not be 4-byte aligned.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format,
                     GL_UNSIGNED_BYTE, data);
    CheckGlError("glTexImage2D");
    SetTextureParams(filter);
}

// ---- Drawing ----

void KXPlayerGLProgram::DrawProgram(int32_t index) {
    ProgramRecord& p = programs[static_cast<size_t>(index)];
    pGLZoome& view = views[static_cast<size_t>(index)];
    // Uniforms are set on the program in use, so this comes before them. A linked program
    // remembers its uniforms between draws, which is why each group below is sent only when its
    // flag is set.
    gl->glUseProgram(p.program);
    CheckGlError("glUseProgram");
    const GLsizei components = view.componentsPerVertex;
    if (p.buffersDirty) {
        if (view.vertexBuffer == 0) {
            gl->glGenBuffers(1, &view.vertexBuffer);
            CheckGlError("glGenBuffers");
            KXWLogPrint(kLogModule, 4, "GLProgram::generate a vbo for vertexCoords: %d\n",
                        static_cast<int>(view.vertexBuffer));
        }
        gl->glBindBuffer(GL_ARRAY_BUFFER, view.vertexBuffer);
        // Four vertices of two floats make 4 * 2 * 4 = 32 bytes.
        gl->glBufferData(GL_ARRAY_BUFFER, view.vertexCount * components * 4, view.vertexCoords,
                         GL_STATIC_DRAW);
        if (view.texCoordBuffer == 0) {
            gl->glGenBuffers(1, &view.texCoordBuffer);
            CheckGlError("glGenBuffers");
            KXWLogPrint(kLogModule, 4, "GLProgram::generate a vbo for texCoords: %d\n",
                        static_cast<int>(view.texCoordBuffer));
        }
        gl->glBindBuffer(GL_ARRAY_BUFFER, view.texCoordBuffer);
        gl->glBufferData(GL_ARRAY_BUFFER, view.vertexCount * 2 * 4, view.texCoords, GL_STATIC_DRAW);
        p.buffersDirty = false;
    }
    // The attribute pointers are context state that every other quad drawn in this context
    // replaces, so they are set again for each draw; the buffers are only re-filled when dirty.
    if (p.position >= 0) {
        gl->glBindBuffer(GL_ARRAY_BUFFER, view.vertexBuffer);
        // With a buffer bound, the last argument is an offset into it, so the right buffer must be
        // bound before this call.
        gl->glVertexAttribPointer(static_cast<GLuint>(p.position), components, GL_FLOAT, GL_FALSE,
                                  components * 4, nullptr);
        CheckGlError("glVertexAttribPointer iPositionHandle");
        gl->glEnableVertexAttribArray(static_cast<GLuint>(p.position));
    }
    if (p.texCoords >= 0) {
        gl->glBindBuffer(GL_ARRAY_BUFFER, view.texCoordBuffer);
        gl->glVertexAttribPointer(static_cast<GLuint>(p.texCoords), 2, GL_FLOAT, GL_FALSE, 8,
                                  nullptr);
        CheckGlError("glVertexAttribPointer iTexCoordsHandle");
        gl->glEnableVertexAttribArray(static_cast<GLuint>(p.texCoords));
    }
    // The attribute pointers remember their buffers, so unbinding here does not disturb the draw
    // below.
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Uniforms the shader lacks have location -1 and are skipped. Their flags are cleared all the
    // same, so they are not tried again at the next draw.
    auto setFloat = [this](GLint location, float value, const char* label) {
        if (location >= 0) {
            gl->glUniform1f(location, value);
            CheckGlError(label);
        }
    };
    if (p.texRectDirty) {
        setFloat(p.texLeft, texLeft, "glUniform1f for texLeft");
        setFloat(p.texWidth, texWidth, "glUniform1f for texWidth");
        setFloat(p.texTop, texTop, "glUniform1f for texTop");
        setFloat(p.texHeight, texHeight, "glUniform1f for texTop");
        setFloat(p.texLastColumn, texLastColumn, "glUniform1f for texLastColumn");
        p.texRectDirty = false;
    }
    if (p.backgroundDirty) {
        if (p.backgroundColor >= 0) {
            gl->glUniform4f(p.backgroundColor, backgroundColor[0], backgroundColor[1],
                            backgroundColor[2], backgroundColor[3]);
            CheckGlError("glUniform4f for vBackgroundColor");
        }
        p.backgroundDirty = false;
    }
    if (p.screenAspectDirty) {
        setFloat(p.screenAspect, view.heightOverWidthOfScreen,
                 "glUniform1f for HeightOverWidthOfScreen");
        p.screenAspectDirty = false;
    }
    if (p.angleDirty) {
        setFloat(p.angle, view.fAngle, "glUniform1f for fAngle");
        p.angleDirty = false;
    }
    if (p.unfoldDirty) {
        if (p.unfoldPara >= 0) {
            KXWLogPrint(kLogModule, 4, "GLProgram::Program[%d], unfoldPara = %f\n", index,
                        static_cast<double>(view.unfoldPara));
        }
        setFloat(p.unfoldPara, view.unfoldPara, "glUniform1f for fFishEyeUnfoldPara");
        p.unfoldDirty = false;
    }
    if (p.videoAspectDirty) {
        setFloat(p.videoAspect, heightOverWidthOfVideo, "glUniform1f for heightOverWidthOfVideo");
        p.videoAspectDirty = false;
    }
    if (p.winPlaneDirty) {
        setFloat(p.alpha, view.alpha, "glUniform1f for WinPlaneAlpha");
        setFloat(p.beta, view.beta, "glUniform1f for WinPlaneBeta");
        setFloat(p.sizeOverPointZ, view.sizeOverPointZ, "glUniform1f for WinPlaneSize");
        setFloat(p.viewPointZ, view.viewPointZ, "glUniform1f for WinPlanePointZ");
        if (p.projMode >= 0) {
            gl->glUniform1i(p.projMode, view.projMode);
            CheckGlError("glUniform1f for WinPlaneProjMode");
        }
        setFloat(p.coefficient, view.coefficient, "glUniform1f for WinPlaneCoefficient");
        // An alpha location marks a shader with a window plane; without one there is no log line
        // and no callback.
        if (p.alpha >= 0) {
            KXWLogPrint(kLogModule, 4,
                        "GLProgram::Program[%d], WinPlane Params: alpha = %f, beta = %f, "
                        "viewPointZ = %f, sizeOverPointZ = %f, projMode = %d, coefficient = %f\n",
                        index, static_cast<double>(view.alpha), static_cast<double>(view.beta),
                        static_cast<double>(view.viewPointZ),
                        static_cast<double>(view.sizeOverPointZ), view.projMode,
                        static_cast<double>(view.coefficient));
            // The callback runs in the middle of the draw, while p and view refer into the
            // vectors, so it must not rebuild or release the program.
            if (winPlaneCallback != nullptr) {
                winPlaneCallback(view.alpha, view.beta, view.sizeOverPointZ, view.viewPointZ,
                                 callbackUserData);
            }
        }
        p.winPlaneDirty = false;
    }
    if (p.colourDirty) {
        if (p.colourMatrix >= 0 && p.colourOffset >= 0) {
            float matrix[9];
            float offset[3];
            ColourConversion(colourFullRange, colourSpace, matrix, offset);
            gl->glUniformMatrix3fv(p.colourMatrix, 1, GL_FALSE, matrix);
            CheckGlError("glUniformMatrix3fv for colourMatrix");
            gl->glUniform3f(p.colourOffset, offset[0], offset[1], offset[2]);
            CheckGlError("glUniform3f for colourOffset");
        }
        p.colourDirty = false;
    }
    BindTextures(index);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, view.vertexCount);
    // Waits until GL has carried out the draw, so the quad is complete on return.
    gl->glFinish();
}

// Advances the views by the time since the last call and then draws them. The result tells the
// caller what is still moving: 1 for an animation, 3 for inertia, 2 for the cruise and 0 for
// nothing, in that order of precedence.
int KXPlayerGLProgram::Draw() {
    const int64_t now = Now();
    const int64_t previous = lastDrawTick;
    lastDrawTick = now;
    bool animating = false;
    bool inertia = false;
    if (previous < 0) {
        // First draw, or timing restarted: nothing advances.
        for (size_t i = 0; i < views.size(); ++i) {
            animating = animating || animations[i] != nullptr;
            inertia = inertia || views[i].inertiaStartTime >= 1;
        }
    } else {
        // Ticks are milliseconds: 40 between two draws count as 0.04 s, so motion follows the
        // clock and not the number of paints.
        const float seconds = static_cast<float>(now - previous) / 1000.0f;
        int32_t nextMode = -1;
        for (int32_t i = 0; i < static_cast<int32_t>(views.size()); ++i) {
            std::unique_ptr<KXTransitionAnimation>& animation = animations[static_cast<size_t>(i)];
            // An animation shuts out inertia and cruise for its view, and inertia in turn shuts
            // out the cruise.
            if (animation == nullptr) {
                if (views[static_cast<size_t>(i)].inertiaStartTime > 0) {
                    // AdvanceInertia stands first because || would skip the call once inertia is
                    // true, and the later views would stop moving.
                    inertia = AdvanceInertia(i, now, seconds) || inertia;
                } else if (cruiseOn) {
                    HandleCruise(i, seconds);
                }
                continue;
            }
            if (animation->Step(seconds) == 0) {
                animating = true;
                continue;
            }
            const int32_t next = animation->NextDisplayMode();
            animation.reset();
            if (next >= 0 && next != option.displayMode) {
                // The switch waits until the loop is over, since BuildProgram replaces the vectors
                // the loop is walking through.
                nextMode = next;
            }
        }
        if (nextMode >= 0) {
            // Rebuilding replaces every view and animation: nothing above refers to them now.
            // Build from the new mode itself, so that the switch to mode 8 does not fold again.
            option.displayMode = nextMode;
            const KXPlayerGLDisplayOption next = option;
            // The release inside this call also clears the last tick, so the next Draw restarts
            // the timing and moves nothing.
            BuildProgram(&next, nullptr, 0);
            animating = false;
            for (const auto& animation : animations) {
                animating = animating || animation != nullptr;
            }
        }
    }
    const int result = animating ? 1 : inertia ? 3 : cruiseOn ? 2 : 0;
    if (gl == nullptr) {
        return result;
    }
    gl->glClearColor(backgroundColor[0], backgroundColor[1], backgroundColor[2],
                     backgroundColor[3]);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int32_t i = 0; i < programCount && i < static_cast<int32_t>(programs.size()); ++i) {
        if (programs[static_cast<size_t>(i)].program == 0) {
            continue;
        }
        // While one program is enlarged the others are not drawn, though their views were still
        // advanced above.
        if (enlargedProgram >= 0 && enlargedProgram != i) {
            continue;
        }
        DrawProgram(i);
    }
    return result;
}

// ---- Fisheye record and projection ----

void KXPlayerGLProgram::SetWinPlaneProjMode(const DisplayInfoFishEye* info) {
    // Dropping the record leaves the default projection and coefficient as they were. A record of
    // a type other than 1 does not change them either, and nothing but its type is kept.
    fishEyeInfo.reset();
    if (info == nullptr) {
        return;
    }
    const KXPlayerGLFishEyeInfo record = KXPlayerGLFishEyeInfoFrom(*info);
    if (record.iInfoType == 1) {
        if (record.bCircle) {
            iWinPlaneProjModeDefaut = 0;
            defaultCoefficient = 1.0f;
            KXWLogPrint(kLogModule, 4,
                        "GLProgram::iWinPlaneProjModeDefaut to be set EQUIDISTANCE\n");
        } else {
            iWinPlaneProjModeDefaut = 4;
            defaultCoefficient = 0.5f;
            KXWLogPrint(kLogModule, 4,
                        "GLProgram::iWinPlaneProjModeDefaut to be set "
                        "EQUIDISTANCE_AND_STEREOGRAPHIC\n");
        }
        fishEyeInfo = std::make_unique<KXPlayerGLFishEyeInfo>(record);
    } else {
        fishEyeInfo = std::make_unique<KXPlayerGLFishEyeInfo>(KXPlayerGLFishEyeInfo{});
        fishEyeInfo->iInfoType = record.iInfoType;
    }
    // Before the first build there are no views to update; BuildProgram applies the defaults
    // itself.
    if (programCount > 0) {
        ApplyProjModeDefault();
    }
}

void KXPlayerGLProgram::ApplyProjModeDefault() {
    if (!usesProjection(option.displayMode)) {
        return;
    }
    for (size_t i = 0; i < views.size(); ++i) {
        KXWLogPrint(kLogModule, 4,
                    "GLProgram::pGLZoome[%d].iWinPlaneProjMode to be set "
                    "iWinPlaneProjModeDefault(%d)\n",
                    static_cast<int>(i), iWinPlaneProjModeDefaut);
        views[i].projMode = iWinPlaneProjModeDefaut;
        views[i].coefficient = defaultCoefficient;
    }
    // This flag also covers projMode and coefficient, so modes 4 and 9 need it although they have
    // no window plane.
    MarkAll(&ProgramRecord::winPlaneDirty);
}

void KXPlayerGLProgram::SetUnfoldPara(int32_t view, float value) {
    if (GetView(view) == nullptr) {
        return;
    }
    // 0 is folded and 1 unfolded; a step that overshoots to 1.05 is stored as 1.
    views[static_cast<size_t>(view)].unfoldPara = std::min(1.0f, std::max(0.0f, value));
    programs[static_cast<size_t>(view)].unfoldDirty = true;
}

void KXPlayerGLProgram::SetWinPlaneView(int32_t view, float alpha, float beta, float viewPointZ) {
    if (GetView(view) == nullptr) {
        return;
    }
    pGLZoome& v = views[static_cast<size_t>(view)];
    // The ratio of the two sizes is kept while viewPointZ changes: from 0.8 over 0.4, a new
    // viewPointZ of 0.6 gives a sizeOverPointZ of 1.2. A zero viewPointZ has no ratio, so 2 is
    // used, as in the starting views.
    const float ratio = v.viewPointZ != 0 ? v.sizeOverPointZ / v.viewPointZ : 2.0f;
    v.alpha = alpha;
    v.beta = beta;
    v.viewPointZ = viewPointZ;
    v.sizeOverPointZ = ratio * viewPointZ;
    programs[static_cast<size_t>(view)].winPlaneDirty = true;
}

void KXPlayerGLProgram::SetViewRectFit(int32_t view, float x, float y, float w, float h,
                                       float ratio, float offset, int32_t fit) {
    if (w == 0) {
        return;
    }
    // The sixth argument is the rectangle's height over width in pixels. On a 1920 x 1080 screen
    // the left half has w = 1 and h = 2, which gives 2 * 0.5625 / 1 = 1.125, the same as 1080 /
    // 960. A zero width is turned away above because of this division.
    SetViewRect(view, x, y, w, h, h * heightOverWidthOfScreen / w, ratio, offset, fit);
}

// ---- Read-back ----

int KXPlayerGLProgram::RenderToFramebuffer(int32_t x, int32_t y, int32_t width, int32_t height,
                                           uint8_t* pixels) {
    // Draws into a temporary texture and reads it back as RGBA, so pixels needs width * height * 4
    // bytes. It goes through Draw and so moves animations on like a normal paint. The viewport is
    // left as the caller set it.
    if (gl == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
        return -1;
    }
    // Under QOpenGLWidget the drawing target is a framebuffer object of the widget and not 0, so
    // the current binding is saved to be put back.
    GLint previous = 0;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    CheckGlError("glGenTextures");
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    CheckGlError("glBindTexture");
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    CheckGlError("glTexImage2D");
    SetTextureParams();
    GLuint framebuffer = 0;
    gl->glGenFramebuffers(1, &framebuffer);
    CheckGlError("GenFramebuffers");
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    CheckGlError("BindFramebuffer");
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    CheckGlError("glFramebufferTexture2D");
    int result = -1;
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        KXWLogPrint(kLogModule, 2, "GLProgram::Framebuffer is not complete!\n");
    } else {
        Draw();
        // A row of width * 4 bytes is a multiple of 4, so this alignment adds no padding between
        // rows.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        CheckGlError("glReadPixels");
        result = 0;
    }
    // Put back before the deletion, because deleting a bound framebuffer makes GL fall back to
    // framebuffer 0.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glDeleteTextures(1, &texture);
    return result;
}

// Saves the rectangle as a JPEG at path. With fromFramebuffer set the picture is drawn anew off
// screen; otherwise the pixels are read from the framebuffer bound now, without drawing. Returns
// 0, or -1 on failure.
int KXPlayerGLProgram::SaveSnapshot(int32_t x, int32_t y, int32_t width, int32_t height,
                                    const char* path, int fromFramebuffer) {
    if (gl == nullptr || path == nullptr || width <= 0 || height <= 0) {
        return -1;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    if (fromFramebuffer) {
        if (RenderToFramebuffer(x, y, width, height, pixels.data()) != 0) {
            return -1;
        }
    } else {
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        CheckGlError("glReadPixels");
    }
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        return -1;
    }
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    int result = -1;
    if (av_frame_get_buffer(frame, 0) == 0) {
        // The converter flips the rows to top-down and takes the frame's own strides, which FFmpeg
        // may have padded.
        KXWRgb32ToYuv420(pixels.data(), width, height, frame->data[0], frame->linesize[0],
                         frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2]);
        result = kx_player_frame_save_jpeg(frame, path) == 0 ? 0 : -1;
    }
    av_frame_free(&frame);
    return result;
}

// Clears with the given colour and does not store it, so the next Draw clears with backgroundColor
// again.
void KXPlayerGLProgram::ClearScreen(float r, float g, float b, float a) {
    if (gl == nullptr) {
        return;
    }
    gl->glClearColor(r, g, b, a);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glFlush();
}
