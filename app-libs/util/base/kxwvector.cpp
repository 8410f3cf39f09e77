/*
 * Implements the vector operations over one untyped element buffer. Each operation first checks
 * its arguments through valid or sameLength, because get and set trust the type tag and the index
 * they receive. Elements are then read with get, which widens them to double, and stored with set,
 * which converts back to the output's own type. Scalar results are accumulated in a local and
 * written to the caller's double at the end.
 */
#include "util/base/kxwvector.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kMinNorm = 0.000001;

// The type range check matters because get and set treat any tag other than int32 and float as
// double, so an unknown tag would be read with the wrong element width.
bool valid(const KXWVector* vector) {
    return vector != nullptr && vector->elements != nullptr && vector->length > 0 &&
           vector->type >= KXW_VECTOR_INT32 && vector->type <= KXW_VECTOR_DOUBLE;
}

bool sameLength(const KXWVector* a, const KXWVector* b) {
    return valid(a) && valid(b) && a->length == b->length;
}

// The conversion to double is exact for all three types, so mixed-type operations lose nothing on
// reading.
double get(const KXWVector* vector, int32_t i) {
    switch (vector->type) {
        case KXW_VECTOR_INT32:
            return static_cast<const int32_t*>(vector->elements)[i];
        case KXW_VECTOR_FLOAT:
            return static_cast<const float*>(vector->elements)[i];
        default:
            return static_cast<const double*>(vector->elements)[i];
    }
}

// Float storage narrows the value, and int32 storage rounds with nearbyint: under the default
// rounding mode 2.5 becomes 2 and 3.5 becomes 4.
void set(KXWVector* vector, int32_t i, double value) {
    switch (vector->type) {
        case KXW_VECTOR_INT32: {
            // Out-of-range conversions to int are undefined; hold the value inside the range.
            double rounded = std::nearbyint(value);
            // NaN has to be replaced before the clamp: fmin and fmax return the other operand when
            // one is NaN, so it would otherwise come out as INT32_MAX.
            if (std::isnan(rounded)) {
                rounded = 0;
            }
            // Both limits are exact in double, so the cast below stays in range; 3000000000 is
            // stored as 2147483647.
            rounded = std::fmax(static_cast<double>(INT32_MIN),
                                std::fmin(static_cast<double>(INT32_MAX), rounded));
            static_cast<int32_t*>(vector->elements)[i] = static_cast<int32_t>(rounded);
            break;
        }
        case KXW_VECTOR_FLOAT:
            static_cast<float*>(vector->elements)[i] = static_cast<float>(value);
            break;
        default:
            static_cast<double*>(vector->elements)[i] = value;
            break;
    }
}

size_t elementSize(int32_t type) {
    return type == KXW_VECTOR_DOUBLE ? sizeof(double) : 4;
}

}  // namespace

KXWVector* KXWVectorCreate(int32_t length, int32_t type) {
    if (length <= 0 || type < KXW_VECTOR_INT32 || type > KXW_VECTOR_DOUBLE) {
        return nullptr;
    }
    auto* vector = static_cast<KXWVector*>(std::calloc(1, sizeof(KXWVector)));
    if (vector == nullptr) {
        return nullptr;
    }
    vector->elements = std::calloc(static_cast<size_t>(length), elementSize(type));
    // The struct is already allocated here, so it is released before failing.
    if (vector->elements == nullptr) {
        std::free(vector);
        return nullptr;
    }
    vector->length = length;
    vector->type = type;
    return vector;
}

void KXWVectorRelease(KXWVector* vector) {
    if (vector != nullptr) {
        std::free(vector->elements);
        std::free(vector);
    }
}

// For a = (1, 2) and b = (3, 4) the result is 1 * 4 - 2 * 3 = -2.
int KXWVectorCross2(const KXWVector* a, const KXWVector* b, double* result) {
    if (!sameLength(a, b) || a->length != 2 || result == nullptr) {
        return -1;
    }
    *result = get(a, 0) * get(b, 1) - get(a, 1) * get(b, 0);
    return 0;
}

int KXWVectorCross3(const KXWVector* a, const KXWVector* b, KXWVector* output) {
    if (!sameLength(a, b) || a->length != 3 || !valid(output) || output->length != 3) {
        return -1;
    }
    // Read everything first: the output may be one of the inputs.
    const double ax = get(a, 0), ay = get(a, 1), az = get(a, 2);
    const double bx = get(b, 0), by = get(b, 1), bz = get(b, 2);
    set(output, 0, ay * bz - az * by);
    set(output, 1, az * bx - ax * bz);
    set(output, 2, ax * by - ay * bx);
    return 0;
}

int KXWVectorDot(const KXWVector* a, const KXWVector* b, double* result) {
    if (!sameLength(a, b) || result == nullptr) {
        return -1;
    }
    double sum = 0;
    for (int32_t i = 0; i < a->length; ++i) {
        sum += get(a, i) * get(b, i);
    }
    *result = sum;
    return 0;
}

int KXWVectorNorm(const KXWVector* vector, double* result) {
    if (!valid(vector) || result == nullptr) {
        return -1;
    }
    double sum = 0;
    for (int32_t i = 0; i < vector->length; ++i) {
        sum += get(vector, i) * get(vector, i);
    }
    *result = std::sqrt(sum);
    return 0;
}

int KXWVectorNormalize(KXWVector* vector) {
    double norm = 0;
    // The negated comparison also rejects a NaN norm, which a plain norm < kMinNorm would let
    // through. A vector (3, 4) has norm 5 and becomes (0.6, 0.8).
    if (!valid(vector) || vector->type == KXW_VECTOR_INT32 || KXWVectorNorm(vector, &norm) != 0 ||
        !(norm >= kMinNorm)) {
        return -1;
    }
    for (int32_t i = 0; i < vector->length; ++i) {
        set(vector, i, get(vector, i) / norm);
    }
    return 0;
}

int KXWVectorSumAbsDiff(const KXWVector* a, const KXWVector* b, double* result) {
    if (!sameLength(a, b) || result == nullptr) {
        return -1;
    }
    double sum = 0;
    for (int32_t i = 0; i < a->length; ++i) {
        sum += std::fabs(get(a, i) - get(b, i));
    }
    *result = sum;
    return 0;
}

int KXWVectorMaxAbsDiff(const KXWVector* a, const KXWVector* b, double* result) {
    if (!sameLength(a, b) || result == nullptr) {
        return -1;
    }
    double largest = 0;
    for (int32_t i = 0; i < a->length; ++i) {
        // fmax drops a NaN difference and keeps the largest so far, whereas the sum in
        // KXWVectorSumAbsDiff turns NaN.
        largest = std::fmax(largest, std::fabs(get(a, i) - get(b, i)));
    }
    *result = largest;
    return 0;
}

int KXWVectorAdd(const KXWVector* a, const KXWVector* b, KXWVector* output) {
    // The second call validates the output as well as its length. Working in place is fine because
    // element i is read before it is written and is not needed again.
    if (!sameLength(a, b) || !sameLength(a, output)) {
        return -1;
    }
    for (int32_t i = 0; i < a->length; ++i) {
        set(output, i, get(a, i) + get(b, i));
    }
    return 0;
}

int KXWVectorScale(const KXWVector* vector, double factor, KXWVector* output) {
    if (!sameLength(vector, output)) {
        return -1;
    }
    for (int32_t i = 0; i < vector->length; ++i) {
        set(output, i, get(vector, i) * factor);
    }
    return 0;
}
