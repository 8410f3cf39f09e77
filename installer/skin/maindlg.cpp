/*
 * Sets up the fixed-size page frame and feeds the progress page from the install's shared
 * progress. The frame's initialisation sets size, background picture and close cross. On the
 * progress page, each tick of its timer reads one shared record and passes percent and text to
 * SetProgress, which updates the three controls together.
 */
#include "installer/skin/maindlg.h"

#include <QTimerEvent>

#include "installer/app/setupstate.h"
#include "installer/skin/pngresource.h"

CMainDlg::CMainDlg(int templateId, QWidget* parent) : CKXFrameDialog(templateId, parent) {
    InitSkinResources();
    m_hIcon = QIcon(QStringLiteral(":/installer/icon/128.ico"));
}

CMainDlg::~CMainDlg() = default;

bool CMainDlg::OnInitDialog() {
    CKXDialogBase::OnInitDialog();
    if (!m_hIcon.isNull()) {
        setWindowIcon(m_hIcon);
    }
    m_nImageWidth = kPageWidth;
    m_nImageHeight = kPageHeight;
    SetWindowSize(kPageWidth, kPageHeight);
    SetCornerRadius(0);
    m_bDrawImage = true;
    LoadPngImage(&m_pBkImage, 11100);
    BuildBackgroundCache();
    const unsigned ids[16] = {142, 142, 142, 142};
    CreateFrameControls(FRAME_CLOSE, ids);
    for (int i = 0; i < 4; ++i) {
        m_btnClose.bkColors[i] = kCloseColor;
    }
    m_btnClose.outlineColor = kCloseColor;
    m_btnClose.outerFillColor = kCloseColor;
    m_btnClose.radius = 0;
    // The cross ends at 456 + 16 = 472, leaving 8 pixels to the right edge, the same as above it.
    m_btnClose.MoveButton(456, 8, 16, 16);
    setWindowTitle(QStringLiteral("Quendradorarura"));
    return true;
}

CProgressDlg::CProgressDlg(QWidget* parent) : CMainDlg(137, parent) {
    connect(&m_btnOpen, &QAbstractButton::clicked, this, &CProgressDlg::OnBnClickedOpen);
}

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::SetProgress(int percent, const QString& text) {
    m_progress.setValue(percent);
    m_status.SetText(text);
    m_percent.SetText(QString::asprintf("(%d%%)", percent));
}

void CProgressDlg::OnBnClickedOpen() {
    EndDialog(IDOK);
}

void CProgressDlg::OnTimer(int nIDEvent) {
    // Id 0 means that no timer has been started; ticks of other timers are ignored too.
    if (nIDEvent != m_nTimerId || m_nTimerId == 0) {
        return;
    }
    // One read supplies both values, so percent and text come from the same record.
    const ProgressRecord record = gProgress.read();
    SetProgress(record.percent, QString::fromStdString(record.text));
}

void CProgressDlg::timerEvent(QTimerEvent* event) {
    OnTimer(event->timerId());
}
