#include "savestate/state_capture.h"

#include <algorithm>
#include <utility>

namespace kestrel {

namespace {

template <class T, std::size_t N>
std::vector<T> toVector(const std::array<T, N>& values) {
    return std::vector<T>(values.begin(), values.end());
}

// Only called once the lengths have been checked.
template <class T, std::size_t N>
void assign(std::array<T, N>& target, const std::vector<T>& values) {
    std::copy_n(values.begin(), N, target.begin());
}

PulseState pulseState(const APU::Pulse& p) {
    return {p.enabled,         p.lengthEnabled, p.lengthValue,   p.timerPeriod,    p.timerValue,
            p.dutyMode,        p.dutyValue,     p.sweepReload,   p.sweepEnabled,   p.sweepNegate,
            p.sweepShift,      p.sweepPeriod,   p.sweepValue,    p.envelopeEnabled, p.envelopeLoop,
            p.envelopeStart,   p.envelopePeriod, p.envelopeValue, p.envelopeVolume, p.constantVolume};
}

APU::Pulse livePulse(const PulseState& s, std::uint8_t channel) {
    APU::Pulse p;
    p.channel = channel;
    p.enabled = s.enabled;
    p.lengthEnabled = s.lengthEnabled;
    p.lengthValue = s.lengthValue;
    p.timerPeriod = s.timerPeriod;
    p.timerValue = s.timerValue;
    p.dutyMode = s.dutyMode;
    p.dutyValue = s.dutyValue;
    p.sweepReload = s.sweepReload;
    p.sweepEnabled = s.sweepEnabled;
    p.sweepNegate = s.sweepNegate;
    p.sweepShift = s.sweepShift;
    p.sweepPeriod = s.sweepPeriod;
    p.sweepValue = s.sweepValue;
    p.envelopeEnabled = s.envelopeEnabled;
    p.envelopeLoop = s.envelopeLoop;
    p.envelopeStart = s.envelopeStart;
    p.envelopePeriod = s.envelopePeriod;
    p.envelopeValue = s.envelopeValue;
    p.envelopeVolume = s.envelopeVolume;
    p.constantVolume = s.constantVolume;
    return p;
}

TriangleState triangleState(const APU::Triangle& t) {
    return {t.enabled,   t.lengthEnabled, t.lengthValue,  t.timerPeriod,  t.timerValue,
            t.dutyValue, t.counterPeriod, t.counterValue, t.counterReload};
}

APU::Triangle liveTriangle(const TriangleState& s) {
    APU::Triangle t;
    t.enabled = s.enabled;
    t.lengthEnabled = s.lengthEnabled;
    t.lengthValue = s.lengthValue;
    t.timerPeriod = s.timerPeriod;
    t.timerValue = s.timerValue;
    t.dutyValue = s.dutyValue;
    t.counterPeriod = s.counterPeriod;
    t.counterValue = s.counterValue;
    t.counterReload = s.counterReload;
    return t;
}

NoiseState noiseState(const APU::Noise& n) {
    return {n.enabled,         n.mode,         n.shiftRegister, n.lengthEnabled,  n.lengthValue,
            n.timerPeriod,     n.timerValue,   n.envelopeEnabled, n.envelopeLoop, n.envelopeStart,
            n.envelopePeriod,  n.envelopeValue, n.envelopeVolume, n.constantVolume};
}

APU::Noise liveNoise(const NoiseState& s) {
    APU::Noise n;
    n.enabled = s.enabled;
    n.mode = s.mode;
    n.shiftRegister = s.shiftRegister;
    n.lengthEnabled = s.lengthEnabled;
    n.lengthValue = s.lengthValue;
    n.timerPeriod = s.timerPeriod;
    n.timerValue = s.timerValue;
    n.envelopeEnabled = s.envelopeEnabled;
    n.envelopeLoop = s.envelopeLoop;
    n.envelopeStart = s.envelopeStart;
    n.envelopePeriod = s.envelopePeriod;
    n.envelopeValue = s.envelopeValue;
    n.envelopeVolume = s.envelopeVolume;
    n.constantVolume = s.constantVolume;
    return n;
}

DMCState dmcState(const APU::DMC& d) {
    return {d.enabled,       d.value,    d.sampleAddress, d.sampleLength, d.currentAddress, d.currentLength,
            d.shiftRegister, d.bitCount, d.tickPeriod,    d.tickValue,    d.loop,           d.irq};
}

APU::DMC liveDmc(const DMCState& s) {
    APU::DMC d;
    d.enabled = s.enabled;
    d.currentAddress = s.currentAddress;
    d.currentLength = s.currentLength;
    d.value = s.value;  // the APU limits it to 127
    d.sampleAddress = s.sampleAddress;
    d.sampleLength = s.sampleLength;
    d.shiftRegister = s.shiftRegister;
    d.bitCount = s.bitCount;
    d.tickPeriod = s.tickPeriod;
    d.tickValue = s.tickValue;
    d.loop = s.loop;
    d.irq = s.irq;
    return d;
}

APU::SavedFields apuFields(const APUState& s) {
    APU::SavedFields saved;
    saved.cycle = s.cycle;
    saved.framePeriod = s.framePeriod;
    saved.frameValue = s.frameValue;
    saved.frameIRQ = s.frameIRQ;
    saved.audioBuffer = s.audioBuffer;
    // An index at the buffer's end is where the next sample wraps to: its start.
    saved.audioBufferIndex = s.audioBufferIndex == s.audioBuffer.size() ? 0 : s.audioBufferIndex;
    saved.pulse1 = livePulse(s.pulse1, 1);
    saved.pulse2 = livePulse(s.pulse2, 2);
    saved.triangle = liveTriangle(s.triangle);
    saved.noise = liveNoise(s.noise);
    saved.dmc = liveDmc(s.dmc);
    return saved;
}

APUState apuState(const APU& apu) {
    APUState s;
    s.cycle = apu.cycle;
    s.framePeriod = apu.framePeriod;
    s.frameValue = apu.frameValue;
    s.frameIRQ = apu.frameIRQ;
    s.audioBuffer = apu.audioBuffer;
    s.audioBufferIndex = static_cast<std::uint32_t>(apu.audioBufferIndex);
    s.pulse1 = pulseState(apu.pulse1);
    s.pulse2 = pulseState(apu.pulse2);
    s.triangle = triangleState(apu.triangle);
    s.noise = noiseState(apu.noise);
    s.dmc = dmcState(apu.dmc);
    return s;
}

PPUState ppuState(const PPU& ppu) {
    PPUState s;
    s.cycle = static_cast<std::uint16_t>(ppu.cycle);
    s.scanline = static_cast<std::uint16_t>(ppu.scanline);
    s.frame = ppu.frame;
    s.paletteData = toVector(ppu.paletteData);
    s.nameTableData = toVector(ppu.nameTableData);
    s.oamData = toVector(ppu.oamData);
    s.v = ppu.v;
    s.t = ppu.t;
    s.x = ppu.x;
    s.w = ppu.w;
    s.f = ppu.f;
    s.register_ = ppu.register_;
    s.nmiOccurred = ppu.nmiOccurred;
    s.nmiOutput = ppu.nmiOutput;
    s.nmiPrevious = false;
    s.nmiDelay = ppu.nmiDelay;
    s.nameTableByte = ppu.nameTableByte;
    s.attributeTableByte = ppu.attributeTableByte;
    s.lowTileByte = ppu.lowTileByte;
    s.highTileByte = ppu.highTileByte;
    s.tileData = ppu.tileData;
    s.spriteCount = static_cast<std::uint8_t>(ppu.spriteCount);
    s.spritePatterns = toVector(ppu.spritePatterns);
    s.spritePositions = toVector(ppu.spritePositions);
    s.spritePriorities = toVector(ppu.spritePriorities);
    s.spriteIndexes = toVector(ppu.spriteIndexes);
    s.flagNameTable = ppu.flagNameTable;
    s.flagIncrement = ppu.flagIncrement;
    s.flagSpriteTable = ppu.flagSpriteTable;
    s.flagBackgroundTable = ppu.flagBackgroundTable;
    s.flagSpriteSize = ppu.flagSpriteSize;
    s.flagMasterSlave = ppu.flagMasterSlave;
    s.flagGrayscale = ppu.flagGrayscale;
    s.flagShowLeftBackground = ppu.flagShowLeftBackground;
    s.flagShowLeftSprites = ppu.flagShowLeftSprites;
    s.flagShowBackground = ppu.flagShowBackground;
    s.flagShowSprites = ppu.flagShowSprites;
    s.flagRedTint = ppu.flagRedTint;
    s.flagGreenTint = ppu.flagGreenTint;
    s.flagBlueTint = ppu.flagBlueTint;
    s.flagSpriteZeroHit = ppu.flagSpriteZeroHit;
    s.flagSpriteOverflow = ppu.flagSpriteOverflow;
    s.oamAddress = ppu.oamAddress;
    s.bufferedData = ppu.bufferedData;
    s.frontBuffer = toVector(*ppu.frontBuffer);
    return s;
}

// Creation with a saved state: the ordinary creation, then every saved field.
PPU restoredPpu(std::unique_ptr<MapperProtocol> board, const PPUState& s, const SettingsStore& settings) {
    PPU ppu(std::move(board), settings);
    ppu.cycle = s.cycle;
    ppu.scanline = s.scanline;
    ppu.frame = s.frame;
    assign(ppu.paletteData, s.paletteData);
    assign(ppu.nameTableData, s.nameTableData);
    assign(ppu.oamData, s.oamData);
    ppu.v = s.v;
    ppu.t = s.t;
    ppu.x = s.x;
    ppu.w = s.w;
    ppu.f = s.f;
    ppu.register_ = s.register_;
    ppu.nmiOccurred = s.nmiOccurred;
    ppu.nmiOutput = s.nmiOutput;
    ppu.nmiDelay = s.nmiDelay;
    ppu.nameTableByte = s.nameTableByte;
    ppu.attributeTableByte = s.attributeTableByte;
    ppu.lowTileByte = s.lowTileByte;
    ppu.highTileByte = s.highTileByte;
    ppu.tileData = s.tileData;
    ppu.spriteCount = s.spriteCount;
    assign(ppu.spritePatterns, s.spritePatterns);
    assign(ppu.spritePositions, s.spritePositions);
    assign(ppu.spritePriorities, s.spritePriorities);
    assign(ppu.spriteIndexes, s.spriteIndexes);
    ppu.flagNameTable = s.flagNameTable;
    ppu.flagIncrement = s.flagIncrement;
    ppu.flagSpriteTable = s.flagSpriteTable;
    ppu.flagBackgroundTable = s.flagBackgroundTable;
    ppu.flagSpriteSize = s.flagSpriteSize;
    ppu.flagMasterSlave = s.flagMasterSlave;
    ppu.flagGrayscale = s.flagGrayscale;
    ppu.flagShowLeftBackground = s.flagShowLeftBackground;
    ppu.flagShowLeftSprites = s.flagShowLeftSprites;
    ppu.flagShowBackground = s.flagShowBackground;
    ppu.flagShowSprites = s.flagShowSprites;
    ppu.flagRedTint = s.flagRedTint;
    ppu.flagGreenTint = s.flagGreenTint;
    ppu.flagBlueTint = s.flagBlueTint;
    ppu.flagSpriteZeroHit = s.flagSpriteZeroHit;
    ppu.flagSpriteOverflow = s.flagSpriteOverflow;
    ppu.oamAddress = s.oamAddress;
    ppu.bufferedData = s.bufferedData;
    assign(*ppu.frontBuffer, s.frontBuffer);
    ppu.invalidateSpriteLine();
    return ppu;
}

}  // namespace

ConsoleState captureState(Console& console, bool isAutoSave) {
    console.cpu.ppu.catchUp();  // dots the PPU deferred belong to the state
    const CPU& cpu = console.cpu;
    ConsoleState state;
    state.isAutoSave = isAutoSave;
    state.date = Date::now();
    state.md5 = console.fileName;

    CPUState& c = state.cpuState;
    c.ram = toVector(cpu.ram);
    c.a = cpu.a;
    c.x = cpu.x;
    c.y = cpu.y;
    c.pc = cpu.pc;
    c.sp = cpu.sp;
    c.cycles = cpu.cycles;
    c.flags = cpu.flags();
    c.interrupt = static_cast<std::uint8_t>(cpu.interrupt);
    c.stall = cpu.stall;

    state.apuState = apuState(cpu.apu);
    state.ppuState = ppuState(cpu.ppu);
    state.mapperState = cpu.ppu.mapper->mapperState();
    state.slotIndex = 0;
    return state;
}

bool hasMachineLengths(const ConsoleState& state) {
    const PPUState& p = state.ppuState;
    const APUState& a = state.apuState;
    // Every machine keeps its index inside its own buffer; a buffer from
    // another sample rate is replaced on restore and the index with it. An
    // index equal to the length (an empty buffer's 0 among them) is folded to
    // the start by restore: the phone writes such states.
    const bool audioIndexFits = a.audioBufferIndex <= a.audioBuffer.size();
    return state.cpuState.ram.size() == 2048 && p.paletteData.size() == 32 && p.nameTableData.size() == 2048 &&
           p.oamData.size() == 256 && p.spritePatterns.size() == 8 && p.spritePositions.size() == 8 &&
           p.spritePriorities.size() == 8 && p.spriteIndexes.size() == 8 && p.frontBuffer.size() == picturePixels &&
           audioIndexFits;
}

bool restoreState(Console& console, const ConsoleState& state, const SettingsStore& settings) {
    if (!hasMachineLengths(state)) return false;

    CPU& old = console.cpu;
    const SampleRate sampleRate = old.apu.sampleRate;
    const bool filtersEnabled = !old.apu.filterChain.filters.empty();
    const bool emulatesAudioTiming = old.emulatesAudioTiming;
    std::unique_ptr<MapperProtocol> board = std::move(old.ppu.mapper);

    board->setMapperState(state.mapperState);
    PPU ppu = restoredPpu(std::move(board), state.ppuState, settings);
    APU apu(sampleRate, filtersEnabled, apuFields(state.apuState));

    CPU cpu(std::move(apu), std::move(ppu), emulatesAudioTiming);
    const CPUState& c = state.cpuState;
    assign(cpu.ram, c.ram);
    cpu.a = c.a;
    cpu.x = c.x;
    cpu.y = c.y;
    cpu.pc = c.pc;
    cpu.sp = c.sp;
    cpu.cycles = c.cycles;
    cpu.stall = c.stall;
    cpu.setFlags(c.flags);
    cpu.interrupt = Interrupt::none;  // the saved value is written but never read back
    cpu.isHalted = false;
    cpu.controllers = {};

    console.cpu = std::move(cpu);
    return true;
}

}  // namespace kestrel
