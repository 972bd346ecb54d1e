/*
 * Turns a picture into a PNG that appears under its final name only once it is complete. writePng
 * repacks the pixels, opens a temporary file and lets encode drive libpng. A libpng error does not
 * return: it jumps back into encode, which reports false and leaves the text in the shared
 * PngFailure. The file belongs to writePng, which closes it on both outcomes and removes it on
 * failure.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output_file.h"

namespace kestrel {
namespace {

struct PngFailure {
    std::jmp_buf jump;
    char message[256] = {};
};

// libpng requires an error handler not to return. The text is copied before the jump into the
// buffer that encode's caller owns, cut to 255 characters if longer.
void onPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    std::longjmp(failure->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Everything libpng may jump out of lives here, with no C++ object in scope.
bool encode(std::FILE* file, const std::uint8_t* rgb, PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp yields 0 when first called and 1 when onPngError jumps back, so later libpng errors
    // enter this branch. A missing info struct enters it too, without a message, hence the
    // fallback text.
    if (!info || setjmp(failure.jump)) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (!failure.message[0]) std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, pictureWidth, pictureHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < pictureHeight; ++row) {
        // Rows are packed without padding: at 256 pixels, row 1 starts at byte 768.
        png_write_row(png, rgb + static_cast<std::size_t>(row) * pictureWidth * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::string> writePng(const std::string& path, const PictureBuffer& picture) {
    // Pixels hold A, R, G, B in memory order; the file gets R, G, B.
    std::vector<std::uint8_t> rgb(picturePixels * 3);
    const auto* argb = reinterpret_cast<const std::uint8_t*>(picture.data());
    // Drops the alpha byte: pixel 1 takes source bytes 5, 6 and 7 into target bytes 3, 4 and 5.
    for (std::size_t i = 0; i < picturePixels; ++i) {
        rgb[i * 3 + 0] = argb[i * 4 + 1];
        rgb[i * 3 + 1] = argb[i * 4 + 2];
        rgb[i * 3 + 2] = argb[i * 4 + 3];
    }

    // Written aside and renamed: a run killed meanwhile leaves no half picture under the name.
    removeStaleTemporaries(path);
    const std::string temporary = temporaryOutputPath(path);
    // The "x" makes the open fail if the name exists, which is why leftovers are removed first.
    std::FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (!file) return "cannot write " + path + ": " + std::strerror(errno);
    PngFailure failure;
    const bool encoded = encode(file, rgb.data(), failure);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Kept now, because fclose may overwrite errno.
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded) {
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + failure.message;
    }
    if (!flushed || !closed) {
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(flushed ? errno : flushError);
    }
    // The temporary lies in the destination's folder, so the rename stays on one file system and
    // replaces an older picture in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        std::remove(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(renameError);
    }
    return std::nullopt;
}

}  // namespace kestrel
