#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include "ui/kit/ikxcalendardelegate.h"

class KXCalendarDialog;

namespace Ui {
class KXDateEdit;
}

// A "yyyy-M-d" date edit with a calendar button on its right. It can be cleared: it then shows
// nothing and gives an invalid date until a date is picked or set.
class KXDateEdit : public QWidget {
    Q_OBJECT

public:
    explicit KXDateEdit(QWidget* parent);
    ~KXDateEdit() override;

    QDate date() const;
    void clear();
    void restoreDateText();
    void setDate(QDate date);
    QDate maximumDate() const;
    QDate minimumDate() const;
    void setButtonStyleSheet(QString styleSheet);
    void setCalendarDelegate(IKXCalendarDelegate* delegate);
    void refreshCalendar();

    bool isCleared() const { return m_cleared; }
    KXCalendarDialog* calendar() const { return m_calendar; }

signals:
    void signalSelectedDateChanged(QDate date);
    void signalCalendarMonthChanged(int iYear, int iMonth);

public slots:
    void slotDateSelectButtonClicked();
    void slotCalendarDateSelectedChange();
    void slotDateEditChange(QDate date);
    void slotCalendarMonthChanged(int year, int month);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    class QLineEdit* innerLineEdit() const;

    Ui::KXDateEdit* m_ui;
    bool m_cleared = false;
    KXCalendarDialog* m_calendar = nullptr;
};
