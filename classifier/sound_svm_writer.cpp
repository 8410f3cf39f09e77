/*
 * Turns a libsvm model into C text in two stages. A check first walks the model without writing,
 * because the printing code indexes names, rho, coefficients and support vectors with no tests of
 * its own. The save function then opens the file, puts the calling thread under the "C" locale,
 * prints, and gathers print and close errors at the end.
 */
#include "classifier/sound_svm_writer.h"

#include <locale.h>

#include <climits>
#include <cstdio>

namespace classifier {

// The extern declarations in the header give these constants external linkage; without that
// include, a const at namespace scope would be private to its own file.
const char* const kSvmTypeNames[6] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr",
                                      nullptr};
const char* const kKernelTypeNames[6] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed",
                                         nullptr};

}  // namespace classifier

namespace {

using classifier::kKernelTypeNames;
using classifier::kSvmTypeNames;

// Both counts leave out the closing null entry, so a code that passes the range check in
// describable can't select a null name for printing.
constexpr int kTypeCount = 5;
constexpr int kKernelCount = 5;

// Whether every block the text reads is there.
bool describable(const svm_model* model) {
    if (model == nullptr) {
        return false;
    }
    const svm_parameter& param = model->param;
    if (param.svm_type < 0 || param.svm_type >= kTypeCount || param.kernel_type < 0 ||
        param.kernel_type >= kKernelCount || model->nr_class < 0 || model->l < 0) {
        return false;
    }
    const long long k = model->nr_class;
    // There is one rho for each pair of classes: 3 classes need 3 values, 4 need 6. With 0 or 1
    // class there are no pairs, so a null rho is accepted.
    if (k * (k - 1) / 2 > 0 && model->rho == nullptr) {
        return false;
    }
    // Coefficients come in one row fewer than there are classes, so a model with a single class
    // may lack sv_coef.
    if (model->l > 0 && (model->SV == nullptr || (k > 1 && model->sv_coef == nullptr))) {
        return false;
    }
    for (int row = 0; row + 1 < model->nr_class && model->l > 0; ++row) {
        if (model->sv_coef[row] == nullptr) {
            return false;
        }
    }
    for (int i = 0; i < model->l; ++i) {
        if (model->SV[i] == nullptr) {
            return false;
        }
    }
    return true;
}

// The first node's value truncated toward zero, kept inside int.
int truncated(double value) {
    // The bounds lie one beyond int because the cast drops the fraction: -2147483648.5 still
    // becomes INT_MIN. The negated test also catches NaN, which gives 0. Casting a value outside
    // int would be undefined.
    if (!(value > static_cast<double>(INT_MIN) - 1.0)) {
        return value != value ? 0 : INT_MIN;
    }
    if (!(value < static_cast<double>(INT_MAX) + 1.0)) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

// Needs a model that describable accepted. Print results are ignored here; the caller asks ferror
// once at the end.
void writeText(std::FILE* file, const svm_model* model) {
    const svm_parameter& param = model->param;
    const int k = model->nr_class;
    const int l = model->l;
    const long long pairs = static_cast<long long>(k) * (k - 1) / 2;

    std::fprintf(file, "#include \"svm.h\"\n");
    std::fprintf(file, "#define SVM_TYPE %s\n", kSvmTypeNames[param.svm_type]);
    std::fprintf(file, "#define KERNEL_TYPE %s\n", kKernelTypeNames[param.kernel_type]);
    if (param.kernel_type == POLY) {
        std::fprintf(file, "#define DEGREE %d\n", param.degree);
    }
    if (param.kernel_type == POLY || param.kernel_type == RBF || param.kernel_type == SIGMOID) {
        std::fprintf(file, "#define GAMMA %g\n", param.gamma);
    }
    if (param.kernel_type == POLY || param.kernel_type == SIGMOID) {
        std::fprintf(file, "#define COEF0 %g\n", param.coef0);
    }
    std::fprintf(file, "#define NR_CLASS %d\n", k);
    std::fprintf(file, "#define TOTAL_SV %d\n", l);

    std::fprintf(file, "#define  RHO");
    for (long long i = 0; i < pairs; ++i) {
        std::fprintf(file, " %g", model->rho[i]);
    }
    std::fprintf(file, "\n");

    // Labels, probability constants and per-class counts are optional: a null array leaves out its
    // whole entry.
    if (model->label != nullptr) {
        std::fprintf(file, "int gLabel[] = {");
        for (int i = 0; i < k; ++i) {
            std::fprintf(file, " %d,", model->label[i]);
        }
        std::fprintf(file, "};\n");
    }
    if (model->probA != nullptr) {
        std::fprintf(file, "#define PROBA");
        for (long long i = 0; i < pairs; ++i) {
            std::fprintf(file, " %g", model->probA[i]);
        }
        std::fprintf(file, "\n");
    }
    if (model->probB != nullptr) {
        std::fprintf(file, "#define PROBB");
        for (long long i = 0; i < pairs; ++i) {
            std::fprintf(file, " %g", model->probB[i]);
        }
        std::fprintf(file, "\n");
    }
    if (model->nSV != nullptr) {
        std::fprintf(file, "int gNR_SV[] = {");
        for (int i = 0; i < k; ++i) {
            std::fprintf(file, " %d,", model->nSV[i]);
        }
        std::fprintf(file, "};\n");
    }

    // Support vector 0 stands alone on the first line, then ten a line.
    std::fprintf(file, "double sv_coef[]={\n");
    // Coefficients are grouped by support vector, not by row: with 3 classes the order is row 0
    // and row 1 of vector 0, then both rows of vector 1.
    for (int i = 0; i < l; ++i) {
        for (int row = 0; row + 1 < k; ++row) {
            std::fprintf(file, "%.16g, ", model->sv_coef[row][i]);
        }
        if (i % 10 == 0) {
            std::fprintf(file, "\n");
        }
    }
    std::fprintf(file, "};\n");

    std::fprintf(file, "svm_node xspace[]={\n");
    for (int i = 0; i < l; ++i) {
        const svm_node* node = model->SV[i];
        // With a precomputed kernel, libsvm keeps the sample's serial number in the first node's
        // value, so that number alone is written.
        if (param.kernel_type == PRECOMPUTED) {
            std::fprintf(file, "0:%d ", truncated(node->value));
        } else {
            // The walk has no length to go by; it relies on the closing node with index -1.
            for (; node->index != -1; ++node) {
                std::fprintf(file, "{%d,%.8g}, ", node->index, node->value);
            }
        }
        std::fprintf(file, "{-1,0},\n ");
    }
    std::fprintf(file, "};\n");
}

}  // namespace

int32_t sound_svm_save_model_as_c(const char* path, const svm_model* model) {
    if (path == nullptr || !describable(model)) {
        return -1;
    }
    // A "C" locale for this thread alone: switching the process's locale would change how every
    // other thread formats numbers while the text is written.
    locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) {
        return -1;
    }
    // Opened after the check and the locale, since mode "w" empties an existing file: a refused
    // model leaves the old file as it was.
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        freelocale(cLocale);
        return -1;
    }
    const locale_t previous = uselocale(cLocale);
    writeText(file, model);
    const bool writeFailed = std::ferror(file) != 0;
    // Closing flushes buffered text, so a full disk may show up only here. It is a separate
    // statement so that the file is closed even after a print error.
    const bool closeFailed = std::fclose(file) != 0;
    // The thread must leave the locale before it is freed; using a freed locale is undefined.
    uselocale(previous);
    freelocale(cLocale);
    return writeFailed || closeFailed ? -1 : 0;
}
