#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The client's identity for the sign-in on the hosted service's push channel: seven texts, sent
// under the keys of their names. The push task fills them (installation id, the push service's
// application id, own file version, "11", "Windows", the system's version, "1.0").
struct KXWPushAppInfo_s {
    std::string termId;
    std::string appId;
    std::string appVer;
    std::string appVersionCode;
    std::string osType;
    std::string osVer;
    std::string protocolVersion;
};

// One notice the hosted service pushed. A field the message does not carry keeps the value it
// had (empty texts, false marks and zero numbers in a fresh record); the fields after readMark
// are filled for device notices ("newDeviceMsg") only.
struct KXWPushNotice_s {
    int32_t commId = -1;     // the comm id under which the engine stored the message
    int64_t receivedAt = 0;  // the seconds clock when the notice was parsed
    std::string title;
    std::string body;
    std::string protocolVersion;
    std::string msgType;  // "newDeviceMsg", "serviceMsg", "costMsg"
    int64_t logId = 0;
    int64_t logTime = 0;
    std::string rootProjectId;
    bool readMark = false;
    int64_t msgTime = 0;
    int32_t attachedMsgType = 0;     // "msgType" of the attachments' JSON text
    int32_t attachedMsgSubType = 0;  // "msgSubType" of the same text
    std::string projectId;
    std::string devId;
    std::string devType;
    std::string devName;
    bool screenWarningMark = false;
    bool videoMark = false;
    std::vector<std::string> resources;  // the non-empty resource texts, in their order
};
