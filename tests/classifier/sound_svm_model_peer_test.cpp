#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/sound_svm_model.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

// The 8 kHz model saved with libsvm's own writer and evaluated by libsvm's python binding gives
// the decision values ours gives, for every support vector.
TEST(SoundModelPeer, PythonLibsvmAgreesOnEveryDecisionValue) {
    svm_model* model = sound_svm_model_8k();
    ASSERT_NE(model, nullptr);
    const std::string dir = testenv::makeTempDir("soundmodelpeer");
    const std::string modelPath = dir + "/model";
    const std::string dataPath = dir + "/vectors";
    ASSERT_EQ(svm_save_model(modelPath.c_str(), model), 0);

    std::vector<double> ours(static_cast<size_t>(model->l));
    {
        std::FILE* data = std::fopen(dataPath.c_str(), "w");
        ASSERT_NE(data, nullptr);
        for (int i = 0; i < model->l; ++i) {
            svm_predict_values(model, model->SV[i], &ours[i]);
            std::fprintf(data, "%d", i < model->nSV[0] ? 1 : -1);
            for (const svm_node* node = model->SV[i]; node->index != -1; ++node) {
                std::fprintf(data, " %d:%.17g", node->index, node->value);
            }
            std::fprintf(data, "\n");
        }
        ASSERT_EQ(std::fclose(data), 0);
    }

    const std::string script =
        "import sys\n"
        "from svmutil import svm_load_model, svm_predict, svm_read_problem\n"
        "m = svm_load_model(sys.argv[1])\n"
        "y, x = svm_read_problem(sys.argv[2])\n"
        "labels, accuracy, values = svm_predict(y, x, m, '-q')\n"
        "for v in values:\n"
        "    print(repr(v[0]))\n";
    const testenv::ProcessResult run =
        testenv::runProcess({"/usr/bin/python3", "-c", script, modelPath, dataPath});
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_LT(count, ours.size());
        const double theirs = std::strtod(line.c_str(), nullptr);
        // libsvm's model file keeps every value exactly (coefficients and rho to 17 digits, the
        // node values to the 8 they have), so only the arithmetic of the two sides may differ.
        EXPECT_NEAR(theirs, ours[count], 1e-9) << "vector " << count;
        ++count;
    }
    EXPECT_EQ(count, ours.size());

    std::free(model->sv_coef[0]);
    std::free(model->SV[0]);
    std::free(model->sv_coef);
    std::free(model->SV);
    std::free(model->rho);
    std::free(model->nSV);
    std::free(model->label);
    std::free(model);
}

}  // namespace
