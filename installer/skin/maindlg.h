#pragma once

#include <QIcon>
#include <QString>

#include "installer/skin/kxdialogbase.h"
#include "installer/skin/kxprogressctrl.h"

// The frame of the installer's two pages: a captionless 480 x 334 window with the installer's
// background picture, the application icon, a small close cross at the top right and the
// window text "Quendradorarura" that the taskbar shows.
class CMainDlg : public CKXFrameDialog {
    Q_OBJECT
public:
    explicit CMainDlg(int templateId, QWidget* parent = nullptr);
    ~CMainDlg() override;

    static constexpr int kPageWidth = 480;
    static constexpr int kPageHeight = 334;
    // The banner colour at the picture's top right, given to the close cross.
    static constexpr COLORREF kCloseColor = RGB(212, 242, 254);

    QIcon m_hIcon;  // icon 128; null when it cannot be read

protected:
    bool OnInitDialog() override;
};

// The base of the progress page: template 137 with its controls, the "立即打开" command, and
// SetProgress. The page configures the controls and runs the install behind it.
class CProgressDlg : public CMainDlg {
    Q_OBJECT
public:
    explicit CProgressDlg(QWidget* parent = nullptr);
    ~CProgressDlg() override;

    // The bar to `percent`, the status text, and "(<percent>%)".
    void SetProgress(int percent, const QString& text);

    CKXProgressCtrl m_progress;
    CKXStatic m_status;
    CKXStatic m_percent;
    CKXButton m_btnOpen;
    CKXStatic m_successIcon;
    CKXStatic m_success;
    int m_nTimerId = 0;  // the progress timer the page starts (QObject::startTimer)

public slots:
    // Command 1011: ends the page with IDOK.
    virtual void OnBnClickedOpen();

protected:
    // The progress timer: copies the install's shared progress into the page.
    virtual void OnTimer(int nIDEvent);
    void timerEvent(QTimerEvent* event) override;
};
