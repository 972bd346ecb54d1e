#pragma once

#include <memory>
#include <optional>

#include "machine/cartridge.h"
#include "machine/mapper_protocol.h"

namespace kestrel {

// Builds the board for the cartridge's mapper number; numbers without a board
// (and an absent mapper number) give the placeholder board.
// False for the numbers that get the placeholder board.
bool hasBoard(MapperIdentifier identifier);

std::unique_ptr<MapperProtocol> makeMapper(const CartridgeProtocol& cartridge,
                                           const std::optional<MapperState>& state = std::nullopt);

}  // namespace kestrel
