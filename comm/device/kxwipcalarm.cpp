// Request builders of alarms and pushes: the manual alarm, the alarm switch and plans, the push
// switches and plans of a list of channels, the AI push plan, multi-sensor linkage, heat map
// and the event and media lists.

#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/device/kxwcommhlipc.h"

int KXWCOMMHLIPC::ManualMsgAlarm(int action, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    // The schema's words are "start" and "stop": any other action is refused by the setter.
    const int r = comm->SetIntValueInGroup(id, action, "action", "manual_msg_alarm", "msg_alarm");
    return finishRequest(r, KXWIPC_KIND_DO, "manual_msg_alarm ( action )", 5000, "msg_alarm",
                         receiver, id, route);
}

int KXWCOMMHLIPC::GetMsgAlarmInfo(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "msg_alarm", "chn1_msg_alarm_info", 5000, true, receiver,
                         route);
}
