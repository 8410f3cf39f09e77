#include "ui/kit/kxabstractbaseimpl.h"

#include <QCoreApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>

#include "platform/qt/compositing.h"
#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxshadoweffect.h"
#include "ui/kit/kxtoastdialog.h"

namespace {

int toastMs(int ms) {
    return ms == -1 ? KXAbstractBaseImpl::kDefaultToastMs : ms;
}

// Moves a window after the pointer from a left press until the button is released. It watches
// the whole application, since the moves go to whichever child window took the press.
class WindowDragFollower : public QObject {
public:
    WindowDragFollower(QWidget* window, QPoint pressGlobal)
        : m_window(window), m_pressGlobal(pressGlobal), m_start(window->pos()) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)watched;
        if (event->type() == QEvent::MouseMove) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (m_window.isNull() || !(mouse->buttons() & Qt::LeftButton)) {
                deleteLater();
            } else {
                m_window->move(m_start + mouse->globalPos() - m_pressGlobal);
            }
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_pressGlobal;
    QPoint m_start;
};

QPointer<WindowDragFollower> g_follower;

}  // namespace

KXAbstractBaseImpl::KXAbstractBaseImpl(QWidget* host) : m_host(host) {}

KXAbstractBaseImpl::~KXAbstractBaseImpl() = default;

void KXAbstractBaseImpl::showLoading(bool enableHost) {
    if (m_overlay == nullptr) {
        m_overlay = new KXProgressDialog(m_host, QString(), -1);
    }
    m_host->setEnabled(enableHost);
    resizeLoading();
    m_overlay->showProgress();
    m_overlay->raise();
    ++m_loadingCount;
}

void KXAbstractBaseImpl::hideLoading() {
    if (m_loadingCount > 0) {
        --m_loadingCount;
    }
    if (m_overlay != nullptr && m_loadingCount == 0) {
        m_overlay->hideProgress();
        m_host->setEnabled(true);
    }
}

bool KXAbstractBaseImpl::isLoading() {
    return m_overlay != nullptr && m_overlay->isVisible();
}

void KXAbstractBaseImpl::initLoadingMovie(QString gifPath) {
    if (m_overlay == nullptr) {
        m_overlay = new KXProgressDialog(m_host, gifPath, -1);
        m_overlay->hide();
    }
}

void KXAbstractBaseImpl::showToastOnMainWindow(QString text) {
    KXToastDialog::instance()->showTextOnDefaultParent(text, kDefaultToastMs);
}

void KXAbstractBaseImpl::showToastFor(QString text, int ms) {
    KXToastDialog::instance()->showText(m_host, text, ms);
}

void KXAbstractBaseImpl::showToast(QString text) {
    KXToastDialog::instance()->showText(m_host, text, kDefaultToastMs);
}

void KXAbstractBaseImpl::showSuccessToast(QString text, int ms) {
    KXToastDialog::instance()->showSuccess(m_host, text, toastMs(ms));
}

void KXAbstractBaseImpl::showErrorToast(QString text, int ms) {
    KXToastDialog::instance()->showError(m_host, text, toastMs(ms));
}

void KXAbstractBaseImpl::showWarningToast(QString text, int ms) {
    KXToastDialog::instance()->showWarning(m_host, text, toastMs(ms));
}

void KXAbstractBaseImpl::showWarningToastAt(QString text, float ratio, int ms) {
    KXToastDialog::instance()->showWarningAt(m_host, text, ratio, toastMs(ms));
}

void KXAbstractBaseImpl::showCustomToast(QString text, int ms, QString panelStyle,
                                         QString labelStyle, QString iconStyle, QString iconPath,
                                         float ratio) {
    KXToastDialog::instance()->showCustom(m_host, text, panelStyle, labelStyle, iconStyle, iconPath,
                                          ratio, toastMs(ms));
}

void KXAbstractBaseImpl::setShadowEffect() {
    // The shadow needs a desktop that shows alpha: without a compositing manager the X server
    // paints the transparent margin black. There the window stays opaque and without margin.
    if (!platform::compositingManagerRunning()) {
        return;
    }
    m_host->setAttribute(Qt::WA_TranslucentBackground);
    auto* effect = new KXShadowEffect(nullptr);
    if (m_host->layout() != nullptr) {
        m_host->layout()->setContentsMargins(QMargins() + static_cast<int>(effect->blurRadius()));
    }
    m_host->setGraphicsEffect(effect);
}

void KXAbstractBaseImpl::resizeLoading() {
    if (m_overlay != nullptr) {
        // The overlay is a dialog, a window of its own: its place is in screen coordinates, at
        // the host's top-left corner (at 0, 0 it covered the screen's corner, not the host).
        m_overlay->move(m_overlay->isWindow() ? m_host->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0));
        m_overlay->setFixedSize(m_host->size());
    }
}

void KXAbstractBaseImpl::setFramelessWindow() {
    m_host->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

void startNativeWindowMove(QWidget* window, QWidget* dragArea, QMouseEvent* event, WId handle) {
    (void)handle;
    // What QWidget::mousePressEvent does for a window that is not a popup: leave the press to
    // the parent. The base handler cannot be called from outside the class.
    event->ignore();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (dragArea != nullptr &&
        !QRect(0, 0, dragArea->width(), dragArea->height()).contains(event->pos())) {
        return;
    }
    // The window follows the pointer in our own code: QWindow::startSystemMove takes the
    // top-level window's last pointer position, which the events of native child windows
    // (every widget is one in this program) never update, so the window manager's move did
    // not start from the press.
    delete g_follower.data();
    g_follower = new WindowDragFollower(window, event->globalPos());
}
