#pragma once

#include <QStringList>
#include <QWidget>

// Page 2 of the main window: tour groups.
class TourRoundTabWidget : public QWidget {
    Q_OBJECT

public:
    explicit TourRoundTabWidget(QWidget* parent = nullptr);

    void refreshTourGroupList();

signals:
    void signalStartGroupTour(QStringList listDevId, int iWinNum, int iInterval);
};
