#include "ui/playback/selectstoragepositiondialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <cstring>

#include "ui/devicetree/zorvadevicetreemodel.h"

namespace {

// Each entry's storage id; the device tree's row keeps the list of them under the same number.
constexpr int kRoleStorageId = kDeviceTreeStorageIds;

constexpr int kWidth = 154;
constexpr int kTitleHeight = 32;
constexpr int kRowHeight = 32;
constexpr int kCompactListWidth = 102;
constexpr int kCompactRowHeight = 24;
constexpr int kCompactWidth = 104;
constexpr int kCompactExtraHeight = 8;
constexpr int kCompactTextWidth = 72;

const char kDialogStyle[] = "QDialog {background-color:white; border: 1px solid #CCCCCC;}";
const char kTitleStyle[] =
    "QLabel\n{\n\tfont-family: Microsoft YaHei;\n\tfont-size: 13px;\n\tcolor: #666666;\n}";
const char kListStyle[] =
    "QListWidget{border:none;font-family:Microsoft YaHei;font-size:12px;color:#333333;}"
    "QListWidget::item{height:32px;background:#FFFFFF;text-align:left;padding:0px 7px 0px 11px;"
    "color:#333333;}"
    "QListWidget::item:selected{background:#E5F3FF;color:#333333;"
    "image:url(:/ZorvaUtility/Resources/sure.png);image-position:right;}";
const char kCompactListStyle[] =
    "QListWidget{outline:none;border:none;font-size:12px;color:#333333;}"
    "QListWidget::item{height:24px;text-align:left;padding-left:2px;padding-right:2px;"
    "color:#333333;}"
    "QListWidget::item:selected{background:#FFFFFF;color:#333333;"
    "image:url(:/ZorvaUtility/Resources/sure.png);image-position:right;}"
    "QListWidget::item:hover{background:#E5F3FF;}";

// A text field of a server record: UTF-8, NUL-terminated unless it fills the whole field, so
// a 64-character id is read whole and never past its field.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// The font an entry is painted in: its own when set, otherwise the list's (style sheet) font.
QFont entryFont(const QListWidget* list, const QListWidgetItem* item) {
    const QVariant own = item->data(Qt::FontRole);
    return own.isValid() ? own.value<QFont>() : list->font();
}

}  // namespace

SelectStoragePositionDialog::SelectStoragePositionDialog(QWidget* parent) : KXBaseDialog(parent) {
    setObjectName(QStringLiteral("SelectStoragePositionDialog"));
    setWindowTitle(QStringLiteral("SelectStoragePositionDialog"));
    resize(kWidth, 300);
    setFixedWidth(kWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_labelTitle = new QLabel(this);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    m_labelTitle->setFixedSize(kWidth, kTitleHeight);
    m_labelTitle->setAlignment(Qt::AlignCenter);
    m_labelTitle->setStyleSheet(QString::fromUtf8(kTitleStyle));
    m_labelTitle->setText(QString::fromUtf8("选择要回放的存储位置"));
    layout->addWidget(m_labelTitle);

    m_listWidget = new QListWidget(this);
    m_listWidget->setObjectName(QStringLiteral("listWidget"));
    m_listWidget->setFixedWidth(kWidth);
    m_listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // The list's height is fixed from its entries. Left expanding, Qt would give the window at
    // least 100 px when it adjusts its size, and spread the rest as gaps around title and list.
    m_listWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_listWidget->setStyleSheet(QString::fromUtf8(kListStyle));
    layout->addWidget(m_listWidget);

    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    layout->setContentsMargins(1, 1, 1, 1);
    setStyleSheet(QString::fromUtf8(kDialogStyle));
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    connect(m_listWidget, &QListWidget::currentItemChanged, this,
            &SelectStoragePositionDialog::slotCurrentItemChanged);
}

void SelectStoragePositionDialog::setDeviceIndex(const QModelIndex& index) {
    m_deviceId = index.data(kDeviceTreeDeviceId).toString();
    const QStringList names = index.data(kDeviceTreeStorageNames).toStringList();
    const QString current = index.data(kDeviceTreeCurrentStorage).toString();
    const QStringList ids = index.data(kDeviceTreeStorageIds).toStringList();

    m_listWidget->clear();
    m_listWidget->addItems(names);
    m_listWidget->setFixedHeight(names.size() * kRowHeight);
    adjustSize();

    m_listWidget->ensurePolished();
    const int textWidth = m_listWidget->width() - 16;
    for (int i = 0; i < m_listWidget->count(); ++i) {
        QListWidgetItem* item = m_listWidget->item(i);
        // The tree keeps the two lists parallel; a name without an id gets an empty one rather
        // than a read past the list.
        const QString id = ids.value(i);
        item->setSelected(id == current);
        item->setData(kRoleStorageId, id);
        item->setToolTip(item->text());
        item->setText(QFontMetrics(entryFont(m_listWidget, item))
                          .elidedText(item->text(), Qt::ElideMiddle, textWidth));
    }
}

int SelectStoragePositionDialog::setStorageList(const KXArrayList<KXWZorvaChannel_s>& list) {
    QList<Entry> entries;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (const KXWZorvaChannel_s* record = list.Get(i)) {
            entries.append({fieldText(record->szDevId), fieldText(record->szDeviceName)});
        }
    }
    return showCompactEntries(entries);
}

int SelectStoragePositionDialog::setStorageList(
    const KXArrayList<KXWZorvaRecordUnionDevice_s>& list) {
    QList<Entry> entries;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (const KXWZorvaRecordUnionDevice_s* record = list.Get(i)) {
            entries.append({fieldText(record->unionDevId), fieldText(record->unionDevName)});
        }
    }
    return showCompactEntries(entries);
}

int SelectStoragePositionDialog::showCompactEntries(const QList<Entry>& entries) {
    m_labelTitle->hide();
    m_listWidget->setStyleSheet(QString::fromUtf8(kCompactListStyle));
    m_listWidget->setFixedSize(kCompactListWidth, entries.size() * kCompactRowHeight);
    setFixedSize(kCompactWidth, m_listWidget->height() + kCompactExtraHeight);

    m_listWidget->clear();
    m_listWidget->ensurePolished();
    for (const Entry& entry : entries) {
        auto* item = new QListWidgetItem(entry.name, m_listWidget);
        item->setData(kRoleStorageId, entry.id);
        item->setToolTip(entry.name);
        item->setText(QFontMetrics(entryFont(m_listWidget, item))
                          .elidedText(entry.name, Qt::ElideMiddle, kCompactTextWidth));
    }
    return entries.size();
}

void SelectStoragePositionDialog::clearStorageList() {
    m_listWidget->clear();
}

void SelectStoragePositionDialog::setItemSelected(int row, bool selected) {
    if (QListWidgetItem* item = m_listWidget->item(row)) {
        item->setSelected(selected);
    }
}

void SelectStoragePositionDialog::slotCurrentItemChanged(QListWidgetItem* pCurrent,
                                                         QListWidgetItem* pPrevious) {
    if (pCurrent == nullptr) {
        return;
    }
    const QString currentId = pCurrent->data(kRoleStorageId).toString();
    const QString previousId =
        pPrevious != nullptr ? pPrevious->data(kRoleStorageId).toString() : QString();
    if (currentId != previousId) {
        emit signalCurrentStorageChanged(m_deviceId, currentId);
    }
}

void SelectStoragePositionDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    // The callers place the pop-up (at the mouse, under a button): the base dialog's centring
    // over the parent would undo that, so only its mapped state is taken.
    setAttribute(Qt::WA_Mapped);
    QDialog::showEvent(event);
}

void SelectStoragePositionDialog::resizeEvent(QResizeEvent* event) {
    resizeLoading();
    // Not the base dialog's handler: it would centre the pop-up again on every resize.
    QDialog::resizeEvent(event);
}
