#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "ui/kit/kxbasedialog.h"

class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTreeView;
class QWidget;
class KXBackgroundTextWidget;
class KXBadgeButton;
class KXBaseTreeModel;
class KXComboBox;
class KXDateEdit;
class KXHeaderView;
class KXListPageControlWidget;
class MessageCheckRecordDialog;
class MessageDetailedInfoDialog;
class ZorvaMessageListDelegate;
class ZorvaProjectTreeWidget;

// The message centre: one page of the selected project's alarm messages (the cloud device logs
// after a cloud sign-in, the private server's alarms otherwise), with unread/all tabs, a search,
// a filter panel (type, system, alarm dates), a pager and sorting on the alarm time. It owns no
// messages: every refresh copies one page from the process-wide alert manager into its model.
// GUI thread only.
class ZorvaMessageDialog : public KXBaseDialog {
    Q_OBJECT
public:
    explicit ZorvaMessageDialog(QWidget* parent);
    ~ZorvaMessageDialog() override;

    // The display name of a cloud message's (MessageType, MessageSubType) from the process-wide
    // name tables; empty for a type neither table holds.
    static QString cloudAlarmName(int messageType, int messageSubType);

    // The form's widgets, for the main window and the tests.
    KXBaseTreeModel* listModel() const { return m_model; }
    ZorvaMessageListDelegate* listDelegate() const { return m_delegate; }
    QTreeView* messageTreeView() const { return m_messageTreeView; }
    KXHeaderView* headerView() const { return m_header; }
    KXListPageControlWidget* pageControl() const { return m_pageControl; }
    KXBadgeButton* unreadButton() const { return m_btnUnreadMessage; }
    int sortType() const { return m_sortType; }
    int currentTypeIndex() const { return m_currentTypeIndex; }
    int currentSystemIndex() const { return m_currentSystemIndex; }
    const QStringList& typeFilterTexts() const { return m_typeFilterTexts; }
    const QStringList& systemFilterTexts() const { return m_systemFilterTexts; }
    const QMap<int, qint64>& checkedMessages() const { return m_checkedMessages; }
    // The empty-list hint last set; empty while the list has rows.
    QString emptyHintText() const { return m_hintText; }
    // The pending read-marking requests (0: none) and the message ids sent with the first.
    int markReadRequestId() const { return m_markReadRequestId; }
    int markAllRequestId() const { return m_markAllRequestId; }
    const QList<qint64>& markReadIds() const { return m_markReadIds; }
    // The follow-up dialogs while they run modally; null otherwise.
    MessageCheckRecordDialog* recordDialog() const { return m_recordDialog; }
    MessageDetailedInfoDialog* detailDialog() const { return m_detailDialog; }
    int prevRecordRow() const { return m_prevRecordRow; }
    int nextRecordRow() const { return m_nextRecordRow; }

signals:
    void signalJumpToConfigurePage(QString qstrProjectId);

public slots:
    void slotBtnExitClicked();
    void slotSearchTextConfirmed();
    void slotBtnClearSearchClicked();
    void slotBtnMarkAsReadClicked();
    void slotBtnMarkAllAsReadClicked();
    void slotBtnFilterToggled(bool bChecked);
    void slotComboBoxMsgTypeActivited(int iIndex);
    void slotComboBoxMsgSystemActivited(int iIndex);
    void slotSwitchPageIndex();
    void slotSwitchNumPerpage();
    void slotBtnConfirmFilterClicked();
    void slotBtnFilterResetClicked();
    void slotBtnTabClicked();
    void slotHeaderStateChanged(bool bChecked);
    void slotBtnMsgSubscribeClicked();
    void slotUpdateCheckState(int iIndex);
    void slotBtnProjectClick(int iIndex);
    void slotBtnDetailedInfoClick(int iIndex);
    void slotBtnCheckRecordClick(int iIndex);
    void slotLoadPrevVideo();
    void slotLoadNextVideo();
    void slotSortList(int iClickColumnIndex, int iSortType);
    void slotSetLogReadWithIDs(int iID, int iParam0, int iParam1, long long llParam);
    void slotSetAllLogAsRead(int iID, int iParam0, int iParam1, long long llParam);
    void slotBroadcastEventHandler(int iID, int iParam0, int iParam1, long long llParam);
    void slotProjectClicked(QString projectId, QString projectName, QString projectPath);
    // The end of the project-list load that the showing started.
    void slotLoadProjectStop(bool bSuccess);

public:
    // Fills the list with the page the pager, tabs, search and filters ask for.
    void refreshMessageList();
    void initMessageListView();
    void initSystemFilter();
    void initMessageTypeFilter();
    // Rebuilds the two process-wide tables of cloud alarm names from the current language.
    static void initAlarmNameMaps();
    void updateEmptyHint();
    // The checked unread rows into the checked-message map; their number.
    int collectCheckedMessages();
    void repaintCheckColumn();
    void showDetailOfRow(int row);
    void openRecordOfRow(int row);
    void updatePrevNextRows(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupForm();
    void goToFirstPage();
    void fillRows(int pageIndex, int pageSize, qint64 startMs, qint64 endMs, bool unreadOnly,
                  const QString& search, quint64 counts[2]);

    // The showing's project-list load has not ended yet.
    bool m_projectLoadPending = false;
    int m_markReadRequestId = 0;
    int m_markAllRequestId = 0;
    int m_currentTypeIndex = 0;
    int m_currentSystemIndex = 0;
    int m_prevRecordRow = -1;
    int m_nextRecordRow = -1;
    QStringList m_typeFilterTexts;
    QStringList m_systemFilterTexts;
    int m_sortType = 0;
    QMap<int, qint64> m_checkedMessages;
    // The ids sent with the pending mark-read request: its answer marks the rows that hold
    // these messages then, whatever refresh came in between.
    QList<qint64> m_markReadIds;
    QStringList m_headerLabels;
    QString m_hintText;
    KXBaseTreeModel* m_model = nullptr;
    ZorvaMessageListDelegate* m_delegate = nullptr;
    MessageCheckRecordDialog* m_recordDialog = nullptr;
    MessageDetailedInfoDialog* m_detailDialog = nullptr;

    // The form.
    QWidget* m_topWidget = nullptr;
    KXBadgeButton* m_btnUnreadMessage = nullptr;
    QPushButton* m_btnAllMessage = nullptr;
    QPushButton* m_btnMsgSubscribe = nullptr;
    QPushButton* m_btnExit = nullptr;
    QWidget* m_leftWidget = nullptr;
    ZorvaProjectTreeWidget* m_projectTreeWidget = nullptr;
    QWidget* m_rightWidget = nullptr;
    QPushButton* m_btnMarkAsRead = nullptr;
    QPushButton* m_btnMarkAllAsRead = nullptr;
    QWidget* m_searchWidget = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QLineEdit* m_searchLineEdit = nullptr;
    QPushButton* m_btnClearSearch = nullptr;
    QPushButton* m_btnFilter = nullptr;
    QWidget* m_filterWidget = nullptr;
    QLabel* m_labelMsgType = nullptr;
    KXComboBox* m_comboBoxMsgType = nullptr;
    QLabel* m_labelMsgSystem = nullptr;
    KXComboBox* m_comboBoxMsgSystem = nullptr;
    QPushButton* m_btnConfirmFilter = nullptr;
    QPushButton* m_btnFilterReset = nullptr;
    QLabel* m_labelAlarmTime = nullptr;
    KXDateEdit* m_dateEditStartTime = nullptr;
    KXDateEdit* m_dateEditEndTime = nullptr;
    QLabel* m_labelAlertInfo = nullptr;
    KXBackgroundTextWidget* m_messageListWidget = nullptr;
    QTreeView* m_messageTreeView = nullptr;
    KXHeaderView* m_header = nullptr;
    KXListPageControlWidget* m_pageControl = nullptr;
};
