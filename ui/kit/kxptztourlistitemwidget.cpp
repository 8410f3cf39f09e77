// The record's header comes before Qt's: Qt's `slots` macro renames a field of the comm
// engine.
#include "comm/device/kxwipcrecords.h"

#include "ui/kit/kxptztourlistitemwidget.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "ui/kit/kxptzrowlooks.h"

// Copies the record, so the caller's tour may go away afterwards. With a null tour the row works
// on a value-initialised record, and m_tour is never null in the slots.
KXPTZTourListItemWidget::KXPTZTourListItemWidget(const KXWPTZTourInfo_s* tour, QWidget* parent)
    : QWidget(parent), m_tour(std::make_unique<KXWPTZTourInfo_s>()) {
    if (tour != nullptr) {
        *m_tour = *tour;
    }
    setObjectName(QStringLiteral("KXPTZTourListItemWidget"));
    setFixedSize(198, 56);
    setMouseTracking(true);
    // The QWidget selector also reaches the child widgets, which take the font family, clear
    // background and missing border unless their own style sheets say otherwise.
    setStyleSheet(
        QStringLiteral("QWidget\n{\n\tfont-family: Microsoft YaHei;\n\tbackground: "
                       "transparent;\n\tborder: none;\n}"));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    // The side margins leave 198 - 2 * 11 = 176 pixels, exactly the width of the line at the
    // bottom.
    column->setContentsMargins(11, 8, 11, 1);

    auto* nameRow = new QWidget(this);
    nameRow->setObjectName(QStringLiteral("widget"));
    nameRow->setFixedSize(174, 18);
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setSpacing(12);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    labelName = new QLabel(QStringLiteral("巡航路径名称"), nameRow);
    labelName->setObjectName(QStringLiteral("labelName"));
    labelName->setFixedSize(128, 18);
    labelName->setStyleSheet(QStringLiteral("font: 12px;\ncolor: #333333;"));
    labelStatus = new QLabel(QStringLiteral("执行中"), nameRow);
    labelStatus->setObjectName(QStringLiteral("labelStatus"));
    labelStatus->setFixedSize(36, 16);
    labelStatus->setStyleSheet(QStringLiteral("font: 11px;\ncolor: #1785E6;"));
    nameLayout->addWidget(labelName, 1, Qt::AlignLeft);
    nameLayout->addWidget(labelStatus);
    column->addWidget(nameRow);

    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("widget_2"));
    buttonRow->setFixedSize(174, 16);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setSpacing(8);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    // This text is a template: its %1 is still needed when the count is filled in further down.
    labelPresetsNum = new QLabel(QStringLiteral("%1个预置点"), buttonRow);
    labelPresetsNum->setObjectName(QStringLiteral("labelPresetsNum"));
    labelPresetsNum->setFixedSize(106, 16);
    labelPresetsNum->setStyleSheet(QStringLiteral("font: 11px;\ncolor: #666666;"));
    buttonLayout->addWidget(labelPresetsNum, 1, Qt::AlignLeft);

    // A check box rather than a push button, so one control carries the running state: unchecked
    // offers start, checked offers stop.
    btnStart = new QCheckBox(buttonRow);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    const QString ptz = QStringLiteral(":/ZorvaUtility/Resources/PTZ/");
    // A single arg call replaces every %1, so all six pictures get the same folder.
    btnStart->setStyleSheet(
        QStringLiteral(
            "QCheckBox::indicator{width: 16px; height: 16px;}"
            "QCheckBox::indicator:unchecked{image: url(%1start_cruise_normal.png);}"
            "QCheckBox::indicator:unchecked:hover{image: url(%1start_cruise_hover.png);}"
            "QCheckBox::indicator:unchecked:pressed{image: url(%1start_cruise_press.png);}"
            "QCheckBox::indicator:checked{image: url(%1stop_cruise_normal.png);}"
            "QCheckBox::indicator:checked:hover{image: url(%1stop_cruise_hover.png);}"
            "QCheckBox::indicator:checked:pressed{image: url(%1stop_cruise_press.png);}")
            .arg(ptz));
    btnModify = new QPushButton(buttonRow);
    btnModify->setObjectName(QStringLiteral("btnModify"));
    btnModify->setFixedSize(16, 16);
    btnModify->setStyleSheet(ptzRowButtonStyle("PTZ/edit_normal.png", "PTZ/edit_hover.png",
                                               "PTZ/edit_press.png", "PTZ/edit_disable.png"));
    btnDelete = new QPushButton(buttonRow);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setFixedSize(16, 16);
    btnDelete->setStyleSheet(
        ptzRowButtonStyle("Common/delete_normal.png", "Common/delete_hover.png",
                          "Common/delete_disable.png", "Common/delete_disable.png"));
    // The casts give the list one element type, since a QCheckBox pointer and QPushButton pointers
    // do not deduce to a common one.
    for (QWidget* button : {static_cast<QWidget*>(btnStart), static_cast<QWidget*>(btnModify),
                            static_cast<QWidget*>(btnDelete)}) {
        button->setCursor(Qt::PointingHandCursor);
        buttonLayout->addWidget(button);
    }
    column->addWidget(buttonRow);
    // Takes up the spare height, which keeps the line at the bottom edge of the row.
    column->addStretch(1);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFixedSize(176, 1);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("background: #E6E6E6;"));
    column->addWidget(line);

    // The row starts without buttons; enterEvent brings them in when the pointer arrives.
    setButtonsVisible(false);
    // The length is bounded by the array, so a name without a terminator is not read beyond its
    // field.
    labelName->setText(QString::fromUtf8(
        m_tour->name, static_cast<int>(strnlen(m_tour->name, sizeof(m_tour->name)))));
    // Reads the template back from the label and fills it: a count of 5 gives "5个预置点".
    labelPresetsNum->setText(labelPresetsNum->text().arg(m_tour->spot_count));
    // Only status 1 counts as running; with any other value the status label is hidden and the box
    // offers start.
    const bool running = m_tour->status == 1;
    labelStatus->setVisible(running);
    btnStart->setChecked(running);

    // Uses clicked, not toggled: clicked comes from a user's click, so setting the state in code
    // with setChecked sends no start or stop request.
    connect(btnStart, &QCheckBox::clicked, this,
            &KXPTZTourListItemWidget::slotEmitOperateTourSignal);
    connect(btnModify, &QPushButton::clicked, this,
            &KXPTZTourListItemWidget::slotEmitModifyTourSignal);
    connect(btnDelete, &QPushButton::clicked, this,
            &KXPTZTourListItemWidget::slotEmitDeleteTourSignal);
}

// Must stay in a source file that includes the record's header, because unique_ptr deletes a
// KXWPTZTourInfo_s here and needs its full definition.
KXPTZTourListItemWidget::~KXPTZTourListItemWidget() = default;

// The buttons' parent has a fixed size, so hiding them does not shift the other parts of the row.
void KXPTZTourListItemWidget::setButtonsVisible(bool visible) {
    btnStart->setVisible(visible);
    btnModify->setVisible(visible);
    btnDelete->setVisible(visible);
}

void KXPTZTourListItemWidget::enterEvent(QEvent* event) {
    setButtonsVisible(true);
    QWidget::enterEvent(event);
}

// Qt sends no leave event to the row when the pointer moves onto one of its children, so the
// buttons stay visible while the user aims at them.
void KXPTZTourListItemWidget::leaveEvent(QEvent* event) {
    setButtonsVisible(false);
    QWidget::leaveEvent(event);
}

// The box has already switched when clicked arrives, so isChecked gives the wanted state: a click
// on a stopped tour sends true, on a running one false. The status label and the copied record
// stay as they were, and if the request fails the receiver has to set the box back.
void KXPTZTourListItemWidget::slotEmitOperateTourSignal() {
    emit signalOperateTour(m_tour->id, btnStart->isChecked());
}

// The id comes from the record copied at construction, so the receiver looks up the tour's current
// data itself.
void KXPTZTourListItemWidget::slotEmitModifyTourSignal() {
    emit signalModifyTour(m_tour->id);
}

// Sends both the tour's id and the row's m_index. The row does not remove itself, and a directly
// connected receiver that does so is still inside the button's click and must defer the deletion.
void KXPTZTourListItemWidget::slotEmitDeleteTourSignal() {
    emit signalDeleteTour(m_tour->id, m_index);
}
