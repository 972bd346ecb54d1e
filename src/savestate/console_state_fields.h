/*
 * Turns a record into a sequence of visit calls, each pairing a key with a reference to the member
 * itself, so the same list can serve reading and writing. A visitor that meets a nested record can
 * recognise it with the Record concept and pass it to visitRecord, which picks the list by static
 * type and constness; so a walk from ConsoleState reaches the sound channels. The lists keep no
 * state and discard what visit returns: output and failures have to live in the visitor.
 */
#pragma once

#include <type_traits>

#include "savestate/console_state.h"

namespace kestrel::state_fields {

// One list of keys per record, shared by the encoder, the decoder and the tools,
// so that a key can never be spelled differently in two places. The visitor is
// called as visit(key, field) for every field in declaration order; R is the
// record or its const form.

template <class V, class R>
void visitCPUState(V& visit, R& r) {
    // For a const record R is deduced as const CPUState and r.ram arrives read-only; otherwise the
    // visitor may assign to it. The visitor is taken by reference, so what it gathers in one call
    // is still there in the next.
    visit("ram", r.ram);
    visit("a", r.a);
    visit("x", r.x);
    visit("y", r.y);
    visit("pc", r.pc);
    visit("sp", r.sp);
    visit("cycles", r.cycles);
    visit("flags", r.flags);
    visit("interrupt", r.interrupt);
    visit("stall", r.stall);
}

template <class V, class R>
void visitPulseState(V& visit, R& r) {
    visit("enabled", r.enabled);
    visit("lengthEnabled", r.lengthEnabled);
    visit("lengthValue", r.lengthValue);
    visit("timerPeriod", r.timerPeriod);
    visit("timerValue", r.timerValue);
    visit("dutyMode", r.dutyMode);
    visit("dutyValue", r.dutyValue);
    visit("sweepReload", r.sweepReload);
    visit("sweepEnabled", r.sweepEnabled);
    visit("sweepNegate", r.sweepNegate);
    visit("sweepShift", r.sweepShift);
    visit("sweepPeriod", r.sweepPeriod);
    visit("sweepValue", r.sweepValue);
    visit("envelopeEnabled", r.envelopeEnabled);
    visit("envelopeLoop", r.envelopeLoop);
    visit("envelopeStart", r.envelopeStart);
    visit("envelopePeriod", r.envelopePeriod);
    visit("envelopeValue", r.envelopeValue);
    visit("envelopeVolume", r.envelopeVolume);
    visit("constantVolume", r.constantVolume);
}

// Keys such as enabled and timerPeriod recur in the other channels' lists. They are unique only
// within one record, so merging channels into one dictionary would make them collide.
template <class V, class R>
void visitTriangleState(V& visit, R& r) {
    visit("enabled", r.enabled);
    visit("lengthEnabled", r.lengthEnabled);
    visit("lengthValue", r.lengthValue);
    visit("timerPeriod", r.timerPeriod);
    visit("timerValue", r.timerValue);
    visit("dutyValue", r.dutyValue);
    visit("counterPeriod", r.counterPeriod);
    visit("counterValue", r.counterValue);
    visit("counterReload", r.counterReload);
}

// Short of an exception, the calls run to the last field even if the visitor failed on the first.
// A visitor that wants to stop must remember the failure and ignore later calls.
template <class V, class R>
void visitNoiseState(V& visit, R& r) {
    visit("enabled", r.enabled);
    visit("mode", r.mode);
    visit("shiftRegister", r.shiftRegister);
    visit("lengthEnabled", r.lengthEnabled);
    visit("lengthValue", r.lengthValue);
    visit("timerPeriod", r.timerPeriod);
    visit("timerValue", r.timerValue);
    visit("envelopeEnabled", r.envelopeEnabled);
    visit("envelopeLoop", r.envelopeLoop);
    visit("envelopeStart", r.envelopeStart);
    visit("envelopePeriod", r.envelopePeriod);
    visit("envelopeValue", r.envelopeValue);
    visit("envelopeVolume", r.envelopeVolume);
    visit("constantVolume", r.constantVolume);
}

template <class V, class R>
void visitDMCState(V& visit, R& r) {
    visit("enabled", r.enabled);
    visit("value", r.value);
    visit("sampleAddress", r.sampleAddress);
    visit("sampleLength", r.sampleLength);
    visit("currentAddress", r.currentAddress);
    visit("currentLength", r.currentLength);
    visit("shiftRegister", r.shiftRegister);
    visit("bitCount", r.bitCount);
    visit("tickPeriod", r.tickPeriod);
    visit("tickValue", r.tickValue);
    visit("loop", r.loop);
    visit("irq", r.irq);
}

template <class V, class R>
void visitAPUState(V& visit, R& r) {
    visit("cycle", r.cycle);
    visit("framePeriod", r.framePeriod);
    visit("frameValue", r.frameValue);
    visit("frameIRQ", r.frameIRQ);
    visit("audioBuffer", r.audioBuffer);
    visit("audioBufferIndex", r.audioBufferIndex);
    // The remaining fields are records. BinaryPlistWriter needs children first, so an encoder
    // completes the pulse1 dictionary before adding the one that contains it.
    visit("pulse1", r.pulse1);
    visit("pulse2", r.pulse2);
    visit("triangle", r.triangle);
    visit("noise", r.noise);
    visit("dmc", r.dmc);
}

template <class V, class R>
void visitPPUState(V& visit, R& r) {
    visit("cycle", r.cycle);
    visit("scanline", r.scanline);
    visit("frame", r.frame);
    visit("paletteData", r.paletteData);
    visit("nameTableData", r.nameTableData);
    visit("oamData", r.oamData);
    visit("v", r.v);
    visit("t", r.t);
    visit("x", r.x);
    visit("w", r.w);
    visit("f", r.f);
    // The one key that differs from its member's name; generating keys from member names would
    // produce "register_" here.
    visit("register", r.register_);
    visit("nmiOccurred", r.nmiOccurred);
    visit("nmiOutput", r.nmiOutput);
    visit("nmiPrevious", r.nmiPrevious);
    visit("nmiDelay", r.nmiDelay);
    visit("nameTableByte", r.nameTableByte);
    visit("attributeTableByte", r.attributeTableByte);
    visit("lowTileByte", r.lowTileByte);
    visit("highTileByte", r.highTileByte);
    visit("tileData", r.tileData);
    visit("spriteCount", r.spriteCount);
    visit("spritePatterns", r.spritePatterns);
    visit("spritePositions", r.spritePositions);
    visit("spritePriorities", r.spritePriorities);
    visit("spriteIndexes", r.spriteIndexes);
    // This flag, flagSpriteZeroHit and flagSpriteOverflow are std::uint8_t, the other flags bool.
    // A visitor choosing by type must test for bool before integers, because
    // std::is_integral_v<bool> is true.
    visit("flagNameTable", r.flagNameTable);
    visit("flagIncrement", r.flagIncrement);
    visit("flagSpriteTable", r.flagSpriteTable);
    visit("flagBackgroundTable", r.flagBackgroundTable);
    visit("flagSpriteSize", r.flagSpriteSize);
    visit("flagMasterSlave", r.flagMasterSlave);
    visit("flagGrayscale", r.flagGrayscale);
    visit("flagShowLeftBackground", r.flagShowLeftBackground);
    visit("flagShowLeftSprites", r.flagShowLeftSprites);
    visit("flagShowBackground", r.flagShowBackground);
    visit("flagShowSprites", r.flagShowSprites);
    visit("flagRedTint", r.flagRedTint);
    visit("flagGreenTint", r.flagGreenTint);
    visit("flagBlueTint", r.flagBlueTint);
    visit("flagSpriteZeroHit", r.flagSpriteZeroHit);
    visit("flagSpriteOverflow", r.flagSpriteOverflow);
    visit("oamAddress", r.oamAddress);
    visit("bufferedData", r.bufferedData);
    visit("frontBuffer", r.frontBuffer);
}

// The record is declared in machine/mapper_state.h; a member added there is not visited until it
// gets a line here.
template <class V, class R>
void visitMapperState(V& visit, R& r) {
    visit("mirroringMode", r.mirroringMode);
    visit("ints", r.ints);
    visit("bools", r.bools);
    visit("uint8s", r.uint8s);
    visit("chr", r.chr);
}

// Optional fields are std::optional; the one optional byte vector (thumbnail)
// is a property-list data value, every other byte vector an array of integers.
template <class V, class R>
void visitConsoleState(V& visit, R& r) {
    visit("isAutoSave", r.isAutoSave);
    // Date has no list and is not a Record, so a visitor needs a separate case for it.
    visit("date", r.date);
    visit("md5", r.md5);
    visit("cpuState", r.cpuState);
    visit("apuState", r.apuState);
    visit("ppuState", r.ppuState);
    visit("mapperState", r.mapperState);
    visit("name", r.name);
    // Arrives as std::optional<std::vector<std::uint8_t>>, a type that sets it apart from plain
    // byte vectors such as ram. Making another byte vector optional would remove that distinction
    // for visitors that choose by type.
    visit("thumbnail", r.thumbnail);
    visit("slotIndex", r.slotIndex);
    visit("romMD5Hash", r.romMD5Hash);
}

// Dispatch from a record type to its list, for visitors that recurse.
template <class V> void visitRecord(V& v, CPUState& r) { visitCPUState(v, r); }
// Each record has a const and a non-const overload: a const record cannot bind to CPUState&, and a
// const overload alone would give a decoder fields it cannot assign.
template <class V> void visitRecord(V& v, const CPUState& r) { visitCPUState(v, r); }
template <class V> void visitRecord(V& v, PulseState& r) { visitPulseState(v, r); }
template <class V> void visitRecord(V& v, const PulseState& r) { visitPulseState(v, r); }
template <class V> void visitRecord(V& v, TriangleState& r) { visitTriangleState(v, r); }
template <class V> void visitRecord(V& v, const TriangleState& r) { visitTriangleState(v, r); }
template <class V> void visitRecord(V& v, NoiseState& r) { visitNoiseState(v, r); }
template <class V> void visitRecord(V& v, const NoiseState& r) { visitNoiseState(v, r); }
template <class V> void visitRecord(V& v, DMCState& r) { visitDMCState(v, r); }
template <class V> void visitRecord(V& v, const DMCState& r) { visitDMCState(v, r); }
template <class V> void visitRecord(V& v, APUState& r) { visitAPUState(v, r); }
template <class V> void visitRecord(V& v, const APUState& r) { visitAPUState(v, r); }
template <class V> void visitRecord(V& v, PPUState& r) { visitPPUState(v, r); }
template <class V> void visitRecord(V& v, const PPUState& r) { visitPPUState(v, r); }
template <class V> void visitRecord(V& v, MapperState& r) { visitMapperState(v, r); }
template <class V> void visitRecord(V& v, const MapperState& r) { visitMapperState(v, r); }
template <class V> void visitRecord(V& v, ConsoleState& r) { visitConsoleState(v, r); }
template <class V> void visitRecord(V& v, const ConsoleState& r) { visitConsoleState(v, r); }

// Drops only a top-level const: const CPUState matches CPUState, but CPUState& does not, so strip
// references before asking. With an empty list U the result is false.
template <class T, class... U>
inline constexpr bool isOneOf = (std::is_same_v<std::remove_const_t<T>, U> || ...);

// Keep this in step with the visitRecord overloads: a type with an overload but missing here is
// not recognised as a record, and one listed here without an overload fails to compile when a
// visitor recurses into it.
template <class T>
concept Record = isOneOf<T, CPUState, PulseState, TriangleState, NoiseState, DMCState, APUState, PPUState,
                         MapperState, ConsoleState>;

}  // namespace kestrel::state_fields
