#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "classifier/sound_feature.h"
#include "classifier/sound_svm_vector.h"

namespace {

// A classifier record with its feature and node blocks, as the set-up leaves them.
struct ClassifierFixture {
    float features[classifier::kFeatureCount] = {};
    svm_node nodes[classifier::kVectorNodes] = {};
    sound_svm_classifier record = {};
    ClassifierFixture() {
        record.features = features;
        record.nodes = nodes;
    }
    void build(std::initializer_list<float> values) {
        int k = 0;
        for (float v : values) {
            features[k++] = v;
        }
        ASSERT_EQ(sound_svm_make_node_vector(&record), 0);
        for (int i = 0; i < classifier::kFeatureCount; ++i) {
            EXPECT_EQ(nodes[i].index, i + 1);
        }
        EXPECT_EQ(nodes[classifier::kFeatureCount].index, -1);
    }
};

// Features of 1.0 (a silent frame) become 1 / 1.0000001 in single precision: 0.99999988.
TEST(SoundSvmVector, SilentFrameVector) {
    ClassifierFixture f;
    const float zeros[classifier::kFrameLength] = {};
    ASSERT_EQ(sound_feature_frame(zeros, f.features), 0);
    ASSERT_EQ(sound_svm_make_node_vector(&f.record), 0);
    for (int i = 0; i < classifier::kFeatureCount; ++i) {
        EXPECT_EQ(f.nodes[i].index, i + 1);
        EXPECT_EQ(f.nodes[i].value, static_cast<double>(0.99999988f)) << i;
    }
    EXPECT_EQ(f.nodes[classifier::kFeatureCount].index, -1);
}

// From 2.0 on the 1e-7 vanishes in single precision, so the largest feature becomes exactly 1;
// two equal largest features both do. Below 2.0 the largest stays just under 1.
TEST(SoundSvmVector, LargestFeatureNormalisation) {
    ClassifierFixture f;
    f.build({1.0f, 2.0f, 1.5f, 1.0f, 1.25f, 1.0f});
    EXPECT_EQ(f.nodes[1].value, 1.0);
    EXPECT_EQ(f.nodes[0].value, 0.5);
    EXPECT_EQ(f.nodes[2].value, 0.75);

    f.build({3.0f, 1.0f, 700.0f, 2.0f, 700.0f, 1.0f});
    EXPECT_EQ(f.nodes[2].value, 1.0);
    EXPECT_EQ(f.nodes[4].value, 1.0);
    EXPECT_EQ(f.nodes[0].value, static_cast<double>(3.0f / 700.0f));

    f.build({1.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.5f});
    EXPECT_LT(f.nodes[0].value, 1.0);
    EXPECT_EQ(f.nodes[0].value, f.nodes[5].value);
    EXPECT_EQ(f.nodes[0].value, static_cast<double>(1.5f / static_cast<float>(1.5 + 1e-7)));
}

// Without its blocks the vector cannot be built.
TEST(SoundSvmVector, MissingBlocksRefused) {
    EXPECT_EQ(sound_svm_make_node_vector(nullptr), -1);
    ClassifierFixture f;
    f.record.nodes = nullptr;
    EXPECT_EQ(sound_svm_make_node_vector(&f.record), -1);
    f.record.nodes = f.nodes;
    f.record.features = nullptr;
    EXPECT_EQ(sound_svm_make_node_vector(&f.record), -1);
}

// The default parameter record holds the fifteen values training uses.
TEST(SoundSvmVector, DefaultParameterRecord) {
    svm_parameter* param = nullptr;
    sound_svm_default_parameter(&param);
    ASSERT_NE(param, nullptr);
    std::unique_ptr<svm_parameter, void (*)(void*)> owner(param, std::free);
    EXPECT_EQ(param->svm_type, C_SVC);
    EXPECT_EQ(param->svm_type, 0);
    EXPECT_EQ(param->kernel_type, RBF);
    EXPECT_EQ(param->kernel_type, 2);
    EXPECT_EQ(param->degree, 3);
    EXPECT_EQ(param->gamma, 0.5);
    EXPECT_EQ(param->coef0, 0.0);
    EXPECT_EQ(param->cache_size, 300.0);
    EXPECT_EQ(param->eps, 0.001);
    EXPECT_EQ(param->C, 1.0);
    EXPECT_EQ(param->nr_weight, 0);
    EXPECT_EQ(param->weight_label, nullptr);
    EXPECT_EQ(param->weight, nullptr);
    EXPECT_EQ(param->nu, 0.5);
    EXPECT_EQ(param->p, 0.1);
    EXPECT_EQ(param->shrinking, 1);
    EXPECT_EQ(param->probability, 0);
    sound_svm_default_parameter(nullptr);  // nowhere to store: nothing happens
}

}  // namespace
