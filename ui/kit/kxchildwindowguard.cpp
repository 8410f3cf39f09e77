#include "ui/kit/kxchildwindowguard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include "platform/media/windowparent.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 19;

// Maps the widget's own window again when something else unmapped it while the widget is shown
// as a child. A window manager that was busy meanwhile still handles the full-screen window it
// had and, letting it go, unmaps it where it now is.
class RemapWhenUnmapped : public QObject {
public:
    RemapWhenUnmapped(QWidget* widget, QWindow* window) : QObject(window), m_widget(widget) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window != nullptr && !window->isExposed()) {
            QTimer::singleShot(0, this, [this, window] {
                if (!m_widget->isWindow() && m_widget->isVisible() &&
                    m_widget->windowHandle() == window && !window->isExposed()) {
                    window->setVisible(false);
                    window->setVisible(true);
                }
            });
        }
        return false;
    }

private:
    QWidget* m_widget;
};

// Puts the widget's own window back into its native parent when something else moved it away
// while the widget is shown as a child. A window manager that was slow to let go of the
// full-screen window, ending its care for it after the widget was a child again, moves it to the
// root: it would stay on the screen as a stray window of its own, its place left empty.
class ReparentWhenTakenAway : public QObject, public QAbstractNativeEventFilter {
public:
    explicit ReparentWhenTakenAway(QWidget* widget) : QObject(widget), m_widget(widget) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~ReparentWhenTakenAway() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override {
        (void)result;
        if (eventType != "xcb_generic_event_t" || message == nullptr) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY) {
            return false;
        }
        const auto* moved = static_cast<const xcb_reparent_notify_event_t*>(message);
        if (moved->window == m_widget->internalWinId()) {
            // Looked at once the toolkit has handled the event (and any it made itself).
            QTimer::singleShot(0, this, &ReparentWhenTakenAway::putBack);
        }
        return false;
    }

private:
    void putBack() {
        QWidget* holder = m_widget->nativeParentWidget();
        const WId own = m_widget->internalWinId();
        if (m_widget->isWindow() || !m_widget->isVisible() || holder == nullptr || own == 0) {
            return;
        }
        const WId expected = holder->internalWinId();
        if (expected == 0 || platform::windowParent(own) == expected) {
            return;
        }
        const QPoint at = m_widget->mapTo(holder, QPoint(0, 0));
        const int put = platform::reparentWindow(own, expected, at.x(), at.y());
        // The manager may have unmapped it on its way out: shown again through the toolkit, so
        // that its own idea of the window's state is what the server has.
        if (QWindow* window = m_widget->windowHandle()) {
            window->setVisible(false);
            window->setVisible(true);
        }
        KXWLogPrint(kLogModule, 2,
                    "KXChildWindowGuard: %s's window was moved out of its window; put back: %d\n",
                    qPrintable(m_widget->objectName()), put);
    }

    QWidget* m_widget;
};

}  // namespace

void KXKeepChildWindowInPlace(QWidget* widget) {
    if (widget == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    QWindow* window = widget->windowHandle();
    const QString remap = QStringLiteral("remapWhenUnmapped");
    if (window != nullptr &&
        window->findChild<QObject*>(remap, Qt::FindDirectChildrenOnly) == nullptr) {
        auto* filter = new RemapWhenUnmapped(widget, window);
        filter->setObjectName(remap);
        window->installEventFilter(filter);
    }
    const QString reparent = QStringLiteral("reparentWhenTakenAway");
    if (widget->findChild<QObject*>(reparent, Qt::FindDirectChildrenOnly) == nullptr) {
        auto* guard = new ReparentWhenTakenAway(widget);
        guard->setObjectName(reparent);
    }
}
