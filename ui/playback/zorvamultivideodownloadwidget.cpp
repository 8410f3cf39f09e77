/*
 * Keeps unfinished, failed and finished downloads in three lists and shows each as a page of a
 * tabbed popup. Records enter through slotUpdateItem, are matched by file path and change lists
 * with their status. Row n of a list and row n of its model are the same download, so a change
 * must reach both, or refreshList must rewrite the model from the list. Stop and delete requests
 * leave as signals whose path list the receiver shortens, so it has to run before the emit
 * returns. Here 1 and 2 can be stopped, 3 is finished, 4 stopped and 5 failed.
 */
#include "ui/playback/zorvamultivideodownloadwidget.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/qt/filemanager.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/kit/kxradiobutton.h"
#include "ui/kit/kxwarningdialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/playback/zorvamultivideodownloaddelegate.h"
#include "ui/playback/zorvavideodownloadmodel.h"

namespace {

using Model = ZorvaVideoDownloadModel;

const QString kThumbnail =
    QStringLiteral(":/ZorvaUtility/Resources/illustration/download video.png");

// Indexed by ListKind, so the order must follow that enum.
const char* const kTabTextKeys[] = {"VIDEO_DOWNLOADING_NUM_TEXT", "VIDEO_DOWNLOAD_FAILED_NUM_TEXT",
                                    "VIDEO_DOWNLOAD_SUCCESS_NUM_TEXT"};

// The # selectors match the object names given in buildForm; renaming a widget there silently
// drops its rules here. The text is read with fromLatin1, so it has to stay plain ASCII.
const char kPopupStyle[] = R"(
#downloadingPage, #failedPage, #successPage { background: #FFFFFF; }
* { font-family: "Microsoft YaHei"; }
KXRadioButton { font-size: 12px; color: #666666; text-align: center; border: none;
    border-bottom: 2px solid #FFFFFF; background: transparent; }
KXRadioButton::indicator { image: none; width: 0px; height: 0px; }
KXRadioButton:checked { color: #333333; border-bottom: 2px solid #1785E6; }
QPushButton { font-size: 13px; color: #333333; background: #FFFFFF; border: 1px solid #CCCCCC;
    border-radius: 2px; text-align: center; }
QPushButton:hover { color: #1785E6; }
#btnStartAll, #btnPauseAll { padding-left: 8px; padding-right: 8px; }
#btnClearDownloading, #btnClearFailed, #btnClearSuccess { padding-left: 21px; padding-right: 21px; }
#btnStartAll { qproperty-icon: url(":/ZorvaUtility/Resources/Common/download_normal.png"); }
#btnStartAll:hover { qproperty-icon: url(":/ZorvaUtility/Resources/Common/download_hover.png"); }
#btnStartAll:disabled { qproperty-icon: url(":/ZorvaUtility/Resources/Common/download_disable.png"); }
#btnPauseAll { qproperty-icon: url(":/ZorvaUtility/Resources/Common/stop_normal.png"); }
#btnPauseAll:hover { qproperty-icon: url(":/ZorvaUtility/Resources/Common/stop_hover.png"); }
#btnPauseAll:disabled { qproperty-icon: url(":/ZorvaUtility/Resources/Common/stop_disable.png"); }
#btnClearDownloading, #btnClearFailed, #btnClearSuccess {
    qproperty-icon: url(":/ZorvaUtility/Resources/Common/delete_normal.png"); }
#btnClearDownloading:hover, #btnClearFailed:hover, #btnClearSuccess:hover {
    qproperty-icon: url(":/ZorvaUtility/Resources/Common/delete_hover.png"); }
#btnClearDownloading:disabled, #btnClearFailed:disabled, #btnClearSuccess:disabled {
    qproperty-icon: url(":/ZorvaUtility/Resources/Common/delete_disable.png"); }
QProgressBar { background: #E6E6E6; border: none; border-radius: 4px; }
QProgressBar::chunk { background: #1492FF; border-radius: 4px; }
)";

// The item height of 70 pixels is the row height that the delegate's fixed offsets are laid out
// for. Selection is transparent, so a clicked row looks like the others.
const char kStackStyle[] = R"(
QTreeView { font-size: 13px; background: #FFFFFF; }
QTreeView::item { color: black; background: transparent; height: 70px; }
QTreeView::item:selected { background: transparent; }
QScrollBar:vertical { width: 10px; background: #FFFFFF; margin: 0px; }
QScrollBar::handle:vertical { background: rgb(195, 195, 195); min-height: 20px; border-radius: 3px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

// Sizes show in MB (1,048,576 bytes) with two decimals.
QString megabytes(qint64 bytes) {
    // The division is done in floating point to keep the fraction: 5,767,168 bytes are 5.5 units
    // and give "5.50MB".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2) + QStringLiteral("MB");
}

QString uiText(const char* key) {
    return ZorvaStringConstant::tr(key);
}

// The row has no parent yet; the caller must hand it to a widget or another layout, which then
// owns it.
QHBoxLayout* plainRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

// Passing the host to the constructor installs the layout on it at once, so the host must not have
// a layout already.
QVBoxLayout* plainColumn(QWidget* host) {
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

QFrame* horizontalLine(QWidget* parent, const char* name) {
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: #CCCCCC;"));
    return line;
}

QPushButton* actionButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(88, 32);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QTreeView* listView(QWidget* parent, const char* name) {
    auto* view = new QTreeView(parent);
    view->setObjectName(QString::fromLatin1(name));
    // The delegate shows its buttons' tooltips and cursors from move events.
    view->setMouseTracking(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setAutoScroll(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDropIndicatorShown(false);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setHeaderHidden(true);
    view->setExpandsOnDoubleClick(false);
    // Lets the view measure one row and use its height for all of them, which holds because the
    // style sheet gives each item the same height.
    view->setUniformRowHeights(true);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return view;
}

}  // namespace

// The order matters: buildForm creates the views and buttons that the loop and the connects below
// use. Each view needs its model and delegate, and connectDelegate reads the delegate from
// m_delegates, so it comes last in the loop.
ZorvaMultiVideoDownloadWidget::ZorvaMultiVideoDownloadWidget(QWidget* parent) : QWidget(parent) {
    registerZorvaVideoDownloadItemTypes();
    buildForm();
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Leaves the strip beside the bubble's pointer see-through; paintEvent fills only the bubble
    // itself.
    setAttribute(Qt::WA_TranslucentBackground);

    for (int kind = 0; kind < kListCount; ++kind) {
        m_models[kind] = new ZorvaVideoDownloadModel(this);
        m_models[kind]->setColumnCount(1);
        m_views[kind]->setModel(m_models[kind]);
        m_delegates[kind] = new ZorvaMultiVideoDownloadDelegate(m_views[kind]);
        m_views[kind]->setItemDelegate(m_delegates[kind]);
        connectDelegate(static_cast<ListKind>(kind));
    }

    connect(m_tabButtons[kDownloading], &QAbstractButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnDownloadingClicked);
    connect(m_tabButtons[kFailed], &QAbstractButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnDownloadFailClicked);
    connect(m_tabButtons[kSucceeded], &QAbstractButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnDownloadSuccessClicked);
    connect(m_btnStartAll, &QPushButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnStartAllClicked);
    connect(m_btnPauseAll, &QPushButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnStopAllClicked);
    connect(m_clearButtons[kDownloading], &QPushButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnClearDownloadingClicked);
    connect(m_clearButtons[kFailed], &QPushButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnClearFailedClicked);
    connect(m_clearButtons[kSucceeded], &QPushButton::clicked, this,
            &ZorvaMultiVideoDownloadWidget::slotBtnClearSuccessClicked);
    m_stackedWidget->setCurrentIndex(0);
}

// Nothing is deleted by hand: the models are children of this widget, the delegates are children
// of their views, and Qt deletes children with their parent.
ZorvaMultiVideoDownloadWidget::~ZorvaMultiVideoDownloadWidget() = default;

// Builds the tab row and the three pages. The name arrays and the member arrays are all indexed by
// ListKind, so a new kind needs an entry in each of them, in the same order.
void ZorvaMultiVideoDownloadWidget::buildForm() {
    setObjectName(QStringLiteral("ZorvaMultiVideoDownloadWidget"));
    setWindowTitle(QStringLiteral("KXDownloadWidget"));
    setFixedSize(400, 668);
    setStyleSheet(QString::fromLatin1(kPopupStyle));
    QVBoxLayout* column = plainColumn(this);

    // The top 6 pixels belong to the bubble's pointer.
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("widget"));
    top->setFixedSize(400, 48);
    QHBoxLayout* tabs = plainRow();
    top->setLayout(tabs);
    const char* const tabNames[] = {"btnDownloading", "btnDownloadFail", "btnDownloadSuccess"};
    const char* const tabTexts[] = {"正在下载(0)", "下载失败(0)", "下载成功(0)"};
    tabs->addSpacerItem(new QSpacerItem(106, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (int kind = 0; kind < kListCount; ++kind) {
        auto* tab = new KXRadioButton(top);
        tab->setObjectName(QString::fromLatin1(tabNames[kind]));
        tab->setText(QString::fromUtf8(tabTexts[kind]));
        tab->setFixedHeight(48);
        QFont font = tab->font();
        font.setFamily(QStringLiteral("Microsoft YaHei"));
        tab->setFont(font);
        if (kind != kSucceeded) {
            tab->setCursor(Qt::PointingHandCursor);
        }
        m_tabButtons[kind] = tab;
        tabs->addWidget(tab);
        if (kind != kSucceeded) {
            tabs->addSpacing(16);
        }
    }
    // Set by hand to match the first page, which the constructor selects; the tab slots change
    // only the page and leave the checked state to the buttons.
    m_tabButtons[kDownloading]->setChecked(true);
    tabs->addSpacerItem(new QSpacerItem(97, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(top);
    column->addWidget(horizontalLine(this, "line"));

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setStyleSheet(QString::fromLatin1(kStackStyle));
    const char* const pageNames[] = {"downloadingPage", "failedPage", "successPage"};
    const char* const clearNames[] = {"btnClearDownloading", "btnClearFailed", "btnClearSuccess"};
    const char* const lineNames[] = {"line_2", "failedLine", "successLine"};
    const char* const viewNames[] = {"downloadingTreeView", "failedTreeView", "successTreeView"};
    for (int kind = 0; kind < kListCount; ++kind) {
        auto* page = new QWidget(m_stackedWidget);
        page->setObjectName(QString::fromLatin1(pageNames[kind]));
        page->setAttribute(Qt::WA_StyledBackground);
        QVBoxLayout* pageColumn = plainColumn(page);
        pageColumn->addSpacing(8);
        QHBoxLayout* actions = plainRow();
        // Only this page gets the start and stop buttons, as the other two lists hold no download
        // that can be stopped or resumed in place.
        if (kind == kDownloading) {
            actions->addSpacing(15);
            m_btnStartAll = actionButton(page, "btnStartAll", QString::fromUtf8("全部开始"));
            actions->addWidget(m_btnStartAll);
            actions->addSpacing(8);
            m_btnPauseAll = actionButton(page, "btnPauseAll", QString::fromUtf8("全部停止"));
            actions->addWidget(m_btnPauseAll);
        }
        actions->addStretch();
        m_clearButtons[kind] = actionButton(page, clearNames[kind], QString::fromUtf8("清空"));
        actions->addWidget(m_clearButtons[kind]);
        actions->addSpacing(15);
        pageColumn->addLayout(actions);
        pageColumn->addSpacing(8);
        pageColumn->addWidget(horizontalLine(page, lineNames[kind]));
        m_views[kind] = listView(page, viewNames[kind]);
        pageColumn->addWidget(m_views[kind]);
        // Pages are added in ListKind order, so a page's index equals its kind. The tab slots pass
        // the kind straight to setCurrentIndex and depend on this.
        m_stackedWidget->addWidget(page);
    }
    column->addWidget(m_stackedWidget);
}

// Has to run for each new delegate, because the connections of a replaced one do not carry over.
// Finished rows offer only the folder button, so just that signal is connected for them; the other
// two lists share their slots, which tell the lists apart by sender().
void ZorvaMultiVideoDownloadWidget::connectDelegate(ListKind kind) {
    ZorvaMultiVideoDownloadDelegate* delegate = m_delegates[kind];
    if (kind == kSucceeded) {
        connect(delegate, &ZorvaMultiVideoDownloadDelegate::signalFilePathButtonClick, this,
                &ZorvaMultiVideoDownloadWidget::slotFilePathButtonClick);
        return;
    }
    connect(delegate, &ZorvaMultiVideoDownloadDelegate::signalControlButtonClick, this,
            &ZorvaMultiVideoDownloadWidget::slotControlButtonClick);
    connect(delegate, &ZorvaMultiVideoDownloadDelegate::signalDeleteButtonClick, this,
            &ZorvaMultiVideoDownloadWidget::slotDeleteButtonClick);
}

// Empties the popup without asking and without telling anyone to stop or delete a download. The
// texts are updated in a second loop because the first of them emits signalDownloadNumChanged: by
// then all three lists are empty, so a listener never sees a half-cleared state.
void ZorvaMultiVideoDownloadWidget::clearAll() {
    for (int kind = 0; kind < kListCount; ++kind) {
        m_models[kind]->clear();
        m_lists[kind].clear();
    }
    for (int kind = 0; kind < kListCount; ++kind) {
        updateTabText(static_cast<ListKind>(kind));
    }
}

// Counts the whole list, including stopped downloads with status 4, and not only those that are
// running.
int ZorvaMultiVideoDownloadWidget::downloadingCount() const {
    return m_lists[kDownloading].size();
}

void ZorvaMultiVideoDownloadWidget::showAndActivate() {
    show();
    raise();
    activateWindow();
}

// Applies records one by one. A path in the failed list first goes back to the downloading list,
// so the code below needs to handle only that one. For example, a failed download reported with 5
// again is moved over, updated and moved back, and ends as the last failed row. The path refers to
// the incoming record and not to an entry of m_lists, so it stays valid while entries move.
void ZorvaMultiVideoDownloadWidget::slotUpdateItem(QList<ZorvaVideoDownloadItem>& listItems) {
    for (const ZorvaVideoDownloadItem& record : listItems) {
        const QString& path = record.strFilePath;
        if (findItem(kFailed, path) >= 0) {
            moveFailedToDownloading(path);
        }
        // Looked up after the possible move above, which appends the entry at the end of this
        // list.
        const int row = findItem(kDownloading, path);
        if (row >= 0) {
            updateDownloadRow(record, row);
            // The update comes first so that the moved entry takes the final texts, size and
            // status along.
            if (record.iStatus == 3) {
                moveDownloadingToSucceeded(path);
            } else if (record.iStatus == 5) {
                moveDownloadingToFailed(path);
            }
        } else if (record.iStatus == 3) {
            // Appended rows are not announced to the view; the next rebuild shows them.
            m_lists[kSucceeded].append(record);
            writeRow(kSucceeded, m_lists[kSucceeded].size() - 1, record);
            updateTabText(kSucceeded);
        } else {
            // The entry must be in the list before updateDownloadRow runs, since that function
            // writes into the entry at the given row.
            m_lists[kDownloading].append(record);
            updateDownloadRow(record, m_lists[kDownloading].size() - 1);
            updateTabText(kDownloading);
        }
    }
}

void ZorvaMultiVideoDownloadWidget::slotDownloadingTreeViewNeedUpdateAll() {
    repaintList(kDownloading);
}

void ZorvaMultiVideoDownloadWidget::slotFailedTreeViewNeedUpdateAll() {
    repaintList(kFailed);
}

void ZorvaMultiVideoDownloadWidget::slotSuccessTreeViewNeedUpdateAll() {
    repaintList(kSucceeded);
}

// Announces the whole column as changed, so the view draws its rows again with the values written
// through setCellData.
void ZorvaMultiVideoDownloadWidget::repaintList(ListKind kind) {
    Model* model = m_models[kind];
    emit model->dataChanged(model->index(0, 0), model->index(model->rowCount() - 1, 0));
}

// Retries a failed download, stops one with status 2 or resumes one with status 4; in the
// downloading list any other status ignores the click. sender() is compared with the current
// delegate right at the start, because moving an entry replaces the delegates of both lists.
void ZorvaMultiVideoDownloadWidget::slotControlButtonClick(QModelIndex index) {
    const bool fromFailed = sender() == m_delegates[kFailed];
    const ListKind kind = fromFailed ? kFailed : kDownloading;
    const int row = index.row();
    if (row < 0 || row >= m_lists[kind].size()) {
        return;
    }
    // A copy, not a reference: the entry it comes from is taken out of its list further down while
    // the path is still needed.
    QString path = m_lists[kind][row].strFilePath;
    QList<QString> paths{path};
    if (fromFailed) {
        emit signalRestartDownloadItem(paths);
        moveFailedToDownloading(path);
        const int moved = findItem(kDownloading, path);
        if (moved >= 0) {
            m_lists[kDownloading][moved].iStatus = 1;
        }
    } else {
        const int status = index.data(Model::kStatusRole).toInt();
        if (status == 2) {
            emit signalStopDownloadItem(paths, false);
            // A stop that was refused takes the path out of the list: the row keeps running.
            if (paths.contains(path)) {
                m_models[kDownloading]->setData(index, 4, Model::kStatusRole);
                // The row is searched again by path, as the list may have changed while the
                // receivers of the signal ran.
                const int at = findItem(kDownloading, path);
                if (at >= 0) {
                    stopDownloadingRow(at);
                }
            }
        } else if (status == 4) {
            emit signalRestartDownloadItem(paths);
            m_models[kDownloading]->setData(index, 1, Model::kStatusRole);
            m_lists[kDownloading][row].iStatus = 1;
        }
    }
    slotDownloadingTreeViewNeedUpdateAll();
    slotFailedTreeViewNeedUpdateAll();
}

// Deletes one download after a question. The path is copied before the dialog opens and the
// removal goes by path, so rows that shift while the question is up cannot make it hit a
// neighbour.
void ZorvaMultiVideoDownloadWidget::slotDeleteButtonClick(QModelIndex index) {
    const ListKind kind = sender() == m_delegates[kFailed] ? kFailed : kDownloading;
    const int row = index.row();
    if (row < 0 || row >= m_lists[kind].size()) {
        return;
    }
    const QString path = m_lists[kind][row].strFilePath;
    if (!confirm("VIDEO_DOWNLOAD_DELETE_TASK_TEXT")) {
        return;
    }
    QList<QString> paths{path};
    // The receiver takes out of the list what it could not stop and delete: that row stays.
    emit signalStopDownloadItem(paths, true);
    if (kind == kFailed) {
        removeFailedItems(paths);
    } else {
        removeDownloadingItems(paths);
    }
}

void ZorvaMultiVideoDownloadWidget::slotFilePathButtonClick(QModelIndex index) {
    const int row = index.row();
    // The row is checked against the list and not the model, since the path is read from the list.
    if (row < 0 || row >= m_lists[kSucceeded].size()) {
        return;
    }
    // A file that is gone shows nothing; the layer checks again when it asks the desktop.
    const QString path = m_lists[kSucceeded][row].strFilePath;
    if (QFileInfo::exists(path)) {
        platform::showFileInFolder(path);
    }
}

void ZorvaMultiVideoDownloadWidget::slotBtnDownloadingClicked() {
    m_stackedWidget->setCurrentIndex(kDownloading);
}

void ZorvaMultiVideoDownloadWidget::slotBtnDownloadFailClicked() {
    m_stackedWidget->setCurrentIndex(kFailed);
}

void ZorvaMultiVideoDownloadWidget::slotBtnDownloadSuccessClicked() {
    m_stackedWidget->setCurrentIndex(kSucceeded);
}

// Resumes only stopped rows. Unlike stopping, this marks the rows with 1 before the signal goes
// out and does not look at the path list afterwards. The signal is sent even when no row was
// stopped, then with an empty list.
void ZorvaMultiVideoDownloadWidget::slotBtnStartAllClicked() {
    QList<QString> paths;
    QList<ZorvaVideoDownloadItem>& items = m_lists[kDownloading];
    for (int row = 0; row < items.size(); ++row) {
        if (items[row].iStatus == 4) {
            items[row].iStatus = 1;
            m_models[kDownloading]->setCellData(row, 0, Model::kStatusRole, 1);
            paths.append(items[row].strFilePath);
        }
    }
    emit signalRestartDownloadItem(paths);
    slotDownloadingTreeViewNeedUpdateAll();
}

// Works in two passes around the signal. Take A with 2, B with 1 and C with 4: A and B are sent,
// and if the receiver takes B out, A becomes 4 with progress 0, B keeps its 1 and C was never part
// of it. The second pass tests the status again and reads the live list, as both may have changed
// during the emit.
void ZorvaMultiVideoDownloadWidget::slotBtnStopAllClicked() {
    QList<QString> paths;
    QList<ZorvaVideoDownloadItem>& items = m_lists[kDownloading];
    for (const ZorvaVideoDownloadItem& item : items) {
        if (item.iStatus == 1 || item.iStatus == 2) {
            paths.append(item.strFilePath);
        }
    }
    emit signalStopDownloadItem(paths, false);
    // Only the rows whose stop was carried out (their paths left in the list) show stopped.
    for (int row = 0; row < items.size(); ++row) {
        if ((items[row].iStatus == 1 || items[row].iStatus == 2) &&
            paths.contains(items[row].strFilePath)) {
            stopDownloadingRow(row);
        }
    }
    slotDownloadingTreeViewNeedUpdateAll();
}

void ZorvaMultiVideoDownloadWidget::slotBtnClearDownloadingClicked() {
    // An empty list returns before the question is asked.
    if (m_lists[kDownloading].isEmpty() ||
        !confirm("VIDEO_DOWNLOAD_DELETE_DOWNLOADING_TASK_TEXT")) {
        return;
    }
    // Collected only after the answer, so the list matches the rows present at that moment. The
    // true sent with it marks a delete; the stop buttons send false, and their rows stay.
    QList<QString> paths = pathsOf(kDownloading);
    // Rows whose stop or delete was refused are taken out of the list, and stay.
    emit signalStopDownloadItem(paths, true);
    removeDownloadingItems(paths);
}

void ZorvaMultiVideoDownloadWidget::slotBtnClearFailedClicked() {
    if (m_lists[kFailed].isEmpty() || !confirm("VIDEO_DOWNLOAD_DELETE_FAIL_TASK_TEXT")) {
        return;
    }
    QList<QString> paths = pathsOf(kFailed);
    // Rows whose delete was refused are taken out of the list, and stay.
    emit signalStopDownloadItem(paths, true);
    removeFailedItems(paths);
}

// Uses its own signal, because finished files have no running download to stop. As in the other
// two clear slots, rows go only for the paths still in the list when the emit returns.
void ZorvaMultiVideoDownloadWidget::slotBtnClearSuccessClicked() {
    if (m_lists[kSucceeded].isEmpty() || !confirm("VIDEO_DOWNLOAD_DELETE_HISTORY_TEXT")) {
        return;
    }
    QList<QString> paths = pathsOf(kSucceeded);
    // Files that could not be deleted are taken out of the list: their rows stay.
    emit signalDeleteSuccessItem(paths);
    removeSucceededItems(paths);
}

void ZorvaMultiVideoDownloadWidget::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
    // Rebuilds all three lists on each show, which also brings in rows that slotUpdateItem
    // appended without announcing them.
    refreshDownloadingList();
    refreshFailedList();
    refreshSuccessList();
}

// Closes the popup as soon as another window becomes active. The event still goes on to QWidget,
// which does its own work for it.
bool ZorvaMultiVideoDownloadWidget::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        hide();
    }
    return QWidget::event(event);
}

// Draws a white bubble with a small pointer at the top centre. At a width of 400 the outline runs
// along y = 6 to x = 195, up to (200, 0), down to (205, 6) and on to the right edge, so the
// pointer is 10 wide and 6 high.
void ZorvaMultiVideoDownloadWidget::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 30));
    painter.setBrush(QColor(QStringLiteral("#FFFFFF")));
    const int w = width();
    const int h = height();
    const QPolygon bubble({QPoint(0, 6), QPoint((w - 10) / 2, 6), QPoint(w / 2, 0),
                           QPoint((w + 10) / 2, 6), QPoint(w, 6), QPoint(w, h), QPoint(0, h),
                           QPoint(0, 6)});
    painter.drawPolygon(bubble, Qt::OddEvenFill);
}

void ZorvaMultiVideoDownloadWidget::refreshDownloadingList() {
    refreshList(kDownloading);
}

void ZorvaMultiVideoDownloadWidget::refreshFailedList() {
    refreshList(kFailed);
}

void ZorvaMultiVideoDownloadWidget::refreshSuccessList() {
    refreshList(kSucceeded);
}

// Rebuilds model, delegate and rows of one list from m_lists; call it after entries were removed
// or moved, when the row numbers in the model no longer fit.
void ZorvaMultiVideoDownloadWidget::refreshList(ListKind kind) {
    m_models[kind]->clear();
    // A delete or retry click rebuilds the very list whose delegate is still delivering that
    // click, so the old delegate goes only once the event loop is back.
    m_delegates[kind]->deleteLater();
    // The new delegate remembers no button rectangles, so a rebuilt row takes clicks only after it
    // has been painted in its new place. It must be stored in m_delegates, because the click slots
    // compare sender() with that array.
    m_delegates[kind] = new ZorvaMultiVideoDownloadDelegate(m_views[kind]);
    m_views[kind]->setItemDelegate(m_delegates[kind]);
    connectDelegate(kind);
    for (int row = 0; row < m_lists[kind].size(); ++row) {
        writeRow(kind, row, m_lists[kind][row]);
    }
    repaintList(kind);
}

// Copies each field as it is, even an empty or negative one, because after a clear the model has
// nothing to keep. updateDownloadRow, in contrast, skips such values.
void ZorvaMultiVideoDownloadWidget::writeRow(ListKind kind, int row,
                                             const ZorvaVideoDownloadItem& item) {
    Model* model = m_models[kind];
    model->setCellData(row, 0, Model::kThumbnailRole, kThumbnail);
    model->setCellData(row, 0, Model::kFilePathRole, item.strFilePath);
    model->setCellData(row, 0, Model::kStatusRole, item.iStatus);
    model->setCellData(row, 0, Model::kStartTimeRole, item.llStartTime);
    model->setCellData(row, 0, Model::kNameRole, item.strName);
    model->setCellData(row, 0, Model::kProgressRole, item.iProgress);
    model->setCellData(row, 0, Model::kSizeTextRole, item.strSizeText);
    model->setCellData(row, 0, Model::kInitialSizeTextRole, item.strInitialSizeText);
    model->setCellData(row, 0, Model::kErrorTextRole, item.strErrorText);
    // The model gets the finished text, while the list keeps the number of bytes.
    model->setCellData(row, 0, Model::kTotalSizeRole, megabytes(item.llTotalSize));
}

// Reads the count from the list, so it must run after the list was changed. Only the downloading
// list announces its new count to the outside.
void ZorvaMultiVideoDownloadWidget::updateTabText(ListKind kind) {
    m_tabButtons[kind]->setText(uiText(kTabTextKeys[kind]).arg(m_lists[kind].size()));
    if (kind == kDownloading) {
        emit signalDownloadNumChanged();
    }
}

// Merges a partial record into an existing row, which must be valid. An empty text or a negative
// number means "not given" and keeps the old value, while 0 is a real value: progress 0 resets the
// bar and progress -1 leaves it alone. It follows that a record cannot blank a text; an earlier
// error text stays until another replaces it. List and model are written side by side.
void ZorvaMultiVideoDownloadWidget::updateDownloadRow(const ZorvaVideoDownloadItem& record,
                                                      int row) {
    Model* model = m_models[kDownloading];
    ZorvaVideoDownloadItem& item = m_lists[kDownloading][row];
    if (!record.strFilePath.isEmpty()) {
        item.strFilePath = record.strFilePath;
        model->setCellData(row, 0, Model::kFilePathRole, record.strFilePath);
    }
    if (record.iStatus >= 0) {
        item.iStatus = record.iStatus;
        model->setCellData(row, 0, Model::kStatusRole, record.iStatus);
    }
    if (!record.strName.isEmpty()) {
        item.strName = record.strName;
        model->setCellData(row, 0, Model::kNameRole, record.strName);
    }
    if (record.llStartTime >= 0) {
        item.llStartTime = record.llStartTime;
        model->setCellData(row, 0, Model::kStartTimeRole, record.llStartTime);
    }
    if (record.iProgress >= 0) {
        item.iProgress = record.iProgress;
        model->setCellData(row, 0, Model::kProgressRole, record.iProgress);
    }
    if (!record.strSizeText.isEmpty()) {
        item.strSizeText = record.strSizeText;
        model->setCellData(row, 0, Model::kSizeTextRole, record.strSizeText);
    }
    if (!record.strInitialSizeText.isEmpty()) {
        item.strInitialSizeText = record.strInitialSizeText;
        model->setCellData(row, 0, Model::kInitialSizeTextRole, record.strInitialSizeText);
    }
    if (!record.strErrorText.isEmpty()) {
        item.strErrorText = record.strErrorText;
        model->setCellData(row, 0, Model::kErrorTextRole, record.strErrorText);
    }
    if (record.llTotalSize >= 0) {
        item.llTotalSize = record.llTotalSize;
        model->setCellData(row, 0, Model::kTotalSizeRole, megabytes(record.llTotalSize));
    }
    // Written here too, because a new download reaches the model through this function and not
    // through writeRow.
    model->setCellData(row, 0, Model::kThumbnailRole, kThumbnail);
    // Announces just this row, so frequent progress reports do not repaint the whole list.
    const QModelIndex changed = model->index(row, 0);
    emit model->dataChanged(changed, changed);
}

void ZorvaMultiVideoDownloadWidget::moveDownloadingToFailed(const QString& path) {
    moveItem(kDownloading, kFailed, path);
}

void ZorvaMultiVideoDownloadWidget::moveDownloadingToSucceeded(const QString& path) {
    moveItem(kDownloading, kSucceeded, path);
}

void ZorvaMultiVideoDownloadWidget::moveFailedToDownloading(const QString& path) {
    moveItem(kFailed, kDownloading, path);
}

// Moves the entry with this path to the end of the other list, or does nothing when the path is
// not there. Progress starts again at 0. An entry going back to the downloading list gets status
// 1; one that leaves it keeps the 3 or 5 that caused the move.
void ZorvaMultiVideoDownloadWidget::moveItem(ListKind from, ListKind to, const QString& path) {
    const int row = findItem(from, path);
    if (row < 0) {
        return;
    }
    ZorvaVideoDownloadItem item = m_lists[from].takeAt(row);
    refreshList(from);
    // At this point the entry is in neither list. When it leaves the downloading list, listeners
    // are told now and read a count that is already one lower.
    updateTabText(from);
    item.iProgress = 0;
    if (to == kDownloading) {
        item.iStatus = 1;
    }
    m_lists[to].append(item);
    refreshList(to);
    updateTabText(to);
}

void ZorvaMultiVideoDownloadWidget::removeDownloadingItems(const QList<QString>& paths) {
    removeItems(kDownloading, paths);
}

void ZorvaMultiVideoDownloadWidget::removeFailedItems(const QList<QString>& paths) {
    removeItems(kFailed, paths);
}

void ZorvaMultiVideoDownloadWidget::removeSucceededItems(const QList<QString>& paths) {
    removeItems(kSucceeded, paths);
}

// Removes the entries whose paths are given and skips unknown paths. The row is searched anew for
// each path because a removal shifts the rest: with A, B, C and the paths A and C, A goes from row
// 0 and C is then found at row 1. The rebuild waits until the loop is done, so it runs once
// however many rows go.
void ZorvaMultiVideoDownloadWidget::removeItems(ListKind kind, const QList<QString>& paths) {
    for (const QString& path : paths) {
        const int row = findItem(kind, path);
        if (row >= 0) {
            m_lists[kind].removeAt(row);
        }
    }
    refreshList(kind);
    updateTabText(kind);
}

// Marks a row as stopped and puts the bar at 0 and the size line back to its initial text. Both
// copies are written, as a later refreshList would otherwise bring the old status back. It does
// not notify the view; both callers repaint the list afterwards.
void ZorvaMultiVideoDownloadWidget::stopDownloadingRow(int row) {
    ZorvaVideoDownloadItem& item = m_lists[kDownloading][row];
    item.iStatus = 4;
    item.iProgress = 0;
    item.strSizeText = item.strInitialSizeText;
    Model* model = m_models[kDownloading];
    model->setCellData(row, 0, Model::kStatusRole, 4);
    model->setCellData(row, 0, Model::kProgressRole, 0);
    model->setCellData(row, 0, Model::kSizeTextRole, item.strSizeText);
}

// Returns the first row with exactly this path, or -1. The path is the key that ties records,
// signals and rows together, as row numbers change with each removal.
int ZorvaMultiVideoDownloadWidget::findItem(ListKind kind, const QString& path) const {
    const QList<ZorvaVideoDownloadItem>& items = m_lists[kind];
    for (int row = 0; row < items.size(); ++row) {
        if (items[row].strFilePath == path) {
            return row;
        }
    }
    return -1;
}

// Returns an independent list, so a receiver can take paths out of it without touching m_lists.
QList<QString> ZorvaMultiVideoDownloadWidget::pathsOf(ListKind kind) const {
    QList<QString> paths;
    for (const ZorvaVideoDownloadItem& item : m_lists[kind]) {
        paths.append(item.strFilePath);
    }
    return paths;
}

// Asks in a modal dialog and gives true only for the result 1; any other way of ending the dialog
// counts as a no, so nothing is deleted.
bool ZorvaMultiVideoDownloadWidget::confirm(const char* textKey) {
    KXWarningDialog dialog(this, KXWarningWidget::kNoIcon, true);
    dialog.setButtonTexts(uiText("VIDEO_DOWNLOAD_ACCEPT"), uiText("VIDEO_DOWNLOAD_REJECT"));
    return dialog.showModal(uiText("VIDEO_DOWNLOAD_WARNING_TITLE"), uiText(textKey), QString()) ==
           1;
}
