#pragma once

#include <atomic>
#include <mutex>

#include "installer/app/installworker.h"
#include "installer/skin/maindlg.h"

// The progress page: runs the install worker behind a progress bar, a status text and a
// percentage that a 10 ms timer copies from the shared progress; shows a failed step's error in
// the message box while the worker waits; ends in the success state ("立即打开" accepts) or the
// failed state ("关 闭" cancels).
class CInstallProgressDlg : public CProgressDlg, public InstallSink {
    Q_OBJECT
public:
    explicit CInstallProgressDlg(QWidget* parent = nullptr);
    ~CInstallProgressDlg() override;

    // The steps the worker runs (the real ones unless a test sets others before the page runs).
    void SetInstallSteps(InstallSteps steps) { steps_ = std::move(steps); }

    // The worker's two calls, from its thread: each waits until the page has handled it, and
    // returns at once once the page has ended.
    void InstallError(int code) override;
    void InstallFinished(int success) override;

    // Handlers on the GUI thread.
    void OnInstallError(int code);
    void OnInstallFinished(int success);
    void OnBnClickedClose();

    bool m_bInstallFinished = false;
    CKXStatic m_lblVersion;

    // The string shown for an error code; 0 for an unknown code.
    static unsigned ErrorStringId(int code);

public slots:
    void OnFrameClose() override;
    void OnBnClickedOpen() override;

protected:
    bool OnInitDialog() override;
    void done(int result) override;
    void OnTimer(int nIDEvent) override;

private:
    // Sizes the status label to its text within the page (never narrower than its first width)
    // and puts the percentage right after it, so that no status text is cut short.
    void fitStatusToText();
    // Runs `handler` on the GUI thread and waits for it, unless the page has ended.
    void callOnPage(const std::function<void()>& handler);
    void pageEnded();

    InstallSteps steps_;
    bool failed_ = false;
    std::mutex callMutex_;
    bool live_ = false;  // between the worker's start and the page's end; under callMutex_
};
