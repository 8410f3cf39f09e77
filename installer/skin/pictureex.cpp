/*
 * Turns a block of bytes into a still picture or a list of GIF frames. LoadFromResource fetches
 * the bytes and passes them to LoadFromGlobal, which clears the old picture, chooses between a
 * plain image, a one-graphic GIF and a multi-frame GIF, and ends in SetupCanvas. The canvas holds
 * only the background colour, and paintEvent shows just that canvas; decoded images stay in their
 * own members. ClearPicture ends playback before it drops the frames, so no thread can still be
 * reading them.
 */
#include "installer/skin/pictureex.h"

#include <QFile>
#include <QPainter>

#include "installer/skin/pngresource.h"

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {}

CPictureEx::~CPictureEx() {
    ClearPicture();
}

// The lower-case type serves as both folder and suffix: "GIF" with id 130 opens
// ":/installer/gif/130.gif". A failure here leaves the earlier picture in place, because clearing
// happens only in LoadFromGlobal.
bool CPictureEx::LoadFromResource(unsigned id, const char* type) {
    if (type == nullptr) {
        return false;
    }
    InitSkinResources();
    const QString kind = QString::fromLatin1(type).toLower();
    QFile file(QStringLiteral(":/installer/%1/%2.%1").arg(kind).arg(id));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return false;
    }
    return LoadFromGlobal(bytes.constData(), static_cast<unsigned>(bytes.size()));
}

bool CPictureEx::LoadFromGlobal(const void* block, unsigned size) {
    ClearPicture();
    if (block == nullptr || size > 0x7FFFFFFFu) {
        return false;
    }
    const auto* data = static_cast<const std::uint8_t*>(block);
    const int length = static_cast<int>(size);
    // Wraps the caller's bytes without copying them, so the block must stay valid until this call
    // returns. For the same reason cursor_ is emptied once parsing ends.
    const QByteArray whole = QByteArray::fromRawData(static_cast<const char*>(block), length);
    GifCursor start;
    if (!GifBegin(data, length, &start)) {
        if (length >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') {
            // A GIF without room for its own header and colour table.
            isGif_ = true;
            return false;
        }
        // Not a GIF: any picture QImage reads, sized by its pixels.
        picture_ = QImage::fromData(whole);
        if (picture_.isNull()) {
            return false;
        }
        pictureWidth_ = picture_.width();
        pictureHeight_ = picture_.height();
        return SetupCanvas(pictureWidth_, pictureHeight_);
    }
    isGif_ = true;
    cursor_ = start;
    pictureWidth_ = GifScreenWidth(cursor_);
    pictureHeight_ = GifScreenHeight(cursor_);

    int graphics = 0;
    // This first pass only counts graphics, to choose between picture_ and frames_. It moves the
    // cursor, so the offset is put back before the frames are extracted.
    while (SkipGraphicBlock(&cursor_)) {
        ++graphics;
    }
    if (graphics == 0) {
        cursor_ = GifCursor();
        return false;
    }
    if (graphics == 1) {
        cursor_ = GifCursor();
        picture_ = QImage::fromData(whole, "GIF");
        if (picture_.isNull()) {
            return false;
        }
        return SetupCanvas(pictureWidth_, pictureHeight_);
    }
    cursor_.offset = start.offset;
    GifFrameBlock block0;
    while (ExtractFrame(&cursor_, &block0)) {
        GifFrame frame;
        frame.picture = QImage::fromData(block0.gif, "GIF");
        if (frame.picture.isNull()) {
            continue;  // a frame that does not decode is left out
        }
        frame.frameWidth = block0.width;
        frame.frameHeight = block0.height;
        frame.frameLeft = block0.left;
        frame.frameTop = block0.top;
        frame.delay = block0.delay;
        frame.disposal = block0.disposal;
        frames_.push_back(std::move(frame));
    }
    cursor_ = GifCursor();
    if (frames_.empty()) {
        return false;
    }
    return SetupCanvas(pictureWidth_, pictureHeight_);
}

bool CPictureEx::SetupCanvas(int width, int height) {
    resize(width, height);
    if (width <= 0 || height <= 0) {
        return false;
    }
    canvas_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas_.isNull()) {
        return false;
    }
    canvas_.fill(palette().color(QPalette::Window));
    return true;
}

void CPictureEx::paintEvent(QPaintEvent*) {
    if (canvas_.isNull()) {
        return;
    }
    QPainter dc(this);
    dc.drawImage(QPoint(0, 0), canvas_, QRect(0, 0, pictureWidth_, pictureHeight_));
}

bool CPictureEx::exitSignalled() {
    std::lock_guard<std::mutex> lock(exitMutex_);
    return exitSet_;
}

// Must not run on the playback thread, which cannot join itself. The lock is released before the
// join so that the thread can still take it to see the flag; the flag is lowered afterwards, or a
// later playback would end at once.
void CPictureEx::StopPlayback() {
    {
        std::lock_guard<std::mutex> lock(exitMutex_);
        exitSet_ = true;
    }
    exitEvent_.notify_all();
    if (playbackThread_.joinable()) {
        playbackThread_.join();
    }
    std::lock_guard<std::mutex> lock(exitMutex_);
    exitSet_ = false;
}

void CPictureEx::ClearPicture() {
    StopPlayback();
    picture_ = QImage();
    frames_.clear();
    canvas_ = QImage();
    cursor_ = GifCursor();
    isGif_ = false;
}
