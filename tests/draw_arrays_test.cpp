// The float colours drawing keeps beside the scene store: every channel as glColor3ub
// hands it to OpenGL, converted again whenever they are made, and none at all when
// memory cannot hold them (drawing then takes its immediate-mode loop).

#include "draw_arrays.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "support.h"

namespace {

// The channels a colour array holds for `colors`, computed as glColor3ub's c / 255.0f.
std::vector<float> as_floats(const std::vector<Color3ub>& colors) {
    std::vector<float> f;
    for (const Color3ub& c : colors) f.insert(f.end(), {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f});
    return f;
}

TEST(DrawArrays, HoldsEveryChannelAsGlColor3ubTakesIt) {
    std::vector<Color3ub> colors;
    for (int v = 0; v < 256; ++v)
        colors.push_back({static_cast<unsigned char>(v), static_cast<unsigned char>(255 - v),
                          static_cast<unsigned char>(v * 7)});
    DrawArrays arrays;
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    EXPECT_EQ(arrays.colors, as_floats(colors));
    EXPECT_EQ(arrays.colors[3 * 255], 1.0f);
    EXPECT_EQ(arrays.colors[1], 1.0f);
    EXPECT_EQ(arrays.colors[0], 0.0f);
}

TEST(DrawArrays, FollowsColoursChangedInPlaceGrownShrunkAndEmptied) {
    std::vector<Color3ub> colors(1000, Color3ub{10, 20, 30});
    DrawArrays arrays;
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    ASSERT_EQ(arrays.colors, as_floats(colors));
    // The same buffer and size, one channel of one vertex changed.
    colors[617].g = 21;
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    EXPECT_EQ(arrays.colors, as_floats(colors));
    colors.resize(1500, Color3ub{1, 2, 3});
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    EXPECT_EQ(arrays.colors, as_floats(colors));
    colors.resize(3);
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    EXPECT_EQ(arrays.colors, as_floats(colors));
    colors.clear();
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    EXPECT_TRUE(arrays.colors.empty());
    EXPECT_EQ(draw_array_bytes(arrays), 0u);
}

TEST(DrawArrays, CountsTheBytesOfItsCopies) {
    const std::vector<Color3ub> colors(4096, Color3ub{200, 200, 200});
    DrawArrays arrays;
    ASSERT_TRUE(make_draw_arrays(arrays, colors));
    EXPECT_GE(draw_array_bytes(arrays), colors.size() * 3 * sizeof(float));
}

// In a child: 16 Mi colours (48 MiB) whose copies (192 MiB) do not fit in the 64 MiB
// left them. Exits 0 when the copies are refused and nothing is kept.
void update_beyond_the_limit() {
    const std::vector<Color3ub> colors(16 << 20, Color3ub{1, 2, 3});
    DrawArrays arrays;
    limit_address_space(64 << 20);
    const bool made = make_draw_arrays(arrays, colors);
    const bool empty = arrays.colors.empty();
    _exit(!made && empty && draw_array_bytes(arrays) == 0 ? 0 : 1);
}

TEST(DrawArrays, HoldsNothingWhenMemoryCannotHoldTheCopies) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    EXPECT_EXIT(update_beyond_the_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
