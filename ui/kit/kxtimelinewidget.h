#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "ui/kit/kxtimelinedevicerow.h"
#include "ui/kit/kxtimelinesection.h"

class KXTimescaleView;
class QLabel;
class QPainter;
class QScrollBar;

// The painted day timeline of playback: one 24-px row per device with its recording sections
// and red play cursor, a "play time" popover at the selected row's cursor and, in edit mode, a
// clip range between two draggable handles. The axis is one day of 86,400 s whatever the local
// day's length; an external horizontal scroll bar (shared with the ruler above) holds the zoom:
// page step = the time area's width, page step + maximum = the whole day. The host owns the
// ruler and the bar and must set the bar before the widget paints or converts. GUI thread only.
class KXTimelineWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 24;
    static constexpr int kLabelWidth = 144;
    static constexpr int kRightMargin = 30;
    static constexpr int kEditRightMargin = 16;
    static constexpr int kHostScrollBarWidth = 14;
    static constexpr int kHandleReach = 4;
    static constexpr qint64 kDaySeconds = 86400;

    explicit KXTimelineWidget(QWidget* parent = nullptr);

    void setTimescaleView(KXTimescaleView* view);
    void setScrollBar(QScrollBar* scrollBar);

    void addRow(const KXTimelineDeviceRow& row);
    void clearRows();
    void removeRow(const char* deviceId);
    void findRow(const char* deviceId, KXTimelineDeviceRow& out) const;
    void selectRow(const char* deviceId);
    void setRows(const QList<KXTimelineDeviceRow>& rows);

    void setCurrentTime(qlonglong time, const char* deviceId);
    qlonglong currentTime() const { return m_currentTime; }
    void setDate(const QDateTime& date) { m_date = date; }
    void setEditStart(qlonglong time);
    void setEditEnd(qlonglong time);
    void updateScrollRange();

    void setEditMode(bool editMode);
    // The width of the host's vertical scroll bar beside the timeline, which the ruler spans
    // too (kHostScrollBarWidth until the host says otherwise). A ruler wider than the host's
    // own width makes the host's layout wider, which widens the timeline and the ruler again.
    void setHostScrollBarWidth(int width);
    int hostScrollBarWidth() const { return m_hostScrollBarWidth; }
    void setHighlightSelectedRow(bool highlight) { m_highlightSelectedRow = highlight; }
    void setRecordTypeFilter(int filter);
    void setTypeColor(int type, const QColor& color) { m_typeColors[type] = color; }
    QColor sectionColor(const KXTimelineSection& section) const;
    void setHover(bool hover);
    void adjustHeight();

    static QString elideName(const QString& name);
    static int zoomLevelForRatio(double ratio);

    // Conversions between times (seconds since 1970) and widget x.
    float timeToX(qlonglong time) const;
    qlonglong xToTime(float x) const;
    int timeToScrollValue(qlonglong time, int offset) const;
    // The bar of a section on row i; empty when none of it is in view.
    QRectF sectionRect(const KXTimelineSection& section, int row) const;

    int rowCount() const { return m_rows.size(); }
    int selectedRow() const { return m_selectedRow; }
    int rightMargin() const { return m_rightMargin; }
    int dragMode() const { return m_dragMode; }
    bool isEditMode() const { return m_editMode; }
    bool isHover() const { return m_hover; }
    qlonglong editStart() const { return m_editStart; }
    qlonglong editEnd() const { return m_editEnd; }
    qlonglong hoverTime() const { return m_hoverTime; }
    QLabel* popover() const { return m_popover; }

signals:
    void signalCurrentTimeSeekTo(qlonglong llTime);
    void signalEditTimeSeekTo(qlonglong llStartTime, qlonglong llEndTime);
    void signalCurrentDeviceIndex(int iIndex);
    void signalCurrentSelectIndex(QString strDeviceID);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int scrollValue() const;
    int pageStep() const;
    int scrollMaximum() const;
    float scale() const;
    int timeAreaRight() const { return width() - m_rightMargin; }
    QDate shownDay() const;
    void rescaleToWidth();
    void setRulerHover(bool hover);
    void hidePopoverOutOfSight();

    void drawRowSeparators(QPainter& painter);
    void drawSelectedRow(QPainter& painter);
    void drawRows(QPainter& painter);
    void drawSections(QPainter& painter, int row);
    void drawPlayCursors(QPainter& painter);
    void drawEditRange(QPainter& painter);
    void drawHoverLine(QPainter& painter);
    void drawHoverRow(QPainter& painter);

    QList<KXTimelineDeviceRow> m_rows;
    QMap<QString, qint64> m_rowTimes;
    QMap<int, QColor> m_typeColors;
    qint64 m_currentTime = 0;
    qint64 m_hoverTime = -1;
    qint64 m_editStart = -1;
    qint64 m_editEnd = -1;
    int m_rightMargin = kRightMargin;
    int m_hostScrollBarWidth = kHostScrollBarWidth;
    int m_firstHeight = -1;
    int m_selectedRow = 0;
    int m_dragMode = 0;
    int m_recordTypeFilter = 3;
    // Wheel deltas below one notch (touchpads) wait here until they make a whole notch.
    int m_wheelRemainder = 0;
    KXTimescaleView* m_ruler = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    QDateTime m_date;
    bool m_highlightSelectedRow = true;
    bool m_pressed = false;
    bool m_editMode = false;
    bool m_hover = false;
    QLabel* m_popover = nullptr;
};
