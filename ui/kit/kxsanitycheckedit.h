#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class KXPasswordLineEdit;
class QLabel;
class QSpacerItem;

// A text input with an error row above it. The screen checks the value and calls showError with
// the message: the input's border turns red and the message, elided to the row, shows above it
// with the whole text as its tool tip. Focusing the input clears the error. The row's height is
// reserved above the input whether an error shows or not.
class KXSanityCheckEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString placeholderText READ placeholderText WRITE setPlaceholderText)

public:
    explicit KXSanityCheckEdit(QWidget* parent);

    KXPasswordLineEdit* lineEdit() const { return m_lineEdit; }

    void showError(QString message);
    void clearError();
    // Enables or disables the error row; an error row already shown stays.
    void setErrorTextVisible(bool visible);
    void setStyleSheets(QString normalStyle, QString errorStyle);
    // The height takes effect at the next spacer change and the next resize.
    void setErrorIconSize(QSize size);
    void setErrorIconStyleSheet(QString styleSheet);
    // Rejects the character just typed: the one before the cursor goes, and the cursor stays
    // where that character began.
    void removeCharBeforeCursor();
    void removeLastChar();

    QString placeholderText() const;
    void setPlaceholderText(QString text);

    // The parts of the error row, for the screens' checks.
    QLabel* errorIconLabel() const { return m_errorIcon; }
    QLabel* errorTextLabel() const { return m_errorText; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The spacer stands in for the row: its height, then the layout again.
    void setSpacerHeight(int height);
    int rowHeight() const { return m_errorTextEnabled ? m_errorIconSize.height() : 0; }

    bool m_errorTextEnabled = true;
    QString m_normalStyle;
    QString m_errorStyle;
    QLabel* m_errorIcon = nullptr;
    QLabel* m_errorText = nullptr;
    KXPasswordLineEdit* m_lineEdit = nullptr;
    QSpacerItem* m_spacer = nullptr;
    QSize m_errorIconSize{16, 16};
};
