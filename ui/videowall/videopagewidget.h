#pragma once

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QWidget>
#include <optional>

#include "ui/videowall/videocellwidget.h"

namespace Ui {
class VideoPageWidget;
}
class QLabel;

// The video wall as the user sees it: the 64 cells of a wall, a page at a time in one of the
// layouts of `VideoPageLayoutTable`. It keeps the focused window, pages, switches to one window
// on a double click and back, exchanges two windows when a cell is dropped on another, compacts
// the used windows and fills the screen. It knows nothing of players: what happens leaves as
// five signals, and the pages show each window's state through the per-cell operations. GUI
// thread only.
class VideoPageWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWindowCount = 64;
    // The pause between the cells made after the page first shows, one at a time.
    static constexpr int kNextCellMs = 2;
    // How soon it looks again while a mouse button is held.
    static constexpr int kHeldButtonRetryMs = 100;

    explicit VideoPageWidget(QWidget* parent);
    ~VideoPageWidget() override;

    // Queries.
    int windowCount() const;
    int layoutIndex() const;
    int currentPage() const;
    int pageCount() const;
    int focusWindow() const;
    bool isFullScreen() const;
    // A window's cell, made on first use; null outside 0..63.
    VideoCellWidget* cell(int window);
    quintptr cellVideoWinId(int window);
    bool cellTag(int window) const;
    int renderCapability() const;
    // Writes the windows of the current page (at most 64 entries, below 64) and returns the
    // layout's window count; 0 while the page is not visible.
    int visibleWindows(int* out) const;

    // Layout, page and focus. Each answers 0, or −1 when nothing changes.
    int setLayoutIndex(int index);
    int setLayoutByWindowCount(int count, bool roundUpToSquare);
    int setPage(int page);
    int nextPage();
    int previousPage();
    // Mode 0 only within the current page; mode 1 also shows the window's page.
    int setFocusWindow(int window, int mode);
    int setSingleViewLayout(int layout);
    void clearSingleViewLayout();
    // Compacts the used windows into the smallest square layout that holds them.
    void rearrange(int count);
    void enterFullScreen();
    void exitFullScreen();
    void setMouseTrackingEnabled(bool on);

    // Switches of all 64 cells, made or not yet.
    void setCellsLocked(bool locked);
    void setFishEyeMode(bool on);
    void setZoomMode(bool on);
    void setCellsDraggable(bool draggable);
    void setCellsNameVisible(bool visible);
    void setCellsFishEyeCursor(int kind);

    // Per-cell forwarders.
    void setCellStatus(int window, int status, bool retryEnabled, const QString& text);
    void applyCellStatus(int window, const VideoCellStatus& record);
    void setCellRecording(int window, bool on);
    void setCellTipText(int window, const QString& text);
    void setCellRecordDuration(int window, qint64 seconds);
    void showCellTip(int window, const QString& text, int ms);
    void setCellTag(int window, bool tag);
    void setCellVideoVisible(int window, bool visible);
    void setCellTimeVisible(int window, bool on);
    void setCellName(int window, const QString& name);
    void setCellOsdTime(int window, bool show, qint64 seconds);
    void startCellCountdown(int window, qint64 seconds, bool restart);
    void stopCellCountdown(int window);

    // The grid rectangle of a window's slot on its page; false for a window outside 0..63.
    bool cellGridPosition(int window, int* row, int* column, int* rowSpan, int* columnSpan) const;
    // The page after `page`, 0 after the last.
    int nextPageIndex(int page) const;
    int nextLayout();
    int previousLayout();
    // The window of a cell of this page; −1 for anything else.
    int windowOfCell(const QWidget* widget) const;
    // Whether the widget is one of the blanks that fill the rest of a last page.
    bool isPlaceholder(const QWidget* widget) const;
    // A pass over the cells kept for the callers' interface; the cells need nothing from it.
    void refreshCells();

    // The window under a point of the page; −1 outside the page or past window 63.
    int windowAt(QPoint point) const;
    // Swaps two windows' cells; false when either is outside 0..63.
    bool exchangeCells(int a, int b);

signals:
    void signalLayoutChanged(int windowCount, int page);
    void signalWindowFocusChanged(uint window);
    void signalWindowExchange(uint window1, uint window2);
    void signalWindowCellEvent(uint window, VideoCellWidget::VideoCellEvent event);
    void signalWindowMouseEvent(uint window, int type, QPoint point, int value1, int value2);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void slotsCellEvent(VideoCellWidget::VideoCellEvent event);
    void slotCellMouseEvent(int type, QPoint point, int value1, int value2);
    void slotsCellPopup(QPoint globalPos, QString text);
    void slotsCellMouseRelease(QPoint globalPos);
    void slotsCellMousePress();

private:
    // The window's cell, made on first use with the switches set so far: the cells of the
    // shown page at once, the others one a turn after the page first shows. Each is some forty
    // widgets, and every one of them is polished at the first show and told of every modal
    // dialog that opens and closes.
    VideoCellWidget* cellAt(int window);
    void relayout();
    // Gives the next cell without one its video window, then comes back on a later turn of the
    // event loop for the one after, until every cell has one.
    void createNextVideoWindow();
    // Hides the grid, lays the page out, shows it and announces the layout and page.
    void showLayout();
    void moveFocusFrame(int window);
    int senderWindow() const;
    int usedCellCount() const;

    Ui::VideoPageWidget* m_ui;
    VideoCellWidget* m_cells[kWindowCount] = {};
    // The switches of all cells, for the cells made after them.
    std::optional<bool> m_locked;
    std::optional<bool> m_fishEye;
    std::optional<bool> m_zoom;
    std::optional<bool> m_draggable;
    std::optional<bool> m_nameVisible;
    std::optional<int> m_fishEyeCursor;
    QDialog* m_tipPopup = nullptr;
    QLabel* m_tipLabel = nullptr;
    int m_draggedWindow = -1;
    int m_layoutIndex = 1;
    int m_savedLayout = -1;
    int m_page = 0;
    int m_focusWindow = 0;
    bool m_fullScreen = false;
    // Made when full screen first ends (see the source).
    QList<QWidget*> m_placeholders;
};
