#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrel {

// MD5 (RFC 1321) of the bytes as 32 lowercase hexadecimal digits, the text form
// that names a ROM everywhere (library, file names, link messages).
std::string md5Hex(std::span<const std::uint8_t> bytes);

}  // namespace kestrel
