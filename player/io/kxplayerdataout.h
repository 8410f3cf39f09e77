#pragma once

#include <cstdint>

#include "util/base/kxwmutex.h"

struct MBUFFER;
struct MBUFFERSYS;
struct KXPlayerMsg;
class KXPlayerMsgQueue;
class KXPlayerMux;

// Copies up to 512 characters of an engine message's payload as a NUL-terminated text into
// `destination` (at least 513 bytes). The number of characters copied, or -1 for null arguments.
int kx_msg_payload_string(const KXPlayerMsg* msg, char* destination);

// A consumer of muxed bytes (file, upload, RTSP server). The engine makes it, hands it its
// queues, input ring, frame queues and muxer (media thread, before the open command), and the
// write thread steps it (Process) under the write thread's lock; every other operation runs on
// the write thread too, except SetWakeEvent (called when the output is added) and the
// destructor. Commands come on the command queue; replies and events go to the reply queue.
//
// States: 0 closed, 3 open requested, 1 writing, 6 closing (close steps 1 muxer finishing,
// 2 muxer finished, 3 output finished).
class KXPlayerDataOut {
public:
    KXPlayerDataOut();
    explicit KXPlayerDataOut(const char* url);
    // Deletes the muxer.
    virtual ~KXPlayerDataOut();
    KXPlayerDataOut(const KXPlayerDataOut&) = delete;
    KXPlayerDataOut& operator=(const KXPlayerDataOut&) = delete;

    // Opens the medium: 0, negative on failure.
    virtual int Open();
    // Closes the medium; a non-zero flag also enters state 0.
    virtual int Close(int resetState);
    // Empties the input ring (memory kept) and both frame queues.
    virtual int ResetBuffers();
    // Every command the base takes passes here (after the base's own handling); ignored.
    virtual int HandleMessage(KXPlayerMsg* msg);
    // The muxer reported its size limit: continue in the next file (0 = nothing done).
    virtual int NextFile();
    // Stores the URL (cut to 511 characters) and derives the container from it.
    virtual int SetURL(const char* url);
    // One bounded step: the command, the progress event, the muxer's step. Subclasses call it
    // first and then move data. Sets *didWork when something was taken or moved.
    virtual int Process(int* didWork);
    virtual int SetInputBuffer(MBUFFERSYS* ring);
    // Stores the raw frame queues and hands them with the input ring to the muxer, if any.
    virtual int SetBuffers(MBUFFER* video, MBUFFER* audio);
    // Adopts the muxer (an earlier one is deleted), marks it driven by this output and passes it
    // the write-enabled flag.
    virtual int SetMux(KXPlayerMux* mux);
    virtual KXPlayerMux* GetMux();
    // 1 when the command queue is empty, the state is not 6 and the muxer (if any) is idle.
    virtual int IsIdle();
    // The write thread's wake event; the base does nothing with it.
    virtual void SetWakeEvent(KXWEvent* event);
    // The URL the output writes to; stays valid while the output lives. Read by the engine on
    // the media thread before the output is started.
    virtual const char* GetURL() const;
    // Command queue (engine → output) and reply queue (output → engine); not owned.
    virtual int SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies);

    // State 6 with close step 2 (a close with nothing left for the muxer to finish).
    int BeginClose();
    int32_t GetState() const { return m_state; }
    int32_t GetContainer() const { return m_container; }
    int64_t GetRecordedSeconds() const { return m_recordedSeconds; }

    // Container of a URL by case-sensitive substring search: 1 ".mpg"/".ts", 2 ".mp4",
    // 4 ".alaw", 3 ".a"/".v", else 0.
    static int32_t ContainerOf(const char* url);

protected:
    static constexpr int32_t kURLSize = 512;

    // Posts an event with a fresh sequence number; 0, or the queue's failure.
    int PostEvent(uint32_t id, int32_t param, int32_t type);
    // Removes the file behind a "file://" URL; other URLs are left alone.
    void DeleteOutputFile();

    int32_t m_state = 0;
    int32_t m_closeStep = 0;
    int32_t m_container = 0;
    int64_t m_recordedSeconds = -1;
    char m_url[kURLSize] = {};
    uint32_t m_closeSequence = 0;
    KXPlayerMux* m_mux = nullptr;
    KXPlayerMsgQueue* m_commands = nullptr;
    KXPlayerMsgQueue* m_replies = nullptr;
    MBUFFERSYS* m_input = nullptr;
    MBUFFER* m_audio = nullptr;
    MBUFFER* m_video = nullptr;
    int32_t m_writeEnabled = 1;

private:
    // Executes one command; 1 when it was a graceful close (the pass ends there).
    int ExecuteCommand(KXPlayerMsg* msg);
    void ReadStreamInfo(const KXPlayerMsg& msg);
};
