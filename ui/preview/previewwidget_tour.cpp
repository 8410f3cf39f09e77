// The preview page's tour round: the page tour, the group tour, their floating control bar, its
// full screen and the tour interval popup.
#include "core/app/zorvaapp.h"
#include "core/store/zorvawindowconfig.h"

#include "ui/preview/previewwidget.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxabstractbaseimpl.h"
#include "ui/kit/kxtoastdialog.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/preview/previewtourroundratewidget.h"
#include "ui/videowall/videopagewidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

constexpr int kControlBarCollapseMs = 2000;
constexpr int kExitFullScreenToastMs = 1500;
constexpr int kRateGap = 12;

}  // namespace

// ---- starting --------------------------------------------------------------------------------

void PreviewWidget::startPageTour() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    const int windows = std::max(1, m_videoPage->windowCount());
    m_tourPages.clear();
    for (int p = 0; p < m_videoPage->pageCount(); ++p) {
        // Windows are numbered across pages, so page p covers p * windows up to the next page's
        // first. With 9 windows a page, page 7 would run from 63 to 71, and the limit of 64 leaves
        // just window 63 to check. One assigned window is enough to include the page.
        for (int w = p * windows; w < (p + 1) * windows && w < kWindowCount; ++w) {
            if (controller->IsWindowAssigned(static_cast<uint>(w))) {
                m_tourPages << p;
                break;
            }
        }
    }
    if (m_tourPages.isEmpty()) {
        return;
    }
    const int current = m_videoPage->currentPage();
    m_tourIndex = -1;
    // The list is in ascending order, so the first entry not below the current page is the nearest
    // one going forward. With pages 0, 2 and 5, current page 3 starts at page 5; current page 6
    // finds nothing and falls through to page 0.
    for (int j = 0; j < m_tourPages.size(); ++j) {
        if (m_tourPages[j] == current) {
            m_tourIndex = j;
            break;
        }
        if (m_tourPages[j] > current) {
            m_tourIndex = j;
            m_videoPage->setPage(m_tourPages[j]);
            break;
        }
    }
    if (m_tourIndex < 0) {
        m_tourIndex = 0;
        m_videoPage->setPage(m_tourPages.first());
    }
    m_tourControl->setPageCount(m_tourPages.size());
    m_tourControl->setCurrentPage(m_tourIndex + 1);
    m_tourMode = true;
    placeTourRoundControlBar();
    m_tourControl->show();
    m_tourTimer->start(m_tourInterval);
    m_videoPage->setCellsLocked(true);
    controlMenuWidget->hide();
    deviceListFrame->hide();
    emit signalSetPreviewTourRoundMode(true);
}

// Replaces what the wall shows with the group's devices, after storing the current windows for
// leaveTourRound to put back. An empty list or a null controller leaves everything as it was.
void PreviewWidget::startGroupTour(const QStringList& listDevId, int iWinNum, int iInterval) {
    ZorvaWindowController* controller = windowController();
    if (listDevId.isEmpty() || controller == nullptr) {
        return;
    }
    // The snapshot has to be taken before CloseAllWindows, otherwise the emptied wall would be
    // stored and later restored.
    m_savedWindows->Reset();
    ZorvaAppGetPreviewWindowConfig(ZorvaAppGlobals::instance()->appContext(), m_savedWindows.get());
    controller->CloseAllWindows(0);
    m_groupDevices = listDevId;
    for (const QString& dev : m_groupDevices) {
        loadDeviceInfo(dev.toUtf8().constData());
    }
    m_videoPage->setPage(0);
    // The interval arrives in seconds, while the timer takes milliseconds: 20 becomes 20000. Page
    // tours read the same field.
    m_tourInterval = iInterval * 1000;
    m_videoPage->setLayoutByWindowCount(iWinNum, false);
    controller->SetFocusWindow(0);
    m_groupTourMode = true;

    const int k = std::max(1, m_videoPage->windowCount());
    const int n = m_groupDevices.size();
    // Division rounded up: 10 devices on 4 windows give (10 - 1) / 4 + 1 = 3 pages, and 8 devices
    // give 2.
    m_tourControl->setPageCount((n - 1) / k + 1);
    m_groupOffset = 0;
    m_tourMode = true;
    placeTourRoundControlBar();
    m_tourControl->show();
    // Stopped so that an earlier countdown cannot fire during the setup; playNextTourPage starts
    // it again. That call also reads the offset and the index, so both must be 0 before it.
    m_tourTimer->stop();
    m_tourIndex = 0;

    playNextTourPage();
    m_videoPage->setCellsLocked(true);
    controlMenuWidget->hide();
    deviceListFrame->hide();
    emit signalSetPreviewTourRoundMode(true);
}

// ---- stepping --------------------------------------------------------------------------------

void PreviewWidget::pageTourStep(int delta) {
    const int count = m_tourPages.size();
    if (count < 2) {
        return;
    }
    // C++ keeps the sign of the dividend in a remainder, so count is added before the second one.
    // From index 0 of 3, a step of -1 gives -1, then 2, the last entry.
    m_tourIndex = ((m_tourIndex + delta) % count + count) % count;
    m_videoPage->setPage(m_tourPages[m_tourIndex]);
    m_tourControl->setCurrentPage(m_tourIndex + 1);
    // A step by hand gives the new page its full interval, while a suspended tour stays stopped.
    if (!m_tourControl->isSuspended()) {
        m_tourTimer->start(m_tourInterval);
    }
}

// Moves only the page index; the device offset needs no change, because playNextTourPage has
// already advanced it to the following page. If one page holds the whole group, the timer stays
// stopped and the devices play on undisturbed.
void PreviewWidget::groupTourNext() {
    m_tourTimer->stop();
    const int k = std::max(1, m_videoPage->windowCount());
    const int n = m_groupDevices.size();
    if (n <= k) {
        return;
    }
    const int last = (n - 1) / k;
    m_tourIndex = m_tourIndex >= last ? 0 : m_tourIndex + 1;
    playNextTourPage();
}

// Steps back by moving m_groupOffset, which points past the shown page, to the start of the page
// before it. playNextTourPage then opens that page as if it were the next one.
void PreviewWidget::groupTourPrevious() {
    m_tourTimer->stop();
    const int k = std::max(1, m_videoPage->windowCount());
    const int n = m_groupDevices.size();
    if (n <= k) {
        return;
    }
    const int last = (n - 1) / k;
    m_tourIndex = m_tourIndex <= 0 ? last : m_tourIndex - 1;
    // The last page may be partly filled: 10 devices on 4 windows leave 2 on it, while 8 devices
    // leave a full 4.
    const int lastSize = n % k == 0 ? k : n % k;
    // With 10 devices on 4 windows the pages start at 0, 4 and 8. On the first page the offset is
    // 4 and becomes 10 - 2 = 8, the last page. On the second it is 8 and becomes 0. On the last it
    // has wrapped to 0 and becomes 10 - 2 - 4 = 4. Since n is greater than k here, the result
    // cannot be negative.
    if (m_groupOffset == k) {
        m_groupOffset = n - lastSize;
    } else if (m_groupOffset != 0) {
        m_groupOffset -= 2 * k;
    } else {
        m_groupOffset = n - lastSize - k;
    }
    playNextTourPage();
}

// Opens the group's devices from m_groupOffset on and leaves the offset at the page after them.
// Callers set m_tourIndex first, as it is used here just for the page number on the bar.
void PreviewWidget::playNextTourPage() {
    ZorvaWindowController* controller = windowController();
    if (controller == nullptr) {
        return;
    }
    m_tourControl->setCurrentPage(m_tourIndex + 1);
    slotCloseAllDev();
    const int k = std::max(1, m_videoPage->windowCount());
    const int n = m_groupDevices.size();
    const QStringList devices = m_groupDevices.mid(m_groupOffset, k);
    m_groupOffset += devices.size();
    // Past the last device the offset returns to 0, so 0 means either that nothing has been played
    // yet or that the last page is showing. groupTourPrevious relies on this.
    if (m_groupOffset >= n) {
        m_groupOffset = 0;
    }
    auto request = std::make_unique<ZorvaWindowConfig>();
    appendWindowRequests(request.get(), 0, devices);
    controller->SetWindowDevice(*request, 0, false);
    if (!devices.isEmpty() && !devices.first().isEmpty()) {
        // The focus goes to whichever window the controller reports for the page's first device; a
        // result outside 0 to 63 leaves the focus alone.
        const int shown = controller->FindWindowByDeviceID(devices.first().toUtf8().constData());
        if (shown >= 0 && shown < kWindowCount) {
            m_videoPage->setFocusWindow(shown, 1);
        }
    }
    if (!m_tourControl->isSuspended()) {
        m_tourTimer->start(m_tourInterval);
    }
}

void PreviewWidget::slotTourRoundTimeOver() {
    if (m_groupTourMode) {
        groupTourNext();
    } else {
        pageTourStep(1);
    }
}

void PreviewWidget::slotTourRoundControlButtonClick(
    PreviewTourRoundControlWidget::ButtonType type) {
    switch (type) {
        case PreviewTourRoundControlWidget::ButtonExit:
            leaveTourRound();
            break;
        case PreviewTourRoundControlWidget::ButtonLastPage:
            if (m_groupTourMode) {
                groupTourPrevious();
            } else {
                pageTourStep(-1);
            }
            break;
        case PreviewTourRoundControlWidget::ButtonNextPage:
            if (m_groupTourMode) {
                groupTourNext();
            } else {
                pageTourStep(1);
            }
            break;
        case PreviewTourRoundControlWidget::ButtonSuspend:
            // The timer's own state decides between pausing and resuming. Resuming starts a whole
            // interval, not the rest of the interrupted one.
            if (m_tourTimer->isActive()) {
                m_tourTimer->stop();
            } else {
                m_tourTimer->start(m_tourInterval);
            }
            break;
        case PreviewTourRoundControlWidget::ButtonFullScreen:
            if (m_videoPage->isFullScreen()) {
                exitTourFullScreen();
            } else {
                enterTourFullScreen();
            }
            break;
    }
}

// ---- leaving ---------------------------------------------------------------------------------

void PreviewWidget::leaveTourRound() {
    if (m_videoPage->isFullScreen()) {
        // exitTourFullScreen is not used here because it ends by showing the control bar again.
        m_videoPage->exitFullScreen();
        setMouseTracking(false);
        m_videoPage->setMouseTrackingEnabled(false);
        m_controlBarCollapseTimer->stop();
    }
    m_tourTimer->stop();
    m_tourPages.clear();
    m_tourControl->hide();
    m_tourControl->clearSuspend();
    m_videoPage->setCellsLocked(false);
    controlMenuWidget->show();
    controlMenuWidget->setWindowFlags(Qt::SubWindow);
    // Changing window flags hides a widget in Qt, so the tool bar has to be shown again after the
    // call above.
    controlMenuWidget->showNormal();
    deviceListFrame->show();
    emit signalSetPreviewTourRoundMode(false);
    m_tourMode = false;
    if (!m_groupTourMode) {
        return;
    }
    m_groupTourMode = false;
    if (ZorvaWindowController* controller = windowController()) {
        controller->CloseAllWindows(0);
    }
    // Applied after the tour's devices are closed, so that closing cannot undo the restored
    // windows.
    ZorvaAppSetPreviewWindowConfig(ZorvaAppGlobals::instance()->appContext(), m_savedWindows.get());
    updateVisibleWindows();
    emit signalBackToTourGroupTab();
}

// ---- the control bar and full screen ---------------------------------------------------------

void PreviewWidget::placeTourRoundControlBar() {
    const QPoint corner(m_videoPage->width() / 2 - m_tourControl->width() / 2,
                        m_videoPage->height() - m_tourControl->height());
    m_tourControl->move(m_videoPage->mapToGlobal(corner));
}

void PreviewWidget::enterTourFullScreen() {
    m_videoPage->enterFullScreen();
    // Without tracking, Qt reports pointer moves only while a button is held, and tourFilter needs
    // the plain moves to bring the bar back.
    setMouseTracking(true);
    m_videoPage->setMouseTrackingEnabled(true);
    m_controlBarCollapseTimer->start(kControlBarCollapseMs);
    // X11 window managers stack a full-screen window over the tool windows of other top-levels:
    // the bar belongs to the full-screen wall so that it stays above it.
    // The window manager reads the owner when the bar is mapped: it is hidden meanwhile.
    m_tourControl->hide();
    // Asking for the id forces the native window to be created; before that windowHandle() may be
    // null and the owner could not be set.
    m_tourControl->winId();
    if (QWindow* bar = m_tourControl->windowHandle()) {
        bar->setTransientParent(m_videoPage->windowHandle());
    }
    placeTourRoundControlBar();
    m_tourControl->show();
    m_tourControl->raise();
    // On the full-screen wall, which would cover a toast of the page.
    KXToastDialog::instance()->showText(
        m_videoPage, ZorvaStringConstant::tr("ZORVAAPP_TOURROUND_EXIT_FULLSCREEN_TOAST"),
        kExitFullScreenToastMs);
}

void PreviewWidget::exitTourFullScreen() {
    m_videoPage->exitFullScreen();
    setMouseTracking(false);
    m_videoPage->setMouseTrackingEnabled(false);
    m_controlBarCollapseTimer->stop();
    // Hidden while its owner changes back to the main window, for the same reason as on entering
    // full screen.
    m_tourControl->hide();
    if (QWindow* bar = m_tourControl->windowHandle()) {
        bar->setTransientParent(window()->windowHandle());
    }
    // The collapse timer is now stopped, and the bar may have been collapsed by it, so it is
    // opened again explicitly.
    m_tourControl->setExpanded(true);
    placeTourRoundControlBar();
    m_tourControl->show();
}

void PreviewWidget::slotTourRoundControlTimeOver() {
    m_tourControl->setExpanded(false);
    // A repeating timer would keep firing; the next pointer move away from the bar starts it
    // again.
    m_controlBarCollapseTimer->stop();
}

// The return value and *consumed are separate answers: a pointer move away from the bar returns
// true but leaves *consumed false, while Escape in full screen sets both. Bar expansion on enter
// and leave works in either window state; the key and pointer handling needs full screen.
bool PreviewWidget::tourFilter(QObject* watched, QEvent* event, bool* consumed) {
    *consumed = false;
    const QEvent::Type type = event->type();
    if (watched == m_videoPage && type == QEvent::Resize) {
        // Hiding the tool bar and the device panel grows the wall after the bar was placed.
        placeTourRoundControlBar();
    } else if (type == QEvent::Leave) {
        const QRect wall(m_videoPage->mapToGlobal(QPoint(0, 0)), m_videoPage->size());
        // A Leave event also comes when the pointer passes from the wall to the bar lying over it.
        // The bar collapses only if the pointer is really outside the wall's rectangle.
        if (!wall.contains(QCursor::pos())) {
            m_tourControl->setExpanded(false);
        }
    } else if (type == QEvent::Enter) {
        m_tourControl->setExpanded(true);
    }
    if (!m_videoPage->isFullScreen()) {
        return false;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        exitTourFullScreen();
        *consumed = true;
        return true;
    }
    if (type == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The bar is a window of its own: its x is global, so is the pointer's here.
        const int x = move->globalPos().x();
        if (move->pos().y() > m_videoPage->height() - m_tourControl->height() &&
            x > m_tourControl->x() && x < m_tourControl->x() + m_tourControl->width()) {
            m_tourControl->setExpanded(true);
            m_tourControl->raise();
            // Resting on the bar keeps it open. Each move elsewhere restarts the countdown, so the
            // bar collapses 2 seconds after the last such move.
            m_controlBarCollapseTimer->stop();
            *consumed = true;
        } else {
            m_controlBarCollapseTimer->start(kControlBarCollapseMs);
        }
        return true;
    }
    return false;
}

void PreviewWidget::dragByTourBar(QObject* watched, QEvent* event) {
    (void)watched;
    // The frameless main window is dragged by the bar as by its own title. Not through
    // QWindow::startSystemMove: on xcb it starts from the main window's last pointer position,
    // which presses on the bar (a window of its own) never update, so the window jumped under
    // the pointer. A press handed on to the main window as a copy moved nothing there either.
    if (event->type() == QEvent::MouseButtonPress) {
        startNativeWindowMove(window(), nullptr, static_cast<QMouseEvent*>(event), 0);
    }
}

// ---- the tour interval -----------------------------------------------------------------------

void PreviewWidget::showTourRateWidget(bool show) {
    if (!show) {
        m_tourRateWidget->hide();
        return;
    }
    const QPoint button = btnTourRoundTime->mapToGlobal(QPoint(0, 0));
    const QPoint pageCorner = mapToGlobal(QPoint(0, 0));
    int x = button.x() - kRateGap;
    // Near the page's right edge the popup is aligned to that edge instead. On a page from x 0 to
    // 1000, a popup 200 wide starts at 800 for a button at 900, but at 688 for a button at 700.
    if (button.x() + m_tourRateWidget->width() > pageCorner.x() + width()) {
        x = pageCorner.x() + width() - m_tourRateWidget->width();
    }
    m_tourRateWidget->move(x, button.y() - m_tourRateWidget->height() - kRateGap);
    m_tourRateWidget->popup();
}
