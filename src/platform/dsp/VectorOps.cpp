#include "platform/dsp/VectorOps.h"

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

} // namespace murmurix::dsp
