#pragma once

#include <libsvm/svm.h>

#include <cstdint>

// The classifier record, the input vector that the two-class models take, and the default
// parameter record that training shares.

// A sound classifier. The caller allocates it zero-filled with malloc and sets `sample_rate`;
// the classifier's set-up fills the rest, and its release frees everything with free.
struct sound_svm_classifier {
    int32_t sample_rate;   // audio sample rate in Hz; 8000 and 16000 have a built-in model
    int32_t rate_factor;   // 80-sample frames in 100 ms at that rate (10 or 20), set by set-up
    svm_parameter* param;  // owned: a default parameter record
    float* features;       // owned: the six features of the current frame
    svm_node* nodes;       // owned: seven nodes, the input vector built from `features`
    svm_model* model;      // owned: the built-in model for `sample_rate`, or null
    int32_t counter;       // set to 0 by set-up
};

namespace classifier {

// Nodes in one input vector: six features and the closing node.
constexpr int kVectorNodes = 7;

// The input vector of six features into seven nodes: indices 1 to 6 with each feature divided,
// in single precision, by the largest one plus 1e-7 (that sum rounded to single precision), then
// index -1 with value 0.
void makeNodeVector(const float* features, svm_node* nodes);

}  // namespace classifier

// Builds `nodes` from `features` of the classifier. 0, or -1 when the classifier, its features
// or its nodes are missing.
int32_t sound_svm_make_node_vector(sound_svm_classifier* classifier);

// Stores in *slot a new record (malloc) of the default training parameters: C-SVC, radial basis
// kernel, gamma 0.5, C 1, eps 0.001, 300 MB cache, shrinking, no probability, no class weights.
// *slot is null when the record cannot be allocated; nothing happens for a null slot.
void sound_svm_default_parameter(svm_parameter** slot);
