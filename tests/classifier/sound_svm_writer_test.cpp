#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "classifier/sound_svm_writer.h"
#include "support/test_env.h"

namespace {

// A model put together by hand, owning its blocks; the pointers of `model` point into them.
struct HandModel {
    svm_model model = {};
    std::vector<std::vector<svm_node>> vectors;
    std::vector<svm_node*> sv;
    std::vector<std::vector<double>> coefficientRows;
    std::vector<double*> svCoef;
    std::vector<double> rho, probA, probB;
    std::vector<int> label, nSV;

    HandModel(int svmType, int kernelType, int classes) {
        model.param.svm_type = svmType;
        model.param.kernel_type = kernelType;
        model.nr_class = classes;
        coefficientRows.resize(classes > 1 ? classes - 1 : 0);
    }
    void addVector(std::vector<svm_node> nodes, std::vector<double> coefficients) {
        nodes.push_back({-1, 0.0});
        vectors.push_back(nodes);
        for (size_t row = 0; row < coefficientRows.size(); ++row) {
            coefficientRows[row].push_back(coefficients.at(row));
        }
    }
    // Points the model at the blocks; empty lists stay null, as a model without them has.
    const svm_model* finish() {
        sv.clear();
        for (auto& v : vectors) {
            sv.push_back(v.data());
        }
        svCoef.clear();
        for (auto& row : coefficientRows) {
            svCoef.push_back(row.data());
        }
        model.l = static_cast<int>(vectors.size());
        model.SV = sv.data();
        model.sv_coef = svCoef.data();
        model.rho = rho.data();
        model.probA = probA.empty() ? nullptr : probA.data();
        model.probB = probB.empty() ? nullptr : probB.data();
        model.label = label.empty() ? nullptr : label.data();
        model.nSV = nSV.empty() ? nullptr : nSV.data();
        return &model;
    }
};

// The two-class radial-basis model of the golden files: support vector i has the nodes
// {1, i/8} and {2, 1/3} (and a third, 1e-5, on vector 0), coefficient (i+1)/8, positive for
// the first six vectors, and 1/3 for vector 1.
HandModel rbfModel(int l) {
    HandModel m(C_SVC, RBF, 2);
    m.model.param.gamma = 0.5;
    m.model.param.degree = 3;    // not written for this kernel
    m.model.param.coef0 = 0.75;  // nor this
    m.rho = {-0.1234567};
    m.label = {1, -1};
    m.nSV = {6, l - 6};
    for (int i = 0; i < l; ++i) {
        std::vector<svm_node> nodes = {{1, i / 8.0}, {2, 1.0 / 3.0}};
        if (i == 0) {
            nodes.push_back({3, 1e-5});
        }
        const double coefficient = i == 1 ? 1.0 / 3.0 : (i < 6 ? 1 : -1) * (i + 1) / 8.0;
        m.addVector(nodes, {coefficient});
    }
    return m;
}

std::string written(const svm_model* model, const std::string& name) {
    const std::string path = testenv::makeTempDir("writer") + "/" + name;
    EXPECT_EQ(sound_svm_save_model_as_c(path.c_str(), model), 0) << name;
    return testenv::readFile(path);
}

std::string golden(const std::string& name) {
    return testenv::readFile(std::string(ZORVA_CLASSIFIER_GOLDEN_DIR) + "/" + name);
}

// Each hand-built model is written exactly as its golden text: the coefficient lines (vector 0
// alone, then ten a line, "};" on its own line after eleven vectors and straight after the
// values for twelve), the two blanks of "#define  RHO", the trailing commas of the label and
// count lines, kernel parameters only for the kernels that use them, the probability lines only
// with their blocks, and the precomputed entries truncated toward zero.
TEST(SoundSvmWriter, GoldenTexts) {
    HandModel rbf11 = rbfModel(11);
    HandModel rbf12 = rbfModel(12);

    // Polynomial, without labels and counts, with both probability blocks.
    HandModel poly(C_SVC, POLY, 2);
    poly.model.param.degree = 3;
    poly.model.param.gamma = 0.25;
    poly.model.param.coef0 = 1.5;
    poly.rho = {0.5};
    poly.probA = {0.5};
    poly.probB = {-2.0};
    poly.addVector({{1, 2.0}}, {1.0});

    // Sigmoid with three classes: three rho values and two coefficients a vector.
    HandModel sigmoid(NU_SVC, SIGMOID, 3);
    sigmoid.model.param.gamma = 0.125;
    sigmoid.model.param.coef0 = -1.0;
    sigmoid.rho = {0.1, 0.2, 0.3};
    sigmoid.label = {1, 2, 3};
    sigmoid.nSV = {1, 1, 1};
    sigmoid.addVector({{1, 0.5}, {4, 0.25}}, {1.0, 0.5});
    sigmoid.addVector({{2, -0.5}}, {-1.0, 0.25});
    sigmoid.addVector({}, {0.0, -0.75});

    // Linear regression: no kernel parameters, no labels, no counts.
    HandModel linear(EPSILON_SVR, LINEAR, 2);
    linear.model.param.gamma = 0.5;
    linear.model.param.coef0 = 2.0;
    linear.rho = {1e-20};
    linear.addVector({{1, 123456789.0}}, {0.1});
    linear.addVector({{1, -0.000123456789}}, {-0.1});

    // Precomputed: the first node of each vector is its serial number, truncated toward zero.
    HandModel precomputed(C_SVC, PRECOMPUTED, 2);
    precomputed.rho = {0.0};
    precomputed.label = {1, -1};
    precomputed.nSV = {1, 1};
    precomputed.addVector({{0, 2.9}, {1, 0.5}}, {1.0});
    precomputed.addVector({{0, -2.9}}, {-1.0});

    const struct {
        const char* name;
        HandModel* model;
    } cases[] = {
        {"rbf_l11.txt", &rbf11},     {"rbf_l12.txt", &rbf12},
        {"polynomial.txt", &poly},   {"sigmoid_three_classes.txt", &sigmoid},
        {"linear_svr.txt", &linear}, {"precomputed.txt", &precomputed},
    };
    for (const auto& c : cases) {
        const std::string expected = golden(c.name);
        ASSERT_FALSE(expected.empty()) << c.name;
        EXPECT_EQ(written(c.model->finish(), c.name), expected) << c.name;
    }
}

// A file that cannot be opened, or whose writes fail, gives -1; so does a model the text cannot
// describe, and then no file is created.
TEST(SoundSvmWriter, Failures) {
    HandModel m = rbfModel(11);
    const svm_model* model = m.finish();
    const std::string dir = testenv::makeTempDir("fail");
    EXPECT_EQ(sound_svm_save_model_as_c((dir + "/missing/model").c_str(), model), -1);
    EXPECT_EQ(sound_svm_save_model_as_c(dir.c_str(), model), -1);
    EXPECT_EQ(sound_svm_save_model_as_c("/dev/full", model), -1);
    EXPECT_EQ(sound_svm_save_model_as_c(nullptr, model), -1);

    const std::string path = dir + "/bad";
    EXPECT_EQ(sound_svm_save_model_as_c(path.c_str(), nullptr), -1);
    const struct {
        const char* name;
        void (*spoil)(svm_model&);
    } spoiled[] = {
        {"unknown type", [](svm_model& x) { x.param.svm_type = 5; }},
        {"unknown kernel", [](svm_model& x) { x.param.kernel_type = -1; }},
        {"no rho", [](svm_model& x) { x.rho = nullptr; }},
        {"no coefficients", [](svm_model& x) { x.sv_coef = nullptr; }},
        {"no support vectors", [](svm_model& x) { x.SV = nullptr; }},
    };
    for (const auto& s : spoiled) {
        svm_model copy = *model;
        s.spoil(copy);
        EXPECT_EQ(sound_svm_save_model_as_c(path.c_str(), &copy), -1) << s.name;
        struct stat info;
        EXPECT_NE(stat(path.c_str(), &info), 0) << s.name;
    }
}

}  // namespace
