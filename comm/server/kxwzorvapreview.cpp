// Live video through the management server: the preview channel of a device (add, URL,
// delete), its multitrans stream URL, thumbnails, the two-way audio stream, and the devices of
// a region that may be previewed or played back.

#include <string>
#include <utility>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwzorvamethods.h"
#include "comm/server/kxwzorvareplyreader.h"

namespace {

using zorvareply::kResultList;

// Sends the device ids as the text array "devId" (none for an empty list). The OR of the
// stores.
int storeDeviceIds(KXWCOMMUNICATION* comm, int commId, const std::vector<std::string>& devIds,
                   const char* method) {
    // Each id is stored at its own index of the array. The loop ends at the first failure, whose
    // sign bit keeps rc negative for the caller to test.
    int rc = 0;
    for (size_t i = 0; i < devIds.size() && rc >= 0; ++i) {
        rc |= comm->SetStringArrayValue(commId, devIds[i].c_str(), static_cast<int>(i), "devId",
                                        method);
    }
    return rc;
}

// Thumbnail entries of either reply; "uri" only when asked for, its result not counted.
int readThumbnails(KXWCOMMUNICATION* comm, int commId, const char* method, bool withUri,
                   KXArrayList<KXWZorvaThumbnailResult_s>* results) {
    // OnRequestThumbnail and OnGetThumbnailUri pass GetComm() unchecked, so the null test for both
    // is made here.
    if (comm == nullptr || results == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, method);
    // "devId" decides how many entries there are; the other keys are read at the same index.
    const int count = r.count("devId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* entry = new KXWZorvaThumbnailResult_s();
        rc |= r.text(entry->devId, "devId", kResultList, i);
        rc |= r.i32(&entry->errorCode, "errorCode", kResultList, i);
        // RequestThumbnail's reply is read without this key, so its entries keep the uri they were
        // created with. Trouble reading a uri does not turn the result negative either.
        if (withUri) {
            r.text(entry->uri, "uri", kResultList, i);
        }
        // The list did not take the entry, so it is freed here. Later entries are still read, and
        // the negative result may come with a partly filled list.
        if (results->Add(entry) != 0) {
            delete entry;
            rc |= -1;
        }
    }
    return rc;
}

// The device id and name of each entry of a region-device reply.
int readRegionDevices(KXWCOMMUNICATION* comm, int commId, const char* method,
                      KXArrayList<KXWZorvaDevice_s>* devices) {
    if (comm == nullptr || devices == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, method);
    // Here the device id travels as "devInfoId", not "devId" as in the thumbnail replies, and it
    // fixes the number of entries.
    const int count = r.count("devInfoId", kResultList);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        auto* device = new KXWZorvaDevice_s();
        // Just the id and the name are filled; the other members of the device record stay as the
        // creation left them.
        rc |= r.text(device->szDevId, "devInfoId", kResultList, i);
        rc |= r.text(device->szDeviceName, "devName", kResultList, i);
        if (devices->Add(device) != 0) {
            delete device;
            rc |= -1;
        }
    }
    return rc;
}

}  // namespace

// ---- preview channel ----

int KXWCOMMHLZORVA::AddPreviewChn(const char* devId, int streamType, KXWMsgQueue* receiver) {
    // First step of a live view: the channel is added here, OnAddPreviewChn reads its session id,
    // GetPreviewUrl turns that into a URL, and DelPreviewChn ends it with the same pair of ids.
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The device id goes out under the key "id" in the preview channel requests, while the
    // multitrans, thumbnail and audio requests use "devId".
    int rc = comm->SetStringValue(commId, devId, "id", "addPreviewChn");
    // Runs even if the store before it failed. The OR keeps the sign bit of either failure, so the
    // one test below covers both.
    rc |= comm->SetIntValue(commId, streamType, "streamType", "addPreviewChn");
    if (rc < 0) {
        return rc;
    }
    // The descriptor names the keys just stored, and submit gets the commId they were stored
    // under. A key missing from either side would leave the two out of step.
    return submit("AddPreviewChn", "id streamType", receiver, commId);
}

// Copies the session id into the caller's buffer. The caller has to keep it, since GetPreviewUrl
// and DelPreviewChn both ask for it.
int KXWCOMMHLZORVA::OnAddPreviewChn(int commId, char* sessionId, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    // A size of 0 is refused because such a buffer could not hold even the terminating NUL.
    if (comm == nullptr || sessionId == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "addPreviewChn");
    // No list or index is given, as this reply carries a single value and not a list of entries.
    return r.text(sessionId, size, "sessionId");
}

// Needs the device id together with the session id from OnAddPreviewChn; a null for either gives
// -1 before anything is stored.
int KXWCOMMHLZORVA::GetPreviewUrl(const char* devId, const char* sessionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr || sessionId == nullptr) {
        return -1;
    }
    // Each request takes a new commId, so nothing stored for AddPreviewChn is reused. The session
    // id is what ties this request to the channel.
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "id", "getPreviewUrl");
    rc |= comm->SetStringValue(commId, sessionId, "sessionId", "getPreviewUrl");
    if (rc < 0) {
        return rc;
    }
    return submit("GetPreviewUrl", "id sessionId", receiver, commId);
}

int KXWCOMMHLZORVA::OnGetPreviewUrl(int commId, char* url, size_t size) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || url == nullptr || size == 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getPreviewUrl");
    return r.text(url, size, "url");
}

// Takes the same two ids as GetPreviewUrl, so the session id must be kept until the channel has
// been deleted.
int KXWCOMMHLZORVA::DelPreviewChn(const char* devId, const char* sessionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr || sessionId == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "id", "delPreviewChn");
    rc |= comm->SetStringValue(commId, sessionId, "sessionId", "delPreviewChn");
    if (rc < 0) {
        return rc;
    }
    return submit("DelPreviewChn", "id sessionId", receiver, commId);
}

// There is nothing to read from this reply, so the result is 0 for any commId and tells nothing
// about the deletion.
int KXWCOMMHLZORVA::OnDelPreviewChn(int /*commId*/) {
    return 0;
}

// ---- multitrans URL ----

int KXWCOMMHLZORVA::GetMultitransUrl(const char* devId, int playback, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    // The method's row is looked up here, and submit is not used, because the module depends on
    // the call: any nonzero playback selects "playback", 0 selects "preview". Timeout, version and
    // product word still come from the row.
    const KXWZorvaMethod_s* method = KXWZorvaFindMethod("GetMultitransUrl");
    if (comm == nullptr || devId == nullptr || method == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The value is stored under the method name from the table, while OnGetMultitransUrl reads
    // with the literal "getMultitransUrl"; a change of the name in the table has to be made there
    // too.
    const int rc = comm->SetStringValue(commId, devId, "devId", method->pcMethod);
    if (rc < 0) {
        return rc;
    }
    // One method name serves both streams; the module tells the server which one is meant.
    return SendRequest("devId", method->iTimeout, receiver, method->pcMethod,
                       playback != 0 ? "playback" : "preview", method->iVersion, commId, 0,
                       method->iProductWord);
}

// Fills two caller buffers from one reply, the stream URL and the server type; both are required.
int KXWCOMMHLZORVA::OnGetMultitransUrl(int commId, char* rtspUrl, int rtspUrlSize, char* serverType,
                                       int serverTypeSize) {
    KXWCOMMUNICATION* comm = GetComm();
    // The sizes are signed, so they are tested before the casts to size_t below, where a negative
    // one would turn into a huge length.
    if (comm == nullptr || rtspUrl == nullptr || serverType == nullptr || rtspUrlSize <= 0 ||
        serverTypeSize <= 0) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "getMultitransUrl");
    int rc = r.text(rtspUrl, static_cast<size_t>(rtspUrlSize), "rtspUrl");
    // Read even when the URL failed, so one buffer may be filled although the result is negative.
    rc |= r.text(serverType, static_cast<size_t>(serverTypeSize), "serverType");
    return rc;
}

// ---- thumbnails ----

int KXWCOMMHLZORVA::RequestThumbnail(std::vector<std::string> devIds, const char* /*uploadUrl*/,
                                     const char* /*uploadToken*/, const char* /*uploadExtra*/,
                                     KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeDeviceIds(comm, commId, devIds, "requestThumbnail");
    // Swapping with an empty temporary gives up the list's memory now, before the request is
    // submitted; clear() would not have to release the capacity. devIds must not be used after
    // this line.
    std::vector<std::string>().swap(devIds);
    if (rc < 0) {
        return rc;
    }
    return submit("RequestThumbnail", "devId", receiver, commId);
}

// Each entry tells by its error code how the request went for that device. No uri is read here;
// OnGetThumbnailUri is the one that fetches it.
int KXWCOMMHLZORVA::OnRequestThumbnail(int commId,
                                       KXArrayList<KXWZorvaThumbnailResult_s>* results) {
    return readThumbnails(GetComm(), commId, "requestThumbnail", false, results);
}

// Sends the same "devId" array as RequestThumbnail, but under the method name "getThumbnailUri",
// which has to match the name its reply is read with.
int KXWCOMMHLZORVA::GetThumbnailUri(std::vector<std::string> devIds, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = storeDeviceIds(comm, commId, devIds, "getThumbnailUri");
    std::vector<std::string>().swap(devIds);
    if (rc < 0) {
        return rc;
    }
    return submit("GetThumbnailUri", "devId", receiver, commId);
}

// Check errorCode and uri per entry: a missing uri is not counted as a failure, so a result of 0
// does not promise that one was delivered.
int KXWCOMMHLZORVA::OnGetThumbnailUri(int commId, KXArrayList<KXWZorvaThumbnailResult_s>* results) {
    return readThumbnails(GetComm(), commId, "getThumbnailUri", true, results);
}

// ---- two-way audio ----

int KXWCOMMHLZORVA::RequestBidirectionStream(const char* devId, const char* requestType,
                                             KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || devId == nullptr || requestType == nullptr) {
        return -1;
    }
    // One name serves both stores, so they cannot end up under different methods. submit gets the
    // operation name instead, which begins with a capital.
    const char* m = "requestBidirectionStream";
    const int commId = KXWCOMMUNICATION::GenCommID();
    int rc = comm->SetStringValue(commId, devId, "devId", m);
    rc |= comm->SetStringValue(commId, requestType, "requestType", m);
    if (rc < 0) {
        return rc;
    }
    return submit("RequestBidirectionStream", "devId requestType ", receiver, commId);
}

// Splits the reply into required and optional values: the first five reads decide the result, the
// last two do not.
int KXWCOMMHLZORVA::OnRequestBidirectionStream(int commId, KXWZorvaBidirectionStream_s* stream) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr || stream == nullptr) {
        return -1;
    }
    ZorvaReplyReader r(comm, commId, "requestBidirectionStream");
    int rc = r.i32(&stream->port, "port");
    rc |= r.text(stream->connectionId, "connectionId");
    rc |= r.text(stream->serverUrl, "serverUrl");
    rc |= r.text(stream->token, "token");
    rc |= r.text(stream->protocol, "protocol");
    // The channel and the device type are read without counting their results, so a reply lacking
    // them still succeeds. A caller that needs them should set its own defaults in the stream
    // beforehand.
    r.i32(&stream->channel, "channel");
    r.text(stream->deviceType, "deviceType");
    return rc;
}

// ---- devices to preview or play back ----

int KXWCOMMHLZORVA::GetPreviewDeviceInRegion(int regionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    // The region id is stored as given; no range is checked on this side.
    const int rc = comm->SetIntValue(commId, regionId, "regionId", "getPreviewDeviceInRegion");
    if (rc < 0) {
        return rc;
    }
    return submit("GetPreviewDeviceInRegion", "regionId ", receiver, commId);
}

// Shares its reader with OnGetPlaybackDeviceInRegion; the method name passed on is what separates
// the two replies.
int KXWCOMMHLZORVA::OnGetPreviewDeviceInRegion(int commId, KXArrayList<KXWZorvaDevice_s>* devices) {
    return readRegionDevices(GetComm(), commId, "getPreviewDeviceInRegion", devices);
}

// The counterpart of GetPreviewDeviceInRegion for recorded video: same key and descriptor, other
// method and operation name.
int KXWCOMMHLZORVA::GetPlaybackDeviceInRegion(int regionId, KXWMsgQueue* receiver) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int commId = KXWCOMMUNICATION::GenCommID();
    const int rc = comm->SetIntValue(commId, regionId, "regionId", "getPlaybackDeviceInRegion");
    if (rc < 0) {
        return rc;
    }
    return submit("GetPlaybackDeviceInRegion", "regionId ", receiver, commId);
}

// A null engine or list is caught in readRegionDevices, which returns -1 for it.
int KXWCOMMHLZORVA::OnGetPlaybackDeviceInRegion(int commId,
                                                KXArrayList<KXWZorvaDevice_s>* devices) {
    return readRegionDevices(GetComm(), commId, "getPlaybackDeviceInRegion", devices);
}
