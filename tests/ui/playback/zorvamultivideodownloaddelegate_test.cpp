// The download row painter: where it draws its buttons and status text, in which colours, and
// which button a release hits.
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QToolTip>
#include <QTreeView>

#include <gtest/gtest.h>

#include "tests/ui/playback/downloadpopup_support.h"
#include "ui/playback/zorvamultivideodownloaddelegate.h"
#include "ui/playback/zorvavideodownloadstatus.h"

namespace {

using Model = ZorvaVideoDownloadModel;

const QRect kRow(0, 0, 400, 70);
const QColor kRed(255, 59, 48);
const QColor kButtonGrey(0x99, 0x99, 0x99);

class DownloadDelegateTest : public testing::Test {
protected:
    void SetUp() override {
        m_model.setColumnCount(1);
        m_view.setModel(&m_model);
        m_delegate = new ZorvaMultiVideoDownloadDelegate(&m_view);
    }
    void setRow(int row, int status, const QString& error = QString(), int progress = 40) {
        m_model.setCellData(
            row, 0, Model::kThumbnailRole,
            QStringLiteral(":/ZorvaUtility/Resources/illustration/download video.png"));
        m_model.setCellData(row, 0, Model::kStatusRole, status);
        m_model.setCellData(row, 0, Model::kNameRole,
                            QStringLiteral("20240101000000-20240101000100"));
        m_model.setCellData(row, 0, Model::kProgressRole, progress);
        m_model.setCellData(row, 0, Model::kSizeTextRole, QStringLiteral("1.00MB/2.00MB"));
        m_model.setCellData(row, 0, Model::kErrorTextRole, error);
        m_model.setCellData(row, 0, Model::kTotalSizeRole, QStringLiteral("12.50MB"));
    }
    // The row painted on white at R = (0, 0, 400, 70).
    QImage paintRow(int row) {
        QImage image(400, 70, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&m_view);
        option.rect = kRow;
        option.widget = &m_view;
        m_delegate->paint(&painter, option, m_model.index(row, 0));
        return image;
    }
    // A mouse event of the given type at the point, handed to the delegate for the row.
    void mouse(QEvent::Type type, QPoint at, int row = 0) {
        QMouseEvent event(type, at, m_view.viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QStyleOptionViewItem option;
        option.rect = kRow;
        option.widget = &m_view;
        EXPECT_FALSE(m_delegate->editorEvent(&event, &m_model, option, m_model.index(row, 0)));
    }
    static QImage whiteOf(QSize size) {
        QImage white(size, QImage::Format_ARGB32);
        white.fill(Qt::white);
        return white;
    }
    // The share of the square's pixels in the button grey.
    static double buttonShare(const QImage& image, int x) {
        return testenv_share(image, QRect(x, 27, 16, 16), kButtonGrey);
    }
    static double testenv_share(const QImage& image, const QRect& rect, const QColor& color) {
        int hits = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                hits += std::abs(c.red() - color.red()) <= 40 &&
                        std::abs(c.green() - color.green()) <= 40 &&
                        std::abs(c.blue() - color.blue()) <= 40;
            }
        }
        return double(hits) / (rect.width() * rect.height());
    }
    // The leftmost and rightmost columns holding a pixel near the colour, within the band.
    static std::pair<int, int> spanOf(const QImage& image, const QRect& band, const QColor& color,
                                      int tolerance) {
        int left = -1;
        int right = -1;
        for (int x = band.left(); x <= band.right(); ++x) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - color.red()) <= tolerance &&
                    std::abs(c.green() - color.green()) <= tolerance &&
                    std::abs(c.blue() - color.blue()) <= tolerance) {
                    if (left < 0) {
                        left = x;
                    }
                    right = x;
                    break;
                }
            }
        }
        return {left, right};
    }

    downloadtest::Texts m_texts;
    ZorvaVideoDownloadModel m_model;
    QTreeView m_view;
    ZorvaMultiVideoDownloadDelegate* m_delegate = nullptr;
};

TEST_F(DownloadDelegateTest, ButtonsSitAtTheirPlaces) {
    // A running row has its control at x 344 and its delete at 368, y 27, 16x16, and nothing
    // between or after them; a succeeded row only its folder button at R.right() - 31.
    setRow(0, 2);
    const QImage running = paintRow(0);
    EXPECT_GT(buttonShare(running, 344), 0.9);
    EXPECT_GT(buttonShare(running, 368), 0.9);
    EXPECT_LT(testenv_share(running, QRect(344, 26, 16, 1), kButtonGrey), 0.1);
    EXPECT_LT(testenv_share(running, QRect(344, 43, 16, 1), kButtonGrey), 0.1);
    EXPECT_LT(testenv_share(running, QRect(360, 27, 8, 16), kButtonGrey), 0.1);
    EXPECT_LT(testenv_share(running, QRect(384, 27, 16, 16), kButtonGrey), 0.1);

    setRow(1, 3);
    const QImage done = paintRow(1);
    EXPECT_EQ(kRow.right() - 31, 368);
    EXPECT_GT(buttonShare(done, 368), 0.9);
    EXPECT_LT(buttonShare(done, 344), 0.1);
    // No bar on a succeeded row: its bar area stays white, a running row's does not.
    const QRect bar(82, 34, 246, 6);
    EXPECT_EQ(done.copy(bar), whiteOf(bar.size()));
    EXPECT_NE(running.copy(bar), whiteOf(bar.size()));
}

TEST_F(DownloadDelegateTest, StatusTextRightAlignedInItsBox) {
    // A failed row's reason is red, right-aligned in a box that ends at x 327; a short reason
    // still ends there and a long one grows to the left past the 96-pixel box.
    setRow(0, 5, QStringLiteral("x"));
    const QImage shortText = paintRow(0);
    const QRect band(0, 44, 400, 18);
    const auto [shortLeft, shortRight] = spanOf(shortText, band, kRed, 30);
    ASSERT_GE(shortLeft, 0) << "no red text";
    EXPECT_LE(shortRight, 327);
    EXPECT_GE(shortRight, 318);

    setRow(1, 5, QStringLiteral("the connection to the device was closed by the peer"));
    const QImage longText = paintRow(1);
    const auto [longLeft, longRight] = spanOf(longText, band, kRed, 30);
    EXPECT_LE(longRight, 327);
    EXPECT_GE(longRight, 318);
    EXPECT_LT(longLeft, 327 - 96);

    // A downloading row's text is blue, a waiting one grey, both ending at the bar's edge.
    setRow(2, 2);
    const auto [blueLeft, blueRight] = spanOf(paintRow(2), band, QColor(0x17, 0x85, 0xE6), 30);
    EXPECT_GE(blueLeft, 327 - 96);
    EXPECT_GE(blueRight, 318);
    EXPECT_LE(blueRight, 327);
    setRow(3, 1);
    const QImage waiting = paintRow(3);
    const auto [greyLeft, greyRight] = spanOf(waiting, QRect(232, 44, 100, 18), kButtonGrey, 50);
    EXPECT_GE(greyRight, 318);
    EXPECT_LE(greyRight, 327);
    EXPECT_EQ(spanOf(waiting, band, kRed, 30).first, -1);
}

TEST_F(DownloadDelegateTest, StatusTableOfTheRows) {
    // The status looks: a waiting row shows the stop image with the waiting text as its text
    // and tooltip; a failed row shows its reason in red with the retry image; others nothing.
    struct Case {
        int status;
        const char* textKey;
        QRgb color;
        const char* image;
        const char* tooltip;
    };
    const Case cases[] = {
        {1, "VIDEO_DOWNLOAD_STATUS_WAIT", qRgb(153, 153, 153),
         ":/ZorvaUtility/Resources/Common/stop_normal.png", "VIDEO_DOWNLOAD_STATUS_WAIT"},
        {2, "VIDEO_DOWNLOAD_STATUS_DOWNLOADING", qRgb(0x17, 0x85, 0xE6),
         ":/ZorvaUtility/Resources/Common/stop_normal.png", "VIDEO_DOWNLOAD_TOOLTIP_STOP"},
        {4, "VIDEO_DOWNLOAD_STATUS_STOP", qRgb(153, 153, 153),
         ":/ZorvaUtility/Resources/Common/download_normal.png", "VIDEO_DOWNLOAD_TOOLTIP_DOWNLOAD"},
        {5, nullptr, qRgb(255, 59, 48), ":/ZorvaUtility/Resources/Common/refresh_nor.png",
         "VIDEO_DOWNLOAD_RETRTY"},
    };
    for (const Case& c : cases) {
        const ZorvaVideoDownloadStatusLook* look = zorvaVideoDownloadStatusLook(c.status);
        ASSERT_NE(look, nullptr) << c.status;
        EXPECT_STREQ(look->textKey, c.textKey) << c.status;
        EXPECT_EQ(look->color, c.color) << c.status;
        EXPECT_STREQ(look->controlImage, c.image) << c.status;
        EXPECT_STREQ(look->tooltipKey, c.tooltip) << c.status;
        EXPECT_FALSE(QImage(QString::fromLatin1(c.image)).isNull()) << c.image;
    }
    for (int status : {-1, 0, 3, 6}) {
        EXPECT_EQ(zorvaVideoDownloadStatusLook(status), nullptr) << status;
    }
    // Another status paints no control image, but its area still answers a release.
    setRow(0, 6);
    const QImage other = paintRow(0);
    EXPECT_LT(buttonShare(other, 344), 0.1);
    EXPECT_GT(buttonShare(other, 368), 0.9);
    QSignalSpy control(m_delegate, &ZorvaMultiVideoDownloadDelegate::signalControlButtonClick);
    mouse(QEvent::MouseButtonRelease, QPoint(350, 33));
    EXPECT_EQ(control.count(), 1);
}

TEST_F(DownloadDelegateTest, WaitingRowTooltipIsTheWaitingText) {
    // Moving over a waiting row's control shows the waiting text; over delete the delete text;
    // elsewhere the tooltip goes away.
    setRow(0, 1);
    paintRow(0);
    m_view.resize(400, 200);
    m_view.show();
    mouse(QEvent::MouseMove, QPoint(350, 33));
    EXPECT_EQ(QToolTip::text(), downloadtest::text("VIDEO_DOWNLOAD_STATUS_WAIT"));
    EXPECT_NE(QToolTip::text(), QStringLiteral("VIDEO_DOWNLOAD_STATUS_WAIT"));
    EXPECT_EQ(m_view.cursor().shape(), Qt::PointingHandCursor);
    mouse(QEvent::MouseMove, QPoint(375, 33));
    EXPECT_EQ(QToolTip::text(), downloadtest::text("VIDEO_DOWNLOAD_TOOLTIP_DELETE"));
    mouse(QEvent::MouseMove, QPoint(100, 10));
    EXPECT_EQ(m_view.cursor().shape(), Qt::ArrowCursor);
    // The tooltip fades out after a short delay.
    for (int waited = 0; QToolTip::isVisible() && waited < 3000; waited += 50) {
        QTest::qWait(50);
    }
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(DownloadDelegateTest, ReleaseHitsInOrderAndOnlyPaintedRows) {
    // A row never painted emits nothing; a release on a painted button emits its signal once;
    // presses, moves and releases outside the row emit nothing; where two remembered buttons
    // overlap, control wins over delete and delete over folder.
    QSignalSpy control(m_delegate, &ZorvaMultiVideoDownloadDelegate::signalControlButtonClick);
    QSignalSpy remove(m_delegate, &ZorvaMultiVideoDownloadDelegate::signalDeleteButtonClick);
    QSignalSpy folder(m_delegate, &ZorvaMultiVideoDownloadDelegate::signalFilePathButtonClick);
    setRow(0, 2);
    mouse(QEvent::MouseButtonRelease, QPoint(350, 33));
    mouse(QEvent::MouseButtonRelease, QPoint(375, 33));
    EXPECT_EQ(control.count() + remove.count() + folder.count(), 0);

    paintRow(0);
    mouse(QEvent::MouseButtonPress, QPoint(350, 33));
    mouse(QEvent::MouseButtonDblClick, QPoint(350, 33));
    EXPECT_EQ(control.count(), 0);
    mouse(QEvent::MouseButtonRelease, QPoint(350, 33));
    ASSERT_EQ(control.count(), 1);
    EXPECT_EQ(control.at(0).at(0).value<QModelIndex>().row(), 0);
    mouse(QEvent::MouseButtonRelease, QPoint(375, 33));
    EXPECT_EQ(remove.count(), 1);
    mouse(QEvent::MouseButtonRelease, QPoint(362, 33));
    mouse(QEvent::MouseButtonRelease, QPoint(350, 80));
    EXPECT_EQ(control.count(), 1);
    EXPECT_EQ(remove.count(), 1);

    // The same row painted succeeded: its folder rectangle (368) lies on its delete rectangle.
    setRow(0, 3);
    paintRow(0);
    mouse(QEvent::MouseButtonRelease, QPoint(375, 33));
    EXPECT_EQ(remove.count(), 2);
    EXPECT_EQ(folder.count(), 0);

    // A row painted only as succeeded answers with the folder signal.
    setRow(1, 3);
    paintRow(1);
    mouse(QEvent::MouseButtonRelease, QPoint(375, 33), 1);
    EXPECT_EQ(folder.count(), 1);
    // Anything but a mouse event is refused at once.
    QEvent other(QEvent::KeyPress);
    QStyleOptionViewItem option;
    option.rect = kRow;
    EXPECT_FALSE(m_delegate->editorEvent(&other, &m_model, option, m_model.index(1, 0)));
}

TEST_F(DownloadDelegateTest, RowBeyondTheTablePaintsEmpty) {
    // An index past the table has no data: it paints as a non-done row with an empty bar and
    // no texts, and still remembers its delete button.
    const QImage image = paintRow(9);
    EXPECT_GT(buttonShare(image, 368), 0.9);
    EXPECT_LT(buttonShare(image, 344), 0.1);
    EXPECT_LT(testenv_share(image, QRect(82, 34, 246, 6), QColor(0x14, 0x92, 0xFF)), 0.05);
}

}  // namespace
