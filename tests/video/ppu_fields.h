/*
 * Reaches into a PPU's internal state by field name, binding a reference to each listed field when
 * the view is built. Tests then read and write the PPU's own storage with plain member syntax,
 * without the side effects that register accesses have. Equivalence tests compare two such views
 * field by field, and register tests use one to plant state beforehand and look at the result.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "support/field_by_name.h"
#include "video/ppu.h"

namespace kestrel::testing {

// The PPU's state members, reached by name through its field list and bound once:
// for the reference model and for tests that set up or look at what no register
// reaches. A view of one PPU; its copies see the same PPU.
class PpuFields {
    // Must stay declared before the fields: members are initialised in declaration order, and each
    // field's initialiser calls named(), which uses ppu_.
    PPU& ppu_;
    template <class F>
    F& named(const char* name) {
        return test_support::fieldNamed<F>(ppu_, name);
    }

public:
    // The body is empty because the default member initialisers do the binding. The PPU must
    // outlive the view.
    explicit PpuFields(PPU& ppu) : ppu_(ppu) {}

// Variadic so that a type containing a comma, such as std::array<std::uint8_t, 32>, arrives whole.
// KESTREL_PPU_FIELD(cycle, int) becomes int& cycle = named<int>("cycle").
#define KESTREL_PPU_FIELD(name, ...) __VA_ARGS__& name = named<__VA_ARGS__>(#name)
    KESTREL_PPU_FIELD(cycle, int);
    KESTREL_PPU_FIELD(frame, std::uint64_t);
    KESTREL_PPU_FIELD(mapperHasStep, bool);
    KESTREL_PPU_FIELD(mapperHasExtendedNametableMapping, bool);
    KESTREL_PPU_FIELD(mapper, std::unique_ptr<MapperProtocol>);
    KESTREL_PPU_FIELD(paletteData, std::array<std::uint8_t, 32>);
    KESTREL_PPU_FIELD(nameTableData, std::array<std::uint8_t, 2048>);
    KESTREL_PPU_FIELD(oamData, std::array<std::uint8_t, 256>);
    KESTREL_PPU_FIELD(v, std::uint16_t);
    KESTREL_PPU_FIELD(t, std::uint16_t);
    KESTREL_PPU_FIELD(x, std::uint8_t);
    KESTREL_PPU_FIELD(w, bool);
    KESTREL_PPU_FIELD(f, bool);
    // Written out by hand because register is a C++ keyword and cannot name a member; the lookup
    // still uses the plain name.
    std::uint8_t& register_ = named<std::uint8_t>("register");
    KESTREL_PPU_FIELD(nmiOccurred, bool);
    KESTREL_PPU_FIELD(nmiOutput, bool);
    KESTREL_PPU_FIELD(nmiDelay, std::uint8_t);
    KESTREL_PPU_FIELD(vblankSuppressed, bool);
    KESTREL_PPU_FIELD(nameTableByte, std::uint8_t);
    KESTREL_PPU_FIELD(attributeTableByte, std::uint8_t);
    KESTREL_PPU_FIELD(lowTileByte, std::uint8_t);
    KESTREL_PPU_FIELD(highTileByte, std::uint8_t);
    KESTREL_PPU_FIELD(tileData, std::uint64_t);
    KESTREL_PPU_FIELD(spriteCount, int);
    KESTREL_PPU_FIELD(spritePatterns, std::array<std::uint32_t, 8>);
    KESTREL_PPU_FIELD(spritePositions, std::array<std::uint8_t, 8>);
    KESTREL_PPU_FIELD(spritePriorities, std::array<std::uint8_t, 8>);
    KESTREL_PPU_FIELD(spriteIndexes, std::array<std::uint8_t, 8>);
    KESTREL_PPU_FIELD(flagNameTable, std::uint8_t);
    KESTREL_PPU_FIELD(flagIncrement, bool);
    KESTREL_PPU_FIELD(flagSpriteTable, bool);
    KESTREL_PPU_FIELD(flagBackgroundTable, bool);
    KESTREL_PPU_FIELD(flagSpriteSize, bool);
    KESTREL_PPU_FIELD(flagMasterSlave, bool);
    KESTREL_PPU_FIELD(flagGrayscale, bool);
    KESTREL_PPU_FIELD(flagShowLeftBackground, bool);
    KESTREL_PPU_FIELD(flagShowLeftSprites, bool);
    KESTREL_PPU_FIELD(flagShowBackground, bool);
    KESTREL_PPU_FIELD(flagShowSprites, bool);
    KESTREL_PPU_FIELD(flagRedTint, bool);
    KESTREL_PPU_FIELD(flagGreenTint, bool);
    KESTREL_PPU_FIELD(flagBlueTint, bool);
    KESTREL_PPU_FIELD(flagSpriteZeroHit, std::uint8_t);
    KESTREL_PPU_FIELD(flagSpriteOverflow, std::uint8_t);
    KESTREL_PPU_FIELD(oamAddress, std::uint8_t);
    KESTREL_PPU_FIELD(bufferedData, std::uint8_t);
    KESTREL_PPU_FIELD(paletteColors, Palette);
    // Refers to the owning pointer, not to the picture, so it follows whichever buffer the PPU's
    // pointer holds at the time.
    KESTREL_PPU_FIELD(frontBuffer, std::unique_ptr<PictureBuffer>);
    KESTREL_PPU_FIELD(backBuffer, std::unique_ptr<PictureBuffer>);
    KESTREL_PPU_FIELD(scanline, int);
    KESTREL_PPU_FIELD(boardIrq, bool);
#undef KESTREL_PPU_FIELD
};

}  // namespace kestrel::testing
