#pragma once

#include <cstdint>

#include "player/io/kxplayerdataout.h"
#include "util/store/kxwfile.h"

// Writes a recording, download or export to a local file ("file://" URLs). A transport-stream
// file (container 1) starts with a 188-byte index packet, reserved while writing and filled on
// every close path (close, graceful close, split). When the muxer reports its size limit the
// recording goes on in cam-1.ts, cam-2.ts... beside cam.ts. Writing stops with -66 when the
// volume has 40 MiB or less free, and with -68 when a write fails; the file keeps what it got.
// The free space is read on every pass while it may be near the limit, else once a second.
class KXPlayerDataOutFile : public KXPlayerDataOut {
public:
    // Free bytes on the volume of a folder, -1 on failure.
    using FreeSpaceQuery = int64_t (*)(const char* folder);
    static constexpr int64_t kLowDiskBytes = 41943039;

    explicit KXPlayerDataOutFile(const char* url);
    ~KXPlayerDataOutFile() override;

    int Open() override;
    int Close(int resetState) override;
    int NextFile() override;
    int SetURL(const char* url) override;
    int Process(int* didWork) override;
    int IsIdle() override;

    int32_t GetFileNumber() const { return m_fileNumber; }
    // Replaces the free-space query of every file output (tests); null restores the real one.
    static void SetFreeSpaceQuery(FreeSpaceQuery query);
    // The 188-byte index packet: duration in whole seconds, start stamp, index flag.
    static void BuildIndexPacket(int64_t recordedMs, int64_t startTime, int32_t indexFlag,
                                 uint8_t* packet);

private:
    // Opens the path behind the URL for writing: 0, or -1.
    int OpenFile();
    // Index packet (container 1) at the file's start, flush: 0, or -1 on a stream error.
    int WriteIndexPacket();
    int WritePlaceholder();
    // Flushes and closes the open file, tells the muxer; the file's size, or -1.
    int64_t FinishFile();
    const char* Path() const;
    void SetFolder();
    // Whether this pass reads the free space: always near the low-disk limit (by the last
    // reading less what was written since) or without a reading, else once a second.
    bool FreeSpaceMayBeLow() const;

    KXWFile m_file{KXW_FILE_KIND_STREAM, nullptr, -1};
    int32_t m_fileNumber = 0;
    char m_folder[kURLSize] = {};
    int64_t m_lastFree = -1;
    uint64_t m_lastFreeTick = 0;
    int64_t m_writtenSinceFree = 0;
};

// The output that discards its input (nothing in the client makes one; tests and tools do).
class KXPlayerDataOutDummy : public KXPlayerDataOut {
public:
    explicit KXPlayerDataOutDummy(const char* url) : KXPlayerDataOut(url) {}
    int Open() override;
    int Close(int resetState) override;
    int Process(int* didWork) override;
    int IsIdle() override;
};
