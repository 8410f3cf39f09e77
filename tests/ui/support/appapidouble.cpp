/*
 * Answers the ZorvaApp API for UI tests without running the core behind it. Requests pass through
 * callDouble into submit, which logs the call, takes the next scripted code and hands out a
 * request id; the result travels separately, as a message that postResult puts on a queue for the
 * flinger to deliver. Getters mostly answer from the CoreObjects a test filled in. The context
 * must be created first, because that starts the flinger and writes the token that owns() checks.
 * One mutex guards the log, the scripts and the texts, while the API functions use CoreObjects
 * without it.
 */
#include "appapidouble.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "comm/cloud/kxwcloudschema.h"
#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/device/kxwipcrecords.h"
#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappdownloads.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaerrormessagestash.h"
#include "core/store/zorvaappconfig.h"
#include "core/store/zorvadevicelistcontext.h"
#include "core/store/zorvawindowconfig.h"
#include "util/queue/kxwexecutor.h"

namespace uitest {

namespace {

// Pairs a queue's slot number with the payload size it is initialised with. The same number picks
// the element of m_queues and the slot in the queue table, so the two can't drift apart.
struct QueueSetup {
    int index;
    int payload;
};
// The constructor, the destructor and startFlinger all walk this list, so a queue added here is
// created, served and destroyed without further edits. Slots 3 to 6 get no queue, which is why
// postResult asks the table as well as checking the range 0 to 7.
constexpr QueueSetup kQueues[] = {{0, 32}, {1, 32}, {2, 512}, {7, 512}};

}  // namespace

AppApiDouble& AppApiDouble::instance() {
    // Never deleted: the application object stops the flinger through ZorvaAppDestroyContext
    // after main() returned, when a static of this file could already be gone.
    static AppApiDouble* object = new AppApiDouble;
    return *object;
}

AppApiDouble::AppApiDouble() {
    for (const QueueSetup& setup : kQueues) {
        // Each queue is initialised before its address goes into the table, so a lookup can't
        // return a queue that isn't set up yet. The table is given the address of a member, so the
        // object has to stay where it is while the table is in use.
        KXWMsgQueueInit(1, 1, kQueueCapacity, setup.payload, &m_queues[setup.index]);
        KXWMsgQueueTableSet(&m_queues[setup.index], setup.index, &m_table);
    }
}

AppApiDouble::~AppApiDouble() {
    // The flinger has to end before the queues go, since it was given the table that points to
    // them. Destroying a queue first would leave it working on a dead one.
    stopFlinger();
    for (const QueueSetup& setup : kQueues) {
        KXWMsgQueueDestroy(&m_queues[setup.index]);
    }
}

// Returns a copy made under the lock, so a test can walk the log while another thread is still
// recording. Calls made after the copy don't show up in it.
std::vector<ApiCall> AppApiDouble::calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

// Filters the log by exact function name and keeps the order of the calls, so
// callsOf("ZorvaAppLogout").size() counts the sign-outs since the last clearCalls or reset. An
// unknown name gives an empty list.
std::vector<ApiCall> AppApiDouble::callsOf(const std::string& function) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<ApiCall> out;
    for (const ApiCall& call : m_calls) {
        if (call.function == function) {
            out.push_back(call);
        }
    }
    return out;
}

void AppApiDouble::clearCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
}

// Scripts queue up per function and are used first in, first out, one for each submit. With codes
// -5 and 0 scripted for one function, its first call returns -5, the second 0, and a third falls
// back to the default 0. A requestId of 0 means that submit picks the next free id itself.
void AppApiDouble::scriptSubmit(const std::string& function, int submitCode, uint32_t requestId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_scripts[function].push_back(Script{submitCode, requestId});
}

// Arranges for the next submit of this function to post its own result before it returns, which
// drives the case of an answer overtaking the caller. These queue up separately from the submit
// scripts, so one call may use up one of each. The queue index has to be one of kQueues, because
// submit doesn't look at the outcome of the post.
void AppApiDouble::scriptEarlyAnswer(const std::string& function, int param0, int param1,
                                     int64_t value, int queueIndex) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_earlyAnswers[function].push_back(EarlyAnswer{param0, param1, value, queueIndex});
}

// Gives the id of the latest submit of whatever function, including those that have no id output
// for the caller. A test reads it right after the action it checks, before another request
// replaces it.
uint32_t AppApiDouble::lastRequestId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastId;
}

// Builds one message and puts it on a queue, as the core would to report a finished request. The
// id goes into iID, which is how a receiver matches the result to its request. It takes no lock,
// so submit and the tests can call it without regard to m_lock.
int AppApiDouble::postResult(uint32_t id, int param0, int param1, int64_t value,
                             const std::string& text, int queueIndex, int stashId) {
    // The range is checked before the table lookup, so a wild index never reaches the table. An
    // index in range but without a queue, such as 5, ends here with -1 too.
    if (queueIndex < 0 || queueIndex >= 8 || KXWMsgQueueTableGet(queueIndex, &m_table) == nullptr) {
        return -1;
    }
    // The braces zero the whole record, so a message without text goes out with iDataLen 0 and no
    // leftover bytes.
    KXWMsgRecord record{};
    record.msg.iID = static_cast<int32_t>(id);
    record.msg.iParam0 = param0;
    record.msg.iParam1 = param1;
    record.msg.llParam = value;
    // iArg carries the stash id by which a receiver fetches the error text later. Zero and
    // negative values both become 0, meaning that no text was stashed.
    record.msg.iArg = stashId > 0 ? stashId : 0;
    if (!text.empty()) {
        // The terminating zero needs a byte too, so a text that fills record.data exactly is
        // refused rather than cut. Nothing has been put on the queue at this point.
        if (text.size() + 1 > sizeof(record.data)) {
            return -1;
        }
        // The copied length includes the terminating zero, so the receiver finds a finished C
        // string. For "ok", three bytes are copied and iDataLen becomes 3.
        std::memcpy(record.data, text.c_str(), text.size() + 1);
        record.msg.iDataLen = static_cast<int32_t>(text.size() + 1);
    }
    return KXWMsgQueuePutToTable(&record.msg, queueIndex, &m_table);
}

// Files a text under the id that ZorvaAppGetStashedMessage will ask for. Storing again under the
// same id replaces the earlier text, and takeText removes it once it has been read. Use an id of 0
// or more, since takeText treats negative ones as result codes.
void AppApiDouble::storeText(int textId, int code, int type, const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts[textId] = StoredText{code, type, text};
}

// Returns the double to an empty state between tests. The request id counter keeps running, so a
// late message from one test can't match a request of the next. The flinger, the queues and the
// folder paths below also stay as they are. The objects that CoreObjects points to aren't deleted
// here, as the test owns them.
void AppApiDouble::reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
    m_scripts.clear();
    m_earlyAnswers.clear();
    m_texts.clear();
    m_coreObjects = CoreObjects();
}

ZorvaAppContextInternal* AppApiDouble::contextToken() {
    // Only compared, never followed: the screens hand the handle back to the API.
    return reinterpret_cast<ZorvaAppContextInternal*>(this);
}

// A handle counts only when it points to a cell that still holds the token. ZorvaAppDestroyContext
// sets the cell to null, so calls with a destroyed context are refused just like calls with a null
// or foreign handle.
bool AppApiDouble::owns(ZorvaAppContextInternal* const* handle) {
    return handle != nullptr && *handle == contextToken();
}

// Logs a call without using up a script or an id, which is what sets it apart from submit. The
// argument list is moved in, so the caller's copy is empty afterwards.
void AppApiDouble::record(const char* function, std::vector<std::string> arguments) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(ApiCall{function, std::move(arguments)});
}

// The common end of the request functions: logs the call, settles code and id, writes the id out
// and, if arranged, posts the result before returning. A negative scripted code doesn't suppress
// the id or the early answer; a test that scripts both gets both.
int AppApiDouble::submit(const char* function, uint32_t* requestId,
                         std::vector<std::string> arguments) {
    Script script{0, 0};
    uint32_t id = 0;
    bool answerEarly = false;
    EarlyAnswer early{};
    {
        // The log entry, the script, the id and the early answer are all taken under one lock, so
        // two threads submitting the same function can't share a script or an id. The block ends
        // before anything is posted: a receiver that calls back into the API would need m_lock
        // again, and std::mutex can't be taken twice.
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(ApiCall{function, std::move(arguments)});
        auto found = m_scripts.find(function);
        // An exhausted deque stays in the map after its last pop, so finding the name isn't enough
        // and the deque has to be checked for content too.
        if (found != m_scripts.end() && !found->second.empty()) {
            script = found->second.front();
            found->second.pop_front();
        }
        id = script.requestId;
        // Only ids that weren't scripted advance the counter. If m_nextId is 10, then a call
        // scripted with id 77 returns 77 and the next unscripted call still gets 10.
        if (id == 0) {
            id = m_nextId++;
        }
        m_lastId = id;
        auto answer = m_earlyAnswers.find(function);
        if (answer != m_earlyAnswers.end() && !answer->second.empty()) {
            early = answer->second.front();
            answer->second.pop_front();
            answerEarly = true;
        }
    }
    // The id is written before any early answer is posted, so a receiver running during the wait
    // below can already see it in the caller's variable. Functions that have no id to give pass
    // null.
    if (requestId != nullptr) {
        *requestId = id;
    }
    // Blocks until the message has left its queue, so the caller gets its return value only after
    // the result was handled. The outcome isn't reported; a wait that ran out shows only as the
    // delay.
    if (answerEarly) {
        postResultAndWaitForTheBus(id, early.param0, early.param1, early.value, early.queueIndex);
    }
    return script.submitCode;
}

// Posts a result and holds the calling thread until the queue is empty again. Returns 0 when it
// was taken, the post's own code when it couldn't be queued, and -3 when the time ran out.
int AppApiDouble::postResultAndWaitForTheBus(uint32_t id, int param0, int param1, int64_t value,
                                             int queueIndex) {
    const int posted = postResult(id, param0, param1, value, {}, queueIndex);
    if (posted != 0) {
        return posted;
    }
    // The bus takes a message off the queue only after it emitted it. Without a bus bound to
    // the flinger nothing takes it: the wait ends after a while, the message still queued.
    KXWMsgQueue* queue = KXWMsgQueueTableGet(queueIndex, &m_table);
    // The steady clock keeps the limit at ten seconds even if the system time is changed during a
    // test run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The test is for an empty queue, not for this one message, so other messages on the same
    // queue lengthen the wait. It polls every millisecond, which keeps the delay small without
    // spinning.
    while (KXWMsgQueueIsEmpty(1, queue) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            return -3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Hands out an error text in one of three ways: a negative id is read as a result code, a stored
// id gives its text once, and an unknown id gives the core's text for a missing record. The
// caller's buffer must hold kMaxText bytes, since that is the size written to here.
int AppApiDouble::takeText(int textId, char* text, int* code, int* type) {
    char scratch[ZorvaErrorMessageStash::kMaxText] = {};
    char* out = text != nullptr ? text : scratch;
    // The core's texts of a result code and of a missing record.
    ZorvaErrorMessageStash coreTexts;
    // For a result code only the text is filled in. The code and type outputs keep what the caller
    // had in them, unlike in the two other cases.
    if (textId < 0) {
        return coreTexts.GetCodeText(out, textId);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_texts.find(textId);
        if (found != m_texts.end()) {
            // The copy is cut to kMaxText - 1 characters plus the terminating zero, so a longer
            // stored text arrives shortened and not refused.
            std::snprintf(out, ZorvaErrorMessageStash::kMaxText, "%s", found->second.text.c_str());
            if (code != nullptr) {
                *code = found->second.code;
            }
            if (type != nullptr) {
                *type = found->second.type;
            }
            // Reading uses the entry up. A second request for the same id lands in the
            // missing-record branch below, so a screen that fetches its text twice shows the wrong
            // one and the test notices.
            m_texts.erase(found);
            return 0;
        }
    }
    // A missing record still counts as success with 0: the text and the code tell the caller that
    // nothing was stored. This branch needs no lock, because it works only on locals and the
    // caller's outputs.
    int missingCode = 0;
    coreTexts.GetMissingRecordText(out, &missingCode);
    if (code != nullptr) {
        *code = missingCode;
    }
    if (type != nullptr) {
        *type = 0;
    }
    return 0;
}

// Does nothing when a flinger exists already, so creating a context twice doesn't start a second
// reader on the same queues. After stopFlinger it builds a new one.
int AppApiDouble::startFlinger() {
    if (m_flinger) {
        return 0;
    }
    m_flinger.reset(new KXEventFlinger());
    // The table has to be set before the queues are added by index, and both before Start, so that
    // the flinger knows where to read when it begins to run.
    m_flinger->SetQueueTable(&m_table);
    for (const QueueSetup& setup : kQueues) {
        m_flinger->AddQueue(setup.index);
    }
    return m_flinger->Start();
}

// Asks the loop to end, waits for it and only then deletes the object; without Join the loop could
// still be using it. Calling this with no flinger is fine, so ZorvaAppDestroyContext and the
// destructor may both do it. A registered callback goes with the object and has to be set again
// after the next start.
void AppApiDouble::stopFlinger() {
    if (m_flinger) {
        m_flinger->Stop();
        m_flinger->Join();
        m_flinger.reset();
    }
}

}  // namespace uitest

using uitest::AppApiDouble;
using uitest::argText;

namespace {

// A request function: recorded, then the scripted submit code and request id; a handle that the
// double did not make is refused like the core refuses it.
template <typename... Args>
int callDouble(ZorvaAppContext* handle, const char* function, uint32_t* requestId,
               const Args&... args) {
    AppApiDouble& api = AppApiDouble::instance();
    // Each argument becomes exactly one text, in the order given, since a braced list is evaluated
    // from left to right. Tests pick arguments by position, so the order in each call below is
    // part of what they rely on.
    std::vector<std::string> texts{argText(args)...};
    // A refused call is still logged, so a test can see that a screen used a dead handle. It uses
    // up no script and leaves the caller's request id untouched.
    if (!api.owns(handle)) {
        api.record(function, std::move(texts));
        return -1;
    }
    return api.submit(function, requestId, std::move(texts));
}

// A function without a request: recorded; the caller answers.
template <typename... Args>
void recordCall(const char* function, const Args&... args) {
    AppApiDouble::instance().record(function, std::vector<std::string>{argText(args)...});
}

// The folders the application object hands over, given back as the core would.
std::string g_dataPath;
std::string g_externalDataPath;
std::string g_cachePath;
// Starts zeroed and lives for the whole run. ZorvaAppGetVersionInfo hands out its address, so
// whatever a test or a screen writes through that pointer stays for later calls, even after
// reset().
ZorvaNewestVersion g_newestVersion{};

}  // namespace

// ---- lifecycle and plumbing ----

ZorvaAppContext* ZorvaAppCreateContext(ZorvaAppContext* cell) {
    recordCall("ZorvaAppCreateContext");
    if (cell == nullptr) {
        return nullptr;
    }
    // The caller's cell receives the token and its address comes back as the handle. A null cell
    // has returned already, without starting a flinger.
    AppApiDouble& api = AppApiDouble::instance();
    *cell = api.contextToken();
    api.startFlinger();
    return cell;
}

// Stopping joins the flinger first, so no callback runs after this returns. The cell is then
// cleared, which makes owns() refuse the handle from here on; a second destroy is logged and does
// nothing else.
void ZorvaAppDestroyContext(ZorvaAppContext* handle) {
    recordCall("ZorvaAppDestroyContext");
    AppApiDouble& api = AppApiDouble::instance();
    if (api.owns(handle)) {
        api.stopFlinger();
        *handle = nullptr;
    }
}

// Passes the callbacks to the running flinger, so it works only between creating and destroying a
// context. The log holds the message callback and the user data; the thread callback is passed on
// without being logged.
int ZorvaAppRegisterMessageCallback(ZorvaAppContext* handle, ZorvaAppMessageCallback callback,
                                    ZorvaAppThreadCallback argument, void* userData) {
    recordCall("ZorvaAppRegisterMessageCallback", reinterpret_cast<const void*>(callback),
               userData);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || api.flinger() == nullptr) {
        return -1;
    }
    api.flinger()->SetLoopCallback(callback, argument, nullptr, userData);
    return 0;
}

// Logs first and checks afterwards, so a null path is visible in the log although -1 is returned.
// A refused call leaves the folder that was set before.
int ZorvaAppSetDataPath(ZorvaAppContext* handle, const char* path) {
    recordCall("ZorvaAppSetDataPath", path);
    if (!AppApiDouble::instance().owns(handle) || path == nullptr) {
        return -1;
    }
    g_dataPath = path;
    return 0;
}

int ZorvaAppSetCachePath(ZorvaAppContext* handle, const char* path) {
    recordCall("ZorvaAppSetCachePath", path);
    if (!AppApiDouble::instance().owns(handle) || path == nullptr) {
        return -1;
    }
    g_cachePath = path;
    return 0;
}

int ZorvaAppSetExternalDataPath(ZorvaAppContext* handle, const char* path) {
    recordCall("ZorvaAppSetExternalDataPath", path);
    if (!AppApiDouble::instance().owns(handle) || path == nullptr) {
        return -1;
    }
    g_externalDataPath = path;
    return 0;
}

// The returned pointer leads into the stored string. It holds only until the path is set again, so
// a caller that needs it longer must copy it.
const char* ZorvaAppGetDataPath(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetDataPath");
    return AppApiDouble::instance().owns(handle) ? g_dataPath.c_str() : nullptr;
}

const char* ZorvaAppGetExternalDataPath(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetExternalDataPath");
    return AppApiDouble::instance().owns(handle) ? g_externalDataPath.c_str() : nullptr;
}

// ---- the settings panels' configuration: recorded; the reads answer the defaults of a fresh
// configuration (hardware decoding, ask before every download, the local target) ----

int ZorvaAppGetDecodeMode(ZorvaAppContext* handle) {
    // The mode is the return value itself, so 0 is the answer here and not just success.
    // ZorvaAppSetDecodeMode only logs its value: after setting 1, this still returns 0, and a test
    // checks the log instead.
    recordCall("ZorvaAppGetDecodeMode");
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetDecodeMode(ZorvaAppContext* handle, int32_t mode) {
    recordCall("ZorvaAppSetDecodeMode", mode);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

// Logs the path and checks it for null but keeps nothing. The folder that
// ZorvaAppGetExternalDataPath returns comes only from ZorvaAppSetExternalDataPath.
int ZorvaAppSetExternalDataPathKey(ZorvaAppContext* handle, const char* path) {
    recordCall("ZorvaAppSetExternalDataPathKey", path);
    return AppApiDouble::instance().owns(handle) && path != nullptr ? 0 : -1;
}

// Fills in each output the caller asked for and skips those passed as null. Saved settings don't
// come back here: ZorvaAppSaveDownloadSettings and ZorvaAppSetDownloadMode only log.
int ZorvaAppGetDownloadSettings(ZorvaAppContext* handle, int32_t* mode, int32_t* toLocal,
                                char* localPath, char* serverPath, char* userName, char* password) {
    recordCall("ZorvaAppGetDownloadSettings");
    if (!AppApiDouble::instance().owns(handle)) {
        return -1;
    }
    if (mode != nullptr) {
        *mode = 0;
    }
    if (toLocal != nullptr) {
        *toLocal = 1;
    }
    // Each text buffer needs room for just the terminating zero. The empty strings matter because
    // callers usually hand in uninitialised arrays, which would otherwise be read as garbage.
    for (char* text : {localPath, serverPath, userName, password}) {
        if (text != nullptr) {
            text[0] = '\0';
        }
    }
    return 0;
}

int ZorvaAppSaveDownloadSettings(ZorvaAppContext* handle, int32_t toLocal, const char* localPath,
                                 const char* serverPath, const char* userName,
                                 const char* password) {
    // The password is not recorded: nothing of the harness keeps it.
    (void)password;
    recordCall("ZorvaAppSaveDownloadSettings", toLocal, localPath, serverPath, userName);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetDownloadMode(ZorvaAppContext* handle, int32_t mode) {
    recordCall("ZorvaAppSetDownloadMode", mode);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetTrayOnClose(ZorvaAppContext* handle, int32_t value) {
    recordCall("ZorvaAppSetTrayOnClose", value);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetAppInfo(ZorvaAppContext* handle, const char* model, const char* osVersion,
                       const char* osBuild, const char* appName, const char* appVersion,
                       const char* versionCode, const char* terminalId, const char* deviceId,
                       const char* appType) {
    recordCall("ZorvaAppSetAppInfo", model, osVersion, osBuild, appName, appVersion, versionCode,
               terminalId, deviceId, appType);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetNetworkType(ZorvaAppContext* handle, int type, int subtype) {
    recordCall("ZorvaAppSetNetworkType", type, subtype);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppIsStopped(ZorvaAppContext* handle) {
    recordCall("ZorvaAppIsStopped");
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

// ---- task control ----

int ZorvaAppCancelExecutorTasks(ZorvaAppContext* handle, const uint32_t* ids, int count) {
    // The ids are copied into a list, so the log shows their values and not the address of an
    // array that may be gone when the test looks. A null array or a count of 0 or less is logged
    // as an empty list.
    std::vector<uint32_t> list;
    for (int i = 0; ids != nullptr && i < count; ++i) {
        list.push_back(ids[i]);
    }
    recordCall("ZorvaAppCancelExecutorTasks", list);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppCancelHandlerTasks(ZorvaAppContext* handle, const uint32_t* ids, int count) {
    std::vector<uint32_t> list;
    for (int i = 0; ids != nullptr && i < count; ++i) {
        list.push_back(ids[i]);
    }
    recordCall("ZorvaAppCancelHandlerTasks", list);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppGetStashedMessage(ZorvaAppContext* handle, char* text, int* code, int* type,
                              int stashId) {
    recordCall("ZorvaAppGetStashedMessage", stashId);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle)) {
        return -1;
    }
    // The text is removed when it is read, so each stored text is good for one call. An unowned
    // handle returns before this and leaves the text in place.
    return api.takeText(stashId, text, code, type);
}

// The core's text of a peer code, made up here as "error <code>" so that a check sees which code
// a screen formatted.
int ZorvaAppFormatErrorText(ZorvaAppContext* handle, char* text, int peerCode) {
    recordCall("ZorvaAppFormatErrorText", peerCode);
    if (!AppApiDouble::instance().owns(handle) || text == nullptr) {
        return -1;
    }
    // The buffer must have room for 64 bytes. The longest possible result, "error -2147483648",
    // takes 18 with its terminating zero, so nothing is ever cut.
    std::snprintf(text, 64, "error %d", peerCode);
    return 0;
}

// ---- version records ----

int ZorvaAppGetVersionDownloadInfo(ZorvaAppContext* handle, int32_t* code, char* name,
                                   char* fileName, char* md5) {
    // Always -1, whichever handle is passed, so the log entry is the only effect of the call.
    recordCall("ZorvaAppGetVersionDownloadInfo");
    // Nothing downloaded: the outputs stay as the caller set them.
    (void)code;
    (void)name;
    (void)fileName;
    (void)md5;
    (void)handle;
    return -1;
}

ZorvaNewestVersion* ZorvaAppGetVersionInfo(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetVersionInfo");
    // Gives out the shared record itself and not a copy, so there is nothing for the caller to
    // free.
    return AppApiDouble::instance().owns(handle) ? &g_newestVersion : nullptr;
}

// ---- requests: recorded, answered with the scripted submit code and request id ----

int ZorvaAppStart(ZorvaAppContext* handle, uint32_t* requestId, int wait) {
    // The wait flag is only logged. The call returns at once unless the test scripted an early
    // answer, and a test has to post the result itself to finish the start.
    return callDouble(handle, "ZorvaAppStart", requestId, wait);
}

int ZorvaAppStop(ZorvaAppContext* handle, uint32_t* requestId, int wait) {
    return callDouble(handle, "ZorvaAppStop", requestId, wait);
}

int ZorvaAppProbeServerCertificate(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* address, int port) {
    return callDouble(handle, "ZorvaAppProbeServerCertificate", requestId, address, port);
}

int ZorvaAppTestServer(ZorvaAppContext* handle, uint32_t* requestId, const char* address,
                       int port) {
    return callDouble(handle, "ZorvaAppTestServer", requestId, address, port);
}

int ZorvaAppLoginCloud(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                       const char* password, const char* enterpriseCode, int autoLogin,
                       int savePassword, int useToken) {
    // Enterprise code and flags follow the two credentials, so in the log the account is argument
    // 0, the enterprise code 2 and useToken 5. ZorvaAppLoginPrivate has no enterprise code, which
    // puts its autoLogin at 2.
    return callDouble(handle, "ZorvaAppLoginCloud", requestId, account, password, enterpriseCode,
                      autoLogin, savePassword, useToken);
}

int ZorvaAppLoginPrivate(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                         const char* password, int autoLogin, int savePassword) {
    return callDouble(handle, "ZorvaAppLoginPrivate", requestId, account, password, autoLogin,
                      savePassword);
}

int ZorvaAppLogout(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppLogout", requestId);
}

int ZorvaAppModifyOwnPassword(ZorvaAppContext* handle, uint32_t* requestId, const char* account,
                              const char* oldPassword, const char* newPassword) {
    return callDouble(handle, "ZorvaAppModifyOwnPassword", requestId, account, oldPassword,
                      newPassword);
}

int ZorvaAppCloudSendResetPasswordVeriCode(ZorvaAppContext* handle, uint32_t* requestId,
                                           const char* cloudUserName) {
    return callDouble(handle, "ZorvaAppCloudSendResetPasswordVeriCode", requestId, cloudUserName);
}

int ZorvaAppCloudCheckResetPasswordVeriCode(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* cloudUserName, const char* veriCode) {
    return callDouble(handle, "ZorvaAppCloudCheckResetPasswordVeriCode", requestId, cloudUserName,
                      veriCode);
}

int ZorvaAppCloudResetPassword(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                               int accountType, const char* newPassword, const char* veriCode) {
    // accountType stands between the user name and the new password here, so the password is
    // argument 2 and the verification code 3.
    return callDouble(handle, "ZorvaAppCloudResetPassword", requestId, userName, accountType,
                      newPassword, veriCode);
}

int ZorvaAppRegisterUser(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                         const char* password, const char* realName, const char* description,
                         const char* email, const char* phone) {
    return callDouble(handle, "ZorvaAppRegisterUser", requestId, userName, password, realName,
                      description, email, phone);
}

int ZorvaAppReqCurrentAccountInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                  int checkAuthority) {
    return callDouble(handle, "ZorvaAppReqCurrentAccountInfo", requestId, checkAuthority);
}

int ZorvaAppReqModifyCurrentInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* userName,
                                 const char* realName, const char* email, const char* phone) {
    return callDouble(handle, "ZorvaAppReqModifyCurrentInfo", requestId, userName, realName, email,
                      phone);
}

int ZorvaAppCheckUserMenuAuthority(ZorvaAppContext* handle, uint32_t* requestId, int paramType,
                                   int menuBits) {
    return callDouble(handle, "ZorvaAppCheckUserMenuAuthority", requestId, paramType, menuBits);
}

int ZorvaAppQueryUserMenuList(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId) {
    return callDouble(handle, "ZorvaAppQueryUserMenuList", requestId, projectId);
}

int ZorvaAppGetEnterpriseList(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppGetEnterpriseList", requestId);
}

int ZorvaAppSetCurrentProjectPermission(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId) {
    return callDouble(handle, "ZorvaAppSetCurrentProjectPermission", requestId, projectId);
}

int ZorvaAppLoadProjects(ZorvaAppContext* handle, uint32_t* requestId, uint32_t runningId) {
    // runningId is a plain input that gets logged. The id a result must carry is the one written
    // through requestId, and the two needn't match.
    return callDouble(handle, "ZorvaAppLoadProjects", requestId, runningId);
}

int ZorvaAppLoadUserSpecifiedProjects(ZorvaAppContext* handle, uint32_t* requestId,
                                      const char* nodeId, uint32_t runningId) {
    return callDouble(handle, "ZorvaAppLoadUserSpecifiedProjects", requestId, nodeId, runningId);
}

int ZorvaAppLoadRegions(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppLoadRegions", requestId);
}

int ZorvaAppLoadRegionDevices(ZorvaAppContext* handle, uint32_t* requestId, const char* regionId) {
    return callDouble(handle, "ZorvaAppLoadRegionDevices", requestId, regionId);
}

int ZorvaAppLoadDeviceInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppLoadDeviceInfo", requestId, deviceId);
}

int ZorvaAppLoadRegionTree(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                           uint32_t runningId, int kind) {
    return callDouble(handle, "ZorvaAppLoadRegionTree", requestId, projectId, runningId, kind);
}

int ZorvaAppLoadRegionsByProject(ZorvaAppContext* handle, uint32_t* requestId, const char* regionId,
                                 uint32_t runningId) {
    return callDouble(handle, "ZorvaAppLoadRegionsByProject", requestId, regionId, runningId);
}

int ZorvaAppLoadProjectRegion(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              uint32_t runningId, int projectTree, int selectFirstProject,
                              int resourceInfo, int loadAll, int forceServerLoad) {
    // The five switches are logged in the order of the signature, from projectTree at 2 to
    // forceServerLoad at 6. Since they are all integers, swapping two of them would still compile
    // and only the log would show it.
    return callDouble(handle, "ZorvaAppLoadProjectRegion", requestId, projectId, runningId,
                      projectTree, selectFirstProject, resourceInfo, loadAll, forceServerLoad);
}

int ZorvaAppLoadRegionsOfCurrentProject(ZorvaAppContext* handle, uint32_t* requestId,
                                        uint32_t runningId, int forceServerLoad) {
    return callDouble(handle, "ZorvaAppLoadRegionsOfCurrentProject", requestId, runningId,
                      forceServerLoad);
}

int ZorvaAppLoadUserSpecifiedRegions(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* nodeId, int nodeType, uint32_t runningId) {
    return callDouble(handle, "ZorvaAppLoadUserSpecifiedRegions", requestId, nodeId, nodeType,
                      runningId);
}

int ZorvaAppCloudGetEventCountOfDate(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* deviceId, const char* date) {
    return callDouble(handle, "ZorvaAppCloudGetEventCountOfDate", requestId, deviceId, date);
}

int ZorvaAppCloudStorageGetEventCalendar(ZorvaAppContext* handle, uint32_t* requestId,
                                         const char* deviceId, const char* startDate,
                                         const char* endDate) {
    return callDouble(handle, "ZorvaAppCloudStorageGetEventCalendar", requestId, deviceId,
                      startDate, endDate);
}

int ZorvaAppCloudStorageGetEvents(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* deviceId, int fromStart) {
    return callDouble(handle, "ZorvaAppCloudStorageGetEvents", requestId, deviceId, fromStart);
}

int ZorvaAppCloudGetEventListOneDay(ZorvaAppContext* handle, uint32_t* requestId,
                                    const char* deviceId, int64_t dayStart, int64_t dayEnd) {
    // The bounds are 64-bit values and are logged as given. Nothing checks that dayStart comes
    // before dayEnd.
    return callDouble(handle, "ZorvaAppCloudGetEventListOneDay", requestId, deviceId, dayStart,
                      dayEnd);
}

int ZorvaAppCloudDeleteEvents(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                              const int64_t* timestamps, int count) {
    // The start times as one text, "t1,t2,...", in the order they were given.
    std::string times;
    // The comma goes before each time but the first, so {5, 9} becomes "5,9". A null array gives
    // an empty text while the count is logged as passed, so a mismatch between the two stays
    // visible.
    for (int i = 0; timestamps != nullptr && i < count; ++i) {
        times += (i > 0 ? "," : "") + std::to_string(timestamps[i]);
    }
    return callDouble(handle, "ZorvaAppCloudDeleteEvents", requestId, deviceId, times, count);
}

int ZorvaAppGetCloudStorage(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppGetCloudStorage", requestId, deviceId);
}

int ZorvaAppCheckAppVersion(ZorvaAppContext* handle, uint32_t* requestId,
                            const char* appPackageName, int currentVersionCode) {
    return callDouble(handle, "ZorvaAppCheckAppVersion", requestId, appPackageName,
                      currentVersionCode);
}

int ZorvaAppNewestVersionDownload(ZorvaAppContext* handle, uint32_t* requestId, const char* url,
                                  const char* targetFolder, const char* tempFolder,
                                  const char* md5) {
    return callDouble(handle, "ZorvaAppNewestVersionDownload", requestId, url, targetFolder,
                      tempFolder, md5);
}

int ZorvaAppUploadToServer(ZorvaAppContext* handle, uint32_t* requestId, const char* videoDevId,
                           const char* storageDevId, const char* storageType, int videoType,
                           int64_t startTime, int64_t endTime, const char* url,
                           const char* username, const char* password, int reserved) {
    // Start and end are arguments 4 and 5, after the three device and storage texts and videoType.
    // The reserved value is logged as well, so a test can tell what a screen passed for it.
    return callDouble(handle, "ZorvaAppUploadToServer", requestId, videoDevId, storageDevId,
                      storageType, videoType, startTime, endTime, url, username, password,
                      reserved);
}

int ZorvaAppCancelUploadToServer(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* sessionId, uint32_t uploadRequestId) {
    // Two ids are in play: uploadRequestId names the upload to cancel and is logged, while
    // requestId receives a fresh id for the cancel request itself.
    return callDouble(handle, "ZorvaAppCancelUploadToServer", requestId, sessionId,
                      uploadRequestId);
}

int ZorvaAppCheckUploadServerAvailable(ZorvaAppContext* handle, uint32_t* requestId,
                                       const char* url, const char* username,
                                       const char* password) {
    return callDouble(handle, "ZorvaAppCheckUploadServerAvailable", requestId, url, username,
                      password);
}

int ZorvaAppSyncDevInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId) {
    return callDouble(handle, "ZorvaAppSyncDevInfo", requestId, projectId);
}

int ZorvaAppGetStorageList(ZorvaAppContext* handle, uint32_t* requestId,
                           const char* const* deviceIds, int count,
                           KXArrayList<KXWZorvaStorages_s>* result) {
    // The ids are recorded as a list of their texts.
    std::vector<std::string> ids;
    // argText turns each id into its own text, which also covers a null entry in the same way as a
    // null single argument. The result list is passed on for the log only; nothing is added to it,
    // so a test that wants storages must fill it.
    for (int i = 0; deviceIds != nullptr && i < count; ++i) {
        ids.push_back(argText(deviceIds[i]));
    }
    return callDouble(handle, "ZorvaAppGetStorageList", requestId, ids, count, result);
}

int ZorvaAppGetRecordUnionDeviceInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* projectId, int64_t logId,
                                     KXArrayList<KXWZorvaRecordUnionDevice_s>* result) {
    return callDouble(handle, "ZorvaAppGetRecordUnionDeviceInfo", requestId, projectId, logId,
                      result);
}

int ZorvaAppPivateGetServerInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* serverId,
                                KXWZorvaServerList_s* result) {
    // The result block isn't written. It goes into the log like the other arguments and keeps
    // whatever the caller had in it.
    return callDouble(handle, "ZorvaAppPivateGetServerInfo", requestId, serverId, result);
}

int ZorvaAppPivateGetServerList(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppPivateGetServerList", requestId);
}

int ZorvaAppGetProjectServiceStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                    const char* projectId) {
    return callDouble(handle, "ZorvaAppGetProjectServiceStatus", requestId, projectId);
}

int ZorvaAppGetUtilityBrowserPage(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppGetUtilityBrowserPage", requestId);
}

int ZorvaAppModifyDeviceDetail(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               const char* deviceName) {
    return callDouble(handle, "ZorvaAppModifyDeviceDetail", requestId, deviceId, deviceName);
}

int ZorvaAppGetTourGroupList(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppGetTourGroupList", requestId);
}

int ZorvaAppGetTourDeviceInGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return callDouble(handle, "ZorvaAppGetTourDeviceInGroup", requestId, groupId);
}

int ZorvaAppModifyTourGroup(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return callDouble(handle, "ZorvaAppModifyTourGroup", requestId, groupId);
}

int ZorvaAppModifyTourGroupMode1(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return callDouble(handle, "ZorvaAppModifyTourGroupMode1", requestId, groupId);
}

int ZorvaAppModifyTourGroupMode2(ZorvaAppContext* handle, uint32_t* requestId, int groupId) {
    return callDouble(handle, "ZorvaAppModifyTourGroupMode2", requestId, groupId);
}

int ZorvaAppGetDeviceList(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId) {
    return callDouble(handle, "ZorvaAppGetDeviceList", requestId, projectId);
}

int ZorvaAppGetNotInRegionDeviceList(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppGetNotInRegionDeviceList", requestId);
}

int ZorvaAppMoveDeviceToRegion(ZorvaAppContext* handle, uint32_t* requestId,
                               const char (*deviceIds)[64], int count, const char* regionId,
                               const char* fromRegionId) {
    // The ids come as rows of 64 bytes, and the row pointer goes to argText as it is. The count
    // beside it is what the caller claims; no rows are unpacked here as ZorvaAppGetStorageList
    // does with its ids.
    return callDouble(handle, "ZorvaAppMoveDeviceToRegion", requestId, deviceIds, count, regionId,
                      fromRegionId);
}

int ZorvaAppDevDiscover(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppDevDiscover", requestId);
}

int ZorvaAppRequestDeleteLogs(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                              const char* deviceId, const std::vector<int64_t>& logIds) {
    // The whole id list becomes one argument, at position 2, however many ids it holds. The same
    // goes for the other list parameters of the log and message requests below.
    return callDouble(handle, "ZorvaAppRequestDeleteLogs", requestId, projectId, deviceId, logIds);
}

int ZorvaAppRequestDeleteLogsForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId,
                                        const std::vector<std::string>& deviceIds,
                                        int containChildProject) {
    return callDouble(handle, "ZorvaAppRequestDeleteLogsForDevices", requestId, projectId,
                      deviceIds, containChildProject);
}

int ZorvaAppRequestSetLogReadForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* projectId,
                                        const std::vector<std::string>& deviceIds,
                                        int containChildProject) {
    return callDouble(handle, "ZorvaAppRequestSetLogReadForDevices", requestId, projectId,
                      deviceIds, containChildProject);
}

int ZorvaAppRequestDeleteMessages(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* projectId, const char* compDevId,
                                  const std::vector<int64_t>& messageIds) {
    return callDouble(handle, "ZorvaAppRequestDeleteMessages", requestId, projectId, compDevId,
                      messageIds);
}

int ZorvaAppRequestDeleteMessagesForDevices(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId,
                                            const std::vector<std::string>& compDevIds) {
    return callDouble(handle, "ZorvaAppRequestDeleteMessagesForDevices", requestId, projectId,
                      compDevIds);
}

int ZorvaAppRequestMarkDevicesRead(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId,
                                   const std::vector<std::string>& compDevIds) {
    return callDouble(handle, "ZorvaAppRequestMarkDevicesRead", requestId, projectId, compDevIds);
}

int ZorvaAppRequestSetServiceLogsRead(ZorvaAppContext* handle, uint32_t* requestId,
                                      const char* rootProjectId,
                                      const std::vector<int64_t>& logIds) {
    // The project here is the root project and not the current one, and it is logged as argument 0
    // with the log ids behind it.
    return callDouble(handle, "ZorvaAppRequestSetServiceLogsRead", requestId, rootProjectId,
                      logIds);
}

int ZorvaAppRequestDeleteServiceLogs(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* rootProjectId,
                                     const std::vector<int64_t>& logIds) {
    return callDouble(handle, "ZorvaAppRequestDeleteServiceLogs", requestId, rootProjectId, logIds);
}

int ZorvaAppRequestDeleteDeviceSubscription(ZorvaAppContext* handle, uint32_t* requestId,
                                            const char* projectId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppRequestDeleteDeviceSubscription", requestId, projectId,
                      deviceId);
}

int ZorvaAppRequestDeviceSubscriptionTypes(ZorvaAppContext* handle, uint32_t* requestId,
                                           const char* projectId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppRequestDeviceSubscriptionTypes", requestId, projectId,
                      deviceId);
}

int ZorvaAppRequestCostDetails(ZorvaAppContext* handle, uint32_t* requestId, const char* costId) {
    return callDouble(handle, "ZorvaAppRequestCostDetails", requestId, costId);
}

int ZorvaAppAlertMessageReadStatus(ZorvaAppContext* handle, uint32_t* requestId,
                                   const char* projectId, int containChildProject) {
    return callDouble(handle, "ZorvaAppAlertMessageReadStatus", requestId, projectId,
                      containChildProject);
}

int ZorvaAppGetMessageSubscriptionType(ZorvaAppContext* handle, uint32_t* requestId) {
    return callDouble(handle, "ZorvaAppGetMessageSubscriptionType", requestId);
}

int ZorvaAppAlertMessageSubscription(ZorvaAppContext* handle, uint32_t* requestId,
                                     const char* projectId, const char* deviceId,
                                     const std::vector<int32_t>& subscribeTypes) {
    // The chosen types are logged as one list in the caller's order, so a test that compares them
    // has to expect that order.
    return callDouble(handle, "ZorvaAppAlertMessageSubscription", requestId, projectId, deviceId,
                      subscribeTypes);
}

namespace {

// A block made only of 32-bit words, recorded word by word so that a test compares what was
// sent, not where it lay; "[]" for none.
template <typename Block>
std::vector<int32_t> blockWords(const Block* block) {
    // The assertion looks only at the total size. A struct with smaller fields or padding could
    // pass it and give words without meaning, so use this only for blocks whose members are all 32
    // bits wide.
    static_assert(sizeof(Block) % sizeof(int32_t) == 0, "a block of 32-bit words");
    std::vector<int32_t> words;
    if (block != nullptr) {
        // The list is sized first, because memcpy needs existing elements to write to. A block of
        // 12 bytes gives 3 words. Copying the bytes avoids reading the struct through a pointer of
        // another type.
        words.resize(sizeof(Block) / sizeof(int32_t));
        std::memcpy(words.data(), block, sizeof(Block));
    }
    return words;
}

}  // namespace

int ZorvaAppDeviceGetImageOption(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int scene) {
    return callDouble(handle, "ZorvaAppDeviceGetImageOption", requestId, deviceId, scene);
}

int ZorvaAppDeviceSetImageOption(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 const KXWImageSettings_s* settings, int scene) {
    // The settings are turned into words during the call, so the caller may change or drop its
    // block afterwards without altering the log. The scene follows the words as argument 2.
    return callDouble(handle, "ZorvaAppDeviceSetImageOption", requestId, deviceId,
                      blockWords(settings), scene);
}

int ZorvaAppDeviceGetImageSwitch(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* deviceId) {
    return callDouble(handle, "ZorvaAppDeviceGetImageSwitch", requestId, deviceId);
}

int ZorvaAppDeviceSetImageSwitch(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 const KXWImageSwitch_s* block) {
    return callDouble(handle, "ZorvaAppDeviceSetImageSwitch", requestId, deviceId,
                      blockWords(block));
}

int ZorvaAppDevRecoverIPCConfig(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                int kind) {
    return callDouble(handle, "ZorvaAppDevRecoverIPCConfig", requestId, deviceId, kind);
}

int ZorvaAppDeviceReqManualAlarm(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int action) {
    return callDouble(handle, "ZorvaAppDeviceReqManualAlarm", requestId, deviceId, action);
}

int ZorvaAppDeviceSetDeviceAlarmEnabled(ZorvaAppContext* handle, uint32_t* requestId,
                                        const char* deviceId, int enabled) {
    return callDouble(handle, "ZorvaAppDeviceSetDeviceAlarmEnabled", requestId, deviceId, enabled);
}

int ZorvaAppDeviceSetDeviceAlarmSwitch(ZorvaAppContext* handle, uint32_t* requestId,
                                       const char* deviceId, int value) {
    return callDouble(handle, "ZorvaAppDeviceSetDeviceAlarmSwitch", requestId, deviceId, value);
}

int ZorvaAppDeviceSetMsgAlarmSeparateMode(ZorvaAppContext* handle, uint32_t* requestId,
                                          const char* deviceId, int sound, int light) {
    // Sound and light are logged separately as arguments 1 and 2, so a test can check that a
    // screen changed one of them and repeated the other.
    return callDouble(handle, "ZorvaAppDeviceSetMsgAlarmSeparateMode", requestId, deviceId, sound,
                      light);
}

int ZorvaAppGetAudioConfigVolume(ZorvaAppContext* handle, uint32_t* requestId,
                                 const char* deviceId) {
    return callDouble(handle, "ZorvaAppGetAudioConfigVolume", requestId, deviceId);
}

int ZorvaAppSetMicrophoneVolume(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                int volume) {
    return callDouble(handle, "ZorvaAppSetMicrophoneVolume", requestId, deviceId, volume);
}

int ZorvaAppSetSpeakerVolume(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                             int volume) {
    return callDouble(handle, "ZorvaAppSetSpeakerVolume", requestId, deviceId, volume);
}

int ZorvaAppDeviceGetHardDiskInfo(ZorvaAppContext* handle, uint32_t* requestId,
                                  const char* deviceId) {
    return callDouble(handle, "ZorvaAppDeviceGetHardDiskInfo", requestId, deviceId);
}

int ZorvaAppGetSDCardInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppGetSDCardInfo", requestId, deviceId);
}

int ZorvaAppSetStorageLoopStatus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                 int loop) {
    return callDouble(handle, "ZorvaAppSetStorageLoopStatus", requestId, deviceId, loop);
}

int ZorvaAppDevStartFocus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          int speed) {
    return callDouble(handle, "ZorvaAppDevStartFocus", requestId, deviceId, speed);
}

int ZorvaAppDevStartIris(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                         int speed) {
    return callDouble(handle, "ZorvaAppDevStartIris", requestId, deviceId, speed);
}

int ZorvaAppDevStopFocus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppDevStopFocus", requestId, deviceId);
}

int ZorvaAppDevStopIris(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppDevStopIris", requestId, deviceId);
}

int ZorvaAppDevGetPtzStatus(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppDevGetPtzStatus", requestId, deviceId);
}

int ZorvaAppDevSwitchZoom(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          float ratio) {
    // The ratio is the only float among the simple device commands. How exactly it reads in the
    // log depends on argText, so compare it with argText of the same value and not with typed-out
    // digits.
    return callDouble(handle, "ZorvaAppDevSwitchZoom", requestId, deviceId, ratio);
}

int ZorvaAppMoveStep(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                     int angle) {
    return callDouble(handle, "ZorvaAppMoveStep", requestId, deviceId, angle);
}

int ZorvaAppMoveStepCode9(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppMoveStepCode9", requestId, deviceId);
}

int ZorvaAppMoveStepCode10(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppMoveStepCode10", requestId, deviceId);
}

int ZorvaAppMoveStepCode11(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppMoveStepCode11", requestId, deviceId);
}

int ZorvaAppMoveStepCode12(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppMoveStepCode12", requestId, deviceId);
}

int ZorvaAppMoveBy(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId, int x,
                   int y) {
    // x and y are logged as passed, without limits or a sign check, so a test sees exactly what
    // movement the screen worked out.
    return callDouble(handle, "ZorvaAppMoveBy", requestId, deviceId, x, y);
}

int ZorvaAppMotorStop(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppMotorStop", requestId, deviceId);
}

int ZorvaAppManualCalibrate(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppManualCalibrate", requestId, deviceId);
}

// ---- the PTZ dialog's presets and tours ----

int ZorvaAppGetPresetImagePath(ZorvaAppContext* handle, char* out, const char* deviceId,
                               int presetId, int channel) {
    recordCall("ZorvaAppGetPresetImagePath", deviceId, presetId, channel);
    // A missing device is refused here, because snprintf would otherwise be handed a null string.
    if (!AppApiDouble::instance().owns(handle) || out == nullptr || deviceId == nullptr) {
        return -1;
    }
    // The core's name under the external data folder that the test handed over.
    std::snprintf(out, 512, "%s/preset/%s_%d_%d.jpg", g_externalDataPath.c_str(), deviceId, channel,
                  presetId);
    return 0;
}

int ZorvaAppDevGetPresetList(ZorvaAppContext* handle, KXArrayList<IPCPRESET_s>* list,
                             const char* deviceId, int withImages, int channel) {
    recordCall("ZorvaAppDevGetPresetList", deviceId, withImages, channel);
    AppApiDouble& api = AppApiDouble::instance();
    // The list belongs to the test. Without one there is nothing to look up and the answer is -1,
    // which differs from the -6 for a device that the list doesn't know.
    ZorvaDeviceListContext* devices = api.coreObjects().deviceList;
    if (!api.owns(handle) || list == nullptr || devices == nullptr) {
        return -1;
    }
    // Copies of the id and the name, as the core makes them.
    devices->LockDevices();
    // The lookup and the reading of the presets happen under the list's lock, so the device can't
    // be removed in between. After the unlock the pointer is only compared with null and no longer
    // followed.
    IPCDevice* device = devices->GetDevice(deviceId, 0, 0);
    if (device != nullptr) {
        const KXArrayList<IPCPRESET_s>* presets = device->GetPresetList();
        for (int32_t i = 0; i < presets->GetCount(); ++i) {
            // Each entry is a new object, so the caller's list holds no pointers into the device
            // and outlives a change to it. Fields other than id and name keep their initial
            // values. Entries are added behind whatever the list already holds.
            auto* copy = new IPCPRESET_s();
            copy->id = presets->Get(i)->id;
            std::memcpy(copy->name, presets->Get(i)->name, sizeof(copy->name));
            list->Add(copy);
        }
    }
    devices->UnlockDevices();
    return device != nullptr ? 0 : -6;
}

int ZorvaAppAddPtzTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const int* spotIds,
                           const int* stayTimes, int count, int parkEnabled, int parkTime,
                           const char* deviceId, const KXArrayList<KXWPTZPLAN_s>* plans, int tourId,
                           const char* name, const float* pans, const float* tilts) {
    // A negative count would turn into a huge size_t, so it is taken as 0. The raw count is still
    // logged below, so a test sees -1 if a screen passed it.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    // Copies the first n values of an array into a list for the log, or gives an empty list for
    // null. It takes int and float arrays alike; the const is stripped from the element type
    // because a vector can't hold const elements. The array must really have n entries.
    auto listOf = [n](const auto* values) {
        using Value = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
        return values != nullptr ? std::vector<Value>(values, values + n) : std::vector<Value>();
    };
    // With count 2 and stay times {10, 20}, argument 1 holds both values. The plans are logged as
    // a bare address, so a test can tell only whether some were passed and not what they contain.
    return callDouble(handle, "ZorvaAppAddPtzTourInfo", requestId, listOf(spotIds),
                      listOf(stayTimes), count, parkEnabled, parkTime, deviceId,
                      static_cast<const void*>(plans), tourId, name, listOf(pans), listOf(tilts));
}

int ZorvaAppModifyPtzTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const int* spotIds,
                              const int* stayTimes, int count, const char* deviceId, int tourId,
                              const char* name, const float* pans, const float* tilts) {
    // The same clamping and copying as in ZorvaAppAddPtzTourInfo. A change has no park settings
    // and no plans, so the device id moves up to argument 3 and the tour id to 4.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    auto listOf = [n](const auto* values) {
        using Value = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
        return values != nullptr ? std::vector<Value>(values, values + n) : std::vector<Value>();
    };
    return callDouble(handle, "ZorvaAppModifyPtzTourInfo", requestId, listOf(spotIds),
                      listOf(stayTimes), count, deviceId, tourId, name, listOf(pans),
                      listOf(tilts));
}

int ZorvaAppDeviceGotoPreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                             int presetId, int channel) {
    return callDouble(handle, "ZorvaAppDeviceGotoPreset", requestId, deviceId, presetId, channel);
}

int ZorvaAppDeviceAddPreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                            const char* name, const char* snapshotPath, int channel) {
    return callDouble(handle, "ZorvaAppDeviceAddPreset", requestId, deviceId, name, snapshotPath,
                      channel);
}

int ZorvaAppDeviceRenamePreset(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                               int presetId, const char* name, int savePosition, int channel) {
    return callDouble(handle, "ZorvaAppDeviceRenamePreset", requestId, deviceId, presetId, name,
                      savePosition, channel);
}

int ZorvaAppDeviceRemovePresets(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                                const int* presetIds, int count, int channel) {
    // Both conditions are needed: null can't be read, and a negative count would make an end
    // pointer that lies before the start. The count is logged beside the list as it came.
    const std::vector<int> ids = presetIds != nullptr && count > 0
                                     ? std::vector<int>(presetIds, presetIds + count)
                                     : std::vector<int>();
    return callDouble(handle, "ZorvaAppDeviceRemovePresets", requestId, deviceId, ids, count,
                      channel);
}

int ZorvaAppDeviceLoadTourInfos(ZorvaAppContext* handle, uint32_t* requestId,
                                const char* deviceId) {
    return callDouble(handle, "ZorvaAppDeviceLoadTourInfos", requestId, deviceId);
}

int ZorvaAppDevGetParkTourInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId) {
    return callDouble(handle, "ZorvaAppDevGetParkTourInfo", requestId, deviceId);
}

int ZorvaAppSetParkConfig(ZorvaAppContext* handle, uint32_t* requestId, int enabled, int parkTime,
                          const char* deviceId, int actionMode, int actionId) {
    // The device id stands in the middle, as argument 2, with the park switch and time before it
    // and the action to take behind it.
    return callDouble(handle, "ZorvaAppSetParkConfig", requestId, enabled, parkTime, deviceId,
                      actionMode, actionId);
}

int ZorvaAppDevEnablePtzTour(ZorvaAppContext* handle, uint32_t* requestId, int action,
                             const char* deviceId, int tourId) {
    return callDouble(handle, "ZorvaAppDevEnablePtzTour", requestId, action, deviceId, tourId);
}

int ZorvaAppDevDeletePtzTour(ZorvaAppContext* handle, uint32_t* requestId, int tourId,
                             const char* deviceId) {
    return callDouble(handle, "ZorvaAppDevDeletePtzTour", requestId, tourId, deviceId);
}

int ZorvaAppGetAudioConfigVolumeByHandler(ZorvaAppContext* handle, uint32_t* requestId,
                                          const char* deviceId) {
    return callDouble(handle, "ZorvaAppGetAudioConfigVolumeByHandler", requestId, deviceId);
}

int ZorvaAppSetMicrophoneVolumeByHandler(ZorvaAppContext* handle, int volume, uint32_t* requestId,
                                         const char* deviceId) {
    // The signature has the volume ahead of the request id, and the log follows that: volume is
    // argument 0 and the device 1. ZorvaAppSetMicrophoneVolume logs them the other way round, so
    // the two can't share one check.
    return callDouble(handle, "ZorvaAppSetMicrophoneVolumeByHandler", requestId, volume, deviceId);
}

int ZorvaAppSetSpeakerVolumeByHandler(ZorvaAppContext* handle, int volume, uint32_t* requestId,
                                      const char* deviceId) {
    return callDouble(handle, "ZorvaAppSetSpeakerVolumeByHandler", requestId, volume, deviceId);
}

int ZorvaAppCheckUserInfo(ZorvaAppContext* handle, uint32_t* requestId, const char* deviceId,
                          const char* username, const char* password, int internal) {
    return callDouble(handle, "ZorvaAppCheckUserInfo", requestId, deviceId, username, password,
                      internal);
}

// ---- form checks ----

namespace {

// The cloud-account schema as the core compiles it in, with a client that never sends: the
// screens' checks get the core's own rules and texts.
struct CloudAccountRules {
    // Declared ahead of client because the client is built on its address: members are destroyed
    // in reverse order, so the configuration outlives its user. The unique_ptr also keeps this
    // struct from being copied, so that address stays good.
    CommConfig config;
    std::unique_ptr<KXWCOMMHLCLOUD> client;
    CloudAccountRules() {
        // The client exists only if the schema and its messages loaded. If they didn't, it stays
        // null and each check answers -1 instead of working on half a configuration.
        if (CommConfigLoadFromText(&config, commschema::cloudAccountSchema(),
                                   commschema::cloudAccountMessages()) == 0) {
            client = std::make_unique<KXWCOMMHLCLOUD>(&config, "cloud.example.test", 443);
        }
    }
    ~CloudAccountRules() { client.reset(); }
};

}  // namespace

int ZorvaAppSanityCheckCloudAccount(ZorvaAppContext* handle, const char* value, const char* comm,
                                    const char* group, const char* key, char* errorText) {
    recordCall("ZorvaAppSanityCheckCloudAccount", value, comm, group, key);
    // Built on the first call and kept for the rest of the run, as parsing the schema for each
    // keystroke in a form would be wasteful. It holds rules and no test state, so reset() has
    // nothing to clear in it.
    static CloudAccountRules rules;
    if (!AppApiDouble::instance().owns(handle) || !rules.client || value == nullptr ||
        comm == nullptr || key == nullptr) {
        return -1;
    }
    // With a group the rule is looked up inside that group; without one the key alone is used.
    // That is why group may be null while value, comm and key may not.
    return group != nullptr ? rules.client->CheckValue(value, key, group, comm, errorText)
                            : rules.client->CheckValueOfKey(value, key, comm, errorText);
}

namespace {

// The management-server schemas as the core compiles them in (self-hosted and hosted), each
// with a client that never sends.
struct ManagementRules {
    CommConfig config;
    std::unique_ptr<KXWCOMMHLZORVA> client;
    // Takes the schema as a parameter so that one type serves both kinds of server. When loading
    // fails the client stays null, and check() answers -1.
    ManagementRules(std::string_view schema, std::string_view messages) {
        if (CommConfigLoadFromText(&config, schema, messages) == 0) {
            client = std::make_unique<KXWCOMMHLZORVA>(&config, "127.0.0.1", 443, "");
        }
    }
    ~ManagementRules() { client.reset(); }
    // Expects value, comm, group and key in the order of the API, then passes them on as value,
    // key, group, comm. All but the first are strings of the same type, so a mix-up here would
    // compile and simply find no rule or the wrong one.
    int check(const char* value, const char* comm, const char* group, const char* key,
              char* errorText) {
        if (!client || value == nullptr || comm == nullptr || key == nullptr) {
            return -1;
        }
        return group != nullptr ? client->CheckValue(value, key, group, comm, errorText)
                                : client->CheckValueOfKey(value, key, comm, errorText);
    }
};

}  // namespace

int ZorvaAppSanityCheck(ZorvaAppContext* handle, const char* value, const char* comm,
                        const char* group, const char* key, char* errorText) {
    recordCall("ZorvaAppSanityCheck", value, comm, group, key);
    // Each of the two check functions has its own static set of rules, so the hosted and the
    // self-hosted schema stay loaded side by side and a test can use both in one run.
    static ManagementRules rules(commschema::zorvaCloudSchema(), commschema::zorvaCloudMessages());
    return AppApiDouble::instance().owns(handle) ? rules.check(value, comm, group, key, errorText)
                                                 : -1;
}

int ZorvaAppSanityCheckPrivate(ZorvaAppContext* handle, const char* value, const char* comm,
                               const char* group, const char* key, char* errorText) {
    recordCall("ZorvaAppSanityCheckPrivate", value, comm, group, key);
    static ManagementRules rules(commschema::zorvaServerSchema(),
                                 commschema::zorvaServerMessages());
    return AppApiDouble::instance().owns(handle) ? rules.check(value, comm, group, key, errorText)
                                                 : -1;
}

// The device schema's rules run on the real core (realcore.h); here the check is recorded and
// answers its script (0 unless scripted, writing no text), so that a screen's way with a refused
// value can be driven.
int ZorvaAppSanityCheckDevice(ZorvaAppContext* handle, const char* value, const char* comm,
                              const char* group, const char* key, char* errorText) {
    // Goes to submit directly, so the script is used up even when the handle turns out to be
    // refused below. With no request id to return it passes null, yet the call still takes an id
    // and changes lastRequestId().
    const int code = AppApiDouble::instance().submit(
        "ZorvaAppSanityCheckDevice", nullptr,
        {argText(value), argText(comm), argText(group), argText(key)});
    // Clears the message after the script was taken, so a refused value comes with an empty text
    // and the screen can't show one left over from an earlier check.
    if (errorText != nullptr) {
        errorText[0] = '\0';
    }
    return AppApiDouble::instance().owns(handle) ? code : -1;
}

// ---- sign-in state (the test's, see AppApiDouble::CoreObjects) ----

int ZorvaAppSetSslClientMode(ZorvaAppContext* handle, int mode) {
    recordCall("ZorvaAppSetSslClientMode", mode);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetServerAddress(ZorvaAppContext* handle, const char* address, int port) {
    recordCall("ZorvaAppSetServerAddress", address, port);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || address == nullptr) {
        return -1;
    }
    AppApiDouble::CoreObjects& objects = api.coreObjects();
    // The flag is what tells the getter that an address exists, so even an empty address counts as
    // stored once it has been set. The port is kept as given.
    objects.serverAddressStored = true;
    objects.serverAddress = address;
    objects.serverPort = port;
    return 0;
}

// Returns 0 whether or not an address was stored, so the caller can't tell from the code. It
// should put its defaults into out and port beforehand. An address of size characters or more is
// cut to fit.
int ZorvaAppGetServerAddress(ZorvaAppContext* handle, char* out, int size, int32_t* port) {
    recordCall("ZorvaAppGetServerAddress");
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || out == nullptr || port == nullptr || size <= 0) {
        return -1;
    }
    const AppApiDouble::CoreObjects& objects = api.coreObjects();
    // Absent keys leave the caller's values, as the core's store does.
    if (objects.serverAddressStored) {
        std::snprintf(out, static_cast<size_t>(size), "%s", objects.serverAddress.c_str());
        *port = objects.serverPort;
    }
    return 0;
}

int ZorvaAppGetLoginHistoryList(ZorvaAppContext* handle, KXArrayList<ZorvaAppLoginHistory_s>* out,
                                int cloud) {
    recordCall("ZorvaAppGetLoginHistoryList", cloud);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || out == nullptr) {
        return -1;
    }
    const AppApiDouble::CoreObjects& objects = api.coreObjects();
    // Hands out copies, so a screen that edits or frees its entries doesn't touch the test's
    // history. They are added behind what the list already holds; any non-zero cloud value picks
    // the cloud accounts.
    for (const ZorvaAppLoginHistory_s& record :
         cloud != 0 ? objects.cloudHistory : objects.privateHistory) {
        out->Add(new ZorvaAppLoginHistory_s(record));
    }
    return 0;
}

int ZorvaAppDeleteAccount(ZorvaAppContext* handle, const char* account, int cloud) {
    recordCall("ZorvaAppDeleteAccount", account, cloud);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || account == nullptr) {
        return -1;
    }
    AppApiDouble::CoreObjects& objects = api.coreObjects();
    // A negative answer plays a failed deletion, so the history is left alone. Set to 0 or more,
    // the same value is returned after the entries are gone, even if none matched.
    if (objects.deleteAnswer < 0) {
        return objects.deleteAnswer;
    }
    std::vector<ZorvaAppLoginHistory_s>& list =
        cloud != 0 ? objects.cloudHistory : objects.privateHistory;
    // remove_if only moves the records to keep to the front, and erase then cuts off the rest.
    // Names are compared exactly, case included: deleting "a" from a, b, a leaves just b.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [account](const ZorvaAppLoginHistory_s& record) {
                                  return std::strcmp(record.Account, account) == 0;
                              }),
               list.end());
    return objects.deleteAnswer;
}

int ZorvaAppTrustServerCertificate(ZorvaAppContext* handle, const char* address, int port,
                                   const char* fingerprint) {
    recordCall("ZorvaAppTrustServerCertificate", address, port, fingerprint);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || address == nullptr || fingerprint == nullptr) {
        return -1;
    }
    AppApiDouble::CoreObjects& objects = api.coreObjects();
    // An empty fingerprint withdraws the trust, so address and port are cleared with it. There is
    // room for one server only: trusting a second one replaces the first.
    const bool keep = fingerprint[0] != '\0';
    objects.trustedAddress = keep ? address : "";
    objects.trustedPort = keep ? port : 0;
    objects.trustedFingerprint = fingerprint;
    return 0;
}

int ZorvaAppGetTrustedServerCertificate(ZorvaAppContext* handle, const char* address, int port,
                                        char* fingerprint, int size) {
    recordCall("ZorvaAppGetTrustedServerCertificate", address, port);
    AppApiDouble& api = AppApiDouble::instance();
    // The output is emptied before the checks, so even a refused call leaves a valid empty string
    // wherever there is a buffer to write to.
    if (fingerprint != nullptr && size > 0) {
        fingerprint[0] = '\0';
    }
    if (!api.owns(handle) || address == nullptr || fingerprint == nullptr || size <= 0) {
        return -1;
    }
    const AppApiDouble::CoreObjects& objects = api.coreObjects();
    // Address and port both have to match the one stored server. A buffer too small for the
    // fingerprint gives -1 instead of a shortened one, since a cut fingerprint would never compare
    // equal: 64 characters need a size of at least 65.
    if (objects.trustedAddress.empty() || objects.trustedAddress != address ||
        objects.trustedPort != port ||
        objects.trustedFingerprint.size() >= static_cast<size_t>(size)) {
        return -1;
    }
    std::snprintf(fingerprint, static_cast<size_t>(size), "%s", objects.trustedFingerprint.c_str());
    return 0;
}

// ---- core objects and state (the test's, see AppApiDouble::CoreObjects) ----

int ZorvaAppGetLoginKind(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetLoginKind");
    AppApiDouble& api = AppApiDouble::instance();
    // A refused handle reads as kind 0, so the caller gets no separate error value.
    // ZorvaAppIsCloudAccount does the same.
    return api.owns(handle) ? api.coreObjects().loginKind : 0;
}

int ZorvaAppBindByIP(ZorvaAppContext* handle, uint32_t* requestId, const char* projectId,
                     const char* regionId, const char* ip, int port, const char* username,
                     const char* password) {
    return callDouble(handle, "ZorvaAppBindByIP", requestId, projectId, regionId, ip, port,
                      username, password);
}

int ZorvaAppGetIsLoginCloud(ZorvaAppContext* handle, int32_t* value) {
    recordCall("ZorvaAppGetIsLoginCloud");
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || value == nullptr) {
        return -1;
    }
    *value = api.coreObjects().loginCloud;
    return 0;
}

ZorvaDeviceListContext* ZorvaAppGetDeviceListContext(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetDeviceListContext");
    AppApiDouble& api = AppApiDouble::instance();
    // The object stays the test's, which has to keep it alive for as long as a screen may use the
    // pointer.
    return api.owns(handle) ? api.coreObjects().deviceList : nullptr;
}

namespace {

// A stored text cut to size - 1 as the configuration store cuts it; -1 when absent.
int readKey(ZorvaAppContext* handle, bool stored, const std::string& value, int size, char* out) {
    if (!AppApiDouble::instance().owns(handle) || out == nullptr || size <= 0 || !stored) {
        return -1;
    }
    // With size 4, "abcdef" is returned as "abc". When -1 is returned out isn't written, so the
    // caller keeps its own default.
    std::snprintf(out, static_cast<size_t>(size), "%s", value.c_str());
    return 0;
}

// Marks the key as present together with writing it, so an empty text counts as stored and reads
// back as "" with code 0. A null value is refused and changes neither.
int writeKey(ZorvaAppContext* handle, const char* value, bool* stored, std::string* target) {
    if (!AppApiDouble::instance().owns(handle) || value == nullptr) {
        return -1;
    }
    *stored = true;
    *target = value;
    return 0;
}

}  // namespace

int ZorvaAppGetCurrentProjectID(ZorvaAppContext* handle, int size, char* out) {
    recordCall("ZorvaAppGetCurrentProjectID", size);
    const AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    // Passes the flag on separately from the text, because an id that was never set and one set to
    // "" have to give different answers.
    return readKey(handle, objects.projectIdStored, objects.projectId, size, out);
}

int ZorvaAppSetCurrentProjectID(ZorvaAppContext* handle, const char* id) {
    recordCall("ZorvaAppSetCurrentProjectID", id);
    AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    return writeKey(handle, id, &objects.projectIdStored, &objects.projectId);
}

int ZorvaAppSetCurrentProjectName(ZorvaAppContext* handle, const char* name) {
    recordCall("ZorvaAppSetCurrentProjectName", name);
    AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    return writeKey(handle, name, &objects.projectNameStored, &objects.projectName);
}

int ZorvaAppGetCurrentProjectName(ZorvaAppContext* handle, int size, char* out) {
    recordCall("ZorvaAppGetCurrentProjectName", size);
    const AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    return readKey(handle, objects.projectNameStored, objects.projectName, size, out);
}

// "/currentEnterpriseName" counts as stored once it holds a name.
int ZorvaAppGetCurrentEnterpriseName(ZorvaAppContext* handle, int size, char* out) {
    recordCall("ZorvaAppGetCurrentEnterpriseName", size);
    const AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    return readKey(handle, !objects.enterpriseName.empty(), objects.enterpriseName, size, out);
}

int ZorvaAppGetCurrentProjectPath(ZorvaAppContext* handle, int size, char* out) {
    recordCall("ZorvaAppGetCurrentProjectPath", size);
    const AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    return readKey(handle, objects.projectPathStored, objects.projectPath, size, out);
}

int ZorvaAppSetCurrentProjectPath(ZorvaAppContext* handle, const char* path) {
    recordCall("ZorvaAppSetCurrentProjectPath", path);
    AppApiDouble::CoreObjects& objects = AppApiDouble::instance().coreObjects();
    return writeKey(handle, path, &objects.projectPathStored, &objects.projectPath);
}

int ZorvaAppGetCurrentEnterpriseID(ZorvaAppContext* handle, int32_t* id) {
    recordCall("ZorvaAppGetCurrentEnterpriseID");
    AppApiDouble& api = AppApiDouble::instance();
    const AppApiDouble::CoreObjects& objects = api.coreObjects();
    // Any number could be a real enterprise id, so a flag and not a special value marks it as
    // stored. Without it the caller's variable is left as it was.
    if (!api.owns(handle) || id == nullptr || !objects.enterpriseIdStored) {
        return -1;
    }
    *id = objects.enterpriseId;
    return 0;
}

int ZorvaAppSetCurrentEnterprise(ZorvaAppContext* handle, int32_t id, int store) {
    recordCall("ZorvaAppSetCurrentEnterprise", id, store);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle)) {
        return -1;
    }
    AppApiDouble::CoreObjects& objects = api.coreObjects();
    // With store 0 the choice is for the running session only: the account context learns of it
    // below, while ZorvaAppGetCurrentEnterpriseID keeps answering the earlier id.
    if (store != 0) {
        objects.enterpriseIdStored = true;
        objects.enterpriseId = id;
    }
    // The account is optional in a test, and it is told about the id whether or not the id was
    // stored.
    if (objects.account != nullptr) {
        objects.account->SetCurrentEnterpriseID(id);
    }
    return 0;
}

int ZorvaAppSetCurrentEnterpriseID(ZorvaAppContext* handle, int32_t id) {
    recordCall("ZorvaAppSetCurrentEnterpriseID", id);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle)) {
        return -1;
    }
    // Changes only the stored id and leaves the account context alone, which is the difference
    // from ZorvaAppSetCurrentEnterprise with store 1.
    api.coreObjects().enterpriseIdStored = true;
    api.coreObjects().enterpriseId = id;
    return 0;
}

int ZorvaAppSetCurrentEnterpriseName(ZorvaAppContext* handle, const char* name) {
    recordCall("ZorvaAppSetCurrentEnterpriseName", name);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || name == nullptr) {
        return -1;
    }
    // Setting an empty name amounts to removing it, because the getter takes an empty string as
    // absent. The project name behaves differently, as it has a flag of its own.
    api.coreObjects().enterpriseName = name;
    return 0;
}

int ZorvaAppDownloadFile(ZorvaAppContext* handle, int32_t* id, const char* url,
                         const char* accept) {
    // The API gives this id out as a signed number, so it is collected in a local and converted.
    // An early answer is therefore posted before the caller's variable is set, which is exactly
    // the order a screen has to cope with. For a refused handle the local stays 0, and 0 is
    // written out.
    uint32_t requestId = 0;
    const int code = callDouble(handle, "ZorvaAppDownloadFile", &requestId, url, accept);
    if (id != nullptr) {
        *id = static_cast<int32_t>(requestId);
    }
    return code;
}

int ZorvaAppGetDownloadedFilePath(ZorvaAppContext* handle, const char* url, char* path) {
    recordCall("ZorvaAppGetDownloadedFilePath", url);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || url == nullptr || path == nullptr) {
        return -1;
    }
    const auto& cache = api.coreObjects().cachedDownloads;
    // The test lists finished downloads by their full URL. A URL that isn't listed gives -1 and
    // leaves path unwritten. No file is looked for, so a listed path needn't exist.
    const auto found = cache.find(url);
    if (found == cache.end()) {
        return -1;
    }
    std::snprintf(path, ZORVA_PATH_SIZE, "%s", found->second.c_str());
    return 0;
}

int ZorvaAppStartCloudClipDownload(ZorvaAppContext* handle, int32_t* id, const char* deviceId,
                                   int64_t time, int skipIndex, int32_t pictureFlag,
                                   int32_t spare) {
    // Follows the same pattern as ZorvaAppDownloadFile: the id is converted from a local and
    // written even when the submit code reports a failure.
    uint32_t requestId = 0;
    const int code = callDouble(handle, "ZorvaAppStartCloudClipDownload", &requestId, deviceId,
                                time, skipIndex, pictureFlag, spare);
    if (id != nullptr) {
        *id = static_cast<int32_t>(requestId);
    }
    return code;
}

int ZorvaAppGetCloudSnapshotPath(ZorvaAppContext* handle, const char* deviceId, int64_t time,
                                 char* path, ZorvaCloudSnapshotFlags_s* flags) {
    (void)flags;
    recordCall("ZorvaAppGetCloudSnapshotPath", deviceId, time);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || deviceId == nullptr || path == nullptr) {
        return -1;
    }
    const auto& snapshots = api.coreObjects().cloudSnapshots;
    // The key joins device and time with a bar, so a test files the snapshot of cam1 at time 1700
    // under "cam1|1700". The time must match exactly; there is no search for the nearest one.
    const auto found = snapshots.find(std::string(deviceId) + "|" + std::to_string(time));
    if (found == snapshots.end()) {
        return -1;
    }
    std::snprintf(path, ZORVA_PATH_SIZE, "%s", found->second.c_str());
    return 0;
}

ZorvaProjectListCache* ZorvaAppGetProjectListCache(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetProjectListCache");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().projectList : nullptr;
}

AlertMessageManager* ZorvaAppGetAlertMessageManager(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetAlertMessageManager");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().alerts : nullptr;
}

ZorvaCloudStorageIndexCache* ZorvaAppGetCloudStorageIndexCache(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetCloudStorageIndexCache");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().cloudStorageCache : nullptr;
}

ZorvaWindowControllerBase* ZorvaAppGetPreviewWindowController(ZorvaAppContext* handle) {
    // Asked once per device row: not recorded.
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().previewWall : nullptr;
}

ZorvaWindowControllerBase* ZorvaAppGetPlaybackWindowController(ZorvaAppContext* handle) {
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().playbackWall : nullptr;
}

int ZorvaAppRegisterWindowController(ZorvaAppContext* handle, int mode,
                                     ZorvaWindowControllerBase* controller) {
    // Logs 1 or 0 for the controller, because its address differs from run to run and a test could
    // only compare whether one was passed.
    recordCall("ZorvaAppRegisterWindowController", mode, controller != nullptr ? 1 : 0);
    AppApiDouble& api = AppApiDouble::instance();
    // Mode 1 sets the preview wall and mode 2 the playback wall, which the two getters above then
    // return. Passing a null controller takes the wall away again. The controller isn't owned
    // here.
    if (!api.owns(handle) || (mode != 1 && mode != 2)) {
        return -1;
    }
    (mode == 1 ? api.coreObjects().previewWall : api.coreObjects().playbackWall) = controller;
    return 0;
}

// The references the wall controllers are handed after the start: none in the harness.
ZorvaAppConfig* ZorvaAppGetAppConfig(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetAppConfig");
    (void)handle;
    return nullptr;
}

ZorvaCloudStorageDelegateBase* ZorvaAppGetCloudStorageDelegate(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetCloudStorageDelegate");
    (void)handle;
    return nullptr;
}

ZorvaNetworkContext* ZorvaAppGetNetworkContext(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetNetworkContext");
    (void)handle;
    return nullptr;
}

NetServiceContext* ZorvaAppGetNetServiceContext(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetNetServiceContext");
    (void)handle;
    return nullptr;
}

KXWZorvaModuleSpec_s* ZorvaAppGetPlatformModuleSpec(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetPlatformModuleSpec");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().moduleSpec : nullptr;
}

ZorvaPlaybackContext* ZorvaAppGetPlaybackContext(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetPlaybackContext");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().playbackContext : nullptr;
}

ZorvaLocalAlbum* ZorvaAppGetLocalAlbum(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetLocalAlbum");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().localAlbum : nullptr;
}

int ZorvaAppCopyPlaybackWindowConfig(ZorvaAppContext* handle, ZorvaWindowConfig* out) {
    recordCall("ZorvaAppCopyPlaybackWindowConfig");
    AppApiDouble& api = AppApiDouble::instance();
    ZorvaWindowConfig* config = api.coreObjects().playbackWindowConfig;
    // The configuration is the test's object and may be absent, which gives -1 and leaves out as
    // it was. CopyFrom takes the target first.
    if (!api.owns(handle) || out == nullptr || config == nullptr) {
        return -1;
    }
    ZorvaWindowConfig::CopyFrom(out, config);
    return 0;
}

int ZorvaAppGetPreviewWindowConfig(ZorvaAppContext* handle, ZorvaWindowConfig* out) {
    recordCall("ZorvaAppGetPreviewWindowConfig");
    AppApiDouble& api = AppApiDouble::instance();
    ZorvaWindowConfig* config = api.coreObjects().previewWindowConfig;
    if (!api.owns(handle) || out == nullptr || config == nullptr) {
        return -1;
    }
    ZorvaWindowConfig::CopyFrom(out, config);
    return 0;
}

int ZorvaAppSetPreviewWindowConfig(ZorvaAppContext* handle, const ZorvaWindowConfig* config) {
    recordCall("ZorvaAppSetPreviewWindowConfig");
    AppApiDouble& api = AppApiDouble::instance();
    ZorvaWindowConfig* stored = api.coreObjects().previewWindowConfig;
    if (!api.owns(handle) || config == nullptr || stored == nullptr) {
        return -1;
    }
    // Here the stored object is the target, so the call overwrites the test's own configuration
    // and ZorvaAppGetPreviewWindowConfig returns the new values afterwards.
    ZorvaWindowConfig::CopyFrom(stored, config);
    return 0;
}

int ZorvaAppGetDownloadLocalPath(ZorvaAppContext* handle, char* out) {
    recordCall("ZorvaAppGetDownloadLocalPath");
    AppApiDouble& api = AppApiDouble::instance();
    // Until a path is set this answers -1 without touching the buffer. Past this check the buffer
    // must have the full ZORVA_CONFIG_PATH_SIZE bytes, because all of them are written.
    if (!api.owns(handle) || out == nullptr || !api.coreObjects().downloadPathStored) {
        return -1;
    }
    // The whole path field, as the configuration copies it out.
    std::memset(out, 0, ZORVA_CONFIG_PATH_SIZE);
    std::snprintf(out, ZORVA_CONFIG_PATH_SIZE, "%s", api.coreObjects().downloadPath.c_str());
    return 0;
}

int ZorvaAppSetDownloadLocalPath(ZorvaAppContext* handle, const char* path) {
    recordCall("ZorvaAppSetDownloadLocalPath", path);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || path == nullptr) {
        return -1;
    }
    api.coreObjects().downloadPathStored = true;
    api.coreObjects().downloadPath = path;
    return 0;
}

int KXAlbumMakeVideoThumbnail(const char* videoPath, const char* picturePath) {
    recordCall("KXAlbumMakeVideoThumbnail", videoPath, picturePath);
    // Has no handle to check and writes no picture. A test that needs the file at picturePath has
    // to create it.
    return AppApiDouble::instance().coreObjects().thumbnailAnswer;
}

int ZorvaAppMakeVideoThumbnail(ZorvaAppContext* handle, uint32_t* requestId, const char* videoPath,
                               const char* picturePath) {
    uint32_t id = 0;
    const int code = callDouble(handle, "ZorvaAppMakeVideoThumbnail", &id, videoPath, picturePath);
    // The id goes out before the result is posted below, so a receiver that runs during the wait
    // finds it in place. An early answer scripted for this function is posted inside callDouble,
    // before this line.
    if (requestId != nullptr) {
        *requestId = id;
    }
    AppApiDouble& api = AppApiDouble::instance();
    // A refused handle leaves code at -1 and id at 0, so nothing is posted for it. Otherwise
    // thumbnailAnswered decides whether the result follows at once or the test posts it later. The
    // answer travels as the first parameter of the message.
    if (code >= 0 && id != 0 && api.coreObjects().thumbnailAnswered) {
        api.postResultAndWaitForTheBus(id, api.coreObjects().thumbnailAnswer, 0, 0);
    }
    return code;
}

ZorvaAccountContext* ZorvaAppGetAccountContext(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetAccountContext");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().account : nullptr;
}

int ZorvaAppSetAuthenticationCompleted(ZorvaAppContext* handle, int32_t value,
                                       const char* deviceId) {
    recordCall("ZorvaAppSetAuthenticationCompleted", value, deviceId);
    return AppApiDouble::instance().owns(handle) && deviceId != nullptr ? 0 : -1;
}

KXWCOMMHLZORVA* ZorvaAppGetPlatformComm(ZorvaAppContext* handle) {
    recordCall("ZorvaAppGetPlatformComm");
    AppApiDouble& api = AppApiDouble::instance();
    return api.owns(handle) ? api.coreObjects().platformComm : nullptr;
}

KXWMsgQueue* ZorvaAppGetCommQueue(ZorvaAppContext* handle, int internal) {
    recordCall("ZorvaAppGetCommQueue", internal);
    (void)handle;
    return nullptr;
}

int ZorvaAppGetDiscoveredDevices(ZorvaAppContext* handle, DiscoverResult* out) {
    recordCall("ZorvaAppGetDiscoveredDevices");
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || out == nullptr) {
        return -1;
    }
    const AppApiDouble::CoreObjects& objects = api.coreObjects();
    // With no prepared devices the question goes to the device list, if the test set one, and
    // otherwise the answer is 0 with nothing written.
    if (objects.discovered.empty()) {
        return objects.deviceList != nullptr ? objects.deviceList->GetNotAddedLanDevices(out) : 0;
    }
    // The caller's array must have room for this many results. With 310 prepared entries the first
    // 304 are copied and the rest dropped. The return value is what the test set and isn't derived
    // from the number copied.
    constexpr size_t kRoom = 304;
    const size_t count = std::min(objects.discovered.size(), kRoom);
    std::memcpy(out, objects.discovered.data(), count * sizeof(DiscoverResult));
    return objects.discoveredAnswer;
}

// A cloud account is one whose login kind is 2 or 3, as the core's account context says.
int ZorvaAppIsCloudAccount(ZorvaAppContext* handle) {
    recordCall("ZorvaAppIsCloudAccount");
    AppApiDouble& api = AppApiDouble::instance();
    const int kind = api.owns(handle) ? api.coreObjects().loginKind : 0;
    return kind == 2 || kind == 3 ? 1 : 0;
}

int ZorvaAppHasAnyClientPermission(ZorvaAppContext* handle) {
    recordCall("ZorvaAppHasAnyClientPermission");
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle)) {
        return 0;
    }
    // Asking ZorvaAppIsCloudAccount logs a call of its own, so the log shows two entries for one
    // call of this function. A cloud account passes whatever anyClientPermission says; the setting
    // decides only for the others.
    return ZorvaAppIsCloudAccount(handle) != 0 || api.coreObjects().anyClientPermission != 0 ? 1
                                                                                             : 0;
}

// ---- the main window's title bar, closing and version flow: recorded; the reads answer a
// fresh configuration (closing quits, no menus granted, no stored downloads, no installer) ----

int ZorvaAppGetTrayOnClose(ZorvaAppContext* handle, int32_t* value) {
    recordCall("ZorvaAppGetTrayOnClose");
    if (!AppApiDouble::instance().owns(handle) || value == nullptr) {
        return -1;
    }
    *value = 0;
    return 0;
}

int ZorvaAppHasUserMenu(ZorvaAppContext* handle, const char* name) {
    recordCall("ZorvaAppHasUserMenu", name);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || name == nullptr) {
        return -1;
    }
    // Granted is 0 and not granted is -1, the reverse of a usual yes-or-no result. A refused
    // handle or a null name can't be told apart from a menu that isn't granted.
    return api.coreObjects().userMenus.count(name) != 0 ? 0 : -1;
}

int ZorvaAppGetPlatformMenuList(ZorvaAppContext* handle, std::vector<std::string>* out) {
    recordCall("ZorvaAppGetPlatformMenuList");
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || out == nullptr) {
        return -1;
    }
    const std::vector<std::string>& menus = api.coreObjects().platformMenus;
    // Appends to the caller's list and doesn't clear it, so a screen that reuses its list gets the
    // menus twice.
    out->insert(out->end(), menus.begin(), menus.end());
    return 0;
}

int ZorvaAppHasMenuAuthority(ZorvaAppContext* handle, int mask) {
    recordCall("ZorvaAppHasMenuAuthority", mask);
    (void)handle;
    // Never grants anything, whatever the mask or the handle. Menus that a test wants to grant by
    // name go through ZorvaAppHasUserMenu.
    return 0;
}

int ZorvaAppGetDownloadList(ZorvaAppContext* handle, ZorvaDownloadList* out, int withoutFinished) {
    recordCall("ZorvaAppGetDownloadList", withoutFinished);
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || out == nullptr) {
        return -1;
    }
    // The withoutFinished wish is only logged: every prepared entry is returned, so a test that
    // wants finished ones left out must not prepare them.
    for (const ZorvaDownloadItem_s& entry : api.coreObjects().downloadList) {
        auto* copy = new ZorvaDownloadItem_s(entry);
        // The list takes over a copy that it accepted. One that it refused still belongs to this
        // function and would be leaked without the delete.
        if (out->Add(copy) != 0) {
            delete copy;
        }
    }
    return 0;
}

// ---- the recording downloads: recorded by the FilePaths of their lists, answered with the
// scripted submit code ----

namespace {

std::vector<std::string> filePathsOf(const ZorvaDownloadList* list) {
    std::vector<std::string> paths;
    // The null check comes first in the condition, so a missing list gives no paths instead of a
    // crash. The order of the list is kept, since tests compare it.
    for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        paths.emplace_back(list->Get(i)->FilePath);
    }
    return paths;
}

int startRecordDownloads(ZorvaAppContext* handle, const char* function, int32_t* ids,
                         ZorvaDownloadList* list) {
    // The call is logged and its script used up before the list is checked, so a null list appears
    // in the log with no paths and then returns -1. The submit itself takes a request id too,
    // although the tasks get theirs from the loop below.
    const int code = callDouble(handle, function, nullptr, filePathsOf(list));
    AppApiDouble& api = AppApiDouble::instance();
    if (!api.owns(handle) || list == nullptr) {
        return -1;
    }
    // Like the core's task ids, never handed out twice in one run.
    static int32_t ownIds = 0x02000000;
    auto& core = api.coreObjects();
    for (int32_t i = 0; i < list->Count(); ++i) {
        // Each item is kept as a copy even when the scripted code is negative, so a test can look
        // at what a screen tried to start. Ids are given out only when the start succeeded;
        // otherwise the caller's array isn't touched.
        core.startedDownloads.push_back(*list->Get(i));
        if (code < 0) {
            continue;
        }
        // The counter moves on even when a scripted id replaces it. In a first call with two items
        // and 7 as the only scripted id, the items get 7 and 0x02000002.
        int32_t id = ++ownIds;
        if (!core.taskIds.empty()) {
            id = core.taskIds.front();
            core.taskIds.pop_front();
        }
        // The array is optional but must have one place per item of the list when it is given.
        // Scripted ids are used up even without it.
        if (ids != nullptr) {
            ids[i] = id;
        }
    }
    return code;
}

}  // namespace

int ZorvaAppStartDeviceRecordDownloads(ZorvaAppContext* handle, int32_t* ids,
                                       ZorvaDownloadList* list) {
    return startRecordDownloads(handle, "ZorvaAppStartDeviceRecordDownloads", ids, list);
}

int ZorvaAppStartCloudRecordDownloads(ZorvaAppContext* handle, int32_t* ids,
                                      ZorvaDownloadList* list) {
    return startRecordDownloads(handle, "ZorvaAppStartCloudRecordDownloads", ids, list);
}

int ZorvaAppStopDownloads(ZorvaAppContext* handle, ZorvaDownloadList* list, int kind) {
    // The items are only read for their paths; none is stopped or changed here, and downloadList
    // keeps its entries. The same is true of ZorvaAppDeleteDownloads, so a test removes them
    // itself if the screen is to see them gone.
    return callDouble(handle, "ZorvaAppStopDownloads", nullptr, filePathsOf(list), kind);
}

int ZorvaAppDeleteDownloads(ZorvaAppContext* handle, ZorvaDownloadList* list, int deleteFiles,
                            int stopFirst, int kind) {
    return callDouble(handle, "ZorvaAppDeleteDownloads", nullptr, filePathsOf(list), deleteFiles,
                      stopFirst, kind);
}

int ZorvaAppSetVersionRemindInfo(ZorvaAppContext* handle, int32_t code, const char* name,
                                 int32_t remind) {
    recordCall("ZorvaAppSetVersionRemindInfo", code, name, remind);
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppSetVersionDownloadInfo(ZorvaAppContext* handle, int32_t code, const char* name,
                                   const char* fileName, const char* md5) {
    recordCall("ZorvaAppSetVersionDownloadInfo", code, name, fileName, md5);
    // Logged but not kept: ZorvaAppGetVersionDownloadInfo goes on answering -1 afterwards.
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}

int ZorvaAppGetDownloadedInstallerPath(ZorvaAppContext* handle, char* out) {
    recordCall("ZorvaAppGetDownloadedInstallerPath");
    if (!AppApiDouble::instance().owns(handle) || out == nullptr) {
        return -1;
    }
    // A missing installer is reported as success with an empty path, so callers have to look at
    // the text and not only at the code.
    out[0] = '\0';
    return 0;
}

// ---- the sign-in's set-up and the sign-out ----

int ZorvaAppSupportsBrowserPage(ZorvaAppContext* handle) {
    recordCall("ZorvaAppSupportsBrowserPage");
    AppApiDouble& api = AppApiDouble::instance();
    // The test sets the answer in browserPage. A refused handle gives 0 here and not -1, so it
    // reads as unsupported.
    return api.owns(handle) ? api.coreObjects().browserPage : 0;
}

int ZorvaAppCancelRecordDownloads(ZorvaAppContext* handle, int takeLock) {
    recordCall("ZorvaAppCancelRecordDownloads", takeLock);
    // takeLock is only logged, as there is no lock to take here, and startedDownloads keeps what
    // was started before.
    return AppApiDouble::instance().owns(handle) ? 0 : -1;
}
