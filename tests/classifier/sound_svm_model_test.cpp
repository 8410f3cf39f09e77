/*
 * Holds the two built-in models, one for 8 kHz and one for 16 kHz, to the text they come from, to
 * libsvm's conventions and to their heap layout, and then runs them on signals. Most tests loop
 * over kRates, build a fresh model through the row's function pointer and give it back through
 * releaseModel, so no model passes from one test to the next. The allocation test instead
 * instantiates the builder with an allocator steered by global counters, which have to be reset
 * before each build. The last tests generate signals, turn frames of 80 samples into features and
 * compare labels, or compare two training runs.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_classifier.h"
#include "classifier/sound_svm_model.h"
#include "support/test_env.h"
#include "tools/soundmodels/sound_training_signal.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator queries (GCC ships the runtime but not clang's header for them).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
// Turns on the checks of block ownership and exact block size. In a build without it the tests
// still compare pointers and count allocations, but cannot tell whether a block was freed.
#define ZORVA_HAVE_ASAN 1
#endif

namespace {

// One row per sample rate. Tests put the rate into SCOPED_TRACE, so a failure inside a loop names
// the model it belongs to.
struct RateCase {
    int rate;
    int rateFactor;
    const char* text;  // the model text compiled into that rate's builder
    svm_model* (*build)();
    const classifier::SoundModelTables& (*tables)();
};

const RateCase kRates[] = {
    {8000, 10, "sound_svm_model_8k.txt", sound_svm_model_8k, classifier::soundModelTables8k},
    {16000, 20, "sound_svm_model_16k.txt", sound_svm_model_16k, classifier::soundModelTables16k},
};

// The text is read from the models directory at run time, while the builder carries its values
// compiled in, so a text changed without a rebuild shows up as a mismatch.
std::string modelText(const RateCase& rate) {
    return testenv::readFile(std::string(ZORVA_CLASSIFIER_MODELS_DIR) + "/" + rate.text);
}

// The value after "#define <name>" in a model text.
std::string defined(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string hash, key, value;
        // Splitting on white space accepts any number of blanks between the words, and a line of
        // fewer than three words is skipped. The first matching line wins; a name that is absent
        // gives an empty string, on which std::stoi in a caller would throw.
        if (words >> hash >> key >> value && hash == "#define" && key == name) {
            return value;
        }
    }
    return {};
}

// Frees what a builder returned, block by block, as the classifier's release does.
void releaseModel(svm_model* model) {
    // The two data blocks are reached through sv_coef[0] and SV[0], so they go before the pointer
    // arrays that hold their addresses, and the record itself goes last. The later SV entries
    // point into the block of SV[0] and must not be freed on their own.
    std::free(model->sv_coef[0]);
    std::free(model->SV[0]);
    std::free(model->sv_coef);
    std::free(model->SV);
    std::free(model->rho);
    std::free(model->nSV);
    std::free(model->label);
    std::free(model);
}

// The decision value libsvm computes for a vector: sum of coefficient times kernel, minus rho.
double decision(const svm_model* model, const svm_node* x) {
    // libsvm writes one value per pair of classes. Two classes make 2 * 1 / 2 = 1 pair, so a
    // single double is room enough.
    double value = 0.0;
    svm_predict_values(model, x, &value);
    return value;
}

TEST(SoundModel, RecordMatchesItsTextHeader) {
    for (const RateCase& rate : kRates) {
        SCOPED_TRACE(rate.rate);
        const std::string text = modelText(rate);
        ASSERT_FALSE(text.empty());
        svm_model* model = rate.build();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->param.svm_type, C_SVC);
        EXPECT_EQ(model->param.kernel_type, RBF);
        EXPECT_EQ(model->param.gamma, 0.5);
        EXPECT_EQ(defined(text, "SVM_TYPE"), "c_svc");
        EXPECT_EQ(defined(text, "KERNEL_TYPE"), "rbf");
        EXPECT_EQ(model->nr_class, 2);
        EXPECT_EQ(model->l, std::stoi(defined(text, "TOTAL_SV")));
        EXPECT_EQ(model->l, model->nSV[0] + model->nSV[1]);
        EXPECT_GT(model->nSV[0], 0);
        EXPECT_GT(model->nSV[1], 0);
        // The label order fixes the meaning of the sign: with 1 first, a positive decision value
        // stands for label 1 and a negative one for -1. The checks on coefficients and margins
        // further down rely on it.
        EXPECT_EQ(model->label[0], 1);
        EXPECT_EQ(model->label[1], -1);
        // Compared without tolerance: the model has to hold the very double that strtod makes of
        // the text's digits.
        EXPECT_EQ(model->rho[0], std::strtod(defined(text, "RHO").c_str(), nullptr));
        EXPECT_EQ(model->param.nr_weight, 0);
        EXPECT_EQ(model->param.weight_label, nullptr);
        EXPECT_EQ(model->param.weight, nullptr);
        EXPECT_EQ(model->probA, nullptr);
        EXPECT_EQ(model->probB, nullptr);
        EXPECT_EQ(model->sv_indices, nullptr);
        releaseModel(model);
    }
}

TEST(SoundModel, NamesAreLookedUpInLibsvmsOrder) {
    EXPECT_EQ(classifier::nameIndex(classifier::kSvmTypeNames, "c_svc"), C_SVC);
    EXPECT_EQ(classifier::nameIndex(classifier::kSvmTypeNames, "nu_svr"), NU_SVR);
    EXPECT_EQ(classifier::nameIndex(classifier::kKernelTypeNames, "rbf"), RBF);
    EXPECT_EQ(classifier::nameIndex(classifier::kKernelTypeNames, "precomputed"), PRECOMPUTED);
    // Neither a prefix nor a name with a trailing blank counts as a match; both give -1, which is
    // no valid libsvm type.
    EXPECT_EQ(classifier::nameIndex(classifier::kKernelTypeNames, "rb"), -1);
    EXPECT_EQ(classifier::nameIndex(classifier::kKernelTypeNames, "rbf "), -1);
}

TEST(SoundModel, EightSeparateBlocksWithTheStrideOfSevenNodes) {
    for (const RateCase& rate : kRates) {
        SCOPED_TRACE(rate.rate);
        svm_model* first = rate.build();
        svm_model* second = rate.build();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        const size_t l = static_cast<size_t>(first->l);
        for (svm_model* model : {first, second}) {
            for (size_t i = 0; i < l; ++i) {
                const svm_node* nodes = model->SV[i];
                // All vectors share one block, six features and a terminator apiece, so vector i
                // starts at node 7 * i; SV[3], for example, is node 21.
                ASSERT_EQ(nodes, model->SV[0] + 7 * i);
                for (int k = 0; k < 6; ++k) {
                    EXPECT_EQ(nodes[k].index, k + 1);
                }
                // libsvm walks a vector until it meets index -1. Without this node its kernel loop
                // would run on into the next vector.
                EXPECT_EQ(nodes[6].index, -1);
                EXPECT_EQ(nodes[6].value, 0.0);
            }
        }
        // The eight blocks of each model with the sizes they should have. A model of two classes
        // has one row of coefficients, hence a single pointer in sv_coef.
        const std::vector<std::pair<const void*, size_t>> blocks[2] = {
            {{first, sizeof(svm_model)}, {first->rho, sizeof(double)},
             {first->nSV, 2 * sizeof(int)}, {first->label, 2 * sizeof(int)},
             {first->sv_coef, sizeof(double*)}, {first->SV, l * sizeof(svm_node*)},
             {first->sv_coef[0], l * sizeof(double)}, {first->SV[0], 7 * l * sizeof(svm_node)}},
            {{second, sizeof(svm_model)}, {second->rho, sizeof(double)},
             {second->nSV, 2 * sizeof(int)}, {second->label, 2 * sizeof(int)},
             {second->sv_coef, sizeof(double*)}, {second->SV, l * sizeof(svm_node*)},
             {second->sv_coef[0], l * sizeof(double)},
             {second->SV[0], 7 * l * sizeof(svm_node)}}};
        // The set takes the starts of both models, so insertion fails when two fields, or the two
        // models, share a block. Two models of eight blocks must leave 16 entries.
        std::set<const void*> starts;
        for (const auto& model : blocks) {
            for (const auto& [start, size] : model) {
                EXPECT_TRUE(starts.insert(start).second) << "a block is shared";
#ifdef ZORVA_HAVE_ASAN
                // Each pointer starts a live heap block of exactly its size.
                EXPECT_EQ(__sanitizer_get_ownership(start), 1);
                EXPECT_EQ(__sanitizer_get_allocated_size(start), size);
#else
                (void)size;
#endif
            }
        }
        EXPECT_EQ(starts.size(), 16u);

        // Releasing one leaves the other whole.
        std::vector<double> decisions;
        for (size_t i = 0; i < l; i += 37) {
            decisions.push_back(decision(second, second->SV[i]));
        }
        releaseModel(first);
        size_t at = 0;
        for (size_t i = 0; i < l; i += 37) {
            // Exact equality is right here: the same arithmetic runs on memory that releasing the
            // first model must not have touched. The loop takes the same steps of 37 as the one
            // that filled the list, so `at` stays in line with i.
            EXPECT_EQ(decision(second, second->SV[i]), decisions[at++]);
        }
        releaseModel(second);
    }
}

TEST(SoundModel, TablesHoldWhatTrainingLeaves) {
    for (const RateCase& rate : kRates) {
        SCOPED_TRACE(rate.rate);
        svm_model* model = rate.build();
        ASSERT_NE(model, nullptr);
        const double* coefficients = model->sv_coef[0];
        double sum = 0.0;
        double compensation = 0.0;
        int freeVectors = 0;
        for (int i = 0; i < model->l; ++i) {
            const svm_node* x = model->SV[i];
            double largest = 0.0;
            int ones = 0;
            for (int k = 0; k < 6; ++k) {
                EXPECT_GT(x[k].value, 0.0);
                EXPECT_LE(x[k].value, 1.0);
                largest = std::max(largest, x[k].value);
                // A vector is scaled by its largest feature, which makes that one exactly 1.0.
                // Counting the ones also rules out a tie between two features.
                ones += x[k].value == 1.0 ? 1 : 0;
            }
            EXPECT_EQ(ones, 1) << "vector " << i;
            EXPECT_EQ(largest, 1.0) << "vector " << i;

            const double c = coefficients[i];
            // A coefficient is the multiplier times the label of its vector, and libsvm stores the
            // vectors class by class. The first nSV[0] coefficients are therefore positive and the
            // rest negative.
            EXPECT_EQ(c > 0.0, i < model->nSV[0]) << "vector " << i;
            EXPECT_LE(std::fabs(c), 1.0);
            // Neumaier's compensated sum: the plain sum of ~1000 values of magnitude 1 drifts.
            const double t = sum + c;
            // Recovers the low digits that the addition into t dropped, taken from whichever
            // operand is smaller. With sum = 1 and c = 1e-17, t is 1 and (1 - 1) + 1e-17 keeps
            // what was lost.
            compensation += std::fabs(sum) >= std::fabs(c) ? (sum - t) + c : (c - t) + sum;
            sum = t;
            // A coefficient of magnitude 1 sits at the cost bound, and its vector may lie inside
            // the margin or on the wrong side. Its decision value is not fixed, so it is left out
            // of the margin check.
            if (std::fabs(c) < 1.0) {
                // A free support vector lies on its margin: libsvm stops at a tolerance of 1e-3
                // and the text rounds what it stores.
                ++freeVectors;
                const double label = c > 0.0 ? 1.0 : -1.0;
                EXPECT_NEAR(decision(model, x), label, 1.1e-3) << "vector " << i;
            }
        }
        // The training problem requires multipliers times labels to add up to zero. A lost,
        // altered or wrongly signed coefficient would show here.
        EXPECT_NEAR(sum + compensation, 0.0, 1e-9);
        EXPECT_GT(freeVectors, 0);
        releaseModel(model);
    }
}

TEST(SoundClassifier, InitChoosesTheModelByRate) {
    struct Case {
        int rate;
        int result;
        int rateFactor;
        int vectors;  // 0: no model
    };
    const Case cases[] = {
        {8000, 0, 10, classifier::soundModelTables8k().totalSv},
        {16000, 0, 20, classifier::soundModelTables16k().totalSv},
        {44100, -1, 0, 0},
        {0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // Zeroed memory gives the pointers a defined start. The test never frees this record
        // itself; that is left to sound_svm_free_classifier.
        auto* classifier =
            static_cast<sound_svm_classifier*>(std::calloc(1, sizeof(sound_svm_classifier)));
        ASSERT_NE(classifier, nullptr);
        classifier->sample_rate = c.rate;
        // A value other than zero, so that the check after init proves the counter was reset and
        // did not just stay at zero.
        classifier->counter = 7;
        EXPECT_EQ(sound_svm_classifier_init(classifier), c.result);
        EXPECT_EQ(classifier->rate_factor, c.rateFactor);
        EXPECT_EQ(classifier->counter, 0);
        // The parameter, feature and node buffers are expected for a refused rate too. Init
        // returning -1 therefore still leaves blocks behind, and the release call is needed in
        // both cases.
        ASSERT_NE(classifier->param, nullptr);
        EXPECT_EQ(classifier->param->svm_type, C_SVC);
        EXPECT_NE(classifier->features, nullptr);
        EXPECT_NE(classifier->nodes, nullptr);
        if (c.vectors == 0) {
            EXPECT_EQ(classifier->model, nullptr);
        } else {
            ASSERT_NE(classifier->model, nullptr);
            EXPECT_EQ(classifier->model->l, c.vectors);
            // The classifier's own frame path feeds the model.
            std::vector<float> frame(80);
            for (int j = 0; j < 80; ++j) {
                // Two full periods of a sine over the 80 samples: at j = 10 the angle is a quarter
                // turn and the sample is 8000.
                frame[j] = static_cast<float>(8000.0 * std::sin(2.0 * M_PI * 2.0 * j / 80.0));
            }
            ASSERT_EQ(sound_feature_frame(frame.data(), classifier->features), 0);
            ASSERT_EQ(sound_svm_make_node_vector(classifier), 0);
            const double label = svm_predict(classifier->model, classifier->nodes);
            EXPECT_TRUE(label == 1.0 || label == -1.0);
        }
        // Under ASan and LSan a double free or a block left behind fails the test.
        EXPECT_EQ(sound_svm_free_classifier(classifier), 0);
    }
    EXPECT_EQ(sound_svm_classifier_init(nullptr), -1);
    EXPECT_EQ(sound_svm_free_classifier(nullptr), 0);
}

// An allocator that refuses its n-th call and counts what it handed out.
int gAllocations = 0;
// Counts from 1, so 0 refuses nothing.
int gFailAt = 0;
std::vector<void*> gHandedOut;

// The builder takes its allocator as a template argument, a plain function without room for state,
// hence the globals. A refused call is counted but not recorded in gHandedOut.
void* failingAllocate(size_t size) {
    ++gAllocations;
    if (gAllocations == gFailAt) {
        return nullptr;
    }
    void* block = std::malloc(size);
    gHandedOut.push_back(block);
    return block;
}

TEST(SoundModel, AFailedAllocationLeavesNothingBehind) {
    for (int failAt = 1; failAt <= 8; ++failAt) {
        SCOPED_TRACE(failAt);
        gAllocations = 0;
        gFailAt = failAt;
        gHandedOut.clear();
        svm_model* model =
            classifier::buildSoundModel<failingAllocate>(classifier::soundModelTables8k());
        EXPECT_EQ(model, nullptr);
        // The builder must stop at the refusal. With failAt = 3 it has made three calls and
        // received two blocks, and both of those must be freed again.
        EXPECT_EQ(gAllocations, failAt) << "the builder went on after a refusal";
        EXPECT_EQ(gHandedOut.size(), static_cast<size_t>(failAt - 1));
#ifdef ZORVA_HAVE_ASAN
        for (void* block : gHandedOut) {
            EXPECT_EQ(__sanitizer_get_ownership(block), 0) << "a block was not freed";
        }
#endif
    }
    // With no refusal the same builder must succeed in exactly eight calls. That also confirms
    // that the loop above, which ends at 8, refused each allocation once.
    gFailAt = 0;
    gAllocations = 0;
    gHandedOut.clear();
    svm_model* model =
        classifier::buildSoundModel<failingAllocate>(classifier::soundModelTables8k());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(gAllocations, 8);
    releaseModel(model);
}

TEST(SoundModel, BuildsOnASmallStack) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // Guards against a builder that copies its tables to the stack. About 1000 vectors of seven
    // 16-byte nodes would take 112,000 bytes, well over the 65,536 given here.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    auto body = [](void*) -> void* {
        svm_model* small = sound_svm_model_8k();
        svm_model* large = sound_svm_model_16k();
        const bool built = small != nullptr && large != nullptr;
        if (small != nullptr) {
            releaseModel(small);
        }
        if (large != nullptr) {
            releaseModel(large);
        }
        // The outcome travels back as the thread's return value, so the assertion runs on the
        // test's own thread after the join.
        return built ? reinterpret_cast<void*>(1) : nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, nullptr), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(result, reinterpret_cast<void*>(1));
}

// Frames of a fresh signal (another seed than training used) that the model puts in their own
// class, per class.
void expectFramesClassified(int rate, svm_model* model, uint64_t seed) {
    const std::vector<float> signal = soundmodels::trainingSignal(rate, seed);
    ASSERT_EQ(signal.size(), static_cast<size_t>(soundmodels::kSignalLength));
    int right[2] = {0, 0};
    int total[2] = {0, 0};
    float features[6];
    svm_node nodes[7];
    // The bound leaves out the last whole frame: a signal of 400 samples would give frames 0 to 3,
    // not 4.
    for (int frame = 0; (frame + 2) * 80 <= soundmodels::kSignalLength; ++frame) {
        // A frame belongs to the class of its first sample, so one that straddles the change from
        // tone to noise counts as tone.
        const int cls = frame * 80 < soundmodels::kToneSamples ? 0 : 1;
        sound_feature_frame(signal.data() + frame * 80, features);
        classifier::makeNodeVector(features, nodes);
        const double label = svm_predict(model, nodes);
        ++total[cls];
        right[cls] += label == (cls == 0 ? 1.0 : -1.0) ? 1 : 0;
    }
    // Integer division rounds the threshold down: of 15 frames, 135 / 10 = 13 must be right.
    EXPECT_GE(right[0], total[0] * 9 / 10) << right[0] << " of " << total[0] << " tone frames";
    EXPECT_GE(right[1], total[1] * 9 / 10) << right[1] << " of " << total[1] << " noise frames";
}

TEST(SoundModel, FreshSignalsFallIntoTheirClasses) {
    for (const RateCase& rate : kRates) {
        SCOPED_TRACE(rate.rate);
        svm_model* model = rate.build();
        ASSERT_NE(model, nullptr);
        expectFramesClassified(rate.rate, model, 0xf7e5bULL + rate.rate);
        releaseModel(model);
    }
}

TEST(SoundModelTraining, SignalsAndTextsAreReproducible) {
    const std::string dir = testenv::makeTempDir("soundtraining");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process, so the old one is kept and set again at
    // the end for tests that use relative paths.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const RateCase& rate : kRates) {
        SCOPED_TRACE(rate.rate);
        const uint64_t seed = rate.rate == 8000 ? soundmodels::kSeed8k : soundmodels::kSeed16k;
        std::vector<float> signals[2];
        std::string texts[2];
        for (int run = 0; run < 2; ++run) {
            signals[run] = soundmodels::trainingSignal(rate.rate, seed);
            const std::string path = dir + "/run" + std::to_string(run);
            ASSERT_EQ(soundmodels::trainSoundModel(signals[run], path), 0);
            texts[run] = testenv::readFile(path);
        }
        EXPECT_EQ(signals[0], signals[1]);
        ASSERT_FALSE(texts[0].empty());
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both model
        // texts.
        EXPECT_TRUE(texts[0] == texts[1]) << "two trainings wrote different texts";

        // No silent frame: every frame's largest feature is 2 or more, so each normalised vector
        // holds an exact 1.0.
        float features[6];
        float smallestLargest = 1e30f;
        for (int frame = 0; (frame + 1) * 80 <= soundmodels::kSignalLength; ++frame) {
            sound_feature_frame(signals[0].data() + frame * 80, features);
            // Takes the minimum over the frames of each frame's maximum: maxima of 5, 3 and 9 give
            // 3. This loop does include the last whole frame.
            smallestLargest = std::min(smallestLargest, *std::max_element(features, features + 6));
        }
        EXPECT_GE(smallestLargest, 2.0f);
    }
    // Refused input: an unsupported rate yields an empty signal, and a signal of two samples makes
    // training return -1.
    EXPECT_TRUE(soundmodels::trainingSignal(44100, 1).empty());
    EXPECT_EQ(soundmodels::trainSoundModel({1.0f, 2.0f}, dir + "/short"), -1);
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
