// The scanned-device row painter: check boxes that follow the enabled role, the add button and
// its click, the bind results it draws, and the clicks that toggle a row.
#include "ui/setting/settingscanningdevicedelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/qt_screenshots.h"
#include "tests/ui/client_resources.h"
#include "ui/setting/settingdevicetreemodel.h"

namespace {

using Model = SettingDeviceTreeModel;

class ScanningDelegateTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        initClientResources();
        initClientTranslations();
    }

    void SetUp() override {
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral("ZorvaUtility_zh.qm"),
                                     QStringLiteral(":/ZorvaUtility"), QString(), QString()));
        QCoreApplication::installTranslator(translator.get());
        view = std::make_unique<QTreeView>();
        view->setRootIsDecorated(false);
        view->setMouseTracking(true);
        model = new Model(view.get());
        model->setColumnCount(6);
        for (int row = 0; row < 3; ++row) {
            model->setCellData(row, 0, Model::kRoleEnabled, true);
            model->setCellData(row, 5, Model::kRoleEnabled, true);
            model->setCellText(row, 1, QString::number(row + 1));
        }
        view->setModel(model);
        delegate = new SettingScanningDeviceDelegate(view.get());
        view->setItemDelegate(delegate);
        for (int column = 0; column < 6; ++column) {
            view->setColumnWidth(column, 100);
        }
        view->resize(700, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // One cell painted alone into a white image of the cell's size.
    QImage paintCell(int row, int column) {
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.rect = QRect(0, 0, 100, 40);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate->paint(&painter, option, model->index(row, column));
        return image;
    }

    QPoint cellPoint(int row, int column, int dx) {
        const QRect rect = view->visualRect(model->index(row, column));
        return QPoint(rect.left() + dx, rect.center().y());
    }

    void TearDown() override { QCoreApplication::removeTranslator(translator.get()); }

    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<QTreeView> view;
    Model* model = nullptr;
    SettingScanningDeviceDelegate* delegate = nullptr;
};

// A disabled box is drawn off even when the row's checked role is set.
TEST_F(ScanningDelegateTest, DisabledBoxDrawsOff) {
    model->setCellData(0, 0, Model::kRoleChecked, false);
    const QImage enabledOff = paintCell(0, 0);
    model->setCellData(0, 0, Model::kRoleChecked, true);
    const QImage enabledOn = paintCell(0, 0);
    EXPECT_NE(enabledOn, enabledOff);
    model->setCellData(0, 0, Model::kRoleEnabled, false);
    const QImage disabledOn = paintCell(0, 0);
    model->setCellData(0, 0, Model::kRoleChecked, false);
    const QImage disabledOff = paintCell(0, 0);
    EXPECT_EQ(disabledOn, disabledOff);
    EXPECT_NE(disabledOn, enabledOn);
}

// A release anywhere in an enabled column-0 cell toggles the row; a disabled cell ignores it.
TEST_F(ScanningDelegateTest, ReleaseInColumnZeroToggles) {
    QSignalSpy clicks(delegate, &SettingScanningDeviceDelegate::signalCheckboxClick);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellPoint(1, 0, 80));
    EXPECT_TRUE(model->cellData(1, 0, Model::kRoleChecked).toBool());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellPoint(1, 0, 3));
    EXPECT_FALSE(model->cellData(1, 0, Model::kRoleChecked).toBool());
    model->setCellData(2, 0, Model::kRoleEnabled, false);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellPoint(2, 0, 20));
    EXPECT_FALSE(model->cellData(2, 0, Model::kRoleChecked).toBool());
    EXPECT_EQ(clicks.count(), 2);
}

// Enabled column 5 paints a 35-px "添加" in #33A0FF; a click on it asks for that row, a click
// beside it does not.
TEST_F(ScanningDelegateTest, AddButtonPaintsAndClicks) {
    view->viewport()->repaint();
    const QRect button = delegate->addButtonRect(model->index(2, 5));
    const QRect cell = view->visualRect(model->index(2, 5));
    ASSERT_FALSE(button.isEmpty());
    EXPECT_EQ(button.width(), SettingScanningDeviceDelegate::kButtonWidth);
    EXPECT_EQ(button.topLeft(), cell.topLeft());
    EXPECT_EQ(button.height(), cell.height());
    EXPECT_EQ(delegate->addButtonText(model->index(2, 5)), "添加");
    EXPECT_TRUE(delegate->addButtonRect(model->index(2, 4)).isEmpty());

    const QImage image = paintCell(0, 5);
    testenv::saveShot(image, "add-button");
    const QColor blue("#33A0FF");
    EXPECT_GT(testenv::colorShare(image, QRect(0, 0, 35, 40), blue, 60), 0.0);
    EXPECT_EQ(testenv::colorShare(image, QRect(40, 0, 60, 39), blue, 60), 0.0);

    QSignalSpy adds(delegate, &SettingScanningDeviceDelegate::signalBtnAddClick);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellPoint(2, 5, 60));
    EXPECT_EQ(adds.count(), 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellPoint(2, 5, 15));
    ASSERT_EQ(adds.count(), 1);
    EXPECT_EQ(adds.at(0).at(0).toInt(), 2);
}

// A bound row: a failure draws the warning icon and its text at (+28, mid + 4), a success the
// success icon and "success"; no button is painted and clicks do nothing.
TEST_F(ScanningDelegateTest, BindResults) {
    model->setCellData(0, 5, Model::kRoleEnabled, false);
    model->setCellData(0, 5, Model::kRoleResultText, "bad password");
    model->setCellData(1, 5, Model::kRoleEnabled, false);
    const QImage failed = paintCell(0, 5);
    const QImage succeeded = paintCell(1, 5);
    testenv::saveShot(failed, "failed");
    testenv::saveShot(succeeded, "succeeded");

    const QPixmap warning(":/ZorvaUtility/Resources/Msg/Warning.png");
    const QPixmap success(":/ZorvaUtility/Resources/Msg/Suc.png");
    ASSERT_FALSE(warning.isNull());
    ASSERT_FALSE(success.isNull());
    for (auto [image, icon] : {std::pair{failed, warning}, std::pair{succeeded, success}}) {
        QImage expected(image.size(), QImage::Format_ARGB32);
        expected.fill(Qt::white);
        QPainter painter(&expected);
        painter.drawPixmap(0, 20 - icon.height() / 2, icon);
        painter.end();
        const QRect iconRect(0, 20 - icon.height() / 2, icon.width(), icon.height());
        // Pixel by pixel with a small tolerance: the icon's palette colours may be blended
        // through another path than the reference's.
        int same = 0;
        for (int y = iconRect.top(); y <= iconRect.bottom(); ++y) {
            for (int x = iconRect.left(); x <= iconRect.right(); ++x) {
                same += testenv::colorNear(testenv::colorAt(image, {x, y}),
                                           testenv::colorAt(expected, {x, y}), 24)
                            ? 1
                            : 0;
            }
        }
        EXPECT_GE(same, iconRect.width() * iconRect.height() * 9 / 10);
        // The other icon is not the one drawn.
        EXPECT_NE(
            icon.toImage().pixel(8, 8),
            (icon.cacheKey() == warning.cacheKey() ? success : warning).toImage().pixel(8, 8));
    }
    // Each text as the painter draws it at the documented point.
    for (auto [image, text] :
         {std::pair{failed, QString("bad password")}, std::pair{succeeded, QString("success")}}) {
        QImage expected(image.size(), QImage::Format_ARGB32);
        expected.fill(Qt::white);
        QPainter painter(&expected);
        painter.drawText(QPoint(28, 24), text);
        painter.end();
        const QRect textRect(28, 0, 72, 39);
        EXPECT_EQ(image.copy(textRect), expected.copy(textRect)) << text.toStdString();
    }
    QSignalSpy adds(delegate, &SettingScanningDeviceDelegate::signalBtnAddClick);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellPoint(0, 5, 15));
    EXPECT_EQ(adds.count(), 0);
}

}  // namespace
