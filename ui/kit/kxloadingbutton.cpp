/*
 * Draws a loading animation on a push button: setLoading starts the timer and disables the button,
 * slotTimeOut steps the frame, and paintEvent cuts that frame out of a horizontal strip. When not
 * loading, the base class paints alone.
 */
#include "ui/kit/kxloadingbutton.h"

#include <QPainter>
#include <QTimer>

KXLoadingButton::KXLoadingButton(QWidget* parent)
    : QPushButton(parent), m_strip(QStringLiteral(":/ZorvaUtility/Resources/loading.png")) {
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &KXLoadingButton::slotTimeOut);
}

void KXLoadingButton::setLoading(bool loading, bool hideFace, bool fillBackground) {
    if (loading) {
        if (!m_loading) {
            m_frame = 0;
            m_timer->start(kFrameMs);
            m_loading = true;
            update();
            setEnabled(false);
        }
    } else {
        m_loading = false;
        m_timer->stop();
        update();
        setEnabled(true);
    }
    m_hideFace = hideFace;
    m_fillBackground = fillBackground;
}

void KXLoadingButton::setLoadingPixmap(const QString& path) {
    m_strip = QPixmap(path);
}

void KXLoadingButton::slotTimeOut() {
    update();
    // Wraps from 11 to 0. The update above only queues a repaint, which then shows this new frame.
    m_frame = (m_frame + 1) % kFrameCount;
    m_timer->start(kFrameMs);
}

void KXLoadingButton::paintEvent(QPaintEvent* event) {
    if (!m_loading) {
        QPushButton::paintEvent(event);
        return;
    }
    if (!m_hideFace) {
        QPushButton::paintEvent(event);
    }
    // Opened after the base class has painted, since a widget takes one active painter at a time.
    QPainter painter(this);
    if (m_fillBackground) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
    // In a strip 480 wide each frame is 40, and frame 3 starts at 120.
    const int fw = m_strip.width() / kFrameCount;
    const int fh = m_strip.height();
    painter.drawPixmap((width() - fw) / 2, (height() - fh) / 2, m_strip, m_frame * fw, 0, fw, fh);
}
