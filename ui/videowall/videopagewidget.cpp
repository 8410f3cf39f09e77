#include "ui/videowall/videopagewidget.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "ui/kit/kxchildwindowguard.h"
#include "ui/videowall/ui_videopagewidget.h"
#include "ui/videowall/videopagelayouttable.h"
#include "util/base/kxwlog.h"

namespace {

// The wall's trace lines (status changes, rearranging) go to the log at its debug level: on the
// terminal a wall of cells buried every other line.
constexpr int kLogModule = 19;
constexpr int kTraceLevel = 4;

bool validWindow(int window) {
    return window >= 0 && window < VideoPageWidget::kWindowCount;
}

// The smallest k with k × k ≥ n.
int roundedUpSquareRoot(int n) {
    int k = 1;
    while (k * k < n) {
        ++k;
    }
    return k;
}

// A switch of all cells, on those made so far (the others take it when they are made).
template <typename T>
void setOnMadeCells(VideoCellWidget* const (&cells)[VideoPageWidget::kWindowCount],
                    void (VideoCellWidget::*set)(T), T value) {
    for (VideoCellWidget* cell : cells) {
        if (cell != nullptr) {
            (cell->*set)(value);
        }
    }
}

}  // namespace

VideoPageWidget::VideoPageWidget(QWidget* parent) : QWidget(parent), m_ui(new Ui::VideoPageWidget) {
    m_tipPopup = new QDialog(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    m_ui->setupUi(this);
    m_tipPopup->setFixedSize(313, 111);
    m_tipLabel = new QLabel(m_tipPopup);
    m_tipLabel->setGeometry(0, 0, 313, 111);
    m_tipLabel->setStyleSheet(
        QStringLiteral("QLabel{ color:#1C1C1C;background-color:#AAAAAA;font:11px;padding:5px;}"));
    m_tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tipLabel->setWordWrap(true);

    m_focusWindow = 0;
    cellAt(0)->setFocusFrame(true);
    emit signalWindowFocusChanged(0);
    relayout();
}

VideoCellWidget* VideoPageWidget::cellAt(int window) {
    VideoCellWidget*& slot = m_cells[window];
    if (slot != nullptr) {
        return slot;
    }
    // Parented at once: a cell that is not on the shown page must not become a window of its
    // own, and the page owns every cell.
    auto* cell = new VideoCellWidget(m_ui->layoutWidget);
    cell->setWindowIndex(window);
    // Up to 64 cells on one page: a native window for each picture and shown overlay only,
    // children of the page's.
    cell->setLoneNativeWindows(this);
    if (m_locked) {
        cell->setLocked(*m_locked);
    }
    if (m_fishEye) {
        cell->setFishEyeMode(*m_fishEye);
    }
    // Out of zoom mode a cell starts, and leaving it was already reported for this window.
    if (m_zoom.value_or(false)) {
        cell->setZoomMode(true);
    }
    if (m_draggable) {
        cell->setDraggable(*m_draggable);
    }
    if (m_nameVisible) {
        cell->setNameVisible(*m_nameVisible);
    }
    if (m_fishEyeCursor) {
        cell->setFishEyeCursor(*m_fishEyeCursor);
    }
    connect(cell, &VideoCellWidget::signalCellPopup, this, &VideoPageWidget::slotsCellPopup);
    connect(cell, &VideoCellWidget::signalCellEvent, this, &VideoPageWidget::slotsCellEvent);
    connect(cell, &VideoCellWidget::signalCellMouseRelease, this,
            &VideoPageWidget::slotsCellMouseRelease);
    connect(cell, &VideoCellWidget::signalCellMousePress, this,
            &VideoPageWidget::slotsCellMousePress);
    connect(cell, &VideoCellWidget::signalCellMouseEvent, this,
            &VideoPageWidget::slotCellMouseEvent);
    // Off the shown page it stays hidden, as relayout keeps the others.
    if (window / windowCount() != m_page) {
        cell->hide();
    }
    slot = cell;
    return cell;
}

VideoPageWidget::~VideoPageWidget() {
    delete m_tipPopup;
    delete m_ui;
}

// ---- queries -------------------------------------------------------------------------------

int VideoPageWidget::windowCount() const {
    return VideoPageLayoutTable::layout(m_layoutIndex)->windowCount;
}

int VideoPageWidget::layoutIndex() const {
    return m_layoutIndex;
}

int VideoPageWidget::currentPage() const {
    return m_page;
}

int VideoPageWidget::pageCount() const {
    return VideoPageLayoutTable::pageCount(m_layoutIndex);
}

int VideoPageWidget::focusWindow() const {
    return m_focusWindow;
}

bool VideoPageWidget::isFullScreen() const {
    return m_fullScreen;
}

VideoCellWidget* VideoPageWidget::cell(int window) {
    return validWindow(window) ? cellAt(window) : nullptr;
}

quintptr VideoPageWidget::cellVideoWinId(int window) {
    return validWindow(window) ? cellAt(window)->videoWinId() : 0;
}

bool VideoPageWidget::cellTag(int window) const {
    // A cell not made yet has never been tagged.
    return validWindow(window) && m_cells[window] != nullptr && m_cells[window]->tag();
}

int VideoPageWidget::renderCapability() const {
    return m_cells[0]->renderCapability();
}

int VideoPageWidget::visibleWindows(int* out) const {
    if (!isVisible() || out == nullptr) {
        return 0;
    }
    const int windows = windowCount();
    int n = 0;
    for (int w = windows * m_page; w < windows * (m_page + 1) && w < kWindowCount; ++w) {
        out[n++] = w;
    }
    return windows;
}

// ---- layout, page and focus ------------------------------------------------------------------

void VideoPageWidget::relayout() {
    QGridLayout* grid = m_ui->gridLayout;
    while (grid->count() > 0) {
        delete grid->takeAt(0);
    }
    const VideoPageLayout* layout = VideoPageLayoutTable::layout(m_layoutIndex);
    const int windows = layout->windowCount;
    const int pages = VideoPageLayoutTable::pageCount(m_layoutIndex);
    const bool lastPartial = windows * pages > kWindowCount && m_page == pages - 1;
    const int blanks = lastPartial ? windows * (m_page + 1) - kWindowCount : 0;
    for (int i = blanks; i < m_placeholders.size(); ++i) {
        m_placeholders[i]->hide();
    }
    VideoPageSlotRect r;
    for (int i = 0; i < kWindowCount; ++i) {
        if (i / windows == m_page) {
            VideoPageLayoutTable::slotRect(m_layoutIndex, i % windows, &r);
            grid->addWidget(cellAt(i), r.row, r.column, r.rowSpan, r.columnSpan);
            m_cells[i]->show();
        } else if (m_cells[i] != nullptr) {
            m_cells[i]->hide();
        }
    }
    for (int j = kWindowCount; j < kWindowCount + blanks; ++j) {
        const int k = j - kWindowCount;
        if (k >= m_placeholders.size()) {
            auto* blank = new QWidget(this);
            blank->setAttribute(Qt::WA_MouseTracking);
            m_placeholders.append(blank);
        }
        VideoPageLayoutTable::slotRect(m_layoutIndex, j % windows, &r);
        grid->addWidget(m_placeholders[k], r.row, r.column, r.rowSpan, r.columnSpan);
        m_placeholders[k]->show();
    }
    // Every row and column of the layout takes an equal share; rows and columns left from a
    // larger layout hold nothing and take none.
    for (int row = 0; row < grid->rowCount(); ++row) {
        grid->setRowStretch(row, row < layout->rows ? 1 : 0);
    }
    for (int column = 0; column < grid->columnCount(); ++column) {
        grid->setColumnStretch(column, column < layout->columns ? 1 : 0);
    }
}

void VideoPageWidget::showLayout() {
    // With the page hidden while it is laid out again, the cells that appear are mapped and
    // painted together when it shows. Where no cell appears, hiding it would only unmap and
    // paint again the cells that stay.
    const int windows = windowCount();
    bool appears = false;
    for (int i = m_page * windows; i < std::min((m_page + 1) * windows, kWindowCount); ++i) {
        appears = appears || m_cells[i] == nullptr || m_cells[i]->isHidden();
    }
    if (!appears) {
        relayout();
    } else {
        m_ui->layoutWidget->hide();
        relayout();
        m_ui->layoutWidget->show();
    }
    emit signalLayoutChanged(windowCount(), m_page);
}

void VideoPageWidget::moveFocusFrame(int window) {
    cellAt(m_focusWindow)->setFocusFrame(false);
    m_focusWindow = window;
    cellAt(window)->setFocusFrame(true);
}

int VideoPageWidget::setLayoutIndex(int index) {
    if (index == m_layoutIndex || VideoPageLayoutTable::layout(index) == nullptr) {
        return -1;
    }
    m_layoutIndex = index;
    m_page = m_focusWindow / windowCount();
    showLayout();
    return 0;
}

int VideoPageWidget::setLayoutByWindowCount(int count, bool roundUpToSquare) {
    m_savedLayout = -1;
    int n = count < 2 ? 1 : count;
    if (roundUpToSquare) {
        const int k = roundedUpSquareRoot(n);
        n = k * k;
    }
    const int index = VideoPageLayoutTable::layoutForWindowCount(n);
    return index < 0 ? -1 : setLayoutIndex(index);
}

int VideoPageWidget::setPage(int page) {
    if (page == m_page || page < 0 || page >= pageCount()) {
        return -1;
    }
    const int oldPage = m_page;
    m_page = page;
    setFocusWindow(std::min(m_focusWindow + (page - oldPage) * windowCount(), kWindowCount - 1), 0);
    showLayout();
    return 0;
}

int VideoPageWidget::nextPage() {
    return setPage(m_page + 1);
}

int VideoPageWidget::previousPage() {
    return setPage(m_page - 1);
}

int VideoPageWidget::setFocusWindow(int window, int mode) {
    if (!validWindow(window) || window == m_focusWindow) {
        return -1;
    }
    const int windows = windowCount();
    if (mode == 0 && window / windows != m_page) {
        return -1;
    }
    moveFocusFrame(window);
    // The focus is already on the new window, so only the page changes here: setPage would
    // move the focus on by the pages it turns.
    if (mode == 1 && window / windows != m_page) {
        m_page = window / windows;
        showLayout();
    }
    emit signalWindowFocusChanged(static_cast<uint>(window));
    return 0;
}

int VideoPageWidget::setSingleViewLayout(int layout) {
    if (VideoPageLayoutTable::layout(layout) == nullptr) {
        return -1;
    }
    m_savedLayout = layout;
    return 0;
}

void VideoPageWidget::clearSingleViewLayout() {
    m_savedLayout = -1;
}

int VideoPageWidget::usedCellCount() const {
    int used = 0;
    for (const VideoCellWidget* c : m_cells) {
        if (c != nullptr && c->status() != VideoCellWidget::StatusIdle) {
            ++used;
        }
    }
    return used;
}

void VideoPageWidget::rearrange(int count) {
    KXWLogPrint(kLogModule, kTraceLevel, "<<<<<<<<<<<<<<<<< start rearrange\n");
    const int used = usedCellCount();
    m_savedLayout = -1;
    const int k = roundedUpSquareRoot(std::max(std::max(count, used), 1));
    const int index = VideoPageLayoutTable::layoutForWindowCount(k * k);
    if (index < 0 || index == m_layoutIndex) {
        return;
    }
    m_layoutIndex = index;
    m_page = m_focusWindow / windowCount();
    showLayout();
    int front = 0;
    for (int r = 0; r < kWindowCount; ++r) {
        if (m_cells[r] == nullptr || m_cells[r]->status() == VideoCellWidget::StatusIdle) {
            continue;
        }
        if (r != front) {
            exchangeCells(r, front);
            KXWLogPrint(kLogModule, kTraceLevel, "rearrange: [%d] -> [%d]\n", r, front);
        }
        ++front;
    }
    if (m_focusWindow != 0) {
        moveFocusFrame(0);
        setPage(0);
        emit signalWindowFocusChanged(0);
    }
    KXWLogPrint(kLogModule, kTraceLevel, "rearrange set cell num: [%d] -> [%d]\n", windowCount(),
                used);
    relayout();
    KXWLogPrint(kLogModule, kTraceLevel, ">>>>>>>>>>>>>>>>> stop rearrange\n");
}

int VideoPageWidget::nextPageIndex(int page) const {
    return page + 1 >= pageCount() ? 0 : page + 1;
}

int VideoPageWidget::nextLayout() {
    m_savedLayout = -1;
    return setLayoutIndex(m_layoutIndex + 1);
}

int VideoPageWidget::previousLayout() {
    m_savedLayout = -1;
    return setLayoutIndex(m_layoutIndex - 1);
}

bool VideoPageWidget::cellGridPosition(int window, int* row, int* column, int* rowSpan,
                                       int* columnSpan) const {
    VideoPageSlotRect r;
    if (!validWindow(window) ||
        !VideoPageLayoutTable::slotRect(m_layoutIndex, window % windowCount(), &r)) {
        return false;
    }
    if (row != nullptr) {
        *row = r.row;
    }
    if (column != nullptr) {
        *column = r.column;
    }
    if (rowSpan != nullptr) {
        *rowSpan = r.rowSpan;
    }
    if (columnSpan != nullptr) {
        *columnSpan = r.columnSpan;
    }
    return true;
}

int VideoPageWidget::windowOfCell(const QWidget* widget) const {
    if (widget == nullptr) {
        return -1;
    }
    for (int i = 0; i < kWindowCount; ++i) {
        if (m_cells[i] == widget) {
            return i;
        }
    }
    return -1;
}

bool VideoPageWidget::isPlaceholder(const QWidget* widget) const {
    return widget != nullptr && m_placeholders.contains(const_cast<QWidget*>(widget));
}

void VideoPageWidget::refreshCells() {}

// ---- full screen ---------------------------------------------------------------------------

void VideoPageWidget::enterFullScreen() {
    QScreen* screen = QGuiApplication::screenAt(mapToGlobal(rect().center()));
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    m_fullScreen = true;
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    showFullScreen();
    if (screen != nullptr) {
        QRect area = screen->geometry();
        area.setBottom(area.bottom() + 1);
        setGeometry(area);
    }
    show();
}

void VideoPageWidget::exitFullScreen() {
    m_fullScreen = false;
    setWindowFlags(Qt::SubWindow);
    showNormal();
    // A window manager still busy with the full-screen window may unmap it or move it to the
    // root after it is a child again.
    KXKeepChildWindowInPlace(this);
}

void VideoPageWidget::setMouseTrackingEnabled(bool on) {
    m_ui->layoutWidget->setAttribute(Qt::WA_MouseTracking, on);
    setAttribute(Qt::WA_MouseTracking, on);
}

// ---- switches and forwarders -----------------------------------------------------------------

void VideoPageWidget::setCellsLocked(bool locked) {
    m_locked = locked;
    setOnMadeCells(m_cells, &VideoCellWidget::setLocked, locked);
}

void VideoPageWidget::setFishEyeMode(bool on) {
    m_fishEye = on;
    setOnMadeCells(m_cells, &VideoCellWidget::setFishEyeMode, on);
}

void VideoPageWidget::setZoomMode(bool on) {
    m_zoom = on;
    for (int w = 0; w < kWindowCount; ++w) {
        if (m_cells[w] != nullptr) {
            m_cells[w]->setZoomMode(on);
        } else if (!on) {
            // A cell leaving zoom mode reports it, made or not yet.
            emit signalWindowCellEvent(static_cast<uint>(w), VideoCellWidget::EventZoomModeOff);
        }
    }
}

void VideoPageWidget::setCellsDraggable(bool draggable) {
    m_draggable = draggable;
    setOnMadeCells(m_cells, &VideoCellWidget::setDraggable, draggable);
}

void VideoPageWidget::setCellsNameVisible(bool visible) {
    m_nameVisible = visible;
    setOnMadeCells(m_cells, &VideoCellWidget::setNameVisible, visible);
}

void VideoPageWidget::setCellsFishEyeCursor(int kind) {
    m_fishEyeCursor = kind;
    setOnMadeCells(m_cells, &VideoCellWidget::setFishEyeCursor, kind);
}

void VideoPageWidget::setCellStatus(int window, int status, bool retryEnabled,
                                    const QString& text) {
    if (validWindow(window)) {
        cellAt(window)->setStatus(status, retryEnabled, text);
    }
}

void VideoPageWidget::applyCellStatus(int window, const VideoCellStatus& record) {
    if (validWindow(window)) {
        cellAt(window)->applyStatus(record);
    }
}

void VideoPageWidget::setCellRecording(int window, bool on) {
    if (validWindow(window)) {
        cellAt(window)->setRecording(on);
    }
}

void VideoPageWidget::setCellTipText(int window, const QString& text) {
    if (validWindow(window)) {
        cellAt(window)->setTipText(text);
    }
}

void VideoPageWidget::setCellRecordDuration(int window, qint64 seconds) {
    if (validWindow(window)) {
        cellAt(window)->setRecordDuration(seconds);
    }
}

void VideoPageWidget::showCellTip(int window, const QString& text, int ms) {
    if (validWindow(window)) {
        cellAt(window)->showTip(text, ms);
    }
}

void VideoPageWidget::setCellTag(int window, bool tag) {
    if (validWindow(window)) {
        cellAt(window)->setTag(tag);
    }
}

void VideoPageWidget::setCellVideoVisible(int window, bool visible) {
    if (validWindow(window)) {
        cellAt(window)->setVideoVisible(visible);
    }
}

void VideoPageWidget::setCellTimeVisible(int window, bool on) {
    if (validWindow(window)) {
        cellAt(window)->setTimeVisible(on);
    }
}

void VideoPageWidget::setCellName(int window, const QString& name) {
    if (validWindow(window)) {
        cellAt(window)->setName(name);
    }
}

void VideoPageWidget::setCellOsdTime(int window, bool show, qint64 seconds) {
    if (validWindow(window)) {
        cellAt(window)->setOsdTime(show, seconds);
    }
}

void VideoPageWidget::startCellCountdown(int window, qint64 seconds, bool restart) {
    if (validWindow(window)) {
        cellAt(window)->startCountdown(seconds, restart);
    }
}

void VideoPageWidget::stopCellCountdown(int window) {
    if (validWindow(window)) {
        cellAt(window)->stopCountdown();
    }
}

// ---- cell signals --------------------------------------------------------------------------

int VideoPageWidget::senderWindow() const {
    return windowOfCell(qobject_cast<const QWidget*>(sender()));
}

void VideoPageWidget::slotsCellEvent(VideoCellWidget::VideoCellEvent event) {
    const int window = senderWindow();
    switch (event) {
        case VideoCellWidget::EventPressed:
            if (window >= 0 && window != m_focusWindow && window / windowCount() == m_page) {
                setFocusWindow(window, 0);
            }
            return;
        case VideoCellWidget::EventDoubleClicked:
            if (m_savedLayout >= 0) {
                const int saved = m_savedLayout;
                setLayoutIndex(saved);
                m_savedLayout = -1;
            } else if (m_layoutIndex != 0) {
                m_savedLayout = m_layoutIndex;
                m_layoutIndex = 0;
                m_page = m_focusWindow;
                showLayout();
            }
            return;
        case VideoCellWidget::EventCloseClicked:
            if (window >= 0 && window != m_focusWindow) {
                setFocusWindow(window, 1);
            }
            break;
        default:
            break;
    }
    if (window >= 0) {
        emit signalWindowCellEvent(static_cast<uint>(window), event);
    }
}

void VideoPageWidget::slotCellMouseEvent(int type, QPoint point, int value1, int value2) {
    const int window = senderWindow();
    if (window >= 0) {
        emit signalWindowMouseEvent(static_cast<uint>(window), type, point, value1, value2);
    }
}

void VideoPageWidget::slotsCellPopup(QPoint globalPos, QString text) {
    if (text.isEmpty()) {
        return;
    }
    auto* label = qobject_cast<QLabel*>(m_tipPopup->childAt(m_tipPopup->rect().center()));
    if (label == nullptr) {
        label = m_tipLabel;
    }
    label->setText(text);
    m_tipPopup->move(globalPos);
    m_tipPopup->show();
}

void VideoPageWidget::slotsCellMousePress() {
    auto* cellWidget = qobject_cast<QWidget*>(sender());
    const int window = windowOfCell(cellWidget);
    if (window >= 0) {
        cellWidget->raise();
        m_cells[window]->raiseNativeWindows();
    }
    m_draggedWindow = window;
}

void VideoPageWidget::slotsCellMouseRelease(QPoint globalPos) {
    const int target = windowAt(mapFromGlobal(globalPos));
    if (target == -1 || exchangeCells(target, m_draggedWindow)) {
        m_draggedWindow = -1;
        relayout();
    }
}

int VideoPageWidget::windowAt(QPoint point) const {
    const int w = width();
    const int h = height();
    if (point.x() < 0 || point.x() > w || point.y() < 0 || point.y() > h) {
        return -1;
    }
    const VideoPageLayout* layout = VideoPageLayoutTable::layout(m_layoutIndex);
    // A page narrower than its columns still has cells a pixel wide, and the right and bottom
    // edges (inside the page) and the pixels left over by the division belong to the last row
    // and column.
    const int cellWidth = std::max(1, w / layout->columns);
    const int cellHeight = std::max(1, h / layout->rows);
    const int column = std::min(point.x() / cellWidth, layout->columns - 1);
    const int row = std::min(point.y() / cellHeight, layout->rows - 1);
    const int slot =
        VideoPageLayoutTable::slotAtCell(m_layoutIndex, column + layout->columns * row);
    const int window = slot + layout->windowCount * m_page;
    return window >= kWindowCount ? -1 : window;
}

bool VideoPageWidget::exchangeCells(int a, int b) {
    if (!validWindow(a) || !validWindow(b)) {
        return false;
    }
    cellAt(a);
    cellAt(b);
    std::swap(m_cells[a], m_cells[b]);
    m_cells[a]->setWindowIndex(a);
    m_cells[b]->setWindowIndex(b);
    if (m_focusWindow == a) {
        m_focusWindow = b;
    } else if (m_focusWindow == b) {
        m_focusWindow = a;
    }
    emit signalWindowExchange(static_cast<uint>(a), static_cast<uint>(b));
    return true;
}

void VideoPageWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
    // The shown cells were made and made their windows as they showed; the others are made
    // with theirs one a turn from now on, so that a later layout or page only maps them.
    QTimer::singleShot(0, this, &VideoPageWidget::createNextVideoWindow);
}

void VideoPageWidget::createNextVideoWindow() {
    // Not while a button is held: a cell's window made under a drag ends the drag.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        QTimer::singleShot(kHeldButtonRetryMs, this, &VideoPageWidget::createNextVideoWindow);
        return;
    }
    for (int w = 0; w < kWindowCount; ++w) {
        VideoCellWidget* made = cellAt(w);
        if (!made->hasVideoWindow()) {
            made->createVideoWindow();
            // A moment later, not at once: the loop waits for input between two cells. Posted
            // back to back, the page's cells were made in one turn of the loop that never
            // waited, which held the screens' thread as long as all of them took.
            QTimer::singleShot(kNextCellMs, this, &VideoPageWidget::createNextVideoWindow);
            return;
        }
    }
}
