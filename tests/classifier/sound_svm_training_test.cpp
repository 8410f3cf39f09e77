#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_training.h"
#include "classifier/sound_svm_vector.h"
#include "support/test_env.h"

namespace {

// A training record as its creator makes it: malloc'd (the release frees it), with a signal
// length, every other byte set to a pattern that a refused call must leave in place.
sound_svm_problem* newRecord(int32_t signalLength) {
    auto* record = static_cast<sound_svm_problem*>(std::malloc(sizeof(sound_svm_problem)));
    std::memset(record, 0, sizeof(*record));
    record->signal_length = signalLength;
    return record;
}

// Runs the body in `dir` as the current folder and goes back afterwards.
class InFolder {
public:
    explicit InFolder(const std::string& dir) {
        char* previous = getcwd(nullptr, 0);
        previous_ = previous;
        std::free(previous);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

private:
    std::string previous_;
};

// The frame counts of the frame form and the labels by position: 4325 frames of class +1 and
// every later frame -1; one sample more than the count is refused and changes nothing.
TEST(SoundSvmTraining, FrameFormCountsAndLabels) {
    const struct {
        int32_t signalLength;
        int32_t frames;
    } cases[] = {{346080, 4325}, {346160, 4326}, {800, 9}, {160, 1}, {239, 1}};
    for (const auto& c : cases) {
        sound_svm_problem* record = newRecord(c.signalLength);
        ASSERT_EQ(sound_svm_problem_init_frames(record), 0) << c.signalLength;
        EXPECT_EQ(record->frame_count, c.frames);
        EXPECT_EQ(record->problem.l, c.frames);
        EXPECT_EQ(record->frame_length, 80);
        ASSERT_NE(record->features, nullptr);
        for (int32_t i = 0; i < c.frames; ++i) {
            for (int k = 0; k < classifier::kFeatureCount; ++k) {
                record->features[k] = static_cast<float>(1 + (i + k) % 5);
            }
            ASSERT_EQ(sound_svm_add_training_sample(record), 0) << i;
        }
        EXPECT_EQ(record->sample_count, c.frames);
        for (int32_t i = 0; i < c.frames; ++i) {
            ASSERT_EQ(record->problem.y[i], i < 4325 ? 1.0 : -1.0) << i;
            ASSERT_EQ(record->problem.x[i], record->x_space + 7 * i);
        }
        if (c.frames == 4326) {
            EXPECT_EQ(record->problem.y[4325], -1.0);
        }
        const sound_svm_problem before = *record;
        const svm_node lastBefore = record->x_space[7 * c.frames - 1];
        EXPECT_EQ(sound_svm_add_training_sample(record), -1);
        EXPECT_EQ(std::memcmp(&before, record, sizeof(before)), 0);
        EXPECT_EQ(record->x_space[7 * c.frames - 1].index, lastBefore.index);
        EXPECT_EQ(sound_svm_free_problem(record), 0);
    }
}

// A signal shorter than 160 samples has no frame to train on: refused, the record untouched.
TEST(SoundSvmTraining, ShortSignalRefused) {
    for (int32_t length : {159, 80, 79, 0, -800}) {
        sound_svm_problem* record = newRecord(length);
        std::memset(record, 0x5A, sizeof(*record));
        record->signal_length = length;
        const sound_svm_problem before = *record;
        EXPECT_EQ(sound_svm_problem_init_frames(record), -1) << length;
        EXPECT_EQ(std::memcmp(&before, record, sizeof(before)), 0) << length;
        std::free(record);
    }
}

// A frame sample is the classifier's input vector of the same six features.
TEST(SoundSvmTraining, FrameSampleIsTheInputVector) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-20000.0f, 20000.0f);
    sound_svm_problem* record = newRecord(80 * 4);
    ASSERT_EQ(sound_svm_problem_init_frames(record), 0);
    for (int frame = 0; frame < 3; ++frame) {
        float samples[80];
        for (float& s : samples) {
            s = sample(random);
        }
        ASSERT_EQ(sound_feature_frame(samples, record->features), 0);
        float features[classifier::kFeatureCount];
        svm_node nodes[classifier::kVectorNodes];
        std::memcpy(features, record->features, sizeof(features));
        sound_svm_classifier classifier = {};
        classifier.features = features;
        classifier.nodes = nodes;
        ASSERT_EQ(sound_svm_make_node_vector(&classifier), 0);
        ASSERT_EQ(sound_svm_add_training_sample(record), 0);
        const svm_node* added = record->problem.x[frame];
        for (int k = 0; k < classifier::kVectorNodes; ++k) {
            EXPECT_EQ(added[k].index, nodes[k].index);
            if (nodes[k].index != -1) {
                EXPECT_EQ(added[k].value, nodes[k].value);
            }
        }
    }
    EXPECT_EQ(sound_svm_free_problem(record), 0);
}

// Raw samples: only label 1 is class +1; the values are taken as they are, up to the closing node.
TEST(SoundSvmTraining, RawSamplesAndLabels) {
    sound_svm_problem* record = newRecord(0);
    ASSERT_EQ(sound_svm_problem_init(record, 3, 5), 0);
    EXPECT_EQ(record->capacity, 5);
    EXPECT_EQ(record->problem.l, 0);
    EXPECT_EQ(record->features, nullptr);
    const float values[] = {2.5f, -0.125f, 1e6f};
    const struct {
        int32_t label;
        int32_t count;
        double y;
    } cases[] = {{1, 3, 1.0}, {0, 2, -1.0}, {2, 1, -1.0}, {-1, 3, -1.0}, {1, 0, 1.0}};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ASSERT_EQ(sound_svm_add_raw_sample(record, values, cases[i].label, cases[i].count), 0);
        EXPECT_EQ(record->problem.l, static_cast<int>(i + 1));
        EXPECT_EQ(record->problem.y[i], cases[i].y) << cases[i].label;
        const svm_node* row = record->problem.x[i];
        EXPECT_EQ(row, record->x_space + 4 * i);
        for (int k = 0; k < cases[i].count; ++k) {
            EXPECT_EQ(row[k].index, k + 1);
            EXPECT_EQ(row[k].value, static_cast<double>(values[k]));
        }
        EXPECT_EQ(row[cases[i].count].index, -1);
    }
    EXPECT_EQ(sound_svm_free_problem(record), 0);
}

// Past its n samples, with more than d values, a negative count or no values, a raw sample is
// refused and neither the record nor its storage changes.
TEST(SoundSvmTraining, RawSampleBoundsRefused) {
    sound_svm_problem* record = newRecord(0);
    ASSERT_EQ(sound_svm_problem_init(record, 2, 2), 0);
    const float values[] = {1.0f, 2.0f, 3.0f};
    ASSERT_EQ(sound_svm_add_raw_sample(record, values, 1, 2), 0);
    const auto check = [&](const char* what, const float* v, int32_t count) {
        const sound_svm_problem before = *record;
        const std::vector<svm_node> space(record->x_space, record->x_space + 6);
        const std::vector<double> y(record->problem.y, record->problem.y + 2);
        EXPECT_EQ(sound_svm_add_raw_sample(record, v, 1, count), -1) << what;
        EXPECT_EQ(std::memcmp(&before, record, sizeof(before)), 0) << what;
        EXPECT_EQ(std::memcmp(space.data(), record->x_space, 6 * sizeof(svm_node)), 0) << what;
        EXPECT_EQ(std::memcmp(y.data(), record->problem.y, 2 * sizeof(double)), 0) << what;
    };
    check("more than d values", values, 3);
    check("negative count", values, -1);
    check("no values", nullptr, 1);
    ASSERT_EQ(sound_svm_add_raw_sample(record, values, -1, 2), 0);
    check("beyond n", values, 1);
    EXPECT_EQ(sound_svm_free_problem(record), 0);

    // The frame form takes no raw samples, the general form no frame samples.
    sound_svm_problem* frames = newRecord(800);
    ASSERT_EQ(sound_svm_problem_init_frames(frames), 0);
    EXPECT_EQ(sound_svm_add_raw_sample(frames, values, 1, 0), -1);
    EXPECT_EQ(sound_svm_free_problem(frames), 0);
    sound_svm_problem* general = newRecord(0);
    ASSERT_EQ(sound_svm_problem_init(general, 6, 4), 0);
    EXPECT_EQ(sound_svm_add_training_sample(general), -1);
    EXPECT_EQ(sound_svm_free_problem(general), 0);

    sound_svm_problem* bad = newRecord(0);
    EXPECT_EQ(sound_svm_problem_init(bad, -1, 4), -1);
    EXPECT_EQ(sound_svm_problem_init(bad, 2, -4), -1);
    // n * (d + 1) nodes do not fit in memory: refused, nothing kept.
    EXPECT_EQ(sound_svm_problem_init(bad, INT32_MAX - 1, INT32_MAX), -1);
    EXPECT_EQ(bad->param, nullptr);
    std::free(bad);
}

// A small two-class set trains and is written to "model9" in the current folder as a c_svc rbf
// model with one rho, the labels in order of first appearance and both class counts.
TEST(SoundSvmTraining, TrainsAndWritesModel9) {
    const std::string dir = testenv::makeTempDir("train");
    InFolder in(dir);
    sound_svm_problem* record = newRecord(0);
    ASSERT_EQ(sound_svm_problem_init(record, 2, 40), 0);
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (int i = 0; i < 40; ++i) {
        const bool positive = i % 2 == 0;
        const float centre = positive ? 1.0f : -1.0f;
        const float values[] = {centre + noise(random), centre + noise(random)};
        ASSERT_EQ(sound_svm_add_raw_sample(record, values, positive ? 1 : 0, 2), 0);
    }
    ASSERT_EQ(sound_svm_train_and_save(record), 0);
    EXPECT_EQ(sound_svm_free_problem(record), 0);
    const std::string text = testenv::readFile(dir + "/model9");
    EXPECT_EQ(text.rfind("#include \"svm.h\"\n#define SVM_TYPE c_svc\n#define KERNEL_TYPE rbf\n"
                         "#define GAMMA 0.5\n#define NR_CLASS 2\n#define TOTAL_SV ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nint gLabel[] = { 1, -1,};\nint gNR_SV[] = { "), std::string::npos);
    EXPECT_EQ(text.find("PROB"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "\n };\n");
}

// Training is refused while the frame form lacks samples or the set is empty; when "model9"
// cannot be written the result is -1, and the trained model is freed all the same (the leak
// check at exit would report it otherwise).
TEST(SoundSvmTraining, TrainingFailures) {
    const std::string dir = testenv::makeTempDir("blocked");
    InFolder in(dir);
    sound_svm_problem* frames = newRecord(800);
    ASSERT_EQ(sound_svm_problem_init_frames(frames), 0);
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < classifier::kFeatureCount; ++k) {
            frames->features[k] = static_cast<float>(1 + k);
        }
        ASSERT_EQ(sound_svm_add_training_sample(frames), 0);
    }
    EXPECT_EQ(sound_svm_train_and_save(frames), -1);
    EXPECT_EQ(sound_svm_free_problem(frames), 0);
    struct stat info;
    EXPECT_NE(stat("model9", &info), 0);

    sound_svm_problem* empty = newRecord(0);
    ASSERT_EQ(sound_svm_problem_init(empty, 2, 4), 0);
    EXPECT_EQ(sound_svm_train_and_save(empty), -1);

    // "model9" is a folder here, which cannot be opened for writing.
    ASSERT_EQ(mkdir("model9", 0755), 0);
    const float a[] = {1.0f, 0.0f};
    const float b[] = {0.0f, 1.0f};
    ASSERT_EQ(sound_svm_add_raw_sample(empty, a, 1, 2), 0);
    ASSERT_EQ(sound_svm_add_raw_sample(empty, b, 0, 2), 0);
    EXPECT_EQ(sound_svm_train_and_save(empty), -1);
    EXPECT_EQ(sound_svm_free_problem(empty), 0);
    EXPECT_EQ(sound_svm_free_problem(nullptr), 0);
}

}  // namespace
