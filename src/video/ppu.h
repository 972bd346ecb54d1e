#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "machine/interrupt.h"
#include "machine/mapper_protocol.h"
#include "machine/settings_store.h"

namespace kestrel {

inline constexpr int pictureWidth = 256;
inline constexpr int pictureHeight = 224;
inline constexpr std::size_t picturePixels = pictureWidth * pictureHeight;  // 57 344

// A picture: row-major 32-bit pixels whose bytes in memory order are A, R, G, B.
using PictureBuffer = std::array<std::uint32_t, picturePixels>;

// The picture unit. A plain value inside the CPU; it owns the cartridge board.
struct PPU {
    // Power-on state; the palette comes from the "colorPaletteKey" setting.
    PPU(std::unique_ptr<MapperProtocol> board, const SettingsStore& settings);

    std::uint8_t readRegister(std::uint16_t address);
    void writeRegister(std::uint16_t address, std::uint8_t value);
    void writeDMA(const std::array<std::uint8_t, 256>& bytes);

    // One PPU cycle. With render false all timing, fetches, flags and interrupts
    // happen, but no pixel is written and no buffers are exchanged.
    InterruptRequest step(bool render);

    // The console reset's share: position, PPUCTRL/PPUMASK 0, OAM address 0, blank buffers.
    void reset();

    std::unique_ptr<MapperProtocol> mapper;
    int cycle = 340;
    int scanline = 240;
    std::uint64_t frame = 0;
    // Picture buffers live on the heap so that the PPU stays cheap to move.
    std::unique_ptr<PictureBuffer> frontBuffer;
    std::unique_ptr<PictureBuffer> backBuffer;
    // ... remaining fields of the picture unit
};

}  // namespace kestrel
