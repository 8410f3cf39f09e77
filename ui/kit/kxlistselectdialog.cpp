/*
 * Builds a frameless popup around a tree widget whose rows are radio buttons set as item widgets.
 * Icon rows join the button group and are reported by group id, while text rows stay outside it
 * and are looked up in m_texts. A click reaches slotBtnListClicked first; for an icon row the
 * group's slotRadioBtnClick follows and sends the report. For multiple choice, m_selectedCount is
 * kept by hand, because setChecked called from code emits no clicked signal. The title row and the
 * bottom bar are created on first use, and the setters for their looks do nothing before that.
 */
#include "ui/kit/kxlistselectdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each constant is both the fixed height of its row and the step by which the popup grows or
// shrinks with it. adjustHeight adds the same values, so both paths count a row alike.
const int kTitleHeight = 30;
const int kBottomHeight = 42;

// The item height in this sheet feeds into the row that adjustHeight measures, so changing it
// changes the height of the popup.
const char kListStyle[] =
    "QTreeWidget{margin-left: -20px; margin-bottom: -20px; color: #76787A; border: none;}"
    "QTreeView::item{height: 30px;}"
    "QScrollBar:vertical{background: white; width: 10px; margin: 0px;}"
    "QScrollBar::handle:vertical{background: rgb(195, 195, 195); min-height: 20px;"
    " margin: 0px 1px 0px 2px; border-radius: 3px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}"
    "QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical{width: 3px; height: 3px;"
    " background: white; border: 1px solid grey;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: none;}";

const char kSelectAllStyle[] =
    "QCheckBox::indicator:unchecked{ image: "
    "url(:/ZorvaUtility/Resources/checkbox_unchecked.png);}QCheckBox::indicator:checked{ image: "
    "url(:/ZorvaUtility/Resources/checkbox_checked.png);}";

QString selectAllText() {
    return QStringLiteral("全选");
}

}  // namespace

KXListSelectDialog::KXListSelectDialog(int width, int height, QWidget* parent)
    : QWidget(parent), m_fixedSize(width, height) {
    setFixedSize(width, height);
    // A tool window is a window of its own even with a parent, so it receives the WindowDeactivate
    // event on which event() hides it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("QWidget{background-color: white};"));
    m_maxSelectCount = -1;
    m_selectedCount = 0;

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(1);
    m_list->setStyleSheet(QString::fromLatin1(kListStyle));
    m_list->header()->hide();
    // The style's negative left and bottom margins are meant to put the branch indentation and
    // the horizontal scroll bar outside the popup; Qt's style sheets leave a scroll area's
    // viewport where it is, so the list drops both itself and its rows start at the left edge.
    m_list->setRootIsDecorated(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainLayout->addWidget(m_list, 0, Qt::AlignHCenter);

    m_group = new QButtonGroup(this);
    // idClicked follows a click but not setChecked, so setCheckedIndex can preset a row without a
    // report.
    connect(m_group, &QButtonGroup::idClicked, this, &KXListSelectDialog::slotRadioBtnClick);
}

QTreeWidget* KXListSelectDialog::listWidget() const {
    return m_list;
}

// Gives null for a row out of range or one whose widget is not a button, so the callers here test
// the result.
QAbstractButton* KXListSelectDialog::rowButton(int row) const {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    return item != nullptr ? qobject_cast<QAbstractButton*>(m_list->itemWidget(item, 0)) : nullptr;
}

void KXListSelectDialog::clearRows() {
    // The view deletes its row buttons later; out of the group at once, so that an id never
    // finds a button of an old row.
    const QList<QAbstractButton*> buttons = m_group->buttons();
    // Walks a copy of the list, because removeButton changes the group's own.
    for (QAbstractButton* button : buttons) {
        m_group->removeButton(button);
    }
    m_list->clear();
}

// Appends one icon row for each style sheet; the other two lists may be shorter. A missing tool
// tip becomes empty and a missing id falls back to the position: three styles with the ids 7 and 9
// give 7, 9 and 2. Unlike addItemTexts, this leaves the height to the caller.
void KXListSelectDialog::addItems(const QStringList& styleSheets, const QStringList& toolTips,
                                  const QList<int>& ids) {
    for (int i = 0; i < styleSheets.size(); ++i) {
        auto* item = new QTreeWidgetItem(m_list);
        auto* button = new QRadioButton;
        button->setToolTip(toolTips.value(i));
        button->setStyleSheet(styleSheets.at(i));
        connect(button, &QRadioButton::clicked, this, &KXListSelectDialog::slotBtnListClicked);
        m_group->addButton(button, ids.isEmpty() ? i : ids.value(i, i));
        // The item has to be in the tree before it can take a widget, which its constructor saw
        // to. From here on the view owns the button.
        m_list->setItemWidget(item, 0, button);
    }
}

void KXListSelectDialog::setItems(const QStringList& styleSheets, const QStringList& toolTips,
                                  const QList<int>& ids) {
    clearRows();
    addItems(styleSheets, toolTips, ids);
}

// Appends text rows and refits the popup. m_texts is replaced, not extended, and the height counts
// the rows of this call, so the list should be empty beforehand, as setItemTexts makes it.
void KXListSelectDialog::addItemTexts(const QStringList& texts) {
    for (const QString& text : texts) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setTextAlignment(0, Qt::AlignHCenter | Qt::AlignVCenter);
        // Doubled, so that an ampersand shows instead of underlining the next letter.
        auto* button =
            new QRadioButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setToolTip(text);
        button->setStyleSheet(m_itemStyleSheet);
        connect(button, &QRadioButton::clicked, this, &KXListSelectDialog::slotBtnListClicked);
        m_list->setItemWidget(item, 0, button);
    }
    // Runs after the rows exist, because it sets their exclusivity, and before adjustHeight,
    // because it may show or hide the bottom bar that the height includes.
    setMultiSelect(m_multiSelect, m_itemStyleSheet);
    m_texts = texts;
    adjustHeight(texts.size());
}

void KXListSelectDialog::setItemTexts(const QStringList& texts) {
    clearRows();
    addItemTexts(texts);
}

void KXListSelectDialog::setMultiSelect(bool multi, const QString& itemStyleSheet) {
    m_multiSelect = multi;
    m_itemStyleSheet = itemStyleSheet;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        if (QAbstractButton* button = rowButton(row)) {
            // Text rows share one parent, the list's viewport, so auto-exclusive alone makes them
            // a single choice without a group. With it off, each row can be checked and unchecked
            // by itself.
            button->setAutoExclusive(!multi);
            button->setStyleSheet(itemStyleSheet);
        }
    }
    setBottomBarVisible(multi);
}

QFrame* KXListSelectDialog::makeLine() {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame{color: #C6C8CA};"));
    return line;
}

// The bar is built by the first call with true and only shown or hidden afterwards; a call with
// false before that does nothing.
void KXListSelectDialog::setBottomBarVisible(bool show) {
    if (m_bottomWidget != nullptr) {
        // isHidden reports the bar's own flag even while the popup is off the screen, when
        // isVisible would be false. It differs from show exactly when the bar is already as asked,
        // and returning then keeps the height from moving twice.
        if (m_bottomWidget->isHidden() != show) {
            return;
        }
        m_bottomLine->setVisible(show);
        m_bottomWidget->setVisible(show);
        m_selectAllHolder->setVisible(show && m_multiSelect);
        // The height follows the bar as it did when the bar was added.
        setFixedHeight(height() + (show ? kBottomHeight : -kBottomHeight));
        return;
    }
    if (!show) {
        return;
    }
    m_bottomLine = makeLine();
    m_bottomWidget = new QWidget(this);
    m_bottomWidget->setFixedHeight(kBottomHeight);
    m_mainLayout->addWidget(m_bottomLine);
    m_mainLayout->addWidget(m_bottomWidget);
    setFixedHeight(height() + kBottomHeight);
    m_bottomLayout = new QHBoxLayout(m_bottomWidget);

    m_selectAllHolder = new QWidget(m_bottomWidget);
    m_selectAllBox = new QCheckBox(selectAllText(), m_selectAllHolder);
    m_selectAllBox->setStyleSheet(QString::fromLatin1(kSelectAllStyle));
    m_selectAllBox->adjustSize();
    // The holder has no layout, so it is given the size the box reached in adjustSize, after its
    // text and style were set.
    m_selectAllHolder->setFixedSize(m_selectAllBox->size());
    m_selectAllHolder->setVisible(m_multiSelect);

    m_okButton = new QPushButton(QStringLiteral("完成"), m_bottomWidget);
    m_okButton->setCursor(Qt::PointingHandCursor);
    m_bottomLayout->addWidget(m_selectAllHolder, 0, Qt::AlignVCenter);
    m_bottomLayout->addWidget(m_okButton);
    connect(m_okButton, &QPushButton::clicked, this, &KXListSelectDialog::slotBtnOKClicked);
    // Bound to clicked rather than toggled, so that updateSelectAllBox can tick the box without
    // changing the rows.
    connect(m_selectAllBox, &QCheckBox::clicked, this, &KXListSelectDialog::slotBtnSelectAllChange);
}

// The rows argument may be smaller than the list, which then scrolls. With rows 30 pixels high,
// three rows, a title and a bar give 3 * 30 + 30 + 42 = 162. An empty list has no row to measure
// and keeps the height as it is.
void KXListSelectDialog::adjustHeight(int rows) {
    QTreeWidgetItem* first = m_list->topLevelItem(0);
    if (first == nullptr) {
        return;
    }
    // The row height comes from the list's style sheet, which a widget not yet shown has not
    // taken: the screens fit the popup before they show it.
    ensurePolished();
    int height = rows * m_list->visualItemRect(first).height();
    if (m_titleWidget != nullptr && !m_titleWidget->isHidden()) {
        height += kTitleHeight;
    }
    if (m_bottomWidget != nullptr && !m_bottomWidget->isHidden()) {
        height += kBottomHeight;
    }
    setFixedHeight(height);
}

// Checks the first row whose text or tool tip equals the given text; a button showing "A&&B"
// matches "A&B". Icon rows carry no text, so their tool tip is what finds them. Without a match
// the choice stays as it was.
void KXListSelectDialog::setCurrentText(const QString& text) {
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QAbstractButton* button = rowButton(row);
        if (button == nullptr) {
            continue;
        }
        const QString shown = button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (shown == text || button->toolTip() == text) {
            button->setChecked(true);
            return;
        }
    }
}

// Looks the id up in the group, so it reaches icon rows only. An id that no button has, such as
// -1, clears the choice.
void KXListSelectDialog::setCheckedIndex(int id) {
    if (QAbstractButton* button = m_group->button(id)) {
        button->setChecked(true);
        return;
    }
    QAbstractButton* checked = m_group->checkedButton();
    if (checked == nullptr) {
        return;
    }
    // An exclusive group refuses to uncheck its checked button.
    m_group->setExclusive(false);
    checked->setChecked(false);
    m_group->setExclusive(true);
}

// Replaces the whole built-in sheet, row height included, so adjustHeight has to run again to fit
// the new rows.
void KXListSelectDialog::setListStyleSheet(const QString& styleSheet) {
    m_list->setStyleSheet(styleSheet);
}

int KXListSelectDialog::itemCount() const {
    return m_texts.size();
}

// Activation is needed for more than focus: the popup hides itself on losing it, so it must first
// have it.
void KXListSelectDialog::showAndActivate() {
    show();
    raise();
    activateWindow();
}

// The first call creates the row and its line above the list and grows the popup. Later calls
// change only the text, and a title that was hidden stays hidden.
void KXListSelectDialog::setTitle(const QString& text) {
    if (m_titleWidget == nullptr) {
        m_titleWidget = new QWidget(this);
        m_titleWidget->setFixedHeight(kTitleHeight);
        m_mainLayout->insertWidget(0, m_titleWidget);
        setFixedHeight(height() + kTitleHeight);
        m_titleLabel = new QLabel(m_titleWidget);
        // The label is in no layout, so it gets its size here, from the width passed to the
        // constructor.
        m_titleLabel->setGeometry(0, 0, m_fixedSize.width(), kTitleHeight);
        m_titleLine = makeLine();
        m_mainLayout->insertWidget(1, m_titleLine);
    }
    m_titleLabel->setText(text);
}

void KXListSelectDialog::setTitleVisible(bool show) {
    // Without the second test a repeated call would move the height by another 30 pixels.
    if (m_titleWidget == nullptr || m_titleWidget->isHidden() != show) {
        return;
    }
    m_titleWidget->setVisible(show);
    m_titleLine->setVisible(show);
    // The height follows the row as it did when the row was added.
    setFixedHeight(height() + (show ? kTitleHeight : -kTitleHeight));
}

void KXListSelectDialog::setTitleStyleSheet(const QString& styleSheet) {
    if (m_titleLabel != nullptr) {
        m_titleLabel->setStyleSheet(styleSheet);
    }
}

// Works only once setBottomBarVisible has built the bar; styles given earlier are not remembered.
void KXListSelectDialog::setBottomStyleSheets(const QString& okStyle,
                                              const QString& selectAllStyle) {
    if (m_okButton != nullptr) {
        m_okButton->setStyleSheet(okStyle);
    }
    if (m_selectAllBox != nullptr) {
        m_selectAllBox->setStyleSheet(selectAllStyle);
    }
}

// The second parameter hides the file's selectAllText function. setMaxSelectCount writes the same
// label, so the later of the two calls decides its text.
void KXListSelectDialog::setBottomTexts(const QString& okText, const QString& selectAllText) {
    if (m_okButton != nullptr) {
        m_okButton->setText(okText);
    }
    if (m_selectAllBox != nullptr) {
        m_selectAllBox->setText(selectAllText);
    }
}

// A value above zero caps the choice, and the initial -1 means no limit. Rows already checked are
// left alone, even when the new limit is below their number.
void KXListSelectDialog::setMaxSelectCount(int n) {
    m_maxSelectCount = n;
    if (m_selectAllBox != nullptr) {
        m_selectAllBox->setText(n > 0 ? QStringLiteral("最多") : selectAllText());
    }
}

// Checks rows without unchecking others, and takes the count from the length of the list. The
// positions therefore have to be distinct, within the rows and the complete selection.
void KXListSelectDialog::setCheckedIndexes(const QList<int>& positions) {
    for (int position : positions) {
        if (QAbstractButton* button = rowButton(position)) {
            button->setChecked(true);
        }
    }
    m_selectedCount = positions.size();
    if (m_selectAllBox != nullptr) {
        // With a limit of 2, the positions 0 and 3 tick the box even in a list of ten rows.
        m_selectAllBox->setChecked((m_maxSelectCount > 0 && m_selectedCount >= m_maxSelectCount) ||
                                   m_selectedCount >= m_texts.size());
    }
}

// Reads the buttons themselves rather than m_selectedCount; the positions come out in ascending
// order.
QList<int> KXListSelectDialog::checkedIndexes() const {
    QList<int> positions;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QAbstractButton* button = rowButton(row);
        if (button != nullptr && button->isChecked()) {
            positions.append(row);
        }
    }
    return positions;
}

void KXListSelectDialog::setUserData(const QVariant& data) {
    m_userData = data;
}

bool KXListSelectDialog::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        hide();
    }
    return QWidget::event(event);
}

void KXListSelectDialog::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

// Sends only the data stored by setUserData and leaves the popup open; the receiver can read the
// choice with checkedIndexes.
void KXListSelectDialog::slotBtnOKClicked() {
    emit signalBtnOKClicked(m_userData);
}

// Ticking works from the top row down and stops at the limit: with five rows, a limit of 3 and row
// 0 checked, it adds rows 1 and 2 and leaves at row 3.
void KXListSelectDialog::slotBtnSelectAllChange(bool bChecked) {
    if (!bChecked) {
        for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
            if (QAbstractButton* button = rowButton(row)) {
                button->setChecked(false);
            }
        }
        m_selectedCount = 0;
        return;
    }
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        if (m_maxSelectCount > 0 && m_selectedCount >= m_maxSelectCount) {
            break;
        }
        QAbstractButton* button = rowButton(row);
        // Rows already checked are passed over, so that they are not counted twice.
        if (button != nullptr && !button->isChecked()) {
            button->setChecked(true);
            ++m_selectedCount;
        }
    }
}

void KXListSelectDialog::updateSelectAllBox() {
    if (m_selectAllBox == nullptr) {
        return;
    }
    // With a limit, only reaching it ticks the box; with the initial -1, as many rows as there are
    // texts must be checked. With a limit of 3, the third choice ticks it and taking one back
    // clears it.
    m_selectAllBox->setChecked((m_maxSelectCount > 0 && m_selectedCount >= m_maxSelectCount) ||
                               (m_maxSelectCount < 0 && m_selectedCount >= m_texts.size()));
}

void KXListSelectDialog::slotBtnListClicked(bool bChecked) {
    // sender() is null when the slot is called directly instead of through a signal; nothing
    // happens then.
    auto* button = qobject_cast<QAbstractButton*>(sender());
    if (button == nullptr) {
        return;
    }
    if (m_multiSelect) {
        // The button has already checked itself when the signal arrives, so a choice over the
        // limit is undone here. With a limit of 3 and three rows checked, a fourth click is
        // reversed and the count stays 3.
        if (bChecked && m_maxSelectCount > 0 && m_selectedCount >= m_maxSelectCount) {
            button->setChecked(false);
        } else if (bChecked) {
            ++m_selectedCount;
        } else {
            --m_selectedCount;
        }
    } else {
        // A shown bottom bar keeps the popup open after the click on a text row, which is still
        // reported.
        if (m_bottomWidget == nullptr || m_bottomWidget->isHidden()) {
            hide();
        }
        // Icon rows answer through the group; a text row by its text's position, its button
        // showing the text with ampersands doubled.
        if (!m_group->buttons().contains(button)) {
            const QString text = button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
            // indexOf takes the first match, so rows with equal texts report the position of the
            // first.
            const int position = m_texts.indexOf(text);
            if (position >= 0) {
                emit signalBtnListClicked(position);
            }
        }
    }
    updateSelectAllBox();
}

// Hides before the report, so the receiver runs with the popup already off the screen.
void KXListSelectDialog::slotRadioBtnClick(int iId) {
    hide();
    emit signalBtnListClicked(iId);
}
