#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "installer/skin/skincolor.h"

class QPainter;
class QPixmap;

// The style of a label, in the order its owners give it. Of the last four integers only the
// second (pngId) is read.
struct StaticStyle {
    COLORREF textColor = 0;
    COLORREF bkColor = 0;
    int fontHeight = 0;
    QString fontFace;
    unsigned fontFlags = 0;
    int extra = 0;  // not read
    int unused7 = 0;
    int pngId = 0;  // PNG resource of the picture; 0 = none
    int unused9 = 0;
    int unused10 = 0;
};

// Label font flags (StaticStyle::fontFlags).
enum : unsigned {
    SSF_BOLD = 0x001,
    SSF_ITALIC = 0x002,
    SSF_UNDERLINE = 0x004,
    SSF_STRIKEOUT = 0x008,
    SSF_ANTIALIASED = 0x010,
    SSF_CENTER = 0x020,
    SSF_RIGHT = 0x080,
    SSF_SINGLELINE = 0x100,
    SSF_WORDBREAK = 0x200,
};

// The label of every installer window: its text in its own font, colour and alignment, over
// an optional background fill with a bottom line, or a picture instead of the text. It draws
// straight over what its parent painted (direct mode) or composes itself over its part of the
// dialog's background cache and copies the result once (buffered mode). It takes no mouse
// presses, so a press on it reaches the dialog under it.
class CKXStatic : public QWidget {
    Q_OBJECT
public:
    explicit CKXStatic(QWidget* parent = nullptr);
    ~CKXStatic() override;

    // SetStyle, then takes the place of the template control nID of pParent (font made, the
    // template's text taken over). The style stays applied when there is no such control.
    virtual bool SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, StaticStyle style);
    // Paints the content (background fills, bottom line, picture or text) on the painter.
    virtual void DrawContent(QPainter* dc);

    // Creates the label directly as a child of `parent` at `rect` (WS_VISIBLE shows it), with
    // its font made from the members as they are.
    bool Create(const QString& text, unsigned style, const QRect& rect, QWidget* parent,
                unsigned nID);

    // Text and background colour, styled on, face, height and flags; the picture when the
    // style names one (image mode goes on even if it cannot be loaded). Always true.
    bool SetStyle(const StaticStyle& style);
    // Stores face and height and applies the flags; the font in use changes only when the
    // label is next subclassed or created.
    void SetFontInfo(const QString& face, int height, unsigned flags);
    // Weight, italic, underline, strike-out, quality and text format from the flags; italic,
    // underline and strike-out only ever go on and alignment bits are only ever added.
    void ApplyFontFlags(unsigned flags);
    void SetText(const QString& text);

    // Members that owners set directly.
    bool fillBackground = false;
    bool bottomLine = false;
    bool imageMode = false;
    QImage picture;  // null: no picture
    bool stretchImage = false;
    bool directDrawing = true;
    COLORREF bkColor = RGB(255, 255, 255);
    bool styled = false;
    const QPixmap* parentBkDC = nullptr;  // the dialog's background cache, read in buffered mode

    const QString& text() const { return text_; }
    unsigned textFormat() const { return textFormat_; }
    int fontWeight() const { return fontWeight_; }
    bool fontAntialiased() const { return fontQuality_ == 4; }
    bool italic() const { return italic_; }
    bool underline() const { return underline_; }
    bool strikeOut() const { return strikeOut_; }
    int fontHeight() const { return fontHeight_; }
    const QString& fontFace() const { return fontFace_; }
    COLORREF textColor() const { return textColor_; }
    const QFont& textFont() const { return font_; }

    static constexpr COLORREF kBottomLineColor = RGB(222, 220, 218);
    static constexpr unsigned kDefaultTextFormat = 0x8A24;

protected:
    // The font from the members, the client rectangle and the window's text.
    virtual void PreSubclassWindow(const QString& windowText);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont font_;
    int fontWeight_ = 400;
    unsigned char fontQuality_ = 0;
    unsigned textFormat_ = kDefaultTextFormat;
    int fontHeight_ = 0;
    bool italic_ = false;
    bool underline_ = false;
    bool strikeOut_ = false;
    QString fontFace_;
    QString text_;
    COLORREF textColor_ = RGB(0, 0, 0);
    QRect clientRect_;
    bool attached_ = false;  // subclassed or created: the window exists
};
