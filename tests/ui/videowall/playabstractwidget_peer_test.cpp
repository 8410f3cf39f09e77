// The play area's base on the real core, on an X server: a page derived from it plays live video
// from GStreamer's RTSP server (through the management-server peer) in the 4-window layout and
// pages away and back; its play-time notice; the result popup of a recording (thumbnail made by
// the core, checked with ffprobe) and of a snapshot, opened through a stub xdg-open; and the
// password prompt of encrypted video checked by the python device peer, with the device's mark
// read back from appconfig.db by sqlite3.
// The comm engine's headers come before Qt's, whose keyword macros would rename their fields.
#include "comm/server/zorva_peer_fixture.h"
#include "core/tasks/device_tasks_fixture.h"
#include "support/gui_stall_detector.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "tests/ui/videowall/windowcontroller_fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/zorvaregiondevice.h"
#include "support/qt_screenshots.h"
#include "tests/ui/videowall/playarea_test_support.h"
#include "tests/ui/videowall/preview_site.h"
#include "tests/ui/videowall/videowall_test_support.h"
#include "ui/account/zorvastringconstant.h"
#include "ui/app/zorvaappglobals.h"
#include "ui/kit/kxenterpassworddialog.h"
#include "ui/kit/kxpasswordlineedit.h"

namespace {

using playareatest::TestPage;

constexpr char kDevice[] = "cam-0123456789abcdef";

bool pumpUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return true;
}

std::string probe(const std::string& path, const std::string& entries) {
    const testenv::ProcessResult result =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                             "default=noprint_wrappers=1", path},
                            {}, 30000);
    return result.exitCode == 0 ? result.out : std::string();
}

std::string ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult made = testenv::runProcess(argv, {}, 180000);
    return made.exitCode == 0 ? std::string() : made.err + " ";
}

double blackShare(const QImage& image) {
    qint64 dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            dark += (c.red() <= 16 && c.green() <= 16 && c.blue() <= 16) ? 1 : 0;
        }
    }
    return image.isNull()
               ? 1.0
               : static_cast<double>(dark) / (static_cast<double>(image.width()) * image.height());
}

// Points the application object's context cell at the test's core context for the test's span.
class CellSwap {
public:
    explicit CellSwap(ZorvaAppContextInternal* context) {
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        if (globals->appContext() == nullptr) {
            globals->init();
        }
        m_cell = globals->appContext();
        m_saved = *m_cell;
        *m_cell = context;
        ZorvaAppRegisterMessageCallback(m_cell, &KXQtEventBus::onQueueEvent, nullptr,
                                        globals->eventBus());
    }
    ~CellSwap() { *m_cell = m_saved; }
    ZorvaAppContext* cell() const { return m_cell; }

private:
    ZorvaAppContext* m_cell = nullptr;
    ZorvaAppContextInternal* m_saved = nullptr;
};

// ---- the result popup and live video, with a core context of the test's own ----

class PlayAreaScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite() { videowalltest::initClient(); }
    void SetUp() override { swap = std::make_unique<CellSwap>(&core.context); }
    void TearDown() override { swap.reset(); }

    coretest::ContextWithStores core;
    std::unique_ptr<CellSwap> swap;
};

TEST_F(PlayAreaScreenTest, ResultPopupOfARecordingAndOfASnapshot) {
    const std::string dir = testenv::makeTempDir("playareapopup");
    const std::string data = dir + "/media/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data)));
    ASSERT_EQ(0, ZorvaAppSetExternalDataPath(swap->cell(), data.c_str()));
    const std::string clip = dir + "/clip.mp4";
    // The player makes no picture of 4:4:4 video, ffmpeg's default for this source.
    ASSERT_EQ("", ffmpeg({"-f", "lavfi", "-i", "testsrc", "-t", "3", "-pix_fmt", "yuv420p", clip}));
    const std::string shot = dir + "/snapshot_20261216_063000.jpg";
    ASSERT_EQ("", ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", shot}));

    // xdg-open records the URL it is asked to open.
    const QString tools = QString::fromStdString(dir + "/tools");
    ASSERT_TRUE(QDir().mkpath(tools));
    const QString opened = tools + QStringLiteral("/opened");
    QFile stub(tools + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(opened).toUtf8());
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", tools.toUtf8() + ':' + path);

    TestPage page;
    page.setGeometry(0, 0, 800, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QPoint at(760, 560);
    const QPoint expectedPlace(at.x() - 204, at.y() - 204);
    const std::string thumbnail = data + "temp.jpg";

    // A recording: the popup shows at once, and the core's thumbnail, made in the external data
    // folder, fills it when ready.
    page.showRecordResult(at, QString::fromStdString("file://" + clip));
    QWidget* popup = page.resultPopup();
    ASSERT_TRUE(popup->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ(expectedPlace, popup->pos());
    EXPECT_EQ(QStringLiteral("clip.mp4") + QString(16, QLatin1Char(' ')) + QLatin1Char('\n'),
              page.resultNameLabel()->text());
    ASSERT_TRUE(pumpUntil([&] { return page.resultTimer()->isActive(); }, 30000))
        << "the thumbnail's answer did not come";
    EXPECT_NE(std::string::npos, probe(thumbnail, "stream=codec_name").find("codec_name=mjpeg"));
    const QImage picture = page.resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_NE(PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage(),
              picture.convertToFormat(QImage::Format_RGB32));
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("record-result"));

    // A click opens the file (the path after "file://") and ends the popup with its thumbnail.
    QTest::mouseClick(page.resultPictureLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 60));
    const bool launched = pumpUntil([&] { return QFile::exists(opened); });
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(thumbnail)));
    ASSERT_TRUE(launched);
    QFile record(opened);
    ASSERT_TRUE(pumpUntil([&] { return record.size() > 0; }));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromStdString("file://" + clip),
              QString::fromUtf8(record.readAll()).trimmed());
    qputenv("PATH", path);

    // A snapshot shows its own picture; a name of 28 characters breaks after its 24th.
    page.showSnapshotResult(at, QString::fromStdString(shot));
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(expectedPlace, popup->pos());
    EXPECT_EQ(QStringLiteral("snapshot_20261216_06300\n0.jpg").size(),
              page.resultNameLabel()->text().size());
    EXPECT_EQ(QLatin1Char('\n'), page.resultNameLabel()->text().at(24));
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("snapshot-result"));
    // Left alone it goes after its 3 s.
    EXPECT_TRUE(pumpUntil([&] { return !popup->isVisible(); }));

    // A long name is elided; a drag hides the popup.
    const std::string longName = dir + "/" + std::string(56, 'r') + ".jpg";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(shot), QString::fromStdString(longName)));
    page.showSnapshotResult(at, QString::fromStdString(longName));
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(page.resultNameLabel()->text().endsWith(QChar(0x2026)));
    QTest::qWait(200);
    testenv::saveShot(testenv::grabScreen(), QStringLiteral("snapshot-result-long-name"));
    QTest::mousePress(page.resultPictureLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 40), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(page.resultPictureLabel(), &move);
    EXPECT_FALSE(popup->isVisible());
    QTest::mouseRelease(page.resultPictureLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));

    // A recording that is gone still names itself, with the placeholder for its picture.
    page.showRecordResult(at, QString::fromStdString(dir + "/missing.mp4"));
    EXPECT_TRUE(popup->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return page.resultTimer()->isActive(); }, 30000));
    EXPECT_EQ(PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage(),
              page.resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(thumbnail)));
}

// The GUI thread's longest stall while it runs its event loop: the largest gap between two
// ticks of a 10-ms timer, and the span of any call measured with `measure`.
class StallMeter {
public:
    StallMeter() {
        m_clock.start();
        m_last = m_clock.elapsed();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        m_timer.start(10);
    }
    // Runs `call` and counts its span as a stall; the span.
    qint64 measure(const std::function<void()>& call) {
        QElapsedTimer span;
        span.start();
        call();
        const qint64 took = span.elapsed();
        m_worst = std::max(m_worst, took);
        m_last = m_clock.elapsed();
        return took;
    }
    // Runs the test's own blocking work (a screenshot) without counting it.
    void outside(const std::function<void()>& call) {
        call();
        m_last = m_clock.elapsed();
    }
    qint64 worst() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Files a recording cut short leaves, of which the generator gets no picture until its job limit
// ends the job: the popup shows within 200 ms of the record result, naming the file, the event
// loop never stalls past 200 ms while the core works on it, and the placeholder fills the popup
// once the job ends.
TEST_F(PlayAreaScreenTest, RecordResultWithoutPictureShowsAtOnceWithThePlaceholder) {
    const std::string dir = testenv::makeTempDir("playareacut");
    const std::string data = dir + "/media/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data)));
    ASSERT_EQ(0, ZorvaAppSetExternalDataPath(swap->cell(), data.c_str()));
    const std::string whole = dir + "/whole.mp4";
    ASSERT_EQ("",
              ffmpeg({"-f", "lavfi", "-i", "testsrc", "-t", "3", "-pix_fmt", "yuv420p", whole}));
    // Cut in half as a full disk leaves it: the header is there, the index never came.
    const std::string cut = dir + "/cut_in_half.mp4";
    {
        QFile in(QString::fromStdString(whole));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QFile out(QString::fromStdString(cut));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() / 2));
    }
    const std::string text = dir + "/notes.mp4";
    {
        QFile out(QString::fromStdString(text));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a recording, only a text with the name of one\n");
    }

    TestPage page;
    page.setGeometry(0, 0, 800, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QPoint at(760, 560);
    const QImage placeholder =
        PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage();
    struct Case {
        std::string file;
        QString name;
    };
    const Case cases[] = {{cut, QStringLiteral("cut_in_half.mp4")},
                          {text, QStringLiteral("notes.mp4")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        StallMeter meter;
        const qint64 call = meter.measure(
            [&] { page.showRecordResult(at, QString::fromStdString("file://" + c.file)); });
        QWidget* popup = page.resultPopup();
        EXPECT_LT(call, 200) << "showRecordResult held the GUI thread";
        EXPECT_TRUE(popup->isVisible()) << "no popup after the record result";
        // The X server's answer to the new window is its own; the popup was shown well before.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popup, 5000));
        EXPECT_TRUE(page.resultNameLabel()->text().startsWith(c.name));
        EXPECT_TRUE(page.resultPictureLabel()->pixmap(Qt::ReturnByValue).isNull());
        meter.outside([] {
            testenv::saveShot(testenv::grabScreen(), QStringLiteral("record-result-waiting"));
        });
        // The generator's job limit is 10 s: the answer comes after it, with the loop running.
        const bool answered = pumpUntil([&] { return page.resultTimer()->isActive(); }, 40000);
        ASSERT_TRUE(answered) << "no answer for the thumbnail within 40 s";
        EXPECT_EQ(placeholder, page.resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage());
        EXPECT_TRUE(popup->isVisible());
        EXPECT_LE(meter.worst(), 200) << "the event loop stalled " << meter.worst() << " ms";
        QTest::qWait(200);
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("record-result-placeholder"));
        // Its 3 s then end it.
        EXPECT_TRUE(pumpUntil([&] { return !popup->isVisible(); }));
    }
}

// A newer record result takes the popup: the older recording's picture, made later, fills
// nothing; a popup closed by a drag is not filled when its answer comes.
TEST_F(PlayAreaScreenTest, NewerRecordResultWinsAndAClosedPopupStaysClosed) {
    const std::string dir = testenv::makeTempDir("playareanewer");
    const std::string data = dir + "/media/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data)));
    ASSERT_EQ(0, ZorvaAppSetExternalDataPath(swap->cell(), data.c_str()));
    const std::string good = dir + "/good.mp4";
    ASSERT_EQ("", ffmpeg({"-f", "lavfi", "-i", "testsrc", "-t", "3", "-pix_fmt", "yuv420p", good}));
    const std::string text = dir + "/newer.mp4";
    {
        QFile out(QString::fromStdString(text));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("no picture here\n");
    }
    TestPage page;
    page.setGeometry(0, 0, 800, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QPoint at(760, 560);
    const QImage placeholder =
        PlayAbstractWidget::recordPicturePlaceholder(QSize(176, 128)).toImage();
    // The good file's picture comes within a second, the newer one's only after the job limit.
    page.showRecordResult(at, QString::fromStdString("file://" + good));
    // The core's answers, counted after the page's slot got them: the bus emits on the flinger's
    // thread, and this connection, queued to the GUI thread behind the page's own (made by its
    // first request), runs after it.
    int pictures = 0;
    const QMetaObject::Connection seen = QObject::connect(
        ZorvaAppGlobals::instance()->eventBus(), &KXQtEventBus::signalMessageResponse, &page,
        [&pictures](int, int code, int, long long) { pictures += code == 0; });

    page.showRecordResult(at, QString::fromStdString("file://" + text));
    EXPECT_TRUE(page.resultNameLabel()->text().startsWith(QStringLiteral("newer.mp4")));
    ASSERT_TRUE(pumpUntil([&] { return pictures == 1; }, 30000))
        << "the older recording's picture was not made";
    EXPECT_TRUE(page.resultPictureLabel()->pixmap(Qt::ReturnByValue).isNull())
        << "the older recording's picture filled the newer one's popup";
    EXPECT_FALSE(page.resultTimer()->isActive());
    ASSERT_TRUE(pumpUntil([&] { return page.resultTimer()->isActive(); }, 40000));
    EXPECT_EQ(placeholder, page.resultPictureLabel()->pixmap(Qt::ReturnByValue).toImage());
    EXPECT_TRUE(pumpUntil([&] { return !page.resultPopup()->isVisible(); }));

    // Closed by a drag before its picture came: the answer leaves it closed.
    page.showRecordResult(at, QString::fromStdString("file://" + good));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 40), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(page.resultPopup(), &move);
    EXPECT_FALSE(page.resultPopup()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return pictures == 2; }, 30000))
        << "the dragged recording's picture was not made";
    EXPECT_FALSE(page.resultPopup()->isVisible());
    EXPECT_FALSE(page.resultTimer()->isActive());
    EXPECT_TRUE(page.resultPictureLabel()->pixmap(Qt::ReturnByValue).isNull());
    QObject::disconnect(seen);
}

TEST_F(PlayAreaScreenTest, TestPagePlaysLiveVideoPagesAwayAndBack) {
    ASSERT_TRUE(zorvapeer::certs().made);
    videowalltest::ClipPreviewSite site;
    ASSERT_EQ("", site.start("playareavideo", 120));
    videowalltest::PolledClient& management = *site.management;

    walltest::WallWorld world;
    {
        ZorvaWindowController wall(1);
        world.attach(&wall);
        wall.SetComm(management.client.client.get(), &management.replies);
        for (int w = 0; w < 8; ++w) {
            world.assign(&world.config->preview, w, ("dev-" + std::to_string(w)).c_str());
        }
        TestPage page;
        const QString limitText = ZorvaStringConstant::tr("ZORVAAPP_PREVIEW_LIMIT_TIME_OVER");
        // As the preview page does: a playing window starts its play-time limit, and a window
        // stopped by the limit shows the notice.
        page.onStatus = [&page, &limitText](uint window, int status) {
            const int w = static_cast<int>(window);
            if (status == 2) {
                page.grid->setCellStatus(w, VideoCellWidget::StatusPlaying, false, QString());
                page.slotStartVideoAllowTimer(w);
            } else if (page.playLimitFlag(w)) {
                page.updatePlayLimitNotice(w, limitText);
            } else {
                page.grid->setCellStatus(
                    w, status == 1 ? VideoCellWidget::StatusLoading : VideoCellWidget::StatusIdle,
                    false, QString());
            }
        };
        page.setPlayLimitTimerCount(64);
        page.createPlayLimitTimers();
        page.grid->setLayoutIndex(1);
        page.setWindowController(&wall);
        page.setGeometry(0, 0, 980, 630);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

        auto playing = [&](const std::vector<uint>& windows) {
            return pumpUntil(
                [&] {
                    for (uint w : windows) {
                        ZorvaPlayInfo info{};
                        if (wall.GetWindowStatus(w, &info, false) != 0 || info.state != 2 ||
                            page.grid->cell(static_cast<int>(w))->status() !=
                                VideoCellWidget::StatusPlaying) {
                            return false;
                        }
                    }
                    return true;
                },
                20000);
        };
        // Every playing cell's picture changes after a first screenshot, none of them black.
        // Screenshots follow the first one until each cell has differed from it: a sanitized
        // decoder on a loaded machine can hold one picture for over a second, so the bound is
        // 30 s, not one second.
        auto moving = [&](const std::vector<uint>& windows, const QString& tag) {
            QTest::qWait(1500);
            const QImage first = testenv::grabScreen();
            std::vector<QRect> rects;
            for (uint w : windows) {
                QWidget* video =
                    page.grid->cell(static_cast<int>(w))->findChild<QWidget*>("videoViewWidget");
                ASSERT_NE(nullptr, video);
                rects.emplace_back(video->mapToGlobal(QPoint()), video->size());
                EXPECT_LT(blackShare(first.copy(rects.back())), 0.5) << "window " << w;
            }
            std::vector<bool> changed(windows.size(), false);
            QImage second = first;
            QElapsedTimer looking;
            looking.start();
            while (std::find(changed.begin(), changed.end(), false) != changed.end() &&
                   looking.elapsed() < 30000) {
                QTest::qWait(500);
                second = testenv::grabScreen();
                for (size_t i = 0; i < windows.size(); ++i) {
                    changed[i] = changed[i] || first.copy(rects[i]) != second.copy(rects[i]);
                }
            }
            testenv::saveShot(first, tag + QStringLiteral("-a"));
            testenv::saveShot(second, tag + QStringLiteral("-b"));
            for (size_t i = 0; i < windows.size(); ++i) {
                EXPECT_TRUE(changed[i]) << "window " << windows[i] << "'s picture never changed";
            }
        };
        const std::vector<uint> firstPage{0, 1, 2, 3};
        EXPECT_TRUE(playing(firstPage)) << "the four windows did not play";
        EXPECT_FALSE(page.statuses.empty());
        EXPECT_EQ(0, page.reportsInsideCall);
        moving(firstPage, QStringLiteral("playarea-layout1"));

        // Page 1 stops them (they keep their players), page 0 plays them again.
        std::vector<ZorvaMediaPlayer*> players;
        for (uint w : firstPage) {
            players.push_back(wall.GetWindowPlayer(w));
        }
        page.grid->setPage(1);
        EXPECT_TRUE(pumpUntil([&] {
            for (size_t i = 0; i < players.size(); ++i) {
                if (wall.IsWindowVisible(firstPage[i]) ||
                    players[i]->GetPlayerStatus() == kKXPlayerStarted) {
                    return false;
                }
            }
            return true;
        })) << "page 1 did not stop the first page's windows";
        EXPECT_TRUE(playing({4, 5, 6, 7}));
        page.grid->setPage(0);
        EXPECT_TRUE(playing(firstPage)) << "page 0 did not play its windows again";
        moving(firstPage, QStringLiteral("playarea-layout1-back"));
        EXPECT_EQ(0, page.reportsInsideCall);

        // The play-time limit of the account ends window 1 and its cell tells why.
        core.account()->GetCurrentAccountInfo()->previewAllowTime = 5;
        page.slotStartVideoAllowTimer(1);
        ASSERT_TRUE(page.playLimitTimer(1)->isActive());
        EXPECT_EQ(300000, page.playLimitTimer(1)->interval());
        page.playLimitTimer(1)->start(1);
        EXPECT_TRUE(pumpUntil([&] {
            return page.grid->cell(1)->status() == VideoCellWidget::StatusFailed;
        })) << "no notice after the limit";
        EXPECT_FALSE(page.playLimitFlag(1));
        EXPECT_EQ(QString(limitText).replace(QLatin1String("%1"), QLatin1String("5")),
                  videowalltest::part<QLabel>(page.grid->cell(1), "labelError")->text());
        QTest::qWait(300);
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("playarea-play-limit-notice"));
        page.hide();
        EXPECT_FALSE(wall.IsWindowVisible(0));
        wall.CloseAllWindows(0);
    }
}

// ---- the password prompt against the device peer ----

class PlayAreaPasswordPeerTest : public devicetasks::DeviceTaskPeerTest {
protected:
    static void SetUpTestSuite() { videowalltest::initClient(); }

    void SetUp() override {
        start("{}");
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, context_->SetupCloudComm());
        auto* region = new ZorvaRegion();
        std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
        ASSERT_EQ(0, devices()->AddRegion(region, nullptr, 1));
        auto* entry = new ZorvaRegionDevice();
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", kDevice);
        std::snprintf(entry->pcParentID, sizeof(entry->pcParentID), "0");
        entry->iPermission = 7;
        entry->iPreview = 6;
        entry->iPlayback = 6;
        ASSERT_EQ(0, devices()->AddDevice(entry, region, 1));
        addDevice(kDevice);
        swap = std::make_unique<CellSwap>(context_);

        wall = std::make_unique<walltest::TestWall>(1, &registry);
        wall->SetAppConfig(c_.context.GetAppConfig());
        wall->SetDeviceListContext(devices());
        ZorvaWindowInfo& info = c_.context.GetAppConfig()->preview.Windows.Items[0];
        info.Reset();
        info.WindowIndex = 0;
        info.SetDeviceID(kDevice);
        page = std::make_unique<TestPage>();
        page->grid->setLayoutIndex(1);
        page->setWindowController(wall.get());
        page->setGeometry(0, 0, 800, 600);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ASSERT_NE(nullptr, wall->fake(0));
        page->grid->setCellStatus(0, VideoCellWidget::StatusPasswordNeeded, false, QString());
    }
    void TearDown() override {
        page.reset();
        wall.reset();
        swap.reset();
    }

    // The device's mark in appconfig.db, as sqlite3 reads it.
    std::vector<std::string> mark() {
        return walltest::sqliteRows(c_.appConfigPath,
                                    std::string("SELECT IntValue FROM KXNVRAM WHERE KXKEY = 'dev") +
                                        kDevice + "/IsAuthenticationCompleted'");
    }
    bool askedTheDevice() {
        for (const std::string& body : innerRequests()) {
            if (body.find("check_user_info") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Clicks the cell's password button; `during` runs on the open dialog.
    void prompt(const std::function<void(KXEnterPasswordDialog*)>& during) {
        bool seen = false;
        QTimer::singleShot(0, page.get(), [&] {
            auto* dialog = qobject_cast<KXEnterPasswordDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, dialog);
            seen = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            during(dialog);
        });
        QTimer::singleShot(45000, page.get(), [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->done(-100);
            }
        });
        auto* button =
            videowalltest::part<QAbstractButton>(page->grid->cell(0), "btnEnterPassword");
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(seen);
    }

    std::unique_ptr<CellSwap> swap;
    walltest::PlayerRegistry registry;
    std::unique_ptr<walltest::TestWall> wall;
    std::unique_ptr<TestPage> page;
};

TEST_F(PlayAreaPasswordPeerTest, RightPasswordMarksTheDeviceAndPlaysTheWindowAgain) {
    // The prompt's dialog shows and goes inside the play area's answer to the cell's button:
    // its window and style sheet are made and undone there.
    testenv::allowStall(600, "the password dialog's window made and undone", "PlayAbstractWidget");
    const int restarts = wall->fake(0)->count("RestartFrom -1");
    prompt([&](KXEnterPasswordDialog* dialog) {
        EXPECT_EQ(QSize(460, 268), dialog->size());
        QTest::qWait(200);
        testenv::saveShot(testenv::grabScreen(), QStringLiteral("playarea-password-prompt"));
        auto* edit = videowalltest::part<KXPasswordLineEdit>(dialog, "passwordEdit");
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(20, 18));
        QTest::keyClicks(edit, QString::fromLatin1(devicepeer::kPassword));
        QTest::mouseClick(videowalltest::part<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    });
    EXPECT_TRUE(askedTheDevice());
    EXPECT_EQ((std::vector<std::string>{"1"}), mark());
    EXPECT_EQ(restarts + 1, wall->fake(0)->count("RestartFrom -1"));
}

TEST_F(PlayAreaPasswordPeerTest, CancelledPromptChangesNothing) {
    const int restarts = wall->fake(0)->count("RestartFrom -1");
    prompt([&](KXEnterPasswordDialog* dialog) {
        QTest::mouseClick(videowalltest::part<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    });
    EXPECT_FALSE(askedTheDevice());
    EXPECT_TRUE(mark().empty());
    EXPECT_EQ(restarts, wall->fake(0)->count("RestartFrom -1"));
}

}  // namespace
