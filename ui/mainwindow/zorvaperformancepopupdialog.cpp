/*
 * Fills a small form with two usage readings: each goes through one helper that sets a label's
 * text, a bar's value and the bar's colour.
 */
#include "ui/mainwindow/zorvaperformancepopupdialog.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/mainwindow/ui_zorvaperformancepopupdialog.h"

namespace {

const char* const kNormalBarStyle =
    "QProgressBar {       background-color: #EBEBEB;      border-radius: 3px; } "
    "QProgressBar::chunk {       background-color:#1785E6;       border-radius: 3px; }";
const char* const kHighBarStyle =
    "QProgressBar {background-color: #EBEBEB;border-radius: 3px;}"
    "QProgressBar::chunk {background-color:#EB5E54;border-radius: 3px;}";

void showUsage(QLabel* label, QProgressBar* bar, int value) {
    // Only "%1" is a placeholder; the last "%" stays as text, so 42 gives "42%".
    label->setText(QStringLiteral("%1%").arg(value));
    // QProgressBar ignores a value outside its range, while the label would still show it.
    bar->setValue(value);
    // Set on every call, so a bar that turned red at 90 goes back to blue at 89.
    bar->setStyleSheet(QString::fromLatin1(
        value < ZorvaPerformancePopupDialog::kHighUsage ? kNormalBarStyle : kHighBarStyle));
}

}  // namespace

ZorvaPerformancePopupDialog::ZorvaPerformancePopupDialog(QWidget* parent)
    : QDialog(parent), m_ui(new Ui::ZorvaPerformancePopupDialog) {
    m_ui->setupUi(this);
}

ZorvaPerformancePopupDialog::~ZorvaPerformancePopupDialog() {
    // Frees only the struct of pointers; the widgets are the dialog's children and go with it.
    delete m_ui;
}

void ZorvaPerformancePopupDialog::setUsage(int cpu, int memory) {
    showUsage(m_ui->labelCPU, m_ui->barCPU, cpu);
    showUsage(m_ui->labelRAM, m_ui->barRAM, memory);
}

// The dialog keeps ownership of the returned widget, as with the getters below.
QLabel* ZorvaPerformancePopupDialog::cpuLabel() const {
    return m_ui->labelCPU;
}

QLabel* ZorvaPerformancePopupDialog::memoryLabel() const {
    return m_ui->labelRAM;
}

QProgressBar* ZorvaPerformancePopupDialog::cpuBar() const {
    return m_ui->barCPU;
}

QProgressBar* ZorvaPerformancePopupDialog::memoryBar() const {
    return m_ui->barRAM;
}
