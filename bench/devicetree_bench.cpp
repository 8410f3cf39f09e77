// The device tree's model beside a plain QStandardItemModel holding the same rows with the same
// item data, built with appendRow (offscreen, no view):
//  1. a whole setTopNodes of 20 projects x 50 regions x 20 devices (21 020 rows);
//  2. one updateNode of a region with 200 devices.
// The two sides take turns, the order flipping each round; the fastest of each and their ratio
// (ours / plain) are printed.
#include "devicetree/devicetree_fixture.h"
#include "ui/devicetree/zorvadevicetreelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/devicetree/zorvadevicetreemodel.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

using devicetreetest::TreeBuilder;

// The whole tree is 20 projects, 20 x 50 = 1000 regions and 1000 x 20 = 20 000 devices. Both sides
// loop over these same constants, so their row counts stay equal.
constexpr int kProjects = 20;
constexpr int kRegionsPerProject = 50;
constexpr int kDevicesPerRegion = 20;
constexpr int kBigRegionDevices = 200;
// The table heading in main spells this number out as text, so the two change together.
constexpr int kRuns = 7;

// The roles the model writes on each kind of row, for the plain model.
QStandardItem* plainProject(int i) {
    // The item belongs to no model while its roles are set, so these writes send no change
    // signals. Only the later appendRow does.
    auto* item = new QStandardItem;
    const QString id = QString("p%1").arg(i);
    item->setData(1, kDeviceTreeType);
    item->setData(i, kDeviceTreeProjectOrder);
    item->setData(1, kDeviceTreeDepth);
    item->setData(1, kDeviceTreeProjectLevel);
    item->setData(1, kDeviceTreeLoaded);
    item->setData(true, kDeviceTreeHasChildren);
    item->setData(id, kDeviceTreeProjectId);
    item->setData("P " + id, kDeviceTreeName);
    item->setData(1, kDeviceTreeCheckState);
    item->setData(0, kDeviceTreeOnline);
    item->setData(0, kDeviceTreeTotal);
    item->setData(false, kDeviceTreeOpened);
    // Project rows carry "-1" as region id, and plainRegion does the reverse with the project id.
    item->setData("-1", kDeviceTreeRegionId);
    return item;
}

// Counterpart of plainProject for a region. The caller gives the order, counted from 1, and
// appends the devices itself.
QStandardItem* plainRegion(const QString& id, int order) {
    auto* item = new QStandardItem;
    item->setData(2, kDeviceTreeType);
    item->setData(order, kDeviceTreeRegionOrder);
    item->setData(2, kDeviceTreeDepth);
    item->setData(0, kDeviceTreeSysType);
    item->setData(1, kDeviceTreeLoaded);
    item->setData(0, kDeviceTreeHasChildren);
    item->setData(id, kDeviceTreeRegionId);
    item->setData("R " + id, kDeviceTreeName);
    item->setData(0, kDeviceTreeOnline);
    item->setData(0, kDeviceTreeTotal);
    item->setData(1, kDeviceTreeCheckState);
    item->setData(false, kDeviceTreeOpened);
    item->setData("-1", kDeviceTreeProjectId);
    return item;
}

// All texts derive from the id: "d0_0_0" gets the name "D d0_0_0" and one storage, "Sd0_0_0" named
// "Nd0_0_0". That is the same storage entry main hands to TreeBuilder, so a change on one side
// belongs on the other too.
QStandardItem* plainDevice(const QString& id) {
    auto* item = new QStandardItem;
    item->setData(3, kDeviceTreeType);
    item->setData(0, kDeviceTreeRegionOrder);
    item->setData(id, kDeviceTreeDeviceId);
    item->setData("D " + id, kDeviceTreeName);
    item->setData(1, kDeviceTreeDeviceStatus);
    item->setData(1, kDeviceTreeCheckState);
    item->setData(false, kDeviceTreeHasStorageType4);
    item->setData(1, kDeviceTreeCloudStorage);
    item->setData(false, kDeviceTreeOpened);
    item->setData("S" + id, kDeviceTreeCurrentStorage);
    item->setData(QStringList{"S" + id}, kDeviceTreeStorageIds);
    item->setData(QStringList{"N" + id}, kDeviceTreeStorageNames);
    return item;
}

// The underscores keep ids unique: without them project 1, region 11, device 1 and project 11,
// region 1, device 1 would both be "d1111".
std::string deviceId(int project, int region, int device) {
    return "d" + std::to_string(project) + "_" + std::to_string(region) + "_" +
           std::to_string(device);
}

// The ratio is time over time, so below 1 means ours is faster: 40 ms against 50 ms prints 0.80.
// The measure's name is made from the row label, so rewording a label renames the measure.
void printRow(const char* name, double ours, double plain) {
    std::printf("%-34s %10.2f %10.2f %8.2f\n", name, ours, plain, ours / plain);
    // The same rows with the same item data on both sides, ours built from the device tree as
    // the panel builds them: ours is to be ahead.
    bench::printRatioOf({bench::measureName("devicetree_", std::string(name) + " time"),
                         bench::Kind::Ratio, 1.0, false, std::nullopt},
                        ours, plain);
}

}  // namespace

// Runs the two measurements one after the other and prints only when both are done. A wrong row
// count returns 1 first, so no ratio is reported for a model that did not build its rows.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    // 1. The whole tree.
    TreeBuilder tree;
    // The source tree is built once, outside the timers, and serves all turns: ours is timed from
    // ready device data to finished rows.
    for (int p = 0; p < kProjects; ++p) {
        ZorvaProject* project = tree.project("p" + std::to_string(p), p, 1);
        for (int r = 0; r < kRegionsPerProject; ++r) {
            // Project 3, region 7 gets the id 3007. Ids stay unique as long as a project has fewer
            // than 1000 regions; the plain side uses the same formula.
            ZorvaRegion* region = tree.region(std::to_string(p * 1000 + r), project, r + 1, 1);
            for (int d = 0; d < kDevicesPerRegion; ++d) {
                const std::string id = deviceId(p, r, d);
                tree.device(region, id, 3, 1, {{1, "S" + id, "N" + id}});
            }
        }
    }
    int rows = 0;
    // Each pair in turn, the fastest of each side kept.
    const bench::Fastest top = bench::fastestInTurn(
        kRuns,
        [&] {
            // Each turn starts from an empty model. It is destroyed after the time has been read,
            // so tearing down the rows is not counted.
            ZorvaDeviceTreeModel model;
            QElapsedTimer timer;
            timer.start();
            {
                // The inner scope ends before the clock is read, so both taking and releasing the
                // lock are part of our time.
                ZorvaDeviceTreeLock lock(&tree.context);
                model.setTopNodes(tree.context.GetChildProjects(), true);
            }
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            // Counts top rows only: 20 projects, not the regions and devices below them.
            rows = model.rowCount();
            return ms;
        },
        [&] {
            QStandardItemModel model;
            QElapsedTimer timer;
            timer.start();
            for (int p = 0; p < kProjects; ++p) {
                QStandardItem* project = plainProject(p);
                // Each parent joins the model before its children are added, so every appendRow
                // below goes through the model's row insertion and its signals.
                model.appendRow(project);
                for (int r = 0; r < kRegionsPerProject; ++r) {
                    QStandardItem* region = plainRegion(QString::number(p * 1000 + r), r + 1);
                    project->appendRow(region);
                    for (int d = 0; d < kDevicesPerRegion; ++d) {
                        region->appendRow(plainDevice(QString::fromStdString(deviceId(p, r, d))));
                    }
                }
            }
            return static_cast<double>(timer.nsecsElapsed()) / 1e6;
        });
    const double oursTop = top.ours;
    const double plainTop = top.peer;
    // Checks the model of our last turn, as each turn overwrites rows.
    if (rows != kProjects) {
        std::fprintf(stderr, "the model made %d top rows, not %d\n", rows, kProjects);
        return 1;
    }

    // 2. One region of 200 devices.
    TreeBuilder big;
    ZorvaProject* project = big.project("p", 1, 1);
    ZorvaRegion* region = big.region("r", project, 1, 1);
    for (int d = 0; d < kBigRegionDevices; ++d) {
        const std::string id = "dev" + std::to_string(d);
        big.device(region, id, 3, 1, {{1, "S" + id, "N" + id}});
    }
    // The region counts as not loaded while setTopNodes lays out the tree, and as loaded from then
    // on, which is the state in which the timed updateNode calls find it.
    region->HasLoaded = 0;
    ZorvaDeviceTreeModel model;
    model.setTopNodes(big.context.GetChildProjects(), true);
    region->HasLoaded = 1;
    // Fetched once and used in every turn, so the measurement relies on updateNode keeping the
    // region's own item and changing only the rows beneath it.
    QStandardItem* regionItem = model.itemFromIndex(model.findRegionIndex("r"));
    if (regionItem == nullptr) {
        std::fprintf(stderr, "no region row\n");
        return 1;
    }
    QStandardItemModel plain;
    // The plain region also sits under a project inside a model, so its appends pay for the same
    // kind of row insertion. The model owns it once it is appended.
    QStandardItem* plainParent = plainRegion("r", 1);
    plain.appendRow(plainProject(1));
    plain.item(0)->appendRow(plainParent);
    // -1 cannot be a real row count, so it cannot pass for a result.
    int regionRows = -1;
    const bench::Fastest node = bench::fastestInTurn(
        kRuns,
        [&] {
            // Empties the region before the timer starts. Without this, turns after the first
            // would time an update of 200 rows already there instead of their creation.
            regionItem->removeRows(0, regionItem->rowCount());
            QElapsedTimer timer;
            timer.start();
            {
                ZorvaDeviceTreeLock lock(&big.context);
                model.updateNode(region, false);
            }
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            regionRows = regionItem->rowCount();
            return ms;
        },
        [&] {
            // The same reset for the plain side, also untimed; removing the rows deletes their
            // items.
            plainParent->removeRows(0, plainParent->rowCount());
            QElapsedTimer timer;
            timer.start();
            for (int d = 0; d < kBigRegionDevices; ++d) {
                // Gives dev0 to dev199, the same ids as in the big tree.
                plainParent->appendRow(plainDevice("dev" + QString::number(d)));
            }
            return static_cast<double>(timer.nsecsElapsed()) / 1e6;
        });
    if (regionRows != kBigRegionDevices) {
        std::fprintf(stderr, "the region has %d rows\n", regionRows);
        return 1;
    }
    const double oursNode = node.ours;
    const double plainNode = node.peer;

    // The column widths are those of printRow, so the headings stand above their numbers.
    std::printf("\n%-34s %10s %10s %8s\n", "fastest of 7 turns", "ours ms", "plain ms", "ratio");
    printRow("setTopNodes 20x50x20 devices", oursTop, plainTop);
    printRow("updateNode region of 200 devices", oursNode, plainNode);
    return 0;
}
