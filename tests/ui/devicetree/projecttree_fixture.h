#pragma once

// The project tree's tests over the recording stand-in of the application API: fixture caches of
// the core's own project cache and nodes, the compiled UI texts, and the device manager's signals
// to drive the loads as the manager would.
// The core's headers come before Qt's: Qt's "slots" macro would rename a field of them.
#include "core/store/zorvaproject.h"
#include "core/store/zorvaprojectlistcache.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStandardItem>
#include <QTranslator>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/appapidouble.h"
#include "support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/devicetree/zorvadevicemanager.h"
#include "ui/devicetree/zorvaprojecttreedelegate.h"
#include "ui/devicetree/zorvaprojecttreemodel.h"
#include "ui/devicetree/zorvaprojecttreeview.h"
#include "ui/devicetree/zorvaprojecttreewidget.h"

namespace projecttreetest {

// The node-type bits of a project-list load's messages.
constexpr int kRootBit = 0x1;
constexpr int kAskedBit = 0x2;
constexpr int kPathBit = 0x4;
constexpr int kOtherBit = 0x8;

// A project cache filled the way the core's loaders fill it: roots and children recorded by
// AddProject, which takes each node over.
struct ProjectTreeBuilder {
    ZorvaProjectListCache cache;

    // A project named "<id>" unless given, under the parent (a root for null), at that order;
    // its level follows the parent's. Loaded and with children as the flags say.
    ZorvaProject* add(const std::string& id, ZorvaProject* parent, int order, bool hasChildren,
                      bool loaded, const std::string& name = std::string()) {
        auto* node = new ZorvaProject();
        std::snprintf(node->ProjectID, sizeof(node->ProjectID), "%s", id.c_str());
        std::snprintf(node->ProjectName, sizeof(node->ProjectName), "%s",
                      (name.empty() ? id : name).c_str());
        node->ProjectOrder = order;
        node->ProjectLv = parent == nullptr ? 1 : parent->ProjectLv + 1;
        node->HasChildren = hasChildren ? 1 : 0;
        node->HasLoaded = loaded ? 1 : 0;
        EXPECT_EQ(cache.AddProject(node, parent, 1), 0);
        return node;
    }
    ZorvaProject* root(const std::string& id, int order, const std::string& name = std::string(),
                       bool hasChildren = true, bool loaded = true) {
        return add(id, nullptr, order, hasChildren, loaded, name);
    }
    // A chain of `depth` projects "<prefix>1" > "<prefix>2" > ..., each loaded, the last one
    // without children; the deepest node.
    ZorvaProject* chain(const std::string& prefix, int depth, int rootOrder = 1) {
        ZorvaProject* node = nullptr;
        for (int level = 1; level <= depth; ++level) {
            node = add(prefix + std::to_string(level), node, level == 1 ? rootOrder : 1,
                       level < depth, true);
        }
        return node;
    }
};

inline uitest::AppApiDouble& api() {
    return uitest::AppApiDouble::instance();
}

inline ZorvaDeviceManager* manager() {
    return ZorvaAppGlobals::instance()->deviceManager();
}

// The ids of the items with a role set, in the tree's order.
inline QStringList idsWith(const QStandardItemModel& model, int role) {
    QStringList ids;
    if (model.rowCount() == 0) {
        return ids;
    }
    for (const QModelIndex& index :
         model.match(model.index(0, 0), role, true, -1, Qt::MatchExactly | Qt::MatchRecursive)) {
        ids << index.data(kProjectTreeId).toString();
    }
    return ids;
}

// The ids under an item (or the top rows), in row order.
inline QStringList childIds(const QStandardItemModel& model,
                            const QModelIndex& parent = QModelIndex()) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        ids << model.index(row, 0, parent).data(kProjectTreeId).toString();
    }
    return ids;
}

class ProjectTreeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr || *globals->appContext() == nullptr) {
            globals->init();
        }
    }
    void SetUp() override {
        api().reset();
        api().coreObjects().projectList = &tree.cache;
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
    }
    void TearDown() override {
        QCoreApplication::removeTranslator(translator.get());
        api().reset();
    }

    void storePath(const std::string& path) {
        api().coreObjects().projectPathStored = true;
        api().coreObjects().projectPath = path;
    }

    ProjectTreeBuilder tree;
    std::unique_ptr<QTranslator> translator;
};

}  // namespace projecttreetest
