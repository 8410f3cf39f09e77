/*
 * Frames one exchangeable content with a title bar and buttons, and turns clicks and keys into
 * codes. The button slots only emit signalSimulateClick; the content answers, at once or later,
 * with signalSimulateDone, and slotSimulateDone then ends the dialog with that code. With no
 * content set, nothing here answers a click, so the dialog stays open. The content also leads the
 * size: sizeHint returns its size, and its signalAdjustSize ends in adjustSize.
 */
#include "ui/kit/kxtitlestyledialog.h"

#include <QKeyEvent>

#include "ui/kit/kxprogressdialog.h"
#include "ui/kit/kxtitleabstractwidget.h"
#include "ui/kit/ui_kxtitlestyledialog.h"

namespace {
// Where the content goes in the dialog's layout: between the title bar and the button bar.
constexpr int kContentIndex = 3;
}  // namespace

KXTitleStyleDialog::KXTitleStyleDialog(QWidget* parent)
    : KXBaseDialog(parent), m_ui(new Ui::KXTitleStyleDialog) {
    // Comes before setupUi, whose uic-generated code names the dialog only if it has no name yet.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("KXTitleStyleDialog"));
    }
    m_ui->setupUi(this);
    setFramelessWindow();
    setShadowEffect();
    // The overlay exists from the start, so a later initLoadingMovie keeps this one.
    initLoadingMovie(QString());
    m_ui->btnReturn->hide();
    connect(m_ui->btnOK, &QPushButton::clicked, this, &KXTitleStyleDialog::slotButtonOKClick);
    connect(m_ui->btnExit, &QPushButton::clicked, this, &KXTitleStyleDialog::slotButtonExitClick);
    connect(m_ui->btnCancel, &QPushButton::clicked, this,
            &KXTitleStyleDialog::slotButtonCancelClick);
    // Shares the Cancel slot, so the return button also gives code 0 and the result does not tell
    // the two apart.
    connect(m_ui->btnReturn, &QPushButton::clicked, this,
            &KXTitleStyleDialog::slotButtonCancelClick);
}

KXTitleStyleDialog::~KXTitleStyleDialog() {
    // Frees only the struct of pointers; the widgets it points to are children of the dialog and
    // go with it.
    delete m_ui;
}

void KXTitleStyleDialog::setContentWidget(KXTitleAbstractWidget* content) {
    // Without these disconnects a replaced content could still close or resize the dialog and
    // would still receive its clicks.
    if (m_content != nullptr) {
        disconnect(m_content, &KXTitleAbstractWidget::signalSimulateDone, this,
                   &KXTitleStyleDialog::slotSimulateDone);
        disconnect(m_content, &KXTitleAbstractWidget::signalAdjustSize, this,
                   &KXTitleStyleDialog::slotAdjustSize);
        disconnect(this, &KXTitleStyleDialog::signalSimulateClick, m_content,
                   &KXTitleAbstractWidget::slotSimulateClick);
        m_ui->dialogLayout->removeWidget(m_content);
        m_content->hide();
    }
    // Set before adjustSize runs, because sizeHint reads it; with null the size falls back to
    // QDialog's own hint.
    m_content = content;
    if (m_content == nullptr) {
        adjustSize();
        return;
    }
    m_content->setTitleDialog(this);
    m_ui->dialogLayout->insertWidget(kContentIndex, m_content);
    adjustSize();
    connect(m_content, &KXTitleAbstractWidget::signalSimulateDone, this,
            &KXTitleStyleDialog::slotSimulateDone);
    connect(m_content, &KXTitleAbstractWidget::signalAdjustSize, this,
            &KXTitleStyleDialog::slotAdjustSize);
    connect(this, &KXTitleStyleDialog::signalSimulateClick, m_content,
            &KXTitleAbstractWidget::slotSimulateClick);
}

void KXTitleStyleDialog::setButtonVisible(bool ok, bool cancel) {
    m_ui->btnOK->setVisible(ok);
    m_ui->btnCancel->setVisible(cancel);
    // Takes the whole bar away once both buttons are off, so no empty strip remains.
    m_ui->actionWidget->setVisible(ok || cancel);
}

void KXTitleStyleDialog::setButtonTexts(QString ok, QString cancel) {
    m_ui->btnOK->setText(ok);
    m_ui->btnCancel->setText(cancel);
}

void KXTitleStyleDialog::setButtonStyleSheets(QString ok, QString cancel) {
    if (!ok.isEmpty()) {
        m_ui->btnOK->setStyleSheet(ok);
    }
    if (!cancel.isEmpty()) {
        m_ui->btnCancel->setStyleSheet(cancel);
    }
}

void KXTitleStyleDialog::setTitle(QString title) {
    m_ui->labelTitle->setText(title);
}

void KXTitleStyleDialog::setTitleStyleSheet(QString styleSheet) {
    m_ui->titleWidget->setStyleSheet(styleSheet);
    m_ui->labelTitle->setStyleSheet(styleSheet);
}

void KXTitleStyleDialog::setCloseButtonVisible(bool visible) {
    m_ui->btnExit->setVisible(visible);
}

void KXTitleStyleDialog::setCloseButtonStyle(QString styleSheet, QSize size) {
    m_ui->btnExit->setStyleSheet(styleSheet);
    m_ui->btnExit->setFixedSize(size);
}

void KXTitleStyleDialog::setReturnButtonVisible(bool visible) {
    m_ui->btnReturn->setVisible(visible);
}

void KXTitleStyleDialog::setTitleBarVisible(bool visible) {
    m_ui->titleWidget->setVisible(visible);
}

void KXTitleStyleDialog::setReturnButtonStyleSheet(QString styleSheet) {
    m_ui->btnReturn->setStyleSheet(styleSheet);
}

void KXTitleStyleDialog::setReturnButtonText(QString text) {
    m_ui->btnReturn->setText(text);
}

QSize KXTitleStyleDialog::sizeHint() const {
    // This is the content's current size, not its hint: a content has to resize itself before it
    // emits signalAdjustSize for the dialog to follow.
    return m_content != nullptr ? m_content->size() : QDialog::sizeHint();
}

void KXTitleStyleDialog::slotSimulateDone(int code) {
    done(code);
}

void KXTitleStyleDialog::slotButtonOKClick() {
    emit signalSimulateClick(kOk);
}

void KXTitleStyleDialog::slotButtonExitClick() {
    emit signalSimulateClick(kExit);
}

void KXTitleStyleDialog::slotButtonCancelClick() {
    emit signalSimulateClick(kCancel);
}

void KXTitleStyleDialog::slotAdjustSize() {
    adjustSize();
}

void KXTitleStyleDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, m_ui->titleWidget, event, winId());
}

void KXTitleStyleDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
            // isVisibleTo asks about the button itself, whether or not the dialog is on screen.
            // After setButtonVisible(false, true) Enter does nothing; it does not fall back to
            // Cancel.
            if (m_ui->btnOK->isVisibleTo(this)) {
                slotButtonOKClick();
            }
            break;
        case Qt::Key_Escape:
            // Does not look at btnExit, so Escape still sends code 2 after
            // setCloseButtonVisible(false).
            slotButtonExitClick();
            break;
        default:
            // Dropped: QDialog's own Escape and default-button handling must not run.
            break;
    }
}

void KXTitleStyleDialog::resizeEvent(QResizeEvent* event) {
    KXBaseDialog::resizeEvent(event);
    QWidget* bar = m_ui->titleWidget;
    // Fits the label to its present text and style first, since the centring below uses its
    // height.
    m_ui->labelTitle->adjustSize();
    m_ui->labelTitle->move(24, (bar->height() - m_ui->labelTitle->height()) / 2);
    m_ui->btnReturn->move(8, (bar->height() - m_ui->btnReturn->height()) / 2);
    // Keeps the button 8 pixels from the right end, centred vertically: in a bar of 400 by 40 a
    // button of 24 by 24 lands at x = 400 - 24 - 8 = 368, y = (40 - 24) / 2 = 8.
    m_ui->btnExit->move(bar->width() - m_ui->btnExit->width() - 8,
                        (bar->height() - m_ui->btnExit->height()) / 2);
}
