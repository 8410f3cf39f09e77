#pragma once

// What the core asks of a video-wall controller (the UI's preview and playback walls). The UI
// implements it and registers its two controllers with the context
// (ZorvaAppContextInternal::RegisterWindowController); the core never includes the UI. Every
// operation is called on the caller's thread (a task's or the GUI thread): an implementation
// that touches widgets hands the value over to its own thread.
class ZorvaWindowControllerBase {
public:
    virtual ~ZorvaWindowControllerBase() = default;
    // 1 while a cloud account is signed in, else 0.
    virtual void SetCloudLogin(int flag) = 0;
    // 1 when the streams the windows may open are limited by the user's rights.
    virtual void SetStreamRestricted(int flag) = 0;
    // Whether the user may open the main stream and the sub stream (1 or 0 each).
    virtual void SetStreamRights(int mainStream, int subStream) = 0;
};
