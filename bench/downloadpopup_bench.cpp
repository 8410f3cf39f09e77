// The downloads popup's hot path: progress records arriving while the popup is open. 500
// downloading and 50 succeeded rows take 100 records a simulated second through slotUpdateItem,
// with the open page repainted after each second's batch. Beside it, a QListView over a
// QStandardItemModel holding the same rows with the same roles takes the same updates and
// repaints. Prints the process CPU time per simulated second of both and their ratio (ours /
// plain), offscreen.
#include <QApplication>
#include <QListView>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTranslator>
#include <QTreeView>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ui/playback/zorvamultivideodownloadwidget.h"
#include "ui/playback/zorvavideodownloadmodel.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kDownloading = 500;
constexpr int kSucceeded = 50;
constexpr int kRecordsPerSecond = 100;
constexpr int kSeconds = 60;

double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QString pathOf(int row) {
    return QStringLiteral("/home/user/Videos/clip_%1.mp4").arg(row);
}

ZorvaVideoDownloadItem startRecord(int row, int status) {
    ZorvaVideoDownloadItem item;
    item.strFilePath = pathOf(row);
    item.iStatus = status;
    item.iProgress = 0;
    item.strName = QStringLiteral("20240101%1-20240101%2")
                       .arg(row, 6, 10, QLatin1Char('0'))
                       .arg(row + 1, 6, 10, QLatin1Char('0'));
    item.strSizeText = QStringLiteral("0MB/25.00MB");
    item.strInitialSizeText = item.strSizeText;
    item.llTotalSize = 26214400;
    return item;
}

// Second s's records: 100 rows of the downloading list, progress and size line changed.
std::vector<ZorvaVideoDownloadItem> batch(int second) {
    std::vector<ZorvaVideoDownloadItem> records;
    for (int i = 0; i < kRecordsPerSecond; ++i) {
        const int row = (second * 37 + i * 5) % kDownloading;
        ZorvaVideoDownloadItem item;
        item.strFilePath = pathOf(row);
        item.iStatus = 2;
        item.iProgress = (second + i) % 100;
        item.strSizeText = QStringLiteral("%1MB/25.00MB").arg(item.iProgress * 0.25, 0, 'f', 2);
        records.push_back(item);
    }
    return records;
}

double runOurs() {
    ZorvaMultiVideoDownloadWidget popup;
    QList<ZorvaVideoDownloadItem> start;
    for (int row = 0; row < kDownloading; ++row) {
        start.append(startRecord(row, 2));
    }
    for (int row = 0; row < kSucceeded; ++row) {
        start.append(startRecord(kDownloading + row, 3));
    }
    popup.slotUpdateItem(start);
    popup.showAndActivate();
    QApplication::processEvents();
    auto* view = popup.findChild<QTreeView*>(QStringLiteral("downloadingTreeView"));
    if (view == nullptr || view->model()->rowCount() != kDownloading) {
        std::fprintf(stderr, "the popup did not show its %d rows\n", kDownloading);
        return -1;
    }
    const double begin = cpuMs();
    for (int second = 0; second < kSeconds; ++second) {
        const std::vector<ZorvaVideoDownloadItem> records = batch(second);
        QList<ZorvaVideoDownloadItem> list(records.begin(), records.end());
        popup.slotUpdateItem(list);
        view->viewport()->repaint();
        QApplication::processEvents();
    }
    return (cpuMs() - begin) / kSeconds;
}

double runPlain() {
    using Model = ZorvaVideoDownloadModel;
    QStandardItemModel model;
    std::vector<QStandardItem*> rows;
    for (int row = 0; row < kDownloading; ++row) {
        const ZorvaVideoDownloadItem record = startRecord(row, 2);
        auto* item = new QStandardItem(record.strName);
        item->setData(QStringLiteral(":/ZorvaUtility/Resources/illustration/download video.png"),
                      Model::kThumbnailRole);
        item->setData(record.strFilePath, Model::kFilePathRole);
        item->setData(record.iStatus, Model::kStatusRole);
        item->setData(record.strName, Model::kNameRole);
        item->setData(record.iProgress, Model::kProgressRole);
        item->setData(record.strSizeText, Model::kSizeTextRole);
        item->setData(record.strInitialSizeText, Model::kInitialSizeTextRole);
        item->setData(QStringLiteral("25.00MB"), Model::kTotalSizeRole);
        model.appendRow(item);
        rows.push_back(item);
    }
    QListView view;
    view.setModel(&model);
    view.resize(400, 571);
    view.show();
    QApplication::processEvents();
    const double begin = cpuMs();
    for (int second = 0; second < kSeconds; ++second) {
        for (const ZorvaVideoDownloadItem& record : batch(second)) {
            // The same lookup by path as the popup's.
            for (QStandardItem* item : rows) {
                if (item->data(Model::kFilePathRole).toString() == record.strFilePath) {
                    item->setData(record.iStatus, Model::kStatusRole);
                    item->setData(record.iProgress, Model::kProgressRole);
                    item->setData(record.strSizeText, Model::kSizeTextRole);
                    break;
                }
            }
        }
        view.viewport()->repaint();
        QApplication::processEvents();
    }
    return (cpuMs() - begin) / kSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zorvautility);
    Q_INIT_RESOURCE(zorvautility_i18n);
    // The tab texts are formats of the text table, as in the client.
    QTranslator texts;
    if (!texts.load(QStringLiteral("ZorvaUtility_zh.qm"), QStringLiteral(":/ZorvaUtility"))) {
        std::fprintf(stderr, "no text table\n");
        return 1;
    }
    QCoreApplication::installTranslator(&texts);
    // A warm-up of each, then the measured runs.
    runOurs();
    runPlain();
    // Both sides in turn, the least CPU of each kept.
    const bench::Fastest least = bench::fastestInTurn(bench::kMinTurns, runOurs, runPlain);
    const double ours = least.ours;
    const double plain = least.peer;
    if (!(ours > 0)) {
        return 1;
    }
    std::printf("downloads popup, %d downloading + %d succeeded rows, %d records/s, %d s\n",
                kDownloading, kSucceeded, kRecordsPerSecond, kSeconds);
    std::printf("  %-28s %12s\n", "", "CPU ms per s");
    std::printf("  %-28s %12.3f\n", "ours (slotUpdateItem)", ours);
    std::printf("  %-28s %12.3f\n", "plain (QListView + items)", plain);
    std::printf("  ratio ours / plain %.2f\n", ours / plain);
    // The same records through the same lookup by path, and the same repaints; but the plain
    // list draws each row as its name alone, while the popup draws its thumbnail, progress bar,
    // size line and buttons: the peer does less, and ours is held to twice its CPU.
    bench::printRatioOf({"downloadpopup_update_cpu", bench::Kind::Ratio, 2.0, false, std::nullopt},
                        ours, plain);
    return 0;
}
