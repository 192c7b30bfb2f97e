#include "platform/dsp/VectorOps.h"

#include <cmath>

namespace murmurix::dsp {

void vDSP_vadd(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N)
{
    for (vDSP_Length n = 0; n < N; ++n)
        C[n * IC] = A[n * IA] + B[n * IB];
}

void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N)
{
    const float low = *B;
    const float high = *C;
    for (vDSP_Length n = 0; n < N; ++n) {
        const float a = A[n * IA];
        D[n * ID] = a < low ? low : (a > high ? high : a);
    }
}

void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N)
{
    const float scale = *B;
    for (vDSP_Length n = 0; n < N; ++n)
        C[n * IC] = A[n * IA] * scale;
}

void vDSP_vfixr16(const float* A, vDSP_Stride IA, std::int16_t* C, vDSP_Stride IC, vDSP_Length N)
{
    for (vDSP_Length n = 0; n < N; ++n) {
        const float a = A[n * IA];
        float r = std::nearbyint(a); // the default rounding mode: to nearest, ties to even
        if (std::isnan(r))
            r = 0;
        else if (r < -32768.0f)
            r = -32768.0f;
        else if (r > 32767.0f)
            r = 32767.0f;
        C[n * IC] = std::int16_t(r);
    }
}

} // namespace murmurix::dsp
