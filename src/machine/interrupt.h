#pragma once

#include <cstdint>
#include <optional>

namespace kestrel {

// The CPU's pending interrupt.
enum class Interrupt : std::uint8_t { none = 0, nmi = 1, irq = 2 };

// What a PPU or board step asks of the CPU: no request at all, or an Interrupt
// value that replaces the pending one (see the console's step rules).
using InterruptRequest = std::optional<Interrupt>;

}  // namespace kestrel
