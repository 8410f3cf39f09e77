#pragma once

#include <libsvm/svm.h>

#include <cstdint>

// Training records: labelled samples gathered for libsvm's C-SVC, trained with the default
// parameters and written out as model text ("model9" in the current folder).
//
// Two forms. The frame form takes one sample per 80-sample frame of a training signal, labelled
// by position (the first 4325 frames +1, every later one -1). The general form takes samples of
// at most d values with a label each. Every operation either does all it says or, refused, writes
// nothing and returns -1; allocations are freed again when one of them fails.

// A training record, allocated by the caller with malloc and freed by sound_svm_free_problem.
struct sound_svm_problem {
    svm_parameter* param;   // owned: the default parameter record used for training
    int32_t capacity;       // general form: samples there is room for
    int32_t signal_length;  // frame form: training signal length in samples, set before init
    int32_t frame_length;   // frame form: 80
    int32_t frame_count;    // frame form: frame samples to train on
    int32_t sample_count;   // frame form: frame samples added so far
    float* features;        // frame form, owned: the six features of the frame about to be added
    svm_problem problem;    // the training set; `y` and `x` owned
    svm_node* x_space;      // owned: storage of every sample vector
    int32_t dimension;      // general form: most values a sample may have (d)
};

namespace classifier {

// Frames of the training signal that are class +1; every later frame is class -1.
constexpr int32_t kPositiveFrames = 4325;

// The file that sound_svm_train_and_save writes, in the current folder.
constexpr const char* kTrainedModelFile = "model9";

}  // namespace classifier

// General form for n samples of at most d values: clears the record and allocates its storage.
// 0, or -1 for a negative d or n, sizes that overflow, or a failed allocation.
int32_t sound_svm_problem_init(sound_svm_problem* record, int32_t d, int32_t n);

// Frame form for `signal_length` samples: signal_length / 80 - 1 frames (the last whole frame is
// not used). The general-form fields `capacity` and `dimension` are set to 0. 0, or -1 for a
// signal shorter than 160 samples or a failed allocation.
int32_t sound_svm_problem_init_frames(sound_svm_problem* record);

// Frame form: adds the frame whose six features are in `features` as the input vector of the
// classifier. 0, or -1 once `frame_count` samples have been added or in the general form.
int32_t sound_svm_add_training_sample(sound_svm_problem* record);

// General form: adds `count` values (not normalised) as a sample of class +1 when `label` is 1,
// else -1. 0, or -1 when the record is full, count is negative or above d, or values is null while
// count is not 0.
int32_t sound_svm_add_raw_sample(sound_svm_problem* record, const float* values, int32_t label,
                                 int32_t count);

// Trains with the record's parameters and writes the model as text to "model9" in the current
// folder; the model is freed afterwards. The writer's result: 0, or -1 when the file cannot be
// written. Also -1 when the frame form does not yet hold all `frame_count` samples.
int32_t sound_svm_train_and_save(sound_svm_problem* record);

// Frees the parameters, features, vectors, labels and the record itself. 0 (also for null).
int32_t sound_svm_free_problem(sound_svm_problem* record);
