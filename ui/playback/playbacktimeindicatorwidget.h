#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QWidget>

class QCheckBox;

// The hour column beside the cloud event list: a thin line with one marker per hour, placed by
// the first row of that hour. Outside batch editing the markers are disabled dots; in batch
// editing they are check boxes that select or clear every event of their hour.
class PlaybackTimeIndicatorWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHourCount = 24;

    explicit PlaybackTimeIndicatorWidget(QWidget* parent = nullptr);

    void setHours(const QSet<int>& hours);
    // Hides every box, then shows the listed hours' boxes at (13, y + 9). Hours outside 0..23
    // have no box and are passed over.
    void showHours(const QMap<int, int>& hourTops);
    void setAllEnabled(bool enabled);
    void setAllChecked(bool checked);
    // An hour outside 0..23 has no box and is ignored.
    void setHourChecked(int hour, bool checked);
    // False for an empty set of hours, whatever the boxes show.
    bool isAllHoursChecked() const;

signals:
    void signalSetRecordCheckedInHour(int iHour, bool bChecked);

private slots:
    void slotCheckboxClicked(bool bChecked);

private:
    QList<QCheckBox*> m_hourBoxes;
    QSet<int> m_hours;
};
