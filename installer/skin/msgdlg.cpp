/*
 * Holds the installer's message texts and builds the modal box that shows them. ShowMessageBox
 * looks up the text, fills in the box's members and runs it; OnInitDialog then lays out title,
 * message and buttons from those members. The clicked signals are connected in the constructor,
 * and each handler ends the dialog with IDOK or IDCANCEL.
 */
#include "installer/skin/msgdlg.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

// Ids need not be contiguous (there is no 156), because the lookup compares ids and does not index
// by them. The texts are read as UTF-8, so the source must keep that encoding.
const StringEntry kStrings[] = {
    {140, "Quendradorarura正在运行，是否要强制关闭该程序并继续安装？"},
    {141, "您已经安装了当前版本或更新版本的软件。如需安装此版本软件，请先手动卸载已安装的软件，"
          "然后再进行安装。"},
    {142, "是否立即升级Quendradorarura？"},
    {143, "解压时出现错误"},
    {144, "复制程序文件夹时出现错误"},
    {145, "安装驱动时出现错误"},
    {146, "创建快捷方式时出现错误"},
    {147, "写入注册表时出现错误"},
    {148, "路径不正确，请选择一个正确的安装目录"},
    {149, "安装路径不是空目录，请选择一个空目录进行安装"},
    {150, "释放安装文件失败，请检查磁盘是否已满或写保护"},
    {151, "磁盘空间不足，安装程序无法运行"},
    {152, "所选目录磁盘空间不足，请选择其他目录"},
    {153, "输入为空，请重新输入"},
    {154, "请输入完整的安装路径"},
    {155, "安装路径为远程目录，请选择本地目录进行安装"},
    {157, "安装路径为磁盘根目录，请选择其他目录进行安装"},
    {158, "程序将最小化到托盘，并继续完成安装。"},
};

constexpr COLORREF kText = RGB(51, 51, 51);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kOkFace = RGB(23, 133, 230);
constexpr COLORREF kCancelFace = RGB(230, 230, 230);
constexpr COLORREF kOutline = RGB(234, 235, 235);
const char* const kFace = "微软雅黑";

// Gives all four button states the same text and face colours, so the button's colours do not
// change with its state.
ButtonStyle faceButton(COLORREF text, COLORREF face) {
    ButtonStyle s;
    for (int i = 0; i < 4; ++i) {
        s.textColors[i] = text;
        s.bkColors[i] = face;
    }
    s.outlineColor = kOutline;
    s.outerFillColor = kWhite;
    s.fontHeight = 19;
    s.fontFace = QString::fromUtf8(kFace);
    s.radius = 2;
    s.outlineStates = 1;
    return s;
}

}  // namespace

// Searches from the top, so the first entry would win if an id appeared twice.
QString LoadInstallerString(unsigned id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) {
            return QString::fromUtf8(entry.text);
        }
    }
    return QString();
}

CMsgDlg::CMsgDlg(QWidget* parent) : CKXFrameDialog(11103, parent) {
    connect(&m_btnOK, &QAbstractButton::clicked, this, &CMsgDlg::OnOK);
    connect(&m_btnCancel, &QAbstractButton::clicked, this, &CMsgDlg::OnCancelButton);
    connect(&m_btnTitleClose, &QAbstractButton::clicked, this, &CMsgDlg::OnTitleClose);
}

CMsgDlg::~CMsgDlg() = default;

bool CMsgDlg::OnInitDialog() {
    CKXDialogBase::OnInitDialog();
    m_nImageWidth = kWidth;
    m_nImageHeight = kHeight;
    SetWindowSize(kWidth, kHeight);
    SetCornerRadius(0);
    m_nTitleHeight = 40;
    // Only the first four ids are set; the other twelve are zero-initialised.
    const unsigned ids[16] = {142, 142, 142, 142};
    CreateFrameControls(FRAME_TITLE | FRAME_TITLE_LINE, ids);
    m_title.bkColor = kWhite;
    m_title.styled = true;

    StaticStyle title;
    title.textColor = kText;
    title.bkColor = kWhite;
    title.fontHeight = 20;
    title.fontFace = QString::fromUtf8(kFace);
    // Holds SSF_BOLD and SSF_WORDBREAK, so the title gets weight 700. The remaining bit, 0x040, is
    // not tested by ApplyFontFlags.
    title.fontFlags = 0x241;
    m_lblTitle.SubclassDlgItemWithStyle(1016, this, title);
    m_lblTitle.setGeometry(24, 10, 408, 20);
    // The label lies within the 40 pixel title strip, so it is raised above its sibling widgets;
    // the cross below is raised likewise.
    m_lblTitle.raise();

    ButtonStyle cross;
    for (int i = 0; i < 4; ++i) {
        cross.textColors[i] = kWhite;
        cross.bkColors[i] = kWhite;
        cross.pngIds[i] = 100;
    }
    cross.outlineColor = kWhite;
    cross.outerFillColor = kWhite;
    cross.fontHeight = 18;
    cross.fontFace = QString::fromUtf8(kFace);
    cross.radius = 0;
    cross.outlineStates = 1;
    m_btnTitleClose.SubclassDlgItemWithStyle(1017, this, cross);
    m_btnTitleClose.MoveButton(448, 12, 16, 16);
    m_btnTitleClose.raise();

    StaticStyle text;
    text.textColor = kText;
    text.bkColor = kWhite;
    text.fontHeight = 19;
    text.fontFace = QString::fromUtf8(kFace);
    // The title's flags without SSF_BOLD: weight 400, with long messages wrapped inside the 432
    // pixel width.
    text.fontFlags = 0x240;
    m_lblText.SubclassDlgItemWithStyle(1112, this, text);
    // Must follow the subclassing, which takes over the template's text and would overwrite the
    // message.
    m_lblText.SetText(m_strText);
    m_lblText.setGeometry(24, 64, 432, 54);

    m_btnOK.SubclassDlgItemWithStyle(IDOK, this, faceButton(kWhite, kOkFace));
    m_btnCancel.SubclassDlgItemWithStyle(IDCANCEL, this, faceButton(kText, kCancelFace));
    // OK ends at 356 + 100 = 456, level with the message's right edge at 24 + 432. Cancel ends at
    // 248 + 100 = 348, 8 pixels to its left. In mode 1 OK keeps its place and Cancel is hidden.
    if (m_nMode == 0 || m_nMode == 1) {
        m_btnOK.radius = 2;
        m_btnOK.MoveButton(356, 132, 100, 32);
        m_btnCancel.radius = 2;
        if (m_nMode == 0) {
            m_btnCancel.MoveButton(248, 132, 100, 32);
        } else {
            m_btnCancel.hide();
        }
    } else {
        // Both keep the template's places.
        m_btnOK.MoveButton(m_btnOK.x(), m_btnOK.y(), m_btnOK.width(), m_btnOK.height());
        m_btnCancel.MoveButton(m_btnCancel.x(), m_btnCancel.y(), m_btnCancel.width(),
                               m_btnCancel.height());
    }
    setWindowTitle(QStringLiteral("Quendradorarura"));
    // Centred over the owner, or on the screen without one.
    const QRect over = parentWidget() != nullptr
                           ? parentWidget()->window()->frameGeometry()
                           : (QGuiApplication::primaryScreen() != nullptr
                                  ? QGuiApplication::primaryScreen()->availableGeometry()
                                  : QRect());
    // With neither owner nor screen the rectangle is invalid and the box is not moved. Over a 480
    // x 334 owner at (100, 100), the 480 x 188 box goes to x = 100 + 0 and y = 100 + 146 / 2 =
    // 173.
    if (over.isValid()) {
        move(over.x() + (over.width() - width()) / 2, over.y() + (over.height() - height()) / 2);
    }
    return true;
}

void CMsgDlg::OnOK() {
    EndDialog(IDOK);
}

void CMsgDlg::OnCancelButton() {
    EndDialog(IDCANCEL);
}

// Closing by the cross gives the same result as Cancel, even in mode 1, where Cancel is hidden.
void CMsgDlg::OnTitleClose() {
    EndDialog(IDCANCEL);
}

// Text and mode are set before DoModal because OnInitDialog reads them while building the
// controls. The box has no parent, so it is centred on the primary screen. The result is dropped,
// so callers cannot tell OK from the cross; an unknown id shows an empty message.
void ShowMessageBox(unsigned id) {
    CMsgDlg box;
    box.m_strText = LoadInstallerString(id);
    box.m_nMode = 1;
    box.DoModal();
}
