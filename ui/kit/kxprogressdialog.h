#pragma once

#include <QDialog>
#include <QMovie>
#include <QString>

class QLabel;

// The loading overlay of a screen: a child dialog over its parent that dims it with a light
// veil and loops a GIF in its centre.
class KXProgressDialog : public QDialog {
    Q_OBJECT

public:
    // The animation shown when no path is given; the client's pictures hold no file there, so
    // such an overlay dims without an animation.
    static constexpr const char* kDefaultGifPath = ":/Orvessa/Resources/loading_1.gif";
    static constexpr int kDefaultSize = 60;

    // A negative size means 60 pixels a side.
    KXProgressDialog(QWidget* parent, QString gifPath, int size);

    void showProgress();
    void hideProgress();

    QLabel* movieLabel() const { return m_label; }
    QMovie* movie() { return &m_movie; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QMovie m_movie;
    QLabel* m_label = nullptr;
};
