/*
 * Suppresses acoustic howling by finding persistent or dominant spectral peaks and placing notch
 * filters on them. A call to howling_suppressor_process windows 1024 samples, 256 of them from the
 * previous frame, takes the power spectrum and hands it to howling_detect, which classifies it and
 * fills the confirmed bin lists for a low and a high band. Strong peaks are then written straight
 * into the high list, howling_update_notches turns both lists into biquad sections, and the block
 * runs through them before overlap-add. The object carries the sample history, overlap tail,
 * candidate counts, notch slots and last verdict from call to call, so frames must arrive in
 * order, one object per stream.
 */
#include "player/audio/kx_howling_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/audio/kx_fixed_fft.h"

namespace {

constexpr int kLowEntries = 10;
constexpr int kMaxRegions = 100;
constexpr int kMaxPeaks = 100;
// 8000 / 1024. The same value is used at 16000 Hz, where a bin really spans 15.625 Hz, so
// frequencies derived from it are then half the signal's. Notches still land on the right bin
// because notch_design gets 8000 as its rate, and F / 8000 equals bin / 1024 either way.
constexpr float kBinWidth = 7.8125f;

// 255-sample raised-cosine rise, a flat top at one half, a mirrored fall.
struct AnalysisWindow {
    // Q15 weights whose peak of 16384 halves the signal, leaving headroom for the notches and the
    // overlap-add. The rise and the fall of neighbouring blocks overlap by 256 samples and add up
    // to about 16384, so doubling the output restores the level.
    int16_t w[1024];
    AnalysisWindow() {
        for (int i = 0; i < 1024; ++i) {
            w[i] = 16384;
        }
        for (int i = 0; i <= 254; ++i) {
            const double v = 16384.0 * (1.0 - std::cos(2.0 * M_PI * i / 511.0)) / 2.0;
            w[i] = static_cast<int16_t>(std::lround(v));
            w[1023 - i] = w[i];
        }
    }
};

const int16_t* analysisWindow() {
    static const AnalysisWindow window;
    return window.w;
}

// Bins from first up to, but not including, end.
struct EnergyRange {
    int first;
    int end;
};

// Any rate other than 16000 gets the 8000 Hz layout. Both layouts start at the same signal
// frequency: bin 10 at 15.625 Hz and bin 20 at 7.8125 Hz are both 156.25 Hz, so power below that
// stays out of the energy that peaks are compared with.
void energyRanges(int rate, EnergyRange* ranges) {
    if (rate == 16000) {
        ranges[0] = {10, 96};
        ranges[1] = {97, 320};
        ranges[2] = {321, 512};
    } else {
        ranges[0] = {20, 64};
        ranges[1] = {65, 422};
        ranges[2] = {423, 512};
    }
}

// Border between the low and high band on the kBinWidth scale. At 16000 Hz, 750 / 7.8125 is bin
// 96, which is 1500 Hz in the signal, the same border as at 8000 Hz.
int32_t bandSplitFor(int rate) {
    return rate == 16000 ? 750 : 1500;
}

int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// A run of bins around threshold crossings. The peak search stops before end, while the energy sum
// includes it.
struct Region {
    int start;
    int end;
};

// True when the harmonic count h covers at least half of the k strong peaks (integer division), or
// is 6 or more whatever k is. Such a spectrum looks like voiced sound or music rather than
// howling.
bool isHarmonic(int h, int k) {
    return (h > 0 && h >= k / 2) || h >= 6;
}

}  // namespace

// Accepts only 768-sample frames, since the block layout in howling_suppressor_process is fixed to
// that size. Bad arguments leave *out untouched; a failed allocation leaves it null. The caller
// owns the result and releases it with howling_suppressor_free.
int howling_suppressor_create(HowlingSuppressor** out, int frameLength, int rate, int bandSize) {
    if (out == nullptr || frameLength != 768 || bandSize <= 0 || bandSize > kHowlingMaxBand) {
        return -1;
    }
    *out = nullptr;
    // The zero fill matters: a notch bin of 0 marks a free slot, and a zero previous frame and
    // overlap tail make the stream start from silence.
    auto* object = static_cast<HowlingSuppressor*>(std::calloc(1, sizeof(HowlingSuppressor)));
    if (object == nullptr) {
        return -1;
    }
    object->sections =
        static_cast<BiquadSection*>(std::calloc(kHowlingSections, sizeof(BiquadSection)));
    if (object->sections == nullptr) {
        std::free(object);
        return -1;
    }
    object->frameLength = frameLength;
    object->blockLength = 1024;
    object->rate = rate;
    object->bandSize = bandSize;
    object->persistence = 2;
    object->fftSize = 1024;
    object->bins = kHowlingBins;
    object->binWidth = kBinWidth;
    for (int band = 0; band < 2; ++band) {
        for (int i = 0; i < kHowlingMaxBand; ++i) {
            // -1 means an empty entry. History starts at -2 so that it matches neither a bin nor
            // an empty candidate.
            object->confirmed[band][i] = -1;
            object->historyBins[band][i] = -2;
        }
    }
    object->bandSplit = bandSplitFor(rate);
    object->qAbove = 2;
    object->qBelow = 2;
    object->minPower = 10000;
    object->peakFirst = 64;
    object->peakEnd = 480;
    object->dominantRatio = 0.3f;
    object->topPeaks = 10;
    object->topPeakRatio = 0.1f;
    *out = object;
    return 0;
}

void howling_suppressor_free(HowlingSuppressor* object) {
    if (object != nullptr) {
        std::free(object->sections);
        std::free(object);
    }
}

// Designs a second-order notch at `frequency` whose bandwidth is frequency / quality, so a lower
// quality cuts wider. The filter memory is cleared on each successful call, so a redesigned notch
// starts from rest. Zero frequency, or a quality or rate that is not positive, gives an all-zero
// section and still returns 0.
int notch_design(BiquadSection* section, float frequency, float quality, float rate) {
    if (section == nullptr || frequency < 0.0f) {
        return -1;
    }
    section->x1 = section->x2 = section->y1 = section->y2 = 0;
    if (frequency == 0.0f || quality <= 0.0f || rate <= 0.0f) {
        section->a0 = section->a1 = section->a2 = 0;
        section->b0 = section->b1 = section->b2 = 0;
        section->gain = 0;
        return 0;
    }
    const float omega = 2.0f * static_cast<float>(M_PI) * frequency / rate;
    const float t = std::tan(omega / quality / 2.0f);
    // d is 1 plus the pole radius squared. The feedback side needs cos(omega) * d and d - 1; the
    // numerator is stored at twice its unity-gain size, hence a1 = b1 >> 1 and a gain of 8192, one
    // half on the scale where a0 = 16384 is one.
    const float d = (1.0f - t) / (1.0f + t) + 1.0f;
    section->b0 = static_cast<int32_t>(16384.0f * d);
    section->b2 = section->b0;
    section->b1 = static_cast<int32_t>(-2.0f * std::cos(omega) * d * 16384.0f);
    section->a0 = 16384;
    section->a1 = section->b1 >> 1;
    section->a2 = static_cast<int32_t>(16384.0f * (d - 1.0f));
    section->gain = 8192;
    return 0;
}

// Returns 0 for no howling, a positive value for howling (1 or the number of regions) and -1 on
// failure. The verdict rests on how much of the region energy sits in narrow regions, whether the
// peaks look harmonic, and the share, result and run length stored by the previous call, so it
// must run once per analysed block.
int howling_classify(const int64_t* P, int64_t T, int gap, HowlingSuppressor* object) {
    if (P == nullptr || object == nullptr) {
        return -1;
    }
    // 1. Regions around the bins above the threshold.
    Region regions[kMaxRegions];
    int count = 0;
    bool inside = false;
    // Stops at 509 because the closing test reads P[j + 3], which is then bin 512.
    for (int j = 0; j <= 509 && count < kMaxRegions; ++j) {
        if (!inside) {
            // A region opens one or two bins before the first bin at the threshold. With T = 100
            // and bins 10 to 14 holding 50, 60, 200, 60, 50, it opens at 10 and closes at j = 12
            // with end 13. A bin already above T opens nothing without a lower bin before it.
            if ((P[j] < T && P[j + 1] >= T) || (P[j] < T && P[j + 2] >= T)) {
                regions[count].start = j;
                inside = true;
            }
        } else if (P[j] > T &&
                   ((P[j + 1] <= T && P[j + 2] <= T) || (P[j + 2] <= T && P[j + 3] <= T))) {
            // Closing needs two consecutive bins at or below T, so a dip of one bin does not split
            // a region.
            regions[count].end = j + 1;
            ++count;
            inside = false;
        }
    }
    if (inside && count < kMaxRegions) {
        regions[count].end = 510;  // a region still open at the top of the scan ends there
        ++count;
    }
    // 2. Merge regions separated by at most `gap` bins.
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (n > 0 && regions[i].start <= regions[n - 1].end + gap) {
            regions[n - 1].end = regions[i].end;
        } else {
            regions[n++] = regions[i];
        }
        if (regions[n - 1].end < regions[n - 1].start) {
            return -1;
        }
    }
    // 3-5. Peaks, trimming, widths and energies per region.
    int64_t H = 0;
    int64_t N = 0;
    int strongBins[kMaxRegions];
    int k = 0;
    int64_t largest = -1;
    int largestWidth = 0;
    for (int r = 0; r < n; ++r) {
        Region& region = regions[r];
        int peaks[kMaxPeaks];
        int peakCount = 0;
        int64_t M = 0;
        int maxBin = -1;
        for (int w = std::max(region.start, 1); w < region.end && w < 512; ++w) {
            // The >= on both sides lets a flat top count once per bin; maxBin keeps the first of
            // equal maxima.
            if (P[w] >= P[w - 1] && P[w] >= P[w + 1]) {
                if (peakCount < kMaxPeaks) {
                    peaks[peakCount++] = w;
                }
                if (maxBin < 0 || P[w] > M) {
                    M = P[w];
                    maxBin = w;
                }
            }
        }
        // Only regions peaking above 1.5 times the threshold take part in the harmonic test.
        // Regions run upwards, so strongBins is ascending.
        if (maxBin >= 0 && M * 2 > 3 * T) {
            strongBins[k++] = maxBin;
        }
        int first = 0;
        int last = peakCount - 1;
        if (peakCount > 1) {
            int dropped = -1;
            // Peaks under a tenth of the region's maximum are dropped from the low end, then from
            // the high end. Weak peaks between two kept ones stay and still count in `kept`.
            while (first < last && P[peaks[first]] * 10 < M) {
                dropped = peaks[first++];
            }
            if (dropped >= 0) {
                // Moves the border to the nearest strict minimum between the first kept peak and
                // the last dropped one. Without such a minimum the border stays where it was.
                for (int c = peaks[first] - 1; c > dropped && c >= 1; --c) {
                    if (P[c] < P[c - 1] && P[c] < P[c + 1]) {
                        region.start = c;
                        break;
                    }
                }
            }
            dropped = -1;
            while (last > first && P[peaks[last]] * 10 < M) {
                dropped = peaks[last--];
            }
            if (dropped >= 0) {
                for (int c = peaks[last] + 1; c < dropped && c < 512; ++c) {
                    if (P[c] < P[c - 1] && P[c] < P[c + 1]) {
                        region.end = c;
                        break;
                    }
                }
            }
        }
        const int kept = peakCount > 0 ? last - first + 1 : 0;
        const int width = region.end - region.start;
        if (width < 0) {
            return -1;
        }
        if (maxBin >= 0 && M > largest) {
            largest = M;
            largestWidth = width;
        }
        int64_t energy = 0;
        for (int b = std::max(region.start, 1); b <= region.end && b < kHowlingBins; ++b) {
            energy += P[b];
        }
        H += energy;
        // Narrow means one to three kept peaks within fewer than 14 bins, the shape of a sustained
        // tone. N / H is the narrow share that the decision uses.
        if (kept >= 1 && kept <= 3 && width < 14) {
            N += energy;
        }
    }
    // 6. Harmonic count over the strong regions.
    int h = 0;
    // With two peaks only their ratio can be judged: its fraction must be near 0 or one half. Bins
    // 40 and 81 give 8100 / 40 = 202, fraction 2, so h = 1. The divisor is at least 1 because the
    // peak scan starts at bin 1.
    if (k == 2) {
        const int ratio = (strongBins[1] * 100 / strongBins[0]) % 100;
        h = (ratio < 16 || ratio > 84 || (ratio >= 44 && ratio <= 56)) ? 1 : 0;
    } else {
        std::vector<int> spacings;
        for (int i = 1; i < k; ++i) {
            spacings.push_back(strongBins[i] - strongBins[i - 1]);
        }
        // The added 0 sorts last and never forms a pair: a must be at least 10 yet less than 3
        // above it, and the multiple test needs b > 0.
        spacings.push_back(0);
        std::sort(spacings.begin(), spacings.end(), [](int a, int b) { return a > b; });
        int pairs = 0;
        for (size_t i = 0; i + 1 < spacings.size(); ++i) {
            const int a = spacings[i];
            const int b = spacings[i + 1];
            // Neighbouring spacings agree when they differ by less than 3, or when the larger is
            // close to a multiple of the smaller. Strong bins 40, 80, 121 and 160 give spacings
            // 41, 40, 39, hence two pairs and h = 3, which is harmonic for k = 4.
            const bool close = a - b < 3 && a >= 10;
            bool multiple = false;
            if (b > 0 && 2 * a > 3 * b) {
                const int rest = (a * 100 / b) % 100;
                multiple = rest >= 90 || rest <= 15;
            }
            if (close || multiple) {
                ++pairs;
            }
        }
        h = pairs > 0 ? pairs + 1 : 0;
    }
    // 7. Decision.
    int result = 0;
    int run = object->howlingRun;
    // Reports the region count as the result and lengthens the run of howling blocks, or resets it
    // when there are no regions.
    auto counted = [&]() {
        result = n;
        run = n > 0 ? run + 1 : 0;
    };
    const int32_t S = object->narrowShare;
    const int32_t R = object->previousResult;
    // With no regions both sides are 0, so this branch is taken, h is 0 and counted() yields 0.
    if (N * 100 >= 85 * H) {
        if (n == 1) {
            // A lone narrow region must be wide enough for its position: start 20 with width 10
            // gives 200 and is rejected, start 60 with width 4 gives 240 and passes.
            if (static_cast<int64_t>(regions[0].start) * (regions[0].end - regions[0].start) >
                200) {
                result = 1;
                ++run;
            } else {
                result = 0;
                run = 0;
            }
        } else if (isHarmonic(h, k)) {
            result = 0;
            run = 0;
        } else {
            counted();
        }
    } else if (N * 100 > 45 * H) {
        // After a mostly narrow block judged as no howling, a drop in the share is not taken as
        // howling. A harmonic spectrum with a narrow main peak is also rejected, but only until
        // the run reaches 3.
        if ((S >= 85 && R == 0) || (isHarmonic(h, k) && largestWidth <= 13 && run < 3)) {
            result = 0;
            run = 0;
        } else {
            counted();
        }
    } else {
        if (S >= 45 && R == 0) {
            result = 0;
            run = 0;
        } else {
            counted();
        }
    }
    object->howlingRun = run;
    object->narrowShare = H > 0 ? static_cast<int32_t>(N * 100 / H) : 0;
    object->previousResult = result;
    return result;
}

// Writes the strongest bins of first..last in descending order, the lower bin first on ties. Taken
// bins are marked -1 in the copy, so none repeats, and entries beyond the size of the range become
// -1.
int howling_pick_bins(const int64_t* power, int first, int last, int* out, int entries) {
    if (power == nullptr || out == nullptr || first < 0 || last >= kHowlingBins) {
        return -1;
    }
    int64_t copy[kHowlingBins];
    std::memcpy(copy, power, sizeof(copy));
    for (int e = 0; e < entries; ++e) {
        int best = -1;
        for (int b = first; b <= last; ++b) {
            if (copy[b] >= 0 && (best < 0 || copy[b] > copy[best])) {
                best = b;
            }
        }
        out[e] = best;
        if (best >= 0) {
            copy[best] = -1;
        }
    }
    return 0;
}

int howling_prune_candidates(const int64_t* power, int last, int* candidates, int entries) {
    if (power == nullptr || candidates == nullptr || last < 0 || last >= kHowlingBins) {
        return -1;
    }
    int64_t sum = 0;
    for (int b = 0; b <= last; ++b) {
        sum += power[b];
    }
    const int64_t mean = sum / (last + 1);
    for (int e = 0; e < entries; ++e) {
        const int c = candidates[e];
        if (c < 0) {
            continue;
        }
        // A candidate goes only if it fails both tests, so the lower bar decides. Over 97 bins ten
        // times the mean is about 10% of the sum and the 5% rule governs; over 513 bins it is
        // about 2% and the mean rule governs.
        if (power[c] < 10 * mean &&
            static_cast<double>(power[c]) < 0.05 * static_cast<double>(sum)) {
            candidates[e] = -1;
        }
    }
    return 0;
}

// Confirms a bin once it has been a candidate in `persistence` successive calls. Entries in the
// confirmed list follow the history slots, not the strength order. Candidates must be distinct, as
// howling_pick_bins delivers them.
int howling_confirm_candidates(const int* candidates, int entries, int band,
                               HowlingSuppressor* object) {
    if (candidates == nullptr || object == nullptr || band < 0 || band > 1 ||
        entries > kHowlingMaxBand) {
        return -1;
    }
    int32_t* list = object->confirmed[band];
    if (object->persistence <= 1) {
        for (int i = 0; i < entries; ++i) {
            list[i] = candidates[i];
        }
        return 0;
    }
    int32_t* history = object->historyBins[band];
    int16_t* counts = object->historyCounts[band];
    auto isCandidate = [&](int32_t bin) {
        for (int i = 0; i < entries; ++i) {
            if (candidates[i] >= 0 && candidates[i] == bin) {
                return true;
            }
        }
        return false;
    };
    // Must be worked out before new bins enter the history, or they would look known.
    bool known[kHowlingMaxBand] = {};
    for (int i = 0; i < entries; ++i) {
        for (int j = 0; j < entries && candidates[i] >= 0; ++j) {
            if (history[j] == candidates[i]) {
                known[i] = true;
            }
        }
    }
    for (int j = 0; j < entries; ++j) {
        if (history[j] >= 0 && isCandidate(history[j])) {
            ++counts[j];
        } else {
            // Frees the slot but leaves its bin in place, so a bin that returns before the slot is
            // reused starts again at 1 there. This has to precede the insertion below, which looks
            // for zero counts; live slots hold only current candidates, so a new one finds room.
            counts[j] = 0;
        }
    }
    for (int i = 0; i < entries; ++i) {
        if (candidates[i] < 0 || known[i]) {
            continue;
        }
        for (int j = 0; j < entries; ++j) {
            if (counts[j] == 0) {
                history[j] = candidates[i];
                counts[j] = 1;
                break;
            }
        }
    }
    for (int i = 0; i < entries; ++i) {
        list[i] = counts[i] >= object->persistence ? history[i] : -1;
    }
    return 0;
}

int howling_find_candidates(int32_t* list, float low, float high, int band,
                            HowlingSuppressor* object) {
    if (list == nullptr || object == nullptr) {
        return -1;
    }
    const int first = static_cast<int>(low / kBinWidth);
    const int last = std::min(static_cast<int>(high / kBinWidth), kHowlingBins - 1);
    const int entries = band == 0 ? kLowEntries : object->bandSize;
    int candidates[kHowlingMaxBand];
    if (band == 0) {
        howling_pick_bins(object->power, 0, last, candidates, entries);
    } else {
        howling_pick_bins(object->power, first, kHowlingBins - 1, candidates, entries);
    }
    howling_prune_candidates(object->power, last, candidates, entries);
    return howling_confirm_candidates(candidates, entries, band, object);
}

int howling_detect(int64_t threshold, HowlingSuppressor* object) {
    if (object == nullptr) {
        return -1;
    }
    const int result = howling_classify(object->power, threshold, 1, object);
    if (result <= 0) {
        // Empties the confirmed lists but not the history, so candidate counts carry over blocks
        // that were not judged as howling.
        for (int band = 0; band < 2; ++band) {
            for (int i = 0; i < kHowlingMaxBand; ++i) {
                object->confirmed[band][i] = -1;
            }
        }
        return result;
    }
    object->bandSplit = bandSplitFor(object->rate);
    howling_find_candidates(object->confirmed[0], 0.0f, static_cast<float>(object->bandSplit), 0,
                            object);
    howling_find_candidates(object->confirmed[1], static_cast<float>(object->bandSplit), 4000.0f, 1,
                            object);
    return result;
}

// Matches the notch slots to the confirmed lists. A bin keeps its slot while it stays listed. Slot
// s of a band owns section band * 100 + s, so the high band starts at section 100.
int howling_update_notches(HowlingSuppressor* object) {
    if (object == nullptr) {
        return -1;
    }
    for (int band = 0; band < 2; ++band) {
        const int slots = band == 0 ? kLowEntries : object->bandSize;
        const int32_t* list = object->confirmed[band];
        int32_t* notches = object->notchBins[band];
        for (int s = 0; s < slots; ++s) {
            // Stale notches are removed first so that their slots are free for new bins in the
            // second loop.
            if (notches[s] == 0) {
                continue;
            }
            bool kept = false;
            for (int i = 0; i < slots; ++i) {
                kept = kept || list[i] == notches[s];
            }
            if (!kept) {
                notches[s] = 0;
                std::memset(&object->sections[band * 100 + s], 0, sizeof(BiquadSection));
            }
        }
        for (int i = 0; i < slots; ++i) {
            const int32_t b = list[i];
            // Skips empty entries and bins 0 and 1; bin 0 could not be stored anyway, as 0 marks a
            // free slot.
            if (b <= 1 || b >= kHowlingBins) {
                continue;
            }
            const float F = static_cast<float>(b) * kBinWidth;
            const double p = static_cast<double>(object->power[b]);
            double q;
            if (object->rate == 16000 && F < 300.0f) {
                q = p > 0 ? std::max(3.6e7 / p, 400.0) : 1200.0;
            } else {
                const bool above = object->rate == 16000 ? F > 750.0f : F > 1500.0f;
                const double e = above ? object->qAbove : object->qBelow;
                // Stronger peaks get wider notches. With e = 2, a power of 1000 gives quality 180,
                // 90000 or more gives 2, and 150 or less hits the cap of 1200.
                q = p > 0 ? std::max(e * 90000.0 / p, e) : 1200.0;
            }
            q = std::min(q, 1200.0);
            int slot = -1;
            // Looks for the bin's own slot before taking a free one, so a bin listed twice still
            // uses a single notch.
            for (int s = 0; s < slots && slot < 0; ++s) {
                if (notches[s] == b) {
                    slot = s;
                }
            }
            for (int s = 0; s < slots && slot < 0; ++s) {
                if (notches[s] == 0) {
                    slot = s;
                    notches[s] = b;
                }
            }
            if (slot >= 0) {
                notch_design(&object->sections[band * 100 + slot], F, static_cast<float>(q),
                             8000.0f);
            }
        }
    }
    return 0;
}

// Consumes and produces 768 samples per call, with the output 256 samples behind the input. If the
// transform fails, the history has already advanced and nothing is written to output.
int howling_suppressor_process(const int16_t* input, int16_t* output, HowlingSuppressor* object) {
    if (input == nullptr || output == nullptr || object == nullptr) {
        return -1;
    }
    // 1. History: the analysis block is the last 256 samples of the previous frame and this one.
    std::memcpy(object->input + 512, object->previousFrame, 768 * sizeof(int16_t));
    std::memcpy(object->input + 1280, input, 768 * sizeof(int16_t));
    // Keeps an unwindowed copy, because the window is applied in place to the block and these
    // samples are needed again next time.
    std::memcpy(object->previousFrame, input, 768 * sizeof(int16_t));
    int16_t* block = object->input + 1024;
    // 2. Window.
    const int16_t* w = analysisWindow();
    for (int i = 0; i < 1024; ++i) {
        block[i] = static_cast<int16_t>((int32_t{w[i]} * block[i]) >> 15);
    }
    // 3. Spectrum and power.
    const int shift = fixed_rfft_forward(1024, block, object->spectrum);
    if (shift < 0) {
        return -1;
    }
    fixed_rfft_power(1024, object->spectrum, object->power);
    for (int b = 0; b < kHowlingBins; ++b) {
        object->power[b] >>= shift;
    }
    // 4. Totals.
    int64_t total = 0;
    for (int b = 1; b <= 511; ++b) {
        total += static_cast<uint32_t>(object->power[b]);
    }
    // Detection threshold for howling_classify. The floor of 2000 applies while total is below
    // 1,022,000 (2000 * 511), so faint spectra do not turn small ripples into regions.
    const int64_t mean = std::max<int64_t>(total / 511, 2000);
    EnergyRange ranges[3];
    energyRanges(object->rate, ranges);
    int64_t energy = 0;
    for (const EnergyRange& range : ranges) {
        for (int b = range.first; b < range.end; ++b) {
            energy += object->power[b];
        }
    }
    if (total < object->minPower) {
        // 5. Quiet: no analysis, no notching; the notches keep their settings.
        for (int band = 0; band < 2; ++band) {
            for (int i = 0; i < kHowlingMaxBand; ++i) {
                object->confirmed[band][i] = -1;
            }
        }
        std::memcpy(object->output + 1024, block, 1024 * sizeof(int16_t));
    } else {
        // 6. Classify and search the bands.
        howling_detect(mean, object);
        int32_t* high = object->confirmed[1];
        // 7. A dominant peak is notched at once.
        int f = object->peakFirst;
        for (int b = object->peakFirst; b < object->peakEnd; ++b) {
            if (object->power[b] > object->power[f]) {
                f = b;
            }
        }
        if (energy > 0 && static_cast<double>(object->power[f]) / static_cast<double>(energy) >
                              object->dominantRatio) {
            for (int i = 0; i < 5; ++i) {
                // Lists the peak and two bins on either side, without waiting for persistence.
                // This must follow howling_detect, which rewrites the list. howling_update_notches
                // reads only the first bandSize entries, so these slots count only when bandSize
                // covers them.
                high[95 + i] = f - 2 + i;
            }
        }
        // 8. The strongest peaks above a tenth of the energy.
        int64_t copy[kHowlingBins];
        std::memcpy(copy, object->power, sizeof(copy));
        int top[10];
        for (int t = 0; t < 10; ++t) {
            int best = object->peakFirst;
            for (int b = object->peakFirst; b < object->peakEnd; ++b) {
                if (copy[b] > copy[best]) {
                    best = b;
                }
            }
            top[t] = best;
            // Removes the bin from the next rounds, which makes top a descending list of distinct
            // bins.
            copy[best] = -1;
        }
        const int64_t limit =
            static_cast<int64_t>(object->topPeakRatio * static_cast<double>(energy));
        static constexpr int kEntries[6] = {2, 3, 4, 5, 6, 10};
        // Finds the weakest of the first six peaks that still exceeds the limit. One peak above it
        // notches the top 2, five notch the top 6, and six or more notch all 10.
        for (int j = 5; j >= 0; --j) {
            if (object->power[top[j]] > limit) {
                for (int e = 0; e < kEntries[j]; ++e) {
                    high[85 + e] = top[e];
                }
                break;
            }
        }
        // 9-10. Notches, then the block through them.
        howling_update_notches(object);
        biquad_cascade_process(block, object->output + 1024, 1024, kHowlingSections,
                               object->sections, 1);
    }
    // 11. Overlap-add.
    for (int i = 0; i < 256; ++i) {
        object->output[1024 + i] =
            sat16(int32_t{object->output[1024 + i]} + object->overlapTail[i]);
    }
    // Saved after the overlap-add, which touches only the first 256 samples, so the tail is this
    // block's own faded end.
    std::memcpy(object->overlapTail, object->output + 1792, 256 * sizeof(int16_t));
    // 12. Back to full scale.
    for (int i = 0; i < 768; ++i) {
        int32_t v = object->output[1024 + i];
        // Limits to 16383 so that the doubled sample stays within 16 bits.
        v = std::min(std::max(v, -16383), 16383);
        output[i] = static_cast<int16_t>(2 * v);
    }
    return 0;
}
