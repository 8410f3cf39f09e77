#pragma once

#include <QDate>
#include <QDialog>
#include <QVector>

#include "ui/kit/ikxcalendardelegate.h"

class KXCalendarButton;
class QButtonGroup;

namespace Ui {
class KXCalendarDialog;
}

// The kit's date picker: a frameless popup with the days of a month, the months of a year or
// the years of a decade. It never offers a date after today and stops at January 2000. Days
// with recordings get a dot, as the delegate says; on every month shown it announces the month
// and turns its loading button until the owner calls refresh.
class KXCalendarDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFirstYear = 2000;
    static constexpr int kDayCells = 42;
    static constexpr int kMonthCells = 12;
    static constexpr int kYearCells = 10;

    explicit KXCalendarDialog(QWidget* parent);
    ~KXCalendarDialog() override;

    void setDelegate(IKXCalendarDelegate* delegate) { m_delegate = delegate; }
    // The shown and the selected date; drawn at the next show or refresh.
    void setDate(int year, int month, int day);
    // The shown year and month and the last picked day.
    void getDate(int& year, int& month, int& day) const;
    void popup();
    // Redraws the day page and stops the loading button; nothing on the other pages.
    void refresh();
    void setLoading(bool loading);

    // Today as the popup knows it: the local date of the wall clock, taken at construction and
    // at each show.
    static QDate currentDate();
    QDate today() const { return m_today; }
    KXCalendarButton* dayCell(int index) const { return m_dayCells.value(index); }
    KXCalendarButton* monthCell(int index) const { return m_monthCells.value(index); }
    KXCalendarButton* yearCell(int index) const { return m_yearCells.value(index); }
    int currentPage() const;

signals:
    void signalDateSelected();
    void signalMonthChanged(int iYear, int iMonth);

public slots:
    void slotPreMonthButtonClick();
    void slotNextMonthButtonClick();
    void slotTodayButtonClick();
    void slotChangeToMonthButtonClick();
    void slotPreYearButtonClick();
    void slotNextYearButtonClick();
    void slotTenYearButtonClick();
    void slotPreTenYearButtonClick();
    void slotNextTenYearButtonClick();
    void slotDayButtonClick();
    void slotMonthButtonClick(int id);
    void slotYearButtonClick();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void initCalendarButtons();
    void updateDayPage();
    void updateMonthPage();
    void updateYearPage();
    void startLoading();
    void stopLoading();
    // After a month change: the day page, the loading button and the signal.
    void monthChanged();

    Ui::KXCalendarDialog* m_ui;
    int m_showYear = 0;
    int m_showMonth = 0;
    int m_showDay = 0;
    int m_selectYear = 0;
    int m_selectMonth = 0;
    int m_selectDay = 0;
    QDate m_today;
    IKXCalendarDelegate* m_delegate = nullptr;
    QVector<KXCalendarButton*> m_dayCells;
    QVector<KXCalendarButton*> m_monthCells;
    QVector<KXCalendarButton*> m_yearCells;
    QButtonGroup* m_monthGroup = nullptr;
};
