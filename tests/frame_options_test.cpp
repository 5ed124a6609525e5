// The frames' options at their edges: sizes at the ends of their range, antialiasing's
// spellings, backgrounds, the environment read, frame file names that are nearly right,
// and the aspect rule of a projection (half a pixel, no aspect, mirrored, refitted).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "frame_name.h"
#include "frame_options.h"
#include "support.h"

namespace {

using table_rows::operator<<;

// One row of the size table. width and height are compared only when ok is set, so refused rows
// carry 0 as a filler.
struct SizeCase {
    std::string name;
    std::string text;
    bool ok;
    int width, height;
};

class FrameSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(FrameSizes, AreTwoWholeNumbersWithinTheLargestSide) {
    const SizeCase& c = GetParam();
    // Neither side is -1 in an accepted row, so a parser that returned true without writing both
    // results would be noticed.
    int width = -1, height = -1;
    std::string error;
    ASSERT_EQ(parse_frame_size(c.text, width, height, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(error, "");
    } else {
        // The message starts at "is" because the reader of the environment puts "Error: " and the
        // variable's name in front, as ARefusalNamesItsVariable checks below.
        EXPECT_EQ(error, "is '" + c.text + "': expected " + kFrameSizeForm + ", such as 1920x1080");
    }
}

// The limit stands as digits in the text and as kMaxFrameSide in the result, so changing the
// constant means changing these rows too. The row of twenty nines is above what 64 bits hold
// (about 1.8e19), so an overflowing number has to be refused, not wrapped into range.
const SizeCase kFrameSizeCases[] = {
    {"one_by_a_thousand", "1x1000", true, 1, 1000},
    {"the_largest_side", "1000000x1", true, kMaxFrameSide, 1},
    {"the_largest_height", "1x1000000", true, 1, kMaxFrameSide},
    {"one_past_the_largest", "1000001x1", false, 0, 0},
    {"far_past_the_largest", "1x99999999999999999999", false, 0, 0},
    {"a_zero_width", "0x10", false, 0, 0},
    {"a_zero_height", "10x0", false, 0, 0},
    {"leading_zeros", "0640x0480", true, 640, 480},
    {"no_height", "640x", false, 0, 0},
    {"no_width", "x480", false, 0, 0},
    {"a_capital_x", "640X480", false, 0, 0},
    {"a_trailing_blank", "640x480 ", false, 0, 0},
    {"a_sign", "+640x480", false, 0, 0},
    {"a_negative_height", "640x-480", false, 0, 0},
    {"three_sides", "640x480x2", false, 0, 0},
    {"a_fraction", "640.5x480", false, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(FrameOptions, FrameSizes, testing::ValuesIn(kFrameSizeCases), CaseName());

// One row of the antialiasing table. antialias and supersample are what the options hold after a
// successful parse; refused rows are not compared with them.
struct AntialiasCase {
    std::string name;
    std::string text;
    bool ok;
    Antialias antialias;
    int supersample;
};

class AntialiasValues : public testing::TestWithParam<AntialiasCase> {};

TEST_P(AntialiasValues, AreOffMultisamplingOrASupersamplingFactor) {
    const AntialiasCase& c = GetParam();
    // Options that ask for something already, so that "off" is seen to undo it.
    FrameOptions options;
    // With the default options a parser that ignored "off" might still pass. Starting from
    // supersampling by 3, the off spellings must write both fields: ANTIALIAS_NONE and a factor of
    // 1.
    options.antialias = ANTIALIAS_SUPERSAMPLE;
    options.supersample = 3;
    std::string error;
    ASSERT_EQ(parse_antialias(c.text, options, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(options.antialias, c.antialias);
        EXPECT_EQ(options.supersample, c.supersample);
    } else {
        EXPECT_EQ(error, "is '" + c.text +
                             "': expected 4 (multisampling), ss2 to ss4 (supersampling) or off");
    }
}

// The 3 in the "4" row is the factor the test starts with: multisampling changes the mode and
// leaves supersample as it was. The refused ss1, ss5 and ss22 mark the ends of the accepted
// factors, 2 to 4, and that a single digit follows "ss".
const AntialiasCase kAntialiasCases[] = {
    {"zero_is_off", "0", true, ANTIALIAS_NONE, 1},
    {"one_is_off", "1", true, ANTIALIAS_NONE, 1},
    {"off", "off", true, ANTIALIAS_NONE, 1},
    {"four_multisamples", "4", true, ANTIALIAS_MULTISAMPLE, 3},
    {"ss2", "ss2", true, ANTIALIAS_SUPERSAMPLE, 2},
    {"ss4_the_largest", "ss4", true, ANTIALIAS_SUPERSAMPLE, 4},
    {"ss1", "ss1", false, ANTIALIAS_NONE, 0},
    {"ss5", "ss5", false, ANTIALIAS_NONE, 0},
    {"ss_alone", "ss", false, ANTIALIAS_NONE, 0},
    {"ss22", "ss22", false, ANTIALIAS_NONE, 0},
    {"two", "2", false, ANTIALIAS_NONE, 0},
    {"eight", "8", false, ANTIALIAS_NONE, 0},
    {"capital_off", "OFF", false, ANTIALIAS_NONE, 0},
    {"capital_ss", "SS2", false, ANTIALIAS_NONE, 0},
};
INSTANTIATE_TEST_SUITE_P(FrameOptions, AntialiasValues, testing::ValuesIn(kAntialiasCases),
                         CaseName());

// One row of the background table. The colours and the transparent flag count only where ok is
// set.
struct BackgroundCase {
    std::string name;
    std::string text;
    bool ok;
    unsigned char r, g, b;
    bool transparent;
};

class Backgrounds : public testing::TestWithParam<BackgroundCase> {};

TEST_P(Backgrounds, AreAColourANameOrTransparent) {
    const BackgroundCase& c = GetParam();
    Background background;
    // Green and transparent both expect a red of 0, so starting at 7 shows that the parser writes
    // the red channel even when it is zero.
    background.r = 7;
    std::string error;
    ASSERT_EQ(parse_background(c.text, background, error), c.ok) << error;
    // After a refusal neither the message nor what is left in background is checked here, so
    // callers can't take from this test that it is unchanged.
    if (!c.ok) return;
    EXPECT_EQ(background.r, c.r);
    EXPECT_EQ(background.g, c.g);
    EXPECT_EQ(background.b, c.b);
    EXPECT_EQ(background.transparent, c.transparent);
}

// Hex digits are read in either case, "#0aB0Fe" giving 0x0a, 0xb0, 0xfe, but names are matched
// exactly, so "White" is refused. A colour needs its hash and exactly six digits.
const BackgroundCase kBackgroundCases[] = {
    {"mixed_case_hex", "#0aB0Fe", true, 0x0a, 0xb0, 0xfe, false},
    {"white_hex", "#ffffff", true, 255, 255, 255, false},
    {"grey", "grey", true, 128, 128, 128, false},
    {"green_is_half", "green", true, 0, 128, 0, false},
    {"transparent", "transparent", true, 0, 0, 0, true},
    {"five_digits", "#12345", false, 0, 0, 0, false},
    {"seven_digits", "#1234567", false, 0, 0, 0, false},
    {"not_hex", "#12345g", false, 0, 0, 0, false},
    {"no_hash", "123456", false, 0, 0, 0, false},
    {"capital_name", "White", false, 0, 0, 0, false},
};
INSTANTIATE_TEST_SUITE_P(FrameOptions, Backgrounds, testing::ValuesIn(kBackgroundCases), CaseName());

// The variables set for one test, and unset again after it.
class FrameEnvironment : public testing::Test {
   protected:
    // The environment belongs to the whole process, and gtest calls this even when an ASSERT
    // leaves the test body early, so a failed test can't pass its variables on to the next.
    void TearDown() override {
        unsetenv(kFrameSizeVariable);
        unsetenv(kAntialiasVariable);
        unsetenv(kBackgroundVariable);
    }
};

TEST_F(FrameEnvironment, AntialiasOneAndZeroAskForPlainFrames) {
    for (const char* value : {"1", "0"}) {
        // The last argument lets setenv replace a value already there; with 0 the second round
        // would still read "1".
        setenv(kAntialiasVariable, value, 1);
        FrameOptions options;
        std::string error;
        ASSERT_TRUE(read_frame_options(options, error)) << value << ": " << error;
        EXPECT_EQ(options.antialias, ANTIALIAS_NONE) << value;
        EXPECT_EQ(options.supersample, 1) << value;
        EXPECT_FALSE(options.offscreen()) << value;
    }
}

TEST_F(FrameEnvironment, EmptyVariablesAskForNothing) {
    // Set but empty differs from unset: getenv gives an empty string, not null, and that must not
    // reach the parsers as a value to refuse.
    setenv(kFrameSizeVariable, "", 1);
    setenv(kAntialiasVariable, "", 1);
    setenv(kBackgroundVariable, "", 1);
    FrameOptions options;
    // A leftover width shows that reading starts afresh: with no size in the environment it must
    // come back as 0, not stay 5.
    options.width = 5;
    std::string error;
    ASSERT_TRUE(read_frame_options(options, error)) << error;
    EXPECT_EQ(options.width, 0);
    EXPECT_EQ(options.height, 0);
    EXPECT_FALSE(options.offscreen());
}

TEST_F(FrameEnvironment, ARefusalNamesItsVariable) {
    const struct {
        const char* variable;
        const char* value;
    } cases[] = {{kFrameSizeVariable, "640x0"}, {kAntialiasVariable, "ss9"},
                 {kBackgroundVariable, "pink"}};
    for (const auto& c : cases) {
        setenv(c.variable, c.value, 1);
        FrameOptions options;
        std::string error;
        EXPECT_FALSE(read_frame_options(options, error)) << c.variable;
        // rfind with position 0 can match only at the start, so this is a test for a prefix; the
        // rest of the message, which differs by variable, is left open.
        EXPECT_EQ(error.rfind(std::string("Error: ") + c.variable + " is '" + c.value + "'", 0), 0u)
            << error;
        // Unset before the next round, so that the following refusal can come only from the
        // variable under test.
        unsetenv(c.variable);
    }
}

TEST_F(FrameEnvironment, ASizeOrATransparentBackgroundDrawsOffscreen) {
    setenv(kFrameSizeVariable, "1x1000", 1);
    FrameOptions sized;
    std::string error;
    ASSERT_TRUE(read_frame_options(sized, error)) << error;
    EXPECT_EQ(sized.width, 1);
    EXPECT_EQ(sized.height, 1000);
    EXPECT_TRUE(sized.offscreen());
    // Without the size, the transparent background alone has to account for drawing offscreen. The
    // opaque white that replaces it below then shows that a plain colour does not.
    unsetenv(kFrameSizeVariable);
    setenv(kBackgroundVariable, "transparent", 1);
    FrameOptions clear;
    ASSERT_TRUE(read_frame_options(clear, error)) << error;
    EXPECT_TRUE(clear.offscreen());
    setenv(kBackgroundVariable, "white", 1);
    FrameOptions white;
    ASSERT_TRUE(read_frame_options(white, error)) << error;
    EXPECT_FALSE(white.offscreen());
}

// One row of the file name table. index is compared only for names that are frames.
struct FrameNameCase {
    std::string name;
    std::string file;
    bool frame;
    size_t index;
};

class FrameNames : public testing::TestWithParam<FrameNameCase> {};

TEST_P(FrameNames, AreExactlyWhatPlaybackWrites) {
    const FrameNameCase& c = GetParam();
    // No row expects 12345, so a match that forgot to store its index would fail.
    size_t index = 12345;
    ASSERT_EQ(frame_index(c.file, index), c.frame);
    if (c.frame) {
        EXPECT_EQ(index, c.index);
        // The way back must give the same name, which leaves one spelling for an index: 1 is
        // written frame-000001.png, so frame-0000001.png is refused although its digits also read
        // as 1.
        EXPECT_EQ(frame_name(index), c.file);
    }
}

const FrameNameCase kFrameNameCases[] = {
    {"the_first", "frame-000000.png", true, 0},
    {"six_digits", "frame-123456.png", true, 123456},
    {"seven_digits_when_needed", "frame-1234567.png", true, 1234567},
    {"too_few_digits", "frame-1.png", false, 0},
    {"a_leading_zero_too_many", "frame-0000001.png", false, 0},
    {"a_sign", "frame-+00001.png", false, 0},
    {"a_blank", "frame- 00001.png", false, 0},
    {"a_capital_suffix", "frame-000001.PNG", false, 0},
    {"a_temporary_file", "frame-000001.png.tmp", false, 0},
    {"no_suffix", "frame-000001", false, 0},
    {"the_prefix_alone", "frame-", false, 0},
    {"another_prefix", "Frame-000001.png", false, 0},
    {"a_letter", "frame-00000a.png", false, 0},
    {"past_what_fits", "frame-99999999999999999999999.png", false, 0},
};
INSTANTIATE_TEST_SUITE_P(FrameOptions, FrameNames, testing::ValuesIn(kFrameNameCases), CaseName());

TEST(FrameOptions, FramePatternIsWhatFfmpegReads) {
    EXPECT_EQ(frame_name_pattern(), "frame-%06d.png");
}

// An orthographic projection of the view from -aspect to aspect by -1 to 1, as vantor and
// vantor-path write it (perspective ones scale x and y alike).
void ortho(double aspect, double p[16]) {
    // Callers pass an uninitialised array, so the entries off the diagonal have to be cleared
    // first.
    for (int i = 0; i < 16; ++i) p[i] = 0;
    // The aspect is found again as p[5] / p[0]: for an aspect of 2 this is 1 / 0.5.
    p[0] = 1 / aspect;
    p[5] = 1;
    p[10] = -1;
    p[15] = 1;
}

// One row of the aspect table: a projection's aspect against a frame size, and whether the two
// agree.
struct AspectCase {
    std::string name;
    double aspect;  // of the projection
    int width, height;
    bool matches;
};

class Aspects : public testing::TestWithParam<AspectCase> {};

// For 640x480, an aspect of 640.4 / 480 asks for a width of 640.4 at that height, 0.4 off and
// accepted; 640.6 is 0.6 off and refused. In a tall frame the height is measured instead.
TEST_P(Aspects, AgreeToHalfAPixelOfTheLongerSide) {
    const AspectCase& c = GetParam();
    EXPECT_EQ(aspect_matches(c.aspect, c.width, c.height), c.matches);
    // Through a projection and the message a refusal prints.
    double p[16];
    ortho(c.aspect, p);
    FrameOptions options;
    options.width = c.width;
    options.height = c.height;
    std::string error;
    EXPECT_EQ(frame_aspect_agrees("path.bin", p, options, error), c.matches);
    if (!c.matches) {
        EXPECT_EQ(error.rfind("Error: path.bin is a path for frames of aspect ", 0), 0u) << error;
    }
}

// The 1x1000 rows show why the longer side counts: 1 / 1001 asks for a height of 1001, a whole
// pixel off, while measured along the width it would differ by about 0.001 and pass. No row sits
// at exactly half a pixel, where rounding could decide.
const AspectCase kAspectCases[] = {
    {"exact", 640.0 / 480, 640, 480, true},
    {"wide_0_4_pixel_more", 640.4 / 480, 640, 480, true},
    {"wide_0_4_pixel_less", 639.6 / 480, 640, 480, true},
    {"wide_0_6_pixel_more", 640.6 / 480, 640, 480, false},
    {"wide_0_6_pixel_less", 639.4 / 480, 640, 480, false},
    {"tall_0_4_pixel_more_height", 480 / 640.4, 480, 640, true},
    {"tall_0_6_pixel_more_height", 480 / 640.6, 480, 640, false},
    {"tall_0_6_pixel_less_height", 480 / 639.4, 480, 640, false},
    {"one_by_a_thousand", 1 / 1000.0, 1, 1000, true},
    {"one_by_a_thousand_and_one", 1 / 1001.0, 1, 1000, false},
    {"square", 1, 1000, 1000, true},
    {"square_0_6_pixel_off", 1000.6 / 1000, 1000, 1000, false},
    {"transposed", 480.0 / 640, 640, 480, false},
};
INSTANTIATE_TEST_SUITE_P(FrameOptions, Aspects, testing::ValuesIn(kAspectCases), CaseName());

TEST(FrameOptions, AProjectionWithoutAnAspectIsNotRefused) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    // No x scale, no y scale, a y scale too large for the ratio, a subnormal x scale.
    for (double x : {0.0, 1.0, 1e-300, tiny}) {
        double p[16];
        ortho(1, p);
        p[0] = x;
        if (x == 1.0) p[5] = 0;
        // 1e300 / 1e-300 would be 1e600, beyond the largest double (about 1.8e308), so the ratio
        // becomes infinite although both scales are finite. The subnormal x overflows likewise
        // with a y scale of 1.
        if (x == 1e-300) p[5] = 1e300;
        // 0 is the answer for "no aspect", and frame_aspect_agrees must accept it for any frame
        // size instead of comparing it.
        EXPECT_EQ(projection_aspect(p), 0) << x;
        FrameOptions options;
        options.width = 640;
        options.height = 480;
        std::string error;
        EXPECT_TRUE(frame_aspect_agrees("path.bin", p, options, error)) << x << error;
    }
    // A frame size not asked for agrees with any projection.
    double p[16];
    ortho(3, p);
    std::string error;
    EXPECT_TRUE(frame_aspect_agrees("path.bin", p, FrameOptions(), error)) << error;
}

TEST(FrameOptions, AMirroredProjectionHasTheAspectOfItsView) {
    double p[16];
    ortho(2, p);
    // A negative scale flips the picture without changing its shape, so the plain ratio of -2 has
    // to count as 2, whichever axis is flipped.
    p[0] = -p[0];
    EXPECT_DOUBLE_EQ(projection_aspect(p), 2);
    ortho(2, p);
    p[5] = -1;
    EXPECT_DOUBLE_EQ(projection_aspect(p), 2);
}

TEST(FrameOptions, RefittingKeepsTheHeightAndTheMirror) {
    for (double sign : {1.0, -1.0}) {
        double p[16];
        ortho(4.0 / 3, p);
        p[0] *= sign;
        // A negative y scale in both rounds shows that the sign of the new x scale comes from the
        // old x scale, not from y.
        p[5] = -0.5;
        fit_projection(p, 1, 1000);
        // The x scale is the size of the y scale divided by the new aspect, 0.5 / (1 / 1000) =
        // 500, with the old sign put back. It is computed, so it may differ by rounding; p[5] must
        // stay untouched and is compared exactly.
        EXPECT_DOUBLE_EQ(p[0], sign * 0.5 * 1000) << sign;
        EXPECT_EQ(p[5], -0.5);
        EXPECT_DOUBLE_EQ(projection_aspect(p), 1 / 1000.0);
        EXPECT_TRUE(aspect_matches(projection_aspect(p), 1, 1000));
    }
}

}  // namespace
