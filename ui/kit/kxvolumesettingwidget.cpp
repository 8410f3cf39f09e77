#include "ui/kit/kxvolumesettingwidget.h"

#include <QEvent>

#include "ui/kit/ui_kxvolumesettingwidget.h"

KXVolumeSettingWidget::KXVolumeSettingWidget(QWidget* parent)
    : QWidget(parent), m_ui(new Ui::KXVolumeSettingWidget) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    connect(m_ui->checkBoxVolume, &QCheckBox::clicked, this,
            &KXVolumeSettingWidget::slotCheckBoxVolumeClick);
    connect(m_ui->horizontalSliderVolume, &QSlider::valueChanged, this,
            &KXVolumeSettingWidget::slotSliderValueChanged);
}

KXVolumeSettingWidget::~KXVolumeSettingWidget() {
    delete m_ui;
}

void KXVolumeSettingWidget::setVolume(int volume) {
    m_ui->horizontalSliderVolume->setValue(volume);
    // The slider holds a volume outside 0 to 10 at its nearest end; the box follows what the
    // slider holds, so a negative volume still shows as muted.
    m_ui->checkBoxVolume->setChecked(m_ui->horizontalSliderVolume->value() == 0);
}

void KXVolumeSettingWidget::showAndActivate() {
    show();
    raise();
    activateWindow();
}

void KXVolumeSettingWidget::slotCheckBoxVolumeClick(bool bChecked) {
    if (bChecked) {
        m_savedVolume = m_ui->horizontalSliderVolume->value();
        m_ui->horizontalSliderVolume->setValue(0);
    } else {
        m_ui->horizontalSliderVolume->setValue(m_savedVolume);
    }
}

void KXVolumeSettingWidget::slotSliderValueChanged(int iValue) {
    m_ui->checkBoxVolume->setChecked(iValue == 0);
    emit signalVolumeChanged(m_ui->horizontalSliderVolume->value());
}

bool KXVolumeSettingWidget::event(QEvent* event) {
    // A click anywhere else takes the activation away: the popup closes like a menu.
    if (event->type() == QEvent::WindowDeactivate) {
        hide();
    }
    return QWidget::event(event);
}

void KXVolumeSettingWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void KXVolumeSettingWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
}
