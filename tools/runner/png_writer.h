#pragma once

#include <optional>
#include <string>

#include "video/ppu.h"

namespace kestrel {

// Writes a picture as a 256 x 224 8-bit RGB PNG. Returns an error text, or nothing.
std::optional<std::string> writePng(const std::string& path, const PictureBuffer& picture);

}  // namespace kestrel
