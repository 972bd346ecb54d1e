#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "machine/field_list.h"
#include "machine/interrupt.h"
#include "machine/mapper_protocol.h"
#include "machine/settings_store.h"
#include "video/palette.h"

namespace kestrel {

inline constexpr int pictureWidth = 256;
inline constexpr int pictureHeight = 224;
inline constexpr std::size_t picturePixels = pictureWidth * pictureHeight;  // 57 344

// A picture: row-major 32-bit pixels whose bytes in memory order are A, R, G, B.
using PictureBuffer = std::array<std::uint32_t, picturePixels>;

// The picture unit. A plain value inside the CPU; it owns the cartridge board.
//
// Its state is private: callers see it through the few accessors below, save
// states (and tests) through visitFields. A PPU rebuilt from saved values is made
// with the ordinary constructor and then has its fields assigned; the little it
// derives from them (see invalidateCaches) is rebuilt before first use, as long
// as the fields are assigned before the first step.
struct PPU {
    // Power-on state; the palette comes from the "colorPaletteKey" setting.
    PPU(std::unique_ptr<MapperProtocol> board, const SettingsStore& settings);

    std::uint8_t readRegister(std::uint16_t address);
    // $2002 read on the dot `dotsAhead` dots after the position the PPU has reached
    // (the CPU reads at the end of its instruction, whose dots run after it).
    std::uint8_t readStatus(int dotsAhead);
    void writeRegister(std::uint16_t address, std::uint8_t value) {
        catchUpPixelsAndBoard();
        if (address >= 0x2000 && address <= 0x2007) setRegister(address, value);
    }
    // Whether readStatus(dotsAhead) would change nothing: no flag or toggle to clear,
    // not the read that keeps vertical blank off.
    bool statusReadChangesNothing(int dotsAhead) const;
    // Dots from the position reached during which the status a read returns cannot
    // change, as long as nothing is written to the PPU or the board (the caller's
    // events aside); 0 if it may change at once.
    int dotsWhileStatusHolds();
    void writeDMA(const std::array<std::uint8_t, 256>& bytes);

    // A CPU write to the board, after the dots already run and before any later step.
    void writeBoard(std::uint16_t address, std::uint8_t value) {
        catchUp();
        mapper->cpuWrite(address, value);
        forgetBoardEvent();
    }
    // A CPU read the board's read pages leave to the board. It may change what the
    // board's next steps do, so the board's next event is asked anew after the
    // instruction that read; the dots waiting came before it.
    std::uint8_t readBoard(std::uint16_t address) {
        payOwedFetches();  // the read may renew the pages they read through
        const std::uint8_t value = mapper->cpuRead(address);
        boardReadOffPages = boardHasEvents;
        return value;
    }

    // The 14-bit PPU address space: pattern tables through the board, nametables, palette.
    std::uint8_t read(std::uint16_t address);
    void write(std::uint16_t address, std::uint8_t value);

    // One PPU cycle. With render false all timing, fetches, flags and interrupts
    // happen, but no pixel is written and no buffers are exchanged.
    InterruptRequest step(bool render);

    // Exactly `dots` calls of step(render), folded as advance hands them to the
    // CPU: the last request that is not an irq dropped because irqMasked
    // is set (the CPU's interrupt-disable flag cannot change inside a batch).
    // Runs of uneventful dots are processed in tight loops.
    InterruptRequest stepMany(int dots, bool render, bool irqMasked);

    // The dots of one CPU step, run now. With a stepping board that tells its next
    // event only the dots at its events get a step; with one that does not, the
    // pixels of a drawn line wait until anything could see them (every member
    // function of the PPU catches up first, and so must code that reads the PPU's
    // position, picture or board directly, or changes the board other than through
    // writeBoard).
    InterruptRequest advance(int dots, bool render, bool irqMasked);
    // Dots that dotsBeforeNextEvent said hold no event: run with the board's steps
    // left out; nothing in them can be requested.
    void runQuietDots(int dots, bool render) {
        // Most runs between two register writes lie inside one line after its dot 1,
        // and often with rendering off: then only the count moves, and the backdrop is drawn.
        if (dots > 0 && pixelsFrom == 0 && !flagShowBackground && !flagShowSprites && nmiDelay == 0 && cycle >= 1) {
            if (cycle + dots <= lastDot) {
                if (mapperHasStep) leaveOutBoardSteps(dots);
                const int first = cycle + 1;
                cycle += dots;
                if (render) drawBackdrop(first, cycle);
                return;
            }
            // Unseen into the next line, which is not the one vertical blank starts on:
            // only the pre-render line's dot 1 does something, clearing the flags.
            if (!render && cycle + dots <= lastDot + dotsPerLine && scanline < preRenderScanline &&
                scanline != postRenderScanline) {
                if (mapperHasStep) leaveOutBoardSteps(dots);
                cycle += dots - dotsPerLine;
                ++scanline;
                if (scanline == preRenderScanline && cycle >= 1) clearFrameFlags();
                return;
            }
        }
        runOtherQuietDots(dots, render);
    }
    // How many dots from the position reached hold no event: none can raise an NMI,
    // end the frame or need a step of the board, so whoever runs the PPU may leave
    // them for later and run them in one go. Running those dots only counts the
    // answer down; it is asked again after anything that may bring the event nearer.
    int dotsBeforeNextEvent() {
        if (boardEventToAsk) askBoardEvent();
        if (boardReadOffPages || nmiDelay != 0) return 0;
        const int quiet = std::max(quietDots(), 0);  // -1 on the frame's last dot
        return mapperHasStep ? std::min(quiet, boardStepsToEvent) : quiet;
    }
    // Whether a CPU access to register `address` ($2000-$2007) may bring the next event
    // nearer: PPUCTRL may arm the NMI; PPUCTRL, PPUMASK and PPUDATA may move a
    // stepping board's next event. The others touch nothing that event depends on.
    bool touchMayBringNextEvent(std::uint16_t address) const {
        const unsigned index = address & 7;
        return index == 0 || (mapperHasStep && (index == 1 || index == 7));
    }
    // Everything the dots run so far leave behind is made: waiting pixels, the
    // board's left-out steps and the background fetches owed (see oweFetchDots).
    void catchUp() {
        catchUpPixelsAndBoard();
        payOwedFetches();
    }

    // The console reset's share: position, PPUCTRL/PPUMASK 0, OAM address 0, blank buffers.
    void reset();

    // NMI output just turned on: inside vertical blank the NMI falls due `dots` dots on.
    void raiseNmiAfter(int dots);
    // An NMI that falls due within the next `dots` dots is taken now (by the
    // interrupt sequence that sees it) and will not be delivered again.
    bool takeNmiDueWithin(int dots);

    // Forgets what the PPU derived from its fields (the pixel colour of each palette
    // entry, the sprite pixels of the current line, the sprites on each line). Needed
    // only when paletteData, paletteColors, flagGrayscale, the tint flags, oamData,
    // flagSpriteSize or the sprite fields are assigned directly on a PPU that has
    // already stepped; a newly made PPU derives them before first use.
    void invalidateCaches() {
        spriteLineValid = false;
        pixelColoursValid = false;
        spriteRowsValid = false;
        pixelsFrom = 0;     // pixels waiting from before would be drawn from the new fields
        dropOwedFetches();  // the fetch latches assigned are what the fetches made
        forgetBoardEvent();
    }

    // Frames completed since power-on; never late.
    std::uint64_t frameCount() const { return frame; }
    // Where the dots run so far have got: scanline 0-261 (241 starts vertical blank,
    // 261 is the pre-render line) and dot 0-340 within it.
    int currentScanline() const { return scanline; }
    int currentDot() const { return cycle; }
    // The last finished picture, and the one being drawn (drawn pixels may wait: see advance).
    const PictureBuffer& picture() const { return *frontBuffer; }
    const PictureBuffer& pictureInProgress() const { return *backBuffer; }
    MapperProtocol& board() { return *mapper; }
    const MapperProtocol& board() const { return *mapper; }
    // The board leaves with its state; the PPU is then only fit to be destroyed or assigned to.
    std::unique_ptr<MapperProtocol> releaseBoard() { return std::move(mapper); }
    // PPUCTRL bit 7: the NMI is output at vertical blank.
    bool nmiEnabled() const { return nmiOutput; }
    // A board step requested the interrupt, and the CPU has not yet found the board's line low.
    bool boardIrqRaised() const { return boardIrq; }
    // Whether the board, caught up to the position reached, holds the IRQ line.
    bool boardHoldsIrqLine() {
        catchUpPixelsAndBoard();
        return mapper->irqLine();
    }
    void clearBoardIrq() { boardIrq = false; }

    // The fields of the record "ppuState" (see machine/field_list.h). The board has
    // its own record; what is unsaved is a setting or derived before first use.
    template <class V, class Self>
    static void visitFields(V& visit, Self& self) {
        visit("cycle", self.cycle);
        visit("frame", self.frame);
        visit.unsaved("mapperHasStep", self.mapperHasStep);
        visit.unsaved("mapperHasExtendedNametableMapping", self.mapperHasExtendedNametableMapping);
        visit.part("mapper", self.mapper);
        visit("paletteData", self.paletteData);
        visit("nameTableData", self.nameTableData);
        visit("oamData", self.oamData);
        visit("v", self.v);
        visit("t", self.t);
        visit("x", self.x);
        visit("w", self.w);
        visit("f", self.f);
        visit("register", self.register_);
        visit("nmiOccurred", self.nmiOccurred);
        visit("nmiOutput", self.nmiOutput);
        visit.constant("nmiPrevious", false);  // written for the phone, never read
        visit("nmiDelay", self.nmiDelay);
        visit.unsaved("vblankSuppressed", self.vblankSuppressed);  // a read one dot before vertical blank
        visit("nameTableByte", self.nameTableByte);
        visit("attributeTableByte", self.attributeTableByte);
        visit("lowTileByte", self.lowTileByte);
        visit("highTileByte", self.highTileByte);
        visit("tileData", self.tileData);
        visit("spriteCount", self.spriteCount);
        visit("spritePatterns", self.spritePatterns);
        visit("spritePositions", self.spritePositions);
        visit("spritePriorities", self.spritePriorities);
        visit("spriteIndexes", self.spriteIndexes);
        visit("flagNameTable", self.flagNameTable);
        visit("flagIncrement", self.flagIncrement);
        visit("flagSpriteTable", self.flagSpriteTable);
        visit("flagBackgroundTable", self.flagBackgroundTable);
        visit("flagSpriteSize", self.flagSpriteSize);
        visit("flagMasterSlave", self.flagMasterSlave);
        visit("flagGrayscale", self.flagGrayscale);
        visit("flagShowLeftBackground", self.flagShowLeftBackground);
        visit("flagShowLeftSprites", self.flagShowLeftSprites);
        visit("flagShowBackground", self.flagShowBackground);
        visit("flagShowSprites", self.flagShowSprites);
        visit("flagRedTint", self.flagRedTint);
        visit("flagGreenTint", self.flagGreenTint);
        visit("flagBlueTint", self.flagBlueTint);
        visit("flagSpriteZeroHit", self.flagSpriteZeroHit);
        visit("flagSpriteOverflow", self.flagSpriteOverflow);
        visit("oamAddress", self.oamAddress);
        visit("bufferedData", self.bufferedData);
        visit.unsaved("paletteColors", self.paletteColors);
        visit("frontBuffer", self.frontBuffer);
        visit.unsaved("backBuffer", self.backBuffer);
        visit("scanline", self.scanline);
        visit.unsaved("boardIrq", self.boardIrq);  // asked of the board again
        visit.unsaved("spriteLine", self.spriteLine);
        visit.unsaved("spriteLineStarts", self.spriteLineStarts);
        visit.unsaved("spriteLineSlots", self.spriteLineSlots);
        visit.unsaved("spriteLineValid", self.spriteLineValid);
        visit.unsaved("spriteZeroOnLine", self.spriteZeroOnLine);
        visit.unsaved("spriteRows", self.spriteRows);
        visit.unsaved("spriteRowsValid", self.spriteRowsValid);
        visit.unsaved("pixelColours", self.pixelColours);
        visit.unsaved("backgroundColours", self.backgroundColours);
        visit.unsaved("blankColours", self.blankColours);
        visit.unsaved("backgroundPairs", self.backgroundPairs);
        visit.unsaved("blankPairs", self.blankPairs);
        visit.unsaved("pixelColoursValid", self.pixelColoursValid);
        visit.unsaved("pixelsFrom", self.pixelsFrom);
        visit.unsaved("pixelsStart", self.pixelsStart);
        visit.unsaved("pixelsRender", self.pixelsRender);
        visit.unsaved("tileStarts", self.tileStarts);
        visit.unsaved("boardHasEvents", self.boardHasEvents);
        visit.unsaved("boardStepsToEvent", self.boardStepsToEvent);
        visit.unsaved("boardStepsLeftOut", self.boardStepsLeftOut);
        visit.unsaved("boardEventToAsk", self.boardEventToAsk);
        visit.unsaved("boardReadOffPages", self.boardReadOffPages);
        visit.unsaved("owedFetches", self.owedFetches);
        visit.unsaved("owedFetchCount", self.owedFetchCount);
        visit.unsaved("owedFetchDots", self.owedFetchDots);
    }

private:
    int cycle = 340;
    std::uint64_t frame = 0;
    bool mapperHasStep = false;
    bool mapperHasExtendedNametableMapping = false;
    std::unique_ptr<MapperProtocol> mapper;
    std::array<std::uint8_t, 32> paletteData{};
    std::array<std::uint8_t, 2048> nameTableData{};
    std::array<std::uint8_t, 256> oamData{};
    std::uint16_t v = 0;         // current VRAM address (15 bits used)
    std::uint16_t t = 0;         // temporary VRAM address
    std::uint8_t x = 0;          // fine X scroll
    bool w = false;              // write toggle of $2005/$2006
    bool f = false;              // odd frame
    std::uint8_t register_ = 0;  // last value written to any register ("register" is a keyword)
    bool nmiOccurred = false;
    bool nmiOutput = false;
    std::uint8_t nmiDelay = 0;
    // A read of $2002 on the dot before vertical blank: the flag is not set this frame.
    bool vblankSuppressed = false;
    std::uint8_t nameTableByte = 0;
    std::uint8_t attributeTableByte = 0;
    std::uint8_t lowTileByte = 0;
    std::uint8_t highTileByte = 0;
    std::uint64_t tileData = 0;
    int spriteCount = 0;
    std::array<std::uint32_t, 8> spritePatterns{};
    std::array<std::uint8_t, 8> spritePositions{};
    std::array<std::uint8_t, 8> spritePriorities{};
    std::array<std::uint8_t, 8> spriteIndexes{};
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
    std::uint8_t flagSpriteZeroHit = 0;
    std::uint8_t flagSpriteOverflow = 0;
    std::uint8_t oamAddress = 0;
    std::uint8_t bufferedData = 0;
    Palette paletteColors{};
    // Picture buffers live on the heap so that the PPU stays cheap to move.
    std::unique_ptr<PictureBuffer> frontBuffer;
    std::unique_ptr<PictureBuffer> backBuffer;
    int scanline = 240;
    // Set when a board step requests the interrupt; the CPU clears it once the
    // board has let its line go (MapperProtocol::irqLine).
    bool boardIrq = false;

    // What the public catchUp makes but the owed fetches: enough for member functions
    // that neither look at the fetch latches nor change what the fetches read.
    void catchUpPixelsAndBoard() {
        if (pixelsFrom != 0) composeWaitingPixels();
        if (boardStepsLeftOut) catchUpBoard();
    }
    InterruptRequest runAroundBoardSteps(int dots, bool render, bool irqMasked);
    // What the left-out steps would have set from the position alone, set now.
    void catchUpBoard() {
        mapper->catchUp(scanline, cycle, boardFlags(), true);
        boardStepsLeftOut = false;
    }
    // After a CPU read off the board's pages: the dots waiting came before it, the next one gets its step.
    void takeBoardRead() {
        if (!boardReadOffPages) return;
        catchUp();
        boardReadOffPages = false;
        boardStepsToEvent = 0;
    }
    // The board's next event may have moved: it is asked again before the next dot runs.
    void forgetBoardEvent() {
        boardStepsToEvent = 0;
        boardEventToAsk = boardHasEvents;
    }
    void askBoardEvent();
    // Board steps before its next event that are left out; catchUp sets what they would have.
    void leaveOutBoardSteps(int steps) {
        boardStepsToEvent -= steps;
        boardStepsLeftOut = true;
    }
    // Dot 1 of the pre-render line: vertical blank, sprite 0 hit and overflow end.
    void clearFrameFlags() {
        nmiOccurred = false;
        flagSpriteZeroHit = 0;
        flagSpriteOverflow = 0;
    }
    // Dot 257 of a line that evaluates no sprites: the next line shows none.
    void clearLineSprites() {
        spriteCount = 0;
        spriteLineValid = false;
    }
    // Whether the next `dots` dots lie inside the pixels of one drawn line, with no NMI counting down.
    bool insideDrawnPixels(int dots) const {
        return nmiDelay == 0 && cycle >= 1 && dots <= 255 - cycle &&
               static_cast<unsigned>(scanline - pictureTopLine) < pictureHeight &&
               (flagShowBackground || flagShowSprites);
    }
    // Dots from the current position that come before vertical blank starts (line
    // 241 dot 1, where the NMI is armed and the pictures change hands) and before
    // the frame counter moves.
    int quietDots() const {
        if (cycle < 0 || cycle > lastDot || scanline < 0 || scanline > preRenderScanline) return 0;
        const int position = framePosition(scanline, cycle);
        // One dot less than a full frame's end, for the odd frame's skipped dot.
        const int frameEnd = dotsPerFrame - 1;
        const int next = position < vblankStart ? vblankStart : frameEnd;
        return next - position - 1;
    }
    // The write to $2000-$2007 itself, the pixels and the board caught up.
    void setRegister(std::uint16_t address, std::uint8_t value);
    void writeControl(std::uint8_t value);
    bool idleThrough(int last) const;
    void runOtherQuietDots(int dots, bool render);
    template <bool Render, bool HasStep>
    InterruptRequest dot();
    InterruptRequest runDots(int dots, bool render, bool irqMasked, bool withSteps);
    void tick();
    template <bool Render>
    void renderWork();
    template <bool Render>
    void composePixel(int pixelX);
    // The board's step after each dot of a run, or nothing for a board without steps.
    struct BoardSteps;
    struct NoBoardSteps;
    template <bool HasStep>
    using StepsFor = std::conditional_t<HasStep, BoardSteps, NoBoardSteps>;
    // The one background fetch rule: dots base+from..base+to of one tile.
    template <typename Steps>
    void fetchTileDots(int base, int from, int to, std::uint64_t& shiftData, const Steps& steps);
    void fetchWholeTiles(int count, std::uint32_t* tiles);
    void fetchDot(int dotCycle);
    void incrementX();
    void incrementY();
    // v with coarse X moved on by `tiles` (wrapping into the next nametable across), as that many tile ends move it.
    static std::uint16_t coarseXMoved(std::uint16_t v, unsigned tiles) {
        const unsigned coarse = (v & 0x1Fu) + tiles;
        return static_cast<std::uint16_t>((v & ~0x041Fu) | (coarse & 0x1F) | ((v ^ (coarse << 5)) & 0x0400));
    }
    // To a position of this frame, where `position` = framePosition(scanline, cycle).
    void moveTo(int position) {
        scanline = position / dotsPerLine;
        cycle = position - scanline * dotsPerLine;
    }
    void copyX() { v = static_cast<std::uint16_t>((v & 0xFBE0) | (t & 0x041F)); }
    void copyY() { v = static_cast<std::uint16_t>((v & 0x841F) | (t & 0x7BE0)); }
    void evaluateSprites();
    void buildSpriteRows();
    std::uint32_t fetchSpritePattern(int index, int row);
    void buildSpriteLine();
    // Whether a pixel of the current line can still set the sprite-zero hit.
    bool spriteZeroCanHit() {
        if (flagSpriteZeroHit != 0 || !flagShowBackground || !flagShowSprites || spriteCount <= 0) return false;
        return spriteZeroOnLineCanHit();
    }
    bool spriteZeroOnLineCanHit();
    // Whether a pixel still to come on this line, or on the next one whose sprites are found, may hit.
    bool spriteZeroMayHitAhead() {
        return static_cast<unsigned>(scanline - (cycle >= 257 ? pictureTopLine - 1 : pictureTopLine)) < pictureHeight &&
               (cycle < 255 || cycle >= 257) && spriteZeroCanHit();
    }
    // A $2002 read on the dot before vertical blank starts keeps the flag and its NMI off for the frame.
    bool readKeepsVblankOff(int dotsAhead) const {
        return framePosition(scanline, cycle) + dotsAhead == framePosition(vblankScanline, 0);
    }
    std::uint32_t colourOfNumber(std::uint8_t number) const;
    void resolvePixelColours();
    void updatePixelColour(std::size_t index);
    std::uint8_t readNameTable(std::uint16_t address);
    // A pattern fetch, through the board's read pages where it has one.
    std::uint8_t readPattern(std::uint16_t address) {
        if (const std::uint8_t* page = mapper->readPages().pattern[(address >> ReadPages::patternPageBits) & 7])
            [[likely]]
            return page[address & ((1 << ReadPages::patternPageBits) - 1)];
        return mapper->ppuRead(address);
    }
    void writeNameTable(std::uint16_t address, std::uint8_t value);
    PpuStepFlags boardFlags() const { return {flagShowBackground, flagShowSprites, flagSpriteSize}; }

    template <bool Render, bool HasStep>
    InterruptRequest runBatch(int dots, bool irqMasked);
    template <bool Render, bool HasStep, bool Replay>
    std::uint8_t runPixelDots(int first, int last, std::uint32_t backgroundMask, std::uint8_t spriteMask,
                              InterruptRequest& folded, bool irqMasked, std::uint64_t start);
    void runStepDotsKeepingPixels(int last, InterruptRequest& folded, bool irqMasked);
    template <bool Render>
    void composeWaitingPixels();
    void composeWaitingPixels();
    template <bool Render, bool HasStep, bool Drawn>
    void runVisibleDots(int last, InterruptRequest& folded, bool irqMasked);
    template <typename Steps>
    void fetchDots(int first, int last, std::uint64_t& shiftData, const Steps& steps);
    template <bool HasStep>
    void runFetchDots(int last, InterruptRequest& folded, bool irqMasked);
    bool unseenFetchesHaveNoEffect() const;
    void runUnseenDots(int dots);
    bool runUnseenLineDots(int line, int first, int last);
    void skipUnseenTiles(int count);
    // Fetch dots first..last of one stretch (1-256 or 321-336), owed instead of made:
    // noted with v as it stands, v moved on as the fetches would move it (once per
    // tile end). Two whole tiles and the one begun overwrite all before them, so a
    // stretch that long is all that is owed, from a tile's first dot.
    void oweFetchDots(int first, int last) {
        const std::uint16_t start = v;
        v = coarseXMoved(v, static_cast<unsigned>(last / 8 - (first - 1) / 8));
        const int seen = 16 + (last & 7);
        if (last - first + 1 < seen) {
            oweFewFetchDots(start, first, last);
            return;
        }
        const int from = last - seen + 1;
        owedFetches[0] = {coarseXMoved(start, static_cast<unsigned>((from - 1) / 8 - (first - 1) / 8)), v,
                          static_cast<std::int16_t>(from), static_cast<std::int16_t>(last)};
        owedFetchCount = 1;
        owedFetchDots = seen;
    }
    void oweFewFetchDots(std::uint16_t start, int first, int last);
    void payOwedFetches() {
        if (owedFetchCount != 0) makeOwedFetches();
    }
    void makeOwedFetches();
    void dropOwedFetches() {
        owedFetchCount = 0;
        owedFetchDots = 0;
    }
    template <bool Render, bool HasStep>
    void runIdleDots(int last, InterruptRequest& folded, bool irqMasked);
    void drawBackdrop(int first, int last);
    // PPUMASK bits 5-7 as emphasisRed, emphasisGreen, emphasisBlue.
    unsigned emphasis() const {
        return (flagRedTint ? emphasisRed : 0) | (flagGreenTint ? emphasisGreen : 0) |
               (flagBlueTint ? emphasisBlue : 0);
    }

    // Opaque sprite pixels of the line being drawn, one byte per x (see buildSpriteLine),
    // derived from the sprite fields; eight spare bytes take sprites that run off the right edge.
    std::array<std::uint8_t, 256 + 8> spriteLine{};
    std::array<std::uint8_t, 8> spriteLineStarts{};  // where the last build wrote, to clear it cheaply
    int spriteLineSlots = 0;
    bool spriteLineValid = false;
    bool spriteZeroOnLine = false;
    // Bit i of entry L: sprite i covers line L (see buildSpriteRows).
    std::array<std::uint64_t, 240> spriteRows{};
    bool spriteRowsValid = false;
    // The picture colour of each palette entry (its colour number through grayscale
    // and emphasis); for each background nibble its colour (entry 0 where transparent);
    // entry 0 for every nibble. A palette write renews only what shows its entry; a
    // change of grayscale or emphasis has them rebuilt before the next pixel.
    std::array<std::uint32_t, 32> pixelColours{};
    std::array<std::uint32_t, 16> backgroundColours{};
    std::array<std::uint32_t, 16> blankColours{};
    // The colours of two background nibbles side by side, by the byte they form, and the same for entry 0.
    std::array<std::uint64_t, 256> backgroundPairs{};
    std::array<std::uint64_t, 256> blankPairs{};
    bool pixelColoursValid = false;
    // With a stepping board: the first dot of the current drawn line whose pixel waits
    // (0 if none), the shift data at that dot and the render flag of the waiting pixels;
    // the shift data at the first dot of each tile of the line.
    int pixelsFrom = 0;
    std::uint64_t pixelsStart = 0;
    bool pixelsRender = false;
    std::array<std::uint64_t, 32> tileStarts{};
    // With a board that tells its next event (MapperProtocol::nextEvent): the next
    // boardStepsToEvent calls from the current position on come before it and
    // are left out. Reset whenever the event may have moved.
    bool boardHasEvents = false;
    int boardStepsToEvent = 0;
    bool boardStepsLeftOut = false;  // since the board last caught up
    bool boardEventToAsk = false;    // see forgetBoardEvent
    bool boardReadOffPages = false;  // see readBoard
    // Background fetches of unseen dots not made yet, oldest first: stretches of
    // fetch dots of one line (OwedFetch), kept only while some of it still shows in
    // the fetch latches or the shift data. They read through the board's pages, so
    // they are made later exactly as they would have been, as long as nothing they
    // read has changed; everything that could change it, look at them, or run dots
    // that see them makes them first (payOwedFetches).
    struct OwedFetch {
        std::uint16_t v;           // as the stretch found it
        std::uint16_t vAfter;      // as it left it
        std::int16_t first, last;  // dots 1-256 or 321-336
        bool operator==(const OwedFetch&) const = default;
    };
    static constexpr int owedFetchCapacity = 8;
    std::array<OwedFetch, owedFetchCapacity> owedFetches{};
    int owedFetchCount = 0;
    int owedFetchDots = 0;  // fetch dots in the pieces owed
};

}  // namespace kestrel
