#pragma once

#include <QString>
#include <QWidget>

class KXProgressDialog;
class QMouseEvent;

// What every dialog and page of the client carries beside its Qt base: a loading overlay with a
// nesting count, the toast calls over the screen, and the frameless-window helpers.
class KXAbstractBaseImpl {
public:
    // A toast's duration when the caller gives -1.
    static constexpr int kDefaultToastMs = 1500;

    explicit KXAbstractBaseImpl(QWidget* host);
    // The overlay is a child of the host and dies with it.
    virtual ~KXAbstractBaseImpl();

    virtual void showLoading(bool enableHost);
    virtual void hideLoading();
    virtual bool isLoading();
    // Makes the overlay with that animation, hidden, unless one exists.
    virtual void initLoadingMovie(QString gifPath);
    virtual void showToastOnMainWindow(QString text);
    virtual void showToastFor(QString text, int ms);
    virtual void showToast(QString text);
    virtual void showSuccessToast(QString text, int ms = -1);
    virtual void showErrorToast(QString text, int ms = -1);
    virtual void showWarningToast(QString text, int ms = -1);
    virtual void showWarningToastAt(QString text, float ratio, int ms = -1);
    virtual void showCustomToast(QString text, int ms, QString panelStyle, QString labelStyle,
                                 QString iconStyle, QString iconPath, float ratio);

    // A drop shadow in a transparent margin of the host's layout (the host needs a layout). On a
    // desktop that cannot show a window's alpha (X11 without a compositing manager) the host
    // stays opaque, without margin or shadow.
    void setShadowEffect();
    // Keeps the overlay over the whole host.
    void resizeLoading();
    void setFramelessWindow();

    KXProgressDialog* loadingOverlay() const { return m_overlay; }
    int loadingCount() const { return m_loadingCount; }

private:
    QWidget* m_host;
    KXProgressDialog* m_overlay = nullptr;
    int m_loadingCount = 0;
};

// For the mousePressEvent of a frameless window: a left press inside the drag area (the widget
// at the window's top-left corner that acts as its title bar; the whole window when null) hands
// the move to the window manager. The event is left ignored either way.
void startNativeWindowMove(QWidget* window, QWidget* dragArea, QMouseEvent* event, WId handle);
