#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>
#include <string>

#include "installer/skin/kxedit.h"
#include "installer/skin/maindlg.h"

// The folder the install goes to, below the chosen base folder.
extern const char* const kProductSubFolder;  // "Quendra/ZorvaUtility"

// What the path checks need from the system; tests replace parts.
struct PathSystem {
    // True when the folder lies on a network file system (NFS, CIFS, SMB2).
    std::function<bool(const std::string& folder)> onNetworkMount;
    // Free bytes for this process on the folder's volume, or -1.
    std::function<int64_t(const std::string& folder)> freeBytes;
    PathSystem();
};

// Checks the typed path in the install page's order. 0 when it is accepted (then *qualified
// holds the folder, created when it was missing), else the string id to show. *qualified is
// set from the qualifying step on, also when a later check fails.
unsigned ValidateInstallPath(const QString& typed, const PathSystem& system,
                             std::string* qualified);

// The folder browser's notifications.
enum : unsigned { BFFM_INITIALIZED = 1, BFFM_SELCHANGED = 2, BFFM_VALIDATEFAILEDW = 4 };

// The folder browser: a non-native folder dialog that validates a typed name itself.
class FolderBrowser : public QFileDialog {
    Q_OBJECT
public:
    FolderBrowser(QWidget* parent, const QString& title, const QString& start);
    // The chosen folder's path.
    QString chosenPath() const { return chosen_; }
    // Whether the dialog's OK button can be pressed.
    bool okEnabled() const;
    void setOkEnabled(bool enabled);
    // The text of the dialog's name box.
    void setNameText(const QString& text);

public slots:
    void accept() override;

private:
    QString start_;
    QString chosen_;
};

// The notifications of the browser, as the page handles them: the start folder selected, the
// name box following the selection, and a name that names no folder reported and OK disabled
// (the browser stays open: 1).
int BrowseCallbackProc(FolderBrowser* browser, unsigned message, const QString& path,
                       const QString& data);

// The first page of a fresh install: proposes a folder, lets the user type or browse another,
// opens the licence, and on "安 装" validates, creates and accepts the folder.
class CInstallDlg : public CMainDlg {
    Q_OBJECT
public:
    explicit CInstallDlg(QWidget* parent = nullptr);
    ~CInstallDlg() override;

    CKXStatic m_lblVersion;
    CKXButton m_btnInstall;
    CKXStatic m_lblPath;
    CKXButton m_btnChange;
    CKXEdit m_editPath;
    CKXStatic m_lblLicense;
    CKXButton m_btnLicense;

    // Tests replace the system checks and the browser run.
    PathSystem pathSystem;
    std::function<int(FolderBrowser*)> runBrowser;  // default: exec()

public slots:
    void OnBnClickedInstall();
    void OnBnClickedChange();
    void OnBnClickedLicense();

protected:
    bool OnInitDialog() override;
};
