// The navigation module on a real GLUT window: the matrix inverse, reshape and pixel
// mapping, rotate, zoom and pan steps, the button modes, and the selection pick.
// zpr.cpp is compiled into this file so that its private functions and state are reachable.

#include "../src/zpr.cpp"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support.h"
#include "viewer.h"

namespace {

using Mat = std::array<double, 16>;

const Mat kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Entries of results that pass through glRotatef or glScalef, which work in float.
const double kFloatTolerance = 2e-6;
const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Matrix helpers, independent of the module
// ---------------------------------------------------------------------------

Mat mul(const Mat& a, const Mat& b) {
    Mat r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
            r[4 * c + row] = s;
        }
    return r;
}

Mat scaling(double s) {
    return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
}

Mat translation(double x, double y, double z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// Right-handed rotation by `degrees` about the axis (x, y, z), by Rodrigues' formula.
Mat rotation(double degrees, double x, double y, double z) {
    const double len = sqrt(x * x + y * y + z * z);
    x /= len, y /= len, z /= len;
    const double a = degrees * kPi / 180.0, c = cos(a), s = sin(a), t = 1 - c;
    return {t * x * x + c,
            t * x * y + s * z,
            t * x * z - s * y,
            0,
            t * x * y - s * z,
            t * y * y + c,
            t * y * z + s * x,
            0,
            t * x * z + s * y,
            t * y * z - s * x,
            t * z * z + c,
            0,
            0,
            0,
            0,
            1};
}

// Applies m to the point (x, y, z, 1).
std::array<double, 3> apply(const Mat& m, double x, double y, double z) {
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

Mat gl_matrix(GLenum which) {
    Mat m;
    glGetDoublev(which, m.data());
    return m;
}

Mat modelview() {
    return gl_matrix(GL_MODELVIEW_MATRIX);
}

void load(const Mat& m) {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(m.data());
}

::testing::AssertionResult near(const Mat& actual, const Mat& expected, double tol) {
    for (int i = 0; i < 16; ++i)
        if (!(fabs(actual[i] - expected[i]) <= tol))
            return ::testing::AssertionFailure()
                   << "entry " << i << " is " << actual[i] << ", expected " << expected[i];
    return ::testing::AssertionSuccess();
}

// Test cases carry a name: it names the instantiated test and shows in failures.
using table_rows::operator<<;

bool same_bits(const double* a, const double* b) {
    return memcmp(a, b, 16 * sizeof *a) == 0;
}

// ---------------------------------------------------------------------------
// invertMatrix
// ---------------------------------------------------------------------------

// What an inversion must leave in `out`: exactly these bits, these values (signed
// zeros aside), or the prefilled contents untouched.
enum class Outcome { BITS, VALUES, UNTOUCHED };

struct InverseCase {
    const char* name;
    Mat m;
    Mat expected;  // unused for UNTOUCHED
    Outcome outcome;
};

const double n0 = -0.0;
const InverseCase kInverseCases[] = {
    {"Identity",
     kIdentity,
     {1, n0, 0, n0, n0, 1, n0, 0, 0, n0, 1, n0, n0, 0, n0, 1},
     Outcome::BITS},
    {"QuarterScale",
     scaling(0.25),
     {4, n0, 0, n0, n0, 4, n0, 0, 0, n0, 4, n0, n0, 0, n0, 1},
     Outcome::BITS},
    {"Translation", translation(2, 3, 4), translation(-2, -3, -4), Outcome::VALUES},
    {"TinyScaleIsInverted", scaling(1e-100), scaling(1e100), Outcome::VALUES},
    {"ZeroMatrix", Mat{}, Mat{}, Outcome::UNTOUCHED},
    {"ZeroRow", {1, 2, 0, 4, 5, 6, 0, 8, 9, 1, 0, 2, 3, 4, 0, 5}, Mat{}, Outcome::UNTOUCHED},
    {"ZeroColumn", {1, 2, 3, 4, 0, 0, 0, 0, 9, 1, 7, 2, 3, 4, 6, 5}, Mat{}, Outcome::UNTOUCHED},
    {"ScaleWhoseDeterminantUnderflows", scaling(1e-110), Mat{}, Outcome::UNTOUCHED},
};

class InvertMatrixCases : public ::testing::TestWithParam<InverseCase> {};

TEST_P(InvertMatrixCases, GivesTheInverseOrLeavesOutUntouched) {
    const InverseCase& c = GetParam();
    Mat out, before;
    for (int i = 0; i < 16; ++i) out[i] = 100.0 + i;
    before = out;
    invertMatrix(c.m.data(), out.data());
    switch (c.outcome) {
        case Outcome::BITS:
            EXPECT_TRUE(same_bits(out.data(), c.expected.data()));
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(std::signbit(out[i]), std::signbit(c.expected[i])) << "entry " << i;
            break;
        case Outcome::VALUES:
            for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(out[i], c.expected[i]) << "entry " << i;
            break;
        case Outcome::UNTOUCHED:
            EXPECT_TRUE(same_bits(out.data(), before.data()));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(InvertMatrix, InvertMatrixCases, ::testing::ValuesIn(kInverseCases), CaseName());

const Mat kGeneral = {2, -1, 0.5, 3, 0.25, 4, -2, 1, 1, 0.5, 3, -1.5, -3, 2, 1, 5};

TEST(InvertMatrix, GeneralMatrixTimesItsInverseIsTheIdentity) {
    Mat out{};
    invertMatrix(kGeneral.data(), out.data());
    EXPECT_TRUE(near(mul(kGeneral, out), kIdentity, 1e-12));
    EXPECT_TRUE(near(mul(out, kGeneral), kIdentity, 1e-12));
}

// The cofactor formulas written out once more, entry by entry, with the sums grouped as
// the module must group them: any other grouping changes low bits of some results.
Mat reference_inverse(const Mat& m) {
    const double a12 = m[2] * m[7] - m[3] * m[6], a13 = m[2] * m[11] - m[3] * m[10],
                 a23 = m[6] * m[11] - m[7] * m[10], a24 = m[6] * m[15] - m[7] * m[14],
                 a34 = m[10] * m[15] - m[11] * m[14], a41 = m[14] * m[3] - m[15] * m[2];
    const double b12 = m[0] * m[5] - m[1] * m[4], b13 = m[0] * m[9] - m[1] * m[8],
                 b23 = m[4] * m[9] - m[5] * m[8], b24 = m[4] * m[13] - m[5] * m[12],
                 b34 = m[8] * m[13] - m[9] * m[12], b41 = m[12] * m[1] - m[13] * m[0];
    const double c0 = (m[5] * a34 - m[9] * a24) + m[13] * a23;
    const double c1 = -((m[1] * a34 + m[9] * a41) + m[13] * a13);
    const double c2 = (m[1] * a24 + m[5] * a41) + m[13] * a12;
    const double c3 = -((m[1] * a23 - m[5] * a13) + m[9] * a12);
    const double inv = 1.0 / (((m[0] * c0 + m[4] * c1) + m[8] * c2) + m[12] * c3);
    return {c0 * inv,
            c1 * inv,
            c2 * inv,
            c3 * inv,
            -((m[4] * a34 - m[8] * a24) + m[12] * a23) * inv,
            ((m[0] * a34 + m[8] * a41) + m[12] * a13) * inv,
            -((m[0] * a24 + m[4] * a41) + m[12] * a12) * inv,
            ((m[0] * a23 - m[4] * a13) + m[8] * a12) * inv,
            ((m[7] * b34 - m[11] * b24) + m[15] * b23) * inv,
            -((m[3] * b34 + m[11] * b41) + m[15] * b13) * inv,
            ((m[3] * b24 + m[7] * b41) + m[15] * b12) * inv,
            -((m[3] * b23 - m[7] * b13) + m[11] * b12) * inv,
            -((m[6] * b34 - m[10] * b24) + m[14] * b23) * inv,
            ((m[2] * b34 + m[10] * b41) + m[14] * b13) * inv,
            -((m[2] * b24 + m[6] * b41) + m[14] * b12) * inv,
            ((m[2] * b23 - m[6] * b13) + m[10] * b12) * inv};
}

TEST(InvertMatrix, ReproducesTheCofactorFormulasBitForBit) {
    // Matrices with full mantissas from a fixed linear congruential sequence.
    unsigned long long state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(state >> 11) / (double)(1ull << 53) * 4.0 - 2.0;
    };
    for (int trial = 0; trial < 200; ++trial) {
        Mat m, out{};
        for (double& e : m) e = next();
        invertMatrix(m.data(), out.data());
        const Mat expected = reference_inverse(m);
        ASSERT_TRUE(same_bits(out.data(), expected.data())) << "trial " << trial;
    }
}

TEST(InvertMatrix, InPlaceGivesTheSameBitsAsIntoAnotherArray) {
    Mat separate{}, in_place = kGeneral;
    invertMatrix(kGeneral.data(), separate.data());
    invertMatrix(in_place.data(), in_place.data());
    EXPECT_TRUE(same_bits(separate.data(), in_place.data()));
}

// ---------------------------------------------------------------------------
// The window fixture: the module's callbacks on the test binary's GLUT window
// ---------------------------------------------------------------------------

int g_displays = 0;
void count_display() {
    ++g_displays;
}

int g_selections = 0;
void count_selection() {
    ++g_selections;
}

std::vector<GLint> g_picked;
void record_pick(GLint name) {
    g_picked.push_back(name);
}

class Zpr : public ::testing::Test {
   protected:
    void SetUp() override {
        ensure_gl_window();
        glutDisplayFunc(count_display);
        zprInit();
        zprReshape(kWidth, kHeight);
        _mouseLeft = _mouseMiddle = _mouseRight = 0;
        _mouseX = _mouseY = 0;
        zprReferencePoint[0] = zprReferencePoint[1] = zprReferencePoint[2] = 0;
        zprSelectionFunc(draw_axes);
        zprPickFunc(nullptr);
        g_picked.clear();
        g_selections = 0;
        start(scaling(0.25));
        settle();
    }
    void TearDown() override {
        zprPickFunc(nullptr);
        zprSelectionFunc(draw_axes);
        zprReferencePoint[0] = zprReferencePoint[1] = zprReferencePoint[2] = 0;
    }

    // Makes `m` the model-view matrix and the module's copy, as after zprInit.
    void start(const Mat& m) {
        load(m);
        getMatrix();
    }

    // Handles pending window events and redisplays, then forgets how many ran.
    void settle() {
        for (int i = 0; i < 5; ++i) glutMainLoopEvent();
        g_displays = 0;
    }

    // Redisplays that the calls since settle() asked for.
    int redisplays() {
        glutMainLoopEvent();
        return g_displays;
    }

    // pos() in the current viewport.
    std::array<double, 3> view_point(int x, int y) {
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        std::array<double, 3> p;
        pos(&p[0], &p[1], &p[2], x, y, vp);
        return p;
    }

    static constexpr int kWidth = 640, kHeight = 480;
};

// ---------------------------------------------------------------------------
// Reshape and pos
// ---------------------------------------------------------------------------

TEST_F(Zpr, ReshapeSetsViewportBoundsAndOrthographicProjection) {
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[1], 0);
    EXPECT_EQ(vp[2], 640);
    EXPECT_EQ(vp[3], 480);
    EXPECT_EQ(_left, -4.0 / 3.0);
    EXPECT_EQ(_right, 4.0 / 3.0);
    EXPECT_EQ(_bottom, -1.0);
    EXPECT_EQ(_top, 1.0);
    // glOrtho(-4/3, 4/3, -1, 1, -10, 10): scales 3/4, 1, -2/20, no translation.
    const Mat ortho = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(near(gl_matrix(GL_PROJECTION_MATRIX), ortho, 1e-7));
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST_F(Zpr, WiderWindowShowsMoreAtTheSides) {
    zprReshape(800, 400);
    EXPECT_EQ(_left, -2.0);
    EXPECT_EQ(_right, 2.0);
    EXPECT_EQ(_top, 1.0);
    EXPECT_NEAR(gl_matrix(GL_PROJECTION_MATRIX)[0], 0.5, 1e-7);
}

struct Size {
    const char* name;
    int w, h;
};

class ZeroSizedReshape : public Zpr, public ::testing::WithParamInterface<Size> {};

TEST_P(ZeroSizedReshape, KeepsViewportBoundsAndProjection) {
    const Mat projection = gl_matrix(GL_PROJECTION_MATRIX);
    GLint before[4], after[4];
    glGetIntegerv(GL_VIEWPORT, before);
    zprReshape(GetParam().w, GetParam().h);
    glGetIntegerv(GL_VIEWPORT, after);
    EXPECT_EQ(memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(_left, -4.0 / 3.0);
    EXPECT_EQ(_right, 4.0 / 3.0);
    EXPECT_EQ(_bottom, -1.0);
    EXPECT_EQ(_top, 1.0);
    const Mat now = gl_matrix(GL_PROJECTION_MATRIX);
    EXPECT_TRUE(same_bits(now.data(), projection.data()));
    std::array<double, 3> p = view_point(100, 100);
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
}

const Size kZeroSizes[] = {{"ZeroHeight", 640, 0}, {"ZeroWidth", 0, 480}, {"BothZero", 0, 0}};
INSTANTIATE_TEST_SUITE_P(Zpr, ZeroSizedReshape, ::testing::ValuesIn(kZeroSizes), CaseName());

struct PixelCase {
    const char* name;
    int x, y;
    double vx, vy;
};

class PosMapping : public Zpr, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PosMapping, MapsWindowPixelsToTheViewVolumeAtTheNearPlane) {
    std::array<double, 3> p = view_point(GetParam().x, GetParam().y);
    EXPECT_DOUBLE_EQ(p[0], GetParam().vx);
    EXPECT_DOUBLE_EQ(p[1], GetParam().vy);
    EXPECT_EQ(p[2], -10.0);
}

const PixelCase kPixels[] = {
    {"TopLeftCorner", 0, 0, -4.0 / 3.0, 1.0},
    {"BottomRightCorner", 640, 480, 4.0 / 3.0, -1.0},
    {"Centre", 320, 240, 0.0, 0.0},
    {"OutsideIsNotClamped", -320, 720, -8.0 / 3.0, -2.0},
};
INSTANTIATE_TEST_SUITE_P(Zpr, PosMapping, ::testing::ValuesIn(kPixels), CaseName());

TEST_F(Zpr, PosWithAnEmptyViewportStaysFinite) {
    const int empty[4] = {0, 0, 0, 0};
    double x = NAN, y = NAN, z = NAN;
    pos(&x, &y, &z, 10, 20, empty);
    EXPECT_EQ(x, _left);
    EXPECT_EQ(y, _top);
    EXPECT_EQ(z, -10.0);
}

// ---------------------------------------------------------------------------
// Drag steps
// ---------------------------------------------------------------------------

// A start that is not axis-aligned, so that the rotation axis has to go through the
// inverse of the copy to come out right.
Mat turned_start() {
    return mul(scaling(0.25), rotation(30, 1, 2, 3));
}

// Where presses start: a spot of the window where the axes marker is not, so the
// press-time pick prints nothing.
const int kQuietX = 200, kQuietY = 300;

struct RotateCase {
    const char* name;
    int dx, dy;
    double degrees;
};

class RotateStep : public Zpr, public ::testing::WithParamInterface<RotateCase> {};

TEST_P(RotateStep, TurnsAboutTheScreenAxisAtRightAnglesToTheDrag) {
    const RotateCase& c = GetParam();
    const Mat before = turned_start();
    start(before);
    zprMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    zprMotion(kQuietX + c.dx, kQuietY + c.dy);
    // The eye-space axis is (dy, dx, 0); turning the model about it in model space is
    // turning the eye space in front of the old matrix.
    const Mat expected = mul(rotation(c.degrees, c.dy, c.dx, 0), before);
    EXPECT_TRUE(near(modelview(), expected, kFloatTolerance));
    EXPECT_TRUE(same_bits(_matrix, modelview().data())) << "the copy follows the step";
}

const RotateCase kRotations[] = {
    {"SixtyFourPixelsRight", 64, 0, 64.0 / 641.0 * 180.0},
    {"WidthPlusOnePixelsIsAHalfTurn", 641, 0, 180.0},
    {"ThirtyRightFortyDown", 30, 40, 50.0 / 641.0 * 180.0},
    {"FortyUp", 0, -40, 40.0 / 641.0 * 180.0},
};
INSTANTIATE_TEST_SUITE_P(Zpr, RotateStep, ::testing::ValuesIn(kRotations), CaseName());

// A drag of one pixel turns the model by the same angle however far it is zoomed in or
// out: the step depends on the model-view matrix's scale only through its inverse, whose
// axis is normalised before it is used.
struct ScaleCase {
    const char* name;
    double scale;  // the model-view matrix's uniform scale
};

class RotateAtEveryScale : public Zpr, public ::testing::WithParamInterface<ScaleCase> {};

Mat scaled(const Mat& m, double s) {
    Mat r = m;
    for (int i = 0; i < 15; ++i) r[i] *= s;  // the 4th row's 1 stays
    return r;
}

TEST_P(RotateAtEveryScale, AOnePixelDragTurnsAsFarAsAtScaleOne) {
    const double s = GetParam().scale;
    const Mat before = mul(scaling(s), rotation(30, 1, 2, 3));
    start(before);
    for (const auto& step : {std::array<int, 2>{1, 0}, std::array<int, 2>{0, 1}}) {
        SCOPED_TRACE("a pixel " + std::string(step[0] ? "right" : "down"));
        start(before);
        zprMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
        zprMotion(kQuietX + step[0], kQuietY + step[1]);
        const Mat expected = mul(rotation(180.0 / 641.0, step[1], step[0], 0), before);
        // Compared at scale 1, where float's rounding is the tolerance's.
        EXPECT_TRUE(near(scaled(modelview(), 1 / s), scaled(expected, 1 / s), kFloatTolerance));
        zprMouse(GLUT_LEFT_BUTTON, GLUT_UP, kQuietX + step[0], kQuietY + step[1]);
    }
}

const ScaleCase kScales[] = {
    {"One", 1},
    {"ZoomedInOnATinyMesh", 1e5},
    {"ZoomedInFar", 9e8},
    {"ZoomedOutOnAHugeMesh", 1e-5},
    {"ZoomedOutFar", 1e-37},
};
INSTANTIATE_TEST_SUITE_P(Zpr, RotateAtEveryScale, ::testing::ValuesIn(kScales), CaseName());

TEST_F(Zpr, RightwardRotationBringsTheNearSideAlongWithThePointer) {
    zprMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    zprMotion(kQuietX + 64, kQuietY);
    // The model point nearest the viewer, (0, 0, 4), moves right.
    std::array<double, 3> p = apply(modelview(), 0, 0, 4);
    EXPECT_GT(p[0], 0.25);
    EXPECT_NEAR(p[1], 0.0, 1e-7);
}

struct ZoomCase {
    const char* name;
    int dy;
    double scale;
};

class ZoomStep : public Zpr, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomStep, ScalesByEToTheHundredthPowerPerPixel) {
    const Mat before = turned_start();
    start(before);
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    zprMotion(kQuietX + 7, kQuietY + GetParam().dy);  // the horizontal part does not count
    EXPECT_TRUE(near(modelview(), mul(before, scaling(GetParam().scale)), kFloatTolerance));
}

const ZoomCase kZooms[] = {
    {"HundredPixelsDownScalesByE", 100, M_E},
    {"HundredPixelsUpScalesByOneOverE", -100, 1 / M_E},
};
INSTANTIATE_TEST_SUITE_P(Zpr, ZoomStep, ::testing::ValuesIn(kZooms), CaseName());

TEST_F(Zpr, HorizontalZoomKeepsTheMatrixButRefreshesTheCopyAndRedraws) {
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    // A change made outside the module leaves the copy stale.
    glScalef(2, 2, 2);
    const Mat current = modelview();
    settle();
    zprMotion(kQuietX + 50, kQuietY);
    EXPECT_TRUE(same_bits(modelview().data(), current.data()));
    EXPECT_TRUE(same_bits(_matrix, current.data()));
    EXPECT_EQ(redisplays(), 1);
}

TEST_F(Zpr, ZoomStepIsBitForBitTheTranslateScaleTranslateOfTheMatrix) {
    zprReferencePoint[0] = 2;
    zprReferencePoint[1] = -1;
    zprReferencePoint[2] = 0.5f;
    const Mat before = turned_start();
    start(before);
    for (int dy : {37, -120, 3}) {
        const Mat from = modelview();
        glTranslatef(2, -1, 0.5f);
        const GLfloat s = (GLfloat)exp(dy * 0.01);
        glScalef(s, s, s);
        glTranslatef(-2, 1, -0.5f);
        const Mat expected = modelview();
        load(from);
        zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
        zprMotion(kQuietX, kQuietY + dy);
        zprMouse(GLUT_MIDDLE_BUTTON, GLUT_UP, kQuietX, kQuietY + dy);
        EXPECT_TRUE(same_bits(modelview().data(), expected.data())) << dy;
        EXPECT_TRUE(same_bits(_matrix, expected.data())) << dy;
    }
}

struct RefusedZoomCase {
    const char* name;
    double scale;  // of the matrix before the step
    int dy;
};

class RefusedZoom : public Zpr, public ::testing::WithParamInterface<RefusedZoomCase> {};

TEST_P(RefusedZoom, LeavesTheViewAsItWas) {
    start(scaling(GetParam().scale));
    const Mat before = modelview();
    settle();
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    zprMotion(kQuietX, kQuietY + GetParam().dy);
    EXPECT_TRUE(same_bits(modelview().data(), before.data()));
    EXPECT_TRUE(same_bits(_matrix, before.data()));
    for (double v : _matrixInverse) EXPECT_TRUE(std::isfinite(v));
}

const RefusedZoomCase kRefusedZooms[] = {
    // Past a float's largest value.
    {"EnlargingPastTheFloatRange", 1e37, 470},
    // Down to zero, which has no inverse.
    {"ShrinkingToNothing", 1e-44, -470},
};
INSTANTIATE_TEST_SUITE_P(Zpr, RefusedZoom, ::testing::ValuesIn(kRefusedZooms), CaseName());

TEST_F(Zpr, ZoomKeepsTheReferencePointInPlace) {
    zprReferencePoint[0] = 2;
    zprReferencePoint[1] = -1;
    const std::array<double, 3> fixed = apply(modelview(), 2, -1, 0);
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    zprMotion(kQuietX, kQuietY + 60);
    const std::array<double, 3> now = apply(modelview(), 2, -1, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(now[i], fixed[i], 1e-6);
    const std::array<double, 3> origin = apply(modelview(), 0, 0, 0);
    EXPECT_GT(fabs(origin[0]), 0.1) << "other points do move";
}

TEST_F(Zpr, PanKeepsThePointUnderThePointerAndNeverChangesDepth) {
    start(turned_start());
    const Mat before = modelview();
    const Mat projection = gl_matrix(GL_PROJECTION_MATRIX);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // The model point under the press, at some depth inside the volume.
    double p[3];
    gluUnProject(300, kHeight - 200, 0.3, before.data(), projection.data(), vp, &p[0], &p[1],
                 &p[2]);

    zprMouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 300, 200);
    zprMotion(380, 260);
    zprMotion(420, 250);
    const Mat after = modelview();
    double w[3];
    gluProject(p[0], p[1], p[2], after.data(), projection.data(), vp, &w[0], &w[1], &w[2]);
    EXPECT_NEAR(w[0], 420, 1e-3);
    EXPECT_NEAR(w[1], kHeight - 250, 1e-3);
    EXPECT_NEAR(w[2], 0.3, 1e-6);
    // The depth row of the matrix is untouched: the translation's z is 0.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(after[4 * c + 2], before[4 * c + 2]) << "column " << c;
    const std::array<double, 3> anchor = view_point(420, 250);
    EXPECT_EQ(_dragPosX, anchor[0]);
    EXPECT_EQ(_dragPosY, anchor[1]);
}

TEST_F(Zpr, PanAfterAZoomStartsFromTheZoomedMatrix) {
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    zprMotion(kQuietX, kQuietY + 100);
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_UP, kQuietX, kQuietY + 100);
    const Mat zoomed = modelview();
    zprMouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 320, 240);
    zprMotion(400, 240);
    // 80 pixels of a 640-pixel window across a volume 8/3 units wide.
    EXPECT_TRUE(near(modelview(), mul(translation(80.0 / 640.0 * 8.0 / 3.0, 0, 0), zoomed),
                     kFloatTolerance));
}

// ---------------------------------------------------------------------------
// Button modes
// ---------------------------------------------------------------------------

enum class Mode { NONE, ROTATE, ZOOM, PAN };

struct ButtonEvent {
    int button, state;
};

struct ModeCase {
    const char* name;
    std::vector<ButtonEvent> events;
    Mode mode;
};

class ButtonModes : public Zpr, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ButtonModes, ChooseTheDragStep) {
    for (const ButtonEvent& e : GetParam().events) zprMouse(e.button, e.state, kQuietX, kQuietY);
    const Mat before = modelview();
    const int dx = 10, dy = 20;
    const std::array<double, 3> from = view_point(kQuietX, kQuietY),
                                to = view_point(kQuietX + dx, kQuietY + dy);
    zprMotion(kQuietX + dx, kQuietY + dy);

    Mat expected = before;
    switch (GetParam().mode) {
        case Mode::NONE:
            break;
        case Mode::ROTATE:
            expected = mul(rotation(vlen(dy, dx, 0) / 641.0 * 180.0, dy, dx, 0), before);
            break;
        case Mode::ZOOM:
            expected = mul(before, scaling(exp(dy * 0.01)));
            break;
        case Mode::PAN:
            expected = mul(translation(to[0] - from[0], to[1] - from[1], 0), before);
            break;
    }
    EXPECT_TRUE(near(modelview(), expected, kFloatTolerance));
    EXPECT_EQ(_mouseX, kQuietX + dx);
    EXPECT_EQ(_mouseY, kQuietY + dy);
}

const int L = GLUT_LEFT_BUTTON, M = GLUT_MIDDLE_BUTTON, R = GLUT_RIGHT_BUTTON;
const int D = GLUT_DOWN, U = GLUT_UP;
// GLUT reports wheel steps as buttons 3 and 4; other numbers come from extra buttons.
const int kWheelButton = 3, kExtraButton = 7;

const ModeCase kModes[] = {
    {"NoButtonDoesNothing", {}, Mode::NONE},
    {"LeftRotates", {{L, D}}, Mode::ROTATE},
    {"MiddleZooms", {{M, D}}, Mode::ZOOM},
    {"RightPans", {{R, D}}, Mode::PAN},
    {"LeftAndMiddleZoom", {{L, D}, {M, D}}, Mode::ZOOM},
    {"LeftAndRightZoom", {{L, D}, {R, D}}, Mode::ZOOM},
    {"MiddleAndRightZoom", {{R, D}, {M, D}}, Mode::ZOOM},
    {"AllThreeZoom", {{L, D}, {M, D}, {R, D}}, Mode::ZOOM},
    {"LeftStillHeldAfterRightReleasedRotates", {{L, D}, {R, D}, {R, U}}, Mode::ROTATE},
    {"RightStillHeldAfterLeftReleasedPans", {{L, D}, {R, D}, {L, U}}, Mode::PAN},
    {"ReleasedMiddleDoesNothing", {{M, D}, {M, U}}, Mode::NONE},
    {"WheelButtonSetsNoFlag", {{kWheelButton, D}}, Mode::NONE},
    {"ExtraButtonLeavesLeftRotating",
     {{L, D}, {kExtraButton, D}, {kExtraButton, U}},
     Mode::ROTATE},
};
INSTANTIATE_TEST_SUITE_P(Zpr, ButtonModes, ::testing::ValuesIn(kModes), CaseName());

TEST_F(Zpr, DragWithoutMovementChangesNothingWhateverIsHeld) {
    for (int flags = 0; flags < 8; ++flags) {
        _mouseLeft = flags & 1;
        _mouseMiddle = (flags >> 1) & 1;
        _mouseRight = (flags >> 2) & 1;
        _mouseX = kQuietX;
        _mouseY = kQuietY;
        // A stale copy shows whether the step refreshed it.
        glLoadMatrixd(scaling(0.25).data());
        getMatrix();
        glScalef(2, 2, 2);
        const Mat current = modelview();
        settle();
        zprMotion(kQuietX, kQuietY);
        EXPECT_TRUE(same_bits(modelview().data(), current.data())) << "flags " << flags;
        EXPECT_TRUE(same_bits(_matrix, scaling(0.25).data())) << "flags " << flags;
        EXPECT_EQ(redisplays(), 0) << "flags " << flags;
    }
}

struct MouseEventCase {
    const char* name;
    int button, state;
};

class ButtonEvents : public Zpr, public ::testing::WithParamInterface<MouseEventCase> {};

TEST_P(ButtonEvents, MoveTheAnchorAndRedrawButOnlyPressesPick) {
    zprSelectionFunc(count_selection);
    const Mat before = modelview();
    settle();
    zprMouse(GetParam().button, GetParam().state, 123, 321);
    EXPECT_EQ(_mouseX, 123);
    EXPECT_EQ(_mouseY, 321);
    const std::array<double, 3> anchor = view_point(123, 321);
    EXPECT_EQ(_dragPosX, anchor[0]);
    EXPECT_EQ(_dragPosY, anchor[1]);
    EXPECT_EQ(_dragPosZ, -10.0);
    EXPECT_EQ(g_selections, GetParam().state == GLUT_DOWN ? 1 : 0);
    EXPECT_TRUE(same_bits(modelview().data(), before.data()));
    EXPECT_EQ(redisplays(), 1);
}

const MouseEventCase kButtonEvents[] = {
    {"LeftPress", L, D},
    {"LeftRelease", L, U},
    {"MiddlePress", M, D},
    {"MiddleRelease", M, U},
    {"RightPress", R, D},
    {"RightRelease", R, U},
    {"ExtraPress", kExtraButton, D},
    {"ExtraRelease", kExtraButton, U},
};
INSTANTIATE_TEST_SUITE_P(Zpr, ButtonEvents, ::testing::ValuesIn(kButtonEvents), CaseName());

TEST_F(Zpr, SingularCopyKeepsThePreviousInverse) {
    Mat previous;
    memcpy(previous.data(), _matrixInverse, sizeof _matrixInverse);
    zprMouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, kQuietX, kQuietY);
    glLoadMatrixd(Mat{}.data());
    zprMotion(kQuietX, kQuietY + 10);
    EXPECT_TRUE(same_bits(_matrixInverse, previous.data()));
}

// ---------------------------------------------------------------------------
// Selection picking through draw_axes
// ---------------------------------------------------------------------------

// The red cone, name 1, at model x = 2.5 on the x axis: with the start scale 0.25 that
// is eye x = 0.625, 0.625 * 240 pixels right of the centre of a 640 x 480 window.
const int kRedConeX = 470, kRedConeY = 240;
// Empty space at the start scale: left of and below every part of the marker.
const int kEmptyX = 100, kEmptyY = 400;

std::string press_and_capture(int button, int x, int y) {
    ::testing::internal::CaptureStdout();
    zprMouse(button, GLUT_DOWN, x, y);
    return ::testing::internal::GetCapturedStdout();
}

// A press on one cone of the marker, with the marker turned by `degrees` about
// (x, y, z) after the start scale: the record holds that cone's name and no other.
// Unturned rows press on the view as the fixture left it.
struct ConeCase {
    const char* name;
    double degrees, x, y, z;
    int press_x, press_y;
    GLint cone;
};

class ConePress : public Zpr, public ::testing::WithParamInterface<ConeCase> {};

TEST_P(ConePress, PrintsOneRecordWithTheConesNameAlone) {
    const ConeCase& c = GetParam();
    if (c.degrees != 0) start(mul(scaling(0.25), rotation(c.degrees, c.x, c.y, c.z)));
    zprPickFunc(record_pick);
    const std::string out = press_and_capture(GLUT_LEFT_BUTTON, c.press_x, c.press_y);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(out, m,
                         std::regex("hits = 1\n\tsize = 1, min = ([0-9]+), max = ([0-9]+) : " +
                                    std::to_string(c.cone) + " \n")))
        << out;
    EXPECT_LE(std::stoul(m[1]), std::stoul(m[2]));
    EXPECT_EQ(g_picked, std::vector<GLint>{c.cone});
}

// At the start scale a cone's middle, model 2.5 along its axis, lies 150 pixels
// from the centre; the blue cone (+z) points at the viewer until a quarter turn
// about y lays it along the screen's x, where the red one was.
const ConeCase kCones[] = {
    {"RedConeAlongX", 0, 0, 0, 1, kRedConeX, kRedConeY, 1},
    {"GreenConeAlongY", 0, 0, 0, 1, 320, 90, 2},
    {"BlueConeTurnedAlongX", 90, 0, 1, 0, 470, 240, 3},
    {"GreenConeTurnedAlongMinusX", 90, 0, 0, 1, 170, 240, 2},
};
INSTANTIATE_TEST_SUITE_P(Zpr, ConePress, ::testing::ValuesIn(kCones), CaseName());

TEST_F(Zpr, PressOnTheSphereAlonePrintsARecordWithoutNames) {
    // At scale 0.5 the sphere is 84 pixels across the radius and the cones 72 at the
    // base; 78 pixels down and to the left of the centre only the sphere is hit.
    start(scaling(0.5));
    zprPickFunc(record_pick);
    const std::string out = press_and_capture(GLUT_RIGHT_BUTTON, 265, 295);
    EXPECT_TRUE(
        std::regex_match(out, std::regex("hits = 1\n\tsize = 0, min = [0-9]+, max = [0-9]+ : \n")))
        << out;
    EXPECT_EQ(g_picked, std::vector<GLint>{-1});
}

TEST_F(Zpr, PressOnEmptySpacePrintsNothingAndPicksMinusOne) {
    zprPickFunc(record_pick);
    EXPECT_EQ(press_and_capture(GLUT_MIDDLE_BUTTON, kEmptyX, kEmptyY), "");
    EXPECT_EQ(g_picked, std::vector<GLint>{-1});
}

TEST_F(Zpr, PressWithoutASelectionScenePrintsNothingAndPicksMinusOne) {
    zprSelectionFunc(nullptr);
    zprPickFunc(record_pick);
    EXPECT_EQ(press_and_capture(GLUT_LEFT_BUTTON, kRedConeX, kRedConeY), "");
    EXPECT_EQ(g_picked, std::vector<GLint>{-1});
}

struct NearestCase {
    const char* name;
    double degrees, x, y, z;
    GLint picked;
};

class NearestHit : public Zpr, public ::testing::WithParamInterface<NearestCase> {};

TEST_P(NearestHit, PickCallbackGetsTheNameNearestTheViewer) {
    const NearestCase& c = GetParam();
    if (c.degrees != 0) start(mul(scaling(0.25), rotation(c.degrees, c.x, c.y, c.z)));
    zprPickFunc(record_pick);
    // At the centre the sphere and every cone overlap; the cone that points at the
    // viewer is nearest, and with all of them turned away the sphere is.
    const std::string out = press_and_capture(GLUT_LEFT_BUTTON, 320, 240);
    EXPECT_NE(out.find("hits = 4\n"), std::string::npos) << out;
    EXPECT_EQ(g_picked, std::vector<GLint>{c.picked});
}

const NearestCase kNearest[] = {
    {"BlueConeFacingTheViewer", 0, 0, 0, 1, 3},
    {"RedConeTurnedToTheViewer", -90, 0, 1, 0, 1},
    {"GreenConeTurnedToTheViewer", 90, 1, 0, 0, 2},
    {"AllConesTurnedAwayLeavesTheSphere", 180, 0, 1, 0, -1},
};
INSTANTIATE_TEST_SUITE_P(Zpr, NearestHit, ::testing::ValuesIn(kNearest), CaseName());

// The pick box centre as the selection pass sees it, recovered from the projection:
// gluPickMatrix puts ((w - 2x) / 3, (h - 2y) / 3) into the translation column, and the
// symmetric orthographic projection adds none of its own.
double g_pick_x = -1, g_pick_y = -1;
void read_pick_box() {
    const Mat p = gl_matrix(GL_PROJECTION_MATRIX);
    g_pick_x = (640 - 3 * p[12]) / 2;
    g_pick_y = (480 - 3 * p[13]) / 2;
}

struct RowCase {
    const char* name;
    int glut_y;
    double gl_y;
};

class PickRow : public Zpr, public ::testing::WithParamInterface<RowCase> {};

TEST_P(PickRow, PressRowIsCountedFromTheBottom) {
    zprSelectionFunc(read_pick_box);
    zprMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 17, GetParam().glut_y);
    EXPECT_NEAR(g_pick_x, 17, 1e-3);
    EXPECT_NEAR(g_pick_y, GetParam().gl_y, 1e-3);
}

const RowCase kRows[] = {
    {"TopRowIsHeightMinusOne", 0, 479},
    {"BottomRowIsZero", 479, 0},
    {"MiddleRow", 100, 379},
};
INSTANTIATE_TEST_SUITE_P(Zpr, PickRow, ::testing::ValuesIn(kRows), CaseName());

// What the selection scene found when it was called.
GLint g_scene_mode = 0, g_scene_names = -1, g_scene_render_mode = 0;
Mat g_scene_modelview;
void inspect_scene() {
    glGetIntegerv(GL_MATRIX_MODE, &g_scene_mode);
    glGetIntegerv(GL_NAME_STACK_DEPTH, &g_scene_names);
    glGetIntegerv(GL_RENDER_MODE, &g_scene_render_mode);
    g_scene_modelview = modelview();
    draw_axes();
}

TEST_F(Zpr, PickCallsTheSceneInSelectModeAndRestoresEveryMatrix) {
    start(turned_start());
    const Mat mv = modelview(), projection = gl_matrix(GL_PROJECTION_MATRIX);
    zprSelectionFunc(inspect_scene);
    press_and_capture(GLUT_LEFT_BUTTON, 320, 240);

    EXPECT_EQ(g_scene_mode, GL_MODELVIEW);
    EXPECT_EQ(g_scene_names, 0);
    EXPECT_EQ(g_scene_render_mode, GL_SELECT);
    EXPECT_TRUE(same_bits(g_scene_modelview.data(), mv.data()));

    GLint mode, render_mode, depth;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_RENDER_MODE, &render_mode);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(render_mode, GL_RENDER);
    EXPECT_EQ(depth, 1);
    EXPECT_TRUE(same_bits(gl_matrix(GL_PROJECTION_MATRIX).data(), projection.data()));
    EXPECT_TRUE(same_bits(modelview().data(), mv.data()));
}

TEST_F(Zpr, PickLeavesThePictureAlone) {
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    std::vector<unsigned char> before(640 * 480 * 3), after(640 * 480 * 3);
    glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, before.data());
    press_and_capture(GLUT_LEFT_BUTTON, 320, 240);
    glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, after.data());
    EXPECT_TRUE(before == after);
}

// ---------------------------------------------------------------------------
// The hit list and the nearest record, on hand-made selection buffers
// ---------------------------------------------------------------------------

TEST(HitList, PrintsEveryRecordWithItsNames) {
    const GLuint buffer[] = {0, 5, 6, 1, 7, 8, 1, 3, 10, 20, 2, 9, 4};
    ::testing::internal::CaptureStdout();
    printHits(3, buffer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "hits = 3\n"
              "\tsize = 0, min = 5, max = 6 : \n"
              "\tsize = 1, min = 7, max = 8 : 1 \n"
              "\tsize = 3, min = 10, max = 20 : 2 9 4 \n");
}

TEST(HitList, OverflowPrintsTheNegativeCountAlone) {
    const GLuint buffer[] = {1, 2, 3, 4};
    ::testing::internal::CaptureStdout();
    printHits(-1, buffer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hits = -1\n");
}

// What the output function set with zprOutputFunc was handed.
std::string g_reported;
void report_to_test(const char* text) {
    g_reported += text;
}

// With an output function set (the viewer's writer of standard output), the report goes
// to it whole and nothing to standard output; null gives standard output back.
TEST(HitList, GoesToTheOutputFunctionWhenOneIsSet) {
    const GLuint buffer[] = {1, 7, 8, 1};
    g_reported.clear();
    zprOutputFunc(report_to_test);
    ::testing::internal::CaptureStdout();
    printHits(1, buffer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_reported, "hits = 1\n\tsize = 1, min = 7, max = 8 : 1 \n");
    zprOutputFunc(nullptr);
    ::testing::internal::CaptureStdout();
    printHits(1, buffer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), g_reported);
}

struct NearestRecordCase {
    const char* name;
    GLint hits;
    std::vector<GLuint> buffer;
    GLint name_chosen;
};

class NearestRecord : public ::testing::TestWithParam<NearestRecordCase> {};

TEST_P(NearestRecord, IsTheStrictlySmallestMinimumDepth) {
    EXPECT_EQ(nearestName(GetParam().hits, GetParam().buffer.data()), GetParam().name_chosen);
}

const GLuint kFar = 4294967295u;
const NearestRecordCase kNearestRecords[] = {
    {"SecondIsNearer", 2, {1, 50, 60, 1, 1, 40, 90, 2}, 2},
    {"EqualDepthKeepsTheFirst", 2, {0, 40, 60, 1, 40, 90, 2}, -1},
    {"SeveralNamesGiveTheLast", 1, {3, 10, 20, 2, 9, 4}, 4},
    {"FarthestDepthIsNeverChosen", 1, {1, kFar, kFar, 5}, -1},
    {"DepthsCompareUnsigned", 2, {1, 0x80000000u, kFar, 1, 1, 0x7fffffffu, kFar, 2}, 2},
    {"OverflowChoosesNothing", -1, {1, 0, 0, 1}, -1},
};
INSTANTIATE_TEST_SUITE_P(HitList, NearestRecord, ::testing::ValuesIn(kNearestRecords), CaseName());

}  // namespace
