#pragma once

#include <QWidget>

#include "ui/kit/kxtimelinedevicerow.h"

class KXTimelineWidget;
class KXTimescaleView;
class QScrollArea;
class QScrollBar;

// The day timeline strip of playback: the ruler on top, the timeline's rows in a vertically
// scrolling area and the horizontal bar that pans the zoomed day at the bottom. It keeps no
// timeline state of its own; its operations forward to the timeline and it relays the
// timeline's signals under its own names. GUI thread only.
class PlaybackTimeWidget : public QWidget {
    Q_OBJECT

public:
    explicit PlaybackTimeWidget(QWidget* parent = nullptr);

    void addRow(const KXTimelineDeviceRow& row);
    void clearRows();
    void removeRow(const char* deviceId);
    // The last row with that key into out; out stays as it was when no row has the key.
    void getRow(const char* deviceId, KXTimelineDeviceRow& out) const;
    void selectRow(const char* deviceId);
    void setCurrentTime(qlonglong time, const char* deviceId);
    qlonglong currentTime() const;
    void setDate(const QDateTime& date);
    void setEditStart(qlonglong time);
    void setEditEnd(qlonglong time);
    void updateScrollRange();
    void setSelectionVisible(bool visible);
    void setRecordTypeFilter(int filter);
    // Forwards, then shrinks the rows' area to the one row of edit mode, without a vertical bar,
    // with the horizontal bar right under it.
    void setEditMode(bool editMode);

    KXTimelineWidget* timeline() const { return m_timeline; }
    KXTimescaleView* timescale() const { return m_timescale; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QScrollBar* horizontalBar() const { return m_horizontalBar; }

signals:
    void signalTimelineSeekTo(qlonglong llTime);
    void signalEditTimeSeekTo(qlonglong llStartTime, qlonglong llEndTime);
    void signalCurrentSelectTimeline(QString strDeviceID);

public slots:
    void slotHorSliderValueChanged(int iValue);
    void slotVericalScrollbarValueChange(int iIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXTimescaleView* m_timescale = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_contents = nullptr;
    KXTimelineWidget* m_timeline = nullptr;
    QScrollBar* m_horizontalBar = nullptr;
};
