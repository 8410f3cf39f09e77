/*
 * Sends an SSID, a password and optional extra bytes as sound and reads them back from 16-bit
 * samples. soundwave_encode lays out the frame and soundwave_modulate writes each byte as four
 * two-bit symbols, each a chord of three tones followed by silence. In the other direction
 * soundwave_decoder_feed takes blocks from a ring, soundwave_decoder_block turns runs of block
 * decisions into symbols, and frame builds bytes, texts and checks from them. The progress lives
 * in soundwave_decoder, which needs soundwave_decoder_init first and its ring and work buffer
 * before feeding.
 */
#include "core/onboarding/soundwave.h"

#include <cmath>
#include <cstring>

#include "player/audio/kx_fixed_fft.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 6;
// The header byte is sent twice and gives the frame type. As symbols 0xEB is 3, 2, 2, 3 and 0xE9
// is 3, 2, 2, 1, so only the last symbol tells them apart.
constexpr uint8_t kHeaderType1 = 0xEB;
constexpr uint8_t kHeaderType2 = 0xE9;
constexpr uint8_t kSsidEnd = 0xFA;
constexpr uint8_t kPasswordEnd = 0xFE;
// Tone numbers (of 1024 per sample period) below the first tone of each symbol.
constexpr int kToneBase[4] = {187, 206, 225, 243};
// With offset and spacing, symbol 0 has the tones 192, 267 and 342, and symbol 3 has 248, 323 and
// 398.
constexpr int kToneOffset = 5;
constexpr int kToneSpacing = 75;
constexpr float kTwoPi = 6.2831852f;
// Three tones at their peak add up to 32766, which still fits a 16-bit sample.
constexpr float kAmplitude = 10922.0f;
// First of three adjacent bins of each symbol's lowest tone; the other tones sit 18 and 36
// bins higher.
constexpr int kFirstBin[4] = {48, 53, 58, 62};
constexpr int kToneBinSpacing = 18;
constexpr int kHistoryBlocks = 7;
// Must not exceed kHistoryBlocks, because strongestRecent reads this many rows of the energy
// history.
constexpr int kForcedBlocks = 5;
// A text is late once its byte arrives at or after this block of the frame.
constexpr int kSsidBlockLimit = 548;
// Also counted from the header: blockCount is not reset when the SSID ends.
constexpr int kPasswordBlockLimit = 1060;
constexpr int kSymbolCountWrap = 10000;

// The order matters: frame steps from one text to the next with ++state, and forced acceptance
// tests the range kSsid to kExtra, which leaves kComplete out.
enum State { kHunting = 0, kHeader = 1, kSsid = 2, kPassword = 3, kExtra = 4, kComplete = 10 };

// The highest two bits come first, the order in which windowByte joins them again: 0xFA gives 3,
// 3, 2, 2.
void toSymbols(uint8_t byte, int32_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = (byte >> (6 - 2 * i)) & 3;
    }
}

// Gives -1 until four symbols have been accepted, so a partly filled window matches no header or
// end byte.
int windowByte(const soundwave_decoder* d) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        if (d->window[i] < 0) {
            return -1;
        }
        value = (value << 2) | d->window[i];
    }
    return value;
}

void writeChord(int symbol, int16_t* out) {
    const int a = kToneBase[symbol] + kToneOffset;
    const int tones[3] = {a, a + kToneSpacing, a + 2 * kToneSpacing};
    for (int i = 0; i < SOUNDWAVE_CHORD_SAMPLES; ++i) {
        float sum = 0.0f;
        for (int tone : tones) {
            sum += std::sin(static_cast<float>(i) * kTwoPi * static_cast<float>(tone) / 1024.0f) *
                   kAmplitude;
        }
        out[i] = static_cast<int16_t>(static_cast<int>(sum));
    }
    // The silent rest separates this chord from the next one.
    std::memset(out + SOUNDWAVE_CHORD_SAMPLES, 0,
                sizeof(int16_t) * (SOUNDWAVE_SYMBOL_SAMPLES - SOUNDWAVE_CHORD_SAMPLES));
}

// Block analysis: the decision of one block, its totals into the energy history.
int analyse(const int16_t* block, soundwave_decoder* d) {
    int16_t windowed[SOUNDWAVE_BLOCK];
    fixed_window_q14(windowed, block, SOUNDWAVE_BLOCK);
    // fixed_rfft_forward normalises the block to its largest sample before the transform.
    if (fixed_rfft_forward(SOUNDWAVE_BLOCK, windowed, d->spectrum) < 0) {
        // A failed transform counts as a block without a symbol and leaves the energy history as
        // it was.
        return -1;
    }
    fixed_rfft_power(SOUNDWAVE_BLOCK, d->spectrum, d->power);
    const int last = d->window[3];
    const int older0 = d->history[0];
    const int older1 = d->history[1];
    int64_t tone[4][3] = {};
    int64_t total[4] = {};
    for (int s = 0; s < 4; ++s) {
        const bool olderAgree = older0 == s && older1 == s;
        for (int t = 0; t < 3; ++t) {
            const int bin = kFirstBin[s] + t * kToneBinSpacing;
            int64_t e = d->power[bin] + d->power[bin + 1] + d->power[bin + 2];
            // The symbol accepted last, and one that fills both older history slots, must be
            // stronger to win again. The divisors multiply to 64 for an unrelated symbol, 112 when
            // one of the two conditions holds and 168 when both do.
            e /= (s == last) ? 7 : 4;
            e /= (olderAgree && last != s) ? 7 : 4;
            e /= (olderAgree && last == s) ? 6 : 4;
            tone[s][t] = e;
            total[s] += e;
        }
    }
    int energyWinner = 0;
    for (int s = 1; s < 4; ++s) {
        if (total[s] > total[energyWinner]) {
            energyWinner = s;
        }
    }
    // Each of the three tone positions votes for the symbol that is strongest there.
    int votes[4] = {};
    for (int t = 0; t < 3; ++t) {
        int best = 0;
        for (int s = 1; s < 4; ++s) {
            if (tone[s][t] > tone[best][t]) {
                best = s;
            }
        }
        ++votes[best];
    }
    int voteWinner = 0;
    for (int s = 1; s < 4; ++s) {
        // A tie goes to the higher symbol: votes of 1, 1, 1, 0 select symbol 2.
        if (votes[s] >= votes[voteWinner]) {
            voteWinner = s;
        }
    }
    int winner = voteWinner;
    // The symbol with the most energy overrules the vote if it is at most one vote behind and has
    // at least 2.5 times the vote winner's total: 250 against 100 overrules, 250 against 101 does
    // not.
    if (energyWinner != voteWinner && votes[energyWinner] >= votes[voteWinner] - 1 &&
        !(static_cast<double>(total[voteWinner]) * 2.5 >
          static_cast<double>(total[energyWinner]))) {
        winner = energyWinner;
    }
    const int64_t sum = total[0] + total[1] + total[2] + total[3];
    // The strongest symbol must hold more than a third of all energy. Silence (0 < 0) and four
    // equal totals therefore give -1.
    const int decision = sum < 3 * total[energyWinner] ? winner : -1;
    // Row 0 is the newest block; the oldest row drops off.
    std::memmove(&d->energy[1], &d->energy[0], sizeof(d->energy[0]) * (kHistoryBlocks - 1));
    for (int s = 0; s < 4; ++s) {
        d->energy[0][s] = total[s];
    }
    return decision;
}

// The symbol with the highest sum of totals over the last five blocks.
int strongestRecent(const soundwave_decoder* d) {
    int best = 0;
    int64_t bestScore = -1;
    for (int s = 0; s < 4; ++s) {
        int64_t score = 0;
        for (int b = 0; b < kForcedBlocks; ++b) {
            score += d->energy[b][s];
        }
        // Ties keep the lower symbol and empty rows give 0, so a forced acceptance gets a symbol
        // from 0 to 3 in any case.
        if (score > bestScore) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

// Arms the comparison in frame: the next four symbols must equal the check byte of the text just
// finished.
void expectCheckOf(soundwave_decoder* d, const char* text, int length) {
    toSymbols(soundwave_check(text, length), d->expectedCheck);
    d->checkPending = 1;
}

// Stores one byte of a text; the time-limit code when it is late or would not fit its slot.
int storeByte(soundwave_decoder* d, int section, int byte) {
    const int limit = section == 0 ? kSsidBlockLimit : kPasswordBlockLimit;
    const int late = section == 0 ? SOUNDWAVE_ERR_SSID_LATE : SOUNDWAVE_ERR_PASSWORD_LATE;
    // A text that would not fit its slot ends the frame as a late one does: nothing is written
    // past the slot.
    if (d->blockCount >= limit || d->textLength[section] >= SOUNDWAVE_TEXT_SLOT - 1) {
        return late;
    }
    // The index stays below the slot's last character, which keeps its zero from
    // soundwave_decoder_init and so terminates the text.
    const int index = d->textLength[section];
    d->texts[section][index] = static_cast<char>(byte);
    d->textLength[section] = index + 1;
    // The credentials never reach the log: the section and index only.
    KXWLogPrint(kLogModule, 4, "soundwave: byte [%d][%d]\n", section, index);
    return 0;
}

// The framing step, run once a symbol was accepted.
int frame(soundwave_decoder* d) {
    // A completed frame ignores further symbols, except the four of a check that is still due.
    if (d->state == kHunting || (d->state == kComplete && !d->checkPending)) {
        return 0;
    }
    const int byte = windowByte(d);
    if (d->state == kHeader && !d->pending) {
        // Byte sync is not known yet: every accepted symbol may end the first header byte.
        if (byte == kHeaderType1 || byte == kHeaderType2) {
            d->pending = 1;
            d->frameType = byte == kHeaderType1 ? 1 : 2;
            d->symbolCount = 0;
        }
        return 0;
    }
    // Once the first header byte is found, bytes are aligned and only every fourth symbol
    // completes one.
    if (d->symbolCount < 4) {
        return 0;
    }
    d->symbolCount = 0;
    if (d->checkPending) {
        if (soundwave_decoder_match_window(d, d->expectedCheck) != 0) {
            d->checkPending = 0;
            // The state moved on when the text ended, so kPassword here means the SSID's check
            // failed. A type 1 password is checked in kComplete and reports the last-check code.
            if (d->state == kSsid + 1) {
                return SOUNDWAVE_ERR_SSID_CHECK;
            }
            return d->state == kExtra ? SOUNDWAVE_ERR_PASSWORD_CHECK : SOUNDWAVE_ERR_LAST_CHECK;
        }
        d->checkPending = 0;
        d->pending = 0;
        if (d->state == kComplete) {
            if (d->callback != nullptr) {
                // The extra bytes are not passed separately; the callback can read them through
                // the decoder, from texts[2] + 1.
                d->callback(1, d->texts[0], d->texts[1], d);
            }
            return 1;
        }
        return 0;
    }
    switch (d->state) {
        case kHeader: {
            const int type = byte == kHeaderType1 ? 1 : (byte == kHeaderType2 ? 2 : -1);
            // An equal second byte starts the SSID. The other header value is taken as a new first
            // byte, and anything else returns to the search at every symbol.
            if (type == d->frameType) {
                d->state = kSsid;
                d->pending = 0;
                // Both are reset together because forced acceptance works on their difference.
                d->blockCount = 0;
                d->lastAcceptance = 0;
            } else if (type > 0) {
                d->frameType = type;
            } else {
                d->pending = 0;
            }
            return 0;
        }
        case kSsid:
        case kPassword: {
            const int section = d->state == kSsid ? 0 : 1;
            const int end = d->state == kSsid ? kSsidEnd : kPasswordEnd;
            if (byte == end) {
                // A text ends only at two end bytes in a row; any other byte in between clears
                // pending.
                if (!d->pending) {
                    d->pending = 1;
                    return 0;
                }
                d->pending = 0;
                ++d->state;
                expectCheckOf(d, d->texts[section], d->textLength[section]);
                // Type 1 has no extra section, but its password check is still pending and is
                // handled in kComplete.
                if (d->state == kExtra && d->frameType == 1) {
                    d->state = kComplete;
                }
                return 0;
            }
            d->pending = 0;
            return storeByte(d, section, byte);
        }
        case kExtra: {
            // The first byte is the length and is kept at index 0. With a length of 3 the data
            // fills indexes 1 to 3, and extraRead reaches 3 with the last of them.
            if (d->textLength[2] == 0) {
                if (byte < 1 || byte > 32) {
                    // No extra this decoder takes: the frame ends without a result.
                    d->state = kComplete;
                    return 0;
                }
                d->extraLength = byte;
            }
            d->texts[2][d->textLength[2]++] = static_cast<char>(byte);
            d->extraRead = d->textLength[2] - 1;
            if (d->extraRead == d->extraLength) {
                expectCheckOf(d, d->texts[2] + 1, d->extraLength);
                d->state = kComplete;
            }
            return 0;
        }
        default:
            return 0;
    }
}

// Symbol acceptance after a block's decision moved through the history.
int accept(soundwave_decoder* d, int symbol) {
    for (int i = 0; i < 3; ++i) {
        d->window[i] = d->window[i + 1];
    }
    d->window[3] = symbol;
    d->lastAcceptance = d->blockCount;
    // Wrapping to 4 rather than 0 keeps the tests for at least four symbols true.
    if (++d->symbolCount >= kSymbolCountWrap) {
        d->symbolCount = 4;
    }
    if (d->state == kHunting) {
        // The first four symbols are passed to frame at once, since they may already be the first
        // header byte.
        if (d->symbolCount >= 4) {
            d->state = kHeader;
            d->symbolCount = 0;
            return frame(d);
        }
        return 0;
    }
    return frame(d);
}

}  // namespace

// Counts bytes, not samples. An SSID of 4 and a password of 8 give 20 for type 1; type 2 with 3
// extra bytes gives 25. Other types give -1.
int soundwave_frame_length(int frameType, int ssidLength, int passwordLength, int extraLength) {
    if (frameType == 1) {
        return 2 + ssidLength + 2 + 1 + passwordLength + 2 + 1;
    }
    if (frameType == 2) {
        return 2 + ssidLength + 2 + 1 + passwordLength + 2 + 1 + 1 + extraLength + 1;
    }
    return -1;
}

// The inverted XOR of all bytes: 0x41 and 0x42 give 0xFC. A length of zero gives 0xFF without
// reading data, so null is allowed then.
uint8_t soundwave_check(const void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t x = 0;
    for (int i = 0; i < length; ++i) {
        x ^= p[i];
    }
    return static_cast<uint8_t>(~x);
}

int soundwave_encode(int frameType, const char* ssid, const char* password, int extraLength,
                     const uint8_t* extra, int16_t* out) {
    if (ssid == nullptr || password == nullptr || out == nullptr || extraLength < 0 ||
        extraLength > SOUNDWAVE_MAX_EXTRA || (frameType != 1 && frameType != 2) ||
        (frameType == 2 && extraLength > 0 && extra == nullptr)) {
        return -1;
    }
    const int n = static_cast<int>(std::strlen(ssid));
    const int m = static_cast<int>(std::strlen(password));
    // Sized for type 2 with two texts of 256 bytes and the largest extra; the length test must
    // stay ahead of the copies.
    uint8_t frameBytes[2 + 256 + 3 + 256 + 3 + 1 + SOUNDWAVE_MAX_EXTRA + 1];
    if (n > 256 || m > 256) {
        return -1;
    }
    int at = 0;
    const uint8_t header = frameType == 1 ? kHeaderType1 : kHeaderType2;
    frameBytes[at++] = header;
    frameBytes[at++] = header;
    std::memcpy(frameBytes + at, ssid, static_cast<size_t>(n));
    at += n;
    frameBytes[at++] = kSsidEnd;
    frameBytes[at++] = kSsidEnd;
    frameBytes[at++] = soundwave_check(ssid, n);
    std::memcpy(frameBytes + at, password, static_cast<size_t>(m));
    at += m;
    frameBytes[at++] = kPasswordEnd;
    frameBytes[at++] = kPasswordEnd;
    frameBytes[at++] = soundwave_check(password, m);
    if (frameType == 2) {
        frameBytes[at++] = static_cast<uint8_t>(extraLength);
        if (extraLength > 0) {
            std::memcpy(frameBytes + at, extra, static_cast<size_t>(extraLength));
        }
        at += extraLength;
        frameBytes[at++] = soundwave_check(extra, extraLength);
    }
    soundwave_modulate(frameBytes, at, out);
    return 0;
}

// The output needs room for count * 4 * SOUNDWAVE_SYMBOL_SAMPLES samples; for soundwave_encode,
// count is the frame length in bytes.
void soundwave_modulate(const uint8_t* bytes, int count, int16_t* out) {
    for (int i = 0; i < count; ++i) {
        int32_t symbols[4];
        toSymbols(bytes[i], symbols);
        for (int k = 0; k < 4; ++k) {
            writeChord(symbols[k], out + (i * 4 + k) * SOUNDWAVE_SYMBOL_SAMPLES);
        }
    }
}

int soundwave_decoder_init(soundwave_decoder* decoder) {
    if (decoder == nullptr) {
        return -1;
    }
    // This also clears the ring, work and callback pointers, so they have to be set after this
    // call.
    std::memset(decoder, 0, sizeof(*decoder));
    decoder->sampleRate = SOUNDWAVE_SAMPLE_RATE;
    decoder->frameType = -1;
    decoder->trackedSymbol = -1;
    // Zero is a valid symbol, so empty slots are marked with -1.
    for (int& h : decoder->history) {
        h = -1;
    }
    for (int& w : decoder->window) {
        w = -1;
    }
    return 0;
}

int soundwave_decoder_match_window(const soundwave_decoder* decoder, const int32_t pattern[4]) {
    for (int i = 0; i < 4; ++i) {
        if (decoder->window[i] != pattern[i]) {
            return -1;
        }
    }
    return 0;
}

void soundwave_decoder_restart(soundwave_decoder* decoder) {
    decoder->symbolCount = 0;
    decoder->pending = 0;
    decoder->blockCount = 0;
}

int soundwave_decoder_block(const int16_t* block, soundwave_decoder* d) {
    if (block == nullptr || d == nullptr) {
        return SOUNDWAVE_ERR_NULL;
    }
    const int decision = analyse(block, d);
    ++d->blockCount;
    // The history drops its oldest; a decision equal to the one two blocks older carries the
    // middle one with it, so the silence between two equal chords does not split their run.
    d->history[0] = d->history[1];
    d->history[1] = d->history[2];
    d->history[2] = decision;
    // This works on gaps and on stray decisions alike: 2, -1, 2 becomes 2, 2, 2, while -1, 2, -1
    // loses its single 2.
    if (d->history[2] == d->history[0]) {
        d->history[1] = d->history[0];
    }
    // Runs are read one block late, once the smoothing above settled that decision.
    const int settled = d->history[1];
    if (settled == d->trackedSymbol) {
        ++d->runLength;
    } else {
        d->trackedSymbol = settled;
        d->runLength = 1;
        d->acceptedInRun = 0;
    }
    // A run is accepted at lengths 2, 6, 10 and so on: two blocks confirm a symbol, and every four
    // more count as the same symbol repeated.
    if (settled >= 0 && d->runLength == 4 * d->acceptedInRun + 2) {
        ++d->acceptedInRun;
        return accept(d, settled);
    }
    // Inside a frame a symbol that never settles would shift all later bytes. After five blocks
    // without an acceptance, plus one for each already made in the current run, the strongest
    // recent symbol is taken instead.
    if (d->state >= kSsid && d->state <= kExtra &&
        d->blockCount - d->lastAcceptance >= d->acceptedInRun + 5) {
        const int forced = strongestRecent(d);
        // Leaves the run as if this symbol had just been accepted normally, so a repeat is due
        // four blocks later, at length 6.
        d->trackedSymbol = forced;
        d->runLength = 2;
        d->acceptedInRun = 1;
        return accept(d, forced);
    }
    return 0;
}

int soundwave_decoder_feed(const int16_t* samples, int count, soundwave_decoder* decoder) {
    if (samples == nullptr || decoder == nullptr || decoder->ring == nullptr ||
        decoder->work == nullptr) {
        return SOUNDWAVE_ERR_NULL;
    }
    if (count > 0 && KXWElemRingWrite(samples, count, decoder->ring) != 0) {
        return 0;
    }
    while (KXWElemRingCount(decoder->ring) >= SOUNDWAVE_BLOCK) {
        KXWElemRingRead(decoder->work, SOUNDWAVE_BLOCK, decoder->ring);
        const int rc = soundwave_decoder_block(decoder->work, decoder);
        KXWElemRingSkip(SOUNDWAVE_BLOCK, decoder->ring);
        // A finished frame or an error ends the call after its block was skipped; later samples
        // wait in the ring for the next call.
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
