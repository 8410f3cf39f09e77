#include "ui/kit/kxjoystickwidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>

namespace {

constexpr int kHoldPeriodMs = 500;
constexpr int kCellSize = 32;

struct Cell {
    int region;
    int x;
    int y;
    const char* stem;  // picture name before "_normal.png", "_hover.png", "_press.png"
};

// Hit-test order: right, up, left, down, middle; the first box that holds the point wins.
constexpr Cell kCells[] = {
    {KXJoyStickWidget::kRight, 72, 36, "PTZ/PTZbutton_right"},
    {KXJoyStickWidget::kUp, 36, 0, "PTZ/PTZbutton_up"},
    {KXJoyStickWidget::kLeft, 0, 36, "PTZ/PTZbutton_left"},
    {KXJoyStickWidget::kDown, 36, 72, "PTZ/PTZbutton_bottom"},
    {KXJoyStickWidget::kMiddle, 36, 36, "PTZ/add_preset"},
};

const Cell* cellOf(int region) {
    for (const Cell& cell : kCells) {
        if (cell.region == region) {
            return &cell;
        }
    }
    return nullptr;
}

// Drawn into its 32 px cell whatever the picture's own size, so that a larger picture never
// spills into the next cell's box.
void drawCell(QPainter& painter, const Cell& cell, const char* state) {
    const QPixmap picture(QStringLiteral(":/ZorvaUtility/Resources/%1_%2.png")
                              .arg(QLatin1String(cell.stem), QLatin1String(state)));
    painter.drawPixmap(QRect(cell.x, cell.y, kCellSize, kCellSize), picture);
}

}  // namespace

KXJoyStickWidget::KXJoyStickWidget(QWidget* parent)
    : QWidget(parent), m_holdTimer(new QTimer(this)) {
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_MouseTracking);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_holdTimer->setSingleShot(false);
    connect(m_holdTimer, &QTimer::timeout, this, &KXJoyStickWidget::slotShortPressTimeout);
}

int KXJoyStickWidget::hitTest(const QPoint& pos) const {
    // Unsigned compare: a point left of or above the widget is in no box.
    const unsigned x = static_cast<unsigned>(pos.x());
    const unsigned y = static_cast<unsigned>(pos.y());
    for (const Cell& cell : kCells) {
        if (cell.region == kMiddle && !m_midEnabled) {
            continue;
        }
        // Each box is the cell less its first row and column of pixels.
        const unsigned left = static_cast<unsigned>(cell.x + 1);
        const unsigned top = static_cast<unsigned>(cell.y + 1);
        const unsigned right = static_cast<unsigned>(cell.x + kCellSize - 1);
        const unsigned bottom = static_cast<unsigned>(cell.y + kCellSize - 1);
        if (x >= left && x <= right && y >= top && y <= bottom) {
            return cell.region;
        }
    }
    return kNone;
}

void KXJoyStickWidget::slotShortPressTimeout() {
    emit signalTurnToDirection(m_currentDirection, true);
}

void KXJoyStickWidget::evaluateHover(QMouseEvent* event) {
    m_mouseState = kHovering;
    const int hit = hitTest(event->pos());
    if (hit == kMiddle) {
        QToolTip::showText(event->globalPos(), QStringLiteral("JoyStickMid"), this);
        m_region = kMiddle;
    } else if (hit != kNone) {
        m_region = hit;
    } else {
        m_region = kNone;
        m_mouseState = kIdle;
        QToolTip::hideText();
    }
    update();
}

void KXJoyStickWidget::evaluatePress(QMouseEvent* event) {
    m_mouseState = kPressed;
    const int hit = hitTest(event->pos());
    if (hit == kMiddle) {
        m_previousDirection = m_currentDirection;
        m_currentDirection = kMiddle;
        emit signalMidButtonClicked();
        m_mouseState = kIdle;
        m_region = kMiddle;
    } else if (hit != kNone) {
        m_previousDirection = m_currentDirection;
        m_currentDirection = hit;
        m_region = hit;
    } else {
        m_region = kNone;
        m_mouseState = kIdle;
        QToolTip::hideText();
    }
    update();
}

void KXJoyStickWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        evaluatePress(event);
    }
}

void KXJoyStickWidget::mouseMoveEvent(QMouseEvent* event) {
    if (m_mouseState == kPressed) {
        evaluatePress(event);
    } else {
        evaluateHover(event);
    }
}

void KXJoyStickWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (m_mouseState == kPressed) {
        evaluateHover(event);
    }
    // A release before the first hold tick is a short press, reported as such.
    emit signalTurnToDirection(kNone, !m_holdTimer->isActive());
    m_holdTimer->stop();
    m_previousDirection = kNone;
    m_currentDirection = kNone;
}

void KXJoyStickWidget::resizeEvent(QResizeEvent* /*event*/) {}

void KXJoyStickWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Cell& cell : kCells) {
        if (cell.region != kMiddle || m_midEnabled) {
            drawCell(painter, cell, "normal");
        }
    }
    const Cell* cell = cellOf(m_region);
    if (cell == nullptr) {
        return;
    }
    if (m_mouseState == kHovering) {
        drawCell(painter, *cell, "hover");
    } else if (m_mouseState == kPressed) {
        drawCell(painter, *cell, "press");
        // The hold starts at the first pressed repaint of a new direction, so that the motor
        // request follows what the user sees.
        // Once reported, the direction is the previous one: a later repaint of the same
        // hold (a hover elsewhere, the window exposed again) must not restart the hold or
        // send the move again.
        if (m_currentDirection != m_previousDirection) {
            m_previousDirection = m_currentDirection;
            m_holdTimer->stop();
            m_holdTimer->start(kHoldPeriodMs);
            emit signalTurnToDirection(m_currentDirection, false);
        }
    }
}
