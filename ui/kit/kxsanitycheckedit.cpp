/*
 * Builds a column of spacer, error row and input, and switches between two looks of it. The spacer
 * and the row trade places: showError closes the spacer and shows the labels, clearError does the
 * reverse, so the input does not jump. The event filter on the input leads back to clearError when
 * the user returns to it. The style strings and the row switch are shared state that later calls
 * to showError and clearError read.
 */
#include "ui/kit/kxsanitycheckedit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/kit/kxpasswordlineedit.h"

namespace {

const char kNormalStyle[] =
    "QLineEdit{font-family: Microsoft YaHei;color: #333333;padding-left: 8px;font: 12px;border: "
    "1px solid #C6C8CA;}";
const char kErrorStyle[] =
    "QLineEdit{font-family: Microsoft YaHei;color: #333333;padding-left: 8px;font: 12px;border: "
    "1px solid red;}";
const char kErrorIconStyle[] = "QLabel{image: url(:/ZorvaUtility/Resources/warning.png);}";
const char kErrorTextStyle[] = "QLabel{color: #FF3E33;font: 11px;}";
constexpr int kRowPart = 16;

}  // namespace

KXSanityCheckEdit::KXSanityCheckEdit(QWidget* parent)
    : QWidget(parent),
      m_normalStyle(QString::fromUtf8(kNormalStyle)),
      m_errorStyle(QString::fromUtf8(kErrorStyle)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout owns the spacer; the pointer is kept to change its height later.
    m_spacer = new QSpacerItem(0, m_errorIconSize.height(), QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addItem(m_spacer);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_errorIcon = new QLabel(nullptr);
    m_errorIcon->setFixedSize(kRowPart, kRowPart);
    m_errorIcon->setStyleSheet(QString::fromUtf8(kErrorIconStyle));
    m_errorText = new QLabel(nullptr);
    m_errorText->setFixedHeight(kRowPart);
    m_errorText->setStyleSheet(QString::fromUtf8(kErrorTextStyle));
    row->addWidget(m_errorIcon, 0, Qt::AlignLeft);
    // The text takes the whole rest of the row, so it starts right after the icon.
    row->addWidget(m_errorText, 1);
    // The labels were created without a parent; adding the row to the installed layout makes them
    // children of this widget.
    layout->addLayout(row);

    m_lineEdit = new KXPasswordLineEdit(nullptr);
    m_lineEdit->setObjectName(QStringLiteral("KXPasswordLineEdit"));
    m_lineEdit->setStyleSheet(m_normalStyle);
    // Top-aligned: without the row the room it leaves stays below the input, not above it.
    layout->addWidget(m_lineEdit, 0, Qt::AlignTop);

    // Hidden labels take no room in the layout, so at the start the spacer alone holds the 16
    // pixels.
    m_errorIcon->hide();
    m_errorText->hide();
    m_lineEdit->installEventFilter(this);
}

// The border turns red even when the error row is disabled; the message is then dropped.
void KXSanityCheckEdit::showError(QString message) {
    m_lineEdit->setStyleSheet(m_errorStyle);
    if (!m_errorTextEnabled) {
        return;
    }
    // With the default sizes the spacer goes from 16 to 0 as the 16 pixel row appears, and the
    // total stays the same.
    setSpacerHeight(0);
    m_errorIcon->show();
    m_errorText->show();
    // The label's width comes from the layout, which has not run since the row was shown.
    if (layout() != nullptr) {
        layout()->activate();
    }
    const QFontMetrics metrics(m_errorText->font());
    m_errorText->setText(metrics.elidedText(message, Qt::ElideRight, m_errorText->width()));
    m_errorText->setToolTip(message);
}

// The labels keep their old text and tool tip while hidden; the next showError that shows the row
// replaces them.
void KXSanityCheckEdit::clearError() {
    m_lineEdit->setStyleSheet(m_normalStyle);
    setSpacerHeight(rowHeight());
    m_errorIcon->hide();
    m_errorText->hide();
}

void KXSanityCheckEdit::setErrorTextVisible(bool visible) {
    m_errorTextEnabled = visible;
    setSpacerHeight(rowHeight());
}

void KXSanityCheckEdit::setStyleSheets(QString normalStyle, QString errorStyle) {
    m_normalStyle = normalStyle;
    m_errorStyle = errorStyle;
    // The normal style is applied at once, even over a red border; the error style waits for the
    // next showError.
    m_lineEdit->setStyleSheet(m_normalStyle);
}

void KXSanityCheckEdit::setErrorIconSize(QSize size) {
    m_errorIconSize = size;
}

void KXSanityCheckEdit::setErrorIconStyleSheet(QString styleSheet) {
    m_errorIcon->setStyleSheet(styleSheet);
}

// With "12a3" and the cursor at 3, index 2 goes, the text becomes "123" and the cursor ends at 2.
// At position 0 there is nothing to remove.
void KXSanityCheckEdit::removeCharBeforeCursor() {
    const int cursor = m_lineEdit->cursorPosition();
    if (cursor <= 0) {
        return;
    }
    QString text = m_lineEdit->text();
    text.remove(cursor - 1, 1);
    m_lineEdit->setText(text);
    // QLineEdit's setText moves the cursor to the end, so it has to be put back after the text.
    m_lineEdit->setCursorPosition(cursor - 1);
}

void KXSanityCheckEdit::removeLastChar() {
    const QString text = m_lineEdit->text();
    // For an empty text the length is -1, for which QString::left returns the whole string, so it
    // stays empty.
    m_lineEdit->setText(text.left(text.size() - 1));
}

QString KXSanityCheckEdit::placeholderText() const {
    return m_lineEdit->placeholderText();
}

void KXSanityCheckEdit::setPlaceholderText(QString text) {
    m_lineEdit->setPlaceholderText(text);
}

// The event is only observed: the base filter lets it through, and the input still receives its
// focus.
bool KXSanityCheckEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lineEdit && event->type() == QEvent::FocusIn) {
        clearError();
    }
    return QWidget::eventFilter(watched, event);
}

void KXSanityCheckEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The input gets the height left under the error row: 46 pixels give 30 with the default icon
    // size. The lower bound of 0 covers a widget shorter than the row.
    m_lineEdit->setFixedSize(width(), std::max(0, height() - m_errorIconSize.height()));
}

void KXSanityCheckEdit::setSpacerHeight(int height) {
    m_spacer->changeSize(0, height, QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (layout() != nullptr) {
        // A spacer does not tell its layout about a new size; without this the old geometry would
        // stay.
        layout()->invalidate();
    }
}
