#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/rewind_buffer.h"
#include "machine/console.h"
#include "machine/settings_store.h"

namespace kestrel {

// The whole machine as one flat run of bytes: the save state's records (without the moment it
// was taken) and where each joypad's serial read stands. Two snapshots of one console have the
// same length, and the parts that did not change are the same bytes.
void encodeSnapshot(Console& console, std::vector<std::uint8_t>& out);
// Puts the console in the snapshot's state through the save state's restore; the joypads'
// buttons are released, as after any restore. False, with the console untouched, for bytes that
// are not a snapshot of this machine.
bool restoreSnapshot(Console& console, std::span<const std::uint8_t> snapshot, const SettingsStore& settings);

// At most 64 MiB, and at most a minute of ticks: beyond that the player rarely wants to go.
inline constexpr std::size_t kRewindByteBudget = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kRewindMaxSnapshots = 1800;

// The machine's recent past in memory, one snapshot per capture; never written anywhere.
class RewindHistory {
public:
    explicit RewindHistory(std::size_t byteBudget = kRewindByteBudget, std::size_t maxSnapshots = kRewindMaxSnapshots);

    // Keeps the console's present state as the newest snapshot.
    void capture(Console& console);
    // Steps back up to `steps` snapshots, as far as the history reaches, and puts the console in
    // the state of the newest one left (the last captured when `steps` is 0). Returns the steps
    // taken; with no snapshot at all the console is left as it is.
    int stepBack(Console& console, int steps, const SettingsStore& settings);
    void clear() { buffer_.clear(); }

    const RewindBuffer& buffer() const { return buffer_; }

private:
    RewindBuffer buffer_;
    std::vector<std::uint8_t> encoded_;
};

}  // namespace kestrel
