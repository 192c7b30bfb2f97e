#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace murmurix::dsp;

TEST(VectorOpsTest, FixR16RoundsToNearestWithTiesToEvenAndSaturates)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        std::int16_t out;
    };
    const Case cases[] = {
        {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {-2.5f, -2}, // ties go to the even neighbour
        {16383.5f, 16384}, {16384.5f, 16384}, {0.49f, 0}, {0.51f, 1}, {-0.51f, -1},
        {32767.0f, 32767}, {32767.4f, 32767}, {40000.0f, 32767}, {-40000.0f, -32768}, {-32768.0f, -32768},
        {inf, 32767}, {-inf, -32768}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        std::int16_t out = 123;
        vDSP_vfixr16(&c.in, 1, &out, 1, 1);
        EXPECT_EQ(out, c.out) << "input " << c.in;
    }
}

TEST(VectorOpsTest, ClipAddAndScaleFollowTheirStrides)
{
    const std::vector<float> a = {-2.0f, 9.0f, -0.5f, 9.0f, 0.5f, 9.0f, 3.0f};
    std::vector<float> clipped(4, 7.0f);
    const float low = -1.0f;
    const float high = 1.0f;
    vDSP_vclip(a.data(), 2, &low, &high, clipped.data(), 1, 4);
    EXPECT_EQ(clipped, (std::vector<float> {-1.0f, -0.5f, 0.5f, 1.0f}));

    const std::vector<float> b = {1.0f, 2.0f, 3.0f};
    std::vector<float> sum(6, 0.0f);
    vDSP_vadd(clipped.data(), 1, b.data(), 1, sum.data(), 2, 3);
    EXPECT_EQ(sum, (std::vector<float> {0.0f, 0.0f, 1.5f, 0.0f, 3.5f, 0.0f}));

    std::vector<float> scaled(3);
    const float scale = 32767.0f;
    vDSP_vsmul(clipped.data(), 1, &scale, scaled.data(), 1, 3);
    EXPECT_EQ(scaled, (std::vector<float> {-32767.0f, -16383.5f, 16383.5f}));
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
