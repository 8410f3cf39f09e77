/*
 * Builds a popup of fixed size with four pages in a stacked widget and paints the white bubble
 * behind them by hand. The owner chooses a page with setPage and an outline with setCornerMode,
 * then shows the popup. A confirming button runs a slot that emits the matching signal, while the
 * cancel buttons only close the window. The signals for delete and reset carry no data, so the
 * receiver must remember what the question was about. Window, stack and pages have a transparent
 * background, so that the outline drawn in paintEvent shows through.
 */
#include "ui/preview/previewpopupwindowwithsharpcorner.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>

#include "ui/account/zorvastringconstant.h"
#include "ui/preview/previewptzbuttonstyles.h"

namespace {

// Window and stack share this size, and the pages place their children by fixed coordinates chosen
// for it; a change here means moving those too.
constexpr int kWidth = 300;
constexpr int kHeight = 160;

const QString kTitleStyle = QStringLiteral("font:13px;\ncolor:#24262A;");
const QString kSubTitleStyle = QStringLiteral("font:13px;\ncolor:#999999;");

QLabel* label(QWidget* page, const char* name, const QString& text, const QRect& place,
              const QString& style) {
    auto* made = new QLabel(text, page);
    made->setObjectName(QLatin1String(name));
    made->setGeometry(place);
    made->setStyleSheet(style);
    return made;
}

// Buttons are 80 px wide, so those at x 100 and 190 cover 100 to 180 and 190 to 270: a gap of 10,
// with the right edge in line with the name field, which is 240 wide from x 30.
QPushButton* button(QWidget* page, const char* name, const QString& text, int x, int y,
                    const QString& style) {
    auto* made = new QPushButton(text, page);
    made->setObjectName(QLatin1String(name));
    made->setGeometry(x, y, 80, 32);
    made->setStyleSheet(style);
    return made;
}

// The widget is made without a parent because addWidget hands it to the stack. Its index is the
// order of the calls, so buildForm must create the pages in the order of PageIndex.
QWidget* page(QStackedWidget* stack, const char* name) {
    auto* made = new QWidget;
    made->setObjectName(QLatin1String(name));
    stack->addWidget(made);
    return made;
}

}  // namespace

// buildForm comes first, since the connections below need the buttons it creates.
PreviewPopupWindowWithSharpCorner::PreviewPopupWindowWithSharpCorner(QWidget* parent)
    : QWidget(parent) {
    buildForm();
    // Qt closes a window of type Popup by itself when the user clicks outside it, so the popup can
    // vanish without a signal of this class.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Lets the strip beside the tip, which the polygon does not cover, show what lies behind the
    // window.
    setAttribute(Qt::WA_TranslucentBackground);
    connect(btnAddSave, &QPushButton::clicked, this,
            &PreviewPopupWindowWithSharpCorner::slotEmitSignalAddPresetPoint);
    connect(btnAddCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(btnResetConfirm, &QPushButton::clicked, this,
            &PreviewPopupWindowWithSharpCorner::slotEmitSignalManualCalibrate);
    connect(btnResetCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(btnDeleteConfirm, &QPushButton::clicked, this,
            &PreviewPopupWindowWithSharpCorner::slotEmitSignalDeletePresetPoint);
    connect(btnDeleteCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(btnDeleteTourConfirm, &QPushButton::clicked, this,
            &PreviewPopupWindowWithSharpCorner::slotEmitSignalDeleteTour);
    connect(btnDeleteTourCancel, &QPushButton::clicked, this, &QWidget::close);
}

void PreviewPopupWindowWithSharpCorner::buildForm() {
    setObjectName(QStringLiteral("PreviewPopupWindowWithSharpCorner"));
    setWindowTitle(QStringLiteral("PreviewPopupWindowWithSharpCorner"));
    setFixedSize(kWidth, kHeight);
    // Qt reads eight digits as alpha first, so this is white with alpha 0. Having no selector, the
    // rule also reaches the child widgets, and those that need a colour set it in a sheet of their
    // own.
    setStyleSheet(QStringLiteral("background-color:#00ffffff;"));
    stackedWidgetPopupWindow = new QStackedWidget(this);
    stackedWidgetPopupWindow->setObjectName(QStringLiteral("stackedWidgetPopupWindow"));
    stackedWidgetPopupWindow->setGeometry(0, 0, kWidth, kHeight);

    QWidget* add = page(stackedWidgetPopupWindow, "addPopupWindow");
    labelAddTitle = label(add, "labelAddTitle", QStringLiteral("预置点名称"),
                          QRect(30, 32, 250, 18), kTitleStyle);
    lineEditAddContent = new QLineEdit(add);
    lineEditAddContent->setObjectName(QStringLiteral("lineEditAddContent"));
    lineEditAddContent->setGeometry(30, 58, 240, 32);
    lineEditAddContent->setStyleSheet(
        QStringLiteral("QLineEdit{background-color:#FFFFFF;font:13px;color:#606060;border:1px "
                       "solid #cccccc;}"));
    // Counts UTF-16 units, not bytes: 32 Chinese characters pass and take 96 bytes in UTF-8. The
    // limit also cuts a default name set by setPage.
    lineEditAddContent->setMaxLength(kNameChars);
    lineEditAddContent->setFrame(false);
    btnAddSave = button(add, "btnAddSave", QStringLiteral("保存"), 190, 110, ptzBlueButtonStyle());
    btnAddCancel =
        button(add, "btnAddCancel", QStringLiteral("取消"), 100, 110, ptzGreyButtonStyle());

    QWidget* remove = page(stackedWidgetPopupWindow, "deletePopupWindow");
    labelDeleteTitle = label(remove, "labelDeleteTitle", QStringLiteral("确定删除预置点吗？"),
                             QRect(30, 34, 250, 24), kTitleStyle);
    labelDeleteTitle->setWordWrap(false);
    labelDeleteSubTitle = label(remove, "labelDeleteSubTitle", QStringLiteral("删除操作不可撤销。"),
                                QRect(30, 58, 250, 24), kSubTitleStyle);
    btnDeleteConfirm =
        button(remove, "btnDeleteConfirm", QStringLiteral("删除"), 190, 98, ptzRedButtonStyle());
    btnDeleteCancel =
        button(remove, "btnDeleteCancel", QStringLiteral("取消"), 100, 98, ptzGreyButtonStyle());

    QWidget* reset = page(stackedWidgetPopupWindow, "resetPopupWindow");
    labelResetTitle = label(reset, "labelResetTitle", QStringLiteral("确定云台复位吗？"),
                            QRect(30, 30, 250, 24), kTitleStyle);
    btnResetConfirm =
        button(reset, "btnResetConfirm", QStringLiteral("复位"), 190, 94, ptzBlueButtonStyle());
    btnResetCancel =
        button(reset, "btnResetCancel", QStringLiteral("取消"), 100, 94, ptzGreyButtonStyle());

    QWidget* tour = page(stackedWidgetPopupWindow, "page");
    labelDeleteTourTitle =
        label(tour, "labelDeleteTourTitle", QStringLiteral("确定删除巡航路径吗？"),
              QRect(30, 36, 250, 24), kTitleStyle);
    labelDeleteTourTitle->setWordWrap(false);
    labelDeleteTourSubTitle =
        label(tour, "labelDeleteTourSubTitle", QStringLiteral("删除操作不可撤销。"),
              QRect(30, 60, 250, 24), kSubTitleStyle);
    btnDeleteTourConfirm =
        button(tour, "btnDeleteTourConfirm", QStringLiteral("删除"), 190, 100, ptzRedButtonStyle());
    btnDeleteTourCancel =
        button(tour, "btnDeleteTourCancel", QStringLiteral("取消"), 100, 100, ptzGreyButtonStyle());
    stackedWidgetPopupWindow->setCurrentIndex(kAddPresetPage);
}

// The name is cleared on each call, so text from an earlier use does not come back. Only the name
// page with a number gets a default: 3 puts "3" into the translated format, and -1 leaves the
// field empty.
void PreviewPopupWindowWithSharpCorner::setPage(int page, int number) {
    stackedWidgetPopupWindow->setCurrentIndex(page);
    lineEditAddContent->clear();
    if (page == kAddPresetPage && number != -1) {
        lineEditAddContent->setText(
            ZorvaStringConstant::tr("ZORVAAPP_PRESET_DEFAULT_NAME_FMT").arg(number));
    }
}

void PreviewPopupWindowWithSharpCorner::setCornerMode(int mode) {
    m_cornerMode = mode;
    // The outline is not kept but worked out anew in paintEvent, so a repaint is enough to show
    // the new corner.
    update();
}

void PreviewPopupWindowWithSharpCorner::slotEmitSignalManualCalibrate() {
    // Closed before the signal goes out, so a directly connected receiver already runs with the
    // popup gone. The two delete slots keep the same order.
    close();
    emit signalManualCalibrate();
}

// The text goes out exactly as typed, even when it is empty, so judging the name is up to the
// receiver.
void PreviewPopupWindowWithSharpCorner::slotEmitSignalAddPresetPoint() {
    emit signalAddPresetPoint(lineEditAddContent->text());
}

void PreviewPopupWindowWithSharpCorner::slotEmitSignalDeletePresetPoint() {
    close();
    emit signalDeletePresetPoint();
}

void PreviewPopupWindowWithSharpCorner::slotEmitSignalDeleteTour() {
    close();
    emit signalDeleteTour();
}

// Gets keys pressed while the popup itself has the focus, and those a focused child ignores.
void PreviewPopupWindowWithSharpCorner::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
    }
    // No key goes on to the dialog behind.
    event->accept();
}

void PreviewPopupWindowWithSharpCorner::paintEvent(QPaintEvent* event) {
    (void)event;
    const int w = width();
    const int h = height();
    QPolygon outline;
    if (m_cornerMode == kCornerTopRight) {
        // With a width of 300 the tip is at (287, 0) and its base runs from x 282 to 292 at y 4.
        // The body therefore starts 4 px below the window's top edge.
        outline << QPoint(0, 4) << QPoint(w - 18, 4) << QPoint(w - 13, 0) << QPoint(w - 8, 4)
                << QPoint(w - 1, 4) << QPoint(w - 1, h - 1) << QPoint(0, h - 1) << QPoint(0, 4);
    } else if (m_cornerMode == kCornerBottom) {
        // With 300 by 160 the body ends at y 156 and the tip points down to (200, 160), from a
        // base between x 195 and 205.
        outline << QPoint(0, 0) << QPoint(w - 1, 0) << QPoint(w - 1, h - 4) << QPoint(w - 95, h - 4)
                << QPoint(w - 100, h) << QPoint(w - 105, h - 4) << QPoint(0, h - 4) << QPoint(0, 0);
    } else {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Black with alpha 30 of 255 gives a faint border line rather than a hard one.
    painter.setPen(QColor(0, 0, 0, 30));
    painter.setBrush(QColor(0xFF, 0xFF, 0xFF));
    painter.drawPolygon(outline, Qt::OddEvenFill);
}

void PreviewPopupWindowWithSharpCorner::showEvent(QShowEvent* event) {
    activateWindow();
    // The focus goes to the popup itself and not to the name field, so Escape arrives in
    // keyPressEvent on each page.
    setFocus(Qt::OtherFocusReason);
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}
