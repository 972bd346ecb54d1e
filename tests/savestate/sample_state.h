/*
 * Supplies one fully populated ConsoleState as a shared fixture. The values are fixed, so two
 * calls return equal states, and they are chosen so that a lost, swapped or narrowed field shows
 * up when a state is compared after a round trip. Array lengths are the regular ones and have to
 * stay so for the state to remain well formed.
 */
#pragma once

#include <cstdint>
#include <limits>

#include "savestate/console_state.h"

namespace kestrel::testing {

// A well-formed state with a distinct value in every field and the extremes of
// the integer types where the format allows them.
inline ConsoleState sampleState() {
    ConsoleState s;
    s.isAutoSave = true;
    // The half second shows whether fractions of the date survive.
    s.date = Date{820000000.5};
    s.md5 = "5bbca3131748e3a89c74212838413a28";

    CPUState& cpu = s.cpuState;
    cpu.ram.resize(2048);
    // The cast keeps the low byte. As 7 is odd, 256 neighbouring entries are all different, so
    // shifted data is noticed.
    for (std::size_t i = 0; i < cpu.ram.size(); ++i) cpu.ram[i] = static_cast<std::uint8_t>(i * 7);
    cpu.a = 0x12, cpu.x = 0x34, cpu.y = 0x56, cpu.pc = 0xC123, cpu.sp = 0xFB;
    // This value does not fit a signed 64-bit integer.
    cpu.cycles = std::numeric_limits<std::uint64_t>::max();
    cpu.flags = 0x24, cpu.interrupt = 1, cpu.stall = 3;

    APUState& apu = s.apuState;
    apu.cycle = 123456789, apu.framePeriod = 4, apu.frameValue = 2, apu.frameIRQ = true;
    apu.audioBuffer.resize(200);
    // Samples run from -7.0 to about 12.9; most tenths have no exact binary form, so rounding on
    // the way would show.
    for (std::size_t i = 0; i < apu.audioBuffer.size(); ++i) apu.audioBuffer[i] = 0.1f * static_cast<float>(i) - 7.0f;
    apu.audioBufferIndex = 17;
    // These initialisers go by position: reordering the members of the struct would silently move
    // values between fields of compatible types.
    apu.pulse1 = PulseState{true, true, 10, 427, 64, 2, 5, false, true, false, 3, 4, 1, true, false, false, 7, 2, 11, 7};
    apu.pulse2 = apu.pulse1;
    // Two changes keep the second pulse channel from equalling the first, so mixing them up is
    // noticed.
    apu.pulse2.sweepNegate = true, apu.pulse2.timerPeriod = 0xFFFF;
    apu.triangle = TriangleState{true, false, 20, 512, 496, 9, 64, 48, false};
    apu.noise = NoiseState{false, true, 0x4001, true, 0, 202, 100, false, true, true, 3, 0, 15, 3};
    apu.dmc = DMCState{true, 64, 0xC040, 65, 0xC050, 48, 0xA5, 3, 214, 100, false, true};

    PPUState& ppu = s.ppuState;
    ppu.cycle = 12, ppu.scanline = 241, ppu.frame = 1234;
    ppu.paletteData.resize(32);
    for (std::size_t i = 0; i < 32; ++i) ppu.paletteData[i] = static_cast<std::uint8_t>(i * 3);
    ppu.nameTableData.resize(2048);
    for (std::size_t i = 0; i < 2048; ++i) ppu.nameTableData[i] = static_cast<std::uint8_t>(i * 13);
    ppu.oamData.resize(256);
    for (std::size_t i = 0; i < 256; ++i) ppu.oamData[i] = static_cast<std::uint8_t>(255 - i);
    ppu.v = 0x2108, ppu.t = 0x0400, ppu.x = 5, ppu.w = false, ppu.f = true, ppu.register_ = 0x90;
    ppu.nmiOccurred = true, ppu.nmiOutput = true, ppu.nmiPrevious = false, ppu.nmiDelay = 16;
    ppu.nameTableByte = 0x24, ppu.attributeTableByte = 8, ppu.lowTileByte = 1, ppu.highTileByte = 2;
    ppu.tileData = 0x8123456789ABCDEFull;  // the top nibble set is an everyday value
    ppu.spriteCount = 2;
    // There are eight slots whatever spriteCount says. The nonzero last entry catches code that
    // keeps just the two in use.
    ppu.spritePatterns = {0x11112222, 0xFFFFFFFF, 0, 0, 0, 0, 0, 7};
    ppu.spritePositions = {10, 200, 0, 0, 0, 0, 0, 255};
    ppu.spritePriorities = {0, 1, 0, 0, 0, 0, 0, 0};
    ppu.spriteIndexes = {0, 5, 0, 0, 0, 0, 0, 63};
    ppu.flagNameTable = 1, ppu.flagSpriteTable = true, ppu.flagShowLeftBackground = true;
    ppu.flagShowBackground = true, ppu.flagShowSprites = true, ppu.flagBlueTint = true;
    ppu.flagSpriteZeroHit = 1, ppu.flagSpriteOverflow = 0, ppu.oamAddress = 0x40, ppu.bufferedData = 0x77;
    // 57344 pixels are 256 columns by 224 rows.
    ppu.frontBuffer.assign(57344, 0xFF666666u);
    // Every 97th pixel carries its own index, for example 0xFF000061 at 97. The largest index is
    // below 2^24, so the top byte stays 0xFF.
    for (std::size_t i = 0; i < ppu.frontBuffer.size(); i += 97) ppu.frontBuffer[i] = 0xFF000000u | static_cast<std::uint32_t>(i);

    MapperState& mapper = s.mapperState;
    mapper.mirroringMode = 2;
    // The two 64-bit extremes catch any narrowing or detour through floating point.
    mapper.ints = {0, 114688, -4096, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    mapper.bools = {true, false, true};
    mapper.uint8s.resize(8192);
    for (std::size_t i = 0; i < mapper.uint8s.size(); ++i) mapper.uint8s[i] = static_cast<std::uint8_t>(i * 31 + 7);
    mapper.chr = {1, 2, 3};

    s.name = "Antes del jefe \xC3\xB1 \xF0\x9F\x8E\xAE";  // needs UTF-16, with a surrogate pair
    s.thumbnail = std::vector<std::uint8_t>{0, 1, 2, 3, 254, 255};
    // The lowest value of a signed 16-bit integer.
    s.slotIndex = -32768;
    s.romMD5Hash = "5bbca3131748e3a89c74212838413a28";
    return s;
}

}  // namespace kestrel::testing
