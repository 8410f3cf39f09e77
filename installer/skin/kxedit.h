#pragma once

#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QString>

#include "installer/skin/roundrectstatic.h"
#include "installer/skin/skincolor.h"

// The style of a text box, in the order its owners give it.
struct EditStyle {
    int fontHeight = 18;
    QString fontFace;
    bool imeAllowed = true;
    bool password = false;
    int inputMode = 0;  // 0 free text, 1 a number from 0 to 255, 2 digits only
};

// The installer's text box: a flat one-line edit centred vertically in a rounded frame that is
// its sibling, with a 512-character limit, input filters, a password mode and a placeholder.
class CKXEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CKXEdit(QWidget* parent = nullptr);
    ~CKXEdit() override;

    // Font, IME, password and input mode from the style, then takes the place of the template
    // edit nID of pParent, with the frame at the template's rectangle and the edit centred in it.
    virtual bool SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, EditStyle style);
    // A new font of `height` (a cell height) and face, weight thin; the edit takes it at once
    // once it has been subclassed.
    void SetEditFont(int height, const QString& face);
    // The text in UTF-8, zero-terminated, within 512 bytes and never cutting a character.
    const char* GetTextUtf8();
    // Pastes the clipboard unless the password flag is set (then false, nothing pasted).
    bool Paste();

    // The frame drawn around the text; owners move it together with the edit.
    CRoundRectStatic* frame() const { return frame_; }
    // Puts the edit 10 pixels in from the frame's sides, one line high, centred vertically.
    void CentreInFrame();

    COLORREF bkColor = RGB(255, 255, 255);  // current background
    COLORREF bkColorEnabled = RGB(255, 255, 255);
    COLORREF bkColorDisabled = RGB(247, 250, 250);
    COLORREF textColor = RGB(77, 77, 77);  // current text
    COLORREF textColorEnabled = RGB(77, 77, 77);
    COLORREF textColorDisabled = RGB(156, 158, 160);
    COLORREF placeholderColor = RGB(156, 158, 160);
    QString placeholder;  // shown while the edit is empty and unfocused
    bool password = false;
    int inputMode = 0;
    bool imeAllowed = true;

    const QFont& editFont() const { return font_; }
    int fontHeight() const { return fontHeight_; }
    QRect initialRect() const { return initialRect_; }

    static constexpr int kTextLimit = 512;
    static constexpr int kUtf8Buffer = 512;
    static constexpr ushort kPasswordChar = 0x25CF;

protected:
    virtual void PreSubclassWindow(bool templatePassword);

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyColors();
    bool numberFilter(QKeyEvent* event, char ch);

    char utf8_[kUtf8Buffer] = {};
    QRect initialRect_;
    QPointer<CRoundRectStatic> frame_;
    QFont font_;
    int fontHeight_ = 14;
    bool attached_ = false;
};
