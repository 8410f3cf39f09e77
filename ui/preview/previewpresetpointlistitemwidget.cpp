// The record's header comes before Qt's: Qt's `slots` macro renames a field of the comm
// engine.
#include "records/ipcdevice.h"

#include "ui/preview/previewpresetpointlistitemwidget.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <cstring>

#include "ui/kit/kxptzrowlooks.h"

namespace {

// Across the row, the picture covers x 4 to 68 and the name 76 to 184. The full name width thus
// lies over both buttons, at 144 to 160 and 168 to 184. On hover the name shrinks to 60 px and
// ends at 136, which leaves the buttons free.
constexpr int kRowWidth = 188;
constexpr int kRowHeight = 40;
constexpr int kNameWidth = 108;
constexpr int kHoverNameWidth = 60;
constexpr int kNameHeight = 32;
constexpr int kRenameX = 144;
constexpr int kDeleteX = 168;
constexpr int kButtonSide = 16;

// Centres the button vertically: (40 - 16) / 2 = 12. It starts hidden, because the buttons appear
// only while the mouse is over the row.
QPushButton* iconButton(QWidget* parent, const char* name, const QString& style, int x) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, (kRowHeight - kButtonSide) / 2, kButtonSide, kButtonSide);
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setStyleSheet(style);
    button->hide();
    return button;
}

}  // namespace

// Keeps its own copy of the preset, so the caller's record may go away afterwards. A null preset
// leaves the default record made in the initialiser list.
PreviewPresetPointListItemWidget::PreviewPresetPointListItemWidget(const IPCPRESET_s* preset,
                                                                   const char* picturePath,
                                                                   QWidget* parent)
    : QWidget(parent), m_preset(std::make_unique<IPCPRESET_s>()) {
    if (preset != nullptr) {
        *m_preset = *preset;
    }
    // The name is measured with a bound, since it may fill its field without a terminating zero.
    m_name = QString::fromUtf8(m_preset->name,
                               static_cast<int>(strnlen(m_preset->name, sizeof(m_preset->name))));
    // The picture path keeps "/": with the separators turned round no picture would load here.
    m_picturePath = picturePath != nullptr ? QString::fromUtf8(picturePath) : QString();
    buildForm();
    loadPresetThumbnail(labelPreviewCover, m_picturePath);
    stackedWidgetRename->setCurrentIndex(kDisplayPage);
    showFullName();
    connect(btnRename, &QPushButton::clicked, this,
            &PreviewPresetPointListItemWidget::slotOnRenameClicked);
    connect(btnDelete, &QPushButton::clicked, this,
            &PreviewPresetPointListItemWidget::slotEmitDeletePresetPointSignalToDialog);
    // Installed last, because the filter uses the stack and the label that buildForm creates.
    lineEditRename->installEventFilter(this);
}

PreviewPresetPointListItemWidget::~PreviewPresetPointListItemWidget() {
    // The line edit loses the focus while the row goes: the filter must not see that.
    lineEditRename->removeEventFilter(this);
}

void PreviewPresetPointListItemWidget::buildForm() {
    setObjectName(QStringLiteral("PreviewPresetPointListItemWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setFixedSize(kRowWidth, kRowHeight);
    // Without this attribute Qt does not paint a style sheet background for a plain QWidget
    // subclass.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background-color:#26282B;\n"));

    labelPreviewCover = new QLabel(this);
    labelPreviewCover->setObjectName(QStringLiteral("labelPreviewCover"));
    labelPreviewCover->setGeometry(4, 2, 64, 36);
    labelPreviewCover->setFixedSize(64, 36);
    labelPreviewCover->setStyleSheet(
        QStringLiteral("QLabel{\nbackground-color:#4D4D4D;\nborder:1px solid #141414;\n}"));

    btnRename = iconButton(this, "btnRename",
                           ptzRowButtonStyle("PTZ/edit_normal.png", "PTZ/edit_hover.png",
                                             "PTZ/edit_press.png", "PTZ/edit_disable.png"),
                           kRenameX);
    btnDelete =
        iconButton(this, "btnDelete",
                   ptzRowButtonStyle("Common/delete_normal.png", "Common/delete_hover.png",
                                     "Common/delete_hover.png", "Common/delete_disable.png"),
                   kDeleteX);

    stackedWidgetRename = new QStackedWidget(this);
    stackedWidgetRename->setObjectName(QStringLiteral("stackedWidgetRename"));
    stackedWidgetRename->setGeometry(76, 4, kNameWidth, kNameHeight);
    stackedWidgetRename->setStyleSheet(QStringLiteral("background-color:none;"));
    auto* editPage = new QWidget;
    editPage->setObjectName(QStringLiteral("page"));
    lineEditRename = new QLineEdit(editPage);
    lineEditRename->setObjectName(QStringLiteral("lineEditRename"));
    // Centred in the 32 px high stack: (32 - 20) / 2 = 6.
    lineEditRename->setGeometry(0, 6, kNameWidth, 20);
    lineEditRename->setStyleSheet(
        QStringLiteral("background-color:white;\nfont:12px;\ncolor:#333333;\n"));
    auto* displayPage = new QWidget;
    displayPage->setObjectName(QStringLiteral("page_2"));
    labelName = new QLabel(QStringLiteral("TextLabel"), displayPage);
    labelName->setObjectName(QStringLiteral("labelName"));
    labelName->setGeometry(0, 0, kNameWidth, kNameHeight);
    labelName->setStyleSheet(
        QStringLiteral("background-color:none;\nfont: 12px;\ncolor: #333333;\nline-height: 16px;"));
    // The order of these two calls sets the page indexes and must fit kEditPage and kDisplayPage,
    // which editing() and the page switches rely on.
    stackedWidgetRename->addWidget(editPage);
    stackedWidgetRename->addWidget(displayPage);
}

// The index is only kept and sent along with the delete signal, so the owner must set it again
// when the row's position changes.
void PreviewPresetPointListItemWidget::setIndex(int index) {
    m_index = index;
}

IPCPRESET_s PreviewPresetPointListItemWidget::presetInfo() const {
    return *m_preset;
}

// Lays out the label and derives its text from m_name, never from the text shown. A name cut for
// the hover width therefore comes back whole when the width grows again. The width is in pixels: a
// name 90 px long is elided at 60 but fits into 108.
void PreviewPresetPointListItemWidget::layoutNameLabel(int width, int height,
                                                       Qt::Alignment alignment, bool wordWrap,
                                                       Qt::TextElideMode elideMode) {
    labelName->setGeometry(0, 0, width, height);
    labelName->setFixedSize(width, height);
    labelName->setWordWrap(wordWrap);
    labelName->setAlignment(alignment);
    // The style sheet's font size counts for the elision.
    labelName->ensurePolished();
    labelName->setText(QFontMetrics(labelName->font()).elidedText(m_name, elideMode, width));
}

// The visible page is the sole record of the editing state, so a switch of page is all it takes to
// begin or end an edit.
bool PreviewPresetPointListItemWidget::editing() const {
    return stackedWidgetRename->currentIndex() == kEditPage;
}

void PreviewPresetPointListItemWidget::showFullName() {
    // A wrapped label shows the whole name on its two lines, so nothing is elided.
    layoutNameLabel(kNameWidth, kNameHeight, Qt::AlignLeft | Qt::AlignVCenter, true, Qt::ElideNone);
}

// The click comes while the row is hovered, when the stack is only 60 px wide, so it is widened
// first to show the whole edit field. The buttons are hidden because the wide stack now lies over
// their place.
void PreviewPresetPointListItemWidget::slotOnRenameClicked() {
    stackedWidgetRename->setFixedWidth(kNameWidth);
    stackedWidgetRename->setCurrentIndex(kEditPage);
    // The limit is set before the text, so a longer stored name is cut in the edit field; m_name
    // keeps its full length.
    lineEditRename->setMaxLength(kNameChars);
    lineEditRename->setText(m_name);
    // The edit needs the focus not just for typing: losing it is what makes eventFilter end the
    // edit.
    lineEditRename->setFocus(Qt::OtherFocusReason);
    btnRename->hide();
    btnDelete->hide();
}

void PreviewPresetPointListItemWidget::slotEmitDeletePresetPointSignalToDialog() {
    emit signalDeletePresetPointToDialog(m_preset->id, m_index);
}

bool PreviewPresetPointListItemWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEditRename && event->type() == QEvent::FocusOut) {
        // Leaving the edit in any way but Return drops what was typed.
        stackedWidgetRename->setCurrentIndex(kDisplayPage);
        showFullName();
        // Returning true keeps the event from the line edit, so it does not emit editingFinished
        // for the lost focus.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Return and Enter reach the row because the line edit passes them on to its parents after
// handling them. They count only while editing; Escape goes back to the display page in either
// state.
void PreviewPresetPointListItemWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (editing() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        stackedWidgetRename->setCurrentIndex(kDisplayPage);
        layoutNameLabel(labelName->width(), kNameHeight, Qt::AlignLeft | Qt::AlignVCenter,
                        labelName->wordWrap(), Qt::ElideRight);
        // Taking the focus ends the edit; the name shown stays the old one until the dialog
        // rebuilds the rows from the device's answer.
        setFocus(Qt::OtherFocusReason);
        // The text can still be read here, since switching pages only hides the line edit. The
        // byte array lives just to the end of this block, so a receiver must be connected directly
        // and copy the name if it keeps it. The signal goes out even when the text was not
        // changed.
        const QByteArray name = lineEditRename->text().toUtf8();
        emit signalRenamePresetPoint(m_preset->id, name.constData());
    } else if (key == Qt::Key_Escape) {
        stackedWidgetRename->setCurrentIndex(kDisplayPage);
        showFullName();
    }
    // No key goes on to the dialog: Escape would close it.
    event->accept();
}

// A row being edited keeps its full width and gets no buttons. Otherwise the name becomes a single
// elided line of 60 px, which makes room for them.
void PreviewPresetPointListItemWidget::enterEvent(QEvent* event) {
    if (editing()) {
        stackedWidgetRename->setFixedWidth(kNameWidth);
    } else {
        stackedWidgetRename->setFixedWidth(kHoverNameWidth);
        layoutNameLabel(kHoverNameWidth, kNameHeight, Qt::AlignLeft | Qt::AlignVCenter, false,
                        Qt::ElideRight);
        btnRename->move(kRenameX, (height() - btnRename->height()) / 2);
        btnDelete->move(kDeleteX, (height() - btnDelete->height()) / 2);
        btnRename->show();
        btnDelete->show();
    }
    QWidget::enterEvent(event);
}

// An edit goes on when the mouse leaves the row. The label is then not laid out here; that happens
// in eventFilter or keyPressEvent when the edit ends.
void PreviewPresetPointListItemWidget::leaveEvent(QEvent* event) {
    stackedWidgetRename->setFixedWidth(kNameWidth);
    if (!editing()) {
        showFullName();
    }
    btnRename->hide();
    btnDelete->hide();
    QWidget::leaveEvent(event);
}
