// The message detail dialog on the stand-in of the application API with a seeded device cache:
// the kinds and titles, the pages and heights of a camera, a recorder channel, a recorder, a
// decoder and a server, the failure page and its retry, and the server types.
// Core headers first: Qt's keyword macros must not reach the comm engine's fields.
#include "core/store/zorvadevicelistcontext.h"
#include "records/ipcdevice.h"

#include "message/message_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <cstdlib>
#include <cstring>

#include "support/eventually.h"
#include "support/test_env.h"
#include "tests/ui/xdotool_drive.h"
#include "ui/message/messagedetailedinfodialog.h"

namespace {

using messagetest::api;
using messagetest::tr;
using Dialog = MessageDetailedInfoDialog;

// A cached device record.
struct Device {
    const char* id;
    int type;  // 0 camera or recorder channel, 1 recorder
    const char* parent;
    const char* alias;
    const char* address;
    const char* mac;
    const char* model;
    int port;
    int channels;
};

class DetailDialogTest : public messagetest::MessageDialogTest {
protected:
    void SetUp() override {
        messagetest::MessageDialogTest::SetUp();
        devices = std::make_unique<ZorvaDeviceListContext>();
        ASSERT_EQ(0, devices->Open((testenv::makeTempDir("detail") + "/device.db").c_str()));
        api().coreObjects().deviceList = devices.get();
    }
    void TearDown() override {
        detail.reset();
        messagetest::MessageDialogTest::TearDown();
        devices.reset();
    }
    void cache(const Device& d) {
        auto* record = new IPCDevice();
        record->SetCloudDeviceID(d.id);
        record->SetType(d.type);
        record->SetParentID(d.parent);
        record->SetAlias(d.alias);
        record->SetAddress(d.address);
        record->SetMac(d.mac);
        record->SetModel(d.model);
        record->SetPort(d.port);
        record->GetModuleSpec()->max_channels = d.channels;
        ASSERT_EQ(0, devices->AddDeviceRecord(d.id, record, 1));
    }
    // A shown dialog for the source: it starts loading at once.
    Dialog* openDetail(const QString& id, const QString& kind) {
        detail = std::make_unique<Dialog>(nullptr);
        detail->setMessageSource(id, kind);
        api().clearCalls();
        detail->show();
        QApplication::processEvents();
        return detail.get();
    }
    // Whether the dialog's height becomes `height`: the window manager answers a resize of the
    // shown window later, and an answer to an earlier resize can briefly undo a newer one.
    bool heightBecomes(int height) {
        return uidrive::waitUntil([&] { return detail->height() == height; });
    }
    // The id of the newest request of that function.
    uint32_t lastRequest(const char* function) {
        EXPECT_FALSE(api().callsOf(function).empty()) << function;
        return api().lastRequestId();
    }
    // Answers the request and waits until the dialog has left the loading page.
    void answer(uint32_t id, int code) {
        ASSERT_EQ(0, api().postResult(id, code, 0, 0));
        ASSERT_TRUE(testenv::eventually([&] {
            QApplication::processEvents();
            return detail->currentPage() != Dialog::kPageLoading;
        }));
    }
    template <typename T>
    T* part(const char* name) {
        T* found = detail->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return part<QLabel>(name)->text(); }
    bool shown(const char* name) { return !part<QWidget>(name)->isHidden(); }
    KXWZorvaServerList_s* serverRecord() {
        const std::vector<uitest::ApiCall> calls = api().callsOf("ZorvaAppPivateGetServerInfo");
        EXPECT_FALSE(calls.empty());
        return reinterpret_cast<KXWZorvaServerList_s*>(static_cast<uintptr_t>(
            std::strtoull(calls.back().arguments.at(1).c_str(), nullptr, 16)));
    }

    std::unique_ptr<ZorvaDeviceListContext> devices;
    std::unique_ptr<Dialog> detail;
};

TEST_F(DetailDialogTest, KindsAndTitles) {
    // Kind texts are matched without regard to case; DECODER keeps the title and an unknown
    // kind keeps kind 0 and the title.
    struct Case {
        const char* kind;
        int expected;
        const char* titleKey;  // null: the form's title
    };
    const Case cases[] = {
        {"ipc", Dialog::kCamera, "MESSAGE_VIDEO_POINT_INFO"},
        {"NVR", Dialog::kRecorder, "MESSAGE_MONITOR_DEVICE_INFO"},
        {"SERVER", Dialog::kServer, "MESSAGE_SERVER_INFO"},
        {"server", Dialog::kServer, "MESSAGE_SERVER_INFO"},
        {"DECODER", Dialog::kDecoder, nullptr},
        {"xyz", Dialog::kCamera, nullptr},
    };
    for (const Case& c : cases) {
        Dialog dialog(nullptr);
        dialog.setMessageSource(QStringLiteral("dev-1"), QLatin1String(c.kind));
        EXPECT_EQ(dialog.sourceKind(), c.expected) << c.kind;
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelTitle"))->text(),
                  c.titleKey != nullptr ? tr(c.titleKey) : QStringLiteral("监控点详情"))
            << c.kind;
    }
}

TEST_F(DetailDialogTest, DevicePagesAndHeights) {
    // Loading is 186 high and asks for the device; the answer shows the cached record: a camera
    // or a decoder 360, a recorder 440; the width stays 480.
    cache({"cam-1", 0, "0", "Gate", "10.0.0.5", "AA:BB", "QC-200", 554, 0});
    cache({"nvr-1", 1, "0", "Hall NVR", "10.0.0.9", "CC:DD", "QN-16", 8000, 16});
    cache({"dec-1", 0, "0", "Wall decoder", "10.0.0.7", "EE:FF", "QD-4", 0, 0});
    struct Case {
        const char* id;
        const char* kind;
        int page;
        int height;
    };
    for (const Case& c :
         {Case{"cam-1", "IPC", Dialog::kPageIPC, 360}, Case{"nvr-1", "NVR", Dialog::kPageNVR, 440},
          Case{"dec-1", "DECODER", Dialog::kPageIPC, 360}}) {
        SCOPED_TRACE(c.id);
        openDetail(QLatin1String(c.id), QLatin1String(c.kind));
        EXPECT_EQ(detail->currentPage(), Dialog::kPageLoading);
        EXPECT_TRUE(heightBecomes(186)) << detail->height();
        EXPECT_EQ(detail->width(), 480);
        EXPECT_TRUE(part<QWidget>("actionWidget")->isHidden());
        const auto calls = api().callsOf("ZorvaAppLoadDeviceInfo");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments.at(0), c.id);
        answer(lastRequest("ZorvaAppLoadDeviceInfo"), 0);
        EXPECT_EQ(detail->currentPage(), c.page);
        EXPECT_TRUE(heightBecomes(c.height)) << detail->height();
        EXPECT_EQ(detail->width(), 480);
        EXPECT_FALSE(part<QWidget>("actionWidget")->isHidden());
    }
    // The last one is the decoder: the camera page with the decoder's type and no recorder row.
    EXPECT_EQ(text("labelIPCDeviceName"), QStringLiteral("Wall decoder"));
    EXPECT_EQ(text("labelIPCDeviceType"), tr("ZORVAAPP_DEVICE_TYPE_DECODER"));
    EXPECT_EQ(text("labelIPCDeviceModel"), QStringLiteral("QD-4"));
    EXPECT_FALSE(shown("labelBelongNVR"));
    EXPECT_FALSE(shown("labelBelongNVRHint"));

    openDetail(QStringLiteral("nvr-1"), QStringLiteral("nvr"));
    answer(lastRequest("ZorvaAppLoadDeviceInfo"), 0);
    EXPECT_EQ(text("labelNVRDeviceName"), QStringLiteral("Hall NVR"));
    EXPECT_EQ(text("labelNVRDeviceType"), QStringLiteral("网络硬盘录像机"));
    EXPECT_EQ(text("labelNVRChannelNum"), QStringLiteral("16"));
    EXPECT_EQ(text("labelNVRIPAddr"), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(text("labelNVRVideoPort"), QStringLiteral("8000"));
    EXPECT_EQ(text("labelNVRDeviceModel"), QStringLiteral("QN-16"));
    EXPECT_EQ(text("labelNVRMACAddr"), QStringLiteral("CC:DD"));

    // OK closes with 1.
    int result = -1;
    QObject::connect(detail.get(), &QDialog::finished, [&](int r) { result = r; });
    QTest::mouseClick(part<QPushButton>("btnOk"), Qt::LeftButton);
    EXPECT_EQ(result, 1);
}

TEST_F(DetailDialogTest, CameraAndRecorderChannel) {
    // A camera of its own shows its model and no recorder row; a recorder's channel hides the
    // model row and names its recorder only while the recorder is cached.
    cache({"cam-1", 0, "0", "Gate", "10.0.0.5", "AA:BB", "QC-200", 554, 0});
    cache({"ch-1", 0, "nvr-1", "Channel 1", "10.0.0.6", "11:22", "QC-100", 0, 0});
    cache({"ch-2", 0, "nvr-gone", "Channel 2", "10.0.0.8", "33:44", "QC-100", 0, 0});
    cache({"nvr-1", 1, "0", "Hall NVR", "10.0.0.9", "CC:DD", "QN-16", 8000, 16});

    openDetail(QStringLiteral("cam-1"), QStringLiteral("IPC"));
    answer(lastRequest("ZorvaAppLoadDeviceInfo"), 0);
    EXPECT_EQ(text("labelIPCDeviceName"), QStringLiteral("Gate"));
    EXPECT_EQ(text("labelIPCDeviceType"), QStringLiteral("网络摄像机"));
    EXPECT_EQ(text("labelIPCIPAddr"), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(text("labelIPCMACAddr"), QStringLiteral("AA:BB"));
    EXPECT_EQ(text("labelIPCDeviceModel"), QStringLiteral("QC-200"));
    EXPECT_TRUE(shown("labelIPCDeviceModel"));
    EXPECT_FALSE(shown("labelBelongNVR"));
    EXPECT_FALSE(shown("labelBelongNVRHint"));

    struct Case {
        const char* id;
        QString belongs;
    };
    for (const Case& c : {Case{"ch-1", QStringLiteral("Hall NVR")}, Case{"ch-2", QString()}}) {
        SCOPED_TRACE(c.id);
        openDetail(QLatin1String(c.id), QStringLiteral("IPC"));
        const QString placeholder = text("labelBelongNVR");
        answer(lastRequest("ZorvaAppLoadDeviceInfo"), 0);
        EXPECT_EQ(detail->currentPage(), Dialog::kPageIPC);
        EXPECT_TRUE(heightBecomes(360)) << detail->height();
        EXPECT_FALSE(shown("labelIPCDeviceModel"));
        EXPECT_FALSE(shown("labelIPCDeviceModelHint"));
        EXPECT_TRUE(shown("labelBelongNVR"));
        EXPECT_TRUE(shown("labelBelongNVRHint"));
        EXPECT_EQ(text("labelBelongNVR"), c.belongs.isEmpty() ? placeholder : c.belongs);
    }
}

TEST_F(DetailDialogTest, UncachedDeviceFailsWhateverTheCodeAndRetryLoadsAgain) {
    // A device missing from the cache after the answer gives the failure page (186 high, no OK)
    // for a success and a failure code alike; retry goes back to loading with a new request, and
    // a device cached meanwhile is then shown.
    for (const int code : {0, -5}) {
        SCOPED_TRACE(code);
        openDetail(QStringLiteral("cam-9"), QStringLiteral("IPC"));
        answer(lastRequest("ZorvaAppLoadDeviceInfo"), code);
        EXPECT_EQ(detail->currentPage(), Dialog::kPageFailed);
        EXPECT_TRUE(heightBecomes(186)) << detail->height();
        EXPECT_TRUE(part<QWidget>("actionWidget")->isHidden());
        EXPECT_EQ(text("labelFailed"), QStringLiteral("加载失败"));
    }
    cache({"cam-9", 0, "0", "Late camera", "10.0.0.10", "AB:CD", "QC-1", 0, 0});
    QTest::mouseClick(part<QPushButton>("btnRetry"), Qt::LeftButton);
    EXPECT_EQ(detail->currentPage(), Dialog::kPageLoading);
    EXPECT_TRUE(heightBecomes(186)) << detail->height();
    ASSERT_EQ(api().callsOf("ZorvaAppLoadDeviceInfo").size(), 2u);
    answer(lastRequest("ZorvaAppLoadDeviceInfo"), 0);
    EXPECT_EQ(detail->currentPage(), Dialog::kPageIPC);
    EXPECT_EQ(text("labelIPCDeviceName"), QStringLiteral("Late camera"));
}

TEST_F(DetailDialogTest, RequestThatNeverWentOutShowsTheFailurePage) {
    // A refused submit has no answer to wait for: the failure page shows at once, for a device
    // and for a server.
    for (const char* kind : {"IPC", "SERVER"}) {
        SCOPED_TRACE(kind);
        api().scriptSubmit(
            std::string(std::strcmp(kind, "IPC") == 0 ? "ZorvaAppLoadDeviceInfo"
                                                      : "ZorvaAppPivateGetServerInfo"),
            -3);
        openDetail(QStringLiteral("x-1"), QLatin1String(kind));
        EXPECT_EQ(detail->currentPage(), Dialog::kPageFailed);
        EXPECT_TRUE(heightBecomes(186)) << detail->height();
    }
}

TEST_F(DetailDialogTest, ServerTypes) {
    // The type prefix, without regard to case, picks the type text, the port caption and which
    // port shows; another type keeps the form's texts; the LAN/WAN block stays hidden.
    struct Case {
        const char* type;
        const char* typeKey;  // null: the form's texts stay
        const char* portKey;
        int port;
    };
    const Case cases[] = {
        {"Device-Access-1", "DEVICE_ACCESS_SERVER", "DEVICE_ACCESS_PORT", 7001},
        {"stream-manager", "STREAM_MEDIA_SERVER", "STREAM_MEDIA_PORT", 7554},
        {"MESSAGE-CENTER-2", "MESSAGE_MANAGE_CENTER_SERVER", "MESSAGE_MANAGE_REPORT_PORT", 7100},
        {"storage", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        openDetail(QStringLiteral("srv-1"), QStringLiteral("SERVER"));
        EXPECT_TRUE(api().callsOf("ZorvaAppLoadDeviceInfo").empty());
        const auto calls = api().callsOf("ZorvaAppPivateGetServerInfo");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments.at(0), "srv-1");
        const QString typeBefore = text("labelServerType");
        const QString captionBefore = text("labelServerSpecialPortHint");
        const QString portBefore = text("labelServerSpecialPort");
        KXWZorvaServerList_s* record = serverRecord();
        std::snprintf(record->szType, sizeof(record->szType), "%s", c.type);
        std::snprintf(record->szName, sizeof(record->szName), "%s", "Server A");
        std::snprintf(record->szIp, sizeof(record->szIp), "%s", "192.0.2.10");
        std::snprintf(record->szLocalServerIp, sizeof(record->szLocalServerIp), "%s", "10.1.1.1");
        std::snprintf(record->szRemoteServerIp, sizeof(record->szRemoteServerIp), "%s",
                      "198.51.100.1");
        record->iPort = 9000;
        record->iLocalServerPort = 7001;
        record->iRtspPort = 7554;
        record->iMsgReportPort = 7100;
        answer(lastRequest("ZorvaAppPivateGetServerInfo"), 0);
        EXPECT_EQ(detail->currentPage(), Dialog::kPageServer);
        EXPECT_TRUE(heightBecomes(360)) << detail->height();
        EXPECT_EQ(text("labelServerName"), QStringLiteral("Server A"));
        EXPECT_EQ(text("labelServerIPAddr"), QStringLiteral("192.0.2.10"));
        EXPECT_EQ(text("labelServerControlPort"), QStringLiteral("9000"));
        EXPECT_EQ(text("labelServerLanIPAddr"), QStringLiteral("10.1.1.1"));
        EXPECT_EQ(text("labelServerWanIPAddr"), QStringLiteral("198.51.100.1"));
        EXPECT_FALSE(shown("multiIPWidget"));
        EXPECT_FALSE(part<QWidget>("actionWidget")->isHidden());
        if (c.typeKey != nullptr) {
            EXPECT_EQ(text("labelServerType"), tr(c.typeKey));
            EXPECT_EQ(text("labelServerSpecialPortHint"), tr(c.portKey));
            EXPECT_EQ(text("labelServerSpecialPort"), QString::number(c.port));
        } else {
            EXPECT_EQ(text("labelServerType"), typeBefore);
            EXPECT_EQ(text("labelServerSpecialPortHint"), captionBefore);
            EXPECT_EQ(text("labelServerSpecialPort"), portBefore);
        }
    }
    // A failed answer: the failure page, and retry asks again.
    openDetail(QStringLiteral("srv-2"), QStringLiteral("SERVER"));
    answer(lastRequest("ZorvaAppPivateGetServerInfo"), -7);
    EXPECT_EQ(detail->currentPage(), Dialog::kPageFailed);
    EXPECT_TRUE(heightBecomes(186)) << detail->height();
    QTest::mouseClick(part<QPushButton>("btnRetry"), Qt::LeftButton);
    EXPECT_EQ(detail->currentPage(), Dialog::kPageLoading);
    EXPECT_EQ(api().callsOf("ZorvaAppPivateGetServerInfo").size(), 2u);
}

TEST_F(DetailDialogTest, AnswersOfOtherRequestsAreIgnored) {
    // Only the stored request's answer acts: another id leaves the loading page up.
    cache({"cam-1", 0, "0", "Gate", "10.0.0.5", "AA:BB", "QC-200", 554, 0});
    openDetail(QStringLiteral("cam-1"), QStringLiteral("IPC"));
    const uint32_t id = lastRequest("ZorvaAppLoadDeviceInfo");
    ASSERT_EQ(0, api().postResult(id + 1000, 0, 0, 0));
    KXWMsg delivered{};
    ASSERT_TRUE(testenv::eventually([&] {
        QApplication::processEvents();
        return ZorvaAppGlobals::instance()->takeBusMessage(static_cast<int>(id + 1000),
                                                           &delivered) == 0;
    }));
    EXPECT_EQ(detail->currentPage(), Dialog::kPageLoading);
    answer(id, 0);
    EXPECT_EQ(detail->currentPage(), Dialog::kPageIPC);
}

}  // namespace
