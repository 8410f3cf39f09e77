/*
 * Cuts a byte stream in a ring buffer into data units and frames, checks their CRC-16, decrypts
 * where the unit asks for it, and hands the frames to a callback with adjusted timestamps.
 * CSClientDXStep enters the handler for the stored state; the handlers then call one another until
 * input runs short, the consumer takes no more or the unit ends, and the next step resumes from
 * the stored state. `remaining` counts body bytes still to be parsed, and `frame.dataLength`
 * counts frame bytes still to be delivered. Initialise the parser, then set input and callbacks,
 * before stepping.
 */
#include "net/cloudstorage/csclientdx.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "bitstream/kx_es.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffersys.h"
#include "util/crypto/kxwcrc.h"
#include "util/crypto/kxwevpaes.h"
#include "util/crypto/kxwhex.h"

namespace {

// Log module of the parser and the log levels its levels 1, 2, 3 are written at.
constexpr int kLogModule = 5;
constexpr int kDefaultLogThreshold = 2;
constexpr int32_t kMinDecryptBuffer = 2 * 1024 * 1024;
// A decode-only frame before any timed one: half the default base.
constexpr int64_t kUntimedDecodeOnlyPts = 450000;
// The frame sink leaves room in the 128-slot queue for the splits of the newest frame.
constexpr int32_t kQueueFrameLimit = 118;
constexpr int kAesBlock = 16;

// The parser's messages: level and text after the "CSClientDX(0x%p): " prefix.
enum Msg {
    kMsgDrainDropHeader,
    kMsgNoMagic,
    kMsgMagicNotAtStart,
    kMsgUnitHeader,
    kMsgAudioInfoChange,
    kMsgCodecChange,
    kMsgCrcOk,
    kMsgCrcIncomplete,
    kMsgCrcError,
    kMsgBodyDone,
    kMsgFrameLenError,
    kMsgFrameDrainShort,
    kMsgFrameHeader,
    kMsgFrameCrcError,
    kMsgFrameCrcOk,
    kMsgDecryptUnencrypted,
    kMsgFrameDecrypted,
    kMsgBodyDecrypted,
    kMsgDecryptInitError,
    kMsgDecryptRealloc,
    kMsgDecryptUpdateError,
    kMsgDecryptUpdateError2,
    kMsgDecryptFinalFailed,
    kMsgDecryptFinalError,
    kMsgVideoCodecRefused,
    kMsgDecodeOnlyKey,
    kMsgAudioInfoRefused,
    kMsgBadMedia,
    kMsgDecodeOnlyPts,
    kMsgFrameDone,
    kMsgPaddingDropped,
    kMsgUnitDone,
    kMsgPaddingDrainShort,
};

struct MsgEntry {
    int level;
    const char* text;
};

// The Msg values index this table, so both must keep the same order; the assertion below compares
// only their number. Each text is a printf format whose arguments come unchecked from the
// message() calls, so a changed format needs its callers changed too.
constexpr MsgEntry kMessages[] = {
    {3, "du header not wait enouth data while draining, drop the current data:%d\n"},
    {3, "could not found the magic code, drop the crash data(%d)\n"},
    {3, "the magic code not at the start pos, drop the crash data(%d)\n"},
    {1, "dataunit magic:0x%X, size:%d, crc:%d, start_timestamp:%lld, audio:0x%X, video:0x%X\n"},
    {2, "audio info change codec(%d, %d), sample_rate(%d, %d), channel(%d, %d), bits(%d, %d)\n"},
    {2, "codec change video:(%d,%d), audio:(%d,%d)\n"},
    {1, "crc check succeed, parse current dataunit(%d)\n"},
    {2, "current du can not get the whole data to check crc, try to parse frame\n"},
    {3, "crc check error, to find next dataunit header(%d)\n"},
    {1, "dataunit current parse finish, parse next unit head\n"},
    {3, "frame data len error, to find next dataunit header(%d)(%d)\n"},
    {3, "frame data len error not enough in draining %d < %d\n"},
    {1,
     "frame header timestamp:%lld, media:%d, video_frame_type:%d, data_len:%d, crc:%d, "
     "flag:0x%02x, trash_align:%d, align(%d->%d)\n"},
    {3, "frame check error (%d), to find next dataunit header(%d)\n"},
    {1, "frame crc check succeed, crc16:%d, parse current frame data(%d)\n"},
    {1, "current encrypted_type:%d, should not in the decrypt state\n"},
    {1, "key frame aes decrypt size from %d update to %d\n"},
    {1, "dataunit aes decrypt size from %d update to %d\n"},
    {3, "aes decrypt init error, %s\n"},
    {2, "aes decrypt plain buffer not enough, realloc, (%d < %d)\n"},
    {3, "aes decrypt update data error cipher_len:%d, plainLen:%d, %s\n"},
    {3, "aes decrypt update data error2 cipher_len:%d, plainLen:%d, %s\n"},
    {1, "aes decrypt final faild, try to push the final 16 bytes, %s\n"},
    {3, "aes decrypt final data error plainLen:%d, %s\n"},
    {3, "frame data video new codec callback error %p\n"},
    {2, "frame is decode only, %d, flag:0x%02x\n"},
    {1, "frame data audio extrainfo callback error %p\n"},
    {3, "not support media type:%d\n"},
    {2, "frame is decode only, adjust current pts to last:%lld, %d, flag:0x%02x\n"},
    {1, "frame parse finish, drop the align data(%d)(%d)\n"},
    {1, "frame drop trash align (%d), parse next frame header\n"},
    {1, "dataunit crc parse finish, parse next unit head2\n"},
    {3, "frame trash align wait to drain, try to find next du header(%d)\n"},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kMsgPaddingDrainShort + 1,
              "one text per message");

// Data-unit codec bytes to the media engine's codec ids. Audio 0x45 has no id in the engine's
// codec table and counts as no audio.
constexpr int32_t kVideoCodecs[] = {100, 101};
constexpr int32_t kAudioCodecs[] = {214, 230, 210, 211, 231, -1, 240, 200};
constexpr uint8_t kFirstAudioCodecByte = 0x40;

int32_t mapVideoCodec(uint8_t value) {
    return value < 2 ? kVideoCodecs[value] : -1;
}

// Byte 0x42 gives index 2 and id 210. A byte below 0x40 gives a negative index and one above 0x47
// an index past the table, and both come back as -1.
int32_t mapAudioCodec(uint8_t value) {
    const int index = value - kFirstAudioCodecByte;
    return index >= 0 && index < 8 ? kAudioCodecs[index] : -1;
}

// Time arithmetic on the units' own timestamps: any 64-bit value may arrive, so sums and
// differences wrap instead of overflowing.
int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Codes 1 to 4 stand for 4, 8, 16 and 32 bytes. Any other code gives 0, which frameHeader tests
// before it divides by the result.
uint32_t alignmentOf(uint8_t code) {
    return code >= 1 && code <= 4 ? 2u << code : 0;
}

// The level is tested before formatting, so suppressed messages cost little. Text beyond the
// 512-byte buffer is cut off. The finished text goes on as a "%s" argument and is never read as a
// format again.
void message(CSClientDX* p, Msg id, ...) {
    const MsgEntry& entry = kMessages[id];
    if (p->log == nullptr || entry.level < p->logThreshold) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, id);
    std::vsnprintf(text, sizeof(text), entry.text, args);
    va_end(args);
    CSClientDXLog(p, entry.level, "CSClientDX(0x%p): %s", static_cast<void*>(p), text);
}

// The buffer belongs to the thread, and its text holds until the same thread calls this again.
// Peeking leaves the error in the library's queue.
const char* sslErrorText() {
    static thread_local char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
    return text;
}

uint32_t be32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint16_t be16(const uint8_t* b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int64_t be64(const uint8_t* b) {
    return static_cast<int64_t>((uint64_t{be32(b)} << 32) | be32(b + 4));
}

// The new state is stored before the callback runs. Only the change made after reading a unit
// header passes a timestamp; the other changes report 0.
void setState(CSClientDX* p, int32_t state, int64_t startTimestamp = 0) {
    p->state = state;
    if (p->onState != nullptr) {
        p->onState(p->user, state, startTimestamp);
    }
}

// Tells which frames are encrypted one by one under type 1: all audio, and video of frame types 1
// and 4. Other video frames in such a unit are read as they stand.
bool encryptedFrame(const CSClientDX* p) {
    return p->frame.media == 1 ||
           (p->frame.media == 0 && (p->frame.videoFrameType == 1 || p->frame.videoFrameType == 4));
}

// The ring the current state reads. Under encryption type 1 only the decrypted frame data comes
// from the decryption buffer: headers and padding stay in the input, so the unit's accounting
// never depends on the plaintext length.
MBUFFERSYS* currentBuffer(const CSClientDX* p) {
    // The answer depends on p->state, so a handler must be entered with its own state already set.
    // For an encrypted frame of a type 1 unit, the CRC state reads stored bytes from the input,
    // while the data state reads the plaintext.
    if (p->decrypted != nullptr) {
        const int type = p->unit.encryptType;
        switch (p->state) {
            case CSCLIENTDX_STATE_FRAME_HEADER:
            case CSCLIENTDX_STATE_FRAME_CRC:
            case CSCLIENTDX_STATE_ALIGNMENT:
                if (type == 2) {
                    return p->decrypted;
                }
                break;
            case CSCLIENTDX_STATE_FRAME_DATA:
                if (type == 2 || (type == 1 && encryptedFrame(p))) {
                    return p->decrypted;
                }
                break;
            default:
                break;
        }
    }
    return p->input;
}

// CRC-16 of the ring's first n bytes, read in place in up to two pieces; false when fewer are
// readable.
bool ringCrc(MBUFFERSYS* ring, int64_t n, uint16_t* crc) {
    // Nothing is consumed, so the same bytes can be parsed afterwards. If n is 80 and only 30
    // bytes lie before the end of the storage, the first piece is 30 bytes and the second is 50
    // bytes from the start of the storage.
    if (n < 0 || MBUFFERSYSBufferDataSize(ring) < n) {
        return false;
    }
    uint16_t state = 0;
    KXWCrc16Reset(&state);
    const int32_t first = std::min<int64_t>(n, MBUFFERSYSBufferContiguousData(ring));
    if (first > 0) {
        KXWCrc16Update(&state, MBUFFERSYSBufferReadPointer(ring), first);
    }
    if (n > first) {
        KXWCrc16Update(&state, ring->data, static_cast<int>(n - first));
    }
    *crc = KXWCrc16Get(&state);
    return true;
}

void emptyDecrypted(CSClientDX* p) {
    if (p->decrypted != nullptr) {
        MBUFFERSYSBufferReset(0, p->decrypted);
    }
}

bool bothEmpty(const CSClientDX* p) {
    return MBUFFERSYSBufferDataSize(p->input) == 0 && MBUFFERSYSBufferDataSize(p->decrypted) == 0;
}

int frameHeader(CSClientDX* p);
int frameCrc(CSClientDX* p);
int frameData(CSClientDX* p);
int alignment(CSClientDX* p);
int decryptStep(CSClientDX* p);

// Decrypts n input bytes into the emptied decryption buffer: the plaintext length, or -3.
//
// The cipher runs without padding and PKCS#7 padding is removed here: a block released after a
// failed padded final step comes out garbled with the TLS library in use. Invalid padding keeps
// every whole block, except a single block, which fails as a padded decryption would.
int decrypt(CSClientDX* p, int64_t n) {
    // Works on a copy, so the stored key record keeps its own padding setting. The caller has
    // already checked that a key is set.
    KXAesEvpKey settings = *p->key;
    settings.padding = 1;
    // One library context for every body and frame, keyed again for each: making and freeing
    // one per frame cost more than the key set-up.
    if (p->cipher == nullptr) {
        p->cipher = new (std::nothrow) KXAesEvpStream;
        if (p->cipher == nullptr) {
            return -3;
        }
    }
    KXAesEvpStream& stream = *p->cipher;
    if (AES_evp_decrypt_init(&settings, &stream) != 0) {
        message(p, kMsgDecryptInitError, sslErrorText());
        return -3;
    }
    // While draining, a unit's body may be shorter than its header says, so n is cut to what has
    // arrived.
    n = std::min<int64_t>(n, MBUFFERSYSBufferDataSize(p->input));
    // Two spare blocks leave room beyond the ciphertext length. The floor of 2 MiB means that
    // ordinary frames reuse one buffer without a new allocation.
    const int64_t needed = std::max<int64_t>(kMinDecryptBuffer, n + 2 * kAesBlock);
    if (p->decrypted == nullptr) {
        p->decrypted = new (std::nothrow) MBUFFERSYS{};
        if (p->decrypted == nullptr ||
            MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(needed), p->decrypted) != 0) {
            delete p->decrypted;
            p->decrypted = nullptr;
            return -3;
        }
    }
    MBUFFERSYSBufferReset(0, p->decrypted);
    if (p->decrypted->size < needed) {
        message(p, kMsgDecryptRealloc, p->decrypted->size, static_cast<int>(n));
        MBUFFERSYSBufferReset(1, p->decrypted);
        if (MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(needed), p->decrypted) != 0) {
            return -3;
        }
    }
    // Plaintext is written straight into the storage of the ring that was just reset, and becomes
    // readable only through the commit at the end. A failure before that point exposes no partial
    // plaintext.
    uint8_t* out = p->decrypted->data;
    const int32_t first = std::min<int64_t>(n, MBUFFERSYSBufferContiguousData(p->input));
    int plain = 0;
    if (first > 0) {
        const int r =
            AES_evp_decrypt_update(MBUFFERSYSBufferReadPointer(p->input), first, out, &stream);
        if (r < 0) {
            message(p, kMsgDecryptUpdateError, first, plain, sslErrorText());
            return -3;
        }
        plain += r;
    }
    if (n > first) {
        const int r = AES_evp_decrypt_update(p->input->data, static_cast<int>(n - first),
                                             out + plain, &stream);
        if (r < 0) {
            message(p, kMsgDecryptUpdateError2, static_cast<int>(n - first), plain, sslErrorText());
            return -3;
        }
        plain += r;
    }
    // Padding check on the last whole block.
    bool padded = false;
    if (n % kAesBlock == 0 && plain >= kAesBlock) {
        // The last byte gives the padding length, and that many final bytes must all hold the same
        // value. For 48 bytes whose last five are all 5, the plaintext is 43 bytes long.
        const uint8_t pad = out[plain - 1];
        padded = pad >= 1 && pad <= kAesBlock;
        for (int i = 0; padded && i < pad; ++i) {
            padded = out[plain - 1 - i] == pad;
        }
        if (padded) {
            plain -= pad;
        }
    }
    if (!padded) {
        // A padded decryption would have held the last whole block back and produced only the
        // blocks before it; with none of them, the decryption fails.
        const int heldBack = n % kAesBlock == 0 ? kAesBlock : 0;
        message(p, kMsgDecryptFinalFailed, "bad decrypt");
        // With 48 bytes and bad padding, 48 - 16 is above 0 and all 48 are kept. With 16 bytes the
        // result is 0 and the call fails. An empty frame gives -16 and fails as well.
        if (plain - heldBack <= 0) {
            message(p, kMsgDecryptFinalError, plain - heldBack, "bad decrypt");
            return -3;
        }
    }
    // Input is consumed only on success. After a failure the step returns to the unit-header state
    // with the ciphertext still in the ring, and the search for the next magic runs through it.
    MBUFFERSYSBufferSkip(static_cast<int32_t>(n), p->input);
    MBUFFERSYSBufferCommitWrite(plain, p->decrypted);
    return plain;
}

// Waits until the whole body is readable, so the input ring must have room for the largest unit.
// Nothing is consumed here; a waiting step returns 0 and tries again later.
int unitCrc(CSClientDX* p) {
    uint16_t crc = 0;
    if (!ringCrc(p->input, p->unit.size, &crc)) {
        if (!p->draining) {
            return 0;
        }
        // No more input will come, so the body is parsed without its check as far as it reaches.
        // Frames that carry their own CRC are still checked one by one.
        message(p, kMsgCrcIncomplete);
        setState(p, CSCLIENTDX_STATE_FRAME_HEADER);
    } else if (crc != p->unit.crc) {
        // The header is already consumed but the body is not, so the search for the next magic
        // starts inside the rejected body.
        message(p, kMsgCrcError, static_cast<int>(p->unit.size));
        setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
        return 0;
    } else {
        message(p, kMsgCrcOk, static_cast<int>(p->unit.size));
        setState(p, CSCLIENTDX_STATE_FRAME_HEADER);
    }
    if (p->unit.encryptType == 2) {
        setState(p, CSCLIENTDX_STATE_DECRYPT);
        return decryptStep(p);
    }
    return frameHeader(p);
}

int unitHeader(CSClientDX* p) {
    // Plaintext left over from an abandoned unit must not be taken for frames of the next one.
    emptyDecrypted(p);
    MBUFFERSYS* in = p->input;
    const int32_t available = MBUFFERSYSBufferDataSize(in);
    if (available < CSCLIENTDX_UNIT_HEADER_SIZE) {
        if (p->draining && available > 0) {
            message(p, kMsgDrainDropHeader, available);
            MBUFFERSYSBufferSkip(available, in);
        }
        return 0;
    }
    int32_t at = -1;
    // Tests the first byte before peeking at all four, which keeps the scan cheap on data that
    // holds no magic.
    for (int32_t i = 0; i + 4 <= available; ++i) {
        uint32_t word = 0;
        if (MBUFFERSYSBufferByteAt(i, in) == 0xF5 &&
            MBUFFERSYSBufferPeekU32BEAt(&word, i, in) == 0 && word == CSCLIENTDX_MAGIC) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        // The last bytes may hold the start of a magic that is still arriving.
        message(p, kMsgNoMagic, available - 4);
        // The last four bytes stay in the ring. If a magic has only partly arrived, its first
        // bytes are among them and the next scan can complete it.
        MBUFFERSYSBufferSkip(available - 4, in);
        return 0;
    }
    if (at > 0) {
        message(p, kMsgMagicNotAtStart, at);
        MBUFFERSYSBufferSkip(at, in);
    }
    uint8_t h[CSCLIENTDX_UNIT_HEADER_SIZE];
    // Dropping the bytes before the magic may leave less than a whole header. The state is still
    // the unit header, so a later step tries again.
    if (MBUFFERSYSBufferRead(h, sizeof(h), in) != 0) {
        return 0;
    }
    CSClientDXUnitHeader& u = p->unit;
    u.magic = be32(h);
    u.size = be32(h + 4);
    u.startTimestamp = be64(h + 8);
    u.reserved = h[16];
    u.encryptType = h[17];
    u.videoCodec = h[18];
    u.audioCodec = h[19];
    u.sampleRateIndex = h[20];
    u.bitsPerSample = h[21];
    u.channels = h[22];
    u.alignment = h[23];
    u.crc = be16(h + 24);
    // Counts the stored body bytes that follow the header. Decryption of a whole body later
    // replaces it with the plaintext length.
    p->remaining = u.size;
    message(p, kMsgUnitHeader, u.magic, static_cast<int>(u.size), u.crc,
            static_cast<long long>(u.startTimestamp), u.audioCodec, u.videoCodec);
    setState(p, CSCLIENTDX_STATE_UNIT_CRC, u.startTimestamp);

    const int32_t video = mapVideoCodec(u.videoCodec);
    const int32_t audio = mapAudioCodec(u.audioCodec);
    if (audio != -1) {
        const int32_t rate = kx_aac_sample_rate(u.sampleRateIndex);
        // A change in any of codec, rate, channels or sample size marks the audio record for
        // sending. frameData sends it ahead of the next audio frame, not here.
        if (p->audioInfoCodec != audio || p->audioInfo[0] != rate ||
            p->audioInfo[1] != u.channels || p->audioInfo[2] != u.bitsPerSample) {
            message(p, kMsgAudioInfoChange, p->audioInfoCodec, audio, p->audioInfo[0], rate,
                    p->audioInfo[1], u.channels, p->audioInfo[2], u.bitsPerSample);
            p->audioInfo[0] = rate;
            p->audioInfo[1] = u.channels;
            p->audioInfo[2] = u.bitsPerSample;
            p->audioInfo[3] = audio;
            p->audioInfoCodec = audio;
            p->audioInfoPending = 1;
        }
    }
    // Both codecs unchanged, so parsing goes on within the same step. Otherwise the step ends with
    // 2; the state is already the unit CRC, so the caller can react to the new codecs and simply
    // step again.
    if (video == p->videoCodec && audio == p->audioCodec) {
        return unitCrc(p);
    }
    message(p, kMsgCodecChange, p->videoCodec, video, p->audioCodec, audio);
    if (video != p->videoCodec) {
        p->videoCodecChanged = 1;
    }
    if (audio != p->audioCodec) {
        p->audioCodecChanged = 1;
    }
    p->videoCodec = video;
    p->audioCodec = audio;
    return 2;
}

// Entered once for each frame, and once more when a body has no bytes left. A body of size 0 ends
// here without a frame.
int frameHeader(CSClientDX* p) {
    if (p->remaining <= 0) {
        message(p, kMsgBodyDone);
        setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
        return 0;
    }
    MBUFFERSYS* buf = currentBuffer(p);
    if (MBUFFERSYSBufferDataSize(buf) < CSCLIENTDX_FRAME_HEADER_SIZE) {
        if (p->draining) {
            setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
        }
        return 0;
    }
    uint8_t h[CSCLIENTDX_FRAME_HEADER_SIZE];
    MBUFFERSYSBufferRead(h, sizeof(h), buf);
    CSClientDXFrameHeader& f = p->frame;
    f.timestamp = be64(h);
    f.dataLength = be32(h + 8);
    f.media = h[12];
    f.videoFrameType = h[13];
    f.crc = be16(h + 14);
    f.flag = h[19];
    p->remaining -= CSCLIENTDX_FRAME_HEADER_SIZE;
    setState(p, CSCLIENTDX_STATE_FRAME_CRC);
    // The comparison is signed on purpose: a body shorter than a frame header makes `remaining`
    // negative, and then even a frame of length 0 is refused.
    if (static_cast<int64_t>(f.dataLength) > p->remaining) {
        message(p, kMsgFrameLenError, static_cast<int>(f.dataLength),
                static_cast<int>(p->remaining));
        setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
        return 0;
    }
    // While draining, a frame whose data is cut short is given up before any of it reaches the
    // consumer.
    if (p->draining && MBUFFERSYSBufferDataSize(buf) < static_cast<int64_t>(f.dataLength)) {
        message(p, kMsgFrameDrainShort, MBUFFERSYSBufferDataSize(buf),
                static_cast<int>(f.dataLength));
        setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
        return 0;
    }
    const uint32_t align = alignmentOf(p->unit.alignment);
    // Fills the data up to the next multiple of the alignment. With code 3, which is 16, a length
    // of 100 gives 16 * (99 / 16 + 1) - 100 = 12, and a length of 96 gives 0. It must be worked
    // out before decryption, which replaces dataLength with the plaintext length.
    p->padding = align == 0 ? 0 : align * ((f.dataLength - 1) / align + 1) - f.dataLength;
    message(p, kMsgFrameHeader, static_cast<long long>(f.timestamp), f.media, f.videoFrameType,
            static_cast<int>(f.dataLength), f.crc, f.flag, static_cast<int>(p->padding),
            static_cast<int>(f.dataLength), static_cast<int>(f.dataLength + p->padding));
    // The per-media arrays are used only for video (0) and audio (1). Other media values are
    // refused later, in frameData.
    if (f.media <= 1) {
        p->frameStart[f.media] = 1;
    }
    return frameCrc(p);
}

int frameCrc(CSClientDX* p) {
    const CSClientDXFrameHeader& f = p->frame;
    // A stored CRC of 0 means that the frame has none. Such a frame goes on without waiting for
    // all its data, so it can be delivered in pieces as bytes arrive.
    if (f.crc != 0) {
        uint16_t crc = 0;
        if (!ringCrc(currentBuffer(p), f.dataLength, &crc)) {
            if (p->draining) {
                setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
            }
            return 0;
        }
        if (crc != f.crc) {
            message(p, kMsgFrameCrcError, crc, static_cast<int>(p->remaining));
            // The frame's data stays in the input and is searched for the next unit magic; the
            // rest of the unit is not parsed frame by frame.
            setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
            return 0;
        }
    }
    message(p, kMsgFrameCrcOk, f.crc, static_cast<int>(f.dataLength));
    // The CRC above was taken over the stored ciphertext, so under type 1 it has to come before
    // decryption.
    if (p->unit.encryptType == 1 && encryptedFrame(p)) {
        setState(p, CSCLIENTDX_STATE_DECRYPT);
        return decryptStep(p);
    }
    setState(p, CSCLIENTDX_STATE_FRAME_DATA);
    return frameData(p);
}

int decryptStep(CSClientDX* p) {
    const int type = p->unit.encryptType;
    if (type != 1 && type != 2) {
        message(p, kMsgDecryptUnencrypted, type);
        return -1;
    }
    // Gives 3 and stays in the decryption state with the input untouched. Once CSClientDXSetKey
    // has been called, the next step decrypts the same bytes.
    if (p->key == nullptr || p->key->mode == -1) {
        return 3;
    }
    if (type == 1) {
        const int64_t stored = p->frame.dataLength;
        // Needed although frameCrc may have waited already: a frame with CRC 0 arrives here
        // without that wait, and the cipher has to see the whole frame at once.
        if (MBUFFERSYSBufferDataSize(p->input) < stored) {
            if (p->draining) {
                setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
            }
            return 0;
        }
        const int plain = decrypt(p, stored);
        if (plain < 0) {
            return -3;
        }
        message(p, kMsgFrameDecrypted, static_cast<int>(stored), plain);
        // The unit's accounting goes by the stored bytes; the padding after them stays in the
        // input and is dropped there.
        p->remaining -= stored;
        p->frame.dataLength = static_cast<uint32_t>(plain);
        setState(p, CSCLIENTDX_STATE_FRAME_DATA);
        return frameData(p);
    }
    // No length check is needed: unitCrc lets a body through only when it is complete or the
    // parser is draining, and decrypt cuts the length to what is there.
    const int plain = decrypt(p, p->remaining);
    if (plain < 0) {
        return -3;
    }
    message(p, kMsgBodyDecrypted, static_cast<int>(p->remaining), plain);
    // The plaintext is shorter by its padding, and all later headers, data and alignment bytes are
    // counted within it.
    p->remaining = plain;
    setState(p, CSCLIENTDX_STATE_FRAME_HEADER);
    return frameHeader(p);
}

// May run several times for one frame when the consumer takes only part of it. The flags and the
// record are rebuilt each time, while dataLength and the ring position carry the progress.
int frameData(CSClientDX* p) {
    CSClientDXFrameHeader& f = p->frame;
    MBUFFERFrameInfo record{};
    uint32_t flags = 0;
    const bool decodeOnly = p->decodeOnly != 0 || (f.flag & 1) != 0;
    if (f.media == 0) {
        // Joins a new source time line to the old one at the next video frame. With currentPts at
        // 940000 and an interval of 40000, that frame gets 980000 whatever its own timestamp is.
        // Clearing the mark keeps a repeated call for the same frame from adding the interval
        // twice.
        if (p->basePts >= 0 && p->discontinuity) {
            p->lastSourceTs = -1;
            if (p->frameInterval >= 0) {
                p->currentPts = wrapAdd(p->currentPts, p->frameInterval);
            }
            p->frameInterval = -1;
            p->discontinuity = 0;
        }
        if (p->videoCodecChanged) {
            MBUFFERFrameInfo change{};
            change.flags = (CSCLIENTDX_RECORD_VIDEO_CODEC << 29) | CSCLIENTDX_FLAG_CODEC_CHANGED;
            change.extra = p->videoCodec;
            // A codec change goes out as a record without data, ahead of the first frame in the
            // new codec. If the consumer refuses it, the mark stays set and the state does not
            // move, so the next step offers it again.
            if (p->onFrame == nullptr ||
                p->onFrame(p->user, 0, p->firstData[0], 0, 1, nullptr, -1, &change) < 0) {
                message(p, kMsgVideoCodecRefused, static_cast<void*>(p));
                return 0;
            }
            p->videoCodecChanged = 0;
        }
        if (f.videoFrameType == 1) {
            flags |= CSCLIENTDX_FLAG_KEY_FRAME | CSCLIENTDX_FLAG_MS_TIMESTAMP;
            if (decodeOnly) {
                flags |= CSCLIENTDX_FLAG_DECODE_ONLY;
                message(p, kMsgDecodeOnlyKey, p->decodeOnly, f.flag);
            }
            // Keeps the source's own time, divided by 1000, beside the adjusted timestamp: 2500000
            // becomes 2500.
            record.extra = f.timestamp / 1000;
        } else if (f.videoFrameType == 4) {
            flags |= CSCLIENTDX_FLAG_TYPE4_FRAME | CSCLIENTDX_FLAG_MS_TIMESTAMP;
            record.extra = f.timestamp / 1000;
        }
    } else if (f.media == 1) {
        if (p->audioCodecChanged) {
            flags |= CSCLIENTDX_FLAG_CODEC_CHANGED;
        }
        record.extra = p->audioCodec;
        if (p->audioInfoPending) {
            // Without a known audio codec there is nothing to announce, so the pending mark is
            // cleared without a callback. A refused record leaves the mark set and is offered
            // again.
            if (p->audioCodec != -1) {
                MBUFFERFrameInfo info{};
                info.flags = CSCLIENTDX_RECORD_AUDIO_INFO << 29;
                info.extra = p->audioCodec;
                if (p->onFrame == nullptr ||
                    p->onFrame(p->user, 1, p->firstData[1], 1, 1,
                               reinterpret_cast<const uint8_t*>(p->audioInfo), sizeof(p->audioInfo),
                               &info) < 0) {
                    message(p, kMsgAudioInfoRefused, static_cast<void*>(p));
                    return 0;
                }
            }
            // The audio record has just announced the codec, so the frame itself need not. The
            // flag survives when audio goes from 210 to none and back to 210, because the stored
            // audio details are then unchanged and no record is sent.
            flags &= ~CSCLIENTDX_FLAG_CODEC_CHANGED;
            p->audioInfoPending = 0;
            p->firstData[1] = 0;
        }
        p->audioCodecChanged = 0;
    } else {
        message(p, kMsgBadMedia, f.media);
        return -1;
    }

    int64_t pts = 0;
    // A negative base switches the adjustment off, and source timestamps pass through unchanged.
    if (p->basePts < 0) {
        pts = f.timestamp;
    } else if (decodeOnly) {
        // Decode-only frames take the current position without moving it, so frames that are
        // skipped for display do not push later ones back.
        if (p->lastSourceTs != -1) {
            pts = p->currentPts;
            message(p, kMsgDecodeOnlyPts, static_cast<long long>(pts), p->decodeOnly, f.flag);
        } else {
            pts = kUntimedDecodeOnlyPts;
        }
    } else {
        // Audio and video share this one clock. With currentPts at 900000, a first timestamp of
        // 5000 gives 900000; a following 45000 sets the interval to 40000 and gives 940000. A
        // repeated call for the same frame adds a difference of 0, so its time does not drift.
        if (p->lastSourceTs == -1) {
            p->lastSourceTs = f.timestamp;
        }
        if (p->frameInterval == -1 && f.timestamp != p->lastSourceTs) {
            p->frameInterval = wrapSub(f.timestamp, p->lastSourceTs);
        }
        p->currentPts = wrapAdd(p->currentPts, wrapSub(f.timestamp, p->lastSourceTs));
        p->lastSourceTs = f.timestamp;
        pts = p->currentPts;
    }
    record.flags = flags | (CSCLIENTDX_RECORD_MEDIA << 29);
    record.timestamp = pts;
    record.timestamp2 = pts;

    MBUFFERSYS* buf = currentBuffer(p);
    // decryptStep has already taken the stored size of a type 1 encrypted frame off `remaining`;
    // counting the plaintext too would end the unit early.
    const bool countsRemaining = !(p->unit.encryptType == 1 && encryptedFrame(p));
    const int m = f.media;
    // Two rounds are enough, because data in the ring is split at most once, where the storage
    // wraps.
    for (int piece = 0; piece < 2 && f.dataLength > 0; ++piece) {
        const int32_t available = std::min<int64_t>(f.dataLength, MBUFFERSYSBufferDataSize(buf));
        const int32_t length = std::min(available, MBUFFERSYSBufferContiguousData(buf));
        if (length <= 0 || p->onFrame == nullptr) {
            break;
        }
        const int last = static_cast<uint32_t>(length) >= f.dataLength ? 1 : 0;
        int taken = p->onFrame(p->user, m, p->firstData[m], last, p->frameStart[m],
                               MBUFFERSYSBufferReadPointer(buf), length, &record);
        // A refusal consumes nothing and does not count as an error. The frame stays in the ring
        // and the next step offers it again.
        if (taken < 0) {
            return 0;
        }
        taken = std::min(taken, length);
        MBUFFERSYSBufferSkip(taken, buf);
        f.dataLength -= static_cast<uint32_t>(taken);
        if (countsRemaining) {
            p->remaining -= taken;
        }
        // These marks are cleared only after the consumer has accepted a piece, so a refused first
        // piece is offered again as the first.
        p->firstData[m] = 0;
        p->frameStart[m] = 0;
        if (taken < length) {
            break;
        }
    }
    if (f.dataLength != 0) {
        return 0;
    }
    message(p, kMsgFrameDone, static_cast<int>(p->padding), static_cast<int>(p->remaining));
    setState(p, CSCLIENTDX_STATE_ALIGNMENT);
    return alignment(p);
}

// Waits for all the padding and then drops it in one go; a padding of 0 passes straight through.
// If bytes remain in the body, the next frame header follows in the same step.
int alignment(CSClientDX* p) {
    MBUFFERSYS* buf = currentBuffer(p);
    if (MBUFFERSYSBufferDataSize(buf) >= static_cast<int64_t>(p->padding)) {
        p->remaining -= p->padding;
        MBUFFERSYSBufferSkip(static_cast<int32_t>(p->padding), buf);
        message(p, kMsgPaddingDropped, static_cast<int>(p->padding));
        p->padding = 0;
        setState(p, CSCLIENTDX_STATE_FRAME_HEADER);
        if (p->remaining <= 0) {
            message(p, kMsgUnitDone);
            // Returning here limits a step to one unit, and the caller gets control back between
            // units.
            setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
            return 0;
        }
        return frameHeader(p);
    }
    if (p->draining) {
        message(p, kMsgPaddingDrainShort, static_cast<int>(p->padding));
        setState(p, CSCLIENTDX_STATE_UNIT_HEADER);
    }
    return 0;
}

// Codec 0 equals none of the mapped ids, so the next unit with known audio always fills the record
// again, even when its format has not changed.
void clearAudioInfo(CSClientDX* p) {
    std::memset(p->audioInfo, 0, sizeof(p->audioInfo));
    p->audioInfoCodec = 0;
    p->audioInfoPending = 1;
}

}  // namespace

// Overwrites the owned pointers without freeing them, so a parser that has been in use must go
// through CSClientDXDeinit instead. The time base is set before the reset, which copies it into
// currentPts.
int CSClientDXInit(CSClientDX* parser) {
    std::memset(static_cast<void*>(parser), 0, sizeof(*parser));
    parser->logThreshold = kDefaultLogThreshold;
    parser->log = CSClientDXDefaultLog;
    parser->basePts = CSCLIENTDX_DEFAULT_BASE_PTS;
    return CSClientDXReset(parser);
}

// Frees what the parser owns: the plaintext ring, the cipher and the key. The input ring and frame
// queues belong to the caller. The final initialisation clears all pointers and settings, so a
// second call frees nothing twice, and input and callbacks must be set again.
int CSClientDXDeinit(CSClientDX* parser) {
    if (parser->decrypted != nullptr) {
        MBUFFERSYSBufferReset(1, parser->decrypted);
        delete parser->decrypted;
    }
    if (parser->cipher != nullptr) {
        // Freeing the library context wipes its key schedule.
        AES_evp_cleanup(parser->cipher);
        delete parser->cipher;
    }
    delete parser->key;
    return CSClientDXInit(parser);
}

// The ring is borrowed and must outlive its use by the parser. While it is null, a step does
// nothing and returns 0.
int CSClientDXSetInput(MBUFFERSYS* ring, CSClientDX* parser) {
    parser->input = ring;
    return 0;
}

int CSClientDXSetCallbacks(void* user, CSClientDXFrameCallback onFrame,
                           CSClientDXStateCallback onState, CSClientDX* parser) {
    parser->user = user;
    parser->onFrame = onFrame;
    parser->onState = onState;
    return 0;
}

// Clears the old key first, so a null key or IV text leaves that part zero rather than keeping its
// former value. The new key applies from the next decryption on, because the cipher is keyed again
// for each body or frame.
int CSClientDXSetKey(const char* keyHex, const char* ivHex, CSClientDX* parser) {
    if (parser->key == nullptr) {
        parser->key = new (std::nothrow) KXAesEvpKey{};
        if (parser->key == nullptr) {
            return 0;
        }
    }
    KXAesEvpKey& key = *parser->key;
    std::memset(&key, 0, sizeof(key));
    if (keyHex != nullptr) {
        KXWHexToBytes(keyHex, 32, key.key);
    }
    if (ivHex != nullptr) {
        KXWHexToBytes(ivHex, 32, key.IV);
    }
    key.mode = 1;
    key.padding = 0;
    return 0;
}

// Keeps the record but marks it unusable, so decryptStep returns 3 until a new key is set. Data
// that is already decrypted is still delivered.
int CSClientDXInvalidateKey(CSClientDX* parser) {
    if (parser->key != nullptr) {
        parser->key->mode = -1;
    }
    return 0;
}

// To be switched on once no more input will arrive. Handlers then stop waiting for missing bytes:
// an incomplete unit is parsed as far as it goes, and a header or encrypted frame that was cut off
// is given up.
int CSClientDXSetDraining(int draining, CSClientDX* parser) {
    parser->draining = draining;
    return 0;
}

// Applies to every frame while it is on; a frame can also ask for the same treatment through bit 0
// of its own flag byte.
int CSClientDXSetDecodeOnly(int on, CSClientDX* parser) {
    parser->decodeOnly = on;
    return 0;
}

// Takes effect at the next video frame, not at once. Audio frames that come before it are still
// timed on the old line.
int CSClientDXMarkDiscontinuity(CSClientDX* parser) {
    parser->discontinuity = 1;
    return 0;
}

int CSClientDXSetLog(int threshold, CSClientDXLogFunction log, CSClientDX* parser) {
    parser->logThreshold = threshold;
    parser->log = log;
    return 0;
}

// currentPts picks up the new base only at the next reset or rebasing restart. The sign counts at
// once: a negative base makes frameData pass source timestamps through.
int CSClientDXSetBasePts(int64_t base, CSClientDX* parser) {
    parser->basePts = base;
    return 0;
}

// Replaces any callback set before, and the user pointer becomes the parser itself because
// CSClientDXQueueFrame casts it back. A state callback set earlier stays in place and receives the
// parser as its user pointer from now on.
int CSClientDXSetFrameQueues(MBUFFER* audioQueue, MBUFFER* videoQueue, CSClientDX* parser) {
    // Set once here rather than per frame: the queues' reader takes the time base without a lock.
    for (MBUFFER* queue : {audioQueue, videoQueue}) {
        if (queue != nullptr) {
            MBUFFERSetTimeBase(1000000, queue);
        }
    }
    parser->audioQueue = audioQueue;
    parser->videoQueue = videoQueue;
    parser->user = parser;
    parser->onFrame = CSClientDXQueueFrame;
    return 0;
}

// Forgets codecs, pending changes and timing, but keeps the input, key, callbacks and base. With
// the codecs at -1, the first unit that names a known one ends its step with 2.
int CSClientDXReset(CSClientDX* parser) {
    setState(parser, CSCLIENTDX_STATE_UNIT_HEADER);
    parser->audioCodec = -1;
    parser->videoCodec = -1;
    clearAudioInfo(parser);
    parser->firstData[0] = parser->firstData[1] = 1;
    parser->frameStart[0] = parser->frameStart[1] = 0;
    parser->audioCodecChanged = 0;
    parser->videoCodecChanged = 0;
    parser->padding = 0;
    parser->discontinuity = 0;
    parser->currentPts = parser->basePts;
    parser->lastSourceTs = -1;
    parser->frameInterval = -1;
    return 0;
}

// Meant for a new position in the stream. Unlike a reset it keeps the codecs, so a unit with the
// same ones reports no change, but the audio record is sent again.
int CSClientDXRestart(int seconds, int rebase, CSClientDX* parser) {
    if (rebase) {
        parser->currentPts = parser->basePts;
        parser->lastSourceTs = -1;
        parser->frameInterval = -1;
    } else if (parser->currentPts == parser->basePts) {
        parser->currentPts = parser->basePts + static_cast<int64_t>(seconds) * 1000000;
    }
    setState(parser, CSCLIENTDX_STATE_UNIT_HEADER);
    clearAudioInfo(parser);
    parser->firstData[0] = parser->firstData[1] = 1;
    return 0;
}

// Returns 0 when the caller should feed input, make room or step again, 1 when a draining parser
// has run empty, 2 after a codec change, 3 when a key is missing, and a negative value on an
// error.
int CSClientDXStep(CSClientDX* parser) {
    if (parser->input == nullptr) {
        return 0;
    }
    int result = 0;
    switch (parser->state) {
        case CSCLIENTDX_STATE_UNIT_HEADER:
            result = unitHeader(parser);
            break;
        case CSCLIENTDX_STATE_UNIT_CRC:
            result = unitCrc(parser);
            break;
        case CSCLIENTDX_STATE_FRAME_HEADER:
            result = frameHeader(parser);
            break;
        case CSCLIENTDX_STATE_FRAME_CRC:
            result = frameCrc(parser);
            break;
        case CSCLIENTDX_STATE_FRAME_DATA:
            result = frameData(parser);
            break;
        case CSCLIENTDX_STATE_ALIGNMENT:
            result = alignment(parser);
            break;
        case CSCLIENTDX_STATE_DECRYPT:
            result = decryptStep(parser);
            break;
        default:
            break;
    }
    if (result == -2) {
        result = 0;
    }
    // Only an otherwise quiet step is turned into the end signal, so a codec change or a missing
    // key is still reported while draining.
    if (result == 0 && parser->draining && bothEmpty(parser)) {
        result = 1;
    }
    // The end and errors both return to the search for a unit header. Results 2 and 3 keep their
    // state, because parsing has to go on from the same place.
    if (result == 1 || result < 0) {
        setState(parser, CSCLIENTDX_STATE_UNIT_HEADER);
    }
    return result;
}

// Looks only at the bytes held in the two rings, whether or not draining is switched on.
int CSClientDXIsDrained(const CSClientDX* parser) {
    return bothEmpty(parser) ? 1 : 0;
}

int CSClientDXGetAudioCodec(const CSClientDX* parser) {
    return parser->audioCodec;
}

int CSClientDXGetVideoCodec(const CSClientDX* parser) {
    return parser->videoCodec;
}

// The first data after a reset or restart always opens a new frame. Otherwise a frame start does
// so only when the queue is empty; CSClientDXQueueFrame adds the case of a finished frame at the
// back.
int CSClientDXIsNewFrame(const MBUFFER* queue, int firstData, int frameStart) {
    if (firstData) {
        return 1;
    }
    return frameStart && MBUFFERCount(queue) == 0 ? 1 : 0;
}

// Returns the number of bytes taken. With 0 or fewer than offered, the parser keeps the rest in
// its ring and offers it again; a negative value is a refusal. This is how a full queue slows the
// parser down without losing data.
int CSClientDXQueueFrame(void* user, int media, int firstData, int lastChunk, int frameStart,
                         const uint8_t* data, int length, MBUFFERFrameInfo* record) {
    auto* p = static_cast<CSClientDX*>(user);
    MBUFFER* queue = media == 1 ? p->audioQueue : p->videoQueue;
    if (queue == nullptr) {
        return -1;
    }
    if (data == nullptr) {
        MBUFFERFrameSetType(CSCLIENTDX_RECORD_VIDEO_CODEC, record);
        if (MBUFFERCount(queue) > 0) {
            MBUFFERSetBackInfo(record, queue);
            return MBUFFERShrinkBack(0, queue) == 0 ? 0 : -1;
        }
        return MBUFFERWriteWithInfo(nullptr, 0, record, queue) == 0 ? 0 : -1;
    }
    if (MBUFFERCount(queue) >= kQueueFrameLimit) {
        return 0;
    }
    // Closing a frame here leaves no empty frame open behind it, so a frame start after a
    // closed frame opens a new one as well.
    const int newFrame = CSClientDXIsNewFrame(queue, firstData, frameStart) ||
                         (frameStart && MBUFFERBackSize(queue) > 0);
    // Takes what fits. If 1000 bytes are offered and 600 are free, 600 are written and returned,
    // and the remaining 400 come in a later call that continues the same frame.
    const int32_t n = std::min<int32_t>(length, MBUFFERFreeSpace(newFrame, queue));
    if (n <= 0) {
        return 0;
    }
    const int written =
        newFrame ? MBUFFERWriteWithInfo(data, n, record, queue) : MBUFFERWrite(data, n, 0, queue);
    if (written != 0) {
        return 0;
    }
    // A continued frame already has its record, which is replaced by the one that came with this
    // piece.
    if (!newFrame) {
        MBUFFERSetBackInfo(record, queue);
    }
    // Splitting needs the complete frame, so it waits for the last piece and only runs if all of
    // that piece fitted.
    if (lastChunk && n == length) {
        const int32_t size = MBUFFERBackSize(queue);
        if (media == 1) {
            kx_adts_split_frames(size, p->audioCodec, queue);
        } else {
            kx_h26x_split_frame(1, size, p->videoCodec, queue);
        }
    }
    return n;
}

void CSClientDXDefaultLog(CSClientDX* parser, void* user, int level, const char* format,
                          va_list args) {
    (void)user;
    // Tests the threshold itself, as it can be called directly and without a parser, in which case
    // the default threshold applies.
    if (level < (parser != nullptr ? parser->logThreshold : kDefaultLogThreshold)) {
        return;
    }
    // Detail, warning and error become the log's levels 4, 3 and 2.
    const int logLevel = level >= 3 ? 2 : (level == 2 ? 3 : 4);
    KXWLogPrintV(kLogModule, logLevel, format, args);
}

// The argument list is valid only during the call, so a log function that wants the text later has
// to format it before it returns.
void CSClientDXLog(CSClientDX* parser, int level, const char* format, ...) {
    if (parser == nullptr || parser->log == nullptr || level < parser->logThreshold) {
        return;
    }
    va_list args;
    va_start(args, format);
    parser->log(parser, parser->user, level, format, args);
    va_end(args);
}
