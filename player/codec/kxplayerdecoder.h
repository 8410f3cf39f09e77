#pragma once

#include <cstdint>

#include "player/engine/kxplayerframequeue.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct KXWFile;
struct MBUFFER;

// The engine's decoder plug-in. The owner hands compressed packets in with SendPacket and asks
// for output with ReceiveFrame, which writes into a reserved slot of the frame queue; the
// owner commits it. One thread (the owner's) uses a decoder.

// Results shared by every decoder's SendPacket and ReceiveFrame.
constexpr int KX_DECODER_OK = 0;
constexpr int KX_DECODER_FRAME = 5;          // a frame is in the reserved slot (not committed)
constexpr int KX_DECODER_DRAINED = 2;        // fully drained after the end of the stream
constexpr int KX_DECODER_AGAIN = -80;        // hand out frames first, or nothing yet
constexpr int KX_DECODER_UNSUPPORTED = -81;  // this decoder cannot take the stream
constexpr int KX_DECODER_FAILED = -1;

// Run states and drain states.
constexpr int32_t KX_DECODER_STATE_MADE = 0;
constexpr int32_t KX_DECODER_STATE_RUNNING = 1;
constexpr int32_t KX_DECODER_STATE_PAUSED = 4;
constexpr int32_t KX_DECODER_STATE_STOPPED = 6;
constexpr int32_t KX_DECODER_DRAIN_NORMAL = 0;
constexpr int32_t KX_DECODER_DRAIN_DONE = 1;
constexpr int32_t KX_DECODER_DRAIN_ANNOUNCED = 2;

struct KXPlayerPacket {
    const uint8_t* data;
    int32_t size;
    int64_t pts;
};

class KXPlayerDecoder {
public:
    KXPlayerDecoder() = default;
    virtual ~KXPlayerDecoder() = default;
    KXPlayerDecoder(const KXPlayerDecoder&) = delete;
    KXPlayerDecoder& operator=(const KXPlayerDecoder&) = delete;

    virtual int Start();
    virtual int Stop();
    virtual int Pause();
    virtual int Resume();
    virtual int Flush();
    virtual int EndOfStream();
    virtual int NeedsReopen(int codec, int sampleRate, int channels, int bitRate);
    virtual int SendPacket(const KXPlayerPacket* packet);
    virtual int ReceiveFrame();

    int SetPacketQueue(MBUFFER* queue);
    int SetFrameQueue(KXPlayerFrameQueue* queue);
    MBUFFER* PacketQueue() const { return m_packetQueue; }
    KXPlayerFrameQueue* FrameQueue() const { return m_frameQueue; }
    int32_t RunState() const { return m_runState; }
    int32_t DrainState() const { return m_drainState; }

    // Copies the frame queue's current picture (the oldest held slot) into a caller's record.
    int ConvertPicture(KXPlayerFrameSlot* record, int keepSize);
    // Saves the frame queue's current picture as a JPEG file.
    int ConvertToJPG(const char* path);
    // The same on any queue: its consumer may pop meanwhile.
    static int ConvertHeldToJPG(KXPlayerFrameQueue* queue, const char* path);
    // The same two on a given slot, which nothing releases meanwhile.
    static int ConvertSlotPicture(const KXPlayerFrameSlot* slot, KXPlayerFrameSlot* record,
                                  int keepSize);
    static int ConvertSlotToJPG(const KXPlayerFrameSlot* slot, const char* path);

protected:
    // A new reference to the slot's picture (or a hardware picture read back) in picture.
    static int TakeSlotPicture(const KXPlayerFrameSlot* slot, AVFrame* picture);
    static int WritePictureJPG(AVFrame* picture, const char* path);

    MBUFFER* m_packetQueue = nullptr;
    KXPlayerFrameQueue* m_frameQueue = nullptr;
    int32_t m_runState = KX_DECODER_STATE_MADE;
    int32_t m_drainState = KX_DECODER_DRAIN_NORMAL;
};

// Software decoder over libavcodec, chosen by decoder name.
class KXPlayerDecoderFFMpeg : public KXPlayerDecoder {
public:
    KXPlayerDecoderFFMpeg();
    ~KXPlayerDecoderFFMpeg() override;

    // The FFmpeg decoder name of an engine codec, or null when there is none.
    static const char* GetDecoderName(int32_t codec);

    // 0, or -1 (no context is left then).
    int Open(int32_t codec, const uint8_t* config, int32_t length, int32_t width, int32_t height,
             int32_t sampleRate, int32_t channels, int32_t bitRate, int32_t blockAlign,
             int32_t bitsPerCodedSample);
    // Decoder threads: the default "auto" picks one per core. A positive count replaces it
    // for the next Open (many streams on a small machine).
    void SetThreadCount(int32_t count) { m_threads = count; }

    int Flush() override;
    int EndOfStream() override;
    int NeedsReopen(int codec, int sampleRate, int channels, int bitRate) override;
    int SendPacket(const KXPlayerPacket* packet) override;
    int ReceiveFrame() override;

    const AVCodecContext* Context() const { return m_context; }

private:
    AVPacket* m_packet = nullptr;
    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_context = nullptr;
    int32_t m_threads = 0;
    // The end of the stream is announced but not yet given to FFmpeg.
    bool m_endWaiting = false;
};

// Pass-through decoder that can dump the packets it is given to a file.
class KXPlayerDecoderDummy : public KXPlayerDecoder {
public:
    KXPlayerDecoderDummy() = default;
    ~KXPlayerDecoderDummy() override;

    int SetDumpFlags(int32_t flags);
    // Stores the path and opens it for writing; 0, or -1.
    int SetDumpPath(const char* path);

    int Stop() override;
    int Flush() override;
    int EndOfStream() override;
    int SendPacket(const KXPlayerPacket* packet) override;
    int ReceiveFrame() override;

private:
    void closeFile();

    int32_t m_dumpFlags = 0;
    char m_dumpPath[512] = {};
    KXWFile* m_file = nullptr;
};
