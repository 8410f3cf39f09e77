#include "ui/kit/kxpasswordlineedit.h"

#include <QAction>

KXPasswordLineEdit::KXPasswordLineEdit(QWidget* parent) : QLineEdit(parent) {}

void KXPasswordLineEdit::setShowPasswordIcons(QString shownIcon, QString maskedIcon) {
    removeShowPasswordAction();
    // Fresh icons: adding a second file for the same mode and state would leave Qt to choose
    // between the old picture and the new one.
    m_shownIcon = QIcon();
    m_maskedIcon = QIcon();
    m_shownIcon.addFile(shownIcon, QSize(), QIcon::Normal, QIcon::Off);
    m_maskedIcon.addFile(maskedIcon, QSize(), QIcon::Normal, QIcon::Off);
    m_showPwdAction = new QAction(m_maskedIcon, QString(), this);
    addAction(m_showPwdAction, QLineEdit::TrailingPosition);
    connect(m_showPwdAction, &QAction::triggered, this,
            &KXPasswordLineEdit::slotShowPwdActionTriggered);
}

void KXPasswordLineEdit::removeShowPasswordAction() {
    delete m_showPwdAction;
    m_showPwdAction = nullptr;
}

void KXPasswordLineEdit::slotShowPwdActionTriggered() {
    const QIcon* icon = nullptr;
    switch (echoMode()) {
        case QLineEdit::Normal:
            setEchoMode(QLineEdit::Password);
            icon = &m_maskedIcon;
            break;
        case QLineEdit::Password:
            setEchoMode(QLineEdit::Normal);
            icon = &m_shownIcon;
            break;
        default:
            return;
    }
    // Called directly after the button was removed, only the display changes.
    if (m_showPwdAction != nullptr) {
        m_showPwdAction->setIcon(*icon);
    }
}
