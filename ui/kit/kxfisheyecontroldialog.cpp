/*
 * Builds a small frameless tool panel for choosing how a fisheye picture is mounted and displayed.
 * The constructor creates the form, a menu of three mountings and eight mode buttons in one
 * exclusive group, but puts no button on a page yet. placeModeButton fills the page grids, and
 * setMountType afterwards shows a page and sizes the panel from the number of buttons in its grid.
 * A pick in the menu or among the buttons only raises signalFishEyeModeChanged; the slots here
 * change neither the page nor the stored mode.
 */
#include "ui/kit/kxfisheyecontroldialog.h"

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxabstractbaseimpl.h"

namespace {

struct ModeButton {
    const char* textKey;
    const char* iconSet;
};

// The position is the button's id in m_modeGroup and its index in modeButtons, so reordering the
// rows changes which button an id means. The origin and expand entries repeat with the same text
// and icon and differ only by that id.
constexpr ModeButton kModeButtons[KXFishEyeControlDialog::kModeButtonCount] = {
    {"ZORVAAPP_FISHEYE_DISPLAY_ORIGIN_NAME", "origin"},
    {"ZORVAAPP_FISHEYE_DISPLAY_180D_NAME", "180"},
    {"ZORVAAPP_FISHEYE_DISPLAY_360D_NAME", "Annular"},
    {"ZORVAAPP_FISHEYE_DISPLAY_4SCREEN_NAME", "fourpoint"},
    {"ZORVAAPP_FISHEYE_DISPLAY_ORIGIN_NAME", "origin"},
    {"ZORVAAPP_FISHEYE_DISPLAY_EXPAND_NAME", "expand"},
    {"ZORVAAPP_FISHEYE_DISPLAY_ORIGIN_NAME", "origin"},
    {"ZORVAAPP_FISHEYE_DISPLAY_EXPAND_NAME", "expand"},
};

// Mounting types in page order: 0 ceiling, 1 wall, 2 desk.
constexpr const char* kMountKeys[] = {"ZORVAAPP_FISHEYE_MODE_TOP_NAME",
                                      "ZORVAAPP_FISHEYE_MODE_WALL_NAME",
                                      "ZORVAAPP_FISHEYE_MODE_DESK_NAME"};

constexpr int kRowHeight = 44;

QString modeButtonStyle(const char* iconSet) {
    const QString stem = QStringLiteral(":/ZorvaUtility/Resources/toolbar_fish_panel_%1")
                             .arg(QLatin1String(iconSet));
    // arg replaces all five %1 with the stem, so for "origin" the idle picture is
    // toolbar_fish_panel_origin_normal.png. Hover and pressed pictures apply to unchecked buttons
    // only; the chosen one keeps its active picture.
    return QStringLiteral(
               "QRadioButton::indicator{width: 24px; height: 24px;}"
               "QRadioButton::indicator:unchecked{image: url(%1_normal.png);}"
               "QRadioButton::indicator:unchecked:hover{image: url(%1_hover.png);}"
               "QRadioButton::indicator:unchecked:pressed{image: url(%1_press.png);}"
               "QRadioButton::indicator:checked{image: url(%1_active.png);}")
        .arg(stem);
}

QGridLayout* makePage(QStackedWidget* stack, const char* pageName, const char* gridName) {
    auto* page = new QWidget(stack);
    page->setObjectName(QLatin1String(pageName));
    auto* grid = new QGridLayout(page);
    grid->setObjectName(QLatin1String(gridName));
    // Two 86-pixel buttons, the gap of 4 and the side margins of 6 and 4 make 186 pixels, which
    // fits the 200-pixel stack.
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(8);
    grid->setContentsMargins(6, 5, 4, 0);
    // The stack takes ownership of the page, and the order of these calls sets the page's index.
    stack->addWidget(page);
    return grid;
}

}  // namespace

KXFishEyeControlDialog::KXFishEyeControlDialog(QWidget* parent, int source)
    : QDialog(parent), m_source(source) {
    modeMenu = new QMenu(this);
    actionTop = new QAction(ZorvaStringConstant::tr(kMountKeys[0]), this);
    actionWall = new QAction(ZorvaStringConstant::tr(kMountKeys[1]), this);
    actionDesk = new QAction(ZorvaStringConstant::tr(kMountKeys[2]), this);
    // -1 in both stands for no mode, the state that clearCurrentMode restores.
    m_mode = -1;
    m_subMode = -1;
    // Creates the stack, the mounting selector and the close button, so it has to run before the
    // code below uses them.
    buildForm();
    // A tool window stays above its parent. Without a system frame the panel needs its own title
    // bar, close button and dragging, which buildForm and mousePressEvent provide.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    controlBtnStackedWidget->setCurrentIndex(0);

    for (QAction* action : {actionTop, actionWall, actionDesk}) {
        connect(action, &QAction::triggered, this, &KXFishEyeControlDialog::slotModeMenuClick);
        modeMenu->addAction(action);
    }
    modeMenu->setStyleSheet(QStringLiteral(
        "QMenu{ background: #FFFFFF; border: 1px solid #C9C9C9; height: 96px; width: 176px;}"
        "QMenu::item{ font-size: 14px; color: #1C1C1C; padding: 6px 140px 6px 12px;}"
        "QMenu::item:selected{ background: #C9C9C9; }"));
    btnModeSelect->setMenu(modeMenu);

    // One parent keeps the eight exclusive only until a button is placed on a page, which
    // becomes its parent: the group keeps them exclusive wherever they stand.
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->setExclusive(true);
    for (int i = 0; i < kModeButtonCount; ++i) {
        auto* button = new QRadioButton(ZorvaStringConstant::tr(kModeButtons[i].textKey), this);
        button->setFixedSize(86, 32);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(modeButtonStyle(kModeButtons[i].iconSet));
        // Unlike clicked, toggled is also emitted when code checks a button, so a mode set by
        // program is reported too.
        connect(button, &QRadioButton::toggled, this, &KXFishEyeControlDialog::slotBtnModeClicked);
        m_modeGroup->addButton(button, i);
        modeButtons[i] = button;
    }
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
}

void KXFishEyeControlDialog::buildForm() {
    setObjectName(QStringLiteral("KXFishEyeControlDialog"));
    setWindowTitle(QStringLiteral("PreviewFishEyeControlDialog"));
    // Equal limits lock the width to 200, while the height stays open for setMountType.
    setMinimumSize(200, 0);
    setMaximumSize(200, 16777215);
    resize(200, 154);
    setStyleSheet(
        QStringLiteral("QDialog{\n\tbackground-color: #1C1E20;\n\tborder: 1px solid #141414;}"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    titleWidget = new QFrame(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    titleWidget->setFixedSize(200, 28);
    titleWidget->setFrameShape(QFrame::NoFrame);
    titleWidget->setStyleSheet(
        QStringLiteral("#titleWidget{background-color: #1C1E20; border: 1px solid #141414;}"));
    auto* titleColumn = new QVBoxLayout(titleWidget);
    titleColumn->setSpacing(0);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    // Made without a parent because titleWidget already has titleColumn as its layout; addLayout
    // adopts it below.
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(0);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addSpacing(8);
    labelTitle = new QLabel(QStringLiteral("全景"), titleWidget);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    labelTitle->setFixedSize(24, 12);
    labelTitle->setStyleSheet(
        QStringLiteral("background: transparent; color: #BFBFBF; font-size: 12px;"));
    titleRow->addWidget(labelTitle);
    titleRow->addStretch(1);
    btnClose = new QPushButton(titleWidget);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(28, 20);
    btnClose->setStyleSheet(QStringLiteral(
        "QPushButton{border-image: url(:/ZorvaUtility/Resources/statusbar_close_normal.png);}"
        "QPushButton:hover{border-image: url(:/ZorvaUtility/Resources/statusbar_close_hover.png);}"
        "QPushButton:pressed{border-image: "
        "url(:/ZorvaUtility/Resources/statusbar_close_press.png);}"));
    titleRow->addWidget(btnClose);
    titleColumn->addLayout(titleRow);
    auto* divider = new QFrame(titleWidget);
    divider->setObjectName(QStringLiteral("lineTitleDivider"));
    divider->setFixedSize(200, 1);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("background-color:#000000;"));
    titleColumn->addWidget(divider);
    column->addWidget(titleWidget);

    auto* content = new QWidget(this);
    // The name has to match the # selector in the style sheet, which keeps the border and margin
    // off the child widgets.
    content->setObjectName(QStringLiteral("contentWidget"));
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet(
        QStringLiteral("#contentWidget {\n\tbackground: #2E3034;\n\tborder: 1px solid "
                       "#1C1E20;;\n\tmargin: 4px;\n}"));
    auto* contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(4, 0, 0, 0);
    auto* control = new QWidget(content);
    control->setObjectName(QStringLiteral("controlWidget"));
    control->setAttribute(Qt::WA_StyledBackground);
    control->setFixedSize(192, 32);
    control->setStyleSheet(
        QStringLiteral("#controlWidget{border: 1px solid #141414; background: #2E3034;}"));
    auto* controlRow = new QHBoxLayout(control);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->addSpacing(4);
    btnModeSelect = new QToolButton(control);
    btnModeSelect->setObjectName(QStringLiteral("btnModeSelect"));
    btnModeSelect->setFixedSize(176, 24);
    // This text stands until setMountType replaces it with the translated name.
    btnModeSelect->setText(QStringLiteral("顶装"));
    btnModeSelect->setPopupMode(QToolButton::InstantPopup);
    btnModeSelect->setArrowType(Qt::NoArrow);
    btnModeSelect->setStyleSheet(QStringLiteral(
        "QToolButton{background: #46484E; border: 1px solid #24262A; border-radius: 2px;"
        " color: #FFFFFF; padding-left: -138px;}"
        "QToolButton:hover{background: #E646484E;}"
        "QToolButton:pressed{background: #1A46484E;}"
        "QToolButton::menu-indicator{image: url(:/ZorvaUtility/Resources/unfold_normal.png);"
        " subcontrol-position: right center; margin-bottom: 2px; margin-right: 2px;}"
        "QToolButton::menu-indicator:hover{image: url(\":/ZorvaUtility/Resources/unfold_hover "
        ".png\");}"
        "QToolButton::menu-indicator:pressed{image: "
        "url(\":/ZorvaUtility/Resources/unfold_press .png\");}"));
    controlRow->addWidget(btnModeSelect);
    controlRow->addStretch(1);
    contentRow->addWidget(control);
    column->addWidget(content);

    controlBtnStackedWidget = new QStackedWidget(this);
    controlBtnStackedWidget->setObjectName(QStringLiteral("controlBtnStackedWidget"));
    // 92 is the height that setMountType computes for two rows: 2 * 44 + 4.
    controlBtnStackedWidget->setFixedSize(200, 92);
    controlBtnStackedWidget->setStyleSheet(QStringLiteral(
        "#controlBtnStackedWidget{border: 1px solid #1C1E20; margin-left: 4px; margin-right: 4px;"
        " background: #2E3034;}"
        "QRadioButton{font-size: 12px; color: #999999;}"
        "QRadioButton:hover{color: #FFFFFF;}"
        "QRadioButton:checked{background: #1C1E20; color: #33A0FF;}"
        "QRadioButton:pressed{color: #BFBFBF;}"));
    // The pages have to be added as ceiling, wall, desk, since kMountKeys and the grids array in
    // setMountType use the same index.
    topGridLayout = makePage(controlBtnStackedWidget, "topWidget", "topGridLayout");
    wallGridLayout = makePage(controlBtnStackedWidget, "wallWidget", "wallGridLayout");
    deskGridLayout = makePage(controlBtnStackedWidget, "deskWidget", "deskGridLayout");
    column->addWidget(controlBtnStackedWidget);
    column->addSpacerItem(new QSpacerItem(20, 2));
}

void KXFishEyeControlDialog::currentMode(int* mode, int* subMode) const {
    if (mode != nullptr) {
        *mode = m_mode;
    }
    if (subMode != nullptr) {
        *subMode = m_subMode;
    }
}

void KXFishEyeControlDialog::clearCurrentMode() {
    m_mode = -1;
    m_subMode = -1;
}

void KXFishEyeControlDialog::setMountType(int type) {
    controlBtnStackedWidget->setCurrentIndex(type);
    QGridLayout* grids[] = {topGridLayout, wallGridLayout, deskGridLayout};
    int rows = 0;
    // For a type outside 0 to 2, QStackedWidget ignores the index and the selector keeps its text,
    // while rows stays 0 and shrinks the stack to 4 pixels and the panel to 69.
    if (type >= 0 && type < 3) {
        btnModeSelect->setText(ZorvaStringConstant::tr(kMountKeys[type]));
        // The grid has to hold its buttons before this runs. They stand two to a row, so four
        // buttons make 2 rows, a stack of 92 pixels and a panel of 157.
        rows = grids[type]->count() / 2;
    }
    controlBtnStackedWidget->setFixedHeight(rows * kRowHeight + 4);
    setFixedHeight(rows * kRowHeight + 69);
}

void KXFishEyeControlDialog::placeModeButton(QWidget* button, QGridLayout* grid, int* count,
                                             bool add) {
    if (button == nullptr || grid == nullptr) {
        return;
    }
    if (add) {
        if (count == nullptr) {
            return;
        }
        // The counter gives the place: 0 and 1 fill the first row, 2 and 3 the second. It is
        // advanced here, so the caller passes one counter, starting at 0, for all buttons of a
        // grid.
        grid->addWidget(button, *count / 2, *count % 2);
        // A button hidden by an earlier removal stays hidden when it is only added to a layout.
        button->show();
        ++*count;
    } else {
        // removeWidget neither deletes the button nor changes its parent, so without hide it would
        // stay visible at its last place. The caller's counter is left as it is.
        grid->removeWidget(button);
        button->hide();
    }
}

void KXFishEyeControlDialog::slotModeMenuClick() {
    // The signal carries no argument, so a receiver has to find out the choice itself. The
    // selector's text and the page follow only when setMountType is called.
    emit signalFishEyeModeChanged();
}

void KXFishEyeControlDialog::slotBtnModeClicked(bool bChecked) {
    // One change in the exclusive group toggles two buttons, the old one off and the new one on.
    // Passing on only the second gives receivers one signal per change.
    if (bChecked) {
        emit signalFishEyeModeChanged();
    }
}

void KXFishEyeControlDialog::mousePressEvent(QMouseEvent* event) {
    startNativeWindowMove(this, titleWidget, event, winId());
}

void KXFishEyeControlDialog::showEvent(QShowEvent* event) {
    // Runs at every show, so a panel that is opened again asks for the keyboard focus as well.
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    setAttribute(Qt::WA_Mapped);
    QDialog::showEvent(event);
}
