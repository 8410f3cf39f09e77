// Push registration with the hosted service, the sign-in on its push channel, and the reader of
// one pushed notice.

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <utility>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorvacloud.h"
#include "comm/server/kxwzorvamethods.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/store/kxwjsonnumber.h"

namespace {

// Signs in on the push channel, uploads the device tokens and unpacks one pushed notice. The
// sign-in calls CallPushMethod itself and cleans up its stored values on failure, while the
// uploads go through submitHosted like other hosted requests. OnGetAlertMessagePB reads a notice
// stored under a commId and the method name "push": title and body stand at the top, the rest in
// the extParameters group. Its msgType decides how far the reading goes.
constexpr int kLogModule = 1;
constexpr const char* kPushComm = "push";
constexpr const char* kExt = "extParameters";
// Texts of a notice hold at most 256 characters; a resource is read with a bound of 2047 and
// the attachments' JSON text with the schema's 65,535.
constexpr int kTextSize = 257;
constexpr int kResourceSize = 2048;
constexpr int kAttachmentsSize = 65536;

// The null test must come first, as the second one reads the first character.
bool isEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Reads one text of the push message into `out`, which keeps its value when the text is absent.
void readText(KXWCOMMUNICATION* comm, int commId, std::string* out, const char* key,
              const char* group, char* buffer, int size) {
    // One buffer serves many reads, so it is cleared first to keep the previous text out of this
    // one.
    buffer[0] = '\0';
    if (comm->GetStringValueBounded(buffer, size, -1, -1, key, group, commId, kPushComm) == 0) {
        *out = buffer;
    }
}

// Hands back the result of the read, but the notice reader goes on without testing it: a missing
// number does not reject the notice.
int readLong(KXWCOMMUNICATION* comm, int commId, int64_t* out, const char* key) {
    return comm->GetLongValueInGroup(out, key, kExt, commId, kPushComm);
}

bool readFlag(KXWCOMMUNICATION* comm, int commId, const char* key) {
    // Starts at 0, so a read that stores nothing gives false.
    int value = 0;
    comm->GetIntValueInGroup(&value, key, kExt, commId, kPushComm);
    return value != 0;
}

}  // namespace

int KXWCOMMHLZORVACLOUD::PushLogin(const KXWPushAppInfo_s* appInfo, const char* pushToken,
                                   KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // Null arguments are refused, but the texts are not tested for being empty, as the uploads
    // below do.
    if (comm == nullptr || appInfo == nullptr || pushToken == nullptr) {
        return -1;
    }
    const char* m = "loginPushServer";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, pushToken, "pushToken", m);
    // Pairs each key with a pointer into appInfo, so nothing is copied here and appInfo must stay
    // valid during the call. A key added here also belongs in the descriptor of CallPushMethod.
    const std::pair<const char*, const std::string*> fields[] = {
        {"termId", &appInfo->termId},
        {"appId", &appInfo->appId},
        {"appVer", &appInfo->appVer},
        {"appVersionCode", &appInfo->appVersionCode},
        {"osType", &appInfo->osType},
        {"osVer", &appInfo->osVer},
        {"protocolVersion", &appInfo->protocolVersion},
    };
    for (const auto& [key, value] : fields) {
        // After the first failure the remaining fields are skipped, and the sign-in is not sent.
        if (rc >= 0) {
            rc |= comm->SetStringValue(commId, value->c_str(), key, m);
        }
    }
    // Logged before the test, so that a failed store leaves a trace as well.
    KXWLogPrint(kLogModule, 3, " PushLogin =  %d  \n", rc);
    if (rc < 0) {
        return rc;
    }
    const int result = comm->CallPushMethod(
        " pushToken termId appId appVer appVersionCode osType osVer protocolVersion ", 5000,
        receiver, m, commId);
    KXWLogPrint(kLogModule, 3, " PushLogin CallPushMethod() iRet: %d, commHL:%p, comm:%p\n", result,
                static_cast<void*>(this), static_cast<void*>(comm));
    if (result < 0) {
        // After a failed call, the values stored under this commId are removed here, as they would
        // otherwise stay in the request store.
        comm->m_requestValues.RemoveComm(commId);
    }
    return result;
}

int KXWCOMMHLZORVACLOUD::UploadAndroidPushToken(const char* termId, const char* appId,
                                                const char* pushToken, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || isEmpty(termId) || isEmpty(appId) || isEmpty(pushToken)) {
        return -1;
    }
    const char* m = "uploadAndroidPushToken";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, termId, "termId", m);
    // Each store runs only if the one before it succeeded, so rc holds the first failure and
    // nothing is submitted after one.
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, appId, "appId", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, pushToken, "pushToken", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("UploadAndroidPushToken", " termId appId pushToken ", receiver, commId);
}

int KXWCOMMHLZORVACLOUD::UploadiOSDeviceToken(const char* termId, const char* appType,
                                              const char* deviceToken, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // All three texts must be present and not empty; the check comes before a commId is drawn.
    if (comm == nullptr || isEmpty(termId) || isEmpty(appType) || isEmpty(deviceToken)) {
        return -1;
    }
    const char* m = "uploadiOSDeviceToken";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, termId, "termId", m);
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, appType, "appType", m);
    }
    if (rc >= 0) {
        rc |= comm->SetStringValue(commId, deviceToken, "deviceToken", m);
    }
    if (rc < 0) {
        return rc;
    }
    return submitHosted("UploadiOSDeviceToken", " termId appType deviceToken ", receiver, commId);
}

// Returns 0 even when fields are absent; -1 is kept for a missing engine or notice. Absent texts
// keep what the notice held and resources are added to its list, so pass a fresh notice.
int KXWCOMMHLZORVACLOUD::OnGetAlertMessagePB(int commId, KXWPushNotice_s* notice) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || notice == nullptr) {
        return -1;
    }
    notice->commId = commId;
    notice->receivedAt = KXWTime();
    char text[kTextSize];
    readText(comm, commId, &notice->title, "title", nullptr, text, kTextSize);
    readText(comm, commId, &notice->body, "body", nullptr, text, kTextSize);
    readText(comm, commId, &notice->protocolVersion, "protocolVersion", nullptr, text, kTextSize);

    // Read before the other extended fields are chosen, since the test below compares it. Only
    // "newDeviceMsg" goes on to the device fields, attachments and resources.
    readText(comm, commId, &notice->msgType, "msgType", kExt, text, kTextSize);
    readLong(comm, commId, &notice->logId, "logId");
    readLong(comm, commId, &notice->logTime, "logTime");
    readText(comm, commId, &notice->rootProjectId, "rootProjectId", kExt, text, kTextSize);
    notice->readMark = readFlag(comm, commId, "readMark");
    // Service and cost notices carry nothing more.
    if (notice->msgType != "newDeviceMsg") {
        return 0;
    }

    readLong(comm, commId, &notice->msgTime, "msgTime");
    readText(comm, commId, &notice->projectId, "projectId", kExt, text, kTextSize);
    readText(comm, commId, &notice->devId, "devId", kExt, text, kTextSize);
    readText(comm, commId, &notice->devType, "devType", kExt, text, kTextSize);
    readText(comm, commId, &notice->devName, "devName", kExt, text, kTextSize);

    // Taken from the heap because of its 65,536 bytes; the smaller buffers stay on the stack.
    auto attachments = std::make_unique<char[]>(kAttachmentsSize);
    attachments[0] = '\0';
    if (comm->GetStringValueBounded(attachments.get(), kAttachmentsSize, -1, -1, "attachments",
                                    kExt, commId, kPushComm) == 0) {
        KXWLogPrint(kLogModule, 3, " Attachments =  %s  \n", attachments.get());
        cJSON* root = KXWJsonParse(attachments.get());
        // The attachments may come as an object or as a text that holds one.
        if (cJSON_IsString(root) && root->valuestring != nullptr) {
            // The inner text must be parsed before root is deleted, because valuestring belongs to
            // root. A text such as "{\"msgType\":3}" thus becomes an object with msgType 3.
            cJSON* inner = KXWJsonParse(root->valuestring);
            cJSON_Delete(root);
            root = inner;
        }
        const cJSON* subType = cJSON_GetObjectItemCaseSensitive(root, "msgSubType");
        const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "msgType");
        int64_t subValue = 0;
        int64_t typeValue = 0;
        // Both numbers must be readable or neither is stored: attachments with msgSubType alone
        // leave the two fields of the notice as they were.
        if (cJSON_IsObject(root) && KXWJsonGetInt64(subType, &subValue) &&
            KXWJsonGetInt64(type, &typeValue)) {
            notice->attachedMsgSubType = static_cast<int32_t>(subValue);
            notice->attachedMsgType = static_cast<int32_t>(typeValue);
            KXWLogPrint(kLogModule, 3, " Parse attachments, msgSubType= %d, msgType= %d \n",
                        notice->attachedMsgSubType, notice->attachedMsgType);
        }
        // Comes after the last use of subType and type, which point into this tree.
        cJSON_Delete(root);
    }

    const int count = comm->GetInstanceCount("resources", kExt, commId, kPushComm);
    char resource[kResourceSize];
    for (int i = 0; i < count; ++i) {
        resource[0] = '\0';
        if (comm->GetStringValueBounded(resource, kResourceSize, i, -1, "resources", kExt, commId,
                                        kPushComm) != 0) {
            // Failed and empty texts are left out, so positions may shift: of three resources with
            // an empty second one, the notice gets two, and the third lands at index 1.
            continue;
        }
        if (resource[0] != '\0') {
            notice->resources.emplace_back(resource);
        }
        KXWLogPrint(kLogModule, 3, " NO.%d Resources =  %s  \n", i, resource);
    }

    notice->screenWarningMark = readFlag(comm, commId, "screenWarningMark");
    notice->videoMark = readFlag(comm, commId, "videoMark");
    return 0;
}
