#pragma once

#include <QOpenGLWidget>

#include <memory>

#include "player/render/kxopenglwidgetdelegate.h"

class KXPlayerGLProgram;
class QMutex;
struct DisplayInfoFishEye;

// What the OpenGL version flags (QGLFormat::OpenGLVersionFlags) give: support (1 yes, 0 no),
// desktop OpenGL (1) or OpenGL ES (0), and the log line with its level.
struct KXOpenGLProbeResult {
    int support;
    int desktop;
    int logLevel;
    const char* logFormat;  // takes the flags as its one %d
};
KXOpenGLProbeResult KXOpenGLProbeFromFlags(int flags);

// The surface that draws the OpenGL display's pictures with the video program. The display finds
// it by its native window and calls the locked operations from its render thread; painting runs
// on the GUI thread under the same frame lock.
class KXOpenGLWidget : public QOpenGLWidget, public KXOpenGLWidgetInterface {
    Q_OBJECT

public:
    explicit KXOpenGLWidget(QWidget* parent);
    ~KXOpenGLWidget() override;

    // Process-wide probe result, probing on first use; no lock.
    static int isOpenGL2Supported();

    void setDelegate(KXOpenGLWidgetDelegate* delegate) override;
    void setDisplayMode(int mode) override;
    void handleDisplayCommand(int type, const char* parcel) override;
    void setWinPlaneProjMode(const DisplayInfoFishEye* info) override;
    void stopCruise() override;
    void singleTouch(int action, int x, int y, int time) override;
    void zoomStep(int x, int y, int power) override;
    void getViewState(char* buffer, int capacity, int* length) override;
    // A click at a widget pixel: the press of the program's touch handling at that point.
    void clickAt(int x, int y);
    void lockFrame() override;
    void unlockFrame() override;
    int openGL2Support() const override;
    void setReinitOnShow() { m_reinitOnShow = true; }

    // For the owner's checks: whether a program exists, and its display mode (-1 without one).
    bool hasProgram();
    int programDisplayMode();
    // The program's touch status and touched view; false without a program.
    bool programTouch(int* status, int* view);
    // Counts programs created since construction (a new delegate makes a new one), and builds of
    // a program for a display mode.
    int programsCreated();
    int programBuilds();
    // Pictures the program could not take (their conversion failed): released unseen, never
    // drawn as shown.
    int failedUploads();
    // A widget pixel in normalised coordinates: centre (0, 0), top-left (-1, 1).
    void normalise(int x, int y, float* nx, float* ny) const;

signals:
    void signalResizeEvent();

public slots:
    void InitOpenGL2_0Support() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void frameStep();
    void applyPendingMode();
    void drawAndSchedule();
    void dropProgram();

    std::unique_ptr<QMutex> m_lock;
    std::unique_ptr<KXPlayerGLProgram> m_program;
    KXOpenGLWidgetDelegate* m_delegate = nullptr;
    bool m_delegateChanged = false;
    int m_displayMode = 0;
    bool m_modePending = false;
    std::unique_ptr<DisplayInfoFishEye> m_fishEye;
    bool m_reinitOnShow = false;
    int m_programsCreated = 0;
    int m_programBuilds = 0;
    int m_failedUploads = 0;
};
