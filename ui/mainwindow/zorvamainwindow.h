#pragma once

#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QStringList>

#include "ui/kit/zorvatabbuttonwidget.h"

namespace Ui {
class ZorvaMainWindowClass;
}

// The client's only top-level window: frameless, drawn by the client, with its title bar, tab
// bar and the stack of the four pages. A drag on its passive areas moves it, a drag on its
// 8-pixel edge bands resizes it.
class ZorvaMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Edge regions of hitTestEdge.
    enum Edge {
        kEdgeNone = 0,
        kEdgeTop = 1,
        kEdgeBottom = 2,
        kEdgeLeft = 3,
        kEdgeRight = 4,
        kEdgeTopLeft = 5,
        kEdgeTopRight = 6,
        kEdgeBottomLeft = 7,
        kEdgeBottomRight = 8,
    };
    static constexpr int kEdgeBand = 8;
    static constexpr int kTabCount = 4;

    explicit ZorvaMainWindow(QWidget* parent = nullptr);
    ~ZorvaMainWindow() override;

    void initTabButtons();
    // The edge region of a global point over the frame rectangle.
    int hitTestEdge(const QPoint& globalPos) const;
    // The region of a frame rectangle (left, top, width, height) for a point: the table of
    // hitTestEdge, also for frames that are not this window's.
    static int hitTestEdge(const QRect& frame, const QPoint& globalPos);
    // The geometry that a drag by delta from region `region` of `start` gives, kept at least
    // `minimum` in size with the opposite edges fixed (region 0 moves the whole frame).
    static QRect dragGeometry(const QRect& start, int region, const QPoint& delta,
                              const QSize& minimum);
    // The cursor of the edge region under a global point.
    void setEdgeCursor(const QPoint& globalPos);
    void refreshTourTabVisibility();
    void closePreviewFishEye();

    ZorvaTabButtonWidget* tabButtonWidget() const;
    int currentPage() const;
    QMap<int, ZorvaTabInfo>& tabs() { return m_tabs; }

public slots:
    // Closes the window and ends the event loop.
    bool close();
    void slotTabButtonClick(int index);
    void slotCloseButtonClick();
    void slotMaxButtonClick();
    void slotRestoreButtonClick();
    void slotAutoLogin();
    void slotMemoryReachLimit();
    void slotUserAccountLogout();
    void slotUserAccountLogin(QString strTitle, QString strTips, bool bLoadList);
    void slotSetPreviewTourRoundMode(bool on);
    void slotStartGroupTour(QStringList listDevId, int iWinNum, int iInterval);
    void slotBackToTourGroupTab();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Ui::ZorvaMainWindowClass* m_ui;
    // The drag in progress: its region (-1 none), where the press was and the frame then.
    int m_dragRegion = -1;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
    QMap<int, ZorvaTabInfo> m_tabs;
};
