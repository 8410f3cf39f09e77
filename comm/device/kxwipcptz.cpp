// Request builders of the PTZ motor and the lens: moves, steps, stops, calibration, status and
// capability reads, the home position, focus and iris.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/device/kxwcommhlipc.h"

namespace {

// A "channel" value goes with channel 2 and up of a recorder addressed directly (rule R), or
// of any recorder route (rule C): the lens commands are carried by the recorder itself.
bool channelRuleR(const KXWIPCRoute_s& route) {
    // Channel 3 addressed directly passes; channel 3 through a recorder, or channel 1 on any
    // route, does not.
    return route.iViaRecorder == 0 && route.iChannel >= 2;
}
// The recorder flag is not consulted, so channel 3 through a recorder passes here although it
// fails rule R.
bool channelRuleC(const KXWIPCRoute_s& route) {
    return route.iChannel >= 2;
}

// A speed the device gets: not negative and a number.
bool speedGiven(float speed) {
    // A speed of 0 is sent, while -1 or NaN leaves the key out. This suits the home position
    // speeds only; lens velocities may be negative and are checked separately.
    return !std::isnan(speed) && speed >= 0.0f;
}

}  // namespace

// Stores both values under a fresh id in the "move" group, then passes that id to finishRequest,
// as the other builders here do. The setter results are ORed into r, so a failure reaches
// finishRequest even if later setters succeed. The outCommId pointer is handed on unchanged.
int KXWCOMMHLIPC::MotorMove(int x, int y, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                            int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    // The null check comes first, so a refused call uses up no id.
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, x, "x_coord", "move", "motor");
    r |= comm->SetIntValueInGroup(id, y, "y_coord", "move", "motor");
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", "move", "motor");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "move ( x_coord y_coord channel )", 15000, "motor",
                         receiver, id, route, outCommId);
}

// The direction goes out as given, with no range check here, so callers must pass a value the
// device knows.
int KXWCOMMHLIPC::MotorMoveStep(int direction, KXWMsgQueue* receiver, KXWIPCRoute_s route,
                                int* outCommId) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, direction, "direction", "movestep", "motor");
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", "movestep", "motor");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "movestep ( direction channel )", 15000, "motor",
                         receiver, id, route, outCommId);
}

// Uses the same keys as MotorMove and differs by its group, "moveto". It has no outCommId, so the
// caller does not get the id back through a parameter.
int KXWCOMMHLIPC::MotorMoveTo(int x, int y, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, x, "x_coord", "moveto", "motor");
    r |= comm->SetIntValueInGroup(id, y, "y_coord", "moveto", "motor");
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", "moveto", "motor");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "moveto ( x_coord y_coord channel )", 15000, "motor",
                         receiver, id, route);
}

// Goes out as a DO request like the moves, although it carries settings. All three values are set
// on each call, so a caller that wants to change one has to supply the other two as well.
int KXWCOMMHLIPC::MotorSetConfig(int xSpeed, int ySpeed, int sustain, KXWMsgQueue* receiver,
                                 KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    int r = comm->SetIntValueInGroup(id, xSpeed, "x_speed", "setconfig", "motor");
    r |= comm->SetIntValueInGroup(id, ySpeed, "y_speed", "setconfig", "motor");
    r |= comm->SetIntValueInGroup(id, sustain, "sustain", "setconfig", "motor");
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", "setconfig", "motor");
    }
    return finishRequest(r, KXWIPC_KIND_DO, "setconfig ( x_speed y_speed sustain channel )", 15000,
                         "motor", receiver, id, route);
}

// The request has two shapes. With a channel, "stop" is the group that holds it; without one,
// "stop" is itself a key in the group "null".
int KXWCOMMHLIPC::MotorStop(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (channelRuleR(route)) {
        const int r = comm->SetIntValueInGroup(id, route.iChannel, "channel", "stop", "motor");
        return finishRequest(r, KXWIPC_KIND_DO, "stop ( channel )", 15000, "motor", receiver, id,
                             route);
    }
    // The text "null" is a literal string here, not a null pointer, and the descriptor has to name
    // the same group and key.
    const int r = comm->SetStringValueInGroup(id, "null", "stop", "null", "motor");
    return finishRequest(r, KXWIPC_KIND_DO, "null ( stop )", 15000, "motor", receiver, id, route);
}

// The rule is evaluated here and passed as a flag, so the helper does not need to know which of
// the two channel rules applies.
int KXWCOMMHLIPC::ManualCalibrate(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("manual_cali", "motor", 15000, channelRuleR(route), receiver,
                                route);
}

// The channel is part of the section name, not a value of its own. If the name cannot be made, the
// call ends with -1 before any request is started.
int KXWCOMMHLIPC::GetMotorCapability(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    char section[KXWIPC_SECTION_NAME_SIZE];
    if (MakeChannelSectionName(section, "capability", route.iChannel, route.iViaRecorder) != 0) {
        return -1;
    }
    return simpleRequest(KXWIPC_KIND_GET, "motor", section, 15000, true, receiver, route);
}

// The section is "status" for every channel, so the channel reaches simpleRequest through the
// route alone.
int KXWCOMMHLIPC::GetMotorStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return simpleRequest(KXWIPC_KIND_GET, "motor", "status", 15000, true, receiver, route);
}

// Addresses the "ptz" module with a timeout of 5000, where GetMotorStatus asks "motor" with 15000.
int KXWCOMMHLIPC::GetPtzStatus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    return nullOrChannelRequest("get_ptz_status", "ptz", 5000, channelRuleR(route), receiver,
                                route);
}

// Sends only the speeds that are given. For channel 3 addressed directly with pan 0.5, tilt -1 and
// zoom NaN, just channel and speed_pan are set.
int KXWCOMMHLIPC::GotoHomePosition(float speedPan, float speedTilt, float speedZoom,
                                   KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const char* group = "goto_home_position";
    const int id = KXWCOMMUNICATION::GenCommID();
    // The descriptor grows along with the values. Each append here starts at the current end and
    // is limited to the space left, so an overlong text would be cut rather than run past the
    // buffer.
    char d[288] = "goto_home_position ( ";
    int r = 0;
    if (channelRuleR(route)) {
        r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", group, "ptz");
        std::snprintf(d + std::strlen(d), sizeof(d) - std::strlen(d), "channel ");
    }
    // The table puts the three speeds through one rule and fixes their order in the request.
    const struct {
        float speed;
        const char* key;
    } speeds[] = {{speedPan, "speed_pan"}, {speedTilt, "speed_tilt"}, {speedZoom, "speed_zoom"}};
    for (const auto& s : speeds) {
        if (speedGiven(s.speed)) {
            r |= SetFloatValue(d, sizeof(d), id, s.speed, s.key, group, "ptz");
        }
    }
    // Closes the list even if it is empty, so with no channel and no speeds the text is
    // "goto_home_position ( )".
    std::snprintf(d + std::strlen(d), sizeof(d) - std::strlen(d), ")");
    return finishRequest(r, KXWIPC_KIND_DO, d, 5000, "ptz", receiver, id, route);
}

namespace {

// The head of a lens start: a new id, the descriptor head and the channel under rule C.
int lensStart(KXWCOMMHLIPC* client, const char* group, const KXWIPCRoute_s& route, int* r, char* d,
              size_t size) {
    // The client's communication object is used without a check, so callers test GetComm() first.
    // They also have to set *r to 0, because results are only ORed into it.
    KXWCOMMUNICATION* comm = client->GetComm();
    const int id = KXWCOMMUNICATION::GenCommID();
    // Has to come before any append, because the callers' buffer is uninitialised and strlen needs
    // a terminated text.
    std::snprintf(d, size, "%s ( ", group);
    if (channelRuleC(route)) {
        *r |= comm->SetIntValueInGroup(id, route.iChannel, "channel", group, "image");
        // For channel 2 and group "start_focus" the text is now "start_focus ( channel ", left
        // open for the caller to add keys and the closing parenthesis.
        std::snprintf(d + std::strlen(d), size - std::strlen(d), "channel ");
    }
    return id;
}

}  // namespace

// The order matters: lensStart supplies the id and opens the descriptor, the velocity is set under
// that id, and the parenthesis is closed last.
int KXWCOMMHLIPC::StartFocus(float velocity, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (GetComm() == nullptr) {
        return -1;
    }
    char d[288];
    int r = 0;
    const int id = lensStart(this, "start_focus", route, &r, d, sizeof(d));
    // The sign of a lens velocity is its direction; only a value that is no number is left out.
    if (!std::isnan(velocity)) {
        // The descriptor buffer goes along with the value, so this call has to stay between
        // lensStart and the closing parenthesis.
        r |= SetFloatValue(d, sizeof(d), id, velocity, "velocity", "start_focus", "image");
    }
    std::snprintf(d + std::strlen(d), sizeof(d) - std::strlen(d), ")");
    return finishRequest(r, KXWIPC_KIND_DO, d, 5000, "image", receiver, id, route);
}

// Follows the same steps as StartFocus with its own group, so a change to the lens start sequence
// belongs in both.
int KXWCOMMHLIPC::StartIris(float velocity, KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    if (GetComm() == nullptr) {
        return -1;
    }
    char d[288];
    int r = 0;
    const int id = lensStart(this, "start_iris", route, &r, d, sizeof(d));
    // Zero and negative velocities are sent too; with NaN the request goes out without the key.
    if (!std::isnan(velocity)) {
        r |= SetFloatValue(d, sizeof(d), id, velocity, "velocity", "start_iris", "image");
    }
    std::snprintf(d + std::strlen(d), sizeof(d) - std::strlen(d), ")");
    return finishRequest(r, KXWIPC_KIND_DO, d, 5000, "image", receiver, id, route);
}

// Under rule C a recorder route for channel 2 and up carries the channel here, where MotorStop
// would leave it out.
int KXWCOMMHLIPC::StopFocus(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (channelRuleC(route)) {
        const int r =
            comm->SetIntValueInGroup(id, route.iChannel, "channel", "stop_focus", "image");
        return finishRequest(r, KXWIPC_KIND_DO, "stop_focus ( channel )", 5000, "image", receiver,
                             id, route);
    }
    // No value was set under this id, so the result is a plain 0 and the descriptor is the bare
    // command without a key list.
    return finishRequest(0, KXWIPC_KIND_DO, "stop_focus", 5000, "image", receiver, id, route);
}

// Takes the same two shapes as StopFocus. Neither uses the "null" group that MotorStop falls back
// to when no channel is sent.
int KXWCOMMHLIPC::StopIris(KXWMsgQueue* receiver, KXWIPCRoute_s route) {
    KXWCOMMUNICATION* comm = GetComm();
    if (comm == nullptr) {
        return -1;
    }
    const int id = KXWCOMMUNICATION::GenCommID();
    if (channelRuleC(route)) {
        const int r = comm->SetIntValueInGroup(id, route.iChannel, "channel", "stop_iris", "image");
        return finishRequest(r, KXWIPC_KIND_DO, "stop_iris ( channel )", 5000, "image", receiver,
                             id, route);
    }
    return finishRequest(0, KXWIPC_KIND_DO, "stop_iris", 5000, "image", receiver, id, route);
}
