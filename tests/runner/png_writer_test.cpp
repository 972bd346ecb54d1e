/*
 * Checks writePng by writing a patterned picture, reading it back through libpng and comparing
 * chosen pixels, and by asking for a path that cannot be created. Success is an empty optional,
 * failure a message.
 */
#include "png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrel {
namespace {

std::uint32_t argbPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Bytes in memory order A, R, G, B whatever the host's byte order.
    std::uint32_t pixel = 0;
    const std::uint8_t bytes[4] = {0xFF, r, g, b};
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

TEST(PngWriter, WritesTheFrontBufferAsRgb) {
    auto picture = std::make_unique<PictureBuffer>();
    for (std::size_t i = 0; i < picturePixels; ++i) {
        // Red and green hold the low and high byte of the index, so a shifted or swapped pixel
        // shows up. Pixel 256 becomes (0, 1, 0), as 1792 wraps to 0.
        picture->at(i) = argbPixel(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                   static_cast<std::uint8_t>(i * 7));
    }
    // The process id keeps test runs side by side from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestrel_png_test_" + std::to_string(::getpid()) + ".png");
    ASSERT_EQ(writePng(path.string(), *picture), std::nullopt);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.string().c_str())) << image.message;
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 224u);
    // Set between the two read calls, as libpng fills in the file's own format first. The result
    // is three bytes per pixel without row padding, so pixel i starts at i * 3.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    std::filesystem::remove(path);

    // Covers the first pixels, the step from the first row to the second, and the last pixel.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, picturePixels - 1}) {
        EXPECT_EQ(rgb[i * 3 + 0], static_cast<std::uint8_t>(i)) << i;
        EXPECT_EQ(rgb[i * 3 + 1], static_cast<std::uint8_t>(i >> 8)) << i;
        EXPECT_EQ(rgb[i * 3 + 2], static_cast<std::uint8_t>(i * 7)) << i;
    }
}

TEST(PngWriter, ReportsAFileItCannotCreate) {
    auto picture = std::make_unique<PictureBuffer>();
    const auto problem = writePng("/nonexistent-folder/out.png", *picture);
    ASSERT_NE(problem, std::nullopt);
    EXPECT_NE(problem->find("/nonexistent-folder/out.png"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
