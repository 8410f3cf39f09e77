#pragma once

#include <cstdint>

struct DisplayInfoFishEye;
struct KXPlayerFrameSlot;

// What the OpenGL widget pulls its pictures from: the OpenGL display. Called on the GUI thread
// while the widget holds its frame lock.
class KXOpenGLWidgetDelegate {
public:
    // The picture to draw now (a slot of the display's frame queue: width, height, stride and
    // the YUV 4:2:0 planes of its frame), or null.
    virtual KXPlayerFrameSlot* currentFrame() = 0;
    // The widget is done with the picture currentFrame gave.
    virtual void releaseFrame() = 0;

protected:
    ~KXOpenGLWidgetDelegate() = default;
};

// What the OpenGL display needs of the widget that draws its pictures: the UI kit's OpenGL
// widget derives from QOpenGLWidget and from this, and the display finds it by the window's
// native id. Every operation except lockFrame, unlockFrame, openGL2Support and
// InitOpenGL2_0Support takes the widget's frame lock itself; all may be called from the render
// thread except InitOpenGL2_0Support, which runs on the GUI thread.
class KXOpenGLWidgetInterface {
public:
    virtual ~KXOpenGLWidgetInterface() = default;

    // Null: no source (the widget frees its program at the next paint).
    virtual void setDelegate(KXOpenGLWidgetDelegate* delegate) = 0;
    virtual void setDisplayMode(int mode) = 0;
    // Reads one big-endian int32 from the start of the parcel: 7 sets the display mode, 11
    // switches the cruise on or off.
    virtual void handleDisplayCommand(int type, const char* parcel) = 0;
    // The record is copied; null forgets it.
    virtual void setWinPlaneProjMode(const DisplayInfoFishEye* info) = 0;
    // Pixel points of the widget; the widget turns them into normalised coordinates.
    virtual void singleTouch(int action, int x, int y, int time) = 0;
    virtual void zoomStep(int x, int y, int power) = 0;
    // Writes the state size (big-endian int32) and the program's view state only when the
    // capacity holds both, and sets *length to the bytes written; otherwise leaves both alone.
    virtual void getViewState(char* buffer, int capacity, int* length) = 0;
    virtual void stopCruise() = 0;
    virtual void lockFrame() = 0;
    virtual void unlockFrame() = 0;
    // The process-wide answer of the OpenGL 2.0 probe without probing: -1 not probed yet, 0
    // no, 1 yes.
    virtual int openGL2Support() const = 0;
    // Runs the probe; the GUI thread only.
    virtual void InitOpenGL2_0Support() = 0;
};
