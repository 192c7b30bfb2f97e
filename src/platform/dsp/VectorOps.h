#pragma once

// Two vector routines with the semantics of the host platform's vDSP functions of the same
// names, so the sample code reads as it was designed. Strides count elements and may be negative
// only where vDSP allows it; here they must be positive. No allocation, no locks: safe on the
// real-time path from any thread.

namespace murmurix::dsp {

using vDSP_Stride = long;
using vDSP_Length = unsigned long;

/// C[n·IC] = A[n·IA] + B[n·IB] for n < N.
void vDSP_vadd(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N);

/// D[n·ID] = A[n·IA] limited to [*B, *C]. A NaN input stays NaN (it compares neither below nor above).
void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID, vDSP_Length N);

} // namespace murmurix::dsp
