#pragma once

#include <cstdint>
#include <string>

// The records of the management server's alarm log: the entries of the two paged queries, the
// device that recorded an alarm's video, and the split of an alarm-source text.

// One entry of "queryAlarmLog". Copied by value into the caller's vector.
class AlertMessageData {
public:
    AlertMessageData() = default;
    virtual ~AlertMessageData() = default;
    AlertMessageData(const AlertMessageData&) = default;
    AlertMessageData& operator=(const AlertMessageData&) = default;

    // Assigns every field, in the order they are declared.
    void Set(int32_t iconId_, int64_t logId_, int64_t logTime_, bool screenWarningMark_,
             bool readMark_, bool videoMark_, const std::string& projectId_,
             const std::string& sourceId_, const std::string& alarmObj_,
             const std::string& alarmName_, const std::string& alarmSourceType_,
             const std::string& systemType_, const std::string& triggerSourceType_,
             const std::string& alarmContent_);

    int32_t iconId = -1;  // -1 when the reply has none
    int64_t logId = 0;
    int64_t logTime = 0;  // in the server's unit
    bool screenWarningMark = false;
    bool readMark = false;
    bool videoMark = false;
    std::string projectId;
    std::string sourceId;
    std::string alarmObj;
    std::string alarmName;
    std::string alarmSourceType;
    std::string systemType;
    std::string triggerSourceType;
    std::string alarmContent;
};

// One entry of "queryAlarmLogForUtility". Copied by value into the caller's vector.
class ZorvaMessageHL {
public:
    ZorvaMessageHL() = default;
    virtual ~ZorvaMessageHL() = default;
    ZorvaMessageHL(const ZorvaMessageHL&) = default;
    ZorvaMessageHL& operator=(const ZorvaMessageHL&) = default;

    int64_t logId = -1;
    int64_t regionId = -1;  // 0 when the reply has none
    int64_t logTime = -1;
    int8_t promptAudio = 0;  // low byte of the reply's int
    bool screenWarningMark = false;
    bool readMark = false;
    bool videoMark = false;
    bool isAllowJump = false;
    std::string projectId;
    std::string projectName;
    std::string regionName;
    std::string sourceId;
    std::string alarmObj;
    std::string alarmName;
    std::string alarmSourceType;
    std::string systemType;
    std::string triggerSourceType;
};

// The device that recorded the video of an alarm.
struct KXWZorvaRecordUnionDevice_s {
    char unionDevId[64];
    char unionDevName[128];
};

// Cuts an alarm-source text ("<source id>+<trigger source type>") at its first plus sign into
// the parts before and after it; a text without a plus sign gives two empty parts.
void SplitAtPlus(const std::string& text, std::string* before, std::string* after);
