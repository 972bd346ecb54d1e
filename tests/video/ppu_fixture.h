#pragma once

#include <memory>

#include "fake_board.h"
#include "machine/settings_store.h"
#include "ppu_fields.h"
#include "video/ppu.h"

namespace kestrel::testing {

// A power-on PPU on a FakeBoard, with the board and the PPU's fields kept reachable.
struct PpuOnFakeBoard {
    explicit PpuOnFakeBoard(FakeBoard::Options options = {}) : ppu(makeBoard(options), InMemorySettings{}) {}
    PpuOnFakeBoard(const PpuOnFakeBoard&) = delete;  // the field view would see the original
    PpuOnFakeBoard& operator=(const PpuOnFakeBoard&) = delete;

    FakeBoard& board() {
        if (auto* events = dynamic_cast<EventFakeBoard*>(&ppu.board())) return events->fake;
        return static_cast<FakeBoard&>(ppu.board());
    }

    // Sets v through the two $2006 writes.
    void setAddress(std::uint16_t address) {
        ppu.writeRegister(0x2006, static_cast<std::uint8_t>(address >> 8));
        ppu.writeRegister(0x2006, static_cast<std::uint8_t>(address));
    }

    // Runs at least one dot, then on until (scanline, cycle) is reached; returns the NMIs seen on the way.
    int runTo(int scanline, int cycle, bool render = true) {
        int nmis = 0;
        for (long guard = 0; guard < 200000; ++guard) {
            if (ppu.step(render) == Interrupt::nmi) ++nmis;
            if (ppu.currentScanline() == scanline && ppu.currentDot() == cycle) break;
        }
        return nmis;
    }

    static std::unique_ptr<MapperProtocol> makeBoard(FakeBoard::Options options) {
        if (options.tellsNextEvent) return std::make_unique<EventFakeBoard>(options);
        return std::make_unique<FakeBoard>(options);
    }

    PPU ppu;
    PpuFields fields{ppu};
};

// How the machine's clock runs the PPU: the dots before its next event are only
// counted, and run in one go when a batch reaches the event or anything touches
// the PPU, after which the next event is asked again.
struct LeftUntilEvent {
    PPU& ppu;
    int room = 0;
    int waiting = 0;
    bool waitingRender = false;

    void runWaiting() {
        ppu.runQuietDots(waiting, waitingRender);
        waiting = 0;
    }
    void touch() {
        runWaiting();
        room = 0;
    }
    InterruptRequest run(int dots, bool render, bool irqMasked) {
        if (dots > 0 && dots <= room) {
            if (waiting > 0 && render != waitingRender) runWaiting();
            waitingRender = render;
            waiting += dots;
            room -= dots;
            return std::nullopt;
        }
        runWaiting();
        const InterruptRequest request = ppu.advance(dots, render, irqMasked);
        room = ppu.dotsBeforeNextEvent();
        return request;
    }
};

}  // namespace kestrel::testing
