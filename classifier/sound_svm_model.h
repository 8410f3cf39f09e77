#pragma once

#include <libsvm/svm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "classifier/sound_svm_vector.h"
#include "classifier/sound_svm_writer.h"

// The built-in sound models: each call builds a new libsvm model record for 8000 Hz or 16000 Hz
// audio from tables compiled into the program. The model is eight separate malloc blocks (the
// record, rho, nSV, label, the row table of the coefficients, the support-vector table, the
// coefficient row and the node block), which the classifier's release frees one by one; the
// coefficient row and the node block are reached through entry 0 of `sv_coef` and of `SV`.
// Null when memory runs out (nothing is left allocated then).
svm_model* sound_svm_model_8k();
svm_model* sound_svm_model_16k();

namespace classifier {

// What a model text declares, as the builder reads it.
struct SoundModelTables {
    const char* svmType;     // the type's name, e.g. "c_svc"
    const char* kernelType;  // the kernel's name, e.g. "rbf"
    double gamma;
    int nrClass;             // 2: the builder makes one coefficient row and one rho
    int totalSv;             // l
    double rho;
    const int* labels;       // nrClass entries
    const int* counts;       // nrClass entries, support vectors per class
    const double* coefficients;  // totalSv entries
    const svm_node* nodes;       // 7 * totalSv nodes, seven per support vector
};

const SoundModelTables& soundModelTables8k();
const SoundModelTables& soundModelTables16k();

// The position of `name` in a null-closed list of names, compared byte by byte, the first match
// winning; -1 when it is not there.
inline int nameIndex(const char* const* names, const char* name) {
    for (int i = 0; names[i] != nullptr; ++i) {
        if (std::strcmp(names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

inline void* heapAllocate(std::size_t size) {
    return std::malloc(size);
}

// Builds a model record from the tables in eight blocks taken from Allocate, which must hand out
// blocks that free() releases. Both rates use it: the steps do not depend on the tables.
template <void* (*Allocate)(std::size_t)>
svm_model* buildSoundModel(const SoundModelTables& tables) {
    const std::size_t l = static_cast<std::size_t>(tables.totalSv);
    auto* model = static_cast<svm_model*>(Allocate(sizeof(svm_model)));
    if (model == nullptr) {
        return nullptr;
    }
    model->rho = nullptr;
    model->probA = nullptr;
    model->probB = nullptr;
    model->sv_indices = nullptr;
    model->label = nullptr;
    model->nSV = nullptr;
    model->sv_coef = nullptr;
    model->SV = nullptr;
    model->param.nr_weight = 0;
    model->param.weight_label = nullptr;
    model->param.weight = nullptr;
    model->param.svm_type = nameIndex(kSvmTypeNames, tables.svmType);
    model->param.kernel_type = nameIndex(kKernelTypeNames, tables.kernelType);
    model->param.gamma = tables.gamma;
    model->nr_class = tables.nrClass;
    model->l = tables.totalSv;

    double* coefficients = nullptr;
    svm_node* nodes = nullptr;
    auto fail = [&]() -> svm_model* {
        std::free(nodes);
        std::free(coefficients);
        std::free(model->SV);
        std::free(model->sv_coef);
        std::free(model->label);
        std::free(model->nSV);
        std::free(model->rho);
        std::free(model);
        return nullptr;
    };

    model->rho = static_cast<double*>(Allocate(sizeof(double)));
    if (model->rho == nullptr) {
        return fail();
    }
    model->rho[0] = tables.rho;

    model->nSV = static_cast<int*>(Allocate(2 * sizeof(int)));
    if (model->nSV == nullptr) {
        return fail();
    }
    model->label = static_cast<int*>(Allocate(2 * sizeof(int)));
    if (model->label == nullptr) {
        return fail();
    }
    model->nSV[0] = tables.counts[0];
    model->label[0] = tables.labels[0];
    model->nSV[1] = tables.counts[1];
    model->label[1] = tables.labels[1];

    model->sv_coef = static_cast<double**>(Allocate(sizeof(double*)));
    if (model->sv_coef == nullptr) {
        return fail();
    }
    model->SV = static_cast<svm_node**>(Allocate(l * sizeof(svm_node*)));
    if (model->SV == nullptr) {
        return fail();
    }
    coefficients = static_cast<double*>(Allocate(l * sizeof(double)));
    if (coefficients == nullptr) {
        return fail();
    }
    nodes = static_cast<svm_node*>(Allocate(kVectorNodes * l * sizeof(svm_node)));
    if (nodes == nullptr) {
        return fail();
    }

    std::memcpy(coefficients, tables.coefficients, l * sizeof(double));
    std::memcpy(nodes, tables.nodes, kVectorNodes * l * sizeof(svm_node));
    model->sv_coef[0] = coefficients;
    for (std::size_t i = 0; i < l; ++i) {
        model->SV[i] = nodes + kVectorNodes * i;
    }
    return model;
}

}  // namespace classifier
