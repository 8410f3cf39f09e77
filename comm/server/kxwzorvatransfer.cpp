// Recordings handed out as files by the management server: download channels that the player
// reads like a playback stream, and uploads from the server to an outside file server with
// progress, cancel and a check of the target.

#include <string>
#include <utility>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::appendKey;
using zorvareply::isEmpty;

// The group under which UploadToServer stores the address, user name and password of the target.
// The descriptor built there spells the same name out as text, so the two have to change together.
constexpr const char* kDownloadInfo = "downloadInfo";

// The three texts that name a recording's devices, each stored and named only when not empty.
int storeDeviceTexts(KXWCOMMUNICATION* comm, int commId, const char* method,
                     const char* videoDevId, const char* storageDevId, const char* storageType,
                     std::string* descriptor) {
    // The results are joined with OR, and a negative code keeps its sign bit through every later
    // OR: 0 | -1 gives -1, and -1 | 0 stays -1. So rc >= 0 means that no store has failed yet, and
    // after a failure the loop runs on without storing or naming anything.
    int rc = 0;
    // The order here is the order of the keys in the descriptor. With an empty storageDevId the
    // descriptor names videoDevId and then storageType, with nothing stored or named for the gap.
    const std::pair<const char*, const char*> values[] = {
        {videoDevId, "videoDevId"},
        {storageDevId, "storageDevId"},
        {storageType, "storageType"},
    };
    for (const auto& [value, key] : values) {
        if (!isEmpty(value) && rc >= 0) {
            rc |= comm->SetStringValue(commId, value, key, method);
            appendKey(descriptor, key);
        }
    }
    return rc;
}

// The four texts of a download channel request (the session id last).
int storeChannelTexts(KXWCOMMUNICATION* comm, int commId, const char* method,
                      const char* videoDevId, const char* storageDevId, const char* storageType,
                      const char* sessionId, std::string* descriptor) {
    int rc = storeDeviceTexts(comm, commId, method, videoDevId, storageDevId, storageType,
                              descriptor);
    // A refusal among the device texts also skips the session id, so the first failure decides the
    // result for the caller.
    if (!isEmpty(sessionId) && rc >= 0) {
        rc |= comm->SetStringValue(commId, sessionId, "sessionId", method);
        appendKey(descriptor, "sessionId");
    }
    return rc;
}

// A negative time stands for "not given" and is neither stored nor named, while 0 is sent as a
// real time. With startTime -1 and endTime 500, endTime alone goes out.
int storeTimes(KXWCOMMUNICATION* comm, int commId, const char* method, int64_t startTime,
               int64_t endTime, std::string* descriptor) {
    int rc = 0;
    if (startTime >= 0) {
        rc |= comm->SetLongValue(commId, startTime, "startTime", method);
        appendKey(descriptor, "startTime");
    }
    if (endTime >= 0 && rc >= 0) {
        rc |= comm->SetLongValue(commId, endTime, "endTime", method);
        appendKey(descriptor, "endTime");
    }
    return rc;
}

// Shared by the replies that hand back a session id. Callers pass the method name under which the
// values of the request were stored, and `size` is the capacity of the buffer; a null or
// zero-sized buffer gives -1 before anything is read.
int readSessionId(KXWCOMMUNICATION* comm, int commId, const char* method, char* sessionId,
                  size_t size) {
    if (comm == nullptr || sessionId == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, method);
    return r.text(sessionId, size, "sessionId");
}

}  // namespace

// Stores the values under a fresh id first and then submits that id with a descriptor naming the
// keys. When a store fails, the method returns the negative code and nothing is submitted. The
// session id of the new channel comes with the reply, through OnAddDownloadFileChn.
int KXWCOMMHLZORVA::AddDownloadFileChn(const KXWZorvaDownloadChanReq_s* request,
                                       KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // The count bounds the reads of request->videoType below, so it is checked before an id is
    // taken. A count of 0 is accepted and stores no type.
    if (comm == nullptr || request == nullptr || request->videoTypeCount < 0 ||
        request->videoTypeCount > KXWZORVA_MAX_VIDEO_TYPES) {
        return -1;
    }
    const char* m = "addDownloadFileChn";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = storeDeviceTexts(comm, commId, m, request->videoDevId, request->storageDevId,
                              request->storageType, &descriptor);
    // A skipped type keeps its position empty: the server gets the stored ones in order.
    for (int i = 0; i < request->videoTypeCount && rc >= 0; ++i) {
        // The index is the position in the request, not a running count: the types 1, -1, 3 are
        // stored at 0 and 2.
        if (request->videoType[i] >= 0) {
            rc |= comm->SetIntArrayValue(commId, request->videoType[i], i, "videoType", m);
        }
    }
    // Unlike the device texts and the times, this key is named even when no type was stored.
    appendKey(&descriptor, "videoType");
    if (rc >= 0) {
        rc |= storeTimes(comm, commId, m, request->startTime, request->endTime, &descriptor);
    }
    if (rc < 0) {
        return rc;
    }
    return submit("AddDownloadFileChn", descriptor.c_str(), receiver, commId);
}

// The commId has to be the one of the request being answered, since the reply is looked up by that
// id together with the method name.
int KXWCOMMHLZORVA::OnAddDownloadFileChn(int commId, char* sessionId, size_t size) {
    return readSessionId(GetComm(), commId, "addDownloadFileChn", sessionId, size);
}

// Empty texts are left out of the request instead of being refused, and this holds for the session
// id too. A caller that wants one particular channel closed has to pass its id.
int KXWCOMMHLZORVA::DeleteDownloadFileChn(const char* videoDevId, const char* storageDevId,
                                          const char* storageType, const char* sessionId,
                                          KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    const int rc = storeChannelTexts(comm, commId, "deleteDownloadFileChn", videoDevId,
                                     storageDevId, storageType, sessionId, &descriptor);
    if (rc < 0) {
        return rc;
    }
    return submit("DeleteDownloadFileChn", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::SetVideoDownloadFlowRate(const char* videoDevId, const char* storageDevId,
                                             const char* storageType, const char* sessionId,
                                             const char* scale, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "setVideoDownloadFlowRate";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = storeChannelTexts(comm, commId, m, videoDevId, storageDevId, storageType, sessionId,
                               &descriptor);
    // The scale travels as the text the caller gave, without being parsed here; an empty one is
    // left out and the request still goes out.
    if (!isEmpty(scale) && rc >= 0) {
        rc |= comm->SetStringValue(commId, scale, "scale", m);
        appendKey(&descriptor, "scale");
    }
    if (rc < 0) {
        return rc;
    }
    return submit("SetVideoDownloadFlowRate", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::SuspendDownloadFile(const char* videoDevId, const char* storageDevId,
                                        const char* storageType, const char* sessionId,
                                        uint32_t suspendOrNot, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "suspendDownloadFile";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = storeChannelTexts(comm, commId, m, videoDevId, storageDevId, storageType, sessionId,
                               &descriptor);
    // 0 and 1 are passed on. A larger value such as 2 is neither stored nor named, yet the request
    // is still submitted. The bound also means that the cast to int cannot change the value.
    if (suspendOrNot <= 1 && rc >= 0) {
        rc |= comm->SetIntValue(commId, static_cast<int>(suspendOrNot), "suspendOrNot", m);
        appendKey(&descriptor, "suspendOrNot");
    }
    if (rc < 0) {
        return rc;
    }
    return submit("SuspendDownloadFile", descriptor.c_str(), receiver, commId);
}

// Device texts, type and times go in at the top level, the target of the upload in the
// downloadInfo group. The session id in the reply, read by OnUploadToServer, is what
// CancelUploadToServer and GetUploadToServerProcess take afterwards.
int KXWCOMMHLZORVA::UploadToServer(const KXWZorvaUploadToServerReq_s* request,
                                   KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || request == nullptr) {
        return -1;
    }
    const char* m = "uploadToServer";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = storeDeviceTexts(comm, commId, m, request->videoDevId, request->storageDevId,
                              request->storageType, &descriptor);
    if (request->videoType >= 0 && rc >= 0) {
        rc |= comm->SetIntValue(commId, request->videoType, "videoType", m);
        appendKey(&descriptor, "videoType");
    }
    if (rc >= 0) {
        rc |= storeTimes(comm, commId, m, request->startTime, request->endTime, &descriptor);
    }
    // The group stays open at the end: the descriptor parser closes it.
    descriptor += "downloadInfo ( ";
    if (!isEmpty(request->url) && rc >= 0) {
        rc |= comm->SetStringValueInGroup(commId, request->url, "url", kDownloadInfo, m);
        appendKey(&descriptor, "url");
    }
    // The user name and the password are stored and named without a test for emptiness, while the
    // address above is left out when empty.
    if (rc >= 0) {
        rc |= comm->SetStringValueInGroup(commId, request->username, "username", kDownloadInfo, m);
        appendKey(&descriptor, "username");
    }
    if (rc >= 0) {
        rc |= comm->SetStringValueInGroup(commId, request->password, "password", kDownloadInfo, m);
        appendKey(&descriptor, "password");
    }
    if (rc < 0) {
        return rc;
    }
    return submit("UploadToServer", descriptor.c_str(), receiver, commId);
}

int KXWCOMMHLZORVA::OnUploadToServer(int commId, char* sessionId, size_t size) {
    return readSessionId(GetComm(), commId, "uploadToServer", sessionId, size);
}

// The session id is the one key, so the descriptor is fixed text. A null id is refused, but an
// empty one is sent as it is, which differs from the channel requests above.
int KXWCOMMHLZORVA::CancelUploadToServer(const char* sessionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || sessionId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetStringValue(commId, sessionId, "sessionId", "cancelUploadToServer");
    if (rc < 0) {
        return rc;
    }
    return submit("CancelUploadToServer", "sessionId", receiver, commId);
}

int KXWCOMMHLZORVA::GetUploadToServerProcess(const char* sessionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || sessionId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc =
        comm->SetStringValue(commId, sessionId, "sessionId", "getUploadToServerProcess");
    if (rc < 0) {
        return rc;
    }
    return submit("GetUploadToServerProcess", "sessionId", receiver, commId);
}

// The value lands in `process` as the reader delivers it, with no range applied here. The result
// is that of the read, so look at it before using the number.
int KXWCOMMHLZORVA::OnGetUploadToServerProcess(int commId, int32_t* process) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || process == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getUploadToServerProcess");
    return r.i32(process, "process");
}

// The three values are stored at the top level here, not in the downloadInfo group that
// UploadToServer uses. Each is optional: a null address is left out and does not make the call
// fail.
int KXWCOMMHLZORVA::CheckUploadServerAvailable(const char* url, const char* username,
                                               const char* password, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* m = "checkUploadServerAvailable";
    const int commId = KXWCOMMUNICATION::GenCommID();
    std::string descriptor;
    int rc = 0;
    const std::pair<const char*, const char*> values[] = {
        {url, "url"},
        {username, "username"},
        {password, "password"},
    };
    for (const auto& [value, key] : values) {
        if (!isEmpty(value) && rc >= 0) {
            rc |= comm->SetStringValue(commId, value, key, m);
            appendKey(&descriptor, key);
        }
    }
    if (rc < 0) {
        return rc;
    }
    return submit("CheckUploadServerAvailable", descriptor.c_str(), receiver, commId);
}
