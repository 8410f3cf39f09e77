// The enterprise and project picker on an X server with a window manager, over the stand-in of
// the application API and a test-owned account context: the list's pages, the current
// enterprise, the card pictures and their downloads, the card painting, card clicks, Save and
// the server's answer, the search, moving and closing, and a screenshot of each state.
#include "devicetree/projecttree_fixture.h"
#include "comm/server/kxwzorvarecords.h"
#include "core/app/zorvaaccountcontext.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWindow>
#include <cstring>
#include <vector>

#include "support/toasts.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/app/zorvacloudplatform.h"
#include "ui/devicetree/zorvaenterpriseitemdelegate.h"
#include "ui/devicetree/zorvaselectenterpriseprojectdialog.h"
#include "ui/kit/kxloadingbutton.h"
#include "ui/kit/kxqteventbus.h"

namespace {

using projecttreetest::api;
using projecttreetest::kOtherBit;
using projecttreetest::kRootBit;
using projecttreetest::manager;
using Dialog = ZorvaSelectEnterpriseProjectDialog;

const QString kBase = QStringLiteral("http://127.0.0.1:9/platform");
const QColor kPictureColor(0x20, 0xA0, 0x40);

struct Enterprise {
    int id;
    const char* code;
    const char* name;
    const char* picture;
    int owner;
};

// The calls of these functions, in order, as "function(arguments)" without the common prefix.
std::vector<std::string> callsOf(const std::vector<std::string>& functions) {
    std::vector<std::string> out;
    for (const uitest::ApiCall& call : api().calls()) {
        for (const std::string& f : functions) {
            if (call.function == f) {
                std::string text = call.function.substr(8) + "(";
                for (size_t i = 0; i < call.arguments.size(); ++i) {
                    text += (i == 0 ? "" : ",") + call.arguments[i];
                }
                // The project load's argument is the running load's id, not ours to check.
                out.push_back(call.function == "ZorvaAppLoadProjects" ? "LoadProjects()"
                                                                      : text + ")");
            }
        }
    }
    return out;
}

const std::vector<std::string> kEnterpriseCalls = {
    "ZorvaAppSetCurrentEnterprise", "ZorvaAppSetCurrentEnterpriseID",
    "ZorvaAppSetCurrentEnterpriseName", "ZorvaAppLoadProjects"};
const std::vector<std::string> kSaveCalls = {
    "ZorvaAppSetCurrentEnterpriseID",      "ZorvaAppSetCurrentEnterpriseName",
    "ZorvaAppSetCurrentProjectPermission", "ZorvaAppSetCurrentProjectID",
    "ZorvaAppSetCurrentProjectName",       "ZorvaAppSetCurrentProjectPath"};

class EnterprisePickerTest : public projecttreetest::ProjectTreeTest {
protected:
    void SetUp() override {
        ProjectTreeTest::SetUp();
        uidrive::xdotool({"mousemove", "1", "1"});
        api().coreObjects().account = &account;
        ZorvaSetCloudPlatformUrlForTest(&kBase);
        ZorvaProject* a = tree.root("a", 1, "Alpha");
        tree.add("a1", a, 1, false, true, "Alpha one");
        tree.add("a2", a, 2, false, true, "Alpha two");
        tree.root("b", 2, "Bravo", false);
        storePath("a,a1");
        api().coreObjects().projectIdStored = true;
        api().coreObjects().projectId = "a1";
        picture = QDir::homePath() + QStringLiteral("/pictures/green.png");
        QDir().mkpath(QDir::homePath() + QStringLiteral("/pictures"));
        QImage green(144, 108, QImage::Format_RGB32);
        green.fill(kPictureColor);
        ASSERT_TRUE(green.save(picture, "PNG"));
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        host->move(40, 40);
        host->show();
    }
    void TearDown() override {
        dialog.reset();
        host.reset();
        uitest::dropToasts();
        ZorvaSetCloudPlatformUrlForTest(nullptr);
        ProjectTreeTest::TearDown();
    }

    void setEnterprises(const std::vector<Enterprise>& list) {
        account.Lock();
        KXArrayList<KXWZorvaEnterprise_s>* entries = account.GetEnterpriseList();
        entries->Clear();
        for (const Enterprise& e : list) {
            auto* entry = new KXWZorvaEnterprise_s();
            entry->iEnterpriseId = e.id;
            std::snprintf(entry->szEnterpriseCode, sizeof(entry->szEnterpriseCode), "%s", e.code);
            std::snprintf(entry->szEnterpriseName, sizeof(entry->szEnterpriseName), "%s", e.name);
            std::snprintf(entry->szPictureUrl, sizeof(entry->szPictureUrl), "%s", e.picture);
            entry->iOwner = e.owner;
            entries->Add(entry);
        }
        account.Unlock();
    }
    void storeEnterprise(int id) {
        api().coreObjects().enterpriseIdStored = true;
        api().coreObjects().enterpriseId = id;
    }
    void twoEnterprises() {
        setEnterprises(
            {{7, "east", "East Works", "/p/e.png", 0}, {9, "west", "West Yard", "/p/w.png", 1}});
    }
    void showDialog() {
        if (!dialog) {
            dialog = std::make_unique<Dialog>(host.get());
        }
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    void answerList(int code) {
        emit manager()->signalGetEnterpriseList(0, code, 0, 0);
        QApplication::processEvents();
    }
    void answerProjects() {
        emit manager()->signalLoadProject(QStringLiteral("root"), 0, kRootBit, 0);
        emit manager()->signalLoadProject(QStringLiteral("a"), 0, kOtherBit, 0);
        emit manager()->signalLoadProjectStop(true);
        dialog->projectTree()->treeView()->expandAll();
        QApplication::processEvents();
    }
    // Shown, the list answered and the projects loaded; the calls forgotten.
    void openWithList() {
        twoEnterprises();
        api().coreObjects().cachedDownloads[(kBase + "/p/e.png").toStdString()] =
            picture.toStdString();
        storeEnterprise(9);
        showDialog();
        answerList(0);
        answerProjects();
        api().clearCalls();
    }
    QStandardItemModel* model() { return dialog->enterpriseModel(); }
    QVariant role(int row, int r) { return model()->index(row, 0).data(r); }
    QImage shot(const QString& tag) {
        QApplication::processEvents();
        const QImage image = testenv::grabScreen().copy(
            QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->frameGeometry().size()));
        EXPECT_FALSE(testenv::saveShot(image, tag).isEmpty());
        return image;
    }
    bool pump(const std::function<bool()>& done) {
        return uidrive::waitUntil([&] {
            QApplication::processEvents();
            return done();
        });
    }
    // Posts a marker after the messages posted so far and waits until the bus handed it to the
    // GUI thread: the dialog's slots have seen every earlier message by then.
    bool drained(uint32_t marker) {
        bool seen = false;
        QMetaObject::Connection connection = QObject::connect(
            ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse,
            dialog.get(), [&](int id, int, int, long long) {
                seen = seen || static_cast<uint32_t>(id) == marker;
            });
        api().postResult(marker, 0, 0, 0);
        const bool done = pump([&] { return seen; });
        QObject::disconnect(connection);
        return done;
    }

    ZorvaAccountContext account;
    QString picture;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<Dialog> dialog;
};

TEST_F(EnterprisePickerTest, EachShowLoadsTheListAndTheResultChoosesThePage) {
    // A show asks for the list and shows the loading page with the refresh button spinning;
    // the answer shows the failure page, the empty page with "企业（0）", or the cards with
    // "企业（2）"; each further show or retry asks again.
    struct Case {
        const char* tag;
        int code;
        std::vector<Enterprise> list;
        int page;
        const char* header;
        bool refreshEnabled;
    };
    const std::vector<Case> cases = {
        {"failed", -3, {}, Dialog::kFailedPage, "企业", true},
        {"empty", 0, {}, Dialog::kEmptyPage, "企业（0）", true},
        {"two",
         0,
         {{7, "east", "East Works", "", 0}, {9, "west", "West Yard", "", 1}},
         Dialog::kEnterpriseTreePage,
         "企业（2）",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        dialog.reset();
        api().clearCalls();
        setEnterprises(c.list);
        showDialog();
        EXPECT_EQ(api().callsOf("ZorvaAppGetEnterpriseList").size(), 1u);
        EXPECT_EQ(dialog->leftStack()->currentIndex(), Dialog::kLoadingPage);
        EXPECT_TRUE(dialog->refreshButton()->isLoading());
        EXPECT_FALSE(dialog->refreshButton()->isEnabled());
        if (std::strcmp(c.tag, "failed") == 0) {
            shot(QStringLiteral("enterprise-loading"));
        }
        answerList(c.code);
        EXPECT_EQ(dialog->leftStack()->currentIndex(), c.page);
        EXPECT_EQ(dialog->enterpriseLabel()->text(), QString::fromUtf8(c.header));
        EXPECT_EQ(dialog->refreshButton()->isEnabled(), c.refreshEnabled);
        EXPECT_EQ(model()->rowCount(), static_cast<int>(c.list.size()));
        if (c.page != Dialog::kEnterpriseTreePage) {
            shot(QStringLiteral("enterprise-") + QLatin1String(c.tag));
        }
    }
    // The failure page's retry asks again and starts over at the loading page.
    dialog->hide();
    showDialog();
    answerList(-1);
    api().clearCalls();
    QTest::mouseClick(dialog->retryButton(), Qt::LeftButton);
    EXPECT_EQ(api().callsOf("ZorvaAppGetEnterpriseList").size(), 1u);
    EXPECT_EQ(dialog->leftStack()->currentIndex(), Dialog::kLoadingPage);
}

TEST_F(EnterprisePickerTest, TheStoredEnterpriseOrElseTheFirstBecomesCurrent) {
    // The stored id picks its row; an id not in the list picks row 0. Either is made current
    // without being stored, its name is stored and its projects load.
    struct Case {
        int stored;
        int row;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {42,
         0,
         {"SetCurrentEnterprise(7,0)", "SetCurrentEnterpriseName(East Works)", "LoadProjects()"}},
        {9,
         1,
         {"SetCurrentEnterprise(9,0)", "SetCurrentEnterpriseName(West Yard)", "LoadProjects()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        dialog.reset();
        twoEnterprises();
        storeEnterprise(c.stored);
        showDialog();
        api().clearCalls();
        answerList(0);
        EXPECT_EQ(dialog->enterpriseView()->currentIndex().row(), c.row);
        EXPECT_EQ(callsOf(kEnterpriseCalls), c.calls);
        EXPECT_EQ(api().coreObjects().enterpriseId, c.stored) << "not stored by the list";
    }
}

TEST_F(EnterprisePickerTest, PicturesComeFromTheCacheOrADownloadMatchedByEnterprise) {
    // A cached picture is shown at once; an uncached one is downloaded and mapped. A finished
    // download gives the path to every card with that URL; a failed one changes nothing; after
    // a refresh, a result of the old list changes no card.
    setEnterprises({{1, "c", "Cached", "/p/c.png", 1},
                    {2, "s1", "Shared one", "/p/s.png", 1},
                    {3, "s2", "Shared two", "/p/s.png", 1}});
    api().coreObjects().cachedDownloads[(kBase + "/p/c.png").toStdString()] = picture.toStdString();
    showDialog();
    answerList(0);
    EXPECT_EQ(role(0, kEnterpriseThumb).toString(), picture);
    EXPECT_FALSE(role(0, kEnterpriseThumbUrl).isValid());
    const std::vector<uitest::ApiCall> downloads = api().callsOf("ZorvaAppDownloadFile");
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].arguments,
              (std::vector<std::string>{(kBase + "/p/s.png").toStdString(), "(null)"}));
    ASSERT_EQ(dialog->thumbRequests().size(), 2);
    const int first = dialog->thumbRequests().firstKey();
    EXPECT_EQ(role(1, kEnterpriseThumbUrl).toString(), kBase + "/p/s.png");
    EXPECT_FALSE(role(1, kEnterpriseThumb).isValid());

    // A failure (status 6) leaves both cards without a picture, even with the file present.
    api().coreObjects().cachedDownloads[(kBase + "/p/s.png").toStdString()] = picture.toStdString();
    api().postResult(static_cast<uint32_t>(first), 6, 0, 0);
    ASSERT_TRUE(drained(0x7F000001u));
    EXPECT_FALSE(role(1, kEnterpriseThumb).isValid());
    EXPECT_FALSE(role(2, kEnterpriseThumb).isValid());

    api().postResult(static_cast<uint32_t>(first), 5, 0, 0);
    ASSERT_TRUE(pump([&] { return role(2, kEnterpriseThumb).isValid(); }));
    EXPECT_EQ(role(1, kEnterpriseThumb).toString(), picture);
    EXPECT_EQ(role(2, kEnterpriseThumb).toString(), picture);

    // A refresh rebuilds the list: the picture is not cached now, so new downloads start. The
    // old list's result must not touch the new cards.
    api().coreObjects().cachedDownloads.clear();
    const int old = dialog->thumbRequests().lastKey();
    dialog->slotBtnRefresh();
    EXPECT_TRUE(dialog->thumbRequests().isEmpty());
    answerList(0);
    EXPECT_FALSE(dialog->thumbRequests().contains(old));
    api().coreObjects().cachedDownloads[(kBase + "/p/s.png").toStdString()] = picture.toStdString();
    dialog->slotGetThumbResult(old, 5, 0, 0);
    for (int row = 0; row < model()->rowCount(); ++row) {
        EXPECT_FALSE(role(row, kEnterpriseThumb).isValid()) << row;
    }
}

TEST_F(EnterprisePickerTest, NoPlatformAddressNoDownload) {
    // Without the platform's address no picture is looked up or fetched.
    const QString none;
    ZorvaSetCloudPlatformUrlForTest(&none);
    twoEnterprises();
    showDialog();
    answerList(0);
    EXPECT_TRUE(api().callsOf("ZorvaAppDownloadFile").empty());
    EXPECT_TRUE(api().callsOf("ZorvaAppGetDownloadedFilePath").empty());
    EXPECT_EQ(model()->rowCount(), 2);
}

TEST_F(EnterprisePickerTest, CardPainting) {
    // A card paints the picture 72x54 at (16, 13), the owner's badge 16x16 at (18, 49), the
    // name elided to 128 px, "域名:" with the code in #666666, and when selected a #E5F3FF card
    // with a #1785E6 outline 8 px inside the item.
    QStandardItemModel cards;
    auto* item = new QStandardItem();
    const QString longName = QStringLiteral("A very long enterprise name that cannot fit at all");
    item->setData(longName, kEnterpriseName);
    item->setData(QStringLiteral("dom"), kEnterpriseCode);
    item->setData(picture, kEnterpriseThumb);
    item->setData(true, kEnterpriseOwner);
    cards.appendRow(item);
    ZorvaEnterpriseItemDelegate delegate;
    const QPoint at(10, 20);
    QImage image(260, 120, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(at, QSize(240, 80));
    option.state = QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_HasFocus;
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, cards.index(0, 0));
    }
    testenv::saveShot(image, QStringLiteral("enterprise-card"));
    // The picture fills its box but for the badge's corner.
    EXPECT_GT(
        testenv::colorShare(image, QRect(at + QPoint(16, 13), QSize(72, 36)), kPictureColor, 10),
        0.97);
    EXPECT_LT(
        testenv::colorShare(image, QRect(at + QPoint(15, 13), QSize(1, 54)), kPictureColor, 10),
        0.1);
    EXPECT_LT(
        testenv::colorShare(image, QRect(at + QPoint(18, 49), QSize(16, 16)), kPictureColor, 10),
        0.9);
    EXPECT_GT(
        testenv::colorShare(image, QRect(at + QPoint(40, 55), QSize(40, 10)), kPictureColor, 10),
        0.97);
    // The selected card: fill inside, outline on the inset edge, nothing outside it.
    EXPECT_TRUE(testenv::hasColorAt(image, at + QPoint(12, 60), QColor("#E5F3FF"), 6));
    EXPECT_TRUE(testenv::hasColorAt(image, at + QPoint(120, 8), QColor("#1785E6"), 12));
    EXPECT_TRUE(testenv::hasColorAt(image, at + QPoint(120, 71), QColor("#1785E6"), 12));
    EXPECT_TRUE(testenv::hasColorAt(image, at + QPoint(8, 40), QColor("#1785E6"), 12));
    EXPECT_TRUE(testenv::hasColorAt(image, at + QPoint(120, 7), Qt::white, 6));
    EXPECT_TRUE(testenv::hasColorAt(image, at + QPoint(120, 72), Qt::white, 6));
    // Name and domain.
    const QString elided = ZorvaEnterpriseItemDelegate::elidedName(longName);
    EXPECT_NE(elided, longName);
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
    QFont font;
    font.setPixelSize(12);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(elided), 128);
    const QRect nameBox(at + QPoint(96, 12), QSize(128, 16));
    EXPECT_GT(testenv::colorShare(image, nameBox, QColor("#333333"), 60), 0.02);
    EXPECT_LT(testenv::colorShare(image, QRect(at + QPoint(225, 12), QSize(10, 16)),
                                  QColor("#333333"), 60),
              0.01);
    const QRect domainBox(at + QPoint(96, 36), QSize(128, 16));
    EXPECT_GT(testenv::colorShare(image, domainBox, QColor("#666666"), 40), 0.02);

    // Not selected, no picture, not owned: an empty card.
    QImage plain(260, 120, QImage::Format_ARGB32);
    plain.fill(Qt::white);
    item->setData(QVariant(), kEnterpriseThumb);
    item->setData(false, kEnterpriseOwner);
    option.state = QStyle::State_Enabled;
    {
        QPainter painter(&plain);
        delegate.paint(&painter, option, cards.index(0, 0));
    }
    EXPECT_GT(testenv::colorShare(plain, QRect(at + QPoint(8, 8), QSize(84, 64)), Qt::white, 4),
              0.99);
}

TEST_F(EnterprisePickerTest, ACardClickMakesItCurrentAndLoadsItsProjects) {
    // A left click on a card: made current without storing, its name stored, its projects
    // loaded, and the view still makes the card current.
    openWithList();
    ASSERT_EQ(dialog->enterpriseView()->currentIndex().row(), 1);
    QTest::mouseClick(dialog->enterpriseView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      dialog->enterpriseView()->visualRect(model()->index(0, 0)).center());
    EXPECT_EQ(callsOf(kEnterpriseCalls),
              (std::vector<std::string>{"SetCurrentEnterprise(7,0)",
                                        "SetCurrentEnterpriseName(East Works)", "LoadProjects()"}));
    EXPECT_EQ(dialog->enterpriseView()->currentIndex().row(), 0);
    EXPECT_EQ(api().coreObjects().enterpriseId, 9);
}

TEST_F(EnterprisePickerTest, SaveStoresTheEnterpriseAndSwitchesOnlyWhenTheServerAgrees) {
    // Save stores the enterprise and asks the server; success switches the project (id, name,
    // path) and closes with 1; a refusal shows the error and keeps everything else as it was;
    // a refused submit does nothing more and Save can be pressed again.
    openWithList();
    dialog->projectTree()->selectProjectIndex(
        dialog->projectTree()->treeModel()->findProjectIndex(QStringLiteral("a2")));

    // The server refuses.
    api().storeText(55, -12, 0, "项目无权限");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_EQ(callsOf(kSaveCalls), (std::vector<std::string>{"SetCurrentEnterpriseID(9)",
                                                             "SetCurrentEnterpriseName(West Yard)",
                                                             "SetCurrentProjectPermission(a2)"}));
    api().postResult(api().lastRequestId(), -12, 55, 0);
    EXPECT_TRUE(uitest::toastShows(QStringLiteral("项目无权限")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(callsOf(kSaveCalls).size(), 3u);
    EXPECT_EQ(api().coreObjects().projectId, "a1");

    // The submit is refused: nothing follows, the dialog stays.
    api().clearCalls();
    api().scriptSubmit("ZorvaAppSetCurrentProjectPermission", -1, 0x33);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    api().postResult(0x33, 0, 0, 0);
    ASSERT_TRUE(drained(0x7F000002u));
    EXPECT_EQ(callsOf(kSaveCalls).size(), 3u);
    EXPECT_TRUE(dialog->isVisible());

    // Pressed again, the server agrees.
    api().clearCalls();
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    api().postResult(api().lastRequestId(), 0, 0, 0);
    ASSERT_TRUE(pump([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(callsOf(kSaveCalls),
              (std::vector<std::string>{
                  "SetCurrentEnterpriseID(9)", "SetCurrentEnterpriseName(West Yard)",
                  "SetCurrentProjectPermission(a2)", "SetCurrentProjectID(a2)",
                  "SetCurrentProjectName(Alpha two)", "SetCurrentProjectPath(a,a2)"}));
    EXPECT_EQ(dialog->result(), 1);
}

TEST_F(EnterprisePickerTest, AnUnchangedSaveClosesWithoutARequest) {
    // The stored enterprise and the project of the show, saved as they are: 1, nothing sent.
    openWithList();
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 1);
    EXPECT_TRUE(callsOf(kSaveCalls).empty());
}

TEST_F(EnterprisePickerTest, ADoubleClickOnAProjectSaves) {
    // A double click selects the project and saves at once.
    openWithList();
    ZorvaProjectTreeWidget* projects = dialog->projectTree();
    QWidget* viewport = projects->treeView()->viewport();
    // A paint leaves the delegate the place of each row's name.
    testenv::grabWidget(viewport);
    const QModelIndex bravo = projects->treeModel()->findProjectIndex(QStringLiteral("b"));
    const QRect name = projects->treeDelegate()->textRect(bravo);
    ASSERT_FALSE(name.isEmpty());
    const QPoint at = name.center();
    ASSERT_TRUE(viewport->rect().contains(at));
    // Two clicks through the window, so that Qt itself makes the second press a double click.
    QTest::mouseDClick(dialog->windowHandle(), Qt::LeftButton, {},
                       viewport->mapTo(dialog.get(), at));
    EXPECT_EQ(callsOf(kSaveCalls), (std::vector<std::string>{"SetCurrentEnterpriseID(9)",
                                                             "SetCurrentEnterpriseName(West Yard)",
                                                             "SetCurrentProjectPermission(b)"}));
}

TEST_F(EnterprisePickerTest, TheSearchFollowsTheTypingAndReturn) {
    // The first character shows the result page, an emptied field the tree; Return with text
    // shows the result, with an empty field the tree, and neither closes the dialog.
    openWithList();
    shot(QStringLiteral("enterprise-list"));
    dialog->activateWindow();
    dialog->searchField()->setFocus();
    QTest::keyClicks(dialog->searchField(), QStringLiteral("A"));
    EXPECT_EQ(dialog->projectTree()->currentPage(), 1);
    EXPECT_FALSE(dialog->clearSearchButton()->isHidden());
    QTest::keyClicks(dialog->searchField(), QStringLiteral("lpha t"));
    shot(QStringLiteral("enterprise-search"));
    QTest::keyClick(dialog->searchField(), Qt::Key_Backspace);
    QTest::keyClick(dialog->searchField(), Qt::Key_Return);
    EXPECT_EQ(dialog->projectTree()->currentPage(), 1);
    EXPECT_EQ(dialog->projectTree()->keyword(), QStringLiteral("Alpha "));
    EXPECT_TRUE(dialog->isVisible());
    dialog->searchField()->selectAll();
    QTest::keyClick(dialog->searchField(), Qt::Key_Delete);
    EXPECT_EQ(dialog->projectTree()->currentPage(), 0);
    EXPECT_TRUE(dialog->clearSearchButton()->isHidden());
    QTest::keyClick(dialog->searchField(), Qt::Key_Return);
    EXPECT_EQ(dialog->projectTree()->currentPage(), 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(callsOf(kSaveCalls).empty());
}

TEST_F(EnterprisePickerTest, ATitleDragMovesItAndEscapeCancelAndCloseGiveZero) {
    // A drag on the title moves the dialog; Escape, Cancel and the close button give 0.
    openWithList();
    // The window manager may still be placing the new window: drag again until it follows.
    // Until then the window reports the origin as its place.
    pump([&] { return dialog->pos() != QPoint(0, 0); });
    QPoint before;
    bool moved = false;
    for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
        dialog->raise();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        before = dialog->pos();
        const QPoint from = dialog->titleWidget()->mapToGlobal(QPoint(300, 20));
        uidrive::drag(from, from + QPoint(60, 40));
        moved = pump([&] { return dialog->pos() == before + QPoint(60, 40); });
    }
    EXPECT_TRUE(moved) << "from " << before.x() << "," << before.y() << " now " << dialog->pos().x()
                       << "," << dialog->pos().y();

    struct Case {
        const char* how;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"escape", [&] { QTest::keyClick(dialog.get(), Qt::Key_Escape); }},
        {"cancel", [&] { QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton); }},
        {"close", [&] { QTest::mouseClick(dialog->exitButton(), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        showDialog();
        answerList(0);
        dialog->setResult(7);
        c.act();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), 0);
    }
    EXPECT_TRUE(api().callsOf("ZorvaAppSetCurrentEnterpriseID").empty());
    EXPECT_TRUE(api().callsOf("ZorvaAppSetCurrentProjectPermission").empty());
}

}  // namespace
