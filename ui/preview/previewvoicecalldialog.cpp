/*
 * Builds a frameless popup with a title bar to drag it by, a level bar, a line of text and a
 * button to hold while speaking. Pressing and releasing that button become
 * signalToggleSpeech(true) and signalToggleSpeech(false); no sound is handled here. The text line
 * is shared: setTip writes it from outside, and the press and release slots overwrite it. Closing
 * deletes the object, so whoever keeps a pointer to it must drop that pointer when the popup
 * closes.
 */
#include "ui/preview/previewvoicecalldialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxvolumeindicatorwidget.h"

namespace {

// base is a path without its ending, to which _normal.png and _hover.png are added, while pressed
// and disabled are complete paths. Passing a complete path as base would name images that do not
// exist.
QString imageButtonStyle(const QString& base, const QString& pressed, const QString& disabled) {
    return QStringLiteral(
               "QPushButton{border:none;background:transparent;image:url(%1_normal.png);}"
               "QPushButton:hover{image:url(%1_hover.png);}"
               "QPushButton:pressed{image:url(%2);}"
               "QPushButton:disabled{image:url(%3);}")
        .arg(base, pressed, disabled);
}

}  // namespace

PreviewVoiceCallDialog::PreviewVoiceCallDialog(QWidget* parent)
    : QWidget(parent), KXAbstractBaseImpl(this) {
    setObjectName(QStringLiteral("PreviewVoiceCall"));
    setWindowTitle(QStringLiteral("PreviewVoiceCall"));
    setFixedSize(200, 186);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("windowWidget"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral(
        "#windowWidget{background:#FFFFFF;border:1px solid #CCCCCC;border-radius:2px;}"));
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Kept as a member because mousePressEvent hands it to the native move as the area to drag by.
    m_title = new QWidget(frame);
    m_title->setObjectName(QStringLiteral("titleWidget"));
    m_title->setFixedSize(200, 32);
    auto* titleRow = new QHBoxLayout(m_title);
    titleRow->setContentsMargins(12, 7, 8, 7);
    auto* title = new QLabel(QStringLiteral("通话"), m_title);
    title->setObjectName(QStringLiteral("labelTitle"));
    title->setStyleSheet(QStringLiteral("color:#333333;font-size:12px;"));
    auto* exit = new QPushButton(m_title);
    exit->setObjectName(QStringLiteral("btnExit"));
    exit->setFixedSize(16, 16);
    exit->setCursor(Qt::PointingHandCursor);
    const QString close = QStringLiteral(":/ZorvaUtility/Resources/statusbar_close");
    exit->setStyleSheet(QStringLiteral("QPushButton{border:none;image:url(%1_normal.png);}"
                                       "QPushButton:hover{image:url(%1_hover.png);}"
                                       "QPushButton:pressed{image:url(%1_press.png);}")
                            .arg(close));
    titleRow->addWidget(title);
    titleRow->addStretch();
    titleRow->addWidget(exit);
    column->addWidget(m_title);

    auto* content = new QWidget(frame);
    content->setObjectName(QStringLiteral("contentWidget"));
    // Title and content fill the window: 32 + 154 = 186. Inside, the margins leave 106, the level,
    // tip and button take 8 + 18 + 48 = 74, and the two stretches share the other 32.
    content->setFixedSize(200, 154);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(1, 24, 1, 24);
    contentColumn->setSpacing(0);
    m_level = new KXVolumeIndicatorWidget(content);
    m_level->setObjectName(QStringLiteral("volumeIndicator"));
    m_level->setFixedSize(160, 8);
    m_level->setStyleSheet(QStringLiteral("background:#D9D9D9;border-radius:4px;"));
    m_tip = new QLabel(QStringLiteral("连线中…"), content);
    m_tip->setObjectName(QStringLiteral("labelTip"));
    m_tip->setFixedHeight(18);
    m_tip->setAlignment(Qt::AlignCenter);
    m_tip->setStyleSheet(QStringLiteral("color:#666666;font-size:12px;"));
    m_talk = new QPushButton(content);
    m_talk->setObjectName(QStringLiteral("btnVoiceCall"));
    m_talk->setFixedSize(48, 48);
    const QString talk = QStringLiteral(":/ZorvaUtility/Resources/ToolBar/talkback_panel");
    m_talk->setStyleSheet(imageButtonStyle(talk, talk + QStringLiteral("_press.png"),
                                           talk + QStringLiteral("_disable.png")));
    contentColumn->addWidget(m_level, 0, Qt::AlignHCenter);
    contentColumn->addStretch();
    contentColumn->addWidget(m_tip);
    contentColumn->addStretch();
    contentColumn->addWidget(m_talk, 0, Qt::AlignHCenter);
    column->addWidget(content);

    // Applies to close() alone; hide() would keep the object alive.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::NonModal);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

    KXVolumeIndicatorStyle style;
    style.kind = KXVolumeIndicatorWidget::kKindBar;
    style.fillColor = QColor(0x17, 0x85, 0xE6);
    // The same grey as the background in the indicator's style sheet above; change the two
    // together.
    style.backColor = QColor(0xD9, 0xD9, 0xD9);
    m_level->setStyle(style);

    // Speech lasts as long as the button is held, so clicked would come too late. Dragging the
    // pointer off the held button also emits released, so speech ends there too.
    connect(m_talk, &QPushButton::pressed, this, &PreviewVoiceCallDialog::slotVoiceCallBtnPressed);
    connect(m_talk, &QPushButton::released, this,
            &PreviewVoiceCallDialog::slotVoiceCallBtnReleased);
    connect(exit, &QPushButton::clicked, this, &QWidget::close);
}

// The text stays until the next call or until the talk button is pressed or released.
void PreviewVoiceCallDialog::setTip(const QString& text) {
    m_tip->setText(text);
}

// The level is passed on as it comes; no range is enforced here.
void PreviewVoiceCallDialog::setVolume(int level) {
    m_level->setVolume(level);
}

// The tip changes before the signal, so a directly connected receiver that calls setTip has the
// last word. The release slot keeps the same order.
void PreviewVoiceCallDialog::slotVoiceCallBtnPressed() {
    m_tip->setText(ZorvaStringConstant::tr("ZORVAAPP_VOICECALL_RELEASE_TO_STOP"));
    emit signalToggleSpeech(true);
}

void PreviewVoiceCallDialog::slotVoiceCallBtnReleased() {
    m_tip->setText(ZorvaStringConstant::tr("ZORVAAPP_VOICECALL_HOLD_TO_TALK"));
    emit signalToggleSpeech(false);
}

void PreviewVoiceCallDialog::mousePressEvent(QMouseEvent* event) {
    // Only the title bar drags the popup; the window manager then owns the move.
    startNativeWindowMove(this, m_title, event, winId());
    QWidget::mousePressEvent(event);
}

void PreviewVoiceCallDialog::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

// update() only queues a repaint, so several changes in one turn of the event loop cost a single
// paint.
void PreviewVoiceCallDialog::changeEvent(QEvent* event) {
    setAttribute(Qt::WA_Mapped);
    update();
    QWidget::changeEvent(event);
}
