/*
 * Fills a form with an icon chosen by kind, a main text and a detail, and lets the owner restyle
 * both labels.
 */
#include "ui/kit/kxwarningwidget.h"

#include <QPixmap>

#include "ui/kit/ui_kxwarningwidget.h"

KXWarningWidget::KXWarningWidget(QWidget* owner, int kind) : m_ui(new Ui::KXWarningWidget) {
    (void)owner;
    m_ui->setupUi(this);
    // kNoIcon (3) has no case in iconPath, so the error image is loaded for it as well; hiding the
    // label below is what keeps that image off the screen.
    m_ui->labelImage->setPixmap(QPixmap(iconPath(kind)));
    if (kind == kNoIcon) {
        m_ui->labelImage->hide();
    }
}

KXWarningWidget::~KXWarningWidget() {
    delete m_ui;
}

QString KXWarningWidget::iconPath(int kind) {
    switch (kind) {
        case kWarning:
            return QStringLiteral(":/ZorvaUtility/Resources/warning_max.png");
        case kSuccess:
            return QStringLiteral(":/ZorvaUtility/Resources/success_max.png");
        default:
            return QStringLiteral(":/ZorvaUtility/Resources/error_max.png");
    }
}

void KXWarningWidget::setTexts(QString text, QString detail) {
    m_ui->labelMainContent->setText(text);
    m_ui->labelMinorContent->setText(detail);
    m_ui->labelMainContent->adjustSize();
    m_ui->labelMinorContent->adjustSize();
    adjustSize();
}

void KXWarningWidget::setStyleSheets(QString textStyle, QString detailStyle) {
    // An empty style is skipped because setStyleSheet with an empty string would wipe the label's
    // present style.
    if (!textStyle.isEmpty()) {
        m_ui->labelMainContent->setStyleSheet(textStyle);
    }
    if (!detailStyle.isEmpty()) {
        m_ui->labelMinorContent->setStyleSheet(detailStyle);
    }
}
