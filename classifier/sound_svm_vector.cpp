#include "classifier/sound_svm_vector.h"

#include <cstdlib>

#include "classifier/sound_feature.h"

namespace classifier {

void makeNodeVector(const float* features, svm_node* nodes) {
    // Left to right, a later value takes over unless the running maximum is greater.
    float largest = features[0];
    for (int k = 1; k < kFeatureCount; ++k) {
        if (!(largest > features[k])) {
            largest = features[k];
        }
    }
    const float divisor = static_cast<float>(static_cast<double>(largest) + 1e-7);
    for (int k = 0; k < kFeatureCount; ++k) {
        nodes[k].index = k + 1;
        nodes[k].value = static_cast<double>(features[k] / divisor);
    }
    // The closing node's value is never read; it is set so that no vector holds stale memory.
    nodes[kFeatureCount].index = -1;
    nodes[kFeatureCount].value = 0.0;
}

}  // namespace classifier

int32_t sound_svm_make_node_vector(sound_svm_classifier* classifier) {
    if (classifier == nullptr || classifier->features == nullptr || classifier->nodes == nullptr) {
        return -1;
    }
    classifier::makeNodeVector(classifier->features, classifier->nodes);
    return 0;
}

void sound_svm_default_parameter(svm_parameter** slot) {
    if (slot == nullptr) {
        return;
    }
    auto* param = static_cast<svm_parameter*>(std::malloc(sizeof(svm_parameter)));
    *slot = param;
    if (param == nullptr) {
        return;
    }
    param->svm_type = C_SVC;
    param->kernel_type = RBF;
    param->degree = 3;
    param->gamma = 0.5;
    param->coef0 = 0;
    param->cache_size = 300;
    param->eps = 0.001;
    param->C = 1;
    param->nr_weight = 0;
    param->weight_label = nullptr;
    param->weight = nullptr;
    param->nu = 0.5;
    param->p = 0.1;
    param->shrinking = 1;
    param->probability = 0;
}
