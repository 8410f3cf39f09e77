#pragma once

#include <libsvm/svm.h>

#include <cstdint>

// Writes a libsvm model as the source text that built-in models are compiled from: its type and
// kernel, kernel parameters, class count, support-vector count, rho, labels, probability
// constants, per-class counts, coefficients and support vectors. Numbers are written under a "C"
// locale of the calling thread only, so the text never depends on the process's locale and other
// threads keep formatting numbers under theirs.
//
// 0 when the whole text was written and the file closed; -1 when `path` cannot be opened (nothing
// is written), when the model is not one the text can describe (null, unknown type or kernel,
// missing rho, coefficients or support vectors), or when writing or closing fails.
int32_t sound_svm_save_model_as_c(const char* path, const svm_model* model);

namespace classifier {

// libsvm's names of its SVM types and of its kernels, in the order of their codes, each list
// closed by a null entry. libsvm keeps its own lists static, so these are copies; the model text
// names its type and kernel with them and the built-in models look their names up in them.
extern const char* const kSvmTypeNames[6];
extern const char* const kKernelTypeNames[6];

}  // namespace classifier
