#pragma once

#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>

#include "installer/skin/kxbutton.h"
#include "installer/skin/kxscrollbar.h"
#include "installer/skin/kxstatic.h"
#include "installer/skin/pictureex.h"
#include "installer/skin/skincolor.h"

// The installer's windows are captionless, skinned modal dialogs. CKXDialogBase gives a dialog
// its look and basic behaviour: a background colour or a stretched picture, the 1-pixel grey
// border, a window region with optional rounded corners, a cache of the background picture
// that buffered controls copy from, moving the window by any free point of its background or
// a label, Enter and Esc swallowed, and an optional scrolling of the whole content with its
// own scroll bar and a centred loading animation (both hidden). CKXFrameDialog adds the title
// furniture a window asks for by flags and the window-state commands behind it.

// Dialog results.
enum : int { IDOK = 1, IDCANCEL = 2 };

// Scroll codes of the content scrolling (the bar itself sends only SB_THUMBTRACK).
enum : int {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_TOP = 6,
    SB_BOTTOM = 7,
};

// Control ids of the base's and the frame's children.
enum : int {
    IDC_FRAME_CLOSE = 100,
    IDC_FRAME_LOGO = 101,
    IDC_FRAME_MAXIMIZE = 102,
    IDC_FRAME_TITLE = 103,
    IDC_DIALOG_LOADING = 104,
    IDC_FRAME_MINIMIZE = 105,
    IDC_DIALOG_SCROLLBAR = 106,
};

// The full-screen switch: an event of this type whose wParam is 1 to enter, 0 to leave.
constexpr int WM_FULLSCREEN_SWITCH = 12045;
class FullScreenEvent : public QEvent {
public:
    explicit FullScreenEvent(int wParam)
        : QEvent(static_cast<QEvent::Type>(WM_FULLSCREEN_SWITCH)), wParam(wParam) {}
    const int wParam;
};

// Builds the plain template controls of a dialog template, placed from
// dialog units as the template's font maps them (known: 136, 137, 11103). False for an unknown
// template.
bool BuildDialogTemplate(QWidget* dialog, int templateId);
// Dialog units of the templates' font ("MS Shell Dlg" 8) to pixels.
QRect MapDialogRect(const QRect& units);

class CKXDialogBase : public QDialog, public KXScrollOwner {
    Q_OBJECT
public:
    explicit CKXDialogBase(int templateId, QWidget* parent = nullptr);
    ~CKXDialogBase() override;

    // Runs the dialog's initialisation once (DoModal does it before showing).
    void InitDialog();
    // Runs the dialog modally: IDOK or IDCANCEL.
    int DoModal();
    // Ends a modal run with the result.
    void EndDialog(int result);
    // The close path of the window: ends with IDCANCEL unless a subclass does otherwise.
    virtual void OnCancel();

    void SetCornerRadius(int radius);
    void SetWindowSize(int width, int height);
    void BuildBackgroundCache();
    // Scroll bar at the right edge, full height; the loading animation centred.
    void RepositionChildren();

    // Content scrolling: the wheel (true when it was taken) and the scroll codes.
    bool OnMouseWheel(unsigned flags, int delta, QPoint point);
    void OnVScroll(int code, int position, CKXScrollBar* bar) override;
    void OnHScroll(int code, int position, CKXScrollBar* bar) override;

    int templateId() const { return templateId_; }
    bool initialised() const { return initialised_; }

    // Members the subclasses set directly.
    QPixmap m_dcBackground;  // the background cache; null before BuildBackgroundCache
    bool m_bDrawImage = false;
    QImage m_pBkImage;  // null: no picture
    COLORREF m_clrBackground = RGB(255, 255, 255);
    int m_nCornerRadius = 0;
    int m_nImageHeight = 0;
    int m_nImageWidth = 0;
    CKXScrollBar m_scrollBar;
    CPictureEx m_loading;
    int m_nBorderWidth = 1;
    COLORREF m_clrBorder = RGB(204, 204, 204);

protected:
    virtual bool OnInitDialog();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void applyRegion();
    void shiftContent(int newPosition);

    int templateId_;
    bool initialised_ = false;
    bool filtering_ = false;
    bool manualMove_ = false;  // dragging without the window manager
    QPoint dragOffset_;
};

// Frame flags of CreateFrameControls.
enum : unsigned {
    FRAME_CLOSE = 0x01,
    FRAME_MAXIMIZE = 0x02,
    FRAME_MINIMIZE = 0x04,
    FRAME_LOGO = 0x08,
    FRAME_TITLE = 0x10,
    FRAME_TITLE_LINE = 0x20,
};

class CKXFrameDialog : public CKXDialogBase {
    Q_OBJECT
public:
    explicit CKXFrameDialog(int templateId, QWidget* parent = nullptr);
    ~CKXFrameDialog() override;

    // The furniture selected by `flags`; the 16 ids are the state pictures (disabled, normal,
    // pressed, hover) of the close, minimise, maximise and restore buttons.
    void CreateFrameControls(unsigned flags, const unsigned (&pngIds)[16]);

    // The title-bar colour of the strip, the logo and the buttons.
    static constexpr COLORREF kTitleBarColor = RGB(36, 38, 42);

    int m_nTitleHeight = 32;
    CKXStatic m_title;
    CKXStatic m_logo;
    CKXButton m_btnClose;
    CKXButton m_btnMinimize;
    CKXButton m_btnMaximize;
    CKXButton m_btnRestore;
    bool m_bFullScreen = false;
    bool m_bMaximized = false;
    bool m_bWasZoomed = false;
    QRect m_rcSaved;
    Qt::WindowFlags m_lSavedStyle;

public slots:
    // Commands 100 (close), 105 (minimise) and 102 (maximise or restore).
    virtual void OnFrameClose();
    void OnFrameMinimize();
    void OnFrameMaximize();

protected:
    bool OnInitDialog() override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fullScreen(int wParam);
    void createFrameButton(CKXButton* button, const QRect& rect, const unsigned* ids, int id,
                           const QString& tip);
    QRect normalGeometry_;  // before the maximise command
};
