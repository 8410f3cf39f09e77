#pragma once

// The screens' test harness: a recording stand-in for the application API. Test programs link it
// instead of the real API (the core_api library) and set ZORVA_APP_API_DOUBLE on their target, so
// that `ui` leaves core_api out of their link. The product code stays as it is: it calls the API
// functions by name and the linker binds them here. A function that a screen calls and this file
// does not define leaves the link unresolved, so a missing stand-in never passes unnoticed.
//
// What it does:
// - every call is recorded with its arguments as texts, in the order of the calls;
// - a request function answers a scripted submit code and writes a scripted request id (by
//   default 0 and the next id of its own generator, top byte 1 like the core's task ids);
// - it owns the queue table and the event flinger thread that the core would own, so that
//   ZorvaAppRegisterMessageCallback wires the real KXQtEventBus of ZorvaAppGlobals, and scripted
//   results reach the bound slots the way the core's results do: queue, flinger, bus, slot;
// - result texts are stored by id and read once through ZorvaAppGetStashedMessage (that is,
//   ZorvaAppGlobals::errorText); afterwards the id gives the core's text of a missing record.
//
// Threads: the recording and the scripts are locked, so a screen's worker may call too; the
// flinger thread only reads the queues.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/discovery/discoverresult.h"
#include "core/download/zorvadownloaditem.h"
#include "core/store/zorvaapploginhistory.h"
#include "util/queue/kxwmsgqueue.h"

class KXEventFlinger;
class ZorvaAppContextInternal;
class ZorvaAccountContext;
class ZorvaDeviceListContext;
class ZorvaProjectListCache;
class AlertMessageManager;
class ZorvaWindowControllerBase;
class ZorvaCloudStorageIndexCache;
class ZorvaLocalAlbum;
class ZorvaPlaybackContext;
class KXWCOMMHLZORVA;
struct KXWZorvaModuleSpec_s;
struct ZorvaWindowConfig;

namespace uitest {

// One call of an API function.
struct ApiCall {
    std::string function;
    std::vector<std::string> arguments;
};

class AppApiDouble {
public:
    // The core's queues that the UI reads: 0 app out and 1 comm (32-byte payloads), 2 album and
    // 7 alert out (512 bytes).
    static constexpr int kQueueCapacity = 256;

    static AppApiDouble& instance();

    // The calls so far, oldest first; those of one function.
    std::vector<ApiCall> calls() const;
    std::vector<ApiCall> callsOf(const std::string& function) const;
    void clearCalls();

    // The next call of that function answers the submit code and writes the request id (0: the
    // double's next id). Scripts of one function are used in the order they were given.
    void scriptSubmit(const std::string& function, int submitCode, uint32_t requestId = 0);
    // The next call of that function answers before it returns, as a quick core does on a busy
    // machine: once its id is handed out it posts this result under that id on the queue and
    // waits until the bus has emitted it, so a screen that binds its slot only after the call
    // misses the answer. The submit code stays that of scriptSubmit (0 without one).
    void scriptEarlyAnswer(const std::string& function, int param0, int param1 = 0,
                           int64_t value = 0, int queueIndex = 0);
    // The id handed out last (scripted or generated).
    uint32_t lastRequestId() const;

    // A result message on one of the UI's queues: id, iParam0 (0 or a negative result code),
    // iParam1 (the stored text's id on failure), llParam (a peer code or a value) and an optional
    // payload text (terminated; at most the queue's payload, 31 bytes on queues 0 and 1). 0, -1
    // when the queue does not exist or the text does not fit, -2 when the queue is full.
    // `stashId` > 0 marks, as the core does for a text longer than the payload, that the
    // message's text is the one stored under that id (storeText), read with
    // ZorvaAppGetStashedMessage.
    int postResult(uint32_t id, int param0, int param1, int64_t value, const std::string& text = {},
                   int queueIndex = 0, int stashId = 0);
    // postResult, then waits until the bus has emitted the message (up to 10 s): 0, postResult's
    // answer, or -3 when nothing took the message off its queue.
    int postResultAndWaitForTheBus(uint32_t id, int param0, int param1, int64_t value,
                                   int queueIndex = 0);
    // A result text under that id, with its code and kind, read once.
    void storeText(int textId, int code, int type, const std::string& text);

    // Forgets the calls, the scripts, the stored texts and the core objects; the queues and the
    // flinger stay.
    void reset();

    // What the getters of core objects and state answer; null and 0 until a test sets them.
    // The objects stay the test's.
    struct CoreObjects {
        ZorvaDeviceListContext* deviceList = nullptr;
        ZorvaProjectListCache* projectList = nullptr;
        AlertMessageManager* alerts = nullptr;
        ZorvaWindowControllerBase* previewWall = nullptr;
        // What ZorvaAppGetPlaybackWindowController answers; ZorvaAppRegisterWindowController
        // sets both.
        ZorvaWindowControllerBase* playbackWall = nullptr;
        // What ZorvaAppGetCloudStorageIndexCache answers.
        ZorvaCloudStorageIndexCache* cloudStorageCache = nullptr;
        // What ZorvaAppGetAccountContext answers.
        ZorvaAccountContext* account = nullptr;
        // What KXAlbumMakeVideoThumbnail answers, and the result ZorvaAppMakeVideoThumbnail
        // posts, and the bus emits, before it returns while `thumbnailAnswered` is set (neither
        // makes a picture); a test that answers the request itself clears the flag and posts
        // the result with postResult.
        int thumbnailAnswer = 0;
        bool thumbnailAnswered = true;
        // ZorvaAppGetIsLoginCloud's value.
        int32_t loginCloud = 0;
        // ZorvaAppGetLoginKind's answer (1 private server, 2 cloud, 3 enterprise cloud).
        int loginKind = 0;
        // ZorvaAppHasAnyClientPermission's answer (a cloud account always has it).
        int anyClientPermission = 0;
        // ZorvaAppSupportsBrowserPage's answer (the server offers its web pages).
        int browserPage = 0;
        // The names of the account's menu list that ZorvaAppHasUserMenu finds (answering 0).
        std::set<std::string> userMenus;
        // The platform's menu entries that ZorvaAppGetPlatformMenuList appends ("tvWall").
        std::vector<std::string> platformMenus;
        // ZorvaAppGetDiscoveredDevices copies these (at most 304, the room the device manager
        // passes) and answers `discoveredAnswer`; with none it asks `deviceList`.
        std::vector<DiscoverResult> discovered;
        int discoveredAnswer = 0;
        // The private server address that ZorvaAppGetServerAddress reads ("/server/ip" and
        // "/server/port"; none stored while `serverAddressStored` is false) and that
        // ZorvaAppSetServerAddress writes.
        bool serverAddressStored = false;
        std::string serverAddress;
        int32_t serverPort = 0;
        // The login histories ZorvaAppGetLoginHistoryList copies, most recent first (private,
        // cloud); ZorvaAppDeleteAccount removes a record by its account name and answers
        // `deleteAnswer` (a negative answer removes nothing).
        std::vector<ZorvaAppLoginHistory_s> privateHistory;
        std::vector<ZorvaAppLoginHistory_s> cloudHistory;
        int deleteAnswer = 0;
        // The trusted server certificate that ZorvaAppTrustServerCertificate stores and
        // ZorvaAppGetTrustedServerCertificate reads (none while the host is empty).
        std::string trustedAddress;
        int trustedPort = 0;
        std::string trustedFingerprint;
        // The current project's keys that the getters read and the setters write
        // ("/currentProjectID", "/currentProjectName", "/currentProjectPath"); a key is absent
        // while its flag is false.
        bool projectIdStored = false;
        std::string projectId;
        bool projectNameStored = false;
        std::string projectName;
        bool projectPathStored = false;
        std::string projectPath;
        // "/currentEnterpriseID" (absent while the flag is false) and "/currentEnterpriseName",
        // as ZorvaAppGetCurrentEnterpriseID reads them and the enterprise setters write them.
        // ZorvaAppSetCurrentEnterprise also makes the id current in `account` when there is one.
        bool enterpriseIdStored = false;
        int32_t enterpriseId = 0;
        std::string enterpriseName;
        // The file cache of downloads: URL to the cached file's path, what
        // ZorvaAppGetDownloadedFilePath finds (ZorvaAppDownloadFile is a request and adds none).
        std::map<std::string, std::string> cachedDownloads;
        // What ZorvaAppGetPlaybackContext and ZorvaAppGetLocalAlbum answer.
        ZorvaPlaybackContext* playbackContext = nullptr;
        ZorvaLocalAlbum* localAlbum = nullptr;
        // What ZorvaAppGetPlatformComm answers (the platform's session: user name and token).
        KXWCOMMHLZORVA* platformComm = nullptr;
        // What ZorvaAppGetPlatformModuleSpec answers (each module's versions on the server).
        KXWZorvaModuleSpec_s* moduleSpec = nullptr;
        // The playback wall's configuration that ZorvaAppCopyPlaybackWindowConfig copies (-1
        // while null).
        ZorvaWindowConfig* playbackWindowConfig = nullptr;
        // The preview wall's configuration that ZorvaAppGetPreviewWindowConfig copies and
        // ZorvaAppSetPreviewWindowConfig overwrites (-1 while null).
        ZorvaWindowConfig* previewWindowConfig = nullptr;
        // "/downloadLocalPath", absent while the flag is false; ZorvaAppSetDownloadLocalPath
        // stores it.
        bool downloadPathStored = false;
        std::string downloadPath;
        // The cloud snapshots that ZorvaAppGetCloudSnapshotPath finds: "<device id>|<time ms>"
        // to the cached file's path (ZorvaAppStartCloudClipDownload is a request and adds none).
        std::map<std::string, std::string> cloudSnapshots;
        // The account's download list that ZorvaAppGetDownloadList copies (whatever its flag).
        std::vector<ZorvaDownloadItem_s> downloadList;
        // The task ids that the start functions write to ids[], one per entry in the order of
        // the calls; when they run out, ids of the double's own (0x02000001 upward).
        std::deque<int32_t> taskIds;
        // Copies of the entries that the start functions were handed, in the order of the calls.
        std::vector<ZorvaDownloadItem_s> startedDownloads;
    };
    CoreObjects& coreObjects() { return m_coreObjects; }

    // ---- used by the API's stand-ins ----
    ZorvaAppContextInternal* contextToken();
    bool owns(ZorvaAppContextInternal* const* handle);
    void record(const char* function, std::vector<std::string> arguments);
    int submit(const char* function, uint32_t* requestId, std::vector<std::string> arguments);
    int takeText(int textId, char* text, int* code, int* type);
    // Starts the flinger over the queue table (once); 0 or -1.
    int startFlinger();
    void stopFlinger();
    KXEventFlinger* flinger() { return m_flinger.get(); }

    AppApiDouble(const AppApiDouble&) = delete;
    AppApiDouble& operator=(const AppApiDouble&) = delete;

private:
    struct Script {
        int submitCode;
        uint32_t requestId;
    };
    struct EarlyAnswer {
        int param0;
        int param1;
        int64_t value;
        int queueIndex;
    };
    struct StoredText {
        int code;
        int type;
        std::string text;
    };

    AppApiDouble();
    ~AppApiDouble();

    mutable std::mutex m_lock;
    std::vector<ApiCall> m_calls;
    std::map<std::string, std::deque<Script>> m_scripts;
    std::map<std::string, std::deque<EarlyAnswer>> m_earlyAnswers;
    std::map<int, StoredText> m_texts;
    uint32_t m_nextId = 0x01000001u;
    uint32_t m_lastId = 0;
    KXWMsgQueueTable m_table{};
    KXWMsgQueue m_queues[8]{};
    std::unique_ptr<KXEventFlinger> m_flinger;
    CoreObjects m_coreObjects;
};

// Argument texts: C texts as they stand ("(null)" for none), numbers in decimal, lists as
// "[a,b]", other pointers as addresses.
inline std::string argText(const char* value) {
    return value != nullptr ? std::string(value) : std::string("(null)");
}
inline std::string argText(const std::string& value) {
    return value;
}
template <typename T, typename std::enable_if<std::is_arithmetic<T>::value, int>::type = 0>
std::string argText(T value) {
    std::ostringstream out;
    out << +value;
    return out.str();
}
template <typename T>
std::string argText(const T* pointer) {
    std::ostringstream out;
    out << static_cast<const void*>(pointer);
    return out.str();
}
template <typename T>
std::string argText(const std::vector<T>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ",") + argText(values[i]);
    }
    return out + "]";
}

}  // namespace uitest
