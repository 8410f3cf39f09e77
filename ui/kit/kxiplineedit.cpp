/*
 * Joins four line edits into one address input. Typing passes through eventFilter, which handles
 * Backspace and the full stop before the field does, and then through slotIPTextChange, which
 * moves the focus on when a field is full. Programmatic values all go through setText, which
 * checks the whole address before it touches a field.
 */
#include "ui/kit/kxiplineedit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QRegExp>
#include <QRegExpValidator>
#include <QResizeEvent>
#include <QStringList>

KXIPLineEdit::KXIPLineEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    // One validator serves all four fields and belongs to this widget. It limits typing only;
    // QLineEdit::setText bypasses it, hence the range check in setText below.
    auto* validator = new QRegExpValidator(
        QRegExp(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])"), Qt::CaseSensitive),
        this);
    for (QLineEdit& field : m_fields) {
        field.installEventFilter(this);
        field.setStyleSheet(
            QStringLiteral("QLineEdit{padding-left: 5px;font: 15px;border: 1px solid #C6C8CA;}"));
        field.setValidator(validator);
        connect(&field, &QLineEdit::textChanged, this, &KXIPLineEdit::slotIPTextChange);
        // The fields are members, yet become children through the layout. They are destroyed
        // before QWidget's destructor runs and leave the child list then, so they are not deleted
        // twice.
        layout->addWidget(&field);
    }
    setLayout(layout);
}

QLineEdit* KXIPLineEdit::field(int i) {
    return i >= 0 && i < kFieldCount ? &m_fields[i] : nullptr;
}

int KXIPLineEdit::fieldOf(const QObject* object) const {
    for (int i = 0; i < kFieldCount; ++i) {
        if (object == &m_fields[i]) {
            return i;
        }
    }
    return -1;
}

bool KXIPLineEdit::eventFilter(QObject* watched, QEvent* event) {
    const int i = fieldOf(watched);
    if (i < 0 || event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // With "192" in the previous field, the key leaves "19" there. The event still reaches the
    // empty field, which has nothing to delete.
    if (key->key() == Qt::Key_Backspace && i > 0 && m_fields[i].text().isEmpty()) {
        m_fields[i - 1].setFocus(Qt::OtherFocusReason);
        m_fields[i - 1].backspace();
    } else if (key->key() == Qt::Key_Period && i < kFieldCount - 1 &&
               !m_fields[i].text().isEmpty()) {
        // The validator keeps the dot itself out of the field.
        m_fields[i + 1].setFocus(Qt::OtherFocusReason);
    }
    return false;
}

void KXIPLineEdit::resizeEvent(QResizeEvent* event) {
    for (QLineEdit& field : m_fields) {
        field.setFixedHeight(height());
    }
    QWidget::resizeEvent(event);
}

// Steps on from the focused field, whichever field changed. "19" stays put, "192" moves on, and
// the last field has no successor.
void KXIPLineEdit::slotIPTextChange(QString text) {
    if (text.size() <= 2) {
        return;
    }
    const int i = fieldOf(focusWidget());
    if (i >= 0 && i < kFieldCount - 1) {
        m_fields[i + 1].setFocus(Qt::OtherFocusReason);
    }
}

QString KXIPLineEdit::text() const {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(m_fields[0].text().toInt())
        .arg(m_fields[1].text().toInt())
        .arg(m_fields[2].text().toInt())
        .arg(m_fields[3].text().toInt());
}

unsigned int KXIPLineEdit::ipValue() const {
    unsigned int value = 0;
    for (int i = kFieldCount - 1; i >= 0; --i) {
        value = (value << 8) | (static_cast<unsigned int>(m_fields[i].text().toInt()) & 0xFFu);
    }
    return value;
}

bool KXIPLineEdit::isComplete() const {
    for (const QLineEdit& field : m_fields) {
        if (field.text().isEmpty()) {
            return false;
        }
    }
    return true;
}

void KXIPLineEdit::setText(const QString& address) {
    // Empty parts are kept, so "1..2.3" still counts as four; its empty part passes as 0 but
    // leaves that field empty, and isComplete then returns false.
    const QStringList parts = address.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != kFieldCount) {
        return;
    }
    // A separate pass before any writing: one part out of range leaves all fields as they were.
    for (const QString& part : parts) {
        const int value = part.toInt();
        if (value < 0 || value > 255) {
            return;
        }
    }
    for (int i = 0; i < kFieldCount; ++i) {
        m_fields[i].setText(parts.at(i));
    }
}

// 0xC0A80001 becomes 192.168.0.1.
void KXIPLineEdit::setIpValue(unsigned int value) {
    setText(QStringLiteral("%1.%2.%3.%4")
                .arg(value >> 24)
                .arg((value >> 16) & 255u)
                .arg((value >> 8) & 255u)
                .arg(value & 255u));
}

void KXIPLineEdit::setFieldFocus(int i) {
    m_fields[i >= 0 && i < kFieldCount ? i : 0].setFocus(Qt::OtherFocusReason);
}
