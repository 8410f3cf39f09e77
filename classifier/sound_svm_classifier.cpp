/*
 * Sets up and releases the heap storage behind a sound classifier. Init fills a record whose
 * sample_rate the caller has already set, and on failure leaves whatever it obtained in place, so
 * the release must follow either outcome. The record itself must come from malloc, since the
 * release frees it too.
 */
#include "classifier/sound_svm_classifier.h"

#include <cstdlib>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_model.h"

int32_t sound_svm_classifier_init(sound_svm_classifier* classifier) {
    if (classifier == nullptr) {
        return -1;
    }
    sound_svm_default_parameter(&classifier->param);
    classifier->features =
        static_cast<float*>(std::malloc(classifier::kFeatureCount * sizeof(float)));
    classifier->nodes =
        static_cast<svm_node*>(std::malloc(classifier::kVectorNodes * sizeof(svm_node)));
    // Another rate leaves model as the caller had it, so it must arrive null for the result to be
    // -1.
    if (classifier->sample_rate == 8000) {
        classifier->model = sound_svm_model_8k();
        classifier->rate_factor = 10;
    } else if (classifier->sample_rate == 16000) {
        classifier->model = sound_svm_model_16k();
        classifier->rate_factor = 20;
    }
    classifier->counter = 0;
    if (classifier->param == nullptr || classifier->features == nullptr ||
        classifier->nodes == nullptr) {
        return -1;
    }
    return classifier->model != nullptr ? 0 : -1;
}

int32_t sound_svm_free_classifier(sound_svm_classifier* classifier) {
    if (classifier == nullptr) {
        return 0;
    }
    std::free(classifier->features);
    std::free(classifier->nodes);
    // The built-in models keep every coefficient in one row and every node in one block; libsvm's
    // own release would instead look at free_sv, which these models leave unset.
    if (svm_model* model = classifier->model; model != nullptr) {
        // Rows go before their tables, because entry 0 is read from the table.
        if (model->sv_coef != nullptr) {
            std::free(model->sv_coef[0]);
        }
        // Only SV[0] is a block start; SV[i] points 7 * i nodes into it.
        if (model->SV != nullptr) {
            std::free(model->SV[0]);
        }
        std::free(model->sv_coef);
        std::free(model->SV);
        std::free(model->rho);
        std::free(model->nSV);
        std::free(model->label);
        std::free(model);
    }
    std::free(classifier->param);
    std::free(classifier);
    return 0;
}
