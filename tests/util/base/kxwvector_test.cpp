/*
 * Runs the vector functions on int32, float and double elements and compares results with
 * hand-worked arithmetic. Inputs are written as doubles and converted to the element type under
 * test by one helper, while another reads elements back as doubles, so the same expectations serve
 * all three types. Each vector is held by a smart pointer that releases it at scope end, and the
 * functions under test receive the raw pointer. Refused calls are checked both by their -1 and by
 * outputs that keep their earlier values.
 */
#include "util/base/kxwvector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

struct VectorDeleter {
    void operator()(KXWVector* vector) const { KXWVectorRelease(vector); }
};
using Vector = std::unique_ptr<KXWVector, VectorDeleter>;

// The int32 branch truncates toward zero, so callers pass whole numbers for that type. A type
// outside the three makes the creation return null, and the default branch would then write
// through it.
Vector make(int32_t type, std::initializer_list<double> values) {
    Vector vector(KXWVectorCreate(static_cast<int32_t>(values.size()), type));
    int32_t i = 0;
    for (double value : values) {
        switch (type) {
            case KXW_VECTOR_INT32:
                static_cast<int32_t*>(vector->elements)[i++] = static_cast<int32_t>(value);
                break;
            case KXW_VECTOR_FLOAT:
                static_cast<float*>(vector->elements)[i++] = static_cast<float>(value);
                break;
            default:
                static_cast<double*>(vector->elements)[i++] = value;
                break;
        }
    }
    return vector;
}

// Widening int32 or float to double is exact, so callers can compare with EXPECT_EQ. The index is
// not checked against the length.
double at(const Vector& vector, int32_t i) {
    switch (vector->type) {
        case KXW_VECTOR_INT32:
            return static_cast<const int32_t*>(vector->elements)[i];
        case KXW_VECTOR_FLOAT:
            return static_cast<const float*>(vector->elements)[i];
        default:
            return static_cast<const double*>(vector->elements)[i];
    }
}

// Carries the element type as its parameter; the TEST_P bodies fetch it with GetParam().
class KxwVectorTypes : public testing::TestWithParam<int32_t> {};

// Creation gives zeroed elements of the type; bad lengths and types give null.
TEST(KxwVectorTest, CreateAndRefuse) {
    for (int32_t type : {KXW_VECTOR_INT32, KXW_VECTOR_FLOAT, KXW_VECTOR_DOUBLE}) {
        Vector vector(KXWVectorCreate(5, type));
        ASSERT_NE(vector, nullptr);
        EXPECT_EQ(vector->length, 5);
        EXPECT_EQ(vector->type, type);
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(at(vector, i), 0.0);
        }
    }
    EXPECT_EQ(KXWVectorCreate(0, KXW_VECTOR_FLOAT), nullptr);
    EXPECT_EQ(KXWVectorCreate(-2, KXW_VECTOR_FLOAT), nullptr);
    EXPECT_EQ(KXWVectorCreate(3, 3), nullptr);
    // unique_ptr skips its deleter when empty, so releasing null has to be tested by a direct
    // call.
    KXWVectorRelease(nullptr);
}

// Products, norm and differences agree with the arithmetic for every element type.
TEST_P(KxwVectorTypes, ProductsNormAndDifferences) {
    const int32_t type = GetParam();
    Vector a = make(type, {1, 2, 3});
    Vector b = make(type, {4, -5, 6});
    double result = 0;
    // 1*4 + 2*-5 + 3*6 = 12; the norm below comes from 16 + 25 + 36 = 77.
    ASSERT_EQ(KXWVectorDot(a.get(), b.get(), &result), 0);
    EXPECT_DOUBLE_EQ(result, 12.0);
    ASSERT_EQ(KXWVectorNorm(b.get(), &result), 0);
    EXPECT_DOUBLE_EQ(result, std::sqrt(77.0));
    ASSERT_EQ(KXWVectorSumAbsDiff(a.get(), b.get(), &result), 0);
    EXPECT_DOUBLE_EQ(result, 3 + 7 + 3);
    ASSERT_EQ(KXWVectorMaxAbsDiff(a.get(), b.get(), &result), 0);
    EXPECT_DOUBLE_EQ(result, 7.0);

    Vector cross = make(type, {0, 0, 0});
    ASSERT_EQ(KXWVectorCross3(a.get(), b.get(), cross.get()), 0);
    EXPECT_EQ(at(cross, 0), 2 * 6 - 3 * -5);
    EXPECT_EQ(at(cross, 1), 3 * 4 - 1 * 6);
    EXPECT_EQ(at(cross, 2), 1 * -5 - 2 * 4);
    // The output may be an input: every input is read before the first write.
    ASSERT_EQ(KXWVectorCross3(a.get(), b.get(), a.get()), 0);
    // Had 27 been stored in a[0] too early, the second element would be 3*4 - 27*6 = -150 instead
    // of 6.
    EXPECT_EQ(at(a, 0), 27);
    EXPECT_EQ(at(a, 1), 6);
    EXPECT_EQ(at(a, 2), -13);

    Vector p = make(type, {3, 4});
    Vector q = make(type, {-2, 5});
    ASSERT_EQ(KXWVectorCross2(p.get(), q.get(), &result), 0);
    EXPECT_DOUBLE_EQ(result, 3 * 5 - 4 * -2);
}

// Addition and scaling write element-wise; an int32 output rounds to the nearest integer and
// stays inside the int32 range.
TEST_P(KxwVectorTypes, AddAndScale) {
    const int32_t type = GetParam();
    Vector a = make(type, {1, -2, 30});
    Vector b = make(type, {10, 20, -30});
    ASSERT_EQ(KXWVectorAdd(a.get(), b.get(), a.get()), 0);
    EXPECT_EQ(at(a, 0), 11);
    EXPECT_EQ(at(a, 1), 18);
    EXPECT_EQ(at(a, 2), 0);
    // The output stays int32 whatever the input type, so each run covers a conversion to int32.
    // Scaling by 0.25 is exact in binary, which makes 2.5 and -7.5 true ties.
    Vector out = make(KXW_VECTOR_INT32, {0, 0, 0});
    ASSERT_EQ(KXWVectorScale(b.get(), 0.25, out.get()), 0);
    EXPECT_EQ(at(out, 0), 2);  // 2.5 rounds to even
    EXPECT_EQ(at(out, 1), 5);
    EXPECT_EQ(at(out, 2), -8);  // -7.5 rounds to even
    // 10 * 1e12 and -30 * 1e12 lie far outside int32, so each clamps to the limit of its own sign.
    ASSERT_EQ(KXWVectorScale(b.get(), 1e12, out.get()), 0);
    EXPECT_EQ(at(out, 0), INT32_MAX);
    EXPECT_EQ(at(out, 2), INT32_MIN);
}

// Without this instantiation the TEST_P bodies would not run; with it each runs once per element
// type.
INSTANTIATE_TEST_SUITE_P(AllTypes, KxwVectorTypes,
                         testing::Values(KXW_VECTOR_INT32, KXW_VECTOR_FLOAT, KXW_VECTOR_DOUBLE));

// Normalising gives a unit vector; a norm below 0.000001 and int32 vectors are refused with
// the elements untouched.
TEST(KxwVectorTest, Normalize) {
    Vector v = make(KXW_VECTOR_DOUBLE, {3, 0, -4});
    ASSERT_EQ(KXWVectorNormalize(v.get()), 0);
    EXPECT_DOUBLE_EQ(at(v, 0), 0.6);
    EXPECT_DOUBLE_EQ(at(v, 2), -0.8);
    // The norm 2e-6 is just above the limit, while 5e-7 below falls under it.
    Vector f = make(KXW_VECTOR_FLOAT, {0, 2e-6f});
    ASSERT_EQ(KXWVectorNormalize(f.get()), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(at(f, 1)), 1.0f);
    Vector tiny = make(KXW_VECTOR_FLOAT, {5e-7, 0});
    EXPECT_EQ(KXWVectorNormalize(tiny.get()), -1);
    EXPECT_FLOAT_EQ(static_cast<float>(at(tiny, 0)), 5e-7f);
    // The norm here is 5, so the refusal comes from the element type and not from the size.
    Vector ints = make(KXW_VECTOR_INT32, {3, 4});
    EXPECT_EQ(KXWVectorNormalize(ints.get()), -1);
    EXPECT_EQ(at(ints, 0), 3);
}

// Mismatched lengths, wrong cross-product lengths and null outputs are refused and write
// nothing.
TEST(KxwVectorTest, RefusesMismatchedArguments) {
    Vector two = make(KXW_VECTOR_DOUBLE, {1, 2});
    Vector three = make(KXW_VECTOR_DOUBLE, {1, 2, 3});
    Vector out = make(KXW_VECTOR_DOUBLE, {9, 9, 9});
    // 42 is a marker: it must survive all four refused calls before it is checked.
    double result = 42;
    EXPECT_EQ(KXWVectorDot(two.get(), three.get(), &result), -1);
    EXPECT_EQ(KXWVectorSumAbsDiff(two.get(), three.get(), &result), -1);
    EXPECT_EQ(KXWVectorMaxAbsDiff(two.get(), three.get(), &result), -1);
    EXPECT_EQ(KXWVectorCross2(three.get(), three.get(), &result), -1);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(KXWVectorCross3(two.get(), two.get(), out.get()), -1);
    // The inputs agree and only the output is too short; the next call refuses an output that is
    // too long.
    EXPECT_EQ(KXWVectorAdd(three.get(), three.get(), two.get()), -1);
    EXPECT_EQ(KXWVectorScale(two.get(), 2.0, out.get()), -1);
    EXPECT_EQ(at(out, 0), 9);
    EXPECT_EQ(KXWVectorNorm(nullptr, &result), -1);
    EXPECT_EQ(KXWVectorDot(three.get(), three.get(), nullptr), -1);
}

}  // namespace
