#pragma once

#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QProgressBar;

// Draws one download row (thumbnail, name, bar, size line, status and its small buttons) and
// turns a release on a button into a signal. Button rectangles are remembered as rows are
// painted, so a row that was never painted answers no click.
class ZorvaMultiVideoDownloadDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ZorvaMultiVideoDownloadDelegate(QAbstractItemView* view);
    ~ZorvaMultiVideoDownloadDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void signalControlButtonClick(const QModelIndex& modelIndex);
    void signalDeleteButtonClick(const QModelIndex& modelIndex);
    void signalFilePathButtonClick(const QModelIndex& modelIndex);

private:
    QAbstractItemView* m_view;
    // Only the widget argument of the bar drawing, so that the popup's style sheet reaches the
    // bars; the view owns it and may delete it first.
    QPointer<QProgressBar> m_progressBar;
    mutable QMap<QModelIndex, QRect> m_controlRects;
    mutable QMap<QModelIndex, QRect> m_deleteRects;
    mutable QMap<QModelIndex, QRect> m_folderRects;
};
