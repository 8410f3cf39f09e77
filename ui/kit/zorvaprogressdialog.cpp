/*
 * Paints a busy panel by hand: a rounded box with an animation frame and a line of text. The
 * constructor fixes the three rectangles' sizes, layoutAreas centres them, and each timer tick
 * advances the frame and asks for a repaint. The timer runs between showProgress and hideProgress.
 */
#include "ui/kit/zorvaprogressdialog.h"

#include <QFont>
#include <QPainter>
#include <QTextOption>
#include <QTimer>

#include <algorithm>
#include <utility>

ZorvaProgressDialog::ZorvaProgressDialog(QWidget* parent, QString spritePath, int frameSize,
                                         QString text, int textChars, int frameCount)
    : QDialog(parent, Qt::FramelessWindowHint),
      m_sprite(spritePath),
      m_frameSize(frameSize < 0 ? 16 : frameSize),
      // A count below 1 would make the frame step divide by zero.
      m_frameCount(std::max(1, frameCount)),
      m_textWidth(textChars * 14),
      m_text(std::move(text)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(false);
    m_timer = new QTimer(this);
    m_timer->setInterval(kFrameIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &ZorvaProgressDialog::slotChangeImage);
    if (parent != nullptr) {
        setFixedSize(parent->size());
    }
    // The text gets 14 pixels a character, so 10 characters and a frame of 16 give a panel of 140
    // + 16 + 40 = 196 by 48.
    m_panel.setSize(QSizeF(m_textWidth + m_frameSize + 40, m_frameSize + 32));
    m_frameArea.setSize(QSizeF(m_frameSize, m_frameSize));
    m_textArea.setSize(QSizeF(m_textWidth, 20));
    layoutAreas();
}

void ZorvaProgressDialog::layoutAreas() {
    const int f = m_frameSize;
    const int t = m_textWidth;
    // The 40 is a margin of 16 on both sides plus a gap of 8. In a 400 by 300 window with a frame
    // of 16 and a text width of 140 the panel starts at (102, 126), the frame at (118, 142) and
    // the text at (142, 140).
    const int x0 = (width() - f - t - 40) / 2;
    const int y0 = (height() - f - 32) / 2;
    m_panel.moveTo(x0, y0);
    m_frameArea.moveTo(x0 + 16, y0 + 16);
    m_textArea.moveTo(x0 + 16 + f + 8, y0 + 16 + f - 20 + 2);
}

void ZorvaProgressDialog::showProgress() {
    m_timer->start();
    show();
}

void ZorvaProgressDialog::hideProgress() {
    m_timer->stop();
    hide();
}

void ZorvaProgressDialog::slotChangeImage() {
    // With 8 frames, 7 is followed by 0; with one frame the index stays 0.
    m_currentFrame = (m_currentFrame + 1) % m_frameCount;
    update();
}

void ZorvaProgressDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    move(0, 0);
    layoutAreas();
}

void ZorvaProgressDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.save();
    const QColor panel(51, 51, 51, 204);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(panel);
    painter.setBrush(panel);
    painter.drawRoundedRect(m_panel, 4, 4, Qt::AbsoluteSize);
    // The source square slides along the sprite: frame 3 of size 16 is cut from x = 48.
    painter.drawImage(m_frameArea, m_sprite,
                      QRectF(m_frameSize * m_currentFrame, 0, m_frameSize, m_frameSize));
    QFont font(QStringLiteral("微软雅黑"), 10);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.setBrush(QColor(255, 255, 255, 255));
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawText(m_textArea, m_text, QTextOption());
    painter.restore();
}
