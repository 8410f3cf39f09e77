#pragma once

// What the core asks of a video-wall controller (the UI's preview and playback walls). The UI
// implements it and registers its two controllers with the context
// (ZorvaAppContextInternal::RegisterWindowController); the core never includes the UI. Every
// operation is called on the caller's thread (a task's or the GUI thread): an implementation
// that touches widgets hands the value over to its own thread.
#include <cstdint>

struct KXWMsgQueue;

// The media-authentication callbacks a controller hands to its players (the core's
// ZorvaOn... functions), each called with the context as its last argument.
struct ZorvaAuthenticationCallbacks {
    int (*getMediaEncryptSwitch)(uint32_t* requestId, const char* deviceId, KXWMsgQueue* outQueue,
                                 void* context);
    int (*checkAuthentication)(const char* deviceId, int32_t* enabled, void* context);
    int (*checkUserInfo)(uint32_t* requestId, const char* deviceId, KXWMsgQueue* outQueue,
                         void* context);
    int (*authenticationResult)(const char* deviceId, int success, void* context);
    void* context;
};

class ZorvaWindowControllerBase {
public:
    virtual ~ZorvaWindowControllerBase() = default;
    // 1 while a cloud account is signed in, else 0.
    virtual void SetCloudLogin(int flag) = 0;
    // 1 when the streams the windows may open are limited by the user's rights.
    virtual void SetStreamRestricted(int flag) = 0;
    // Whether the user may open the main stream and the sub stream (1 or 0 each).
    virtual void SetStreamRights(int mainStream, int subStream) = 0;
    // Stops every player of the wall (shut-down).
    virtual void StopAllPlayers() = 0;
    // At shut-down, after StopAllPlayers: every player leaves the wall, none of its events
    // reaching the wall any more, and the call waits up to `waitMs` for them to end, so that
    // nothing the core frees next is reached from a player's thread. Not for the GUI thread.
    virtual void ReleasePlayers(int waitMs) { (void)waitMs; }
    // Closes every window of the wall; with `clearStored` 1 the stored rows of the windows are
    // deleted too, with 0 they stay (a project switch closes with 0 and plays them again).
    virtual void CloseAllWindows(int clearStored) = 0;
    // Opens every window of the current layout again.
    virtual void PlayAllWindows() = 0;
    virtual void SetDecodeMode(int mode) = 0;
    virtual void SetCallbacks(const ZorvaAuthenticationCallbacks& callbacks) = 0;
    // The index (0-63) of the first window showing that device, or 64 when none does. The device
    // tree asks it for every device row; a wall that does not track its devices answers none.
    virtual int FindWindowByDeviceID(const char* deviceId) {
        (void)deviceId;
        return 64;
    }
};
