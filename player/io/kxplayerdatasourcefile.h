#pragma once

#include <cstdint>

#include "player/io/kxplayerdatasource.h"
#include "util/store/kxwfile.h"

constexpr int32_t kKXTsPacketSize = 188;
// How far a seek in seconds of an indexed recording starts before its target, so that the
// demultiplexer finds a key frame before the wanted picture.
constexpr int64_t kKXIndexedSeekLeadSeconds = 12;

// What the first 188 bytes of a transport-stream recording tell when they are its index packet.
struct KXPlayerTsIndex {
    int64_t duration;    // seconds
    int64_t startStamp;  // 90 kHz
    int32_t indexFlag;
};
// Reads an index packet: 0 with the three values, -1 (values untouched) when the bytes are not
// one (sync byte, null PID, tag 0xF1 at byte 4).
int KXPlayerParseTsIndex(const uint8_t* packet, int32_t length, KXPlayerTsIndex* index);
// The media type and video codec the upper-cased URL names by its extension (0 / -1 when none).
void KXPlayerMediaTypeFromUrl(const char* url, int32_t* mediaType, int32_t* videoCodec);
// The video codec an elementary stream's first bytes show: 102 for a JPEG picture, 101 or 100
// for an Annex B stream whose first unit is H.265's or H.264's; -1 when they show none.
int32_t KXPlayerVideoCodecFromContent(const uint8_t* data, int32_t length);

// A local recording read into the main output's byte ring, one block per step.
class KXPlayerDataSourceFile : public KXPlayerDataSource {
public:
    // forcedType 0 takes the media type from the URL's extension.
    KXPlayerDataSourceFile(const char* url, int32_t forcedType);
    ~KXPlayerDataSourceFile() override;

    int Process(int* didWork) override;
    // Closes the file at once: state 0.
    int Close() override;
    int GetTimeInfo(int64_t* duration, int64_t* startStamp) override;
    int SetLoop(int32_t loop) override;
    int HasCodecInfo() override;

    KXWFile* GetFile() { return m_open ? &m_file : nullptr; }
    int64_t GetStartStamp() const { return m_startStamp; }
    int32_t GetIndexFlag() const { return m_indexFlag; }
    int64_t GetFileSize() const { return m_fileSize; }

private:
    // 0, or -4 (state 0) when the file cannot be opened.
    int OpenFile();
    void CloseFile();
    int ReadIndex();
    // An elementary-stream file whose name gives no codec: the codec from its first bytes.
    void ReadVideoCodec();
    void ApplyPendingSeek();
    int ReadStep(int* didWork);
    const char* Path() const;

    KXWFile m_file{};
    bool m_open = false;
    int64_t m_fileSize = -1;
    int64_t m_duration = -1;
    int64_t m_startStamp = -1;
    int32_t m_indexFlag = 0;
    int32_t m_loop = 0;
};
