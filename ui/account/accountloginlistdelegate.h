#pragma once

#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>

class QPushButton;

// Paints the rows of the sign-in dialog's account history popup and reports a press on a row's
// small delete square. The square shows only on the row under the pointer; its pictures come
// from the style sheet of a hidden button that the dialog hands over.
class AccountLoginListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Roles the rows may carry: grey text, blue text, and no delete square on that row.
    static constexpr int kGreyTextRole = Qt::UserRole + 1;
    static constexpr int kBlueTextRole = Qt::UserRole + 2;
    // The account name that a delete acts on.
    static constexpr int kAccountRole = Qt::UserRole + 3;
    static constexpr int kNoDeleteRole = Qt::UserRole + 4;
    static constexpr int kDeleteSide = 16;
    // From the square's left edge to the row's right edge.
    static constexpr int kDeleteRightOffset = 24;

    explicit AccountLoginListDelegate(QObject* parent);
    ~AccountLoginListDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    void setTextMargin(int margin) { m_textMargin = margin; }
    int textMargin() const { return m_textMargin; }
    // The button lends its style sheet; the delegate neither owns nor shows it.
    void setDeleteButton(QPushButton* button) { m_deleteButton = button; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPoint lastMousePosition() const { return m_lastMousePos; }
    int lastEventType() const { return m_lastEventType; }

    // The delete square of a row: 16x16, its left edge 24 px left of the row's right edge,
    // centred in the row's height.
    static QRect deleteButtonRect(const QRect& rowRect);

signals:
    void deleteItem(int iIndex);

protected:
    // A view does not offer mouse moves to its delegate: the delegate watches its view's
    // viewport for them, so that the square follows the row under the pointer.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_textMargin = 11;
    QPoint m_lastMousePos;
    int m_lastEventType = 0;
    QPushButton* m_deleteButton = nullptr;
};
