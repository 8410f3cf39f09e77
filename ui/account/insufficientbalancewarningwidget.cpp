/*
 * Shows an overdue-account notice in one of two wordings, for the owner of the project or for
 * someone it is shared with, and lets the user check again after paying. The owner's link opens
 * the cloud platform in the browser. The retry link asks the device manager for the project's
 * service status and waits for one answer, with a timer as the limit. An answer and a timeout both
 * end in the same slot, which undoes the waiting state and shows the outcome as a toast. The
 * m_waiting flag ties these steps together and keeps a second check from starting meanwhile.
 */
#include "ui/account/insufficientbalancewarningwidget.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app/zorvaapp.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/app/zorvacloudplatform.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 19;
// "/currentProjectPath" is read into this many bytes.
constexpr int kProjectPathSize = 128;

constexpr char kStyle[] =
    "QLabel{\n"
    "    font-family: \"Microsoft YaHei\";\n"
    "    font-size: 12px;\n"
    "    color: #666666;\n"
    "}\n"
    "QPushButton{\n"
    "    border: none;\n"
    "    font-family: \"Microsoft YaHei\";\n"
    "    font-size: 12px;\n"
    "    text-decoration: underline;\n"
    "    color: #333333;\n"
    "}\n"
    "QPushButton:hover, QPushButton:pressed, QPushButton:checked{\n"
    "    color: #333333;\n"
    "}\n"
    "QPushButton:disabled{\n"
    "    color: #999999;\n"
    "}";
constexpr char kErrorIconStyle[] = "image: url(:/ZorvaUtility/Resources/error.png);";

QLabel* makeErrorIcon(QWidget* parent, const char* name) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(QString::fromLatin1(name));
    icon->setFixedSize(16, 16);
    icon->setStyleSheet(QString::fromLatin1(kErrorIconStyle));
    return icon;
}

QHBoxLayout* makeRowLayout(QWidget* row, const char* name, int spacing) {
    auto* layout = new QHBoxLayout(row);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

// Gives the last id of the project path: "1,5,12" yields "12". With no current project it returns
// false and leaves *id untouched.
bool InsufficientBalanceWarningWidget::currentProjectId(QString* id) {
    char path[kProjectPathSize] = {};
    ZorvaAppGetCurrentProjectPath(ZorvaAppGlobals::instance()->appContext(), kProjectPathSize,
                                  path);
    // Makes sure the text ends inside the buffer; at most 127 bytes of a path are used.
    path[kProjectPathSize - 1] = '\0';
    const QString text = QString::fromUtf8(path);
    // Tested before the split, because splitting an empty text with empty parts kept still gives
    // one part, and the caller would go on with an empty id.
    if (text.isEmpty()) {
        return false;
    }
    // The path lists the ids from the root down; empty parts are kept, so a path that ends in a
    // comma names an empty id.
    *id = text.split(QLatin1Char(','), Qt::KeepEmptyParts).last();
    return true;
}

// The form comes first, as the buttons connected below are created there. The timer is
// single-shot: one deadline for each check.
InsufficientBalanceWarningWidget::InsufficientBalanceWarningWidget() : KXBaseWidget(nullptr) {
    buildForm();
    initLoadingMovie(QStringLiteral(":/ZorvaUtility/Resources/Loading.gif"));
    m_recheckTimer = new QTimer(this);
    m_recheckTimer->setSingleShot(true);
    m_recheckTimer->setInterval(kRecheckWaitMs);
    connect(m_recheckTimer, &QTimer::timeout, this,
            &InsufficientBalanceWarningWidget::slotRecheckTimeOver);
    connect(btnWebSize, SIGNAL(clicked()), this, SLOT(slotButtonClick()));
    connect(btnRetry, SIGNAL(clicked()), this, SLOT(slotButtonClick()));
}

// Builds both wordings one below the other and hides neither; setAdminView has to be called to
// leave one of them.
void InsufficientBalanceWarningWidget::buildForm() {
    setObjectName(QStringLiteral("InsufficientBalanceWarningWidget"));
    setWindowTitle(QStringLiteral("InsufficientBalanceWarningWidget"));
    resize(436, 202);
    setLayoutDirection(Qt::LeftToRight);
    setStyleSheet(QString::fromLatin1(kStyle));

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    // This spacer and its twin at the end share the spare height equally, which keeps the notice
    // centred vertically.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    verticalWidget = new QWidget(this);
    verticalWidget->setObjectName(QStringLiteral("verticalWidget"));
    verticalLayout_2 = new QVBoxLayout(verticalWidget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 1, 0, 0);

    ownProjectWidget = new QWidget(verticalWidget);
    ownProjectWidget->setObjectName(QStringLiteral("ownProjectWidget"));
    horizontalLayout = makeRowLayout(ownProjectWidget, "horizontalLayout", 4);
    label_5 = makeErrorIcon(ownProjectWidget, "label_5");
    horizontalLayout->addWidget(label_5);
    label_2 = new QLabel(ownProjectWidget);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    label_2->setText(QString::fromUtf8("您的企业安防账户已欠费，请尽快前往 "));
    horizontalLayout->addWidget(label_2);
    btnWebSize = new QPushButton(ownProjectWidget);
    btnWebSize->setObjectName(QStringLiteral("btnWebSize"));
    btnWebSize->setCursor(QCursor(Qt::OpenHandCursor));
    btnWebSize->setText(QString::fromUtf8("官方平台"));
    horizontalLayout->addWidget(btnWebSize);
    label_3 = new QLabel(ownProjectWidget);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setText(QString::fromUtf8(" 充值，以免影响使用"));
    horizontalLayout->addWidget(label_3);
    verticalLayout_2->addWidget(ownProjectWidget);

    shareProjectWidget = new QWidget(verticalWidget);
    shareProjectWidget->setObjectName(QStringLiteral("shareProjectWidget"));
    horizontalLayout_2 = makeRowLayout(shareProjectWidget, "horizontalLayout_2", 4);
    label_6 = makeErrorIcon(shareProjectWidget, "label_6");
    horizontalLayout_2->addWidget(label_6);
    label_4 = new QLabel(shareProjectWidget);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setAlignment(Qt::AlignCenter);
    label_4->setText(
        QString::fromUtf8("该企业安防账户已欠费，请联系企业管理员尽快充值，以免影响使用"));
    horizontalLayout_2->addWidget(label_4, 0, Qt::AlignLeft);
    verticalLayout_2->addWidget(shareProjectWidget);

    widget = new QWidget(verticalWidget);
    widget->setObjectName(QStringLiteral("widget"));
    horizontalLayout_3 = makeRowLayout(widget, "horizontalLayout_3", 0);
    // The indent equals the icon's 16 pixels plus the 4-pixel spacing of the rows above, so this
    // line starts where their text does.
    horizontalLayout_3->setContentsMargins(20, 0, 0, 0);
    label = new QLabel(widget);
    label->setObjectName(QStringLiteral("label"));
    label->setText(QString::fromUtf8("成功充值后请"));
    horizontalLayout_3->addWidget(label, 0, Qt::AlignLeft);
    btnRetry = new QPushButton(widget);
    btnRetry->setObjectName(QStringLiteral("btnRetry"));
    btnRetry->setCursor(QCursor(Qt::OpenHandCursor));
    btnRetry->setText(QString::fromUtf8("点击这里"));
    horizontalLayout_3->addWidget(btnRetry, 0, Qt::AlignLeft | Qt::AlignVCenter);
    verticalLayout_2->addWidget(widget, 0, Qt::AlignLeft);

    verticalLayout->addWidget(verticalWidget, 0, Qt::AlignHCenter);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Shows exactly one of the two wordings. The retry line below them stays for both kinds of user.
void InsufficientBalanceWarningWidget::setAdminView(bool owner) {
    shareProjectWidget->setVisible(!owner);
    ownProjectWidget->setVisible(owner);
}

void InsufficientBalanceWarningWidget::slotButtonClick() {
    QObject* from = sender();
    if (from == btnWebSize) {
        const QString address = ZorvaCloudPlatformUrl();
        if (address.isEmpty()) {
            KXWLogPrint(kLogModule, 2,
                        "InsufficientBalanceWarningWidget: no cloud platform address is set\n");
            return;
        }
        QDesktopServices::openUrl(QUrl(address));
        return;
    }
    // A click during a running check is dropped. Otherwise the signal would be connected twice,
    // and one answer would run the slot twice.
    if (from != btnRetry || m_waiting) {
        return;
    }
    QString projectId;
    // Leaves before any waiting state is set up, so there is nothing to undo.
    if (!currentProjectId(&projectId)) {
        return;
    }
    ZorvaDeviceManager* manager = ZorvaAppGlobals::instance()->deviceManager();
    // Connected for the length of one check and cut again in endWaiting, so status answers that
    // arrive at other times raise no toast here.
    connect(manager, SIGNAL(signalGetProjectServiceStatus(int, int)), this,
            SLOT(slotGetProjectServiceStatus(int, int)));
    // Must be set before the request. An answer that arrives inside the call would otherwise find
    // endWaiting returning early, with the loading picture and the connection left behind.
    m_waiting = true;
    showLoading(false);
    // Armed before the request: off the cloud the answer comes before the request returns.
    m_recheckTimer->start();
    manager->reqProjectServiceStatus(projectId);
}

// Undoes what the retry click set up: the timer, the flag, the loading picture and the connection.
// It does nothing more than stop the timer when no check is running, so calling it again is
// harmless.
void InsufficientBalanceWarningWidget::endWaiting() {
    m_recheckTimer->stop();
    if (!m_waiting) {
        return;
    }
    m_waiting = false;
    hideLoading();
    disconnect(ZorvaAppGlobals::instance()->deviceManager(),
               SIGNAL(signalGetProjectServiceStatus(int, int)), this,
               SLOT(slotGetProjectServiceStatus(int, int)));
}

void InsufficientBalanceWarningWidget::slotGetProjectServiceStatus(int status, int isOwner) {
    (void)isOwner;
    // Comes before the toast and stops the timer, so a check that has been answered can't report a
    // timeout as well.
    endWaiting();
    // Any status other than 0 counts as paid; 0 means the account is still overdue.
    showToastFor(ZorvaStringConstant::tr(status != 0 ? "PROJECT_BALANCE_RECHARGE_SUCCESS"
                                                     : "PROJECT_BALANCE_RECHARGE_FAILD"),
                 kToastMs);
}

void InsufficientBalanceWarningWidget::slotRecheckTimeOver() {
    // An answer that came first has cleared the flag, and its toast has already told the user the
    // outcome.
    if (!m_waiting) {
        return;
    }
    // The failed request sent nothing: the same outcome as a status of 0.
    slotGetProjectServiceStatus(0, 0);
}
