#pragma once

#include <QStyledItemDelegate>

// The roles of an enterprise card (one item per enterprise, column 0, in the order of the
// account's enterprise list).
enum ZorvaEnterpriseRole : int {
    kEnterpriseId = 257,        // int
    kEnterpriseCode = 258,      // string, shown as the domain name
    kEnterpriseName = 259,      // string
    kEnterpriseThumb = 260,     // string: the picture's file, once it is in the file cache
    kEnterpriseThumbUrl = 261,  // string: the picture's full URL, set when its download started
    kEnterpriseOwner = 262,     // bool: true when the account owns the enterprise (the badge)
};

// Paints an enterprise card from its roles (thumbnail, owner badge, name, domain, the selected
// card's fill and outline) and reports a left-button release on a card. Holds no data.
// GUI thread only.
class ZorvaEnterpriseItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The card inside its item, and the boxes inside the card's item rectangle.
    static constexpr int kCardInset = 8;
    static constexpr int kThumbLeft = 16;
    static constexpr int kThumbTop = 13;
    static constexpr int kThumbWidth = 72;
    static constexpr int kThumbHeight = 54;
    static constexpr int kBadgeLeft = 18;
    static constexpr int kBadgeTop = 49;
    static constexpr int kBadgeSize = 16;
    static constexpr int kTextGap = 8;
    static constexpr int kTextTop = 12;
    static constexpr int kTextWidth = 128;
    static constexpr int kNameHeight = 16;
    static constexpr int kDomainHeight = 32;

    explicit ZorvaEnterpriseItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The name as painted: elided at the right to the name box's width.
    static QString elidedName(const QString& name);

signals:
    void signalEnterpriseClick(int iEnterpriseID);
};
