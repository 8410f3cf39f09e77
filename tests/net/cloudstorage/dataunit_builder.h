#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "peers/process.h"
#include "support/test_env.h"
#include "util/container/mbuffersys.h"
#include "util/crypto/kxwcrc.h"

// Builds cloud-storage data units the way the cloud writes them, for the parser's tests and
// its benchmark.
namespace dataunit {

using Bytes = std::vector<uint8_t>;

struct Frame {
    int64_t timestamp = 0;
    Bytes data;
    uint8_t media = 0;  // 0 video, 1 audio
    uint8_t type = 0;   // video frame type
    uint8_t flag = 0;
    bool withCrc = true;
    int crcOverride = -1;  // a CRC value to store instead of the right one
};

struct Unit {
    uint8_t encryptType = 0;
    uint8_t videoCodec = 0;
    uint8_t audioCodec = 0x47;
    uint8_t sampleRateIndex = 4;  // 44100
    uint8_t bits = 16;
    uint8_t channels = 1;
    uint8_t alignment = 0;
    int64_t startTimestamp = 1700000000000;
    uint8_t padByte = 0xEE;
    std::vector<Frame> frames;
    bool badUnitCrc = false;
};

inline void putBE(Bytes* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline uint32_t paddingFor(uint8_t code, uint32_t length) {
    if (code < 1 || code > 4) {
        return 0;
    }
    const uint32_t a = 2u << code;
    return a * ((length - 1) / a + 1) - length;
}

// One frame header, its data and its padding. `stored` replaces the data (encrypted bytes);
// the CRC covers `crcOver` (what the parser holds when it checks).
inline Bytes frameBytes(const Frame& f, uint8_t alignment, uint8_t padByte, const Bytes& stored,
                        const Bytes& crcOver) {
    Bytes out;
    putBE(&out, static_cast<uint64_t>(f.timestamp), 8);
    putBE(&out, stored.size(), 4);
    out.push_back(f.media);
    out.push_back(f.type);
    uint16_t crc = 0;
    if (f.crcOverride >= 0) {
        crc = static_cast<uint16_t>(f.crcOverride);
    } else if (f.withCrc) {
        crc = KXWCrc16(crcOver.data(), static_cast<int>(crcOver.size()));
    }
    putBE(&out, crc, 2);
    out.insert(out.end(), {0, 0, 0, f.flag, 0, 0, 0, 0});
    out.insert(out.end(), stored.begin(), stored.end());
    out.insert(out.end(), paddingFor(alignment, static_cast<uint32_t>(stored.size())), padByte);
    return out;
}

inline Bytes headerBytes(const Unit& u, const Bytes& body) {
    Bytes out = {0xF5, 0xA7, 0x93, 0xDB};
    putBE(&out, body.size(), 4);
    putBE(&out, static_cast<uint64_t>(u.startTimestamp), 8);
    out.insert(out.end(), {0, u.encryptType, u.videoCodec, u.audioCodec, u.sampleRateIndex, u.bits,
                           u.channels, u.alignment});
    uint16_t crc = KXWCrc16(body.data(), static_cast<int>(body.size()));
    if (u.badUnitCrc) {
        crc ^= 0x5A5A;
    }
    putBE(&out, crc, 2);
    out.insert(out.end(), 6, 0);
    return out;
}

// A plain unit (encryption byte as given, body not encrypted).
inline Bytes unitBytes(const Unit& u) {
    Bytes body;
    for (const Frame& f : u.frames) {
        const Bytes frame = frameBytes(f, u.alignment, u.padByte, f.data, f.data);
        body.insert(body.end(), frame.begin(), frame.end());
    }
    Bytes out = headerBytes(u, body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// "openssl enc -aes-128-cbc" over the bytes (with -nopad when asked); empty on failure.
inline Bytes opensslEncrypt(const Bytes& plain, const std::string& keyHex, const std::string& ivHex,
                            bool nopad) {
    const std::string dir = testenv::makeTempDir("opensslenc");
    const std::string in = dir + "/plain";
    const std::string out = dir + "/cipher";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()),
               static_cast<std::streamsize>(plain.size()));
    std::vector<std::string> argv = {"openssl", "enc", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex,
                                     "-in",     in,    "-out",         out};
    if (nopad) {
        argv.push_back("-nopad");
    }
    peers::Process process;
    if (!process.start(argv) || process.wait(20000) != 0) {
        return {};
    }
    const std::string text = testenv::readFile(out);
    return Bytes(text.begin(), text.end());
}

// A unit whose whole body (type 2) or whose audio and type-1/4 video frames (type 1) are
// encrypted with openssl. Type-1 frames are encrypted without padding, so their data lengths
// must be multiples of 16.
inline Bytes encryptedUnitBytes(Unit u, const std::string& keyHex, const std::string& ivHex) {
    Bytes body;
    for (const Frame& f : u.frames) {
        const bool encrypted = u.encryptType == 1 && (f.media == 1 || f.type == 1 || f.type == 4);
        Bytes stored = f.data;
        if (encrypted) {
            stored = opensslEncrypt(f.data, keyHex, ivHex, true);
        }
        // Type 1 checks the stored bytes, type 2 the plaintext.
        const Bytes frame = frameBytes(f, u.alignment, u.padByte, stored, stored);
        body.insert(body.end(), frame.begin(), frame.end());
    }
    if (u.encryptType == 2) {
        body = opensslEncrypt(body, keyHex, ivHex, false);
    }
    Bytes out = headerBytes(u, body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace dataunit
