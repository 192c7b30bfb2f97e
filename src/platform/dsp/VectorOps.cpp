#include "platform/dsp/VectorOps.h"

#include <cmath>

namespace murmurix::dsp {

// Each routine has a loop for contiguous vectors, which the compiler vectorises, and a general one.

void vDSP_vadd(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N)
{
    if (IA == 1 && IB == 1 && IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = A[n] + B[n];
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n)
        C[n * IC] = A[n * IA] + B[n * IB];
}

namespace {

inline float clip(float a, float low, float high) { return a < low ? low : (a > high ? high : a); }

// Round to nearest, ties to even, in the default rounding mode: adding and removing 1.5 × 2^23
// leaves no fraction bits, so the hardware rounds exactly as lrintf does. Exact for |x| <= 2^22;
// strict floating-point semantics (no -ffast-math) keep the compiler from folding it away.
inline float roundToNearestEven(float x)
{
    constexpr float magic = 12582912.0f;
    return (x + magic) - magic;
}

// Into the 16-bit range; a NaN becomes 0.
inline float limit16(float a)
{
    float x = std::isnan(a) ? 0.0f : a;
    x = x < -32768.0f ? -32768.0f : x;
    return x > 32767.0f ? 32767.0f : x;
}

} // namespace

void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N)
{
    const float low = *B;
    const float high = *C;
    if (IA == 1 && ID == 1 && A == D) {
        // In place: one pointer, so the compiler needs no overlap check to vectorise.
        for (vDSP_Length n = 0; n < N; ++n)
            D[n] = clip(D[n], low, high);
        return;
    }
    if (IA == 1 && ID == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            D[n] = clip(A[n], low, high);
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n)
        D[n * ID] = clip(A[n * IA], low, high);
}

void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N)
{
    const float scale = *B;
    if (IA == 1 && IC == 1 && A == C) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] *= scale;
        return;
    }
    if (IA == 1 && IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = A[n] * scale;
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n)
        C[n * IC] = A[n * IA] * scale;
}

void vDSP_vfixr16(const float* A, vDSP_Stride IA, std::int16_t* C, vDSP_Stride IC, vDSP_Length N)
{
    if (IA == 1 && IC == 1) {
        // Limiting and rounding in separate passes over a small block: each pass then vectorises.
        constexpr vDSP_Length block = 256;
        float limited[block];
        for (vDSP_Length start = 0; start < N; start += block) {
            const vDSP_Length count = N - start < block ? N - start : block;
            for (vDSP_Length n = 0; n < count; ++n)
                limited[n] = limit16(A[start + n]);
            for (vDSP_Length n = 0; n < count; ++n)
                C[start + n] = std::int16_t(int(roundToNearestEven(limited[n])));
        }
        return;
    }
    for (vDSP_Length n = 0; n < N; ++n)
        C[n * IC] = std::int16_t(int(roundToNearestEven(limit16(A[n * IA]))));
}

} // namespace murmurix::dsp
