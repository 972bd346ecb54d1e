#include "savestate/state_capture.h"

#include <utility>

#include "savestate/live_fields.h"

namespace kestrel {

namespace {

// The length checks made before anything is touched: each array the machine's field
// lists give a fixed length has that length in the state, and the audio index lies
// within its buffer or at its end. Every machine has the same lengths, whatever its board.
bool hasMachineLengths(const ConsoleState& state, const CPU& machine) {
    const APUState& a = state.apuState;
    // Every machine keeps its index inside its own buffer; a buffer from
    // another sample rate is replaced on restore and the index with it. An
    // index equal to the length (an empty buffer's 0 among them) is folded to
    // the start by restore: the phone writes such states.
    const bool audioIndexFits = a.audioBufferIndex <= a.audioBuffer.size();
    return live_fields::fitsLengths(machine, state.cpuState) && live_fields::fitsLengths(machine.apu, a) &&
           live_fields::fitsLengths(machine.ppu, state.ppuState) && audioIndexFits;
}

}  // namespace

ConsoleState captureState(Console& console, bool isAutoSave) {
    console.cpu.ppu.catchUp();  // what the PPU left waiting belongs to the state
    const CPU& cpu = console.cpu;
    ConsoleState state;
    state.isAutoSave = isAutoSave;
    state.date = Date::now();
    state.md5 = console.fileName;
    live_fields::capture(cpu, state.cpuState);
    live_fields::capture(cpu.apu, state.apuState);
    live_fields::capture(cpu.ppu, state.ppuState);
    state.mapperState = cpu.ppu.board().mapperState();
    state.slotIndex = 0;
    return state;
}

bool restoreState(Console& console, const ConsoleState& state, const SettingsStore& settings) {
    if (!hasMachineLengths(state, console.cpu)) return false;

    CPU& old = console.cpu;
    const SampleRate sampleRate = old.apu.sampleRate;
    const bool filtersEnabled = !old.apu.filterChain.filters.empty();
    const bool emulatesAudioTiming = old.emulatesAudioTiming;
    std::unique_ptr<MapperProtocol> board = old.ppu.releaseBoard();

    board->setMapperState(state.mapperState);
    // Creation with a saved state: the ordinary creation, then every saved field.
    PPU ppu(std::move(board), settings);
    live_fields::restore(ppu, state.ppuState);
    ppu.invalidateCaches();
    APU apu(sampleRate, filtersEnabled);
    live_fields::restore(apu, state.apuState);
    apu.restored();

    // Joypads start released, and an interrupt that was pending is not resumed.
    CPU cpu(std::move(apu), std::move(ppu), emulatesAudioTiming);
    live_fields::restore(cpu, state.cpuState);

    console.cpu = std::move(cpu);
    return true;
}

}  // namespace kestrel
