// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/app/zorvaapp.h"
#include "core/store/zorvaproject.h"
#include "ui/devicetree/zorvasearchbox.h"
#include "ui/devicetree/zorvaprojectlistcachelock.h"

#include "ui/devicetree/switchprojectdialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <cstring>

#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"
#include "ui/kit/kxloadingbutton.h"
#include "ui/kit/kxtitlestyledialog.h"
#include "ui/kit/kxwarningwidget.h"
#include "ui/videowall/zorvawindowcontroller.h"

namespace {

// "/currentProjectID" is read into a buffer of this size.
constexpr int kProjectIdSize = 64;

// Qt type selectors match subclasses as well, so the QWidget rule would also put a bottom border
// on the title label; the QLabel rule takes it away again.
const char* const kTitleStyle =
    "QWidget{ background-color: #FFFFFF;border-bottom: 1px solid #CCCCCC;}"
    "QLabel{border:none;font-size:14px;font: bold;color:#333333;}";
const char* const kOkStyle =
    "QPushButton{ border: none;background-color: #1785E6;border-radius: 2px;color: #FFFFFF;}"
    "QPushButton::hover{ background-color: #1476CC;}"
    "QPushButton::pressed{ background-color: #0F5999;}"
    "QPushButton::disabled{ background-color: #88BFF0;}";
const char* const kCancelStyle =
    "QPushButton{ border: none;background-color: #E6E6E6;border-radius: 2px;}"
    "QPushButton::hover{ background-color: #CCCCCC;}"
    "QPushButton::pressed{ background-color: #B3B3B3;}"
    "QPushButton::disabled{ background-color: #E6E6E6;}";

ZorvaAppContext* context() {
    return ZorvaAppGlobals::instance()->appContext();
}

// Makes a one pixel divider owned by parent. Only the thin direction is fixed, so the line still
// follows the dialog's size along its length.
QFrame* line(QWidget* parent, const char* name, QFrame::Shape shape) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(1);
    if (shape == QFrame::VLine) {
        frame->setFixedWidth(1);
    } else {
        frame->setFixedHeight(1);
    }
    frame->setStyleSheet(QStringLiteral("color: #CCCCCC;"));
    return frame;
}

}  // namespace

// setupForm() must come first: it creates the widgets that the rest of the constructor hides and
// connects, and their pointers are null until then. Loads are followed through the device
// manager's signals, so the refresh button also reacts to loads that this dialog did not start.
SwitchProjectDialog::SwitchProjectDialog(QWidget* parent) : KXBaseDialog(parent) {
    setupForm();
    // Set before the first show, because changing the flags of a visible window hides it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setShadowEffect();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));

    m_btnCancel->hide();
    m_btnRefresh->setLoadingPixmap(
        QStringLiteral(":/ZorvaUtility/Resources/refresh_loading_all.png"));

    connect(m_searchLineEdit, &QLineEdit::textChanged, this,
            &SwitchProjectDialog::slotSearchTextChanged);
    connect(m_btnSearch, &QPushButton::clicked, this, &SwitchProjectDialog::slotBtnSearchClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &SwitchProjectDialog::slotCancelSearchClick);
    connect(m_btnRefresh, &QPushButton::clicked, this, &SwitchProjectDialog::slotBtnRefreshClick);
    connect(m_projectTree, &ZorvaProjectTreeWidget::signalProjectClicked, this,
            &SwitchProjectDialog::slotProjectClicked);
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    connect(manager, &ZorvaDeviceManager::signalLoadProjectStart, this,
            &SwitchProjectDialog::slotLoadProjectStart);
    connect(manager, &ZorvaDeviceManager::signalLoadProjectStop, this,
            &SwitchProjectDialog::slotLoadProjectStop);
}

SwitchProjectDialog::~SwitchProjectDialog() = default;

// Two one pixel side lines span all four rows; the middle column holds the top line, the title,
// the search row and the tree. At 202 by 482 this leaves 200 pixels across for the content and 482
// - 1 - 32 - 32 = 417 down for the tree.
void SwitchProjectDialog::setupForm() {
    setObjectName(QStringLiteral("SwitchProjectDialog"));
    setWindowTitle(QStringLiteral("SettingProjectSwitchDialog"));
    resize(202, 482);
    setStyleSheet(QStringLiteral("QDialog#SwitchProjectDialog{background-color:#FFFFFF;}"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(line(this, "line_2", QFrame::VLine), 0, 0, 4, 1);
    grid->addWidget(line(this, "line_3", QFrame::VLine), 0, 2, 4, 1);
    grid->addWidget(line(this, "line", QFrame::HLine), 0, 1);

    auto* titleWidget = new QWidget(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    titleWidget->setFixedHeight(32);
    auto* titleLayout = new QHBoxLayout(titleWidget);
    titleLayout->setContentsMargins(12, 0, 12, 0);
    titleLayout->setSpacing(0);
    m_labelTitle = new QLabel(titleWidget);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    m_labelTitle->setFixedSize(148, 32);
    m_labelTitle->setStyleSheet(QStringLiteral("font-size:13px;color:#666666;"));
    m_labelTitle->setText(QStringLiteral("切换项目"));
    titleLayout->addWidget(m_labelTitle);
    // The expanding spacer keeps the refresh button at the right margin. Of the 200 pixels the
    // margins take 24, the label 148 and the button 16, which leaves 12 here.
    titleLayout->addSpacerItem(new QSpacerItem(0, 10, QSizePolicy::Expanding));
    m_btnRefresh = new KXLoadingButton(titleWidget);
    m_btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    m_btnRefresh->setFixedSize(16, 16);
    m_btnRefresh->setCursor(Qt::PointingHandCursor);
    m_btnRefresh->setFocusPolicy(Qt::NoFocus);
    // A QPushButton inside a QDialog is an auto-default button unless told otherwise, and Enter
    // typed in the search field could then start a refresh.
    m_btnRefresh->setAutoDefault(false);
    m_btnRefresh->setToolTip(QStringLiteral("刷新"));
    m_btnRefresh->setStyleSheet(QStringLiteral(
        "QPushButton{border-image:url(:/ZorvaUtility/Resources/Common/refresh_dis.png);}"
        "QPushButton:hover,QPushButton:pressed{"
        "border-image:url(:/ZorvaUtility/Resources/Common/refresh_hover.png);}"
        "QPushButton:disabled{"
        "border-image:url(:/ZorvaUtility/Resources/Common/refresh_dis.png);}"));
    titleLayout->addWidget(m_btnRefresh);
    grid->addWidget(titleWidget, 1, 1);

    auto* searchRow = new QWidget(this);
    searchRow->setObjectName(QStringLiteral("widget"));
    searchRow->setFixedHeight(32);
    auto* rowLayout = new QHBoxLayout(searchRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addSpacerItem(new QSpacerItem(12, 10, QSizePolicy::Fixed));
    const ZorvaSearchBox box = MakeZorvaSearchBox(searchRow, "widget_2", "btnCancel", 8, "#FFFFFF");
    m_btnSearch = box.search;
    m_searchLineEdit = box.field;
    m_btnCancel = box.clear;
    rowLayout->addWidget(box.frame);
    rowLayout->addSpacerItem(new QSpacerItem(9, 10, QSizePolicy::Fixed));
    grid->addWidget(searchRow, 2, 1);

    m_projectTree = new ZorvaProjectTreeWidget(this);
    m_projectTree->setObjectName(QStringLiteral("projectTreeWidget"));
    grid->addWidget(m_projectTree, 3, 1);
}

void SwitchProjectDialog::showSearchFor(const QString& text) {
    if (text.isEmpty()) {
        m_projectTree->setCurrentPage(0, QString());
    } else {
        m_projectTree->setCurrentPage(1, text);
    }
}

void SwitchProjectDialog::slotSearchTextChanged(const QString& strSearchText) {
    m_btnCancel->setVisible(!strSearchText.isEmpty());
    showSearchFor(strSearchText);
}

// Repeats the search for a text that has not changed since, which textChanged would not report.
void SwitchProjectDialog::slotBtnSearchClick() {
    showSearchFor(m_searchLineEdit->text());
}

void SwitchProjectDialog::slotCancelSearchClick() {
    m_searchLineEdit->clear();
    // clear() emits textChanged only if there was text, so page 0 is also set by hand for a field
    // that was already empty.
    m_projectTree->setCurrentPage(0, QString());
}

// With no playback controller, or none of its windows holding a device, there is nothing to ask
// and the refresh may go ahead. The cast gives null for a null pointer too, so one test covers
// both cases. Closing the question in any way but OK counts as a refusal.
int SwitchProjectDialog::confirmRefresh() {
    auto* playback =
        dynamic_cast<ZorvaWindowController*>(ZorvaAppGetPlaybackWindowController(context()));
    if (playback == nullptr || !playback->HasAnyWindowDevice()) {
        return kRefreshUnasked;
    }
    // exec() runs an event loop in which the parent, and this dialog with it, may be destroyed.
    // The guarded pointer is then null and the delete below does nothing.
    QPointer<KXTitleStyleDialog> dialog = new KXTitleStyleDialog(parentWidget());
    auto* content = new KXWarningWidget(nullptr, KXWarningWidget::kNoIcon);
    content->setTexts(ZorvaStringConstant::tr("PROJECT_LIST_REFRESH_TIP"), QString());
    content->setStyleSheets(QStringLiteral("QLabel{font-size:12px;color:#000000;}"), QString());
    content->setFixedWidth(480);
    dialog->setContentWidget(content);
    dialog->setTitle(ZorvaStringConstant::tr("PROJECT_LIST_REFRESH_TITLE"));
    dialog->setTitleStyleSheet(QString::fromLatin1(kTitleStyle));
    dialog->setButtonVisible(true, true);
    dialog->setButtonStyleSheets(QString::fromLatin1(kOkStyle), QString::fromLatin1(kCancelStyle));
    // From here on only locals are used and no members, since the popup itself may be gone when
    // the loop returns.
    const int code = dialog->exec();
    delete dialog.data();
    return code == KXTitleStyleDialog::kOk ? kRefreshAgreed : kRefreshRefused;
}

void SwitchProjectDialog::slotBtnRefreshClick() {
    // The question's own loop runs everything else meanwhile: the popup may have gone.
    QPointer<SwitchProjectDialog> self(this);
    const int answer = confirmRefresh();
    if (answer == kRefreshRefused || self.isNull()) {
        return;
    }
    // Only an agreed question is announced; when nothing had to be asked, the list is simply
    // loaded again.
    if (answer == kRefreshAgreed) {
        emit signalRefreshProject();
    }
    ZorvaAppGlobals::instance()->deviceManager()->loadProjectList();
}

// Stores the picked project before signalClickProject(), so a directly connected receiver reads
// the new values. An empty path leaves the stored path as it was.
void SwitchProjectDialog::slotProjectClicked(QString projectId, QString projectName,
                                             QString projectPath) {
    const QByteArray id = projectId.toUtf8();
    const QByteArray name = projectName.toUtf8();
    ZorvaAppSetCurrentProjectID(context(), id.constData());
    ZorvaAppSetCurrentProjectName(context(), name.constData());
    if (!projectPath.isEmpty()) {
        const QByteArray path = projectPath.toUtf8();
        ZorvaAppSetCurrentProjectPath(context(), path.constData());
    }
    emit signalClickProject();
    // Hiding brings on hideEvent(), which finds the picked ID already stored when the tree has the
    // same project selected, and so does not emit the signal a second time.
    hide();
}

// The disabled button keeps a second click from starting another load before the manager reports
// the end of this one.
void SwitchProjectDialog::slotLoadProjectStart() {
    m_btnRefresh->setLoading(true, true, false);
    m_btnRefresh->setEnabled(false);
}

// Within this dialog only this slot enables the button again, so a start without a matching stop
// would leave refresh blocked.
void SwitchProjectDialog::slotLoadProjectStop() {
    m_btnRefresh->setLoading(false, true, false);
    m_btnRefresh->setEnabled(true);
}

// Enter works like the search button. With an empty field the event ends here after page 0 is
// restored; with text the search page opens and the event still goes on to the base class, as
// other keys do.
void SwitchProjectDialog::keyPressEvent(QKeyEvent* event) {
    const bool enterKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enterKey && m_btnSearch->isEnabled()) {
        const QString text = m_searchLineEdit->text();
        if (text.isEmpty()) {
            m_projectTree->setCurrentPage(0, QString());
            event->accept();
            return;
        }
        m_projectTree->setCurrentPage(1, text);
    }
    KXBaseDialog::keyPressEvent(event);
}

void SwitchProjectDialog::resizeEvent(QResizeEvent* event) {
    resizeLoading();
    // The opener places the popup under its button: no centring over the parent here.
    QDialog::resizeEvent(event);
}

void SwitchProjectDialog::showEvent(QShowEvent* event) {
    activateWindow();
    // The dialog itself takes the focus, not the search field, so key presses reach
    // keyPressEvent() directly until the user clicks into the field.
    setFocus();
    m_searchLineEdit->clear();
    m_projectTree->setCurrentPage(0, QString());
    // The opener places the popup under its button: no centring over the parent here.
    QDialog::showEvent(event);
    ZorvaAppGlobals::instance()->deviceManager()->loadProjectList();
    m_projectTree->loadCurrentProjectPath();
}

// Applies a tree selection that did not come through slotProjectClicked(). If the stored ID is
// "12" and the tree also has "12", nothing happens; if the tree has "15", that ID is stored, then
// its name and path where known, and the change is announced once.
void SwitchProjectDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    const QString selected = m_projectTree->getSelectedProjectID();
    // Nothing is selected while the first load has not ended: storing "" would switch the
    // whole client to no project and close every window.
    if (selected.isEmpty()) {
        return;
    }
    char current[kProjectIdSize] = {};
    ZorvaAppGetCurrentProjectID(context(), kProjectIdSize, current);
    // Forces a terminator into the last byte, so the conversion below cannot run past the buffer;
    // an ID of up to 63 bytes fits.
    current[kProjectIdSize - 1] = '\0';
    if (QString::fromUtf8(current) == selected) {
        return;
    }
    const QByteArray id = selected.toUtf8();
    ZorvaAppSetCurrentProjectID(context(), id.constData());
    // The name is copied under the cache's lock and stored after it is released.
    char name[sizeof(ZorvaProject::ProjectName) + 1] = {};
    // Stays false when the lock is not obtained or the cache does not know the ID; the stored name
    // is then left untouched.
    bool found = false;
    {
        ZorvaProjectListCache* cache = ZorvaAppGetProjectListCache(context());
        ZorvaProjectListCacheLock lock(cache);
        ZorvaProject* project = lock.locked() ? cache->FindProject(id.constData(), 0) : nullptr;
        if (project != nullptr) {
            // Copies the whole array. The target is one byte longer and zeroed, so it stays
            // terminated even if the source uses every byte.
            std::memcpy(name, project->ProjectName, sizeof(project->ProjectName));
            found = true;
        }
    }
    if (found) {
        ZorvaAppSetCurrentProjectName(context(), name);
    }
    const QString path = m_projectTree->getSelectedProjectPath();
    if (!path.isEmpty()) {
        const QByteArray bytes = path.toUtf8();
        ZorvaAppSetCurrentProjectPath(context(), bytes.constData());
    }
    emit signalClickProject();
}
