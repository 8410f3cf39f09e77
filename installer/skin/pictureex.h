#pragma once

#include <QImage>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "installer/skin/gifblocks.h"

// One frame of a multi-frame GIF.
struct GifFrame {
    QImage picture;  // the frame decoded from its stand-alone GIF
    int frameWidth = 0;
    int frameHeight = 0;
    int frameLeft = 0;
    int frameTop = 0;
    int delay = -1;    // hundredths of a second; -1 without a graphic control block
    int disposal = 0;  // 0-7
};

// A picture held in memory: a GIF split into stand-alone frames with their delays and
// disposal, or any picture QImage reads. It sizes itself to the picture and paints an
// off-screen canvas of that size, filled with the palette's window colour. Nothing plays the
// frames; a playback would end through the exit event.
class CPictureEx : public QWidget {
    Q_OBJECT
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // Resource `id` of `type` (":/installer/<type>/<id>.<type>", type in lower case).
    bool LoadFromResource(unsigned id, const char* type);
    // The picture from `size` bytes at `block`, which stay the caller's.
    bool LoadFromGlobal(const void* block, unsigned size);
    // Signals the exit event and ends a playback thread, if there is one.
    void StopPlayback();
    // Stops playback and drops the picture, the frames and the canvas.
    void ClearPicture();

    int pictureWidth() const { return pictureWidth_; }
    int pictureHeight() const { return pictureHeight_; }
    bool isGif() const { return isGif_; }
    const QImage& picture() const { return picture_; }
    const std::vector<GifFrame>& frames() const { return frames_; }
    const QImage& canvas() const { return canvas_; }
    // True while the exit event is signalled.
    bool exitSignalled();

protected:
    // Resizes the window to the picture (keeping its place) and makes the canvas.
    virtual bool SetupCanvas(int width, int height);
    void paintEvent(QPaintEvent* event) override;

private:
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    GifCursor cursor_;  // the data being parsed: pointer, size, offset, global table size
    bool isGif_ = false;
    QImage canvas_;
    std::thread playbackThread_;
    std::mutex exitMutex_;
    std::condition_variable exitEvent_;
    bool exitSet_ = false;
    QImage picture_;
    std::vector<GifFrame> frames_;
};
