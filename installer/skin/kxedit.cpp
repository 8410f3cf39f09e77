/*
 * Implements a one-line edit that takes over a template control and keeps itself centred inside a
 * separately drawn sibling frame. SubclassDlgItemWithStyle stores the style first, adopts the
 * control and then lets PreSubclassWindow apply everything; until that sets attached_, the frame
 * has no parent and stays hidden. From then on the frame's rectangle is the reference: each paint
 * ends by re-centring the edit in it, while show, hide and enable changes are passed on to the
 * frame. Typed keys go through keyPressEvent, which picks the filter for the input mode.
 */
#include "installer/skin/kxedit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <cstdlib>
#include <cstring>

#include "installer/skin/dlgitem.h"
#include "installer/skin/gditext.h"

namespace {

// Used twice: the edit starts 10 pixels inside the frame and the placeholder another 10 inside the
// edit, so 20 from the frame.
constexpr int kFrameMargin = 10;

QFont thinFont(int height, const QString& face) {
    GdiFontSpec spec;
    spec.height = height;
    spec.weight = 100;
    spec.face = face;
    return MakeGdiFont(spec);
}

}  // namespace

CKXEdit::CKXEdit(QWidget* parent)
    : QLineEdit(parent),
      frame_(new CRoundRectStatic),
      font_(thinFont(14, QStringLiteral("微软雅黑"))) {
    frame_->hide();
    applyColors();
}

// A parent destroying its children may delete the frame first; the QPointer is then null and the
// delete does nothing.
CKXEdit::~CKXEdit() {
    // The frame is the edit's, whoever its parent is.
    delete frame_.data();
}

bool CKXEdit::SubclassDlgItemWithStyle(unsigned nID, QWidget* pParent, EditStyle style) {
    SetEditFont(style.fontHeight, style.fontFace);
    imeAllowed = style.imeAllowed;
    password = style.password;
    inputMode = style.inputMode;
    // The template's echo mode is read before the adoption, and the original control is not
    // touched after it.
    const auto* original = qobject_cast<const QLineEdit*>(FindDlgItem(pParent, int(nID)));
    const bool templatePassword = original != nullptr && original->echoMode() == Password;
    QString text;
    if (!AdoptDlgItem(this, static_cast<int>(nID), pParent, &text)) {
        return false;
    }
    setText(text);
    PreSubclassWindow(templatePassword);
    return true;
}

// fontHeight_ and font_ have to change together, because CentreInFrame takes the edit's height
// from fontHeight_ and not from the font.
void CKXEdit::SetEditFont(int height, const QString& face) {
    fontHeight_ = height;
    font_ = thinFont(height, face);
    if (attached_) {
        setFont(font_);
        update();
    }
}

void CKXEdit::PreSubclassWindow(bool templatePassword) {
    setMaxLength(kTextLimit);
    setFrame(false);
    // The edit still has its full rectangle here. It is saved and given to the frame before
    // CentreInFrame shrinks the edit to one line; centring first would shrink the frame too.
    initialRect_ = geometry();
    if (frame_ != nullptr) {
        frame_->setParent(parentWidget());
        frame_->setGeometry(geometry());
        frame_->fillColor = bkColorEnabled;
        frame_->stackUnder(this);
        frame_->update();
        frame_->setVisible(!isHidden());
    }
    if (password || templatePassword) {
        // The bullet every password box of the installer shows.
        setStyleSheet(
            QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(kPasswordChar));
        setEchoMode(Password);
    }
    // Text composed by an input method does not arrive through keyPressEvent, so mode 1 switches
    // it off whatever imeAllowed says.
    if (!imeAllowed || inputMode == 1) {
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    attached_ = true;
    setFont(font_);
    applyColors();
    CentreInFrame();
}

void CKXEdit::CentreInFrame() {
    if (frame_ == nullptr) {
        return;
    }
    // With a frame 200 wide and 40 high and a font height of 18, the edit is placed 10 in and (40
    // - 18) / 2 = 11 down, 180 wide and 18 high.
    const QRect r = frame_->geometry();
    const int offset = (r.height() - fontHeight_) / 2;
    const QRect place(r.left() + kFrameMargin, r.top() + offset, r.width() - 2 * kFrameMargin,
                      fontHeight_);
    if (geometry() != place) {
        setGeometry(place);
    }
}

// The result points into the member buffer, so the next call overwrites it; copy it to keep it.
// For example, 200 three-byte characters make 600 bytes: the cut starts at 511, inside a
// character, and steps back to 510, leaving 170 whole ones.
const char* CKXEdit::GetTextUtf8() {
    const QByteArray bytes = text().toUtf8();
    int length = std::min<int>(bytes.size(), kUtf8Buffer - 1);
    // Back to the first byte of a character, so that none is cut in two.
    while (length > 0 && length < bytes.size() && (uchar(bytes[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memcpy(utf8_, bytes.constData(), static_cast<size_t>(length));
    utf8_[length] = '\0';
    return utf8_;
}

bool CKXEdit::Paste() {
    if (password) {
        return false;
    }
    paste();
    return true;
}

void CKXEdit::applyColors() {
    QPalette colours = palette();
    // The same colours go into all three groups, so that the pair chosen in changeEvent decides
    // the look and not the palette's own disabled shades.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, ColorRefToQColor(bkColor));
        colours.setColor(group, QPalette::Window, ColorRefToQColor(bkColor));
        colours.setColor(group, QPalette::Text, ColorRefToQColor(textColor));
    }
    setPalette(colours);
}

void CKXEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // applyColors sets the palette, which itself raises a change event; returning on every other
    // type keeps this from calling itself again.
    if (event->type() != QEvent::EnabledChange) {
        return;
    }
    const bool enabled = isEnabled();
    bkColor = enabled ? bkColorEnabled : bkColorDisabled;
    textColor = enabled ? textColorEnabled : textColorDisabled;
    applyColors();
    if (frame_ != nullptr) {
        frame_->fillColor = bkColor;
        frame_->update();
    }
    update();
}

void CKXEdit::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // A sibling does not follow the edit's visibility by itself. Before attachment the frame has
    // no parent, and showing it would open it as a window of its own.
    if (frame_ != nullptr && attached_) {
        frame_->show();
    }
}

void CKXEdit::hideEvent(QHideEvent* event) {
    QLineEdit::hideEvent(event);
    if (frame_ != nullptr && attached_) {
        frame_->hide();
    }
}

void CKXEdit::paintEvent(QPaintEvent* event) {
    if (text().isEmpty() && !placeholder.isEmpty() && !hasFocus()) {
        QPainter dc(this);
        const QRect client = rect();
        dc.fillRect(client, ColorRefToQColor(bkColor));
        dc.setFont(font());
        dc.setPen(ColorRefToQColor(placeholderColor));
        // Centred on the edit's own line: the edit is already centred in its frame, and moving
        // the placeholder down by the frame's margin again would cut off its lower half.
        DrawGdiText(&dc, placeholder,
                    QRect(QPoint(client.left() + kFrameMargin, client.top()),
                          QPoint(client.right() - kFrameMargin, client.bottom())),
                    DT_VCENTER | DT_SINGLELINE);
    } else {
        QLineEdit::paintEvent(event);
    }
    // Owners may have moved or resized the frame, so the edit catches up here. CentreInFrame sets
    // the geometry only when it differs, which keeps painting from triggering itself endlessly.
    CentreInFrame();
}

void CKXEdit::contextMenuEvent(QContextMenuEvent* event) {
    if (!password) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    // The menu without its paste entry.
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste")) {
            action->setEnabled(false);
        }
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CKXEdit::mouseReleaseEvent(QMouseEvent* event) {
    // A middle click pastes the selection on X11: not into a password box.
    if (password && event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

// Lets the base class insert the character, then checks the result and puts the old number back if
// needed: "25" plus "6" gives 256, so the text returns to "25".
bool CKXEdit::numberFilter(QKeyEvent* event, char ch) {
    if (ch == '\b') {
        QLineEdit::keyPressEvent(event);
        return true;
    }
    if (!((ch >= '0' && ch <= '9') || ch == '.')) {
        return true;  // dropped
    }
    const std::size_t beforeLength = std::strlen(GetTextUtf8());
    const int before = std::atoi(GetTextUtf8());
    QLineEdit::keyPressEvent(event);
    // A point never stays: the text is rewritten from the number before it, so "12" remains "12"
    // and "00" becomes "0", while a lone "0" or an empty box ends up empty.
    if (ch != '.') {
        const int after = std::atoi(GetTextUtf8());
        if (after < 0 || after > 255) {
            setText(QString::number(before));
        }
    } else if (before > 0) {
        setText(QString::number(before));
    } else if (before == 0 && beforeLength > 1) {
        setText(QStringLiteral("0"));
    } else {
        setText(QString());
    }
    return true;
}

void CKXEdit::keyPressEvent(QKeyEvent* event) {
    if (password && event->matches(QKeySequence::Paste)) {
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Backspace is recognised by its key, since any text it carries is a control character below
    // 0x20 and would fail the test for characters.
    const bool backspace = event->key() == Qt::Key_Backspace;
    // Only characters are filtered: keys without one (moves, shortcuts) work in every mode.
    const bool character =
        backspace || (!typed.isEmpty() && typed.at(0).unicode() >= 0x20 &&
                      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
    if (!character || (inputMode != 1 && inputMode != 2)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The whole character decides: one outside ASCII is no digit, whatever its low byte.
    const ushort code = typed.isEmpty() ? 0 : typed.at(0).unicode();
    // U+0131 has the low byte 0x31, the digit 1, but becomes '\0' here, which both filters drop.
    const char ch = backspace ? '\b' : (code < 0x80 ? static_cast<char>(code) : '\0');
    if (inputMode == 2) {
        if ((ch >= '0' && ch <= '9') || ch == '\b') {
            QLineEdit::keyPressEvent(event);
        }
        // Accepted even when dropped, so that a refused character does not travel on to the parent
        // widget.
        event->accept();
        return;
    }
    numberFilter(event, ch);
    event->accept();
}
