// The flat table models shown in tree views (the kit's check-box table, the settings device
// list, the cloud-storage tiles, the download list): a row has no children, so a view's
// expand-all ('*') and arrow keys end at once and the view still shows the rows alone.
#include <QApplication>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/kxbasetreemodel.h"
#include "ui/playback/playbackcloudstoragemodel.h"
#include "ui/playback/zorvavideodownloadmodel.h"
#include "ui/setting/settingdevicetreemodel.h"

namespace {

struct FlatModel {
    std::string name;
    // Makes the model with the view as its parent and fills three rows of two columns.
    std::function<QAbstractItemModel*(QTreeView*)> make;
};

template <typename Model>
FlatModel flat(const char* name, bool (Model::*write)(int, int, int, const QVariant&)) {
    return {name, [write](QTreeView* view) {
                auto* model = new Model(view);
                model->setColumnCount(2);
                for (int row = 0; row < 3; ++row) {
                    for (int column = 0; column < 2; ++column) {
                        (model->*write)(row, column, Qt::DisplayRole,
                                        QStringLiteral("r%1c%2").arg(row).arg(column));
                    }
                }
                return model;
            }};
}

TEST(FlatTreeModelsTest, RowsHaveNoChildrenAndExpandAllEnds) {
    // Down then '*' on each model's view, as in the message centre: no row reports a child,
    // and the view shows the table's three rows and nothing else.
    const std::vector<FlatModel> models = {
        flat<KXBaseTreeModel>("KXBaseTreeModel", &KXBaseTreeModel::setCellData),
        flat<SettingDeviceTreeModel>("SettingDeviceTreeModel",
                                     &SettingDeviceTreeModel::setCellData),
        flat<PlaybackCloudStorageModel>("PlaybackCloudStorageModel",
                                        &PlaybackCloudStorageModel::setItemData),
        flat<ZorvaVideoDownloadModel>("ZorvaVideoDownloadModel",
                                      &ZorvaVideoDownloadModel::setCellData),
    };
    for (const FlatModel& entry : models) {
        SCOPED_TRACE(entry.name);
        QTreeView view;
        view.setRootIsDecorated(false);
        QAbstractItemModel* model = entry.make(&view);
        view.setModel(model);
        view.resize(300, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_EQ(model->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            // A view that found children here would walk the whole table again below the row,
            // and again below each of those: '*' would never end.
            ASSERT_EQ(model->rowCount(model->index(row, 0)), 0) << "row " << row;
            ASSERT_FALSE(model->hasChildren(model->index(row, 0))) << "row " << row;
        }
        view.setFocus();
        view.setCurrentIndex(model->index(0, 0));
        QTest::keyClick(&view, Qt::Key_Down);
        EXPECT_EQ(view.currentIndex().row(), 1);
        QTest::keyClick(&view, Qt::Key_Asterisk);
        QTest::keyClick(&view, Qt::Key_Right);
        QApplication::processEvents();
        // The view still shows the three rows and nothing between or below them.
        std::vector<int> shown;
        for (QModelIndex at = model->index(0, 0); at.isValid() && shown.size() < 10;
             at = view.indexBelow(at)) {
            shown.push_back(at.row());
        }
        EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(model->rowCount(), 3);
        EXPECT_EQ(view.currentIndex().row(), 1);
    }
}

}  // namespace
