/*
 * Shows video pictures in a QOpenGLWidget through an OpenGL program that is created when the first
 * usable picture arrives. Each paint runs frameStep, which takes the delegate's current picture,
 * uploads it, draws it and releases it. Setters change state under the frame lock, while building
 * the program for a new mode or dropping it for a new delegate waits as a flag for a paint, where
 * the GL context is current. The lock is not recursive, so a thread holding it must not call a
 * method that takes it. The answer on OpenGL 2.0 support is kept for the whole process.
 */
#include "ui/kit/kxopenglwidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGLFormat>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_0>

#include <atomic>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxplayerglprogrami420.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
constexpr int kModeCommand = 7;
constexpr int kCruiseCommand = 11;

// -1 not probed yet, 0 no, 1 yes; shared by every widget of the process.
std::atomic<int> g_openGL2Support{-1};
std::atomic<bool> g_infoLogged{false};

// The parcel must hold at least four bytes; 00 00 01 02 gives 258. Reading them as unsigned keeps
// a byte of 0x80 or more from spreading its sign over the others.
int readBigEndian32(const char* parcel) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(parcel);
    return static_cast<int>((static_cast<uint32_t>(bytes[0]) << 24) |
                            (static_cast<uint32_t>(bytes[1]) << 16) |
                            (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3]);
}

void runProbe() {
    // Any known answer ends the probe, including the 0 that initializeGL stores when the context
    // has no functions.
    if (g_openGL2Support.load() >= 0) {
        return;
    }
    const int flags = static_cast<int>(QGLFormat::openGLVersionFlags());
    const KXOpenGLProbeResult result = KXOpenGLProbeFromFlags(flags);
    if (result.support == 1) {
        KXPlayerGLProgram::SetDesktopOpenGL(result.desktop);
    }
    // Stored after SetDesktopOpenGL, so that a thread that reads 1 finds the kind of OpenGL
    // already set.
    g_openGL2Support.store(result.support);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    KXWLogPrint(kLogModule, result.logLevel, result.logFormat, flags);
#pragma GCC diagnostic pop
}

}  // namespace

// Desktop OpenGL is tested first and wins when the flags hold both bits. Each text needs exactly
// one %d, because runProbe uses it as the format for the flags.
KXOpenGLProbeResult KXOpenGLProbeFromFlags(int flags) {
    if ((flags & QGLFormat::OpenGL_Version_2_0) != 0) {
        return {1, 1, 1, "This computer support OpenGL 2.0, version flags:%d\n"};
    }
    if ((flags & QGLFormat::OpenGL_ES_Version_2_0) != 0) {
        return {1, 0, 1, "This computer support OpenGL ES 2.0, version flags:%d\n"};
    }
    return {0, -1, 2, "This computer not support OpenGL 2.0 or OpenGL ES 2.0, version flags:%d\n"};
}

KXOpenGLWidget::KXOpenGLWidget(QWidget* parent)
    : QOpenGLWidget(parent), m_lock(std::make_unique<QMutex>()) {}

// Taking the delegate away first waits for the lock and keeps a later paint from using it. The
// program is then destroyed with its context current, as releasing GL objects requires.
KXOpenGLWidget::~KXOpenGLWidget() {
    setDelegate(nullptr);
    if (m_program != nullptr) {
        makeCurrent();
        m_program.reset();
        doneCurrent();
    }
}

int KXOpenGLWidget::isOpenGL2Supported() {
    runProbe();
    return g_openGL2Support.load();
}

void KXOpenGLWidget::InitOpenGL2_0Support() {
    runProbe();
}

// Only reads the stored answer, so it gives -1 until a probe has run; isOpenGL2Supported probes
// first.
int KXOpenGLWidget::openGL2Support() const {
    return g_openGL2Support.load();
}

void KXOpenGLWidget::setDelegate(KXOpenGLWidgetDelegate* delegate) {
    QMutexLocker guard(m_lock.get());
    if (delegate != m_delegate) {
        // The flag stays set until a paint, so switching from one delegate to another and back
        // still drops the old program.
        m_delegateChanged = true;
    }
    m_delegate = delegate;
}

// Only records the mode, since building needs the GL context. Several changes before a paint end
// in one build, for the last mode.
void KXOpenGLWidget::setDisplayMode(int mode) {
    QMutexLocker guard(m_lock.get());
    if (mode != m_displayMode) {
        m_displayMode = mode;
        m_modePending = true;
    }
}

void KXOpenGLWidget::handleDisplayCommand(int type, const char* parcel) {
    if (parcel == nullptr || (type != kModeCommand && type != kCruiseCommand)) {
        return;
    }
    const int value = readBigEndian32(parcel);
    // setDisplayMode takes the lock itself, so this branch has to return before the guard below.
    if (type == kModeCommand) {
        setDisplayMode(value);
        return;
    }
    QMutexLocker guard(m_lock.get());
    if (m_program != nullptr) {
        m_program->SetCruise(value);
    }
}

void KXOpenGLWidget::setWinPlaneProjMode(const DisplayInfoFishEye* info) {
    QMutexLocker guard(m_lock.get());
    // Kept as a copy: the display's record may go before a program made later needs it.
    if (info != nullptr) {
        m_fishEye = std::make_unique<DisplayInfoFishEye>(*info);
    } else {
        m_fishEye.reset();
    }
    if (m_program != nullptr) {
        // Still under the lock, so no paint can come between replacing the copy and handing over
        // its new address.
        m_program->SetWinPlaneProjMode(m_fishEye.get());
    }
}

void KXOpenGLWidget::stopCruise() {
    QMutexLocker guard(m_lock.get());
    if (m_program != nullptr) {
        m_program->SetCruise(0);
    }
}

void KXOpenGLWidget::normalise(int x, int y, float* nx, float* ny) const {
    KXPlayerGLProgram::NormalisePoint(x, y, width(), height(), nx, ny);
}

// Input that arrives before a program exists is dropped, not kept for later.
void KXOpenGLWidget::singleTouch(int action, int x, int y, int time) {
    QMutexLocker guard(m_lock.get());
    if (m_program != nullptr) {
        float nx = 0;
        float ny = 0;
        normalise(x, y, &nx, &ny);
        m_program->SingleTouch(action, nx, ny, time);
    }
}

void KXOpenGLWidget::zoomStep(int x, int y, int power) {
    QMutexLocker guard(m_lock.get());
    if (m_program != nullptr) {
        float nx = 0;
        float ny = 0;
        normalise(x, y, &nx, &ny);
        m_program->ZoomAtPoint(nx, ny, power);
    }
}

void KXOpenGLWidget::clickAt(int x, int y) {
    QMutexLocker guard(m_lock.get());
    if (m_program != nullptr) {
        float nx = 0;
        float ny = 0;
        normalise(x, y, &nx, &ny);
        m_program->SingleTouch(0, nx, ny, 0);
    }
}

// The length is written only on success, so the caller should set it beforehand to recognise a
// failure.
void KXOpenGLWidget::getViewState(char* buffer, int capacity, int* length) {
    QMutexLocker guard(m_lock.get());
    if (m_program == nullptr || buffer == nullptr || length == nullptr) {
        return;
    }
    int32_t written = 0;
    if (m_program->WriteViewStateParcel(reinterpret_cast<uint8_t*>(buffer), capacity, &written) ==
        0) {
        *length = written;
    }
}

// Pairs with unlockFrame on the same thread. Between the two, calling any method here that takes
// the lock would block for good.
void KXOpenGLWidget::lockFrame() {
    m_lock->lock();
}

void KXOpenGLWidget::unlockFrame() {
    m_lock->unlock();
}

bool KXOpenGLWidget::hasProgram() {
    QMutexLocker guard(m_lock.get());
    return m_program != nullptr;
}

// Gives the mode the program was built with, which lags behind setDisplayMode until the next
// paint; -1 means no program.
int KXOpenGLWidget::programDisplayMode() {
    QMutexLocker guard(m_lock.get());
    return m_program != nullptr ? m_program->GetOption().displayMode : -1;
}

// On false both outputs are left untouched.
bool KXOpenGLWidget::programTouch(int* status, int* view) {
    QMutexLocker guard(m_lock.get());
    if (m_program == nullptr) {
        return false;
    }
    *status = m_program->GetTouchStatus();
    *view = m_program->GetTouchedProgram();
    return true;
}

int KXOpenGLWidget::programsCreated() {
    QMutexLocker guard(m_lock.get());
    return m_programsCreated;
}

// Counts the builds for a display mode; the rebuild in initializeGL is not included.
int KXOpenGLWidget::programBuilds() {
    QMutexLocker guard(m_lock.get());
    return m_programBuilds;
}

int KXOpenGLWidget::failedUploads() {
    QMutexLocker guard(m_lock.get());
    return m_failedUploads;
}

void KXOpenGLWidget::showEvent(QShowEvent* event) {
    bool hasDelegate = false;
    {
        // The lock covers only this read. The event sent below can lead into initializeGL, which
        // takes the same lock.
        QMutexLocker guard(m_lock.get());
        hasDelegate = m_delegate != nullptr;
    }
    if (m_reinitOnShow && hasDelegate) {
        // Makes QOpenGLWidget build its context again.
        QEvent reinit(QEvent::WindowChangeInternal);
        QCoreApplication::sendEvent(this, &reinit);
        m_reinitOnShow = false;
    }
    QOpenGLWidget::showEvent(event);
}

void KXOpenGLWidget::hideEvent(QHideEvent* event) {
    {
        QMutexLocker guard(m_lock.get());
        // While a delegate is set the program outlives hiding, so its last picture can be drawn
        // again on return.
        if (m_delegate == nullptr && m_program != nullptr) {
            makeCurrent();
            m_program.reset();
            doneCurrent();
        }
    }
    QOpenGLWidget::hideEvent(event);
}

void KXOpenGLWidget::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    // In place of the native size message the display listens for.
    emit signalResizeEvent();
}

void KXOpenGLWidget::initializeGL() {
    QOpenGLContext* current = context();
    // The exchange lets just one widget of the process log the driver's details.
    if (!g_infoLogged.exchange(true)) {
        QOpenGLFunctions* functions = current != nullptr ? current->functions() : nullptr;
        if (functions == nullptr) {
            g_openGL2Support.store(0);
            KXWLogPrint(kLogModule, 2, "This computer not support OpenGL\n");
            return;
        }
        const auto text = [functions](GLenum name) {
            const GLubyte* value = functions->glGetString(name);
            // glGetString may return null, which must not reach the %s in the log calls.
            return value != nullptr ? reinterpret_cast<const char*>(value) : "";
        };
        KXWLogPrint(kLogModule, 1, "OpenGL Vendor: %s\n", text(GL_VENDOR));
        KXWLogPrint(kLogModule, 1, "OpenGL Renderder: %s\n", text(GL_RENDERER));
        KXWLogPrint(kLogModule, 1, "OpenGL Version: %s\n", text(GL_VERSION));
        if (current->versionFunctions<QOpenGLFunctions_2_0>() == nullptr) {
            KXWLogPrint(kLogModule, 2, "This computer not support OpenGL 2.0\n");
        }
    }
    QMutexLocker guard(m_lock.get());
    // A program that outlived the old context needs the new context's functions before it is built
    // again. A first program is made in frameStep instead.
    if (m_program != nullptr && current != nullptr) {
        m_program->SetFunctions(current->functions());
        m_program->BuildProgram(nullptr, nullptr, 0);
    }
}

void KXOpenGLWidget::resizeGL(int w, int h) {
    // Under the frame lock, unlike the rest of Qt's GL calls: the render thread's touch and zoom
    // read the viewport that this sets.
    QMutexLocker guard(m_lock.get());
    // Without a program the size is not lost: frameStep passes the current one when it creates it.
    if (m_program != nullptr) {
        m_program->SetViewport(0, 0, w, h);
    }
}

void KXOpenGLWidget::paintGL() {
    QMutexLocker guard(m_lock.get());
    frameStep();
}

void KXOpenGLWidget::dropProgram() {
    m_program.reset();
}

// Needs an existing program and a current context; frameStep ensures the first and paintGL the
// second.
void KXOpenGLWidget::applyPendingMode() {
    if (!m_modePending) {
        return;
    }
    KXPlayerGLDisplayOption option{};
    option.displayMode = m_displayMode;
    m_program->BuildProgram(&option, nullptr, 0);
    ++m_programBuilds;
    m_modePending = false;
}

void KXOpenGLWidget::drawAndSchedule() {
    const int result = m_program->Draw();
    // An animation or a cruise is running: keep painting.
    if (result == 1 || result == 2) {
        // update only schedules a paint, so calling it with the lock held does not re-enter
        // paintGL.
        update();
    }
}

// Runs with the lock held, delegate calls included, so the delegate must not call back into
// methods that take it.
void KXOpenGLWidget::frameStep() {
    if (m_delegate == nullptr) {
        dropProgram();
        return;
    }
    if (m_delegateChanged) {
        dropProgram();
        m_delegateChanged = false;
    }
    KXPlayerFrameSlot* picture = m_delegate->currentFrame();
    if (picture == nullptr) {
        // With no new picture the last uploaded one is drawn again, which lets mode changes and
        // animations go on while the video stands still.
        if (m_program != nullptr && m_program->IsTextureReady()) {
            applyPendingMode();
            drawAndSchedule();
        }
        return;
    }
    const AVFrame* frame = picture->frame;
    if (frame == nullptr || frame->data[0] == nullptr) {
        return;
    }
    if (m_program == nullptr) {
        m_program = std::make_unique<KXPlayerGLProgramI420>();
        ++m_programsCreated;
        m_program->SetFunctions(context()->functions());
        m_program->SetAspect(0, 0, 0);
        m_program->SetViewport(0, 0, width(), height());
        m_program->SetWinPlaneProjMode(m_fishEye.get());
        // Forces the first build of a new program, even though the mode itself has not changed.
        m_modePending = true;
    }
    applyPendingMode();
    if (m_program->UploadFrame(frame, picture->width, picture->height) != 0) {
        // The queue must move on, but the screen keeps what it showed: the texture still holds
        // the last picture that went up.
        ++m_failedUploads;
        // If the very first upload fails there is no picture to fall back on, so nothing is drawn.
        if (m_program->IsTextureReady()) {
            drawAndSchedule();
        }
        m_delegate->releaseFrame();
        return;
    }
    drawAndSchedule();
    // Released last, because the frame's data must stay valid until the upload is done.
    m_delegate->releaseFrame();
}
