#pragma once

#include <qopengl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "player/render/kxanimationcallback.h"
#include "player/render/kxplayerglshaders.h"
#include "player/render/kxtransitionanimation.h"
#include "util/queue/kxqueue.h"

class QOpenGLFunctions;
struct AVFrame;
struct DisplayInfoFishEye;

// The lens record of a fisheye camera, read from the 28 bytes of the display's record (native
// layout). With iInfoType other than 1 only iInfoType is meaningful.
struct KXPlayerGLFishEyeInfo {
    int32_t iInfoType;
    int32_t bCircle;             // the whole image circle lies inside the picture
    int32_t bCenterCalibration;  // the dead margins are given by fInvalidPixelRatio
    float fInvalidPixelRatio;
    float fCenterX;  // fraction of the picture width
    float fCenterY;  // fraction of the picture height
    float fRadius;   // fraction of the picture width
};
KXPlayerGLFishEyeInfo KXPlayerGLFishEyeInfoFrom(const DisplayInfoFishEye& record);

// One view of the program: its quad in normalised device coordinates (y up) and its fisheye
// navigation state.
struct pGLZoome {
    float baseW;
    float baseH;
    float x;
    float y;
    float w;
    float h;
    float vertexCoords[8];
    float texCoords[8];
    int32_t componentsPerVertex;
    int32_t vertexCount;
    GLuint vertexBuffer;
    GLuint texCoordBuffer;
    float heightOverWidthOfScreen;
    float fAngle;
    float unfoldPara;
    float alpha;
    float beta;
    float sizeOverPointZ;
    float viewPointZ;
    int32_t projMode;
    float coefficient;
    int64_t inertiaStartTime;
    int64_t inertiaTimeIncrement;
    float fAngleIncrementForInertia;
};

// Told the window-plane uniforms of a view after each upload: alpha, beta, sizeOverPointZ,
// viewPointZ, user data.
using KXWinPlaneCallback = void (*)(float, float, float, float, void*);

// Converts bottom-up RGBA rows (as glReadPixels returns them) to top-down YUV 4:2:0 planes; the
// chroma of a 2x2 block is that of its last pixel written. Odd sizes keep their last row and
// column.
void KXWRgb32ToYuv420(const uint8_t* rgba, int32_t width, int32_t height, uint8_t* y,
                      int32_t yStride, uint8_t* u, int32_t uStride, uint8_t* v, int32_t vStride);

// Draws one decoded picture into the current OpenGL context through one, two or four shader
// programs (views), each remapping texture coordinates for the display mode (plain picture,
// panorama strips, cylinder, longitude and latitude unfolds, window planes).
//
// Threads: the GUI thread only, with the widget's GL context current and under the widget's frame
// lock. The derived classes give the picture format (planar I420 or NV12).
class KXPlayerGLProgram : public KXAnimationCallback {
public:
    KXPlayerGLProgram();
    // Forgets the GL names without GL calls: the widget destroys the program with its context,
    // which owns them.
    ~KXPlayerGLProgram() override;
    KXPlayerGLProgram(const KXPlayerGLProgram&) = delete;
    KXPlayerGLProgram& operator=(const KXPlayerGLProgram&) = delete;

    // Process-wide: 1 when the widget found desktop OpenGL 2.0, 0 for OpenGL ES 2.0.
    static void SetDesktopOpenGL(int desktop);
    static int IsDesktopOpenGL();

    void SetFunctions(QOpenGLFunctions* functions) { gl = functions; }

    // option null: rebuilds the existing programs for a new context. Otherwise takes the option
    // and builds its views; data and size restore a saved view state. 0, or -1 when a shader
    // does not compile or link (that program is not drawn).
    int BuildProgram(const KXPlayerGLDisplayOption* option, const uint8_t* data, int32_t size);
    // Uploads the planes (stride is the luma stride; chroma strides are half of it). 0.
    virtual int UploadPicture(int32_t width, int32_t height, int32_t stride,
                              const uint8_t* const* planes);
    // Uploads a decoded picture of width x height: one already in a layout the program draws
    // (8-bit, chroma rows as the upload reads them) goes up as it is; any other (deeper samples,
    // padded chroma rows, a layout the program has no textures for) is converted first, at its
    // own range and keeping as much chroma as the program's textures hold. 0, or -1 when the
    // picture could not be converted (its texture then keeps the previous picture).
    int UploadFrame(const AVFrame* frame, int32_t width, int32_t height);
    // The range (1 full, 0 studio) and matrix (FFmpeg AVColorSpace) of the samples that the
    // following uploads carry. UploadFrame takes them from the picture; until told otherwise the
    // shaders convert studio-range BT.601, what cameras send untagged.
    void SetColourSpace(int32_t fullRange, int32_t colorspace);
    // Draws every view: 1 while an animation runs, 3 while inertia turns a view, 2 while
    // cruising, else 0. The widget repaints at once for 1 and 2.
    int Draw();
    int IsTextureReady() const { return textureReady; }

    // Layout: aspect settings, viewport, views.
    void SetAspect(int32_t mode, float ratio, float offset);
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetScreenAspect(float value);
    void Viewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetVideoAspect(float value);
    void Tailor();
    void ResetViews();
    void SetViewRect(int32_t view, float x, float y, float w, float h, float screenAspect,
                     float ratio, float offset, int32_t fit);
    // 0 when the view is not zoomed, 1 when it is.
    int ClampView(int32_t view);
    void UpdateVertices(int32_t view);
    float LongitudeRatio() const;
    float LatitudeRatio() const;
    // The rectangle of a mode-6 quadrant (0..3).
    void QuadrantRect(int32_t quadrant, float* x, float* y, float* w, float* h) const;

    // The saved view state: a big-endian int32 display mode, then native doubles.
    int32_t GetViewStateSize() const;
    int32_t SaveViewState(uint8_t* buffer) const;
    // Only a state of the current mode and of its exact size is taken: 0, else -1.
    int RestoreViewState(const uint8_t* data, int32_t size);
    // The widget's parcel of the view state: the state size as a big-endian int32, then the
    // state. Written only when the capacity holds both (*length = size + 4): 0; else nothing is
    // touched: -1.
    int WriteViewStateParcel(uint8_t* buffer, int32_t capacity, int32_t* length) const;
    // A widget pixel in the normalised device coordinates of the navigation (y up).
    static void NormalisePoint(int32_t px, int32_t py, int32_t width, int32_t height, float* x,
                               float* y);

    // The fisheye record (copied; null forgets it) and the lens projection it implies.
    void SetWinPlaneProjMode(const DisplayInfoFishEye* info);
    void ApplyProjModeDefault();

    void SetUnfoldPara(int32_t view, float value) override;
    void SetWinPlaneView(int32_t view, float alpha, float beta, float viewPointZ) override;
    void SetViewRectFit(int32_t view, float x, float y, float w, float h, float ratio, float offset,
                        int32_t fit) override;

    // Navigation, points in normalised device coordinates (y up). SingleTouch: action 0 press,
    // 1 move, 2 release, 3 wheel (kind 1 in, 2 out), 4 double-click. Both return the zoom state of
    // the view under the point (IsZoomed).
    int SingleTouch(int32_t action, float x, float y, int32_t kind);
    // Zooms the view under the point by 1.1^steps about the screen centre.
    int ZoomAtPoint(float x, float y, int32_t steps);
    void SetCruise(int32_t on);
    // As SingleTouch for actions 0..2, recording the drag speed so that a release after a drag
    // starts inertia; time < 0 with record set takes the current tick.
    int SingleTouchWithInertia(int32_t action, float x, float y, int64_t time, int32_t record);
    // A two-finger pinch: action 0 start, 1 move, 2 end. 0 in mode 2, -1 during an animation of
    // the touched view, else IsZoomed of the touched view.
    int TwoFingerTouch(int32_t action, float x1, float y1, float x2, float y2);
    // The view under a point: the enlarged view, -1 in mode 2 (both strips), the quadrant in mode
    // 6, else 0.
    int32_t ProgramIndexAt(float x, float y) const;
    // 1 when the point lies inside a drawn view's quad, else 0.
    int HitTest(float x, float y) const;
    // Add a delta, clamped to [0, 1].
    void AdjustUnfoldPara(int32_t view, float delta);
    void AdjustCoefficient(int32_t view, float delta);
    // Turns a point about x by `first`, then about y (aboutY 1) or z (0) by `second`.
    static void RotatePoint(float first, float second, const float* in, float* out, int32_t aboutY);
    // 0 not zoomed; 1 zoomed; 2 and 3 zoomed with the quad's left or right edge on screen.
    int IsZoomed(int32_t view) const;
    // One cruise step of `seconds` for a view (Draw calls it).
    void HandleCruise(int32_t view, float seconds);
    // One inertia step at `speed` radians per second (Draw calls it).
    void ApplyInertia(int32_t view, float seconds, float speed);
    // The millisecond tick that Draw, cruise, inertia and the animations read; null restores the
    // monotonic clock.
    void SetTickSource(int64_t (*source)(void*), void* data) {
        tickSource = source;
        tickSourceData = data;
    }
    int32_t GetTouchStatus() const { return touchStatus; }
    int32_t GetTouchedProgram() const { return touchedProgram; }
    int32_t GetEnlargedProgram() const { return enlargedProgram; }
    int32_t GetCruise() const { return cruiseOn; }
    int32_t GetCruiseDirection() const { return cruiseDirection; }
    bool HasAnimation(int32_t view) const;

    void SetWinPlaneCallback(KXWinPlaneCallback callback) { winPlaneCallback = callback; }
    void SetCallbackUserData(void* data) { callbackUserData = data; }
    void* GetCallbackUserData() const { return callbackUserData; }

    // Draws into a framebuffer of its own and reads the RGBA pixels back (bottom row first):
    // 0, or -1 when the framebuffer cannot be made.
    int RenderToFramebuffer(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* pixels);
    // Writes the drawn picture as a JPEG file: 0, or -1.
    int SaveSnapshot(int32_t x, int32_t y, int32_t width, int32_t height, const char* path,
                     int fromFramebuffer);
    void ClearScreen(float r, float g, float b, float a);

    // State for the owner and the checks.
    int32_t GetProgramCount() const { return programCount; }
    GLuint GetProgramName(int32_t program) const;
    const pGLZoome* GetView(int32_t view) const;
    const KXPlayerGLDisplayOption& GetOption() const { return option; }
    void GetTexRect(float* left, float* width, float* top, float* height) const {
        *left = texLeft;
        *width = texWidth;
        *top = texTop;
        *height = texHeight;
    }
    void GetPictureSize(int32_t* width, int32_t* height, int32_t* stride) const {
        *width = pictureWidth;
        *height = pictureHeight;
        *stride = textureWidth;
    }
    float GetHeightOverWidthOfVideo() const { return heightOverWidthOfVideo; }
    float GetHeightOverWidthOfScreen() const { return heightOverWidthOfScreen; }
    int32_t GetWinPlaneProjModeDefault() const { return iWinPlaneProjModeDefaut; }
    float GetDefaultCoefficient() const { return defaultCoefficient; }
    // The fragment shader text that BuildProgram compiles for a program of the current option.
    std::string FragmentShaderText(int32_t program) const;

protected:
    // The FFmpeg pixel format in which the program uploads a picture of `format`.
    virtual int NativePixelFormat(int format) const = 0;
    // Uploads planes of a NativePixelFormat layout whose chroma is 1 << chromaShiftX times
    // narrower and 1 << chromaShiftY times lower than the luma, with chroma rows of
    // stride >> chromaShiftX bytes (NV12: stride). The base takes 4:2:0 only.
    virtual int UploadLayout(int32_t width, int32_t height, int32_t stride,
                             const uint8_t* const* planes, int32_t chromaShiftX,
                             int32_t chromaShiftY);
    // Whether a picture of rows of `stride` bytes and `height` rows fits a texture unhalved.
    bool FitsTexture(int32_t stride, int32_t height) const;
    // The picture format's part of the shaders and of the texture binding.
    virtual const char* SamplerDeclarations() const = 0;
    virtual const char* SamplingCode() const = 0;
    virtual void LocateSamplers(int32_t program) = 0;
    virtual void BindTextures(int32_t program) = 0;
    virtual void ResetGLState();

    // 1 when the picture must be scaled down to the stored size before upload.
    void SetPictureSize(int32_t width, int32_t height, int32_t stride);
    void CheckGlError(const char* label);
    // Linear filtering for the luma; chroma that is narrower than the luma is taken per block
    // (nearest), as swscale's converters and the other displays take it.
    void SetTextureParams(GLint filter = GL_LINEAR);
    // Scales a picture of stride x height (an FFmpeg planar 4:2:0 format: I420 or NV12) down to
    // the stored texture size, with rows of the stored stride (half of it for I420 chroma) in
    // `buffer`; `scaled` gets the plane pointers. 0, or -1 when the conversion fails.
    int ScaleToTextureSize(int avFormat, int32_t stride, int32_t height,
                           const uint8_t* const* planes, std::vector<uint8_t>* buffer,
                           const uint8_t* scaled[3]);
    // Uploads one GL_LUMINANCE or GL_LUMINANCE_ALPHA plane into the named texture.
    void UploadPlane(GLuint* texture, int32_t index, GLenum format, int32_t width, int32_t height,
                     const uint8_t* data, GLint filter = GL_LINEAR);

    // Per-program GL names and uniform locations (-1: absent from that program) with their
    // dirty flags.
    struct ProgramRecord {
        GLuint program;
        GLint texY, texU, texV, texUV;
        GLint texLeft, texWidth, texTop, texHeight, texLastColumn;
        bool texRectDirty;
        GLint backgroundColor;
        bool backgroundDirty;
        GLint position, texCoords;
        bool buffersDirty;
        GLint screenAspect;
        bool screenAspectDirty;
        GLint angle;
        bool angleDirty;
        GLint unfoldPara;
        bool unfoldDirty;
        GLint videoAspect;
        bool videoAspectDirty;
        GLint alpha, beta, sizeOverPointZ, viewPointZ, projMode, coefficient;
        bool winPlaneDirty;
        GLint colourMatrix, colourOffset;
        bool colourDirty;
    };

    QOpenGLFunctions* gl = nullptr;
    std::vector<ProgramRecord> programs;
    int32_t textureReady = 0;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    int32_t textureWidth = 0;

private:
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    // The last picture UploadFrame had to convert, kept for the next one of its kind.
    std::unique_ptr<AVFrame, FrameFree> converted;
    int32_t colourFullRange = 0;
    int32_t colourSpace = 2;  // AVCOL_SPC_UNSPECIFIED

    GLuint LoadShader(GLenum type, const char* text);
    GLuint CreateProgram(const char* vertex, const char* fragment);
    int InitProgram(int32_t program);
    void LocateUniforms(int32_t program);
    void ReleaseGL(bool withGL);
    void MarkAll(bool ProgramRecord::*flag);
    void DrawProgram(int32_t program);
    float DefaultWinPlaneAlpha() const;
    int64_t Now() const;
    // Navigation helpers.
    void ResetNavigation(size_t count);
    void StopInertia(int32_t view);
    void MoveView(int32_t view, float lx, float ly, float nx, float ny);
    void RotateViews(int32_t view, float lx, float nx);
    void ScaleAbout(int32_t view, float factor, float px, float py, float qx, float qy);
    void ZoomAbout(int32_t view, float factor, float px, float py, float qx, float qy);
    int ZoomWinPlane(int32_t view, float factor);
    int ToggleZoom(float x, float y);
    void ZoomToPoint(int32_t view, float x, float y);
    bool RayForScreenPoint(int32_t view, float a, float b, float* point) const;
    void ResetZoom(int32_t view);
    void DragWinPlane(int32_t view, float lx, float ly, float nx, float ny);
    void StartAnimation(int32_t view, std::unique_ptr<KXTransitionAnimation> animation);
    bool AdvanceInertia(int32_t view, int64_t now, float seconds);
    float ScreenRatio() const;

    float texLeft = 0;
    float texWidth = 1;
    float texTop = 0;
    float texHeight = 1;
    // The texture x of the centre of the picture's last column: samples go no further right, so
    // that filtering never blends in the bytes beyond the picture width.
    float texLastColumn = 1;
    int32_t aspectMode = 1;
    float aspectRatio = 0;
    float verticalOffset = 0;
    float heightOverWidthOfScreen = 0;
    float heightOverWidthOfVideo = 0;
    float backgroundColor[4] = {0, 0, 0, 0};
    std::unique_ptr<KXPlayerGLFishEyeInfo> fishEyeInfo;
    int32_t iWinPlaneProjModeDefaut = 0;
    float defaultCoefficient = 1.0f;
    std::vector<pGLZoome> views;
    int32_t touchedProgram = -2;
    int32_t touchStatus = 0;
    float fingerPoints[4] = {0, 0, 0, 0};
    float lastTouchX = 0;
    float lastTouchY = 0;
    int32_t enlargedProgram = -1;
    int64_t lastTouchTime = -1;
    int64_t lastDrawTick = -1;
    int32_t cruiseOn = 0;
    int32_t cruiseDirection = 1;
    KXWinPlaneCallback winPlaneCallback = nullptr;
    void* callbackUserData = nullptr;
    KXPlayerGLDisplayOption option{};
    int32_t programCount = 0;
    // Per view, beside the copyable view records: the running transition and the drag samples.
    std::vector<std::unique_ptr<KXTransitionAnimation>> animations;
    std::vector<std::unique_ptr<KXQueue<KXSpeedBean>>> speedSamples;
    int64_t (*tickSource)(void*) = nullptr;
    void* tickSourceData = nullptr;
};
