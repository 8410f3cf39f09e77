#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "classifier/sound_svm_writer.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

// A two-class model whose every number has a fraction, so that any comma shows.
struct FractionModel {
    std::vector<std::vector<svm_node>> vectors;
    std::vector<svm_node*> sv;
    std::vector<double> coefficients;
    double* coefficientRows[1];
    double rho[1] = {2.47665};
    double probA[1] = {-0.5};
    double probB[1] = {0.25};
    int label[2] = {1, -1};
    int nSV[2];
    svm_model model = {};

    explicit FractionModel(int l) {
        for (int i = 0; i < l; ++i) {
            vectors.push_back({{1, 0.5 + i * 1e-3}, {2, 1.0 / (i + 3)}, {-1, 0.0}});
            coefficients.push_back((i % 2 ? -1.0 : 1.0) * (0.25 + i * 1e-4));
        }
        for (auto& v : vectors) {
            sv.push_back(v.data());
        }
        coefficientRows[0] = coefficients.data();
        nSV[0] = l / 2;
        nSV[1] = l - l / 2;
        model.param.svm_type = C_SVC;
        model.param.kernel_type = SIGMOID;
        model.param.gamma = 0.5;
        model.param.coef0 = 1.5;
        model.nr_class = 2;
        model.l = l;
        model.SV = sv.data();
        model.sv_coef = coefficientRows;
        model.rho = rho;
        model.probA = probA;
        model.probB = probB;
        model.label = label;
        model.nSV = nSV;
    }
};

std::string format(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Under a German locale set for the whole process the text is the one written under "C", while
// a second thread that formats numbers all along keeps its decimal comma: the writer's "C"
// locale belongs to its own thread only.
TEST(SoundSvmWriterLocale, GermanProcessLocale) {
    FractionModel fractions(300);
    const std::string dir = testenv::makeTempDir("locale");
    const std::string cPath = dir + "/c_model";
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    ASSERT_EQ(sound_svm_save_model_as_c(cPath.c_str(), &fractions.model), 0);
    const std::string cText = testenv::readFile(cPath);
    ASSERT_NE(cText.find("#define  RHO 2.47665\n"), std::string::npos);

    // A fresh system has no compiled German locale: build one from the definitions of the
    // locales package into a folder of the test's own.
    const std::string localeDir = testenv::makeTempDir("locpath");
    const testenv::ProcessResult built = testenv::runProcess(
        {"localedef", "-i", "de_DE", "-f", "UTF-8", localeDir + "/de_DE.UTF-8"}, {}, 120000);
    ASSERT_TRUE(built.started) << "localedef is missing";
    ASSERT_EQ(setenv("LOCPATH", localeDir.c_str(), 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "localedef: " << built.exitCode << " " << built.err;
    ASSERT_EQ(format(0.5), "0,5");

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int> wrongFormats{0};
    std::atomic<long> formats{0};
    std::thread formatter([&] {
        started = true;
        while (!done) {
            if (format(1.25) != "1,25") {
                ++wrongFormats;
            }
            ++formats;
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 20; ++round) {
        const std::string path = dir + "/de_model_" + std::to_string(round);
        ASSERT_EQ(sound_svm_save_model_as_c(path.c_str(), &fractions.model), 0);
        EXPECT_EQ(testenv::readFile(path), cText) << round;
        // This thread's own locale is back once the text is written.
        EXPECT_EQ(format(0.5), "0,5");
    }
    // A refused path leaves the locale as it was too.
    EXPECT_EQ(sound_svm_save_model_as_c((dir + "/no/such").c_str(), &fractions.model), -1);
    EXPECT_EQ(format(0.5), "0,5");
    done = true;
    formatter.join();
    EXPECT_GT(formats.load(), 0);
    EXPECT_EQ(wrongFormats.load(), 0);
    EXPECT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    unsetenv("LOCPATH");
}

}  // namespace
