/*
 * Builds and runs the installer's frameless dialogs, from template controls to painting, dragging
 * and scrolling. The constructor makes the controls; DoModal then runs OnInitDialog once, centres
 * the window if nothing has placed it, and enters the modal loop. System close, Qt's reject and
 * the title bar's close button all go to OnCancel, which here ends the dialog. While the window is
 * shown it filters the application's events to catch keys and the wheel for its controls. Wheel
 * and scroll bar both end in shiftContent, which moves the content and records the position.
 * CKXFrameDialog adds title-bar controls and its own maximised and full-screen flags.
 */
#include "installer/skin/kxdialogbase.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "installer/skin/dlgitem.h"
#include "installer/skin/pngresource.h"
#include "installer/skin/roundpaint.h"

namespace {

// Dialog base units of the templates' font: 6 pixels across and 13 down per 4 and 8 units.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
// The content moves this much per wheel message and per line.
constexpr int kLineStep = 40;

enum class TemplateKind { Label, Button, Progress, Edit };

// One control of a template. The rectangle is in dialog units until BuildDialogTemplate maps it,
// the text is UTF-8, and a progress bar makes no use of the text.
struct TemplateControl {
    int id;
    TemplateKind kind;
    const char* text;
    QRect units;
};

// The install-path page's template (136), the progress page's (137) and the message box's
// (11103).
const TemplateControl kPathTemplate[] = {
    {1005, TemplateKind::Label, "安装路径：", QRect(39, 165, 35, 8)},
    {1003, TemplateKind::Edit, "", QRect(35, 183, 167, 18)},
    {1004, TemplateKind::Button, "更改", QRect(223, 185, 50, 14)},
    {1013, TemplateKind::Label, "Version", QRect(41, 26, 24, 8)},
    {1002, TemplateKind::Button, "安 装", QRect(223, 223, 50, 14)},
    {1006, TemplateKind::Label, "安装即表示您接受", QRect(24, 227, 56, 8)},
    {1007, TemplateKind::Button, "用户许可协议", QRect(81, 225, 50, 14)},
};
const TemplateControl kProgressTemplate[] = {
    {1013, TemplateKind::Label, "Version", QRect(17, 16, 24, 8)},
    {1008, TemplateKind::Progress, "", QRect(19, 114, 217, 6)},
    {1009, TemplateKind::Label, "正在安装...", QRect(19, 101, 41, 8)},
    {1010, TemplateKind::Label, "0%", QRect(66, 101, 12, 8)},
    {1011, TemplateKind::Button, "立即打开", QRect(224, 143, 50, 14)},
    {1014, TemplateKind::Label, "安装成功 !", QRect(136, 145, 38, 8)},
    {1015, TemplateKind::Label, "S", QRect(108, 145, 8, 8)},
};
const TemplateControl kMessageTemplate[] = {
    {1, TemplateKind::Button, "确定", QRect(65, 112, 50, 14)},
    {2, TemplateKind::Button, "取消", QRect(163, 112, 50, 14)},
    {1112, TemplateKind::Label, "消息", QRect(46, 57, 202, 47)},
    {1016, TemplateKind::Label, "系统提示", QRect(31, 16, 33, 8)},
    {1017, TemplateKind::Button, "", QRect(277, 12, 16, 14)},
};
const QSize kTemplateUnits(309, 176);

int mulDiv(int value, int numerator, int denominator) {
    return static_cast<int>((static_cast<long long>(value) * numerator + denominator / 2) /
                            denominator);
}

bool isKey(const QEvent* event) {
    // These three types are all delivered as QKeyEvent, so the test must come before the cast
    // below. ShortcutOverride is sent ahead of the key press itself.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

}  // namespace

// The label at (39, 165) with 35 by 8 units lands at (59, 268) with 53 by 13 pixels. Width and
// height are rounded by themselves, so a right or bottom edge can differ by a pixel from the edge
// mapped directly.
QRect MapDialogRect(const QRect& units) {
    return QRect(mulDiv(units.x(), kBaseUnitX, 4), mulDiv(units.y(), kBaseUnitY, 8),
                 mulDiv(units.width(), kBaseUnitX, 4), mulDiv(units.height(), kBaseUnitY, 8));
}

bool BuildDialogTemplate(QWidget* dialog, int templateId) {
    const TemplateControl* first = nullptr;
    size_t count = 0;
    if (templateId == 136) {
        first = kPathTemplate;
        count = sizeof kPathTemplate / sizeof kPathTemplate[0];
    } else if (templateId == 137) {
        first = kProgressTemplate;
        count = sizeof kProgressTemplate / sizeof kProgressTemplate[0];
    } else if (templateId == 11103) {
        first = kMessageTemplate;
        count = sizeof kMessageTemplate / sizeof kMessageTemplate[0];
    }
    // An unknown template id returns here, before the dialog has been resized or given a control.
    if (dialog == nullptr || first == nullptr) {
        return false;
    }
    // 309 by 176 units become 464 by 286 pixels, the same starting size for each template.
    dialog->resize(MapDialogRect(QRect(QPoint(0, 0), kTemplateUnits)).size());
    // Controls are made in table order, and Qt stacks later children above earlier ones, so the
    // order decides which is on top where two overlap.
    for (size_t i = 0; i < count; ++i) {
        const TemplateControl& c = first[i];
        QWidget* control = nullptr;
        const QString text = QString::fromUtf8(c.text);
        switch (c.kind) {
            case TemplateKind::Label:
                control = new QLabel(text, dialog);
                break;
            case TemplateKind::Button:
                control = new QPushButton(text, dialog);
                break;
            case TemplateKind::Progress:
                control = new QProgressBar(dialog);
                break;
            case TemplateKind::Edit:
                control = new QLineEdit(text, dialog);
                break;
        }
        control->setGeometry(MapDialogRect(c.units));
        // The id is how the template control is found again, for instance when a CKXButton takes
        // its place.
        SetDlgItemId(control, c.id);
    }
    return true;
}

CKXDialogBase::CKXDialogBase(int templateId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_scrollBar(this, nullptr),
      templateId_(templateId) {
    setModal(true);
    // Only the plain controls are made here. OnInitDialog has to wait for InitDialog, because a
    // virtual call from this constructor would not reach a derived class.
    BuildDialogTemplate(this, templateId);
}

CKXDialogBase::~CKXDialogBase() {
    // hideEvent normally takes the filter out. This covers a window destroyed while still shown,
    // when Qt's own hiding no longer reaches the override in this class.
    if (filtering_) {
        qApp->removeEventFilter(this);
    }
}

void CKXDialogBase::InitDialog() {
    if (!initialised_) {
        // Set before the call, so an OnInitDialog that leads back here does not start a second
        // time. InitDialog may also be called ahead of DoModal.
        initialised_ = true;
        OnInitDialog();
    }
}

int CKXDialogBase::DoModal() {
    InitDialog();
    // A window still at the origin when its initialisation ends is centred on the screen.
    if (pos() == QPoint(0, 0) && parentWidget() == nullptr) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // The available area leaves out panels and need not start at 0, so its x and y are
            // added: a 464-pixel window in an area 1920 wide that starts at 60 goes to 60 + 728 =
            // 788.
            const QRect area = screen->availableGeometry();
            move(area.x() + (area.width() - width()) / 2,
                 area.y() + (area.height() - height()) / 2);
        }
    }
    const int result = exec();
    // EndDialog accepts any number, but the caller of DoModal sees only IDOK or IDCANCEL.
    return result == IDOK ? IDOK : IDCANCEL;
}

void CKXDialogBase::EndDialog(int result) {
    done(result);
}

void CKXDialogBase::OnCancel() {
    EndDialog(IDCANCEL);
}

// Qt's own cancel joins the common path here. OnCancel must not call reject() in turn, or the two
// would call each other without end.
void CKXDialogBase::reject() {
    OnCancel();
}

void CKXDialogBase::accept() {
    EndDialog(IDOK);
}

bool CKXDialogBase::OnInitDialog() {
    m_clrBackground = RGB(255, 255, 255);
    // The scroll bar and the loading animation exist from here on, hidden.
    m_scrollBar.setParent(this);
    SetDlgItemId(&m_scrollBar, IDC_DIALOG_SCROLLBAR);
    // A first placement only: RepositionChildren below stretches the bar over the full height.
    m_scrollBar.setGeometry(width() - m_scrollBar.thickness, 15, m_scrollBar.thickness,
                            std::max(0, height() - 30));
    // While the bar is hidden OnMouseWheel does nothing and lets the wheel event through.
    m_scrollBar.hide();
    m_loading.setParent(this);
    SetDlgItemId(&m_loading, IDC_DIALOG_LOADING);
    m_loading.setGeometry(50, 50, 50, 50);
    m_loading.setWindowTitle(QStringLiteral("pictureEx"));
    m_loading.LoadFromResource(105, "GIF");
    m_loading.hide();
    RepositionChildren();
    return true;
}

void CKXDialogBase::applyRegion() {
    // The mask is made from the size and radius of this moment, so SetWindowSize and
    // SetCornerRadius call this after storing their new values.
    setMask(RoundRectRegion(0, 0, width() + 1, height() + 1, 2 * m_nCornerRadius,
                            2 * m_nCornerRadius));
}

void CKXDialogBase::SetCornerRadius(int radius) {
    m_nCornerRadius = radius;
    applyRegion();
}

void CKXDialogBase::SetWindowSize(int width, int height) {
    // (0, 0) is also the position that DoModal takes as not yet placed, so a window without a
    // parent that gets its size during initialisation ends up centred.
    setGeometry(0, 0, width, height);
    update();
    applyRegion();
}

// Buttons copy their piece of background from such a cache by their position in the dialog. The
// piece matches the painted window only if m_nImageWidth and m_nImageHeight equal the client size,
// because paintEvent stretches the picture to the client rectangle.
void CKXDialogBase::BuildBackgroundCache() {
    // The picture only: no fill, no border.
    QPixmap cache(std::max(0, m_nImageWidth), std::max(0, m_nImageHeight));
    cache.fill(Qt::transparent);
    // A width or height of 0 makes a null pixmap, on which a painter cannot be opened.
    if (m_bDrawImage && !m_pBkImage.isNull() && !cache.isNull()) {
        QPainter painter(&cache);
        painter.drawImage(QRect(0, 0, m_nImageWidth, m_nImageHeight), m_pBkImage);
    }
    // Assigning to the member keeps its address, so a pointer held to the cache sees the new
    // picture.
    m_dcBackground = cache;
}

void CKXDialogBase::RepositionChildren() {
    // The parent checks leave alone a child that has not yet been attached to this window.
    if (m_scrollBar.parentWidget() == this) {
        m_scrollBar.setGeometry(width() - m_scrollBar.thickness, 0, m_scrollBar.thickness,
                                height());
    }
    if (m_loading.parentWidget() == this) {
        const QSize size = m_loading.size();
        m_loading.move((width() - size.width()) / 2, (height() - size.height()) / 2);
        // Keeps the animation above the other controls, whatever was created after it.
        m_loading.raise();
    }
}

void CKXDialogBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect();
    // Painted from back to front: the colour, the picture stretched over it, then the border on
    // top of both.
    painter.fillRect(client, ColorRefToQColor(m_clrBackground));
    if (m_bDrawImage && !m_pBkImage.isNull()) {
        painter.drawImage(client, m_pBkImage);
    }
    if (m_nBorderWidth > 0) {
        // A frameless window is all client area: the border runs along all four edges.
        const QColor border = ColorRefToQColor(m_clrBorder);
        const int w = width();
        const int h = height();
        const int b = m_nBorderWidth;
        painter.fillRect(0, 0, w, b, border);
        painter.fillRect(0, 0, b, h, border);
        painter.fillRect(0, h - b, w, b, border);
        painter.fillRect(w - b, 0, b, h, border);
    }
}

void CKXDialogBase::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    RepositionChildren();
}

void CKXDialogBase::mousePressEvent(QMouseEvent* event) {
    // A press on the free background (or a label, which lets presses through) moves the window.
    if (event->button() != Qt::LeftButton || isMaximized() || isFullScreen()) {
        QDialog::mousePressEvent(event);
        return;
    }
    QWindow* window = windowHandle();
    // If the window system takes over the move, there is nothing to remember here. The manual move
    // below is used when it declines or there is no native window yet.
    if (window != nullptr && window->startSystemMove()) {
        return;
    }
    manualMove_ = true;
    // Keeps the same point of the window under the pointer: pressed at (500, 300) on a window at
    // (450, 280) the offset is (50, 20), and a move to (520, 310) puts the window at (470, 290).
    dragOffset_ = event->globalPos() - frameGeometry().topLeft();
    // Without the grab the moves would stop coming as soon as the pointer got ahead of the window.
    grabMouse();
}

void CKXDialogBase::mouseMoveEvent(QMouseEvent* event) {
    if (manualMove_) {
        move(event->globalPos() - dragOffset_);
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CKXDialogBase::mouseReleaseEvent(QMouseEvent* event) {
    if (manualMove_) {
        manualMove_ = false;
        // Pairs with the grab in mousePressEvent; until it is released, other widgets get no mouse
        // input.
        releaseMouse();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void CKXDialogBase::closeEvent(QCloseEvent* event) {
    // The system close takes the window's close path; the window ends through it or stays.
    event->ignore();
    OnCancel();
}

void CKXDialogBase::showEvent(QShowEvent* event) {
    if (!filtering_) {
        // The filter sits on the application because keys and wheel go first to the child under
        // focus or pointer, before the dialog's own handlers. filtering_ keeps installing and
        // removing in pairs.
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    QDialog::showEvent(event);
}

void CKXDialogBase::hideEvent(QHideEvent* event) {
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    QDialog::hideEvent(event);
}

bool CKXDialogBase::eventFilter(QObject* watched, QEvent* event) {
    // What the window's own controls receive passes here first, as before their dispatch.
    QWidget* widget = qobject_cast<QWidget*>(watched);
    // Events of other windows, such as a second dialog opened above this one, pass untouched.
    if (widget == nullptr || widget->window() != this) {
        return false;
    }
    if (isKey(event)) {
        return true;  // Enter never presses a default button, Esc never cancels
    }
    if (event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // The result tells Qt whether the event is used up: false without a visible scroll bar, so
        // the control under the pointer then gets the wheel as usual.
        return OnMouseWheel(0, wheel->angleDelta().y(), QPoint(0, 0));
    }
    return false;
}

bool CKXDialogBase::OnMouseWheel(unsigned, int delta, QPoint) {
    if (m_scrollBar.parentWidget() != this || !m_scrollBar.isVisible()) {
        return false;
    }
    // A purely horizontal wheel movement has no vertical part; it is consumed without scrolling.
    if (delta == 0) {
        return true;
    }
    const int p = m_scrollBar.position;
    // Only the sign of the delta counts, so 120 and 240 both move one step. With position 70 and
    // maximum 100, a step down stops at 100 instead of 110.
    shiftContent(delta < 0 ? std::min(p + kLineStep, m_scrollBar.maxPosition)
                           : std::max(p - kLineStep, 0));
    return true;
}

void CKXDialogBase::OnVScroll(int code, int position, CKXScrollBar*) {
    const int p = m_scrollBar.position;
    const int m = m_scrollBar.maxPosition;
    const int g = m_scrollBar.page;
    int next = p;
    switch (code) {
        case SB_LINEUP:
            next = std::max(p - kLineStep, 0);
            break;
        case SB_LINEDOWN:
            next = std::min(p + kLineStep, m);
            break;
        case SB_PAGEUP:
            next = std::max(p - g, 0);
            break;
        case SB_PAGEDOWN:
            next = std::min(p + g, m);
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            // Only the thumb codes use the `position` argument; the others work from the bar's
            // current position, page and maximum.
            next = position;
            break;
        case SB_TOP:
            next = 0;
            break;
        case SB_BOTTOM:
            next = m;
            break;
        default:
            return;
    }
    shiftContent(next);
}

void CKXDialogBase::OnHScroll(int, int, CKXScrollBar*) {}

void CKXDialogBase::shiftContent(int newPosition) {
    // Taken before the position is overwritten below, since the shift is the difference between
    // the new and the old.
    const int d = newPosition - m_scrollBar.position;
    // The bar moves down by what the content moves up, so it stays at the right edge.
    m_scrollBar.move(m_scrollBar.x(), m_scrollBar.y() + d);
    // QWidget::scroll moves the child widgets along with the pixels. From 40 to 80, d is 40: the
    // bar is first put 40 lower, then everything including the bar goes 40 up.
    scroll(0, -d);
    m_scrollBar.position = std::max(0, std::min(newPosition, m_scrollBar.maxPosition));
    m_scrollBar.update();
}

CKXFrameDialog::CKXFrameDialog(int templateId, QWidget* parent)
    : CKXDialogBase(templateId, parent) {}

CKXFrameDialog::~CKXFrameDialog() = default;

bool CKXFrameDialog::OnInitDialog() {
    CKXDialogBase::OnInitDialog();
    return true;
}

// `ids` points at four picture ids in the order of ButtonState: disabled, normal, pressed, hover.
void CKXFrameDialog::createFrameButton(CKXButton* button, const QRect& rect, const unsigned* ids,
                                       int id, const QString& tip) {
    for (int i = 0; i < 4; ++i) {
        button->bkColors[i] = kTitleBarColor;
    }
    button->outerFillColor = kTitleBarColor;
    // Set ahead of MoveButton, which reads the radius for the mask.
    button->radius = 0;
    for (int i = 0; i < 4; ++i) {
        button->images[i] = QImage();
        LoadPngImage(&button->images[i], static_cast<unsigned short>(ids[i]));
    }
    button->imageMode = true;
    button->Create(QString(), WS_VISIBLE, rect, this, static_cast<unsigned>(id));
    // Needed although Create already has the rectangle: this call sets the paint rectangle, and
    // without it the button would draw nothing.
    button->MoveButton(rect.x(), rect.y(), rect.width(), rect.height());
    button->SetToolTipText(tip);
    // The title strip covers the whole top of the window, so the button has to be lifted above it.
    button->raise();
}

// The 16 picture ids are four groups of four: close from 0, minimise from 4, maximise from 8,
// restore from 12. Positions come from the current width, so the window has to be sized first.
void CKXFrameDialog::CreateFrameControls(unsigned flags, const unsigned (&pngIds)[16]) {
    const QRect r = rect();
    if (flags & FRAME_TITLE) {
        m_title.Create(QString(), WS_VISIBLE, QRect(0, 0, r.width(), m_nTitleHeight), this,
                       IDC_FRAME_TITLE);
        m_title.fillBackground = true;
        m_title.bkColor = kTitleBarColor;
        m_title.styled = true;
    }
    QRect close;  // a button not made counts as all zero
    if (flags & FRAME_CLOSE) {
        // QRect::right() is the last pixel inside, hence the + 1. In a 600-pixel window the close
        // button starts at 562 and ends 10 pixels short of the edge; maximise and minimise follow
        // at 524 and 486.
        close = QRect(QPoint(r.right() + 1 - 38, r.top() + 6), QSize(28, 20));
        createFrameButton(&m_btnClose, close, &pngIds[0], IDC_FRAME_CLOSE,
                          QStringLiteral("关闭"));
        connect(&m_btnClose, &QAbstractButton::clicked, this, &CKXFrameDialog::OnFrameClose);
    }
    QRect maximize;
    if (flags & FRAME_MAXIMIZE) {
        maximize = QRect(QPoint(close.x() - 38, close.y()), QSize(28, 20));
        // Restore and maximise share one place, one id and one slot. Maximise is made last and
        // raised, so it lies on top of restore.
        createFrameButton(&m_btnRestore, maximize, &pngIds[12], IDC_FRAME_MAXIMIZE,
                          QStringLiteral("还原"));
        createFrameButton(&m_btnMaximize, maximize, &pngIds[8], IDC_FRAME_MAXIMIZE,
                          QStringLiteral("最大化"));
        connect(&m_btnRestore, &QAbstractButton::clicked, this, &CKXFrameDialog::OnFrameMaximize);
        connect(&m_btnMaximize, &QAbstractButton::clicked, this,
                &CKXFrameDialog::OnFrameMaximize);
    }
    if (flags & FRAME_MINIMIZE) {
        const QRect minimize(QPoint(maximize.x() - 38, maximize.y()), QSize(28, 20));
        createFrameButton(&m_btnMinimize, minimize, &pngIds[4], IDC_FRAME_MINIMIZE,
                          QStringLiteral("最小化"));
        connect(&m_btnMinimize, &QAbstractButton::clicked, this,
                &CKXFrameDialog::OnFrameMinimize);
    }
    if (flags & FRAME_TITLE_LINE) {
        m_title.bottomLine = true;
    }
    if (flags & FRAME_LOGO) {
        LoadPngImage(&m_logo.picture, 103);
        m_logo.imageMode = true;
        m_logo.Create(QString(), WS_VISIBLE, QRect(r.left() + 25, r.top() + 9, 89, 12), this,
                      IDC_FRAME_LOGO);
        m_logo.bkColor = kTitleBarColor;
        m_logo.styled = true;
        m_logo.raise();
    }
}

void CKXFrameDialog::OnFrameClose() {
    OnCancel();
}

void CKXFrameDialog::OnFrameMinimize() {
    showMinimized();
}

void CKXFrameDialog::OnFrameMaximize() {
    // The flag, not Qt's window state, decides which way the click goes; changeEvent updates it
    // when the state changes by other means.
    if (m_bMaximized) {
        showNormal();
        // Not valid if the window was maximised without this button; the geometry that
        // showNormal() gives then stays.
        if (normalGeometry_.isValid()) {
            setGeometry(normalGeometry_);
        }
        m_bMaximized = false;
        return;
    }
    // Has to come before showMaximized(), after which geometry() may already be the enlarged one.
    normalGeometry_ = geometry();
    showMaximized();
    // Maximised means the work area, with or without a window manager to say so.
    if (QScreen* s = screen()) {
        setGeometry(s->availableGeometry());
    }
    m_bMaximized = true;
}

void CKXFrameDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        if (windowState() & Qt::WindowMaximized) {
            m_bMaximized = true;
        } else if (!(windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen))) {
            // A minimised or full-screen window keeps the flag as it was, so it still tells
            // whether the window was maximised before.
            m_bMaximized = false;
        }
    }
    CKXDialogBase::changeEvent(event);
}

bool CKXFrameDialog::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(WM_FULLSCREEN_SWITCH)) {
        // The cast is unchecked, so whoever sends this event type must send a FullScreenEvent.
        fullScreen(static_cast<FullScreenEvent*>(event)->wParam);
        return true;
    }
    return CKXDialogBase::event(event);
}

void CKXFrameDialog::fullScreen(int wParam) {
    // Saved only when not yet in full screen; a second switch-on would otherwise replace the saved
    // geometry with that of the full screen.
    if (!m_bFullScreen) {
        m_bWasZoomed = m_bMaximized;
        m_lSavedStyle = windowFlags();
        m_rcSaved = geometry();
    }
    m_bFullScreen = wParam != 0;
    if (m_bFullScreen) {
        // The whole monitor, not the work area.
        QScreen* s = screen();
        if (s != nullptr) {
            // This can reach changeEvent and clear m_bMaximized, which is why the flag was copied
            // to m_bWasZoomed above.
            setWindowState(windowState() & ~Qt::WindowMaximized);
            setGeometry(s->geometry());
        }
        return;
    }
    if (windowFlags() != m_lSavedStyle) {
        setWindowFlags(m_lSavedStyle);
        // setWindowFlags() hides the window, so it must be shown again. The hide and show also
        // take the event filter out and put it back.
        show();
    }
    setWindowState(Qt::WindowNoState);
    setGeometry(m_rcSaved);
    m_bMaximized = false;
    // For a window that was maximised the saved geometry is the enlarged one, so it is maximised
    // again. normalGeometry_ is not touched here, and the restore button still leads back to the
    // earlier size.
    if (m_bWasZoomed) {
        showMaximized();
        if (QScreen* s = screen()) {
            setGeometry(s->availableGeometry());
        }
        m_bMaximized = true;
    }
}
