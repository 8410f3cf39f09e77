#include "ui/kit/kxprogressdialog.h"

#include <QLabel>
#include <QPainter>

KXProgressDialog::KXProgressDialog(QWidget* parent, QString gifPath, int size)
    : QDialog(parent, Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_label = new QLabel(this);
    setModal(false);
    m_movie.setFileName(gifPath.isEmpty() ? QString::fromLatin1(kDefaultGifPath) : gifPath);
    const int side = size < 0 ? kDefaultSize : size;
    m_movie.setScaledSize(QSize(side, side));
    m_label->setFixedSize(m_movie.scaledSize());
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    // The GIF loops without end. A file that does not load ends at once on every start, so
    // restarting it would recurse until the stack runs out: only a readable GIF restarts.
    connect(&m_movie, &QMovie::finished, this, [this] {
        if (m_movie.isValid()) {
            m_movie.start();
        }
    });
    m_label->setMovie(&m_movie);
}

void KXProgressDialog::showProgress() {
    m_movie.start();
    show();
}

void KXProgressDialog::hideProgress() {
    m_movie.stop();
    hide();
}

void KXProgressDialog::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    painter.fillRect(rect(), QColor(204, 204, 204, 60));
}

void KXProgressDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (parentWidget() != nullptr) {
        setFixedSize(parentWidget()->size());
    }
    m_label->move((width() - m_label->width()) / 2, (height() - m_label->height()) / 2);
}
