/*
 * Keeps a history of equal-length byte snapshots, with the newest stored whole and each step
 * before it as a compressed XOR. A push takes the difference from the old newest before replacing
 * it, and a step back XORs the last difference into the newest to recover its predecessor. With A,
 * B and C pushed, the buffer holds A^B, B^C and C; stepping back computes C^(B^C) = B. After a
 * push, the oldest differences go until both limits hold.
 */
#include "app/rewind_buffer.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrel {

namespace {
// What one held difference costs beyond its bytes: its slot in the deque and the allocator's header.
constexpr std::size_t kEntryOverhead = sizeof(std::vector<std::uint8_t>) + 32;

// out = a ^ b, a word at a time: the snapshots are a quarter of a megabyte.
void exclusiveOr(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < length; ++i) out[i] = a[i] ^ b[i];
}

// Swapping with an empty vector gives the storage back; the vector's own clear() would keep its
// capacity, which bytesUsed counts.
template <class T>
void release(std::vector<T>& buffer) {
    std::vector<T>().swap(buffer);
}
}  // namespace

RewindBuffer::RewindBuffer(std::size_t byteBudget, std::size_t maxSnapshots)
    : byteBudget_(byteBudget), maxSnapshots_(std::max<std::size_t>(maxSnapshots, 1)) {}

std::size_t RewindBuffer::bytesUsed() const {
    return sizeof(*this) + newest_.capacity() + difference_.capacity() + compressed_.capacity() + deltaBytes_ +
           deltas_.size() * kEntryOverhead;
}

void RewindBuffer::clear() {
    deltas_.clear();
    deltas_.shrink_to_fit();
    deltaBytes_ = 0;
    release(newest_);
    release(difference_);
    release(compressed_);
}

void RewindBuffer::push(std::span<const std::uint8_t> snapshot) {
    if (snapshot.empty()) return;
    // Also true for the first push, when newest_ is empty and there is nothing to take a
    // difference from.
    if (newest_.size() != snapshot.size()) {
        clear();
    } else {
        difference_.resize(snapshot.size());
        exclusiveOr(newest_.data(), snapshot.data(), difference_.data(), snapshot.size());
        compressed_.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(snapshot.size()))));
        const int length =
            LZ4_compress_default(reinterpret_cast<const char*>(difference_.data()), compressed_.data(),
                                 static_cast<int>(difference_.size()), static_cast<int>(compressed_.size()));
        if (length <= 0) {
            clear();
        } else {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(compressed_.data());
            deltas_.emplace_back(bytes, bytes + length);
            // Counted by capacity, as bytesUsed reports allocations; stepBack and dropOldest must
            // subtract the same figure before removing the vector.
            deltaBytes_ += deltas_.back().capacity();
        }
    }
    newest_.assign(snapshot.begin(), snapshot.end());
    while (!deltas_.empty() && (bytesUsed() > byteBudget_ || size() > maxSnapshots_)) dropOldest();
    // If this still holds, no differences are left, and the newest and the scratch buffers alone
    // exceed the budget.
    if (bytesUsed() > byteBudget_) clear();
}

bool RewindBuffer::stepBack() {
    if (deltas_.empty()) return false;
    const std::vector<std::uint8_t>& delta = deltas_.back();
    difference_.resize(newest_.size());
    const int length =
        LZ4_decompress_safe(reinterpret_cast<const char*>(delta.data()), reinterpret_cast<char*>(difference_.data()),
                            static_cast<int>(delta.size()), static_cast<int>(difference_.size()));
    if (length != static_cast<int>(newest_.size())) {
        // Never made by push; the newest stays, the past it cannot reach goes.
        deltas_.clear();
        deltaBytes_ = 0;
        return false;
    }
    // Output and first input are the same array, which works because exclusiveOr loads each word
    // before storing it.
    exclusiveOr(newest_.data(), difference_.data(), newest_.data(), newest_.size());
    deltaBytes_ -= delta.capacity();
    deltas_.pop_back();
    return true;
}

void RewindBuffer::dropOldest() {
    deltaBytes_ -= deltas_.front().capacity();
    deltas_.pop_front();
}

}  // namespace kestrel
