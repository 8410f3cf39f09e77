/*
 * Builds a frameless tool window with a row of five buttons above a page progress bar, and folds
 * that row away on request. The constructor builds the form and then wires the five buttons to one
 * slot, which turns the sender into a code and emits it; no page is changed here. setPageCount
 * sizes the progress bar and setCurrentPage fills it, in that order, and the hover tip reads both
 * numbers back from the bar. The suspend check box is the state shared by the methods: while it is
 * checked, setExpanded refuses to fold the row.
 */
#include "ui/preview/previewtourroundcontrolwidget.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui/account/zorvastringconstant.h"

namespace {

const char kMainStyle[] =
    "QWidget#mainWidget{\n\tbackground-color: #FFFFFF;\n\tborder-style: "
    "solid;\n\tborder-top-width: "
    "1px;\n\tborder-right-width: 1px;\n\tborder-left-width: 1px;\n\tborder-color: #CCCCCC;};\n\n";
// Serves until the first setPageCount with a positive count puts kChunkStyle in its place.
const char kProgressStyle[] =
    "QProgressBar {\n\tborder: 0;\n}\n\nQProgressBar::chunk {\n    background-color: #33A0FF;\n\t"
    "margin-left: 0px;\n\tmargin-right: 4px;\n\twidth: 80px;\n}";
// %1 is the chunk without its 4 px right margin, so that chunk and gap together take one page's
// share of the bar.
const char kChunkStyle[] =
    "QProgressBar {     border: 0;}     QProgressBar::chunk{     background-color: #33A0FF;     "
    "margin-left: 0px;     margin-right: 4px;     width: %1px;}";
const char kImages[] = ":/ZorvaUtility/Resources/";
// The two heights must differ by kButtonRowHeight (64 - 24 = 40): setExpanded moves the window by
// that amount to keep its bottom edge still.
constexpr int kExpandedHeight = 64;
constexpr int kCollapsedHeight = 24;

QString buttonStyle(const char* object, const char* normal, const char* press) {
    const QString base = QString::fromLatin1(kImages);
    return QStringLiteral(
               "QPushButton#%1{border-image: url(%2%3.png);}"
               "QPushButton#%1:pressed{border-image: url(%2%4.png);}")
        .arg(QLatin1String(object), base, QLatin1String(normal), QLatin1String(press));
}

// The name becomes both the object name and the selector of the style, so the images show only
// while the two agree. The parent owns the button.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& tip, const char* normal,
                        const char* press) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    button->setStyleSheet(buttonStyle(name, normal, press));
    return button;
}

}  // namespace

PreviewTourRoundControlWidget::PreviewTourRoundControlWidget(QWidget* parent) : QWidget(parent) {
    // The form comes first: the lines below use child pointers that are null until it is built.
    buildForm();
    // With these flags the bar is a window of its own although it has a parent, so move() in
    // setExpanded works in screen coordinates. The parent still deletes it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The pointer entering the progress bar is an event of that child, so it can be seen here only
    // through a filter.
    progressBarTourRound->installEventFilter(this);
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(btnExit), static_cast<QAbstractButton*>(btnLastPage),
          static_cast<QAbstractButton*>(btnSuspend), static_cast<QAbstractButton*>(btnNextPage),
          static_cast<QAbstractButton*>(btnFullScreen)}) {
        connect(button, &QAbstractButton::clicked, this,
                &PreviewTourRoundControlWidget::slotButtonControlClicked);
    }
}

void PreviewTourRoundControlWidget::buildForm() {
    setObjectName(QStringLiteral("PreviewTourRoundControlWidget"));
    setWindowTitle(QStringLiteral("PreviewLoopControlWidget"));
    resize(962, 64);
    setMinimumSize(960, 64);
    setMaximumSize(962, 64);
    setStyleSheet(QString::fromLatin1(kMainStyle));

    verticalLayout_3 = new QVBoxLayout(this);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    verticalLayout_3->setSpacing(0);
    mainWidget = new QWidget(this);
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    mainWidget->setAttribute(Qt::WA_StyledBackground, true);
    verticalLayout_3->addWidget(mainWidget);
    verticalLayout_4 = new QVBoxLayout(mainWidget);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setContentsMargins(1, 1, 1, 1);
    verticalLayout_4->setSpacing(0);

    controlWidget = new QWidget(mainWidget);
    controlWidget->setObjectName(QStringLiteral("controlWidget"));
    controlWidget->setFixedHeight(40);
    horizontalLayout_3 = new QHBoxLayout(controlWidget);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(12);
    horizontalLayout_3->setContentsMargins(20, 0, 20, 0);
    btnExit = makeButton(controlWidget, "btnExit", QStringLiteral("退出轮巡"),
                         "statusbar_close_normal", "statusbar_close_press");
    horizontalLayout_3->addWidget(btnExit);
    horizontalLayout_3->addSpacerItem(
        new QSpacerItem(353, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnLastPage = makeButton(controlWidget, "btnLastPage", QStringLiteral("上一页"),
                             "ToolBar/pageup_normal", "ToolBar/pageup_press");
    horizontalLayout_3->addWidget(btnLastPage);
    // A check box, because this button has a state to keep: checked means the tour stays on the
    // page.
    btnSuspend = new QCheckBox(controlWidget);
    btnSuspend->setObjectName(QStringLiteral("btnSuspend"));
    btnSuspend->setFixedSize(24, 24);
    btnSuspend->setIconSize(QSize(32, 32));
    btnSuspend->setCursor(Qt::PointingHandCursor);
    btnSuspend->setToolTip(QStringLiteral("停在此页"));
    btnSuspend->setStyleSheet(
        QStringLiteral("QCheckBox::indicator{width:24px;height:24px;}"
                       "QCheckBox::indicator:unchecked{image: url(%1ToolBar/suspend_normal.png);}"
                       "QCheckBox::indicator:checked{image: url(%1ToolBar/suspend_active.png);}")
            .arg(QLatin1String(kImages)));
    horizontalLayout_3->addWidget(btnSuspend);
    btnNextPage = makeButton(controlWidget, "btnNextPage", QStringLiteral("下一页"),
                             "ToolBar/pagedown_normal", "ToolBar/pagedown_press");
    horizontalLayout_3->addWidget(btnNextPage);
    horizontalLayout_3->addSpacerItem(
        new QSpacerItem(353, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnFullScreen = makeButton(controlWidget, "btnFullScreen", QStringLiteral("全屏"),
                               "toolbar_fullscreen_normal", "toolbar_fullscreen_press");
    horizontalLayout_3->addWidget(btnFullScreen);
    verticalLayout_4->addWidget(controlWidget);

    progressBarWidget = new QWidget(mainWidget);
    progressBarWidget->setObjectName(QStringLiteral("progressBarWidget"));
    progressBarWidget->setFixedHeight(24);
    horizontalLayout_2 = new QHBoxLayout(progressBarWidget);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setContentsMargins(20, 0, 20, 0);
    progressBarTourRound = new QProgressBar(progressBarWidget);
    progressBarTourRound->setObjectName(QStringLiteral("progressBarTourRound"));
    progressBarTourRound->setFixedSize(kProgressWidth, 8);
    progressBarTourRound->setTextVisible(false);
    progressBarTourRound->setValue(24);
    progressBarTourRound->setStyleSheet(QString::fromLatin1(kProgressStyle));
    horizontalLayout_2->addWidget(progressBarTourRound, 0, Qt::AlignHCenter);
    verticalLayout_4->addWidget(progressBarWidget, 0, Qt::AlignHCenter);
}

// Works as a slot only: sender() is null on a direct call, which matches no button and returns
// without a signal.
void PreviewTourRoundControlWidget::slotButtonControlClicked() {
    const QObject* from = sender();
    ButtonType type;
    if (from == btnExit) {
        type = ButtonExit;
    } else if (from == btnLastPage) {
        type = ButtonLastPage;
    } else if (from == btnNextPage) {
        type = ButtonNextPage;
    } else if (from == btnSuspend) {
        type = ButtonSuspend;
    } else if (from == btnFullScreen) {
        type = ButtonFullScreen;
    } else {
        return;
    }
    // The box has already toggled when clicked arrives, so a receiver asking isSuspended() gets
    // the new state. The tip is chosen after the signal and so also follows a receiver that calls
    // clearSuspend() meanwhile.
    emit signalTourRoundControlButtonClick(type);
    if (type == ButtonSuspend) {
        btnSuspend->setToolTip(btnSuspend->isChecked()
                                   ? ZorvaStringConstant::tr("ZORVAAPP_TOURROUND_CANCEL_SUSPEND")
                                   : ZorvaStringConstant::tr("ZORVAAPP_TOURROUND_SUSPEND"));
    }
}

// Gives each page an equal whole number of pixels and narrows the bar to drop the remainder. With
// 7 pages a share is 920 / 7 = 131, the bar 917 wide and a chunk 127 plus its 4 px gap. Zero or
// less is ignored, which also keeps the division valid. A chunk has a positive width up to 184
// pages (920 / 184 = 5, less 4).
void PreviewTourRoundControlWidget::setPageCount(int count) {
    if (count <= 0) {
        return;
    }
    progressBarTourRound->setMaximum(count);
    const int chunk = kProgressWidth / count;
    progressBarTourRound->setFixedWidth(count * chunk);
    progressBarTourRound->setStyleSheet(QString::fromLatin1(kChunkStyle).arg(chunk - 4));
}

// QProgressBar ignores a value outside its range, and lowering the maximum below the current value
// resets it, so call this after setPageCount. repaint() draws at once instead of waiting for the
// event loop.
void PreviewTourRoundControlWidget::setCurrentPage(int page) {
    progressBarTourRound->setValue(page);
    progressBarTourRound->repaint();
}

bool PreviewTourRoundControlWidget::isSuspended() const {
    return btnSuspend->isChecked();
}

// setChecked does not emit clicked, so no button code is reported for this change.
void PreviewTourRoundControlWidget::clearSuspend() {
    btnSuspend->setChecked(false);
}

// Keeps the bottom edge in place: a bar at y 700 and 64 high ends at 764, and folded it sits at y
// 740, 24 high, and ends at 764 again. The early returns keep a repeated call from moving it
// twice.
void PreviewTourRoundControlWidget::setExpanded(bool expanded) {
    if (expanded) {
        if (controlWidget->isVisible()) {
            return;
        }
        controlWidget->show();
        setFixedHeight(kExpandedHeight);
        move(x(), y() - kButtonRowHeight);
        return;
    }
    // While suspended the row stays open, so the box that ends the suspension remains in reach.
    if (controlWidget->isHidden() || btnSuspend->isChecked()) {
        return;
    }
    controlWidget->hide();
    setFixedHeight(kCollapsedHeight);
    move(x(), y() + kButtonRowHeight);
}

bool PreviewTourRoundControlWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == progressBarTourRound && event->type() == QEvent::Enter) {
        QToolTip::showText(QCursor::pos(), QStringLiteral("%1/%2")
                                               .arg(progressBarTourRound->value())
                                               .arg(progressBarTourRound->maximum()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewTourRoundControlWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}
