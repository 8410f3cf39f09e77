#pragma once

#include <cstdint>

#include "classifier/sound_svm_vector.h"

// Set-up and release of a sound classifier.
//
// Set-up gives the classifier a default parameter record, blocks for the six features and the
// seven input nodes, and the built-in model of its sample rate (8000 Hz: the 8 kHz model with
// rate_factor 10; 16000 Hz: the 16 kHz model with rate_factor 20). 0 when a model is held; -1
// for a null classifier, for any other rate (the blocks exist all the same and the release frees
// them) or when memory ran out.
int32_t sound_svm_classifier_init(sound_svm_classifier* classifier);

// Frees the features, the nodes, the model's eight blocks, the parameter record and the
// classifier itself, each with free. 0 (also for null).
int32_t sound_svm_free_classifier(sound_svm_classifier* classifier);
