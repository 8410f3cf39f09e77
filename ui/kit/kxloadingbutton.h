#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QString>

class QTimer;

// A push button that turns into a spinning 12-frame picture while a request runs; it is
// disabled meanwhile.
class KXLoadingButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int kFrameCount = 12;
    static constexpr int kFrameMs = 166;

    explicit KXLoadingButton(QWidget* parent);

    // Starting while already loading changes nothing but the two flags.
    void setLoading(bool loading, bool hideFace, bool fillBackground);
    void setLoadingPixmap(const QString& path);

    bool isLoading() const { return m_loading; }
    int frameIndex() const { return m_frame; }
    QTimer* frameTimer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void slotTimeOut();

private:
    bool m_hideFace = true;
    bool m_fillBackground = true;
    bool m_loading = false;
    int m_frame = 0;
    QPixmap m_strip;
    QTimer* m_timer = nullptr;
};
