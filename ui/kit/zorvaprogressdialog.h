#pragma once

#include <QDialog>
#include <QImage>
#include <QRectF>
#include <QString>

class QTimer;

// A painted busy panel over its parent: a dark rounded box with a frame-by-frame animation
// taken from a sprite of square frames in one row, and a line of text.
class ZorvaProgressDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFrameIntervalMs = 100;

    // The parent is required: the panel takes its size. A negative frame size means 16;
    // frameCount must be at least 1 (a smaller count is taken as 1).
    ZorvaProgressDialog(QWidget* parent, QString spritePath, int frameSize, QString text,
                        int textChars, int frameCount);

    void showProgress();
    void hideProgress();

    int currentFrame() const { return m_currentFrame; }
    QTimer* timer() const { return m_timer; }
    QRectF panelRect() const { return m_panel; }
    QRectF frameRect() const { return m_frameArea; }
    QRectF textRect() const { return m_textArea; }

public slots:
    void slotChangeImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutAreas();

    int m_currentFrame = 0;
    QTimer* m_timer = nullptr;
    QRectF m_panel;
    QRectF m_frameArea;
    QRectF m_textArea;
    QImage m_sprite;
    int m_frameSize = 16;
    int m_frameCount = 1;
    int m_textWidth = 0;
    QString m_text;
};
