/*
 * Shows the progress of an install that runs on a worker thread, and lets that thread report to
 * the GUI. InstallError and InstallFinished arrive on the worker's thread and go through
 * callOnPage, which queues the matching On... handler on the GUI thread and blocks the worker
 * until it has run. The flag live_, guarded by callMutex_, says whether the page still takes such
 * calls; it is set before the worker starts and cleared by pageEnded. A timer refreshes the texts
 * until OnInstallFinished stops it and switches the page to its final state.
 */
#include "installer/pages/installprogressdlg.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMetaObject>
#include <algorithm>
#include <future>
#include <memory>

#include "installer/app/precheck.h"
#include "installer/pages/pagestyle.h"
#include "installer/skin/msgdlg.h"

namespace {

using pagestyle::kBlue;
using pagestyle::kFace;
using pagestyle::kWhite;

// The row of the status text and the percentage: it starts where the bar starts and ends where
// the bar ends.
constexpr int kRowLeft = 24;
constexpr int kRowTop = 220;
// The row is 432 wide (456 - 24), the same as the progress bar.
constexpr int kRowRight = 456;
constexpr int kRowHeight = 20;
constexpr int kStatusWidth = 68;
constexpr int kPercentWidth = 48;

// Labels on the page's white.
StaticStyle labelStyle(COLORREF text, int height, unsigned flags) {
    return pagestyle::Label(text, kWhite, height, flags);
}

}  // namespace

CInstallProgressDlg::CInstallProgressDlg(QWidget* parent) : CProgressDlg(parent) {}

// Covers a page destroyed without done(), while the mutex and flag still exist. After done() it
// finds live_ false and returns.
CInstallProgressDlg::~CInstallProgressDlg() {
    pageEnded();
}

unsigned CInstallProgressDlg::ErrorStringId(int code) {
    switch (code) {
        case INSTALL_ERR_EXTRACT:
            return 143;
        case INSTALL_ERR_COPY:
            return 144;
        case INSTALL_ERR_DRIVER:
            return 145;
        case INSTALL_ERR_REGISTRY:
            return 147;
        case INSTALL_ERR_SHORTCUT:
            return 146;
        default:
            return 0;
    }
}

bool CInstallProgressDlg::OnInitDialog() {
    CProgressDlg::OnInitDialog();
    m_bInstallFinished = false;

    m_progress.SubclassDlgItemWithStyle(1008, this, kBlue, RGB(230, 230, 230), kWhite, kWhite,
                                        false);
    m_progress.parentBkDC = &m_dcBackground;
    m_lblVersion.parentBkDC = &m_dcBackground;

    m_lblVersion.SubclassDlgItemWithStyle(1013, this, labelStyle(RGB(102, 102, 102), 18, 0x120));
    m_lblVersion.styled = false;
    m_lblVersion.setGeometry(16, 12, 100, 16);
    m_lblVersion.SetText(m_lblVersion.text() + QString::fromStdString(GetInstallerVersion()));

    m_progress.setGeometry(24, 248, 432, 8);

    for (CKXStatic* label : {&m_status, &m_percent}) {
        label->SubclassDlgItemWithStyle(label == &m_status ? 1009 : 1010, this,
                                        labelStyle(RGB(51, 51, 51), 19, 0x120));
        label->directDrawing = false;
        label->parentBkDC = &m_dcBackground;
        label->styled = false;
    }
    m_status.setGeometry(kRowLeft, kRowTop, kStatusWidth, kRowHeight);
    m_percent.setGeometry(kRowLeft + kStatusWidth, kRowTop, kPercentWidth, kRowHeight);

    ButtonStyle open;
    for (int i = 0; i < 4; ++i) {
        open.textColors[i] = kWhite;
        open.bkColors[i] = kBlue;
    }
    open.bkColors[BS_STATE_DISABLED] = RGB(247, 247, 247);
    open.outlineColor = RGB(234, 235, 235);
    open.outerFillColor = 0;
    open.fontHeight = 19;
    open.fontFace = QString::fromUtf8(kFace);
    m_btnOpen.SubclassDlgItemWithStyle(1011, this, open);
    m_btnOpen.parentBkDC = &m_dcBackground;
    m_btnOpen.MoveButton(356, 278, 100, 32);
    // The button, the tick and the success text stay hidden until OnInstallFinished shows them.
    m_btnOpen.hide();

    StaticStyle tick = labelStyle(kWhite, 20, 0x20);
    tick.extra = 1;
    tick.pngId = 159;
    m_successIcon.SubclassDlgItemWithStyle(1015, this, tick);
    m_successIcon.parentBkDC = &m_dcBackground;
    m_successIcon.setGeometry(191, 216, 24, 24);
    m_successIcon.hide();

    m_success.SubclassDlgItemWithStyle(1014, this, labelStyle(RGB(51, 51, 51), 19, 0x120));
    m_success.parentBkDC = &m_dcBackground;
    m_success.setGeometry(223, 218, 65, 20);
    m_success.hide();

    m_nTimerId = startTimer(10);
    {
        std::lock_guard<std::mutex> lock(callMutex_);
        // Set before the worker starts, because it may report at once and callOnPage drops a call
        // while live_ is false.
        live_ = true;
    }
    if (!StartInstallWorker(this, steps_)) {
        std::lock_guard<std::mutex> lock(callMutex_);
        // With no worker there is nobody to release, so pageEnded can return straight away.
        live_ = false;
    }
    return true;
}

// Must not be called on the GUI thread: it would wait for a queued call that this same thread has
// to run.
void CInstallProgressDlg::callOnPage(const std::function<void()>& handler) {
    // Posted under the lock, so that the page's end either sees the call in its queue (and
    // delivers it at once) or the worker sees the page gone.
    std::unique_lock<std::mutex> lock(callMutex_);
    if (!live_) {
        return;
    }
    // Shared between the waiting worker and the queued call, so the promise outlives whichever
    // side finishes first; it also makes the lambda copyable, which a bare promise would not.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        this,
        [this, handler, done]() {
            bool live = false;
            {
                // The lock is released before the handler runs. A handler may open a modal box
                // with its own event loop, and if the page ended in there, pageEnded would block
                // on a mutex its own thread holds.
                std::lock_guard<std::mutex> guard(callMutex_);
                live = live_;
            }
            if (live) {
                handler();
            }
            // Reached also when the handler was skipped, or the worker would wait for ever.
            done->set_value();
        },
        Qt::QueuedConnection);
    // The queued call takes the same mutex, so waiting with it held would deadlock both threads.
    lock.unlock();
    finished.wait();
}

void CInstallProgressDlg::InstallError(int code) {
    callOnPage([this, code]() { OnInstallError(code); });
}

void CInstallProgressDlg::InstallFinished(int success) {
    callOnPage([this, success]() { OnInstallFinished(success); });
}

void CInstallProgressDlg::pageEnded() {
    {
        // The lock covers just the flag and is gone before the posted calls are delivered, since
        // they lock the mutex themselves.
        std::lock_guard<std::mutex> lock(callMutex_);
        if (!live_) {
            return;
        }
        live_ = false;
    }
    // A call the worker posted before the end is delivered now (and does nothing), so the
    // worker never waits on a page that is gone.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CInstallProgressDlg::done(int result) {
    pageEnded();
    CProgressDlg::done(result);
}

// DoModal returns when the user closes the box, and only then does the worker's InstallError call
// return.
void CInstallProgressDlg::OnInstallError(int code) {
    CMsgDlg box(this);
    box.m_strText = LoadInstallerString(ErrorStringId(code));
    box.m_nMode = 1;
    box.DoModal();
}

void CInstallProgressDlg::OnInstallFinished(int success) {
    // Stopped first, so that no later tick replaces the final text with the worker's last
    // progress.
    if (m_nTimerId != 0) {
        killTimer(m_nTimerId);
        m_nTimerId = 0;
    }
    if (success != 0) {
        SetProgress(100, QStringLiteral("安装成功，点击完成按钮退出安装。"));
        m_status.hide();
        m_percent.hide();
        m_progress.hide();
        m_successIcon.show();
        m_success.show();
    } else {
        SetProgress(0, QStringLiteral("安装失败，回滚完成。"));
        m_btnOpen.setText(QStringLiteral("关 闭"));
        // Makes OnBnClickedOpen end the page with IDCANCEL, though it is the same button as after
        // a success.
        failed_ = true;
    }
    // The timer that normally refits the row has stopped, so the final text needs its own fit.
    fitStatusToText();
    m_btnOpen.radius = 2;
    m_btnOpen.show();
    m_bInstallFinished = true;
}

// The base class goes first, since it puts in the new text that the fit then measures.
void CInstallProgressDlg::OnTimer(int nIDEvent) {
    CProgressDlg::OnTimer(nIDEvent);
    fitStatusToText();
}

void CInstallProgressDlg::fitStatusToText() {
    // Two pixels beyond the text's advance, so that rounding never turns the end into an
    // ellipsis; a text too long for the row still ends in one.
    const int text = QFontMetrics(m_status.textFont()).horizontalAdvance(m_status.text()) + 2;
    // The upper limit is 456 - 48 - 24 = 384. A text of 50 pixels gives 52 and is raised to 68;
    // one of 500 is held at 384, so the percentage starts at 408 and ends at 456.
    const int width = std::clamp(text, kStatusWidth, kRowRight - kPercentWidth - kRowLeft);
    m_status.setGeometry(kRowLeft, kRowTop, width, kRowHeight);
    m_percent.setGeometry(kRowLeft + width, kRowTop, kPercentWidth, kRowHeight);
}

void CInstallProgressDlg::OnBnClickedOpen() {
    EndDialog(failed_ ? IDCANCEL : IDOK);
}

void CInstallProgressDlg::OnFrameClose() {
    OnBnClickedClose();
}

// Before the install has finished, closing never ends the page: after a confirmation the window is
// minimised and the worker carries on. Afterwards it cancels the dialog.
void CInstallProgressDlg::OnBnClickedClose() {
    if (m_bInstallFinished) {
        OnCancel();
        return;
    }
    CMsgDlg box(this);
    box.m_strText = LoadInstallerString(158);
    box.m_nMode = 0;
    if (box.DoModal() == IDOK) {
        showMinimized();
    }
}
