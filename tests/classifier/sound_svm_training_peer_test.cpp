/*
 * Trains a model on a generated signal and holds it against libsvm's own command-line tools. The
 * signal goes frame by frame through the feature code into one problem record, whose vectors are
 * also written to a file for svm-train. The model text our training writes is parsed back into
 * plain arrays, and an svm_model is laid over them to predict beside svm-predict. The record has
 * to live until that last comparison, because its vectors are the input there. Both tools must be
 * installed for the test to pass.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_training.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

constexpr int kFrames = 5000;
// One block of 80 samples more than there are frames: 80 * 5001 = 400,080 samples must give a
// frame_count of 5000, which the test checks.
constexpr int kSignalLength = 80 * (kFrames + 1);

// The fixture signal: the first 4325 frames a low hum (bins 1 to 3) in some noise, the later
// frames mostly hiss with a high tone, and one in eight of them a hum as well, so that the two
// classes overlap and the model needs a fair number of support vectors.
std::vector<float> fixtureSignal() {
    // The fixed seed makes the signal repeat from run to run. The standard leaves the algorithms
    // of the distributions open, so another standard library may produce other samples. The order
    // of the draws below matters as well: moving one changes the rest of the signal.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<float> signal(kSignalLength);
    for (int frame = 0; frame * 80 < kSignalLength; ++frame) {
        const bool positive = frame < classifier::kPositiveFrames;
        // Positive frames skip the draw because || stops early, so they use one random number
        // fewer than the later frames.
        const bool hum = positive || unit(random) < 0.125;
        // A bin is the number of periods in 80 samples. The high tones reach from 20 up to 39 and
        // so stay below bin 40, half the sample rate.
        const double bin = hum ? 1.0 + 2.0 * unit(random) : 20.0 + 19.0 * unit(random);
        const double amplitude = 1000.0 + 7000.0 * unit(random);
        const double hiss = hum ? 300.0 + 1500.0 * unit(random) : 800.0 + 3000.0 * unit(random);
        const double phase = 2.0 * M_PI * unit(random);
        for (int j = 0; j < 80 && frame * 80 + j < kSignalLength; ++j) {
            signal[frame * 80 + j] = static_cast<float>(
                amplitude * std::sin(2.0 * M_PI * bin * j / 80.0 + phase) + hiss * noise(random));
        }
    }
    return signal;
}

// What the model text says: counts, rho, labels, coefficients and support vectors.
struct WrittenModel {
    int nrClass = 0;
    int totalSv = 0;
    // Kept as text, so that the comparison is on the digits as printed.
    std::string rho;
    std::vector<int> labels;
    std::vector<int> counts;
    std::vector<double> coefficients;
    std::vector<std::vector<svm_node>> vectors;
    std::string gamma;
};

// Returns the rest of the line after the first place where `start` occurs, or an empty string if
// it occurs nowhere. `start` must match blank for blank, including its trailing space.
std::string lineAfter(const std::string& text, const std::string& start) {
    const size_t at = text.find(start);
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + start.size();
    return text.substr(from, text.find('\n', from) - from);
}

std::vector<int> intList(const std::string& text, const std::string& start) {
    std::vector<int> values;
    std::string body = lineAfter(text, start);
    for (char& c : body) {
        // Turns the separators and the closing brace into blanks, so a body of "1, -1};" reads as
        // 1 and -1.
        if (c == ',' || c == '}' || c == ';') {
            c = ' ';
        }
    }
    std::istringstream in(body);
    for (int v; in >> v;) {
        values.push_back(v);
    }
    return values;
}

WrittenModel readModelText(const std::string& text) {
    WrittenModel m;
    m.nrClass = std::atoi(lineAfter(text, "#define NR_CLASS ").c_str());
    m.totalSv = std::atoi(lineAfter(text, "#define TOTAL_SV ").c_str());
    m.rho = lineAfter(text, "#define  RHO ");
    m.gamma = lineAfter(text, "#define GAMMA ");
    m.labels = intList(text, "int gLabel[] = {");
    m.counts = intList(text, "int gNR_SV[] = {");
    const size_t coefStart = text.find("double sv_coef[]={\n");
    const size_t coefEnd = text.find("};", coefStart);
    // 19 is the length of the marker with its line break, so the cut begins at the first number;
    // the 20 used for the nodes below is the length of their marker.
    std::string coefficients = text.substr(coefStart + 19, coefEnd - coefStart - 19);
    for (char& c : coefficients) {
        c = c == ',' ? ' ' : c;
    }
    std::istringstream in(coefficients);
    for (double v; in >> v;) {
        m.coefficients.push_back(v);
    }
    const size_t nodeStart = text.find("svm_node xspace[]={\n");
    const char* p = text.c_str() + nodeStart + 20;
    std::vector<svm_node> vector;
    int index = 0;
    double value = 0;
    int used = 0;
    // %n stores how many characters were consumed without counting as a conversion, so 2 means
    // that index and value were both read. " {1,0.5}," sets used to 9, and p moves to the next
    // node. The closing brace of the array does not match and ends the loop.
    while (std::sscanf(p, " {%d,%lf},%n", &index, &value, &used) == 2) {
        vector.push_back({index, value});
        // The terminator is stored before the vector is closed, because libsvm needs it when it
        // walks the vector later. Six features thus make seven nodes.
        if (index == -1) {
            m.vectors.push_back(vector);
            vector.clear();
        }
        p += used;
    }
    return m;
}

// The values of libsvm's model file after `key`.
std::string modelFileValue(const std::string& text, const std::string& key) {
    // The leading line break ties the key to the start of a line, so it is not found in the middle
    // of another entry.
    return lineAfter(text, "\n" + key + " ");
}

// Changes the working directory for the length of a scope. The destructor goes back even when a
// failed ASSERT leaves the test early.
class InFolder {
public:
    explicit InFolder(const std::string& dir) {
        // Given a null buffer, glibc allocates one of the needed size; it is copied into the
        // string and then freed.
        char* previous = getcwd(nullptr, 0);
        previous_ = previous;
        std::free(previous);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

private:
    std::string previous_;
};

// A fixture signal trained through the frame form gives the support-vector count, class counts
// and rho that libsvm's svm-train finds on the same vectors (written with 17 digits, so both
// train on identical doubles); the model read back from our text labels every vector as
// svm-predict does with svm-train's model.
TEST(SoundSvmTrainingPeer, FrameFormAgreesWithSvmTrain) {
    const std::vector<float> signal = fixtureSignal();
    auto* record = static_cast<sound_svm_problem*>(std::calloc(1, sizeof(sound_svm_problem)));
    record->signal_length = kSignalLength;
    ASSERT_EQ(sound_svm_problem_init_frames(record), 0);
    ASSERT_EQ(record->frame_count, kFrames);
    for (int frame = 0; frame < record->frame_count; ++frame) {
        // The features go into the record's own buffer, and the next call takes nothing but the
        // record, so the two calls must stay paired in this order for each frame.
        ASSERT_EQ(sound_feature_frame(&signal[80 * frame], record->features), 0);
        ASSERT_EQ(sound_svm_add_training_sample(record), 0);
    }

    const std::string dir = testenv::makeTempDir("roundtrip");
    {
        // The enclosing block closes the stream, so the file is complete before svm-train reads
        // it.
        std::ofstream vectors(dir + "/vectors");
        // Enough for the longest entry: a blank, an int of up to 11 characters, a colon, 24
        // characters of %.17g and the final zero make 38.
        char number[40];
        for (int i = 0; i < record->problem.l; ++i) {
            std::snprintf(number, sizeof(number), "%.17g", record->problem.y[i]);
            vectors << number;
            for (const svm_node* node = record->problem.x[i]; node->index != -1; ++node) {
                std::snprintf(number, sizeof(number), " %d:%.17g", node->index, node->value);
                vectors << number;
            }
            vectors << "\n";
        }
    }
    {
        // Training takes no path and writes model9 to the working directory, so it runs inside the
        // test's folder.
        InFolder in(dir);
        ASSERT_EQ(sound_svm_train_and_save(record), 0);
    }
    WrittenModel ours = readModelText(testenv::readFile(dir + "/model9"));

    const testenv::ProcessResult trained =
        testenv::runProcess({"svm-train", "-s", "0", "-t", "2", "-g", "0.5", "-c", "1", "-e",
                             "0.001", "-m", "300", dir + "/vectors", dir + "/reference"},
                            {}, 240000);
    ASSERT_TRUE(trained.started) << "svm-train is missing";
    ASSERT_EQ(trained.exitCode, 0) << trained.err;
    const std::string reference = testenv::readFile(dir + "/reference");

    EXPECT_EQ(ours.nrClass, 2);
    EXPECT_EQ(ours.gamma, "0.5");
    EXPECT_EQ(std::to_string(ours.totalSv), modelFileValue(reference, "total_sv"));
    // The order of the labels has to agree before counts and rho can be compared: swapped classes
    // would swap the counts and flip the sign of rho.
    EXPECT_EQ(ours.labels, (std::vector<int>{1, -1}));
    EXPECT_EQ(modelFileValue(reference, "label"), "1 -1");
    ASSERT_EQ(ours.counts.size(), 2u);
    EXPECT_EQ(std::to_string(ours.counts[0]) + " " + std::to_string(ours.counts[1]),
              modelFileValue(reference, "nr_sv"));
    char theirRho[32];
    // Cuts svm-train's longer value to the six significant digits of our text: -0.123456789
    // becomes -0.123457.
    std::snprintf(theirRho, sizeof(theirRho), "%g",
                  std::strtod(modelFileValue(reference, "rho").c_str(), nullptr));
    EXPECT_EQ(ours.rho, theirRho);
    EXPECT_GT(ours.totalSv, 20);
    ASSERT_EQ(static_cast<int>(ours.coefficients.size()), ours.totalSv);
    ASSERT_EQ(static_cast<int>(ours.vectors.size()), ours.totalSv);

    // Our model as the text gives it, for libsvm's prediction.
    std::vector<svm_node*> sv;
    for (auto& v : ours.vectors) {
        ASSERT_EQ(v.size(), 7u);
        // These pointers lead into ours.vectors, which must not change while the model is in use.
        sv.push_back(v.data());
    }
    double* coefficientRows[1] = {ours.coefficients.data()};
    double rho = std::strtod(ours.rho.c_str(), nullptr);
    // Borrows its arrays from `ours` and from locals, so it must never be handed to libsvm's free
    // functions. Fields not set below stay null or zero.
    svm_model model = {};
    model.param.svm_type = C_SVC;
    model.param.kernel_type = RBF;
    model.param.gamma = 0.5;
    model.nr_class = 2;
    model.l = ours.totalSv;
    model.SV = sv.data();
    model.sv_coef = coefficientRows;
    model.rho = &rho;
    model.label = ours.labels.data();
    model.nSV = ours.counts.data();

    const testenv::ProcessResult predicted = testenv::runProcess(
        {"svm-predict", dir + "/vectors", dir + "/reference", dir + "/predictions"}, {}, 120000);
    ASSERT_EQ(predicted.exitCode, 0) << predicted.err;
    std::istringstream theirs(testenv::readFile(dir + "/predictions"));
    int mismatches = 0;
    int count = 0;
    int positives = 0;
    for (std::string line; std::getline(theirs, line); ++count) {
        ASSERT_LT(count, record->problem.l);
        // svm-predict writes one label per line in input order, so the line number picks the
        // vector. The labels are 1 and -1, which doubles hold exactly, so != is a sound test.
        const double label = svm_predict(&model, record->problem.x[count]);
        positives += label > 0;
        if (label != std::strtod(line.c_str(), nullptr)) {
            ++mismatches;
        }
    }
    EXPECT_EQ(count, record->problem.l);
    EXPECT_EQ(mismatches, 0);
    // Both classes are predicted: the model is no constant answer.
    EXPECT_GT(positives, 0);
    EXPECT_LT(positives, count);
    EXPECT_EQ(sound_svm_free_problem(record), 0);
}

}  // namespace
