#include "classifier/sound_svm_training.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_vector.h"
#include "classifier/sound_svm_writer.h"

namespace {

// Room for `count` items of `size` bytes, or null when the product overflows or malloc fails.
void* allocate(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    // malloc(0) may answer null; one byte keeps "null" meaning "failed".
    return std::malloc(count * size == 0 ? 1 : count * size);
}

// Nodes reserved per frame sample: the seven of the input vector, and one spare, as the frame
// form has always reserved.
constexpr size_t kNodesPerFrame = 8;

}  // namespace

int32_t sound_svm_problem_init(sound_svm_problem* record, int32_t d, int32_t n) {
    if (record == nullptr || d < 0 || n < 0) {
        return -1;
    }
    const size_t rowNodes = static_cast<size_t>(d) + 1;
    const size_t samples = static_cast<size_t>(n);
    // Sizes that cannot be had are refused before anything is allocated.
    if (samples != 0 && rowNodes > SIZE_MAX / sizeof(svm_node) / samples) {
        return -1;
    }
    svm_parameter* param = nullptr;
    sound_svm_default_parameter(&param);
    auto* y = static_cast<double*>(allocate(samples, sizeof(double)));
    auto* x = static_cast<svm_node**>(allocate(samples, sizeof(svm_node*)));
    auto* space = static_cast<svm_node*>(allocate(samples * rowNodes, sizeof(svm_node)));
    if (param == nullptr || y == nullptr || x == nullptr || space == nullptr) {
        std::free(param);
        std::free(y);
        std::free(x);
        std::free(space);
        return -1;
    }
    for (size_t i = 0; i < samples; ++i) {
        x[i] = space + i * rowNodes;
    }
    std::memset(record, 0, sizeof(*record));
    record->param = param;
    record->capacity = n;
    record->dimension = d;
    record->problem.l = 0;
    record->problem.y = y;
    record->problem.x = x;
    record->x_space = space;
    return 0;
}

int32_t sound_svm_problem_init_frames(sound_svm_problem* record) {
    if (record == nullptr) {
        return -1;
    }
    const int32_t frameCount = record->signal_length / classifier::kFrameLength - 1;
    if (frameCount <= 0) {
        return -1;
    }
    const size_t frames = static_cast<size_t>(frameCount);
    svm_parameter* param = nullptr;
    sound_svm_default_parameter(&param);
    auto* features = static_cast<float*>(allocate(classifier::kFeatureCount, sizeof(float)));
    auto* y = static_cast<double*>(allocate(frames + 1, sizeof(double)));
    // Cleared, so that a vector not yet added is a null pointer rather than stale memory.
    auto* x = static_cast<svm_node**>(std::calloc(frames + 1, sizeof(svm_node*)));
    auto* space = static_cast<svm_node*>(allocate(frames * kNodesPerFrame, sizeof(svm_node)));
    if (param == nullptr || features == nullptr || y == nullptr || x == nullptr ||
        space == nullptr) {
        std::free(param);
        std::free(features);
        std::free(y);
        std::free(x);
        std::free(space);
        return -1;
    }
    record->param = param;
    record->frame_length = classifier::kFrameLength;
    record->sample_count = 0;
    record->frame_count = frameCount;
    record->features = features;
    record->problem.l = frameCount;
    record->problem.y = y;
    record->problem.x = x;
    record->x_space = space;
    // The general form's bounds: this form takes no raw samples.
    record->capacity = 0;
    record->dimension = 0;
    return 0;
}

int32_t sound_svm_add_training_sample(sound_svm_problem* record) {
    if (record == nullptr || record->features == nullptr || record->x_space == nullptr ||
        record->sample_count < 0 || record->sample_count >= record->frame_count) {
        return -1;
    }
    const int32_t c = record->sample_count;
    record->problem.y[c] = c < classifier::kPositiveFrames ? 1.0 : -1.0;
    svm_node* nodes = record->x_space + static_cast<size_t>(c) * classifier::kVectorNodes;
    record->problem.x[c] = nodes;
    classifier::makeNodeVector(record->features, nodes);
    record->sample_count = c + 1;
    return 0;
}

int32_t sound_svm_add_raw_sample(sound_svm_problem* record, const float* values, int32_t label,
                                 int32_t count) {
    if (record == nullptr || record->problem.x == nullptr || count < 0 ||
        count > record->dimension || (values == nullptr && count != 0) || record->problem.l < 0 ||
        record->problem.l >= record->capacity) {
        return -1;
    }
    const int32_t i = record->problem.l;
    record->problem.y[i] = label == 1 ? 1.0 : -1.0;
    svm_node* nodes = record->problem.x[i];
    for (int32_t k = 0; k < count; ++k) {
        nodes[k].index = k + 1;
        nodes[k].value = static_cast<double>(values[k]);
    }
    nodes[count].index = -1;
    nodes[count].value = 0.0;
    record->problem.l = i + 1;
    return 0;
}

int32_t sound_svm_train_and_save(sound_svm_problem* record) {
    if (record == nullptr || record->param == nullptr || record->problem.l <= 0) {
        return -1;
    }
    // The frame form counts its samples in advance; training before all of them are in would
    // hand libsvm vectors that do not exist yet.
    if (record->features != nullptr && record->sample_count < record->frame_count) {
        return -1;
    }
    if (svm_check_parameter(&record->problem, record->param) != nullptr) {
        return -1;
    }
    svm_model* model = svm_train(&record->problem, record->param);
    if (model == nullptr) {
        return -1;
    }
    const int32_t result = sound_svm_save_model_as_c(classifier::kTrainedModelFile, model);
    // The model's support vectors point into the record's x_space, which libsvm's release leaves
    // alone for a trained model; the record frees them later.
    svm_free_and_destroy_model(&model);
    return result;
}

int32_t sound_svm_free_problem(sound_svm_problem* record) {
    if (record == nullptr) {
        return 0;
    }
    std::free(record->param);
    record->param = nullptr;
    if (record->features != nullptr) {
        std::free(record->features);
    }
    std::free(record->x_space);
    std::free(record->problem.x);
    std::free(record->problem.y);
    std::free(record);
    return 0;
}
