#pragma once

#include <QMap>
#include <QRect>
#include <QString>
#include <QWidget>

// One tab of the main window's tab bar; the main window owns the map of them.
struct ZorvaTabInfo {
    int iPageIndex = 0;
    bool bVisible = true;
    QString strActiveIcon;
    QString strNormalIcon;
    QString strTextKey;
};

// The painted row of page tabs: 88x32 boxes side by side, the current one filled #1785E6. It
// works on the owner's map of tabs and reports the tab that became current.
class ZorvaTabButtonWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kTabWidth = 88;
    static constexpr int kTabHeight = 32;

    explicit ZorvaTabButtonWidget(QWidget* parent = nullptr);

    // Keeps the map (not owned) and lays out its visible tabs in key order.
    void setTabs(QMap<int, ZorvaTabInfo>* tabs);
    // Nothing for a tab the map lacks; else writes the flag and lays the bar out again.
    void setTabVisible(int tab, bool visible);
    // Makes the tab current and emits signalCurrentTabPage, also when it already was.
    void setCurrentTab(int tab);
    bool isCurrentTab(int tab) const;

signals:
    void signalCurrentTabPage(int iPageIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QMap<int, QRect> m_hitRects;
    QMap<int, int> m_slots;
    int m_currentTab = 0;
    int m_visibleCount = 0;
    QMap<int, ZorvaTabInfo>* m_tabs = nullptr;
};
