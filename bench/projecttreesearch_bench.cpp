// The project tree's search on 2 000 projects over five levels (6 roots, 4 children each down to
// the fifth level, cut at 2 000), offscreen, beside the toolkit's own way of doing the same: a
// QSortFilterProxyModel with recursive filtering on the name role over the same tree model,
// whose rows are then all visited (the proxy filters lazily; the search fill builds its whole
// result). Both start from no search, and both times include visiting every row of the result,
// as the view does. Keywords: a rare one, one that a seventh of the names hold, and one that
// every name holds. The two sides run in turn, several rounds each, and the fastest of each and
// their ratio (ours / toolkit) are printed.
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/devicetree/zorvaprojecttreemodel.h"
#include "bench_ratio.h"
#include "bench_turns.h"

namespace {

constexpr int kProjects = 2000;
constexpr int kRoots = 6;
constexpr int kChildren = 4;
constexpr int kLevels = 5;
constexpr int kRuns = 9;

const char* const kWords[] = {"North", "Harbour", "Cabin", "Depot", "Plaza", "Tower", "Mill"};

// The cache's tree, breadth first, every node loaded.
void buildCache(ZorvaProjectListCache* cache) {
    std::vector<ZorvaProject*> level;
    int made = 0;
    auto make = [&](ZorvaProject* parent, int order) {
        auto* node = new ZorvaProject();
        std::snprintf(node->ProjectID, sizeof(node->ProjectID), "%d", 100000 + made);
        std::snprintf(node->ProjectName, sizeof(node->ProjectName), "%s %d", kWords[made % 7],
                      made);
        node->ProjectOrder = order;
        node->ProjectLv = parent == nullptr ? 1 : parent->ProjectLv + 1;
        node->HasLoaded = 1;
        node->HasChildren = node->ProjectLv < kLevels ? 1 : 0;
        cache->AddProject(node, parent, 1);
        ++made;
        return node;
    };
    for (int r = 0; r < kRoots; ++r) {
        level.push_back(make(nullptr, r + 1));
    }
    for (int depth = 2; depth <= kLevels && made < kProjects; ++depth) {
        std::vector<ZorvaProject*> next;
        for (ZorvaProject* parent : level) {
            for (int c = 0; c < kChildren && made < kProjects; ++c) {
                next.push_back(make(parent, c + 1));
            }
        }
        level.swap(next);
    }
}

int visitAll(const QAbstractItemModel& model, const QModelIndex& parent) {
    int count = 0;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        count += 1 + visitAll(model, model.index(row, 0, parent));
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ZorvaProjectListCache cache;
    buildCache(&cache);
    ZorvaProjectTreeModel tree;
    cache.Lock();
    tree.setProjects(cache.GetProjects());
    std::vector<std::string> ids;
    cache.Unlock();
    cache.GetAllProjectIDs(&ids);
    cache.Lock();
    for (int pass = 0; pass < kLevels; ++pass) {
        for (const std::string& id : ids) {
            tree.updateProjectNode(cache.FindProject(id.c_str(), 0));
        }
    }
    cache.Unlock();
    std::printf("tree: %zu projects, %d rows in the model\n", ids.size(),
                visitAll(tree, QModelIndex()));

    struct Keyword {
        const char* label;
        const char* text;
    };
    const Keyword keywords[] = {{"rare", "1234"}, {"seventh", "ab"}, {"every", " "}};
    ZorvaProjectTreeModel search;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&tree);
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterRole(kProjectTreeName);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    for (const Keyword& k : keywords) {
        const QString text = QString::fromLatin1(k.text);
        int ours = 0;
        int theirs = 0;
        const bench::Fastest fastest = bench::fastestInTurn(
            kRuns,
            [&] {
                // From no search, as the proxy starts from no filter.
                ZorvaProjectTreeModel::fillSearchModel(&search, &tree, QString());
                QElapsedTimer timer;
                timer.start();
                ZorvaProjectTreeModel::fillSearchModel(&search, &tree, text);
                ours = visitAll(search, QModelIndex());
                return timer.nsecsElapsed() / 1e6;
            },
            [&] {
                QElapsedTimer timer;
                timer.start();
                proxy.setFilterFixedString(text);
                theirs = visitAll(proxy, QModelIndex());
                const double ms = timer.nsecsElapsed() / 1e6;
                proxy.setFilterFixedString(QString());
                return ms;
            });
        std::printf("keyword %-8s \"%s\": fill %.3f ms (%d rows), proxy %.3f ms (%d rows)\n",
                    k.label, k.text, fastest.ours, ours, fastest.peer, theirs);
        // The proxy does less: it keeps index mappings into the source model, while the search
        // fill builds a result tree of its own (a node per hit and per ancestor on its path,
        // each holding its project's data), so the goal allows it twice the proxy's time.
        bench::printRatioOf(
            {bench::measureName("projecttreesearch_", std::string(k.label) + " fill"),
             bench::Kind::Ratio, 2.0, false, std::nullopt},
            fastest.ours, fastest.peer);
    }
    return 0;
}
