#pragma once

#include <QHeaderView>
#include <QRect>

class QCheckBox;

// The added list's header, with a check-all box in section 0: state 0 none, 1 some, 2 all.
// GUI thread only.
class ZorvaTourGroupDetailHeaderView : public QHeaderView {
    Q_OBJECT

public:
    ZorvaTourGroupDetailHeaderView(Qt::Orientation orientation, QWidget* view);

    void initSections();
    int checkState() const { return m_state; }
    QRect checkBoxRect() const { return m_checkRect; }

public slots:
    void slotCheckboxStatusChanged(int iStatus);

signals:
    void signalCheckChange(int);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    mutable QRect m_checkRect;
    QCheckBox* m_checkBox;
    int m_state = 0;
};
