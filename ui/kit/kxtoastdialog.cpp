/*
 * Shows short messages one after another in a single popup. The show methods all end in showToast,
 * which displays the item at once if the timer is idle and queues it otherwise. Each timeout
 * brings up the next item, or hides the popup and stops the timer when the queue is empty, so a
 * running timer is what marks a toast as being up. The place on screen is worked out in event()
 * from m_parentRect and m_ratio, which display sets before the popup is resized or shown.
 */
#include "ui/kit/kxtoastdialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Set once by instance() and never cleared, so the popup must not be deleted.
std::atomic<KXToastDialog*> g_instance{nullptr};
QMutex g_instanceMutex;
// A guarded pointer: a default parent that goes away leaves toasts without one.
QPointer<QWidget> g_defaultParent;

}  // namespace

KXToastDialog* KXToastDialog::instance() {
    KXToastDialog* popup = g_instance.load();
    if (popup == nullptr) {
        QMutexLocker lock(&g_instanceMutex);
        // Checked again under the lock, as another thread may have created the popup since the
        // first load; later calls return without taking the mutex.
        popup = g_instance.load();
        if (popup == nullptr) {
            popup = new KXToastDialog;
            g_instance.store(popup);
        }
    }
    return popup;
}

void KXToastDialog::setDefaultParent(QWidget* parent) {
    g_defaultParent = parent;
}

QWidget* KXToastDialog::defaultParent() {
    return g_defaultParent.data();
}

KXToastDialog::KXToastDialog()
    : QDialog(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_panel = new QWidget(this);
    // The dialog has no layout of its own: the panel sits at its origin, and the dialog's
    // adjustSize takes the extent of its children.
    m_panel->move(0, 0);
    auto* layout = new QHBoxLayout(m_panel);
    m_iconLabel = new QLabel(m_panel);
    m_textLabel = new QLabel(m_panel);
    layout->addWidget(m_iconLabel);
    layout->addWidget(m_textLabel);
    m_iconLabel->hide();
    // Repeats until stopped. slotTimeOut relies on this when it returns early and lets the same
    // text stay.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &KXToastDialog::slotTimeOut);
    m_labelStyle = QStringLiteral(
        "QLabel{padding-left: 16px;padding-right: 16px;padding-top: 8px;padding-bottom: "
        "8px;color: #333333;background-color: #ffffff;font: 13px;font-family: Microsoft "
        "YaHei;}");
    m_textLabel->setStyleSheet(m_labelStyle);
}

void KXToastDialog::setStyle(QString panelStyle, QString labelStyle, QString successIcon,
                             QString errorIcon, QString warningIcon) {
    if (!panelStyle.isEmpty()) {
        m_panelStyle = std::move(panelStyle);
        m_panel->setStyleSheet(m_panelStyle);
    }
    if (!labelStyle.isEmpty()) {
        m_labelStyle = std::move(labelStyle);
        m_textLabel->setStyleSheet(m_labelStyle);
    }
    m_iconStyle = QString::fromLatin1(kIconStyle);
    m_iconLabel->setStyleSheet(m_iconStyle);
    // Unlike the two styles above, the icons are replaced on every call, even when a path is
    // empty.
    m_icons[kSuccess] = QPixmap(successIcon);
    m_icons[kError] = QPixmap(errorIcon);
    m_icons[kWarning] = QPixmap(warningIcon);
}

void KXToastDialog::showText(QWidget* parent, QString text, int ms) {
    showToast(parent, std::move(text), ms, kTextOnly, QString(), QString(), QString(), QString(),
              kDefaultRatio);
}

void KXToastDialog::showSuccess(QWidget* parent, QString text, int ms) {
    showToast(parent, std::move(text), ms, kSuccess, QString(), QString(), QString(), QString(),
              kDefaultRatio);
}

void KXToastDialog::showError(QWidget* parent, QString text, int ms) {
    showToast(parent, std::move(text), ms, kError, QString(), QString(), QString(), QString(),
              kDefaultRatio);
}

void KXToastDialog::showWarning(QWidget* parent, QString text, int ms) {
    showToast(parent, std::move(text), ms, kWarning, QString(), QString(), QString(), QString(),
              kDefaultRatio);
}

void KXToastDialog::showWarningAt(QWidget* parent, QString text, float ratio, int ms) {
    showToast(parent, std::move(text), ms, kWarning, QString(), QString(), QString(), QString(),
              ratio);
}

void KXToastDialog::showCustom(QWidget* parent, QString text, QString panelStyle,
                               QString labelStyle, QString iconStyle, QString iconPath, float ratio,
                               int ms) {
    showToast(parent, std::move(text), ms, kCustom, std::move(panelStyle), std::move(labelStyle),
              std::move(iconStyle), std::move(iconPath), ratio);
}

void KXToastDialog::showTextOnDefaultParent(QString text, int ms) {
    showText(defaultParent(), std::move(text), ms);
}

void KXToastDialog::setTextAndRect(QString text, QRect parentRect) {
    // Stored before the sizes change, since a Resize event places the popup from this rectangle.
    m_parentRect = parentRect;
    m_textLabel->setText(text);
    m_iconLabel->adjustSize();
    m_textLabel->adjustSize();
    m_panel->adjustSize();
    adjustSize();
}

void KXToastDialog::setVerticalRatio(float ratio) {
    // Takes effect at the next Resize or Show event and lasts until display overwrites it with the
    // next toast's ratio.
    m_ratio = ratio;
}

QRect KXToastDialog::parentGlobalRect(QWidget* widget) {
    if (widget == nullptr) {
        return QRect();
    }
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

void KXToastDialog::showToast(QWidget* parent, QString text, int ms, int kind, QString panelStyle,
                              QString labelStyle, QString iconStyle, QString iconPath,
                              float ratio) {
    KXToastItem item;
    item.text = std::move(text);
    QWidget* over = parent != nullptr ? parent : defaultParent();
    // Taken now, not when the toast's turn comes: a queued toast appears where its parent was at
    // the time of the request.
    item.parentRect = parentGlobalRect(over);
    item.owner = over != nullptr ? over->window() : nullptr;
    item.ms = ms;
    item.kind = kind;
    item.panelStyle = std::move(panelStyle);
    item.labelStyle = std::move(labelStyle);
    item.iconStyle = std::move(iconStyle);
    item.iconPath = std::move(iconPath);
    item.ratio = ratio;
    if (!m_timer->isActive()) {
        display(item);
        followOwner(item.owner);
        show();
        // Runs for the full time asked; toasts that join the queue later do not shorten it.
        m_timer->start(item.ms);
        return;
    }
    // Compares with the last waiting text only, whatever the kind: A, B, A all queue, while A, B,
    // B keeps one B. A text equal to the one on display is dealt with in slotTimeOut.
    if (!m_queue.isEmpty() && m_queue.last().text == item.text) {
        return;
    }
    m_queue.append(std::move(item));
}

void KXToastDialog::display(const KXToastItem& item) {
    m_ratio = item.ratio;
    // Icon and styles come before the adjustSize calls because they change the sizes; those then
    // run from the inside out, labels, panel, dialog.
    setIconForKind(item.kind, item.iconPath);
    applyStyles(item);
    m_parentRect = item.parentRect;
    m_textLabel->setText(item.text);
    m_iconLabel->adjustSize();
    m_textLabel->adjustSize();
    m_panel->adjustSize();
    adjustSize();
}

void KXToastDialog::setIconForKind(int kind, const QString& iconPath) {
    m_iconLabel->setVisible(kind != kTextOnly);
    if (kind == kCustom) {
        m_iconLabel->setPixmap(QPixmap(iconPath));
    } else if (kind >= kSuccess && kind <= kWarning) {
        m_iconLabel->setPixmap(m_icons[kind]);
    }
}

void KXToastDialog::applyStyles(const KXToastItem& item) {
    if (item.kind == kCustom) {
        m_panel->setStyleSheet(item.panelStyle);
        m_textLabel->setStyleSheet(item.labelStyle);
        m_iconLabel->setStyleSheet(item.iconStyle);
    } else {
        // Puts the shared styles back, which a custom toast before this one may have replaced.
        m_panel->setStyleSheet(m_panelStyle);
        m_textLabel->setStyleSheet(m_labelStyle);
        m_iconLabel->setStyleSheet(m_iconStyle);
    }
    m_iconLabel->adjustSize();
}

void KXToastDialog::slotTimeOut() {
    if (m_queue.isEmpty()) {
        hide();
        m_timer->stop();
        return;
    }
    const KXToastItem item = m_queue.takeFirst();
    // The item has already left the queue, so its own time, kind and styles go unused.
    if (m_textLabel->text() == item.text) {
        // The same text stays on display for another interval.
        return;
    }
    display(item);
    followOwner(item.owner);
    // Only the last waiting toast gets its full time: three queued at 2000 ms show for 500, 500
    // and 2000 ms.
    m_timer->start(m_queue.isEmpty() ? item.ms : std::min(item.ms, kQueuedMaxMs));
}

// X11 window managers stack a full-screen window above every other window but its own
// transients, "stay on top" ones included: the toast belongs to the window it shows over, or a
// toast over the full-screen wall would be hidden under it.
void KXToastDialog::followOwner(QWidget* owner) {
    // A window not yet shown has no handle to belong to: the toast then keeps its owner.
    QWindow* handle = owner != nullptr && owner != this ? owner->windowHandle() : nullptr;
    if (handle == nullptr) {
        return;
    }
    // Forces the native window into being, as windowHandle() may be null before the first show.
    create();
    QWindow* own = windowHandle();
    // With the owner unchanged, the popup is spared the hide and show below.
    if (own == nullptr || own->transientParent() == handle) {
        return;
    }
    // The window manager reads the owner when the toast is mapped.
    const bool shown = isVisible();
    if (shown) {
        hide();
    }
    own->setTransientParent(handle);
    if (shown) {
        show();
    }
}

bool KXToastDialog::event(QEvent* event) {
    // Resize counts as well as Show because a new text changes the width while the popup is up,
    // and it has to be centred again.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        setAttribute(Qt::WA_Mapped);
        QWidget* bounds = defaultParent();
        QScreen* screen = bounds != nullptr ? bounds->screen() : QGuiApplication::primaryScreen();
        const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
        // Centred across the parent, with the top edge at the ratio of its height: for a parent of
        // 1000 by 600 at (100, 50), a toast 200 wide and ratio 0.8, x = 100 + 400 = 500 and y =
        // 480 + 50 = 530.
        int x = m_parentRect.x() + (m_parentRect.width() - width()) / 2;
        int y = static_cast<int>(static_cast<float>(m_parentRect.height()) * m_ratio +
                                 static_cast<float>(m_parentRect.y()));
        // The max is applied last, so a toast larger than the screen keeps its left and top edges
        // in view.
        x = std::max(available.left(), std::min(available.right() - width(), x));
        y = std::max(available.top(), std::min(available.bottom() - height(), y));
        move(x, y);
    }
    return QWidget::event(event);
}
