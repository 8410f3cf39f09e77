#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace Ui {
class ZorvaPerformancePopupDialog;
}

// The small frameless box under the title bar's CPU button: the whole computer's processor and
// memory usage as percentages and bars. It only shows what it is given; the main window creates,
// places, refreshes and deletes it. GUI thread only.
class ZorvaPerformancePopupDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 134;
    // From this usage on a bar turns red.
    static constexpr int kHighUsage = 90;

    explicit ZorvaPerformancePopupDialog(QWidget* parent);
    ~ZorvaPerformancePopupDialog() override;

    // Percentages 0 to 100.
    void setUsage(int cpu, int memory);

    QLabel* cpuLabel() const;
    QLabel* memoryLabel() const;
    QProgressBar* cpuBar() const;
    QProgressBar* memoryBar() const;

private:
    Ui::ZorvaPerformancePopupDialog* m_ui;
};
