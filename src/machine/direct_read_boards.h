#pragma once

#include "boards/mmc1.h"
#include "boards/mmc3_family.h"
#include "boards/mmc5.h"
#include "machine/mapper_nrom.h"

namespace kestrel {

template <class... Boards>
struct BoardList {};  // a list of board types

// The boards a frame run reads through without the virtual call: their classes are
// final, so the CPU's reads call (and can inline) their own cpuRead. Every other
// board is read through the contract.
using DirectReadBoards = BoardList<Mapper_NROM, Mapper_MMC1, Mapper_MMC3, Mapper_MMC5>;

}  // namespace kestrel
