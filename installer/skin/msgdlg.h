#pragma once

#include <QString>

#include "installer/skin/kxdialogbase.h"

// The installer's string table: the text of an id, empty for an unknown id.
QString LoadInstallerString(unsigned id);

// The installer's own message box: 480 x 188, white, a title strip with "系统提示" and a close
// cross, the message, and "确定" with or without "取消". Run modally; IDOK or IDCANCEL.
class CMsgDlg : public CKXFrameDialog {
    Q_OBJECT
public:
    explicit CMsgDlg(QWidget* parent = nullptr);
    ~CMsgDlg() override;

    static constexpr int kWidth = 480;
    static constexpr int kHeight = 188;

    CKXStatic m_lblTitle;
    CKXStatic m_lblText;
    CKXButton m_btnTitleClose;
    CKXButton m_btnOK;
    CKXButton m_btnCancel;
    QString m_strText;
    int m_nMode = 0;  // 0 OK and Cancel, 1 OK only, other: both where the template puts them

public slots:
    void OnOK();
    void OnCancelButton();
    void OnTitleClose();

protected:
    bool OnInitDialog() override;
};

// Shows the string `id` in an OK-only message box and waits for it to be closed.
void ShowMessageBox(unsigned id);
