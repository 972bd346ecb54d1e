#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace kestrel {

// Snapshots of equal length, newest last, in a fixed number of bytes. The newest is kept whole;
// each older one only as the LZ4-compressed XOR of it with the one after it, which is mostly
// zeros from one tick to the next. Stepping back undoes one such difference; the oldest ones
// are dropped first when the budget or the count would be exceeded.
class RewindBuffer {
public:
    RewindBuffer(std::size_t byteBudget, std::size_t maxSnapshots);

    // Makes a copy of the snapshot the newest. One of another length than the newest starts the
    // history over; one that cannot fit the budget on its own leaves the buffer empty.
    void push(std::span<const std::uint8_t> snapshot);
    // The newest snapshot; empty when there is none.
    std::span<const std::uint8_t> newest() const { return newest_; }
    // Drops the newest snapshot, so that the one before it is the newest. False when there is
    // none before it; the newest then stays.
    bool stepBack();
    void clear();

    // Snapshots held, the newest one included.
    std::size_t size() const { return newest_.empty() ? 0 : deltas_.size() + 1; }
    // Every byte the buffer has allocated: snapshots, differences, scratch space and bookkeeping.
    std::size_t bytesUsed() const;
    std::size_t byteBudget() const { return byteBudget_; }
    std::size_t maxSnapshots() const { return maxSnapshots_; }

private:
    void dropOldest();

    std::size_t byteBudget_;
    std::size_t maxSnapshots_;
    std::vector<std::uint8_t> newest_;
    // deltas_[i] turns snapshot i + 1 back into snapshot i; the oldest first.
    std::deque<std::vector<std::uint8_t>> deltas_;
    std::size_t deltaBytes_ = 0;  // the capacities of deltas_'s vectors
    std::vector<std::uint8_t> difference_;
    std::vector<char> compressed_;
};

}  // namespace kestrel
