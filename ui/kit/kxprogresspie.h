#pragma once

#include <QColor>
#include <QWidget>

// A round progress indicator: a disc with a pie of the part done.
class KXProgressPie : public QWidget {
    Q_OBJECT

public:
    explicit KXProgressPie(QWidget* parent);

    // Stored without a repaint.
    void setRange(double min, double max);
    void setProgress(double value);
    void setColors(const QColor& disc, const QColor& progress, const QColor& remainder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_value = 0.0;
    QColor m_disc = QColor(0x66, 0x66, 0x66);
    QColor m_progress = QColor(0x66, 0x66, 0x66);
    QColor m_remainder = QColor(0xE6, 0xE6, 0xE6);
};
