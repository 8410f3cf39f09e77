/*
 * Setters called from outside store their values under one mutex, and the paint step turns them
 * into OpenGL work, because only there is the widget's context sure to be current. paintGL fetches
 * a picture from the delegate, creates the video program on the first usable one, rebuilds it if
 * the mode changed, uploads, draws and then hands the picture back. Touch, zoom and cruise calls
 * go straight to the program when there is one. Counters and last arguments are kept beside this
 * for the checks to read.
 */
#pragma once

// A small OpenGL widget with the contract of the UI kit's OpenGL widget, for the checks of the
// OpenGL display: it pulls pictures from its delegate and draws them with the I420 video program
// in its paint step, and it records what the display asked of it.

#include <QMutex>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <atomic>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxopenglwidgetdelegate.h"
#include "player/render/kxplayerglprogrami420.h"
#include "tests/player/gl_fixtures.h"

namespace gltest {

// The widget's process-wide probe answer (-1 not probed, 0 no, 1 yes).
inline std::atomic<int>& probedSupport() {
    // A static local of an inline function is one object for the whole process, so the answer
    // outlives any single widget and a later test sees the earlier result.
    static std::atomic<int> support{-1};
    return support;
}

class GLTestWidget : public QOpenGLWidget, public KXOpenGLWidgetInterface {
public:
    explicit GLTestWidget(QWidget* parent = nullptr) : QOpenGLWidget(parent) {}
    ~GLTestWidget() override {
        // Takes and releases the lock by itself, before the program is touched.
        setDelegate(nullptr);
        if (program_ != nullptr) {
            // Destroying a program may make OpenGL calls, so the widget's context has to be
            // current while it goes.
            makeCurrent();
            program_.reset();
            doneCurrent();
        }
    }

    void setDelegate(KXOpenGLWidgetDelegate* delegate) override {
        QMutexLocker guard(&lock_);
        if (delegate != delegate_) {
            // Only marks the change: the program is dropped in the next paintGL, where the context
            // is current. Switching from A to B and back to A before a paint still leaves the mark
            // set.
            delegateChanged_ = true;
        }
        delegate_ = delegate;
    }
    void setDisplayMode(int mode) override {
        QMutexLocker guard(&lock_);
        setModeLocked(mode);
    }
    void handleDisplayCommand(int type, const char* parcel) override {
        uint32_t raw = 0;
        std::memcpy(&raw, parcel, 4);
        // The parcel starts with a big-endian 32-bit value: bytes 0, 0, 0, 5 load as 0x05000000 on
        // a little-endian machine and swap to 5. Four readable bytes are needed whatever the type,
        // since the copy comes before the type is checked.
        const int value = static_cast<int>(__builtin_bswap32(raw));
        if (type == 7) {
            QMutexLocker guard(&lock_);
            setModeLocked(value);
        } else if (type == 11) {
            QMutexLocker guard(&lock_);
            // Unlike the mode, a cruise value is not stored, so it is lost when no program exists
            // yet.
            if (program_ != nullptr) {
                program_->SetCruise(value);
            }
        }
    }
    void setWinPlaneProjMode(const DisplayInfoFishEye* info) override {
        QMutexLocker guard(&lock_);
        hasFishEye_ = info != nullptr;
        if (info != nullptr) {
            // Copied so that a program created later in paintGL can still be given the record.
            fishEye_ = *info;
        }
        if (program_ != nullptr) {
            program_->SetWinPlaneProjMode(hasFishEye_ ? &fishEye_ : nullptr);
        }
    }
    void singleTouch(int action, int x, int y, int time) override {
        QMutexLocker guard(&lock_);
        ++touches_;
        lastTouch_[0] = action;
        lastTouch_[1] = x;
        lastTouch_[2] = y;
        lastTouch_[3] = time;
        if (program_ != nullptr) {
            float nx = 0, ny = 0;
            KXPlayerGLProgram::NormalisePoint(x, y, width(), height(), &nx, &ny);
            program_->SingleTouch(action, nx, ny, time);
        }
    }
    void zoomStep(int x, int y, int power) override {
        QMutexLocker guard(&lock_);
        ++zooms_;
        lastZoom_[0] = x;
        lastZoom_[1] = y;
        lastZoom_[2] = power;
        if (program_ != nullptr) {
            float nx = 0, ny = 0;
            KXPlayerGLProgram::NormalisePoint(x, y, width(), height(), &nx, &ny);
            program_->ZoomAtPoint(nx, ny, power);
        }
    }
    void getViewState(char* buffer, int capacity, int* length) override {
        QMutexLocker guard(&lock_);
        if (program_ != nullptr) {
            int32_t written = 0;
            // Without a program, or when writing fails, the length stays untouched, so the caller
            // has to initialise it.
            if (program_->WriteViewStateParcel(reinterpret_cast<uint8_t*>(buffer), capacity,
                                               &written) == 0) {
                *length = written;
            }
        }
    }
    void stopCruise() override {
        QMutexLocker guard(&lock_);
        ++stopCruises_;
        // Lets a check tell whether the cruise was stopped before or after the delegate was taken
        // away.
        stopCruiseWithDelegate_ = delegate_ != nullptr;
        if (program_ != nullptr) {
            program_->SetCruise(0);
        }
    }
    // This is the same non-recursive mutex the other methods take: a thread holding the frame lock
    // deadlocks if it calls setDelegate, setDisplayMode or a locked getter.
    void lockFrame() override { lock_.lock(); }
    void unlockFrame() override { lock_.unlock(); }
    int openGL2Support() const override {
        supportQueries_.fetch_add(1);
        return probedSupport().load();
    }
    void InitOpenGL2_0Support() override {
        // A stored 0 counts as an answer too, so a failed probe is not repeated.
        if (probedSupport().load() >= 0) {
            return;
        }
        QOpenGLContext probe;
        if (!probe.create()) {
            probedSupport().store(0);
            return;
        }
        KXPlayerGLProgram::SetDesktopOpenGL(probe.isOpenGLES() ? 0 : 1);
        const QPair<int, int> version = probe.format().version();
        // Pairs compare major first, then minor: 1.5 gives 0, while 2.0 and 3.1 give 1.
        probedSupport().store(version >= qMakePair(2, 0) ? 1 : 0);
    }

    // What the checks read.
    int paints() const { return paints_.load(); }
    int released() const { return released_.load(); }
    int supportQueries() const { return supportQueries_.load(); }
    int touches() {
        QMutexLocker guard(&lock_);
        return touches_;
    }
    int zooms() {
        QMutexLocker guard(&lock_);
        return zooms_;
    }
    void lastTouch(int out[4]) {
        QMutexLocker guard(&lock_);
        // The size comes from the member array, 16 bytes; `out` is really a pointer, and its
        // sizeof would be the pointer's.
        std::memcpy(out, lastTouch_, sizeof(lastTouch_));
    }
    void lastZoom(int out[3]) {
        QMutexLocker guard(&lock_);
        std::memcpy(out, lastZoom_, sizeof(lastZoom_));
    }
    int stopCruises() {
        QMutexLocker guard(&lock_);
        return stopCruises_;
    }
    bool stopCruiseWithDelegate() {
        QMutexLocker guard(&lock_);
        return stopCruiseWithDelegate_;
    }
    bool hasDelegate() {
        QMutexLocker guard(&lock_);
        return delegate_ != nullptr;
    }
    bool hasProgram() {
        QMutexLocker guard(&lock_);
        return program_ != nullptr;
    }
    // Runs f with the program (or null) under the frame lock.
    template <typename F>
    void withProgram(F f) {
        QMutexLocker guard(&lock_);
        f(program_.get());
    }

protected:
    void initializeGL() override {
        QMutexLocker guard(&lock_);
        // Qt calls this again when the widget gets a new context, for instance after moving to
        // another window; an existing program then needs the new functions and a new build. On the
        // first call there is normally no program.
        if (program_ != nullptr) {
            program_->SetFunctions(context()->functions());
            program_->BuildProgram(nullptr, nullptr, 0);
        }
    }
    void resizeGL(int w, int h) override {
        QMutexLocker guard(&lock_);
        if (program_ != nullptr) {
            program_->SetViewport(0, 0, w, h);
        }
    }
    // The frame step of the UI kit's widget.
    void paintGL() override {
        QMutexLocker guard(&lock_);
        paints_.fetch_add(1);
        if (delegate_ == nullptr) {
            program_.reset();
            return;
        }
        if (delegateChanged_) {
            program_.reset();
            delegateChanged_ = false;
        }
        KXPlayerFrameSlot* picture = delegate_->currentFrame();
        if (picture == nullptr) {
            // With no new picture, the last uploaded one is drawn again, so a repaint or a mode
            // change still shows.
            if (program_ != nullptr && program_->IsTextureReady()) {
                applyMode();
                drawAndSchedule();
            }
            return;
        }
        const AVFrame* frame = picture->frame;
        if (frame == nullptr || frame->data[0] == nullptr) {
            return;
        }
        if (program_ == nullptr) {
            program_ = std::make_unique<KXPlayerGLProgramI420>();
            program_->SetFunctions(context()->functions());
            program_->SetAspect(0, 0, 0);
            program_->SetViewport(0, 0, width(), height());
            program_->SetWinPlaneProjMode(hasFishEye_ ? &fishEye_ : nullptr);
            // A new program is unbuilt, so applyMode must build it even if the mode never changed
            // from 0.
            modePending_ = true;
        }
        applyMode();
        if (program_->UploadFrame(frame, picture->width, picture->height) != 0) {
            // A failed upload falls back to the earlier texture, and the picture is still
            // released.
            if (program_->IsTextureReady()) {
                drawAndSchedule();
            }
            delegate_->releaseFrame();
            released_.fetch_add(1);
            return;
        }
        drawAndSchedule();
        // Released only after the upload has read the frame's memory.
        delegate_->releaseFrame();
        released_.fetch_add(1);
    }

private:
    // The caller holds lock_. Several changes between two paints cost one build, with the last
    // mode.
    void setModeLocked(int mode) {
        if (mode != mode_) {
            mode_ = mode;
            modePending_ = true;
        }
    }
    // Needs a program, the lock and a current context; paintGL provides all three.
    void applyMode() {
        if (!modePending_) {
            return;
        }
        KXPlayerGLDisplayOption option{};
        option.displayMode = mode_;
        program_->BuildProgram(&option, nullptr, 0);
        modePending_ = false;
    }
    void drawAndSchedule() {
        const int result = program_->Draw();
        if (result == 1 || result == 2) {
            // update() only queues a paint, so paintGL is not re-entered while lock_ is held.
            update();
        }
    }

    QMutex lock_;
    KXOpenGLWidgetDelegate* delegate_ = nullptr;
    bool delegateChanged_ = false;
    std::unique_ptr<KXPlayerGLProgramI420> program_;
    int mode_ = 0;
    bool modePending_ = false;
    DisplayInfoFishEye fishEye_{};
    bool hasFishEye_ = false;
    std::atomic<int> paints_{0};
    std::atomic<int> released_{0};
    // Mutable because the const openGL2Support counts its calls.
    mutable std::atomic<int> supportQueries_{0};
    int touches_ = 0;
    int lastTouch_[4] = {0, 0, 0, 0};
    int zooms_ = 0;
    int lastZoom_[3] = {0, 0, 0};
    int stopCruises_ = 0;
    bool stopCruiseWithDelegate_ = false;
};

}  // namespace gltest
