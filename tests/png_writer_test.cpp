// The PNG encoder against OpenCV's writer and reader: both files decoded by OpenCV give
// the same pixels, for sizes in one strip and in several, RGB and RGBA, rows stored either
// way up and padded; and the encoder's files are no bigger than OpenCV's by more than a tenth.

#include "png_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support.h"

namespace {

using table_rows::operator<<;

// Pixels of a frame: a black background, a shaded disc and noise in one corner, so that
// every filter byte and run length shows up somewhere.
std::vector<unsigned char> test_pixels(int width, int height, int channels, size_t stride) {
    std::vector<unsigned char> pixels(stride * height, 0);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[y * stride + static_cast<size_t>(x) * channels];
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            const double r = 0.4 * std::min(width, height);
            if (dx * dx + dy * dy < r * r) {
                p[0] = static_cast<unsigned char>(255 * x / width);
                p[1] = static_cast<unsigned char>(255 * y / height);
                p[2] = static_cast<unsigned char>(128 + dx / 4);
            } else if (x < width / 4 && y < height / 4) {
                for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(noise >> 24),
                                            noise = noise * 1664525u + 1013904223u;
            }
            if (channels == 4) p[3] = static_cast<unsigned char>((x + y) % 3 ? 255 : x);
        }
    return pixels;
}

// The upright image OpenCV holds for `image`: BGR or BGRA.
cv::Mat opencv_image(const PngImage& image) {
    cv::Mat out(image.height, image.width, image.channels == 4 ? CV_8UC4 : CV_8UC3);
    for (int y = 0; y < image.height; ++y) {
        const int stored = image.bottom_up ? image.height - 1 - y : y;
        const unsigned char* from = image.pixels + stored * image.stride;
        unsigned char* to = out.ptr(y);
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.channels; ++c)
                to[x * image.channels + c] =
                    from[x * image.channels + (c < 3 ? 2 - c : c)];
    }
    return out;
}

struct SizeCase {
    const char* name;
    int width, height, channels;
    size_t padding;  // bytes after each row
    bool bottom_up;
};

const SizeCase kSizeCases[] = {
    {"one pixel", 1, 1, 3, 0, false},
    {"odd width padded to four", 7, 5, 3, 3, true},
    {"one column", 1, 300, 3, 0, true},
    {"one row", 5000, 1, 3, 0, false},
    {"window 640x480", 640, 480, 3, 0, true},
    {"window 640x480 RGBA", 640, 480, 4, 0, true},
    {"HD 1920x1080", 1920, 1080, 3, 0, true},
    {"HD 1920x1080 RGBA", 1920, 1080, 4, 0, false},
    {"more rows than strips, fewer than threads", 333, 3, 4, 1, true},
};

class PngSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(PngSizes, DecodeToOpenCvsPixels) {
    const SizeCase& c = GetParam();
    const size_t stride = static_cast<size_t>(c.width) * c.channels + c.padding;
    const std::vector<unsigned char> pixels = test_pixels(c.width, c.height, c.channels, stride);
    PngImage image;
    image.pixels = pixels.data();
    image.width = c.width, image.height = c.height, image.channels = c.channels;
    image.stride = stride;
    image.bottom_up = c.bottom_up;

    std::vector<unsigned char> ours, theirs;
    PngScratch scratch;
    ASSERT_TRUE(encode_png(image, ours, scratch));
    const cv::Mat upright = opencv_image(image);
    ASSERT_TRUE(cv::imencode(".png", upright, theirs));
    const cv::Mat a = cv::imdecode(ours, cv::IMREAD_UNCHANGED);
    const cv::Mat b = cv::imdecode(theirs, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(a.empty()) << "OpenCV cannot read the encoder's file";
    ASSERT_EQ(a.type(), b.type());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);

    // The scratch of a run of frames: the same file again; and on one thread or two, the
    // same bytes, so that frames rendered by any viewers are the same files.
    std::vector<unsigned char> again, one, two;
    ASSERT_TRUE(encode_png(image, again, scratch));
    EXPECT_EQ(again, ours);
    PngScratch alone;
    ASSERT_TRUE(encode_png(image, one, alone, 1));
    EXPECT_EQ(one, ours);
    ASSERT_TRUE(encode_png(image, two, alone, 2));
    EXPECT_EQ(two, ours);
}

INSTANTIATE_TEST_SUITE_P(PngWriter, PngSizes, testing::ValuesIn(kSizeCases), CaseName());

TEST(PngWriter, RefusesWhatItCannotEncode) {
    const unsigned char pixel[4] = {1, 2, 3, 4};
    std::vector<unsigned char> png = {1};
    PngScratch scratch;
    for (const PngImage& image :
         {PngImage{nullptr, 1, 1, 3, 3, false}, PngImage{pixel, 0, 1, 3, 3, false},
          PngImage{pixel, 1, 0, 3, 3, false}, PngImage{pixel, 1, 1, 2, 2, false}}) {
        EXPECT_FALSE(encode_png(image, png, scratch));
        EXPECT_TRUE(png.empty());
    }
}

TEST(PngWriter, FilesOfRenderedFramesAreWithinATenthOfOpenCvs) {
    for (const char* name : {"knot.png", "look-lit.png", "look-faces.png", "look-cloud.png"}) {
        const cv::Mat bgr = cv::imread(std::string(SAMPLES_DIR "/") + name, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << name;
        std::vector<unsigned char> rgb(bgr.total() * 3);
        for (size_t i = 0; i < bgr.total(); ++i)
            for (int c = 0; c < 3; ++c) rgb[3 * i + c] = bgr.data[3 * i + 2 - c];
        PngImage image{rgb.data(), bgr.cols, bgr.rows, 3, static_cast<size_t>(bgr.cols) * 3, false};
        std::vector<unsigned char> ours, theirs;
        PngScratch scratch;
        ASSERT_TRUE(encode_png(image, ours, scratch));
        ASSERT_TRUE(cv::imencode(".png", bgr, theirs));
        EXPECT_LE(ours.size(), theirs.size() * 1.1) << name;
    }
}

}  // namespace
