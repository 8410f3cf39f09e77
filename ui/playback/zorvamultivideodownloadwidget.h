#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QWidget>

#include "ui/playback/zorvavideodownloaditem.h"

class KXRadioButton;
class QPushButton;
class QStackedWidget;
class QTreeView;
class ZorvaMultiVideoDownloadDelegate;
class ZorvaVideoDownloadModel;

// The main window's downloads popup: the downloading, failed and succeeded lists on three tabs.
// It asks for stops, restarts and deletions through its signals and sends nothing to the core
// itself; progress comes back through slotUpdateItem. GUI thread only.
// A stop or delete signal's receiver (connected directly) takes out of the list the paths whose
// request it could not carry out: once the signal returns, the popup stops or removes only the
// rows of the paths left in it, so that a refused request never shows as done.
class ZorvaMultiVideoDownloadWidget : public QWidget {
    Q_OBJECT

public:
    explicit ZorvaMultiVideoDownloadWidget(QWidget* parent = nullptr);
    ~ZorvaMultiVideoDownloadWidget() override;

    // Empties the three lists (a new sign-in refills them).
    void clearAll();
    int downloadingCount() const;
    void showAndActivate();

signals:
    void signalStopDownloadItem(QList<QString>& listDeleteItem, bool bDeleteItem);
    void signalRestartDownloadItem(QList<QString>& listDeleteItem);
    void signalDeleteSuccessItem(QList<QString>& listDeleteItem);
    void signalDownloadNumChanged();

public slots:
    void slotUpdateItem(QList<ZorvaVideoDownloadItem>& listItems);

private slots:
    void slotDownloadingTreeViewNeedUpdateAll();
    void slotFailedTreeViewNeedUpdateAll();
    void slotSuccessTreeViewNeedUpdateAll();
    void slotControlButtonClick(QModelIndex index);
    void slotDeleteButtonClick(QModelIndex index);
    void slotFilePathButtonClick(QModelIndex index);
    void slotBtnDownloadingClicked();
    void slotBtnDownloadFailClicked();
    void slotBtnDownloadSuccessClicked();
    void slotBtnStartAllClicked();
    void slotBtnStopAllClicked();
    void slotBtnClearDownloadingClicked();
    void slotBtnClearFailedClicked();
    void slotBtnClearSuccessClicked();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum ListKind { kDownloading = 0, kFailed = 1, kSucceeded = 2, kListCount = 3 };

    void buildForm();
    void refreshDownloadingList();
    void refreshFailedList();
    void refreshSuccessList();
    void refreshList(ListKind kind);
    void repaintList(ListKind kind);
    void connectDelegate(ListKind kind);
    void updateTabText(ListKind kind);
    void writeRow(ListKind kind, int row, const ZorvaVideoDownloadItem& item);
    void updateDownloadRow(const ZorvaVideoDownloadItem& record, int row);
    void moveDownloadingToFailed(const QString& path);
    void moveDownloadingToSucceeded(const QString& path);
    void moveFailedToDownloading(const QString& path);
    void moveItem(ListKind from, ListKind to, const QString& path);
    void removeDownloadingItems(const QList<QString>& paths);
    void removeFailedItems(const QList<QString>& paths);
    void removeSucceededItems(const QList<QString>& paths);
    void removeItems(ListKind kind, const QList<QString>& paths);
    void stopDownloadingRow(int row);
    int findItem(ListKind kind, const QString& path) const;
    QList<QString> pathsOf(ListKind kind) const;
    bool confirm(const char* textKey);

    KXRadioButton* m_tabButtons[kListCount] = {};
    QStackedWidget* m_stackedWidget = nullptr;
    QPushButton* m_btnStartAll = nullptr;
    QPushButton* m_btnPauseAll = nullptr;
    QPushButton* m_clearButtons[kListCount] = {};
    QTreeView* m_views[kListCount] = {};
    ZorvaVideoDownloadModel* m_models[kListCount] = {};
    ZorvaMultiVideoDownloadDelegate* m_delegates[kListCount] = {};
    QList<ZorvaVideoDownloadItem> m_lists[kListCount];
};
