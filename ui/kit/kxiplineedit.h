#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

// An IPv4 address input of four number fields (0..255, no leading zero) without separators
// drawn between them. A third digit or a full stop moves on to the next field; Backspace in an
// empty field goes back and deletes there.
//
// ipValue() puts the first field in the lowest byte while setIpValue() reads the highest byte
// into the first field: the two are not inverses, and callers rely on each order as it is.
class KXIPLineEdit : public QWidget {
    Q_OBJECT

public:
    explicit KXIPLineEdit(QWidget* parent = nullptr);

    // "a.b.c.d" from the fields' integer values (an empty field gives 0).
    QString text() const;
    unsigned int ipValue() const;
    bool isComplete() const;
    // Taken only with exactly four parts, each 0..255 (a non-number counts as 0).
    void setText(const QString& address);
    void setIpValue(unsigned int value);
    // Any number outside 0..3 focuses the first field.
    void setFieldFocus(int i);

    QLineEdit* field(int i);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void slotIPTextChange(QString text);

private:
    static constexpr int kFieldCount = 4;
    int fieldOf(const QObject* object) const;

    QLineEdit m_fields[kFieldCount];
};
