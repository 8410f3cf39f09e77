// The device panel on a tree of 20 000 devices (20 projects x 50 regions x 20 devices),
// offscreen, beside the toolkit's own ways of doing the same:
//  1. one search keystroke (texts of 1, 3 and 8 characters) through the panel, beside a
//     QSortFilterProxyModel with recursive filtering on the name role over the same rows;
//  2. one grab of the tree view's viewport with the panel's row delegate, beside the same view
//     painted by QStyledItemDelegate drawing each row's name and check box.
// The two sides take turns, the order flipping each round; the fastest of each and their ratio
// (ours / toolkit) are printed.
#include "devicetree/devicetree_fixture.h"
#include "ui/devicetree/zorvadevicetreelock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/devicetree/zorvadeviceitemdelegate.h"
#include "ui/devicetree/zorvadevicetreemodel.h"
#include "ui/devicetree/zorvadevicetreewidget.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

using devicetreetest::TreeBuilder;

constexpr int kProjects = 20;
constexpr int kRegionsPerProject = 50;
constexpr int kDevicesPerRegion = 20;
constexpr int kRuns = 7;

double timeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void row(const char* name, double ours, double theirs, double goal) {
    std::printf("%-34s %10.2f %10.2f %8.2f\n", name, ours, theirs, ours / theirs);
    bench::printRatioOf({bench::measureName("devicetreepanel_", std::string(name) + " time"),
                         bench::Kind::Ratio, goal, false, std::nullopt},
                        ours, theirs);
}

// The toolkit's delegate painting what a row carries: its name as the text and its check state
// as a check box (the model keeps both in roles of its own, which the default delegate would
// not draw at all).
class PlainRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = index.data(kDeviceTreeName).toString();
        option->features |=
            QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
        const int check = index.data(kDeviceTreeCheckState).toInt();
        // The model's states: 1 unchecked, 2 partly checked, 3 checked.
        option->checkState = check == 3   ? Qt::Checked
                             : check == 2 ? Qt::PartiallyChecked
                                          : Qt::Unchecked;
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    TreeBuilder tree;
    int serial = 0;
    for (int p = 0; p < kProjects; ++p) {
        ZorvaProject* project = tree.project("p" + std::to_string(p), p, 1);
        for (int r = 0; r < kRegionsPerProject; ++r) {
            ZorvaRegion* region =
                tree.region("r" + std::to_string(p) + "-" + std::to_string(r), project, r, 1);
            for (int d = 0; d < kDevicesPerRegion; ++d) {
                tree.device(region, "cam" + std::to_string(serial++), 3, d % 7 == 0 ? 0 : 1);
            }
        }
    }

    ZorvaDeviceTreeWidget panel;
    panel.setTreeMode(1);
    {
        ZorvaDeviceTreeLock lock(&tree.context);
        panel.model()->setTopNodes(tree.context.GetChildProjects(), true);
    }
    panel.resize(200, 733);
    panel.show();
    QTreeView* view = panel.treeView();
    view->expandAll();
    QApplication::processEvents();

    // The toolkit's way: the same rows behind a recursive filter proxy in a view of its own.
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(panel.model());
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterRole(kDeviceTreeName);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QTreeView proxyView;
    proxyView.setModel(&proxy);
    proxyView.resize(198, 669);
    proxyView.show();
    proxyView.expandAll();
    QApplication::processEvents();

    std::printf("%d devices, %d rows\n", serial, serial + kProjects * (kRegionsPerProject + 1));
    std::printf("%-34s %10s %10s %8s\n", "fastest ms", "ours", "toolkit", "ratio");
    const char* const texts[] = {"7", "m12", "cam12345"};
    const char* const names[] = {"search keystroke, 1 character", "search keystroke, 3 characters",
                                 "search keystroke, 8 characters"};
    for (int i = 0; i < 3; ++i) {
        const QString text = QString::fromLatin1(texts[i]);
        // Both sides in turn, the fastest of each kept.
        const bench::Fastest search = bench::fastestInTurn(
            kRuns,
            [&] {
                const double ms = timeMs([&] {
                    panel.applySearch(text, kDeviceTreeName);
                    QApplication::processEvents();
                });
                panel.applySearch(QString(), kDeviceTreeName);
                QApplication::processEvents();
                return ms;
            },
            [&] {
                const double ms = timeMs([&] {
                    proxy.setFilterFixedString(text);
                    proxyView.expandAll();
                    QApplication::processEvents();
                });
                proxy.setFilterFixedString(QString());
                QApplication::processEvents();
                return ms;
            });
        // Both views end showing the same matching rows, expanded: ours is to be ahead.
        row(names[i], search.ours, search.peer, 1.0);
    }

    // One viewport grab: the row delegate against the toolkit's default paint of the same view.
    view->expandAll();
    QApplication::processEvents();
    ZorvaDeviceItemDelegate* delegate = panel.delegate();
    constexpr int kGrabs = 50;
    auto grabs = [&] {
        for (int i = 0; i < kGrabs; ++i) {
            view->viewport()->grab();
        }
    };
    PlainRowDelegate plain;
    // The two delegates in turn on the same view, the fastest grab of each kept.
    const bench::Fastest grab = bench::fastestInTurn(
        kRuns,
        [&] {
            view->setItemDelegate(delegate);
            QApplication::processEvents();
            return timeMs(grabs) / kGrabs;
        },
        [&] {
            view->setItemDelegate(&plain);
            QApplication::processEvents();
            return timeMs(grabs) / kGrabs;
        });
    view->setItemDelegate(delegate);
    // Our row delegate also draws each row's type and status icon and its online counts, which
    // the toolkit's row of text and check box does not: the peer does less, and ours is held to
    // one and a half times its time.
    row("viewport grab", grab.ours, grab.peer, 1.5);
    return 0;
}
