#pragma once

#include <QPushButton>

// One cell of the calendar popup (a day, a month or a year). Its look follows its flags:
// disabled grey, selected white on blue, today blue text; a marked enabled day gets a dot.
class KXCalendarButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int kMarkSize = 4;

    explicit KXCalendarButton(QWidget* parent);

    // Empty text, disabled, today and selected cleared; the mark is kept (a disabled cell
    // never shows it).
    void reset();
    void setDayEnabled(bool enabled);
    void setMarked(bool marked);
    void setSelected(bool selected);
    void setToday(bool today);

    bool isMarked() const { return m_marked; }
    bool isSelected() const { return m_selected; }
    bool isToday() const { return m_today; }
    // The style sheet of the cell's current state.
    QString stateStyleSheet() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    bool m_today = false;
    bool m_marked = false;
    bool m_selected = false;
};
