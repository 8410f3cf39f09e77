// The cloud event grid's hot path: the playback page repaints its tiles, and each paint reads and
// scales every visible thumbnail from disk. Twenty 640x360 JPEGs (ffmpeg's test pattern) fill a
// grid of 5 rows of 4 tiles; the whole grid is painted, and a hover moves from tile to tile with
// only the two cells repainted. Beside it, in the same run, libvips (the library under
// vipsthumbnail, called in this process so that no program start is counted) makes 160x90
// thumbnails of the same twenty files and writes them as JPEGs, as "vipsthumbnail --size 160x90!"
// does; the hover repaint is set beside libvips thumbnailing the two cells' files. Both sides
// take turns, the fastest of each kept. Prints the wall-clock figures and the ratios to the
// thumbnailing, offscreen.
// libvips first: Qt's "signals" macro would rename a field of the GLib headers it includes.
#include <vips/vips.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/playback/playbackcloudstoragedelegate.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

using Model = PlaybackCloudStorageModel;

constexpr int kTiles = 20;
constexpr int kColumns = 4;
constexpr int kRounds = 15;

// Each file thumbnailed to 160x90 and written beside `outDir` as "<name>_tn.jpg", as
// vipsthumbnail does in one call.
bool thumbnails(const QStringList& files, const QString& outDir) {
    for (const QString& file : files) {
        VipsImage* thumbnail = nullptr;
        if (vips_thumbnail(file.toLocal8Bit().constData(), &thumbnail, 160, "height", 90, "size",
                           VIPS_SIZE_FORCE, nullptr) != 0) {
            std::fprintf(stderr, "libvips failed on %s: %s\n", qPrintable(file),
                         vips_error_buffer());
            return false;
        }
        const QString out = outDir + QLatin1Char('/') + QFileInfo(file).completeBaseName() +
                            QStringLiteral("_tn.jpg");
        const int rc = vips_image_write_to_file(thumbnail, out.toLocal8Bit().constData(), nullptr);
        g_object_unref(thumbnail);
        if (rc != 0) {
            std::fprintf(stderr, "libvips could not write %s: %s\n", qPrintable(out),
                         vips_error_buffer());
            return false;
        }
    }
    return true;
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zorvautility);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "libvips did not start\n");
        return 1;
    }
    // libvips would keep the operations it ran in a cache of its own and answer the next round
    // from it; a vipsthumbnail process starts with none, so every round decodes every file.
    vips_cache_set_max(0);

    // No '.' in the folder's name: the media code reads extensions anywhere in a path.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/cloudgridbenchXXXXXX"));
    const QString pattern = dir.filePath(QStringLiteral("snap%02d.jpg"));
    if (!run(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=640x360:rate=1", "-frames:v",
                                        QString::number(kTiles), "-start_number", "0", pattern})) {
        return 1;
    }
    QStringList files;
    for (int i = 0; i < kTiles; ++i) {
        files.append(dir.filePath(QStringLiteral("snap%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
    }

    QTreeView view;
    view.setRootIsDecorated(false);
    view.setItemsExpandable(false);
    view.setUniformRowHeights(true);
    view.header()->hide();
    view.setMouseTracking(true);
    Model model(&view);
    model.setColumnCount(kColumns);
    view.setModel(&model);
    auto* delegate = new PlaybackCloudStorageDelegate(&view);
    view.setItemDelegate(delegate);
    QObject::connect(delegate, &PlaybackCloudStorageDelegate::signalNeedUpdate, &view,
                     [&view](const QModelIndex& index) { view.update(index); });
    for (int i = 0; i < kTiles; ++i) {
        const int row = i / kColumns;
        const int column = i % kColumns;
        model.setItemData(row, column, Model::kHasEventRole, true);
        model.setItemData(row, column, Model::kStartMsRole, 1704070800000LL + i * 60000LL);
        model.setItemData(row, column, Model::kHourRole, 9);
        model.setItemData(row, column, Model::kThumbnailRole, files[i]);
        model.setItemData(row, column, Model::kStartTimeTextRole,
                          QStringLiteral("09:%1:00").arg(i, 2, 10, QLatin1Char('0')));
        model.setItemData(row, column, Model::kDurationTextRole, QStringLiteral("00:00:30"));
        model.setItemData(row, column, Model::kDownloadStateRole, i % 6);
        model.setItemData(row, column, Qt::SizeHintRole, QSize(166, 120));
    }
    view.resize(kColumns * 166 + 4, 5 * 120 + 4);
    view.show();
    QApplication::processEvents();
    for (int column = 0; column < kColumns; ++column) {
        view.setColumnWidth(column, 166);
    }
    QApplication::processEvents();

    QImage canvas(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QWidget* viewport = view.viewport();
    // One warm-up paint: it also lets the delegate remember the tiles for the hover moves.
    viewport->render(&canvas);
    if (model.itemData(0, 0, Model::kThumbnailRole).toString() != files[0] ||
        view.visualRect(model.index(4, 3)).bottom() > viewport->height()) {
        std::fprintf(stderr, "the grid does not show its %d tiles\n", kTiles);
        return 1;
    }

    // Both sides in turn, the order flipping each round, the fastest of each kept: the full paint
    // beside libvips thumbnailing all twenty files, and the hover repaint of two cells beside
    // libvips thumbnailing those two cells' files.
    bool peerFailed = false;
    auto vipsMs = [&](const QStringList& of) {
        QTemporaryDir out(QDir::tempPath() + QStringLiteral("/cloudgridthumbsXXXXXX"));
        QElapsedTimer timer;
        timer.start();
        if (!thumbnails(of, out.path())) {
            peerFailed = true;
            return -1.0;
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        if (QDir(out.path()).entryList(QDir::Files).size() != of.size()) {
            std::fprintf(stderr, "libvips wrote %d thumbnails, not %d\n",
                         int(QDir(out.path()).entryList(QDir::Files).size()), int(of.size()));
            peerFailed = true;
            return -1.0;
        }
        return ms;
    };
    const bench::Fastest fullTurns = bench::fastestInTurn(
        kRounds,
        [&] {
            QElapsedTimer timer;
            timer.start();
            canvas.fill(Qt::white);
            viewport->render(&canvas);
            return timer.nsecsElapsed() / 1e6;
        },
        [&] { return vipsMs(files); });
    int hoverRound = 0;
    int peerRound = 0;
    const bench::Fastest hoverTurns = bench::fastestInTurn(
        kRounds,
        [&] {
            // The pointer moves onto the next tile: the delegate asks for the old and the new
            // cell.
            const int round = hoverRound++;
            const QModelIndex to =
                model.index((round + 1) % kTiles / kColumns, (round + 1) % kTiles % kColumns);
            const QRect target = view.visualRect(to);
            QElapsedTimer timer;
            timer.start();
            QMouseEvent move(QEvent::MouseMove, target.center(),
                             viewport->mapToGlobal(target.center()), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            const QModelIndex from =
                model.index(round % kTiles / kColumns, round % kTiles % kColumns);
            const QRegion dirty = QRegion(view.visualRect(from)) + QRegion(target);
            viewport->render(&canvas, QPoint(), dirty);
            return timer.nsecsElapsed() / 1e6;
        },
        [&] {
            // The same two cells' files.
            const int round = peerRound++;
            return vipsMs({files[round % kTiles], files[(round + 1) % kTiles]});
        });
    if (peerFailed) {
        return 1;
    }
    if (!model
             .itemData(kRounds % kTiles / kColumns, kRounds % kTiles % kColumns,
                       Model::kHoveredRole)
             .toBool()) {
        std::fprintf(stderr, "the hover moves did not reach the tiles\n");
        return 1;
    }

    const double ours = fullTurns.ours;
    const double moved = hoverTurns.ours;
    const double vips = fullTurns.peer;
    const double vipsTwo = hoverTurns.peer;
    std::printf("cloud grid, %d tiles of 640x360 JPEGs, fastest of %d turns each (wall ms)\n",
                kTiles, kRounds);
    std::printf("  %-36s %10.3f\n", "full grid paint", ours);
    std::printf("  %-36s %10.3f\n", "libvips thumbnails of the 20 files", vips);
    std::printf("  %-36s %10.3f\n", "hover move, two cells repainted", moved);
    std::printf("  %-36s %10.3f\n", "libvips thumbnails of those 2 files", vipsTwo);
    std::printf("  ratio full paint / libvips %.2f\n", ours / vips);
    std::printf("  ratio hover repaint / libvips of its 2 files %.2f\n", moved / vipsTwo);
    // libvips runs as a library here: no program start is in its time. Both sides read and
    // scale the same thumbnails; our paint also draws each tile's texts and marks over it, and
    // libvips writes each thumbnail as a JPEG: about the same work, so ours is to be ahead.
    bench::printRatioOf(
        {"cloudgrid_full_paint_time", bench::Kind::Ratio, 1.0, false, bench::kNoStart}, ours, vips);
    bench::printRatioOf(
        {"cloudgrid_hover_repaint_time", bench::Kind::Ratio, 1.0, false, bench::kNoStart}, moved,
        vipsTwo);
    return 0;
}
