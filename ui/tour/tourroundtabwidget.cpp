#include "ui/tour/tourroundtabwidget.h"

TourRoundTabWidget::TourRoundTabWidget(QWidget* parent) : QWidget(parent) {}

void TourRoundTabWidget::refreshTourGroupList() {}
