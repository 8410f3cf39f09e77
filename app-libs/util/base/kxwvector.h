#pragma once

#include <cstdint>

// A small vector library: vectors of int32, float or double elements. Operations that mix
// element types compute in double; a result stored into an int32 vector is rounded to the
// nearest integer (halves to even) and held within the int32 range. Operations return 0, or -1
// for a null or unsuitable argument (lengths that do not match, a wrong length for a cross
// product); outputs are only written on success. Nothing here locks.

constexpr int32_t KXW_VECTOR_INT32 = 0;
constexpr int32_t KXW_VECTOR_FLOAT = 1;
constexpr int32_t KXW_VECTOR_DOUBLE = 2;

struct KXWVector {
    int32_t length;
    int32_t type;    // KXW_VECTOR_INT32, KXW_VECTOR_FLOAT or KXW_VECTOR_DOUBLE
    void* elements;  // length elements of the type
};

// A vector of `length` (1 or more) zero elements of the type; null for a bad length or type or
// when memory runs out. Free it with KXWVectorRelease.
KXWVector* KXWVectorCreate(int32_t length, int32_t type);
void KXWVectorRelease(KXWVector* vector);

// a.x * b.y - a.y * b.x of two 2-element vectors.
int KXWVectorCross2(const KXWVector* a, const KXWVector* b, double* result);
// The cross product of two 3-element vectors into a 3-element output (which may be a or b).
int KXWVectorCross3(const KXWVector* a, const KXWVector* b, KXWVector* output);
int KXWVectorDot(const KXWVector* a, const KXWVector* b, double* result);
// The Euclidean norm.
int KXWVectorNorm(const KXWVector* vector, double* result);
// Divides a float or double vector by its norm in place; -1 (nothing changes) when the norm is
// below 0.000001, and for an int32 vector, whose elements cannot hold a unit vector.
int KXWVectorNormalize(KXWVector* vector);
// The sum of |a[i] - b[i]|, and the largest |a[i] - b[i]|.
int KXWVectorSumAbsDiff(const KXWVector* a, const KXWVector* b, double* result);
int KXWVectorMaxAbsDiff(const KXWVector* a, const KXWVector* b, double* result);
// output[i] = a[i] + b[i]; the output may be a or b.
int KXWVectorAdd(const KXWVector* a, const KXWVector* b, KXWVector* output);
// output[i] = vector[i] * factor; the output may be the vector itself.
int KXWVectorScale(const KXWVector* vector, double factor, KXWVector* output);
