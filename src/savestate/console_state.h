/*
 * Holds a snapshot of the machine as plain values: ConsoleState is the root and contains the
 * processor, sound, picture and mapper records, and APUState contains one record per sound
 * channel. The records declared here enforce no ranges or vector lengths; their scalars start at
 * zero or false and their vectors empty. A member added here joins operator== by itself, but
 * visitors pass over it until console_state_fields.h lists it too.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/mapper_state.h"

namespace kestrel {

// The records of a save state. Field names are the keys of the encoded
// dictionaries and are shared with the phone: never rename one. Fields are in
// declaration order of the format.

// A moment as the phone's platform keeps it: seconds since 2001-01-01 00:00:00 UTC.
struct Date {
    // Signed and fractional: -1.5 is a second and a half before 2001 began. The default 0 is a
    // real moment, so it cannot mark a missing date.
    double secondsSince2001 = 0;

    // Reads the wall clock, so a later call can return a smaller value if the system time was set
    // back in between.
    static Date now();
    bool operator==(const Date&) const = default;
};

struct CPUState {
    std::vector<std::uint8_t> ram;
    std::uint8_t a = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint16_t pc = 0;
    std::uint8_t sp = 0;
    // Unsigned over the full 64 bits: from 2^63 up BinaryPlistWriter uses its 16-byte form, and a
    // narrower type would wrap long counts.
    std::uint64_t cycles = 0;
    std::uint8_t flags = 0;  // bit 0 C, 1 Z, 2 I, 3 D, 4 B, 5 U, 6 V, 7 N
    std::uint8_t interrupt = 0;
    std::uint64_t stall = 0;

    bool operator==(const CPUState&) const = default;
};

// APUState holds two of these, so a member added here appears under both pulse1 and pulse2.
struct PulseState {
    bool enabled = false;
    bool lengthEnabled = false;
    std::uint8_t lengthValue = 0;
    std::uint16_t timerPeriod = 0;
    std::uint16_t timerValue = 0;
    std::uint8_t dutyMode = 0;
    std::uint8_t dutyValue = 0;
    bool sweepReload = false;
    bool sweepEnabled = false;
    bool sweepNegate = false;
    std::uint8_t sweepShift = 0;
    std::uint8_t sweepPeriod = 0;
    std::uint8_t sweepValue = 0;
    bool envelopeEnabled = false;
    bool envelopeLoop = false;
    bool envelopeStart = false;
    std::uint8_t envelopePeriod = 0;
    std::uint8_t envelopeValue = 0;
    std::uint8_t envelopeVolume = 0;
    std::uint8_t constantVolume = 0;

    bool operator==(const PulseState&) const = default;
};

struct TriangleState {
    bool enabled = false;
    bool lengthEnabled = false;
    std::uint8_t lengthValue = 0;
    std::uint16_t timerPeriod = 0;
    std::uint16_t timerValue = 0;
    std::uint8_t dutyValue = 0;
    std::uint8_t counterPeriod = 0;
    std::uint8_t counterValue = 0;
    bool counterReload = false;

    bool operator==(const TriangleState&) const = default;
};

struct NoiseState {
    bool enabled = false;
    bool mode = false;
    std::uint16_t shiftRegister = 0;
    bool lengthEnabled = false;
    std::uint8_t lengthValue = 0;
    std::uint16_t timerPeriod = 0;
    std::uint16_t timerValue = 0;
    bool envelopeEnabled = false;
    bool envelopeLoop = false;
    bool envelopeStart = false;
    std::uint8_t envelopePeriod = 0;
    std::uint8_t envelopeValue = 0;
    std::uint8_t envelopeVolume = 0;
    std::uint8_t constantVolume = 0;

    bool operator==(const NoiseState&) const = default;
};

// The order differs from the live channel's on purpose: it is the format's.
struct DMCState {
    bool enabled = false;
    std::uint8_t value = 0;
    std::uint16_t sampleAddress = 0;
    std::uint16_t sampleLength = 0;
    std::uint16_t currentAddress = 0;
    std::uint16_t currentLength = 0;
    std::uint8_t shiftRegister = 0;
    std::uint8_t bitCount = 0;
    std::uint8_t tickPeriod = 0;
    std::uint8_t tickValue = 0;
    bool loop = false;
    bool irq = false;

    bool operator==(const DMCState&) const = default;
};

struct APUState {
    std::uint64_t cycle = 0;
    std::uint8_t framePeriod = 0;
    std::uint8_t frameValue = 0;
    bool frameIRQ = false;
    // Compared float by float: one NaN sample makes a state unequal even to itself, while -0.0 and
    // 0.0 count as equal.
    std::vector<float> audioBuffer;
    std::uint32_t audioBufferIndex = 0;
    PulseState pulse1;
    PulseState pulse2;
    TriangleState triangle;
    NoiseState noise;
    DMCState dmc;

    bool operator==(const APUState&) const = default;
};

struct PPUState {
    std::uint16_t cycle = 0;
    std::uint16_t scanline = 0;
    std::uint64_t frame = 0;
    std::vector<std::uint8_t> paletteData;
    std::vector<std::uint8_t> nameTableData;
    std::vector<std::uint8_t> oamData;
    std::uint16_t v = 0;
    std::uint16_t t = 0;
    std::uint8_t x = 0;
    bool w = false;
    bool f = false;
    // The word register is a C++ keyword and cannot name a member, hence the underscore.
    std::uint8_t register_ = 0;  // key "register"
    bool nmiOccurred = false;
    bool nmiOutput = false;
    // Still part of operator==, so true here makes a state differ from one that is otherwise the
    // same.
    bool nmiPrevious = false;  // no live counterpart: written false, ignored on restore
    std::uint8_t nmiDelay = 0;
    std::uint8_t nameTableByte = 0;
    std::uint8_t attributeTableByte = 0;
    std::uint8_t lowTileByte = 0;
    std::uint8_t highTileByte = 0;
    std::uint64_t tileData = 0;
    std::uint8_t spriteCount = 0;
    std::vector<std::uint32_t> spritePatterns;
    std::vector<std::uint8_t> spritePositions;
    std::vector<std::uint8_t> spritePriorities;
    std::vector<std::uint8_t> spriteIndexes;
    std::uint8_t flagNameTable = 0;
    bool flagIncrement = false;
    bool flagSpriteTable = false;
    bool flagBackgroundTable = false;
    bool flagSpriteSize = false;
    bool flagMasterSlave = false;
    bool flagGrayscale = false;
    bool flagShowLeftBackground = false;
    bool flagShowLeftSprites = false;
    bool flagShowBackground = false;
    bool flagShowSprites = false;
    bool flagRedTint = false;
    bool flagGreenTint = false;
    bool flagBlueTint = false;
    // A number, unlike the bool flags above; the property list keeps booleans and integers apart,
    // so changing the type changes the encoding.
    std::uint8_t flagSpriteZeroHit = 0;
    std::uint8_t flagSpriteOverflow = 0;
    std::uint8_t oamAddress = 0;
    std::uint8_t bufferedData = 0;
    std::vector<std::uint32_t> frontBuffer;

    bool operator==(const PPUState&) const = default;
};

struct ConsoleState {
    bool isAutoSave = false;
    Date date;
    std::string md5;
    CPUState cpuState;
    APUState apuState;
    PPUState ppuState;
    MapperState mapperState;
    // Absent and empty are different values: std::nullopt does not equal an empty string, so a
    // conversion must keep them apart.
    std::optional<std::string> name;
    std::optional<std::vector<std::uint8_t>> thumbnail;
    std::int16_t slotIndex = 0;
    std::optional<std::string> romMD5Hash;

    // Covers date and isAutoSave as well, so two saves of an identical machine taken at different
    // moments compare unequal.
    bool operator==(const ConsoleState&) const = default;
};

}  // namespace kestrel
