#pragma once

#include <QIcon>
#include <QLineEdit>
#include <QString>

class QAction;

// A line edit with an eye button at its right end that switches between masked and plain
// display. Callers set the echo mode to Password themselves and then give the two pictures.
class KXPasswordLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit KXPasswordLineEdit(QWidget* parent);

    // Replaces an earlier eye button with a new one at the trailing end, showing the masked-state
    // picture.
    void setShowPasswordIcons(QString shownIcon, QString maskedIcon);
    // Takes the eye button away.
    void removeShowPasswordAction();
    // The eye button's action; null while there is none.
    QAction* showPasswordAction() const { return m_showPwdAction; }

public slots:
    // Normal display becomes masked and masked becomes plain; other echo modes stay as they are.
    void slotShowPwdActionTriggered();

private:
    QIcon m_shownIcon;
    QIcon m_maskedIcon;
    QAction* m_showPwdAction = nullptr;
};
