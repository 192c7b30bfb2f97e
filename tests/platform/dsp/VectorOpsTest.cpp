/*
 * Checks that vDSP_vclip and vDSP_vadd read and write with their own strides, and that clipping
 * passes NaN through unchanged.
 */
#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace murmurix::dsp;

TEST(VectorOpsTest, ClipAndAddFollowTheirStrides)
{
    const std::vector<float> a = {-2.0f, 9.0f, -0.5f, 9.0f, 0.5f, 9.0f, 3.0f};
    std::vector<float> clipped(4, 7.0f);
    const float low = -1.0f;
    const float high = 1.0f;
    // Input stride 2 reads −2, −0.5, 0.5, 3 and skips the 9s, and clipping to [−1, 1] gives −1,
    // −0.5, 0.5, 1.
    vDSP_vclip(a.data(), 2, &low, &high, clipped.data(), 1, 4);
    EXPECT_EQ(clipped, (std::vector<float> {-1.0f, -0.5f, 0.5f, 1.0f}));

    const std::vector<float> b = {1.0f, 2.0f, 3.0f};
    std::vector<float> sum(6, 0.0f);
    // Output stride 2 writes to slots 0, 2 and 4 (−1+1 = 0, −0.5+2 = 1.5, 0.5+3 = 3.5) and leaves
    // the odd slots at 0.
    vDSP_vadd(clipped.data(), 1, b.data(), 1, sum.data(), 2, 3);
    EXPECT_EQ(sum, (std::vector<float> {0.0f, 0.0f, 1.5f, 0.0f, 3.5f, 0.0f}));
}

TEST(VectorOpsTest, ClipLeavesNaNForTheCallerToHandle)
{
    const float in = std::nanf("");
    float out = 0;
    const float low = -1.0f;
    const float high = 1.0f;
    vDSP_vclip(&in, 1, &low, &high, &out, 1, 1);
    EXPECT_TRUE(std::isnan(out));
}
