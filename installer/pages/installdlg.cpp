/*
 * Lets the user settle the install folder and prepares it. The proposed, typed or browsed path
 * ends up in the global gInstallPath, which the page's handlers share and the path field is
 * refilled from. The install button sends the field's text through ValidateInstallPath, which
 * yields 0 or the id of the message to show, and the page ends with IDOK on 0. FolderBrowser
 * passes its start folder, selection changes and bad names to BrowseCallbackProc, which acts back
 * on the dialog through its setters. System checks and the browser run are function objects, so
 * they can be swapped.
 */
#include "installer/pages/installdlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <climits>
#include <filesystem>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/programfiles.h"
#include "installer/app/setupstate.h"
#include "installer/pages/pagestyle.h"
#include "installer/skin/msgdlg.h"
#include "installer/skin/pngresource.h"
#include "platform/filesystem.h"

const char* const kProductSubFolder = "Quendra/ZorvaUtility";

namespace {

using pagestyle::kBlue;
using pagestyle::kFace;
using pagestyle::kWhite;
constexpr COLORREF kGreyText = RGB(102, 102, 102);
// File-system magic numbers of the network file systems.
constexpr long kNfsMagic = 0x6969;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kSmbMagic = 0x517B;

// Climbs from the folder to the first ancestor that statfs accepts, because the install folder may
// not exist yet. With /mnt/share present and /mnt/share/new/app typed, the file system of
// /mnt/share decides. When statfs fails all the way up, the folder counts as local.
bool networkMount(const std::string& folder) {
    // The nearest folder that exists decides.
    std::filesystem::path at(folder);
    struct statfs fs {};
    while (!at.empty()) {
        if (statfs(at.c_str(), &fs) == 0) {
            const long type = static_cast<long>(fs.f_type);
            return type == kNfsMagic || type == kCifsMagic || type == kSmb2Magic ||
                   type == kSmbMagic;
        }
        // The root is its own parent, so without this stop the loop would never end. A relative
        // path ends the loop by shrinking to an empty one.
        if (at == at.parent_path()) {
            break;
        }
        at = at.parent_path();
    }
    return false;
}

// is_directory follows links, so a link to an empty folder passes. A folder whose content cannot
// be read gives false, so the caller treats it like one in use.
bool isEmptyFolder(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
        return false;
    }
    return std::filesystem::is_empty(path, error) && !error;
}

ButtonStyle buttonStyle() {
    ButtonStyle s;
    s.fontHeight = 19;
    s.fontFace = QString::fromUtf8(kFace);
    s.outlineColor = RGB(234, 235, 235);
    s.outerFillColor = 0;
    return s;
}

}  // namespace

PathSystem::PathSystem()
    : onNetworkMount(networkMount), freeBytes([](const std::string& folder) {
          return platform::volumeFreeBytes(folder.c_str());
      }) {}

// The first check that fails decides the id. The checks on the text come before CreateFolderTree,
// so a path they refuse leaves no folder behind.
unsigned ValidateInstallPath(const QString& typed, const PathSystem& system,
                             std::string* qualified) {
    const std::string text = typed.trimmed().toStdString();
    if (text.empty()) {
        return 153;
    }
    if (text[0] != '/') {
        return 154;
    }
    // Tested on the text as typed, since normalising may fold the leading slashes into one. An
    // empty onNetworkMount skips the mount check.
    if (text.compare(0, 2, "//") == 0 || (system.onNetworkMount && system.onNetworkMount(text))) {
        return 155;
    }
    std::string normal = std::filesystem::path(text).lexically_normal().string();
    // Normalising keeps a final slash: "/opt/a/../b/" becomes "/opt/b/" and then "/opt/b" here.
    // The size test keeps "/" itself from being emptied.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    // PATH_MAX counts the terminating null, so a path of exactly that length is already too long
    // for the system calls.
    if (normal.size() >= PATH_MAX) {
        return 148;
    }
    *qualified = normal;
    if (normal == "/") {
        return 157;
    }
    struct stat st {};
    // lstat sees a link even when its target is missing. Such a link therefore counts as taken and
    // gives 149, and no attempt is made to create a folder over it.
    if (lstat(normal.c_str(), &st) == 0) {
        if (!isEmptyFolder(normal)) {
            return 149;
        }
    } else if (!CreateFolderTree(normal)) {
        return 148;
    }
    // Adapts the std::string callback to the C string that the space check passes, with -1
    // standing for an unknown amount when no callback is set.
    const auto free = [&system](const char* folder) -> int64_t {
        return system.freeBytes ? system.freeBytes(folder) : -1;
    };
    // By now the folder exists, either found empty or just made. When space is short it stays, and
    // a second try finds it empty and gets this far again.
    if (!HasEnoughFreeSpaceWith(normal, free)) {
        return 152;
    }
    return 0;
}

// The native dialog is switched off before the other settings, because the methods below look up
// Qt's own child widgets, which a native dialog does not offer. An empty start leaves the dialog
// in its default folder.
FolderBrowser::FolderBrowser(QWidget* parent, const QString& title, const QString& start)
    : QFileDialog(parent, title), start_(start) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    // A new selection enables OK again after a bad name disabled it, then copies the selected path
    // into the name box.
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
        setOkEnabled(true);
        BrowseCallbackProc(this, BFFM_SELCHANGED, path, QString());
    });
    BrowseCallbackProc(this, BFFM_INITIALIZED, QString(), start_);
}

// QFileDialog's button box holds an Open or a Save button depending on its accept mode, so both
// are tried. Null means that neither was found, and the callers then do nothing or report false.
static QPushButton* okButtonOf(const QFileDialog* dialog) {
    const auto* box = dialog->findChild<QDialogButtonBox*>();
    if (box == nullptr) {
        return nullptr;
    }
    QPushButton* ok = box->button(QDialogButtonBox::Open);
    return ok != nullptr ? ok : box->button(QDialogButtonBox::Save);
}

bool FolderBrowser::okEnabled() const {
    const QPushButton* ok = okButtonOf(this);
    return ok != nullptr && ok->isEnabled();
}

void FolderBrowser::setOkEnabled(bool enabled) {
    if (QPushButton* ok = okButtonOf(this)) {
        ok->setEnabled(enabled);
    }
}

void FolderBrowser::setNameText(const QString& text) {
    // This is the object name that Qt's widget dialog gives its name field; the lookup yields null
    // if the field is absent.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(text);
    }
}

// Replaces QFileDialog's own acceptance without calling it, so the result is read from chosenPath,
// which stays empty until a folder has been accepted.
void FolderBrowser::accept() {
    // The typed name, against the folder shown; it must name a folder.
    QString typed;
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        typed = name->text().trimmed();
    }
    // An empty name means the folder on show. With /opt shown, "tools" gives /opt/tools, while
    // "/srv" is taken as it stands.
    QString path = typed.isEmpty()
                       ? directory().absolutePath()
                       : (typed.startsWith('/') ? typed : directory().absoluteFilePath(typed));
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir()) {
        // A nonzero answer keeps the dialog open so that the user can correct the name.
        if (BrowseCallbackProc(this, BFFM_VALIDATEFAILEDW, path, QString()) != 0) {
            return;
        }
    }
    chosen_ = QDir::cleanPath(info.absoluteFilePath());
    done(QDialog::Accepted);
}

// The result matters for BFFM_VALIDATEFAILEDW, where 1 tells accept() to stay open; the other
// messages return 0.
int BrowseCallbackProc(FolderBrowser* browser, unsigned message, const QString& path,
                       const QString& data) {
    switch (message) {
        case BFFM_INITIALIZED:
            if (!data.isEmpty()) {
                browser->setDirectory(data);
            }
            return 0;
        case BFFM_SELCHANGED:
            if (!path.isEmpty()) {
                browser->setNameText(path);
            }
            return 0;
        case BFFM_VALIDATEFAILEDW:
            QMessageBox::warning(browser, browser->windowTitle(),
                                 QStringLiteral("指定的文件夹不正确"));
            // OK stays off after the warning until something turns it on again, such as the
            // selection handler in the constructor.
            browser->setOkEnabled(false);
            return 1;
        default:
            return 0;
    }
}

CInstallDlg::CInstallDlg(QWidget* parent) : CMainDlg(136, parent) {
    connect(&m_btnInstall, &QAbstractButton::clicked, this, &CInstallDlg::OnBnClickedInstall);
    connect(&m_btnChange, &QAbstractButton::clicked, this, &CInstallDlg::OnBnClickedChange);
    connect(&m_btnLicense, &QAbstractButton::clicked, this, &CInstallDlg::OnBnClickedLicense);
}

CInstallDlg::~CInstallDlg() = default;

bool CInstallDlg::OnInitDialog() {
    CMainDlg::OnInitDialog();
    m_bDrawImage = true;
    LoadPngImage(&m_pBkImage, 139);
    BuildBackgroundCache();
    // The controls get the address of the page's own m_dcBackground, not a copy, so they must not
    // paint after the page is gone.
    m_btnChange.parentBkDC = &m_dcBackground;
    m_btnInstall.parentBkDC = &m_dcBackground;
    m_btnLicense.parentBkDC = &m_dcBackground;
    m_lblVersion.parentBkDC = &m_dcBackground;
    m_btnLicense.drawBackground = false;

    m_lblVersion.SubclassDlgItemWithStyle(1013, this,
                                          pagestyle::Label(kGreyText, kWhite, 18, 0x120));
    m_lblVersion.styled = false;
    m_lblVersion.setGeometry(16, 12, 100, 16);
    // The version is appended to the text the label already holds, so this has to follow the
    // subclassing, which puts the label in its template control's place.
    m_lblVersion.SetText(m_lblVersion.text() + QString::fromStdString(GetInstallerVersion()));

    ButtonStyle install = buttonStyle();
    for (int i = 0; i < 4; ++i) {
        install.textColors[i] = kWhite;
        install.bkColors[i] = kBlue;
    }
    // Set after the loop, which fills all four states and would otherwise overwrite the disabled
    // colour.
    install.bkColors[BS_STATE_DISABLED] = RGB(247, 247, 247);
    m_btnInstall.SubclassDlgItemWithStyle(1002, this, install);
    m_btnInstall.radius = 2;
    m_btnInstall.MoveButton(356, 278, 100, 32);

    EditStyle edit;
    edit.fontHeight = 18;
    edit.fontFace = QString::fromUtf8(kFace);
    edit.imeAllowed = true;
    m_editPath.SubclassDlgItemWithStyle(1003, this, edit);
    if (m_editPath.frame() != nullptr) {
        m_editPath.frame()->setGeometry(24, 222, 340, 32);
    }
    m_editPath.setGeometry(24, 222, 340, 32);

    ButtonStyle change = buttonStyle();
    for (int i = 0; i < 4; ++i) {
        change.textColors[i] = RGB(51, 51, 51);
        change.bkColors[i] = kWhite;
    }
    change.textColors[BS_STATE_DISABLED] = RGB(153, 153, 153);
    change.outlineColor = RGB(204, 204, 204);
    change.outlineStates = 15;
    m_btnChange.SubclassDlgItemWithStyle(1004, this, change);
    m_btnChange.outerFillColor = RGB(251, 251, 251);
    m_btnChange.radius = 2;
    m_btnChange.MoveButton(376, 222, 80, 32);

    m_lblPath.SubclassDlgItemWithStyle(1005, this, pagestyle::Label(kGreyText, kWhite, 18, 0x140));
    m_lblPath.setGeometry(24, 196, 72, 18);

    m_lblLicense.SubclassDlgItemWithStyle(1006, this,
                                          pagestyle::Label(kGreyText, kGreyText, 19, 0x120));
    m_lblLicense.styled = false;
    m_lblLicense.setGeometry(24, 282, 107, 20);

    ButtonStyle link = buttonStyle();
    link.textColors[BS_STATE_DISABLED] = RGB(79, 115, 211);
    link.textColors[BS_STATE_NORMAL] = kBlue;
    link.textColors[BS_STATE_PRESSED] = RGB(20, 118, 204);
    link.textColors[BS_STATE_HOVER] = kBlue;
    for (int i = 0; i < 4; ++i) {
        link.bkColors[i] = kWhite;
    }
    m_btnLicense.SubclassDlgItemWithStyle(1007, this, link);
    m_btnLicense.drawBackground = false;
    m_btnLicense.MoveButton(131, 282, 78, 20);

    // Each raise puts its widget on top of its siblings, so the order counts: the frame goes up
    // before the edit, or it would cover the text field.
    m_lblPath.raise();
    if (m_editPath.frame() != nullptr) {
        m_editPath.frame()->raise();
    }
    m_editPath.raise();
    m_btnChange.raise();

    std::string proposal;
    // When the paths cannot be joined, gInstallPath keeps the value it had, and the field shows
    // that.
    if (JoinPath(gProgramFilesPath, kProductSubFolder, &proposal)) {
        gInstallPath = proposal;
    }
    m_editPath.setText(QString::fromStdString(gInstallPath));
    return true;
}

void CInstallDlg::OnBnClickedInstall() {
    std::string qualified;
    const unsigned id = ValidateInstallPath(m_editPath.text(), pathSystem, &qualified);
    // ValidateInstallPath fills this from its normalising step on, so gInstallPath takes the
    // cleaned path even if a later check fails. For empty or relative input it stays empty and the
    // old path is kept.
    if (!qualified.empty()) {
        gInstallPath = qualified;
    }
    if (id != 0) {
        ShowMessageBox(id);
        return;
    }
    EndDialog(IDOK);
}

void CInstallDlg::OnBnClickedChange() {
    // Cuts the product's sub folder off the end to get the base folder to start in: the sub folder
    // has 20 characters, so "/opt/Quendra/ZorvaUtility" with 25 leaves "/opt/". A path of 20
    // characters or fewer gives an empty start.
    const size_t cut = std::string(kProductSubFolder).size();
    const std::string start =
        gInstallPath.size() > cut ? gInstallPath.substr(0, gInstallPath.size() - cut) : "";
    FolderBrowser browser(this, QStringLiteral("请选择安装目录："), QString::fromStdString(start));
    const int result = runBrowser ? runBrowser(&browser) : browser.exec();
    if (result == QDialog::Accepted && !browser.chosenPath().isEmpty()) {
        std::string chosen = browser.chosenPath().toStdString();
        RemoveTrailingBackslash(&chosen);
        // "%s/%s", so that the root gives "/Quendra/ZorvaUtility".
        const std::string target = chosen + "/" + kProductSubFolder;
        // A result that would not fit a system path is dropped without a message, and the former
        // path stays.
        if (target.size() < PATH_MAX) {
            gInstallPath = target;
        }
    }
    // Runs after a cancel too, so the field and gInstallPath agree whenever the browser closes.
    m_editPath.setText(QString::fromStdString(gInstallPath));
}

void CInstallDlg::OnBnClickedLicense() {
    std::string page;
    if (!JoinPath(gUnPackDirPath, "Quendra_Zorva_EULA.html", &page)) {
        return;
    }
    // The page is opened with the rights of the user who started the installer, not the
    // installer's own, and launch does not wait for the viewer.
    RunAsInvokingUser(UserWork::launch({"xdg-open", page}));
}
