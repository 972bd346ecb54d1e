#pragma once

// LZFSE streams as the phone's compression library reads and writes them: a sequence of
// "bvx-", "bvxn", "bvx1" and "bvx2" blocks closed by "bvx$", with no header around it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace kestrel::lzfse {

enum class Error : std::uint8_t {
    truncated,       // the stream ends inside a block or before the end-of-stream marker
    badMagic,        // four bytes where a block starts are no known block magic
    badHeader,       // a block header field is out of range or inconsistent
    badPayload,      // a block's payload does not decode to exactly what its header announces
    badDistance,     // a match reaches before the start of the output, or repeats an unset distance
    outputTooLarge,  // decoding would produce more than the caller's cap
    outOfMemory,     // the output buffer could not be allocated
};

// One line of English for error messages.
const char* describe(Error error);

// A value or the reason there is none.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : content_(std::move(value)) {}
    Result(Error error) : content_(error) {}

    bool ok() const { return std::holds_alternative<T>(content_); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<T>(content_); }
    const T& value() const& { return std::get<T>(content_); }
    T&& value() && { return std::get<T>(std::move(content_)); }

    // Only when !ok().
    Error error() const { return std::get<Error>(content_); }

private:
    std::variant<T, Error> content_;
};

using Bytes = std::vector<std::uint8_t>;

// Decodes a whole stream. Bytes after the end-of-stream marker are ignored. A stream that
// would decode to more than maxDecodedSize bytes is rejected before that much is allocated.
// There is never a partial result: either the whole content or an error.
Result<Bytes> decode(std::span<const std::uint8_t> stream, std::size_t maxDecodedSize);

// Compresses data into a stream: an uncompressed block for tiny inputs, LZVN below 4096
// bytes, LZFSE ("bvx2") blocks above, and uncompressed blocks wherever compression gains
// nothing. Fails only when memory runs out.
Result<Bytes> encode(std::span<const std::uint8_t> data);

}  // namespace kestrel::lzfse
