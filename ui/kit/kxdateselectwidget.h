#pragma once

#include <QDate>
#include <QWidget>

#include "ui/kit/kxcalendardialog.h"

namespace Ui {
class KXDateSelectWidget;
}

// Three small fields (year, month, day) and a calendar button. Typed dates are validated and
// clamped, Up, Down and the wheel step the focused field, and leaving the widget restores the
// fields from the stored date. The popup can carry a delegate that marks the days with
// recordings.
class KXDateSelectWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFirstYear = 2000;
    static constexpr int kLastYear = 2036;

    explicit KXDateSelectWidget(QWidget* parent);
    ~KXDateSelectWidget() override;

    // Not validated: can be invalid (day 31 after the month stepped to April).
    QDate selectedDate() const { return QDate(m_year, m_month, m_day); }
    // Stores and shows the three numbers as they are.
    void setDate(int year, int month, int day);
    void setCalendarDelegate(IKXCalendarDelegate* delegate);
    void refreshCalendar();
    KXCalendarDialog* calendar() { return &m_calendar; }

signals:
    // Declared for owners; no path of the widget emits it (they read selectedDate).
    void signalSelectedDateChanged(QDate date);
    void signalCalendarMonthChanged(int iYear, int iMonth);

public slots:
    void slotDateSelectButtonClicked();
    void slotCalendarDateSelected();
    void slotCalendarMonthChanged(int year, int month);
    void slotYearLineEditTextChanged();
    void slotMonthLineEditTextChanged();
    void slotDayLineEditTextChanged();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum Field { kYear, kMonth, kDay };
    void stepUp();
    void stepDown();
    void step(int delta);
    void resetToToday();
    void readFields();
    void clampDay();
    void clampMonth();
    void clampYear();
    bool isFieldDateValid() const;
    void refreshFields();
    void fieldEdited(Field field);
    class QLineEdit* fieldEdit(Field field) const;

    Ui::KXDateSelectWidget* m_ui;
    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
    KXCalendarDialog m_calendar;
};
