#include "ui/mainwindow/zorvamainwindow.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>

#include "ui/kit/kxtoastdialog.h"
#include "ui/mainwindow/ui_zorvamainwindow.h"

namespace {

// The frame allowance that lowers the minimum height: the window system draws no frame around
// a frameless window here, so there is none.
constexpr int kFrameAllowance = 0;

const char* const kIconFolder = ":/ZorvaUtility/Resources/Common/";

struct TabRow {
    int index;
    const char* iconName;
    const char* textKey;
};
constexpr TabRow kTabRows[] = {
    {0, "preview", "PREVIEW_BUTTON"},
    {1, "playback", "PLAYBACK_BUTTON"},
    {2, "tour round", "TOUR_ROUND_BUTTON"},
    {3, "tv wall", "TVWALL_BUTTON"},
};

}  // namespace

ZorvaMainWindow::ZorvaMainWindow(QWidget* parent)
    : QMainWindow(parent), m_ui(new Ui::ZorvaMainWindowClass) {
    m_ui->setupUi(this);
    m_ui->btnUserAndRole->hide();
    m_ui->btnPowerOff->hide();

    // Toasts without a parent show over this window, white on translucent black.
    KXToastDialog::setDefaultParent(this);
    KXToastDialog::instance()->setStyle(
        QStringLiteral(".QWidget{     border-radius:5px;     background-color: rgba(0, 0, 0, 0.7);}"),
        QStringLiteral("QLabel{     padding-left: 16px;     padding-right: 16px;     color: #ffffff;     "
                       "font: 11pt \"微软雅黑\";}"),
        QStringLiteral(":/ZorvaUtility/Resources/Msg/Suc.png"),
        QStringLiteral(":/ZorvaUtility/Resources/Msg/Error.png"),
        QStringLiteral(":/ZorvaUtility/Resources/Msg/Warning.png"));

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    // Edge cursors follow the pointer: the window and its frame margin track moves.
    setMouseTracking(true);
    m_ui->centralWidget->setMouseTracking(true);

    QScreen* screen = this->screen();
    if (screen != nullptr) {
        const QRect available = screen->availableGeometry();
        int width = this->width();
        int height = this->height();
        int minWidth = minimumWidth();
        int minHeight = minimumHeight();
        if (available.height() < minHeight) {
            minHeight = static_cast<int>(available.height() * 0.9);
            height = minHeight;
        }
        if (available.width() < minWidth) {
            minWidth = static_cast<int>(available.width() * 0.9);
            width = minWidth;
        }
        setMinimumSize(minWidth, minHeight - kFrameAllowance);
        resize(width, height);
    }
    m_ui->btnRestore->hide();

    m_ui->stackedWidget->setCurrentIndex(0);

    connect(m_ui->tabButtonWidget, &ZorvaTabButtonWidget::signalCurrentTabPage, this,
            &ZorvaMainWindow::slotTabButtonClick);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &ZorvaMainWindow::slotCloseButtonClick);
    connect(m_ui->btnMax, &QPushButton::clicked, this, &ZorvaMainWindow::slotMaxButtonClick);
    connect(m_ui->btnRestore, &QPushButton::clicked, this,
            &ZorvaMainWindow::slotRestoreButtonClick);
    connect(m_ui->previewWidget, &PreviewWidget::signalSetPreviewTourRoundMode, this,
            &ZorvaMainWindow::slotSetPreviewTourRoundMode);
    connect(m_ui->previewWidget, &PreviewWidget::signalBackToTourGroupTab, this,
            &ZorvaMainWindow::slotBackToTourGroupTab);
    connect(m_ui->tourRoundWidget, &TourRoundTabWidget::signalStartGroupTour, this,
            &ZorvaMainWindow::slotStartGroupTour);

    initTabButtons();
}

ZorvaMainWindow::~ZorvaMainWindow() {
    delete m_ui;
}

void ZorvaMainWindow::initTabButtons() {
    for (const TabRow& row : kTabRows) {
        ZorvaTabInfo info;
        info.iPageIndex = row.index;
        info.bVisible = true;
        info.strActiveIcon = QString::fromLatin1(kIconFolder) + row.iconName + "_act.png";
        info.strNormalIcon = QString::fromLatin1(kIconFolder) + row.iconName + "_nor.png";
        info.strTextKey = QString::fromLatin1(row.textKey);
        m_tabs.insert(row.index, info);
    }
    m_ui->tabButtonWidget->setTabs(&m_tabs);
}

ZorvaTabButtonWidget* ZorvaMainWindow::tabButtonWidget() const {
    return m_ui->tabButtonWidget;
}

int ZorvaMainWindow::currentPage() const {
    return m_ui->stackedWidget->currentIndex();
}

int ZorvaMainWindow::hitTestEdge(const QPoint& globalPos) const {
    return hitTestEdge(frameGeometry(), globalPos);
}

int ZorvaMainWindow::hitTestEdge(const QRect& frame, const QPoint& globalPos) {
    const int left = frame.left();
    const int top = frame.top();
    const int right = left + frame.width() - 1;
    const int bottom = top + frame.height() - 1;
    const int x = globalPos.x();
    const int y = globalPos.y();
    const bool inLeft = left <= x && x < left + kEdgeBand;
    const bool inRight = right - kEdgeBand < x && x <= right;
    const bool inTop = top <= y && y < top + kEdgeBand;
    const bool inBottom = bottom - kEdgeBand < y && y <= bottom;
    if (inRight && inBottom) {
        return kEdgeBottomRight;
    }
    if (inLeft && inTop) {
        return kEdgeTopLeft;
    }
    if (inLeft && inBottom) {
        return kEdgeBottomLeft;
    }
    if (inRight) {
        return inTop ? kEdgeTopRight : kEdgeRight;
    }
    if (inBottom) {
        return kEdgeBottom;
    }
    if (inTop) {
        return kEdgeTop;
    }
    if (inLeft) {
        return kEdgeLeft;
    }
    return kEdgeNone;
}

void ZorvaMainWindow::setEdgeCursor(const QPoint& globalPos) {
    switch (hitTestEdge(globalPos)) {
        case kEdgeTop:
        case kEdgeBottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case kEdgeLeft:
        case kEdgeRight:
            setCursor(Qt::SizeHorCursor);
            break;
        case kEdgeTopLeft:
        case kEdgeBottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case kEdgeTopRight:
        case kEdgeBottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            setCursor(Qt::ArrowCursor);
            break;
    }
}

void ZorvaMainWindow::refreshTourTabVisibility() {}

void ZorvaMainWindow::closePreviewFishEye() {
    m_ui->previewWidget->closeFishEyeControl();
}

bool ZorvaMainWindow::close() {
    const bool closed = QMainWindow::close();
    QCoreApplication::quit();
    return closed;
}

void ZorvaMainWindow::slotTabButtonClick(int index) {
    if (index == 1 || index == 2 || index == 3) {
        m_ui->previewWidget->closeMotorControlDialog(0);
        m_ui->previewWidget->hideImageSettingDialog();
    }
    m_ui->stackedWidget->setCurrentIndex(index);
}

void ZorvaMainWindow::slotCloseButtonClick() {
    close();
}

void ZorvaMainWindow::slotMaxButtonClick() {
    m_ui->btnMax->hide();
    m_ui->btnRestore->show();
    showMaximized();
}

void ZorvaMainWindow::slotRestoreButtonClick() {
    showNormal();
    m_ui->btnMax->show();
    m_ui->btnRestore->hide();
}

void ZorvaMainWindow::slotAutoLogin() {}

void ZorvaMainWindow::slotMemoryReachLimit() {}

void ZorvaMainWindow::slotUserAccountLogout() {}

void ZorvaMainWindow::slotUserAccountLogin(QString strTitle, QString strTips, bool bLoadList) {
    (void)strTitle;
    (void)strTips;
    (void)bLoadList;
}

void ZorvaMainWindow::slotSetPreviewTourRoundMode(bool on) {
    m_ui->topWidget->setVisible(!on);
    m_ui->naviWidget->setVisible(!on);
}

void ZorvaMainWindow::slotStartGroupTour(QStringList listDevId, int iWinNum, int iInterval) {
    m_ui->tabButtonWidget->setCurrentTab(0);
    m_ui->previewWidget->startGroupTour(listDevId, iWinNum, iInterval);
}

void ZorvaMainWindow::slotBackToTourGroupTab() {
    m_ui->tabButtonWidget->setCurrentTab(2);
}

// The window follows the pointer itself rather than through QWindow::startSystemMove and
// startSystemResize: on xcb those take the top-level window's last pointer position, which the
// events of native child windows (every widget here, Qt::AA_NativeWindows) never update, so
// the window manager's move loop started from a stale point and the window jumped under the
// pointer.
void ZorvaMainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int region = hitTestEdge(event->globalPos());
        // A maximised window keeps its place and size until it is restored.
        m_dragRegion = isMaximized() ? -1 : region;
        m_pressGlobal = event->globalPos();
        m_pressGeometry = geometry();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void ZorvaMainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragRegion = -1;
    }
    QMainWindow::mouseReleaseEvent(event);
}

QRect ZorvaMainWindow::dragGeometry(const QRect& start, int region, const QPoint& delta,
                                    const QSize& minimum) {
    if (region == kEdgeNone) {
        return start.translated(delta);
    }
    QRect rect = start;
    const bool left = region == kEdgeLeft || region == kEdgeTopLeft || region == kEdgeBottomLeft;
    const bool right =
        region == kEdgeRight || region == kEdgeTopRight || region == kEdgeBottomRight;
    const bool top = region == kEdgeTop || region == kEdgeTopLeft || region == kEdgeTopRight;
    const bool bottom =
        region == kEdgeBottom || region == kEdgeBottomLeft || region == kEdgeBottomRight;
    if (left) {
        rect.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    }
    if (right) {
        rect.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
    }
    if (top) {
        rect.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    }
    if (bottom) {
        rect.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    }
    return rect;
}

void ZorvaMainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    m_dragRegion = -1;
    if (isMaximized()) {
        showNormal();
        m_ui->btnMax->show();
        m_ui->btnRestore->hide();
    } else {
        showMaximized();
        m_ui->btnMax->hide();
        m_ui->btnRestore->show();
    }
    event->ignore();
}

void ZorvaMainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) {
        setEdgeCursor(event->globalPos());
    } else if ((event->buttons() & Qt::LeftButton) && m_dragRegion >= 0) {
        const QRect next = dragGeometry(m_pressGeometry, m_dragRegion,
                                        event->globalPos() - m_pressGlobal, minimumSize());
        if (m_dragRegion == kEdgeNone) {
            move(next.topLeft());
        } else {
            setGeometry(next);
        }
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void ZorvaMainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        m_ui->btnRestore->setVisible(isMaximized());
        m_ui->btnMax->setVisible(!isMaximized());
    }
}
