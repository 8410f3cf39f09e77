/*
 * Draws decoded pictures into a window through the device's video processor. Render sends each
 * picture down one of two paths that meet in PresentWith, which blits the input surface onto the
 * back buffer and presents it. A picture in memory passes through ChooseInputFormat, Prepare and
 * Upload into a surface kept from picture to picture, while a hardware decoder's picture is
 * borrowed for a single present. Attach must succeed first, since it makes the device and
 * processor that drawing needs. The paths share inputSurface, format and the sample rectangles,
 * and decoderSurfaceMode tells which path is current. A locked set of live displays lets a caller
 * look one up by address.
 */
#include "player/render/kxdxvadisplay.h"

#include <algorithm>
#include <mutex>
#include <set>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "player/codec/kxplayerhwsample.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxprogramrenderer.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwmutex.h"

namespace {

constexpr int kLogModule = 5;

// The limit matters before the cast: studio black with Y 1 comes out of yCbCrToRgb's arithmetic as
// -17, which a bare cast to a byte would turn into 239.
uint8_t clampByte(int32_t value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Studio-range BT.601 YCbCr back to RGB, as the blit paints a background.
uint32_t yCbCrToRgb(int32_t y, int32_t cb, int32_t cr) {
    // Fixed-point coefficients scaled by 256; adding 128 before the shift rounds to nearest. Y 235
    // with neutral chroma gives (298 * 219 + 128) >> 8 = 255, full white.
    const int32_t c = y - 16;
    const int32_t d = cb - 128;
    const int32_t e = cr - 128;
    const uint8_t r = clampByte((298 * c + 409 * e + 128) >> 8);
    const uint8_t g = clampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
    const uint8_t b = clampByte((298 * c + 516 * d + 128) >> 8);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// Null for every other code, so a caller has to substitute its own text before printing with %s.
const char* surfaceErrorText(int result) {
    switch (result) {
        case platform::kVideoOutOfMemory:
            return "D3DERR_OUTOFVIDEOMEMORY 显存不足.";
        case platform::kVideoInvalidArg:
            return "E_INVALIDARG One or more arguments are invalid.";
        default:
            return nullptr;
    }
}

bool contains(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void storeFormats(const std::vector<uint32_t>& list, int32_t** formats, int32_t* count) {
    // Frees the list of an earlier attempt, so trying several processor kinds in a row leaks
    // nothing; deleting null on the first call does nothing. An empty list still yields a non-null
    // array, so readers must go by the count.
    delete[] * formats;
    *count = static_cast<int32_t>(list.size());
    *formats = new int32_t[list.size()];
    for (size_t i = 0; i < list.size(); ++i) {
        (*formats)[i] = static_cast<int32_t>(list[i]);
    }
}

}  // namespace

// ---- KXDXVADisplay ----------------------------------------------------------------------------

namespace {

// The addresses (as displays) of the video-processor displays alive now.
std::mutex& liveLock() {
    // A function-local static is built on first use, so the lock and the set exist even for a
    // display constructed during static initialisation.
    static std::mutex lock;
    return lock;
}

std::set<const void*>& liveDisplays() {
    static std::set<const void*> displays;
    return displays;
}

}  // namespace

KXDXVADisplay::KXDXVADisplay() {
    std::lock_guard<std::mutex> guard(liveLock());
    // The key is the address of the KXDisplay part. The destructor and WithLive must use that same
    // cast, because the address of a base part is not bound to equal that of the whole object.
    liveDisplays().insert(static_cast<const KXDisplay*>(this));
}

// The lock is held for the whole of `use`, which makes a base destructor wait at its erase. The
// mutex is not recursive, so `use` must not create or destroy one of these displays or call
// WithLive again: that would block on itself. `use` runs exactly once, with nullptr when the
// lookup fails.
void KXDXVADisplay::WithLive(const void* handle, const std::function<void(KXDXVADisplay*)>& use) {
    std::lock_guard<std::mutex> guard(liveLock());
    const bool live = handle != nullptr && liveDisplays().count(handle) != 0;
    // Goes back through KXDisplay, the type whose address was registered; the downcast is valid
    // because only KXDXVADisplay constructors add entries.
    use(live ? static_cast<KXDXVADisplay*>(static_cast<KXDisplay*>(const_cast<void*>(handle)))
             : nullptr);
}

KXDXVADisplay::~KXDXVADisplay() {
    {
        // Waits for a decoder being set up on this display's device.
        std::lock_guard<std::mutex> guard(liveLock());
        liveDisplays().erase(static_cast<const KXDisplay*>(this));
    }
    // The surface and the processor were made by the device, so they go before it.
    inputSurface.reset();
    processor.reset();
    ReleaseDevice();
}

platform::HwDeviceManager* KXDXVADisplay::GetDeviceManager() const {
    return device != nullptr ? device->deviceManager() : nullptr;
}

platform::WindowRect KXDXVADisplay::ClientRect() {
    int32_t w = 0, h = 0;
    if (GetClientRect(&w, &h) != 0) {
        // A failed query counts as an empty window, whatever it may have written to the two sizes.
        w = h = 0;
    }
    return platform::WindowRect{0, 0, w, h};
}

int KXDXVADisplay::CreateDevice() {
    device = platform::VideoDevice::create(window);
    if (device == nullptr) {
        KXWLogPrint(kLogModule, 2, "CreateDeviceEx failed hr=%ld dwError=%ld hWnd=%p\r\n", -1L, 0L,
                    window);
        return -1;
    }
    return 0;
}

void KXDXVADisplay::ReleaseDevice() {
    // The unlock needs the manager, which is reached through the device, so it has to come before
    // the device is dropped.
    if (deviceLocked) {
        UnlockDevice();
    }
    device.reset();
}

// Not re-entrant: a second call while locked returns false instead of nesting, so code already
// holding the lock must not call a method that takes it. A true result must be paired with
// UnlockDevice; after false no handle stays open.
bool KXDXVADisplay::LockDevice(bool block) {
    platform::HwDeviceManager* manager = GetDeviceManager();
    if (manager == nullptr || deviceLocked) {
        return false;
    }
    deviceHandle = manager->openDeviceHandle();
    // A handle opened before the device was replaced reports a new device; it is reopened once,
    // and the test below decides whether the new handle is usable.
    if (manager->testDevice(deviceHandle) == platform::kHwNewDevice) {
        manager->closeDeviceHandle(deviceHandle);
        deviceHandle = manager->openDeviceHandle();
    }
    AVBufferRef* shared = nullptr;
    if (manager->testDevice(deviceHandle) != platform::kHwOk ||
        manager->lockDevice(deviceHandle, block, &shared) != platform::kHwOk) {
        manager->closeDeviceHandle(deviceHandle);
        deviceHandle = 0;
        return false;
    }
    // The lock hands out a reference to the shared device. Drawing goes through the `device`
    // member, so the reference is dropped at once; keeping it would leak one per lock.
    av_buffer_unref(&shared);
    deviceLocked = true;
    return true;
}

void KXDXVADisplay::UnlockDevice() {
    platform::HwDeviceManager* manager = GetDeviceManager();
    if (!deviceLocked || manager == nullptr) {
        return;
    }
    manager->unlockDevice(deviceHandle);
    manager->closeDeviceHandle(deviceHandle);
    deviceHandle = 0;
    deviceLocked = false;
}

// Needs the device lock held. PresentWith calls this rather than ResetDevice, whose own LockDevice
// would fail under the lock PresentWith already has.
int KXDXVADisplay::ResetLocked() {
    if (device->reset(0, 0) != platform::kVideoOk) {
        KXWLogPrint(kLogModule, 2, "pD3DD9Ex->Reset failed hr=%ld\r\n", -1L);
        return -1;
    }
    return 0;
}

int KXDXVADisplay::ResetDevice() {
    if (device == nullptr || !LockDevice(true)) {
        return -1;
    }
    const int result = ResetLocked();
    UnlockDevice();
    return result;
}

int KXDXVADisplay::PresentWith(uint32_t background) {
    if (inputSurface == nullptr || processor == nullptr || !LockDevice(true)) {
        return 0;
    }
    int result = 0;
    const int level = device->testCooperativeLevel();
    // A device waiting for a reset is reset here and drawn to only if that works; in any other
    // state except lost, the condition short-circuits and drawing goes ahead without a reset.
    if (level == platform::kVideoDeviceLost) {
        result = 1;  // nothing can be drawn now: not a failure
    } else if (level != platform::kVideoDeviceNotReset || ResetLocked() == 0) {
        platform::VideoSurface* back = device->backBuffer();
        // The target is the whole back buffer, not just sampleDest, so the bars around a fitted
        // picture are painted with the background too.
        const platform::WindowRect target{0, 0, back->width(), back->height()};
        if (processor->blit(back, inputSurface.get(), sampleSource, sampleDest, target,
                            background) == platform::kVideoOk &&
            device->present() == platform::kVideoOk) {
            result = 1;
        }
    }
    UnlockDevice();
    return result;
}

int KXDXVADisplay::ViewRects(double sl, double st, double sr, double sb, double dl, double dt,
                             double dr, double db) {
    const int32_t w = sourceRect[2] - sourceRect[0];
    const int32_t h = sourceRect[3] - sourceRect[1];
    // Fractions become whole pixels by truncation: for a picture 1920 wide, sl 0.25 and sr 0.75
    // give columns 480 to 1440. A very thin view can collapse: with width 3, 0.5 and 0.6 both give
    // 1, and the call returns -1 with both rectangles unchanged.
    const platform::WindowRect source{static_cast<int32_t>(w * sl), static_cast<int32_t>(h * st),
                                      static_cast<int32_t>(w * sr), static_cast<int32_t>(h * sb)};
    if (source.width() <= 0 || source.height() <= 0) {
        return -1;
    }
    sampleSource = source;
    if (dl == 0 && dt == 0 && dr == 0 && db == 0) {
        return 0;
    }
    const platform::WindowRect client = ClientRect();
    sampleDest = platform::WindowRect{
        static_cast<int32_t>(client.width() * dl), static_cast<int32_t>(client.height() * dt),
        static_cast<int32_t>(client.width() * dr), static_cast<int32_t>(client.height() * db)};
    return 0;
}

int KXDXVADisplay::Render(KXPlayerFrameSlot* picture) {
    int32_t w = 0, h = 0;
    if (picture == nullptr || GetClientRect(&w, &h) != 0 || w <= 0 || h <= 0) {
        return -1;
    }
    // Resize drops an own surface of the old size, so Prepare makes one that fits; Upload writes
    // by the picture's size and relies on the two being equal.
    if (picture->width != sourceRect[2] - sourceRect[0] ||
        picture->height != sourceRect[3] - sourceRect[1]) {
        Resize(picture->width, picture->height);
    }
    if (picture->kind != KX_PLAYER_SLOT_KIND_OBJECT) {
        if (decoderSurfaceMode) {
            inputSurface.reset();  // the borrowed picture
            decoderSurfaceMode = 0;
            // NV12 must not stay behind from decoder-surface mode: ChooseInputFormat leaves any
            // format other than BGRA alone when no RGB is wanted, and Upload has no NV12 branch,
            // so it would return -1.
            if (SetFormat(KX_DISPLAY_FORMAT_YV12) != 0) {
                SetFormat(KX_DISPLAY_FORMAT_YUY2);
            }
        }
        ChooseInputFormat(picture->frame);
        if (Prepare() == -1 || Upload(picture) != 0) {
            return -1;
        }
        return Present();
    }
    if (!decoderSurfaceMode) {
        inputSurface.reset();
        decoderSurfaceMode = 1;
        SetFormat(KX_DISPLAY_FORMAT_NV12);
        // Decoder pictures bypass ChooseInputFormat, so a BT.709 setting from an earlier memory
        // picture would otherwise carry over into this mode.
        if (processor != nullptr) {
            processor->setInputColorspace(AVCOL_SPC_SMPTE170M);
        }
    }
    // The cast gives null for an object of another kind as well as for a missing one; both end in
    // -1.
    const auto* hardware = dynamic_cast<const KXPlayerHwSampleObject*>(picture->object);
    if (hardware == nullptr || hardware->Sample() == nullptr || device == nullptr) {
        return -1;
    }
    // The slot's lock keeps the picture from being released while the processor reads it.
    KXWMutexGuard guard(&picture->semaphore);
    // The slot's lock is taken first and the device's lock inside it, in PresentWith; code needing
    // both must keep that order. The borrowed surface is dropped before the guard releases the
    // slot, so no later present can read a picture the queue has taken back.
    inputSurface = device->borrowSurface(hardware->Sample(), picture->width, picture->height);
    const int result = Present();
    inputSurface.reset();
    return result;
}

void KXDXVADisplay::ChooseInputFormat(const AVFrame* frame) {
    const bool bt709 = HasMatrix(frame, AVCOL_SPC_BT709);
    const bool known = bt709 || HasMatrix(frame, AVCOL_SPC_SMPTE170M);
    if (processor != nullptr) {
        // A picture with neither matrix is announced as BT.601, which matters only when the device
        // takes no RGB input and the picture stays YCbCr.
        processor->setInputColorspace(bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M);
    }
    // The device's list is asked for only when an RGB surface is wanted: this runs per picture.
    const bool rgb = (HasFullChroma(frame) || !known) && device != nullptr &&
                     contains(device->inputFormats(), platform::kVideoFormatX8R8G8B8);
    // Nothing to do when the surface is already of the wanted family. YV12 and YUY2 both count as
    // not RGB, so a fallback to YUY2 is kept rather than YV12 being tried again for each picture.
    if (rgb == (format == KX_DISPLAY_FORMAT_BGRA)) {
        return;
    }
    inputSurface.reset();
    if (rgb) {
        format = KX_DISPLAY_FORMAT_BGRA;
    } else if (SetFormat(KX_DISPLAY_FORMAT_YV12) != 0) {
        SetFormat(KX_DISPLAY_FORMAT_YUY2);
    }
}

// Expects Prepare to have run, and reads `format` only now, so it follows a fallback Prepare made.
// A format without a branch here yields -1.
int KXDXVADisplay::Upload(KXPlayerFrameSlot* picture) {
    if (inputSurface == nullptr || picture == nullptr || picture->frame == nullptr) {
        return -1;
    }
    uint8_t* data = nullptr;
    int32_t pitch = 0;
    if (inputSurface->lock(&data, &pitch) != platform::kVideoOk) {
        return -1;
    }
    const AVFrame* frame = picture->frame;
    int result = -1;
    if (static_cast<uint32_t>(format) == platform::kVideoFormatYV12) {
        result = FillYV12(frame, data, picture->width, picture->height, pitch);
    } else if (static_cast<uint32_t>(format) == platform::kVideoFormatYUY2) {
        result = ScaleFrameToPacked(frame, picture->width, picture->height, AV_PIX_FMT_YUYV422,
                                    data, pitch);
    } else if (format == KX_DISPLAY_FORMAT_BGRA) {
        result = ScaleFrameToPacked(frame, picture->width, picture->height, AV_PIX_FMT_BGRA, data,
                                    pitch);
    }
    // The unlock runs even when filling failed, since the surface would otherwise stay locked for
    // the next picture.
    if (inputSurface->unlock() != platform::kVideoOk) {
        return -1;
    }
    return result;
}

int KXDXVADisplay::Relayout() {
    if (device == nullptr) {
        return -1;
    }
    // SetupProcessor sets both sample rectangles back to the whole picture and window, so it has
    // to run before the view steps; after them it would undo the zoom. With a device present the
    // result is 0 even if the reset fails.
    ResetDevice();
    SetupProcessor();
    KeepZoomRelayout();
    ApplyView();
    Refresh();
    return 0;
}

// Releases only the input surface. The derived Detach methods call this first and then release the
// processor and the device, which keeps the device last.
int KXDXVADisplay::Detach() {
    KXDisplay::Detach();
    inputSurface.reset();
    return 0;
}

// ---- KXDXVA2Display ---------------------------------------------------------------------------

KXDXVA2Display::KXDXVA2Display() = default;

KXDXVA2Display::~KXDXVA2Display() {
    // Has to happen here: once the base destructor runs, a virtual Detach no longer reaches this
    // class.
    KXDXVA2Display::Detach();
}

KXDXVA2Display::BackgroundColor KXDXVA2Display::StudioRgbToYCbCr(int32_t r, int32_t g, int32_t b) {
    const int32_t rs = r - 16;
    const int32_t gs = g - 16;
    const int32_t bs = b - 16;
    // Integer division truncates toward zero, as the processor's own conversion does.
    const int32_t y = (77 * rs + 150 * gs + 29 * bs + 128) / 256 + 16;
    const int32_t cb = (-44 * rs - 87 * gs + 131 * bs + 128) / 256 + 128;
    const int32_t cr = (131 * rs - 110 * gs - 21 * bs + 128) / 256 + 128;
    return BackgroundColor{static_cast<uint16_t>(y * 256), static_cast<uint16_t>(cb * 256),
                           static_cast<uint16_t>(cr * 256), 0xFFFF};
}

int KXDXVA2Display::Attach(void* handle) {
    KXDisplay::Attach(handle);
    if (CreateDevice() != 0) {
        return -1;
    }
    service = true;
    // The first kind that passes is kept. A rejected one may leave its format lists and ranges
    // behind, but a later success overwrites the lists.
    for (int32_t guid : device->processorGuids()) {
        if (TryVideoProcessor(guid) == 0) {
            break;
        }
    }
    if (processor == nullptr) {
        Detach();
        return -1;
    }
    if (SetFormat(KX_DISPLAY_FORMAT_YV12) != 0) {
        SetFormat(KX_DISPLAY_FORMAT_YUY2);
    }
    return 0;
}

int KXDXVA2Display::TryVideoProcessor(int32_t guid) {
    const std::vector<uint32_t> targets = device->renderTargets(guid);
    if (targets.empty()) {
        KXWLogPrint(kLogModule, 2,
                    "KXDXVA2Display CreateDXVA2VP GetVideoProcessorRenderTargets Fail hr=0X%X\r\n",
                    0x80004005u);
        return -1;
    }
    if (!contains(targets, platform::kVideoFormatX8R8G8B8)) {
        return -1;
    }
    storeFormats(targets, &outputFormats, &outputFormatCount);
    storeFormats({platform::kVideoFormatNV12}, &inputFormats, &inputFormatCount);
    const platform::VideoProcessorCaps caps = device->processorCaps(guid);
    // Copies no more than both sides hold; entries the device does not report keep their earlier
    // value.
    for (size_t i = 0; i < 4 && i < caps.procAmp.size(); ++i) {
        procAmpRanges[i] = caps.procAmp[i];
    }
    for (size_t i = 0; i < 12 && i < caps.filters.size(); ++i) {
        filterRanges[i] = caps.filters[i];
    }
    processor = device->createProcessor(guid, platform::kVideoFormatX8R8G8B8);
    if (processor == nullptr) {
        return -1;
    }
    processorGuid = guid;
    return SetupProcessor();
}

int KXDXVA2Display::SetupProcessor() {
    sampleSource = platform::WindowRect{sourceRect[0], sourceRect[1], sourceRect[2], sourceRect[3]};
    sampleDest = ClientRect();
    background = StudioRgbToYCbCr(0, 0, 0);
    return 0;
}

int KXDXVA2Display::Resize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) {
        return -1;
    }
    sourceRect[0] = sourceRect[1] = 0;
    sourceRect[2] = width;
    sourceRect[3] = height;
    // In decoder-surface mode the surface is not the display's own: Render borrows and drops it
    // around each present.
    if (!decoderSurfaceMode) {
        inputSurface.reset();
    }
    if (processor != nullptr) {
        KeepZoomRelayout();
        ApplyView();
    }
    return 0;
}

int KXDXVA2Display::SetViewRect(double sl, double st, double sr, double sb, double dl, double dt,
                                double dr, double db) {
    return ViewRects(sl, st, sr, sb, dl, dt, dr, db);
}

int KXDXVA2Display::Prepare() {
    // An existing surface is reused unchecked, so whatever changes the picture size or the format
    // must reset inputSurface first.
    if (inputSurface != nullptr) {
        return 0;
    }
    if (device == nullptr) {
        return -1;
    }
    // Runs at most twice: a refused YV12 or BGRA surface is retried as YUY2, and a refused YUY2
    // ends in -1. The fallback stays in `format`, so Upload packs the picture to match.
    for (;;) {
        int result = 0;
        inputSurface =
            device->createSurface(sourceRect[2] - sourceRect[0], sourceRect[3] - sourceRect[1],
                                  static_cast<uint32_t>(format), &result);
        if (inputSurface != nullptr) {
            CountSurface();
            return 0;
        }
        KXWLogPrint(kLogModule, 2,
                    "KXDXVA2Display CreateSurface inputStreamFormat %d Fail hr=%ld\r\n", format,
                    static_cast<long>(result));
        if (format == KX_DISPLAY_FORMAT_YUY2) {
            return -1;
        }
        format = KX_DISPLAY_FORMAT_YUY2;
    }
}

int KXDXVA2Display::Present() {
    // Dividing by 256 undoes the scaling of the stored components. The default background of Y 1,
    // Cb 128, Cr 128 comes out as 0x000000 after clamping.
    return PresentWith(yCbCrToRgb(background.y / 256, background.cb / 256, background.cr / 256));
}

void KXDXVA2Display::ReleaseProcessor() {
    processor.reset();
    service = false;
}

int KXDXVA2Display::Detach() {
    KXDXVADisplay::Detach();
    ReleaseProcessor();
    ReleaseDevice();
    return 0;
}

// ---- KXDXVAHDDisplay --------------------------------------------------------------------------

KXDXVAHDDisplay::KXDXVAHDDisplay() = default;

KXDXVAHDDisplay::~KXDXVAHDDisplay() {
    KXDXVAHDDisplay::Detach();
}

int KXDXVAHDDisplay::Attach(void* handle) {
    KXDisplay::Attach(handle);
    if (CreateDevice() != 0) {
        return -1;
    }
    // Locks and unlocks at once, purely to find out whether the shared device can be locked; if
    // not, the display gives up here.
    if (!LockDevice(true)) {
        Detach();
        return -1;
    }
    hdDevice = true;
    UnlockDevice();
    const std::vector<int32_t> guids = device->processorGuids();
    // Only the first processor kind is considered, unlike the DXVA2 display, which goes through
    // the list. The empty checks guard front(), which is undefined on an empty vector.
    const platform::VideoProcessorCaps caps =
        guids.empty() ? platform::VideoProcessorCaps{} : device->processorCaps(guids.front());
    const std::vector<uint32_t> outputs =
        guids.empty() ? std::vector<uint32_t>{} : device->renderTargets(guids.front());
    if (guids.empty() || caps.maxInputStreams <= 0 ||
        !contains(outputs, platform::kVideoFormatX8R8G8B8)) {
        Detach();
        return -1;
    }
    // Must come before the SetFormat calls below, which accept only codes found in this list.
    storeFormats(device->inputFormats(), &inputFormats, &inputFormatCount);
    storeFormats(outputs, &outputFormats, &outputFormatCount);
    processor = device->createProcessor(guids.front(), platform::kVideoFormatX8R8G8B8);
    if (processor == nullptr) {
        Detach();
        return -1;
    }
    for (size_t i = 0; i < 4 && i < caps.procAmp.size(); ++i) {
        filterRanges[i] = caps.procAmp[i];
    }
    if (SetupProcessor() != 0) {
        Detach();
        return -1;
    }
    if (SetFormat(KX_DISPLAY_FORMAT_YV12) != 0 && SetFormat(KX_DISPLAY_FORMAT_YUY2) != 0) {
        Detach();
        return -1;
    }
    return 0;
}

// Only records the code and leaves an existing surface alone. A caller switching formats has to
// drop inputSurface itself, as Render and ChooseInputFormat do, or Prepare would keep the surface
// of the old format.
int KXDXVAHDDisplay::SetFormat(int32_t fourCC) {
    if (fourCC == 0 || !HasInputFormat(fourCC)) {
        return -1;
    }
    format = fourCC;
    return 0;
}

int KXDXVAHDDisplay::SetupProcessor() {
    sampleSource = platform::WindowRect{sourceRect[0], sourceRect[1], sourceRect[2], sourceRect[3]};
    sampleDest = ClientRect();
    return 0;
}

int KXDXVAHDDisplay::Resize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) {
        return -1;
    }
    sourceRect[0] = sourceRect[1] = 0;
    sourceRect[2] = width;
    sourceRect[3] = height;
    if (!decoderSurfaceMode) {
        inputSurface.reset();
    }
    if (processor != nullptr) {
        KeepZoomRelayout();
        ApplyView();
    }
    return 0;
}

int KXDXVAHDDisplay::SetViewRect(double sl, double st, double sr, double sb, double dl, double dt,
                                 double dr, double db) {
    return ViewRects(sl, st, sr, sb, dl, dt, dr, db);
}

// Has no YUY2 retry of its own: a refused surface fails this picture, `format` stays as it was,
// and the next picture tries again.
int KXDXVAHDDisplay::Prepare() {
    if (inputSurface != nullptr) {
        return 0;
    }
    if (device == nullptr) {
        return -1;
    }
    int result = 0;
    inputSurface =
        device->createSurface(sourceRect[2] - sourceRect[0], sourceRect[3] - sourceRect[1],
                              static_cast<uint32_t>(format), &result);
    if (inputSurface == nullptr) {
        const char* text = surfaceErrorText(result);
        // The text may be null, and passing null to %s is undefined, hence the substitute.
        KXWLogPrint(
            kLogModule, 2, "KXDXVAHDDisplay [%p] CreateVideoSurface Fail hr=%ld ErrMsg:%s\r\n",
            static_cast<void*>(this), static_cast<long>(result), text != nullptr ? text : "(null)");
        return -1;
    }
    CountSurface();
    return 0;
}

int KXDXVAHDDisplay::Present() {
    return PresentWith(0x000000);
}

int KXDXVAHDDisplay::Detach() {
    KXDXVADisplay::Detach();
    processor.reset();
    hdDevice = false;
    ReleaseDevice();
    return 0;
}

// ---- makers and mapping helpers ---------------------------------------------------------------

namespace {

// Hands out a raw pointer that the receiver has to delete; KXDisplay's virtual destructor makes
// deletion through the base pointer valid.
KXDisplay* makeDXVAHDDisplay() {
    return new KXDXVAHDDisplay();
}

KXDisplay* makeDXVA2Display() {
    return new KXDXVA2Display();
}

}  // namespace

void KXDXVAInstallDisplayMakers() {
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVAHD, makeDXVAHDDisplay);
    KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DXVA2, makeDXVA2Display);
}

int KXDXVACodecIndexToAV(int32_t index) {
    switch (index) {
        case 0:
            return AV_CODEC_ID_H264;
        case 1:
            return AV_CODEC_ID_HEVC;
        case 0x10000:
            return AV_CODEC_ID_AAC;
        default:
            return AV_CODEC_ID_NONE;
    }
}

int KXDXVAFormatIndexToAV(int32_t index) {
    constexpr AVPixelFormat kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12};
    return index >= 0 && index < 3 ? kFormats[index] : -1;
}

// Narrower than KXDXVAFormatIndexToAV: indexes 0 and 2 have a pixel format there but give 0 here.
uint32_t KXDXVAFormatIndexToFourCC(int32_t index) {
    return index == 1 ? platform::kVideoFormatYUY2 : 0;
}

// Only the first GUID member varies. "NV12" packs its first letter into the lowest byte, giving
// 0x3231564E and so {3231564E-0000-0010-8000-00AA00389B71}.
int KXDXVAFourCCToSubtype(uint32_t fourCC, KXVideoSubtypeGuid* out) {
    constexpr uint32_t kKnown[] = {platform::hwFourCC('N', 'V', '1', '2'),
                                   platform::hwFourCC('Y', 'U', 'Y', '2'),
                                   platform::hwFourCC('U', 'Y', 'V', 'Y')};
    if (out == nullptr ||
        std::find(std::begin(kKnown), std::end(kKnown), fourCC) == std::end(kKnown)) {
        return -1;
    }
    // {XXXXXXXX-0000-0010-8000-00AA00389B71}
    *out = KXVideoSubtypeGuid{
        fourCC, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return 0;
}
