#pragma once

#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QString>

#include "ui/kit/kxtreedelegate.h"

class QAbstractItemView;
class QCheckBox;
class QHelpEvent;
class QStyleOptionButton;
class QTreeView;

// Paints the message centre's cells from the roles the dialog sets (check box, alarm icon and
// name, project link, details and recording buttons) and turns clicks on them into row signals.
// It knows nothing of messages. GUI thread only.
class ZorvaMessageListDelegate : public KXTreeDelegate {
    Q_OBJECT
public:
    // Item-data roles the dialog fills.
    enum Role {
        kRoleActive = Qt::UserRole + 1,         // 257: the cell's control is live
        kRoleChecked = Qt::UserRole + 2,        // 258
        kRoleMessageId = Qt::UserRole + 5,      // 261
        kRoleSourceName = Qt::UserRole + 6,     // 262
        kRoleAlarmName = Qt::UserRole + 7,      // 263
        kRoleSourceId = Qt::UserRole + 9,       // 265
        kRoleProjectName = Qt::UserRole + 10,   // 266
        kRoleProjectId = Qt::UserRole + 11,     // 267
        kRoleSubProject = Qt::UserRole + 12,    // 268
        kRoleSourceKind = Qt::UserRole + 14,    // 270
        kRoleAlarmSeconds = Qt::UserRole + 15,  // 271
        kRoleVideoMark = Qt::UserRole + 16,     // 272
        kRoleReadMark = Qt::UserRole + 17,      // 273
    };
    // Width of the source name and alarm name together beside the icon.
    static constexpr int kNameWidth = 204;

    ZorvaMessageListDelegate(QObject* parent, QTreeView* view);
    ~ZorvaMessageListDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The resource path of an alarm icon for an alarm name and source kind; empty for none.
    static QString iconPathFor(const QString& alarmName, const QString& sourceKind);
    // The text drawn in column 2: the source name elided so that it and " " + alarm name fit.
    static QString nameText(const QFontMetrics& metrics, const QString& sourceName,
                            const QString& alarmName);
    // The hit area of a cached button (columns 6 and 7); empty before the cell is painted.
    QRect buttonRect(const QModelIndex& index) const;

signals:
    void signalCheckboxClick(int iIndex);
    void signalBtnProjectClick(int iIndex);
    void signalBtnDetailedInfoClick(int iIndex);
    void signalBtnCheckRecordClick(int iIndex);

private:
    void paintName(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;
    void paintProjectLink(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index, bool active) const;
    void paintButton(QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const;

    QTreeView* m_view = nullptr;
    // Owned by the view as well: whichever goes first, the other must not delete it again.
    QPointer<QCheckBox> m_checkBox;
    // Painting fills the caches, and paint is const by Qt's contract.
    mutable QMap<QModelIndex, QStyleOptionButton*> m_buttons;
    mutable QMap<QModelIndex, QRect> m_linkRects;
};
