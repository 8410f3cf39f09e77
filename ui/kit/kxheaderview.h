#pragma once

#include <QFont>
#include <QHeaderView>
#include <QList>
#include <QMap>
#include <QRect>

class QCheckBox;

// The header of the kit's check-box lists: the check column shows a three-state select-all box
// (painted states 8 none, 16 some, 32 all), and chosen columns show a sort arrow after their
// text that cycles none → up → down on each click. A press on the check column toggles the
// flag that the next press toggles again and announces it; the model's state only repaints
// the box (setCheckEx(int)), so the two can disagree until the user clicks twice.
class KXHeaderView : public QHeaderView {
    Q_OBJECT

public:
    // Sort states of an arrow.
    enum SortState { kSortNone = 0, kSortUp = 1, kSortDown = 2 };

    KXHeaderView(int checkColumn, Qt::Orientation orientation, QWidget* parent = nullptr);

    void setCheckBoxLeft(int x);
    void setSortColumns(const QList<int>& columns);
    // The painted state of the box.
    int checkState() const;
    // What a press on the check column does.
    void toggleCheck();

public slots:
    void setCheckEx(bool bCheck);
    void setCheckEx(int iCheckStatus);

signals:
    void signalStateChanged(bool);
    void signalSortClicked(int, int);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    bool m_checked = false;
    int m_checkState = 0;
    int m_checkBoxLeft = 12;
    int m_checkColumn = 0;
    QCheckBox* m_checkBox = nullptr;
    QMap<int, int> m_sortStates;
    QFont m_measureFont;
    // Filled while painting: a section's arrow can be hit only once it has been drawn.
    mutable QMap<int, QRect> m_sortRects;
    QList<int> m_sortColumns;
};
