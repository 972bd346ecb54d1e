#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/mapper_protocol.h"
#include "video/screen_timing.h"

namespace kestrel::testing {

// A board with 8 KB of writable pattern memory that logs what the PPU asks of it.
class FakeBoard final : public MapperProtocol {
public:
    struct Options {
        MirroringMode mirroring = MirroringMode::horizontal;
        bool hasStep = false;
        bool extendedNametables = false;
        // When hasStep: the request returned at (scanline, cycle) = (requestLine, requestCycle).
        int requestLine = -1;
        int requestCycle = -1;
        InterruptRequest request = std::nullopt;
        // When hasStep and above 0: the request is also returned at every dot whose
        // frame position is a multiple of this.
        int requestPeriod = 0;
        // When hasStep: every step but those at the request dots does nothing, and the board
        // tells so when it is made an EventFakeBoard; only the calls at request dots are
        // logged and counted.
        bool tellsNextEvent = false;
        // Pattern reads through read pages unless patternsOffPages, and without
        // extendedNametables the nametables too (the console's, as `mirroring` has
        // them). Only reads that come to the board are logged then.
        bool readPages = false;
        bool patternsOffPages = false;
        // With readPages: the 1 KB pattern pages kept off the table, bit i for page i,
        // whose reads come to the board and are logged; and whether such a read of an
        // odd tile moves them one page up, as a board that banks on what is fetched
        // renews its pages.
        std::uint8_t patternPagesOff = 0;
        bool offReadsMovePages = false;
        // With readPages and every pattern page on the table: a CPU read swaps the
        // two pattern tables' pages, as a board that banks on such a read renews them.
        bool cpuReadsSwapPatternTables = false;
    };

    struct StepCall {
        int scanline, cycle;
        bool showBackground, showSprites, spriteSize8x16;
        bool operator==(const StepCall&) const = default;
    };

    FakeBoard() : FakeBoard(Options{}) {}
    explicit FakeBoard(Options options) : mirroring(options.mirroring), options_(options) {
        if (options_.readPages) {
            pagesOff_ = options_.patternsOffPages ? 0xFF : options_.patternPagesOff;
            setPatternPagesFromMask();
            if (!options_.extendedNametables) setNameTablePages(mirroring);
        }
    }

    // A change of mirroring, with the nametable pages renewed to match.
    void setMirroring(MirroringMode mode) {
        mirroring = mode;
        if (options_.readPages && !options_.extendedNametables) setNameTablePages(mode);
    }

    bool hasStep() const override { return options_.hasStep; }
    bool hasExtendedNametableMapping() const override { return options_.extendedNametables; }
    MirroringMode mirroringMode() const override {
        ++mirroringQueries;
        return mirroring;
    }
    MapperState mapperState() const override { return {}; }
    void setMapperState(const MapperState&) override {}
    std::uint8_t cpuRead(std::uint16_t) override {
        if (options_.cpuReadsSwapPatternTables) {
            patternTablesSwapped_ = !patternTablesSwapped_;
            for (unsigned table = 0; table < 2; ++table)
                setPatternPages(static_cast<std::uint16_t>(table << 12), 0x1000,
                                chr.data() + ((table ^ (patternTablesSwapped_ ? 1u : 0u)) << 12));
        }
        return 0;
    }
    void cpuWrite(std::uint16_t, std::uint8_t) override {}

    std::uint8_t ppuRead(std::uint16_t address) override {
        // A read through a page would never have come here.
        const bool offPages = address >= 0x2000 || readPages().pattern[address >> 10] == nullptr;
        if (logReads && offPages) reads.push_back(address);
        if (address >= 0x2000) return ownNametables[address & 0x0FFF];
        if (offPages && options_.readPages && options_.offReadsMovePages && (address & 0x10) != 0) {
            pagesOff_ = static_cast<std::uint8_t>(pagesOff_ << 1 | pagesOff_ >> 7);
            setPatternPagesFromMask();
        }
        return chr[address];
    }
    void ppuWrite(std::uint16_t address, std::uint8_t value) override {
        if (address < 0x2000) {
            chr[address] = value;
        } else {
            ownNametables[address & 0x0FFF] = value;
        }
    }
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override {
        if (options_.tellsNextEvent && !isRequestDot(scanline, cycle)) return std::nullopt;
        if (logSteps) steps.push_back({scanline, cycle, flags.showBackground, flags.showSprites, flags.spriteSize8x16});
        // The read log also marks each step, so that it shows the order of reads and steps.
        if (logReads) reads.push_back(stepMark);
        ++stepCount;
        if (isRequestDot(scanline, cycle)) return options_.request;
        return std::nullopt;
    }

    // With tellsNextEvent: the cycles to the next request dot (see EventFakeBoard).
    int nextEvent(int scanline, int cycle) const {
        if (!options_.tellsNextEvent) return 1;
        // The nearest request dot after this one, within this frame or at the start of the next.
        int next = dotsPerFrame;
        const int position = framePosition(scanline, cycle);
        if (options_.requestPeriod > 0) next = (position / options_.requestPeriod + 1) * options_.requestPeriod;
        const int requestAt = framePosition(options_.requestLine, options_.requestCycle);
        if (requestAt > position && requestAt < next) next = requestAt;
        if (next >= dotsPerFrame) next = 0;
        return cyclesUntil(scanline, cycle, next / dotsPerLine, next % dotsPerLine);
    }

    MirroringMode mirroring;
    std::array<std::uint8_t, 0x2000> chr{};
    std::array<std::uint8_t, 0x1000> ownNametables{};
    mutable long mirroringQueries = 0;
    bool logReads = false;
    std::vector<std::uint16_t> reads;
    static constexpr std::uint16_t stepMark = 0xFFFF;  // above every PPU address
    bool logSteps = false;
    std::vector<StepCall> steps;
    long stepCount = 0;

private:
    void setPatternPagesFromMask() {
        for (unsigned page = 0; page < 8; ++page)
            setPatternPages(static_cast<std::uint16_t>(page << 10), 0x400,
                            (pagesOff_ >> page) & 1 ? nullptr : chr.data() + (page << 10));
    }
    bool isRequestDot(int scanline, int cycle) const {
        if (scanline == options_.requestLine && cycle == options_.requestCycle) return true;
        return options_.requestPeriod > 0 && framePosition(scanline, cycle) % options_.requestPeriod == 0;
    }

    Options options_;
    std::uint8_t pagesOff_ = 0xFF;  // all off the table without readPages
    bool patternTablesSwapped_ = false;
};

// A FakeBoard that tells the PPU when its next request is.
class EventFakeBoard final : public MapperProtocol {
public:
    explicit EventFakeBoard(FakeBoard::Options options) : fake(options) {}

    bool hasStep() const override { return fake.hasStep(); }
    bool hasExtendedNametableMapping() const override { return fake.hasExtendedNametableMapping(); }
    MirroringMode mirroringMode() const override { return fake.mirroringMode(); }
    MapperState mapperState() const override { return fake.mapperState(); }
    void setMapperState(const MapperState& state) override { fake.setMapperState(state); }
    std::uint8_t cpuRead(std::uint16_t address) override { return fake.cpuRead(address); }
    void cpuWrite(std::uint16_t address, std::uint8_t value) override { fake.cpuWrite(address, value); }
    std::uint8_t ppuRead(std::uint16_t address) override { return fake.ppuRead(address); }
    void ppuWrite(std::uint16_t address, std::uint8_t value) override { fake.ppuWrite(address, value); }
    InterruptRequest step(int scanline, int cycle, PpuStepFlags flags) override {
        return fake.step(scanline, cycle, flags);
    }
    bool hasNextEvent() const override { return true; }
    int nextEvent(int scanline, int cycle, PpuStepFlags) const override { return fake.nextEvent(scanline, cycle); }

    FakeBoard fake;
};

}  // namespace kestrel::testing
