#pragma once

#include "machine/console.h"
#include "machine/settings_store.h"
#include "savestate/console_state.h"

namespace kestrel {

// A snapshot of the whole machine. The only change to the console is the PPU
// catching up (pixels left waiting, the board's left-out steps), which nothing can
// tell apart. The watch never
// sets name, thumbnail or romMD5Hash, and always writes slot 0.
ConsoleState captureState(Console& console, bool isAutoSave);

// Replaces the console's CPU, PPU, APU and joypads by ones built from the state.
// The board object stays and is handed the saved board record (it may refuse
// it); the sample rate, filter choice, stepping mode and fileName stay; the
// palette comes from the settings. A state whose arrays do not have the
// machine's lengths is refused with false and the console is left as it was.
// An audioBufferIndex equal to its buffer's length is folded to 0.
bool restoreState(Console& console, const ConsoleState& state, const SettingsStore& settings);

}  // namespace kestrel
