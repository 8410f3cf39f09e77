#include "tools/soundmodels/sound_training_signal.h"

#include <cstdio>
#include <cstdlib>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_training.h"

namespace soundmodels {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // An integer in [low, high].
    int32_t between(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(next() % static_cast<uint64_t>(high - low + 1));
    }
    // Noise of about unit shape on the scale `level`: the mean of four uniform values, which is
    // close to a bell curve without any library distribution.
    int32_t noise(int32_t level) {
        int64_t sum = 0;
        for (int i = 0; i < 4; ++i) {
            sum += static_cast<int64_t>(next() >> 48) - 32768;  // [-32768, 32767]
        }
        return static_cast<int32_t>(sum * level / (4 * 32768));
    }

private:
    uint64_t state_;
};

// Sine of a 32-bit phase (a whole turn is 2^32) on the scale 32767, by Bhaskara's rational
// approximation in integers: within about 0.2 % of the true sine, exactly the same everywhere.
int32_t integerSine(uint32_t phase) {
    const int64_t x = phase >> 16;            // 0..65535 over one turn
    const int64_t half = x & 0x7fff;          // position within the half turn
    const int64_t u = half * (32768 - half);  // up to 2^28
    const int64_t value = (16 * u * 32767) / (5 * (int64_t{1} << 30) - 4 * u);
    return static_cast<int32_t>((x & 0x8000) != 0 ? -value : value);
}

struct RateSettings {
    int32_t rate;
    int32_t harmonics;  // partials of a tone (kept below half the rate by the lowest fundamental)
};

void writeSample(std::vector<float>& signal, size_t at, int64_t value) {
    if (value > 32767) {
        value = 32767;
    } else if (value < -32768) {
        value = -32768;
    }
    signal[at] = static_cast<float>(value);
}

// Notes of 0.2 to 0.6 s, each a fundamental of 100 to 300 Hz with partials falling as 1/h, under
// an envelope that rises and falls between 40 % and 100 % of the note's peak.
void addTones(Random& random, const RateSettings& settings, std::vector<float>& signal) {
    size_t at = 0;
    const size_t end = kToneSamples;
    while (at < end) {
        const int32_t fundamental = random.between(100, 300);
        const int32_t peak = random.between(4000, 14000);
        const size_t length = static_cast<size_t>(
            random.between(settings.rate / 5, settings.rate * 3 / 5));
        uint32_t phases[16] = {};
        uint32_t steps[16] = {};
        int32_t partials = 0;
        for (int32_t h = 1; h <= settings.harmonics; ++h) {
            if (fundamental * h * 2 >= settings.rate) {
                break;
            }
            phases[partials] = static_cast<uint32_t>(random.next());
            steps[partials] = static_cast<uint32_t>(
                (static_cast<uint64_t>(fundamental) * h << 32) / static_cast<uint64_t>(settings.rate));
            ++partials;
        }
        for (size_t i = 0; i < length && at < end; ++i, ++at) {
            // Triangle envelope over the note, 40 % at its ends and 100 % in its middle.
            const int64_t distance = static_cast<int64_t>(i < length / 2 ? i : length - 1 - i);
            const int64_t envelope = 400 + 600 * 2 * distance / static_cast<int64_t>(length);
            int64_t sum = 0;
            for (int32_t p = 0; p < partials; ++p) {
                sum += static_cast<int64_t>(integerSine(phases[p])) / (p + 1);
                phases[p] += steps[p];
            }
            const int64_t value = sum * peak / 32767 * envelope / 1000 + random.noise(60);
            writeSample(signal, at, value);
        }
    }
}

// Bursts of 0.05 to 0.3 s of broadband noise at 2000 to 12000, between gaps of 0.02 to 0.15 s
// of a noise floor at 300 to 900.
void addNoise(Random& random, const RateSettings& settings, std::vector<float>& signal) {
    size_t at = kToneSamples;
    bool burst = true;
    while (at < signal.size()) {
        const int32_t level = burst ? random.between(2000, 12000) : random.between(300, 900);
        const size_t length = static_cast<size_t>(
            burst ? random.between(settings.rate / 20, settings.rate * 3 / 10)
                  : random.between(settings.rate / 50, settings.rate * 3 / 20));
        for (size_t i = 0; i < length && at < signal.size(); ++i, ++at) {
            writeSample(signal, at, random.noise(level) * 2);
        }
        burst = !burst;
    }
}

std::vector<float> makeSignal(const RateSettings& settings, uint64_t seed) {
    Random random(seed);
    std::vector<float> signal(kSignalLength, 0.0f);
    addTones(random, settings, signal);
    addNoise(random, settings, signal);
    return signal;
}

// Copies the text and removes the original: the output usually lies on another file system.
int32_t moveText(const char* from, const std::string& to) {
    std::FILE* in = std::fopen(from, "rb");
    if (in == nullptr) {
        return -1;
    }
    std::FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    size_t got = 0;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        ok = std::fwrite(buffer, 1, got, out) == got;
    }
    ok = ok && std::ferror(in) == 0;
    std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0) {
        ok = false;
    }
    std::remove(from);
    return ok ? 0 : -1;
}

}  // namespace

std::vector<float> trainingSignal8k(uint64_t seed) {
    return makeSignal(RateSettings{8000, 8}, seed);
}

std::vector<float> trainingSignal16k(uint64_t seed) {
    return makeSignal(RateSettings{16000, 12}, seed);
}

std::vector<float> trainingSignal(int32_t rate, uint64_t seed) {
    if (rate == 8000) {
        return trainingSignal8k(seed);
    }
    if (rate == 16000) {
        return trainingSignal16k(seed);
    }
    return {};
}

int32_t trainSoundModel(const std::vector<float>& signal, const std::string& outputPath) {
    if (signal.size() != static_cast<size_t>(kSignalLength)) {
        return -1;
    }
    auto* record = static_cast<sound_svm_problem*>(std::calloc(1, sizeof(sound_svm_problem)));
    if (record == nullptr) {
        return -1;
    }
    record->signal_length = kSignalLength;
    int32_t result = sound_svm_problem_init_frames(record);
    for (int32_t frame = 0; result == 0 && frame < record->frame_count; ++frame) {
        sound_feature_frame(signal.data() + static_cast<size_t>(frame) * 80, record->features);
        result = sound_svm_add_training_sample(record);
    }
    if (result == 0) {
        result = sound_svm_train_and_save(record);
    }
    sound_svm_free_problem(record);
    if (result == 0) {
        result = moveText(classifier::kTrainedModelFile, outputPath);
    }
    return result;
}

}  // namespace soundmodels
