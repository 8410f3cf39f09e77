#pragma once

#include <atomic>
#include <cstdint>

#include "player/render/kxdisplay.h"
#include "player/render/kxopenglwidgetdelegate.h"

class QWidget;

// The display of a window with a fisheye display mode: it draws nothing itself but hands the
// pictures of its frame queue to the window's OpenGL widget, which draws them on the GUI thread
// with the video program. Everything it asks of the widget goes through queued calls to the GUI
// thread or under the widget's frame lock.
//
// Threads: the KXDisplay operations run on the render component's thread; currentFrame and
// releaseFrame on the GUI thread under the widget's frame lock.
class KXOpenGLDisplay : public KXDisplay, public KXOpenGLWidgetDelegate {
public:
    KXOpenGLDisplay();
    ~KXOpenGLDisplay() override;

    // 0 once the window is an OpenGL widget with OpenGL 2.0; -1 otherwise, also when the owner's
    // thread is asked to stop while the GUI thread has not answered the OpenGL probe.
    int Attach(void* window) override;
    // Asks the widget to repaint; the widget pulls the picture. 0.
    int Render(KXPlayerFrameSlot* picture) override;
    bool AwaitsPaint() const override { return paintPending.load(std::memory_order_acquire); }
    int Start() override;
    int Stop() override;
    int Detach() override;
    int Relayout() override;
    int SetDisplayMode(int32_t mode) override;
    int SetFrameQueue(KXPlayerFrameQueue* queue) override;
    // Reads only `size` bytes: a touch (8) needs four int32, a zoom step (9) three; anything else
    // only repaints. 0.
    int HandleCommand(int32_t type, const uint8_t* data, int32_t size) override;
    int HandleOption(int32_t type, const uint8_t* data) override;
    int SetFishEyeInfo(const DisplayInfoFishEye* info) override;
    int GetViewState(uint8_t* buffer, int32_t capacity, int32_t* length) override;

    KXPlayerFrameSlot* currentFrame() override;
    void releaseFrame() override;

    // For the owner and the checks.
    KXOpenGLWidgetInterface* GetWidget() const { return widget; }
    int32_t IsDeliveryEnabled() const { return deliveryEnabled.load(); }

private:
    // Posts a repaint of the widget to the GUI thread while connected.
    // False when no widget is there to repaint.
    bool signalUpdate();
    // The OpenGL probe on the GUI thread: 1 or 0, or -1 when the owner stops first.
    int signalInitOpenGL2_0Support();

    KXOpenGLWidgetInterface* widget = nullptr;
    QWidget* widgetObject = nullptr;
    bool updateConnected = false;
    std::atomic<int32_t> deliveryEnabled{0};
    // A repaint was asked for a picture and no paint has begun since: the renderer asks for it
    // once, not on every pass while the GUI thread is busy.
    std::atomic<bool> paintPending{false};
};
