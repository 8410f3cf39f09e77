#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QString>

#include "installer/skin/skincolor.h"

class QPainter;
class QPixmap;

// A rectangle by its edges, right and bottom excluded.
struct EdgeRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const EdgeRect& other) const {
        return left == other.left && top == other.top && right == other.right &&
               bottom == other.bottom;
    }
};

// Visual states of a button, the index of its per-state colours and pictures.
enum ButtonState {
    BS_STATE_DISABLED = 0,
    BS_STATE_NORMAL = 1,
    BS_STATE_PRESSED = 2,
    BS_STATE_HOVER = 3,
};

// The style of a button, in the order its owners give it: per-state values in the order
// disabled, normal, pressed, hover.
struct ButtonStyle {
    COLORREF textColors[4] = {};
    COLORREF bkColors[4] = {};
    unsigned pngIds[4] = {};  // 0 = none; with no normal picture no picture is loaded
    COLORREF outlineColor = 0;
    COLORREF outerFillColor = 0;
    int fontHeight = 0;
    QString fontFace;
    int radius = 0;
    int outlineStates = 0;  // bit 1 normal, 2 hover, 4 pressed, 8 disabled
};

// The state a button shows: disabled; latched, or pressed while the mouse is over it, shows
// pressed; the mouse over it, hover; otherwise (a press whose mouse has gone among them)
// normal.
ButtonState ButtonDrawState(bool disabled, bool latched, bool pressed, bool hover);
// The outline-states bit of a state: 8, 4, 2, 1 for disabled, pressed, hover, normal.
int ButtonOutlineBit(ButtonState state);

// The push button of every installer window. It paints itself in four states from its colours
// or one picture per state, with an optional rounded outline, composed off screen over the
// part of the dialog's background under it and copied once. It shows the hover state while
// the mouse is over it, gives every button the class cursor at the first hover, and clicks only
// with the mouse: Enter and Space never click it.
class CKXButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CKXButton(QWidget* parent = nullptr);
    ~CKXButton() override;

    // ApplyStyle, then takes the place of the template control nID of pParent (the font is
    // made from the style just stored, the template's text becomes the caption).
    virtual bool SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, ButtonStyle style);
    virtual void OnMouseHover();
    virtual void OnMouseLeave();

    // Creates the button directly as a child of `parent` at `rect` (WS_VISIBLE shows it).
    bool Create(const QString& caption, unsigned style, const QRect& rect, QWidget* parent,
                unsigned nID);

    // Colours, font information, radius, outline and outer fill; the four pictures, and
    // image mode, only when the normal picture's id is nonzero.
    void ApplyStyle(const ButtonStyle& style);
    // Stores height and face; the font is made when the button is subclassed or created.
    void SetFontInfo(int height, const QString& face);
    // Places the button and gives it its rounded region; it paints correctly only after this.
    void MoveButton(int x, int y, int cx, int cy);
    void SetToolTipText(const QString& text);

    // The picture that one paint copies to the button: the paint rectangle's size, its (0, 0)
    // at the button's client origin. Null before MoveButton.
    QImage ComposeItem() const;

    // Members that owners set directly.
    bool imageMode = false;
    QImage images[4];  // per state; a null image draws nothing
    COLORREF textColors[4] = {RGB(156, 158, 160), RGB(255, 255, 255), RGB(255, 255, 255),
                              RGB(255, 255, 255)};
    COLORREF bkColors[4] = {RGB(156, 158, 160), RGB(255, 255, 255), RGB(255, 255, 255),
                            RGB(255, 255, 255)};
    int outlineStates = 0;
    bool drawBackground = true;
    COLORREF outlineColor = 0;
    COLORREF outerFillColor = RGB(255, 255, 255);
    int radius = 0;
    unsigned captionFormat = 0;  // 0: one line, centred both ways
    int underline = 0;
    bool selectionBar = false;
    bool latched = false;
    int cursorMode = 1;  // 1 hand, 2 arrow on hover; other values leave the cursor alone
    const QPixmap* parentBkDC = nullptr;  // the dialog's background cache

    bool hover() const { return hover_; }
    int fontHeight() const { return fontHeight_; }
    const QString& fontFace() const { return fontFace_; }
    const QFont& captionFont() const { return font_; }
    bool toolTipMade() const { return toolTipMade_; }
    // The paint rectangle: the client rectangle grown by 2 on every side.
    EdgeRect paintRect() const { return paintRect_; }

    static constexpr unsigned kCaptionFormat = 0xA5;
    static constexpr COLORREF kSelectionBarColor = RGB(90, 126, 230);

protected:
    // The caption font from the stored height and face.
    virtual void PreSubclassWindow();
    virtual void DrawItem(QPainter* dc);

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void drawCaption(QPainter* dc, COLORREF color) const;
    void drawImage(QPainter* dc, const QImage& image) const;

    int fontHeight_ = 0;
    QString fontFace_;
    QFont font_;
    bool hover_ = false;
    bool toolTipMade_ = false;
    EdgeRect paintRect_;
};
