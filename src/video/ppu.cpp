#include "video/ppu.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "video/screen_timing.h"

namespace kestrel {

static_assert(pictureHeight == pictureBottomLine - pictureTopLine + 1);

namespace {

// Offset into nameTableData of each logical nametable, by MirroringMode.
constexpr std::array<std::array<std::uint16_t, 4>, 5> mirroringOffsets = {{
    {0x000, 0x000, 0x400, 0x400},  // horizontal
    {0x000, 0x400, 0x000, 0x400},  // vertical
    {0x000, 0x000, 0x000, 0x000},  // single0
    {0x400, 0x400, 0x400, 0x400},  // single1
    {0x000, 0x400, 0x800, 0xC00},  // fourScreen; folded into 2 KB like vertical
}};

// The same for every byte a board could report as its mode: one outside the
// enumeration gets the first row rather than a wild index.
constexpr std::array<std::array<std::uint16_t, 4>, 256> offsetsByRawMode = [] {
    std::array<std::array<std::uint16_t, 4>, 256> table{};
    for (std::size_t raw = 0; raw < table.size(); ++raw) table[raw] = mirroringOffsets[raw < 5 ? raw : 0];
    return table;
}();

// Pattern bit k moved to bit 4k, so that bit 7 lands in the highest nibble.
constexpr std::array<std::uint32_t, 256> spreadBits = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (int k = 0; k < 8; ++k) table[b] |= ((b >> k) & 1u) << (4 * k);
    }
    return table;
}();

// The same for a horizontally flipped row: bit k moved to nibble 7 - k.
constexpr std::array<std::uint32_t, 256> spreadBitsFlipped = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (int k = 0; k < 8; ++k) table[b] |= ((b >> k) & 1u) << (4 * (7 - k));
    }
    return table;
}();

// For v's coarse X and Y (bits 0-9): where the tile's attribute byte lies in its
// nametable (bits 0-9, one byte per 4 x 4 tiles) and, in bits 12-14, how far the
// byte is shifted to bring the tile's quadrant's two bits down.
constexpr std::array<std::uint16_t, 1024> attributeSpots = [] {
    std::array<std::uint16_t, 1024> table{};
    for (unsigned tile = 0; tile < table.size(); ++tile) {
        const unsigned offset = 0x3C0 | ((tile >> 4) & 0x38) | ((tile >> 2) & 0x07);
        const unsigned shift = ((tile >> 4) & 4) | (tile & 2);
        table[tile] = static_cast<std::uint16_t>(offset | shift << 12);
    }
    return table;
}();

constexpr std::uint8_t spriteOpaque = 0x80;
constexpr std::uint8_t spriteBehind = 0x40;
constexpr std::uint8_t spriteZero = 0x20;

// Pixel composition for every pair of (sprite byte of the line, background
// nibble), indexed sprite << 4 | background: the colour index in bits 0-4, and
// bit 7 when sprite zero meets an opaque background. A sprite colour is always
// opaque, so a sprite colour index never needs folding back onto entry 0.
constexpr std::uint8_t zeroHit = 0x80;
constexpr std::array<std::uint8_t, 256 * 16> composition = [] {
    std::array<std::uint8_t, 256 * 16> table{};
    for (unsigned sprite = 0; sprite < 256; ++sprite) {
        for (unsigned background = 0; background < 16; ++background) {
            const bool backgroundOpaque = (background & 3) != 0;
            const unsigned spriteColour = (sprite & 0xF) | 0x10;
            unsigned entry;
            if ((sprite & spriteOpaque) == 0) {
                entry = backgroundOpaque ? background : 0;
            } else if (!backgroundOpaque) {
                entry = spriteColour;
            } else {
                entry = ((sprite & spriteBehind) ? background : spriteColour) | ((sprite & spriteZero) ? zeroHit : 0);
            }
            table[sprite << 4 | background] = static_cast<std::uint8_t>(entry);
        }
    }
    return table;
}();

}  // namespace

PPU::PPU(std::unique_ptr<MapperProtocol> board, const SettingsStore& settings)
    : mapperHasStep(board->hasStep()),
      mapperHasExtendedNametableMapping(board->hasExtendedNametableMapping()),
      mapper(std::move(board)),
      paletteColors(selectedPalette(settings)),
      frontBuffer(std::make_unique<PictureBuffer>()),
      backBuffer(std::make_unique<PictureBuffer>()),
      boardHasEvents(mapperHasStep && mapper->hasNextEvent()) {
    // A board restored with its interrupt held keeps asking for it.
    boardIrq = mapper->irqLine();
}

void PPU::reset() {
    catchUp();
    cycle = lastDot;
    scanline = postRenderScanline;
    frame = 0;
    writeRegister(0x2000, 0);
    writeRegister(0x2001, 0);
    oamAddress = 0;
    frontBuffer->fill(0);
    backBuffer->fill(0);
}

// ---- Registers

std::uint8_t PPU::readRegister(std::uint16_t address) {
    catchUpPixelsAndBoard();
    switch (address) {
        case 0x2002:
            return readStatus(0);
        case 0x2004: {
            const std::uint8_t value = oamData[oamAddress];
            // Attribute bytes have no bits 2-4.
            return (oamAddress & 3) == 2 ? static_cast<std::uint8_t>(value & 0xE3) : value;
        }
        case 0x2007: {
            std::uint8_t value;
            if ((v & 0x3F00) != 0x3F00) {
                value = bufferedData;
                bufferedData = read(v);
            } else {
                // Palette reads are direct; the buffer takes the nametable byte underneath.
                value = read(v);
                bufferedData = read(static_cast<std::uint16_t>(v - 0x1000));
            }
            v = static_cast<std::uint16_t>(v + (flagIncrement ? 32 : 1));
            return value;
        }
        default:
            return 0;
    }
}

std::uint8_t PPU::readStatus(int dotsAhead) {
    catchUpPixelsAndBoard();
    if (readKeepsVblankOff(dotsAhead)) vblankSuppressed = true;
    const auto status = static_cast<std::uint8_t>((register_ & 0x1F) | (flagSpriteOverflow << 5) |
                                                  (flagSpriteZeroHit << 6) | (nmiOccurred ? 0x80 : 0));
    nmiOccurred = false;
    w = false;
    return status;
}

bool PPU::statusReadChangesNothing(int dotsAhead) const {
    return !nmiOccurred && !w && !readKeepsVblankOff(dotsAhead);
}

// The first of: the vertical blank flag set; the flags cleared on the pre-render
// line, if any is set; the first line sprite 0 covers, while it can still hit; the
// first line whose sprite evaluation finds more than eight, while the overflow is clear.
int PPU::dotsWhileStatusHolds() {
    const int position = framePosition(scanline, cycle);
    // A flag or toggle that the next read clears changes at once.
    if (nmiOccurred || w || position < 0 || position >= dotsPerFrame) return 0;
    constexpr int clearing = framePosition(preRenderScanline, 1);
    int until = position < vblankStart ? vblankStart : dotsPerFrame;
    if ((flagSpriteZeroHit != 0 || flagSpriteOverflow != 0) && position < clearing) until = std::min(until, clearing);
    const bool rendering = flagShowBackground || flagShowSprites;
    const int line = position / dotsPerLine;
    if (rendering && line < visibleScanlines) {
        if (flagSpriteZeroHit == 0 && flagShowBackground && flagShowSprites) {
            const int top = oamData[0] + 1;
            const int bottom = top + (flagSpriteSize ? 16 : 8) - 1;
            if (bottom >= line && top < visibleScanlines)
                until = std::min(until, framePosition(std::max(top, line), 0));
        }
        if (flagSpriteOverflow == 0) {
            if (!spriteRowsValid) buildSpriteRows();
            for (int evaluated = cycle < 257 ? line : line + 1; evaluated < visibleScanlines; ++evaluated) {
                if (std::popcount(spriteRows[static_cast<std::size_t>(evaluated)]) > 8) {
                    until = std::min(until, framePosition(evaluated, 257));
                    break;
                }
            }
        }
    }
    return std::max(until - position, 0);
}

void PPU::setRegister(std::uint16_t address, std::uint8_t value) {
    register_ = value;
    switch (address) {
        case 0x2000:
            writeControl(value);
            break;
        case 0x2001:
            forgetBoardEvent();
            // Grayscale and emphasis change the colour of every palette entry.
            if ((value & 0xE1) != ((emphasis() << 5) | (flagGrayscale ? 1 : 0))) pixelColoursValid = false;
            flagGrayscale = (value & 0x01) != 0;
            flagShowLeftBackground = (value & 0x02) != 0;
            flagShowLeftSprites = (value & 0x04) != 0;
            flagShowBackground = (value & 0x08) != 0;
            flagShowSprites = (value & 0x10) != 0;
            flagRedTint = (value & 0x20) != 0;
            flagGreenTint = (value & 0x40) != 0;
            flagBlueTint = (value & 0x80) != 0;
            break;
        case 0x2003:
            oamAddress = value;
            break;
        case 0x2004:
            oamData[oamAddress] = value;
            ++oamAddress;
            spriteRowsValid = false;
            break;
        case 0x2005:
            if (!w) {
                t = static_cast<std::uint16_t>((t & 0xFFE0) | (value >> 3));
                x = value & 7;
                w = true;
            } else {
                t = static_cast<std::uint16_t>((t & 0x8C1F) | ((value & 0x07) << 12) | ((value & 0xF8) << 2));
                w = false;
            }
            break;
        case 0x2006:
            if (!w) {
                t = static_cast<std::uint16_t>((t & 0x80FF) | ((value & 0x3F) << 8));
                w = true;
            } else {
                t = static_cast<std::uint16_t>((t & 0xFF00) | value);
                v = t;
                w = false;
            }
            break;
        case 0x2007:
            write(v, value);
            v = static_cast<std::uint16_t>(v + (flagIncrement ? 32 : 1));
            break;
        default:
            break;
    }
}

// PPUCTRL, apart: the owed fetches it may make would cost every other register a stack frame.
[[gnu::noinline]] void PPU::writeControl(std::uint8_t value) {
    if (flagBackgroundTable != ((value & 0x10) != 0)) payOwedFetches();
    forgetBoardEvent();  // the board's flags may change
    flagNameTable = value & 3;
    flagIncrement = (value & 0x04) != 0;
    flagSpriteTable = (value & 0x08) != 0;
    flagBackgroundTable = (value & 0x10) != 0;
    if (flagSpriteSize != ((value & 0x20) != 0)) spriteRowsValid = false;
    flagSpriteSize = (value & 0x20) != 0;
    flagMasterSlave = (value & 0x40) != 0;
    nmiOutput = (value & 0x80) != 0;
    t = static_cast<std::uint16_t>((t & 0xF3FF) | ((value & 3) << 10));
}

void PPU::raiseNmiAfter(int dots) {
    catchUpPixelsAndBoard();
    if (nmiOccurred && nmiDelay == 0) nmiDelay = static_cast<std::uint8_t>(std::clamp(dots, 1, 255));
}

bool PPU::takeNmiDueWithin(int dots) {
    catchUpPixelsAndBoard();
    if (nmiDelay == 0 || nmiDelay > dots || !nmiOutput || !nmiOccurred) return false;
    nmiDelay = 0;
    return true;
}

void PPU::writeDMA(const std::array<std::uint8_t, 256>& bytes) {
    catchUpPixelsAndBoard();
    for (std::size_t i = 0; i < bytes.size(); ++i) oamData[(oamAddress + i) & 0xFF] = bytes[i];
    spriteRowsValid = false;
}

// ---- PPU address space

namespace {

std::size_t paletteIndex(std::uint16_t address) {
    std::size_t index = address & 0x1F;
    // The sprite palettes' entry 0 is the background palettes' entry 0.
    if ((index & 0x13) == 0x10) index -= 0x10;
    return index;
}

std::size_t nameTableIndex(std::uint16_t address, MirroringMode mode) {
    const auto raw = static_cast<std::uint8_t>(mode);
    return ((address & 0x3FF) + offsetsByRawMode[raw][(address >> 10) & 3]) & 0x7FF;
}

}  // namespace

[[gnu::always_inline]] inline std::uint8_t PPU::readNameTable(std::uint16_t address) {
    const ReadPages& pages = mapper->readPages();
    const unsigned table = (address >> 10) & 3;
    const int offset = pages.nameTables[table];
    if (offset >= 0) [[likely]]
        return nameTableData[static_cast<unsigned>(offset) | (address & 0x3FFu)];
    if (const std::uint8_t* own = pages.boardNameTables[table]) return own[address & 0x3FFu];
    if (mapperHasExtendedNametableMapping) return mapper->ppuRead(address);
    return nameTableData[nameTableIndex(address, mapper->mirroringMode())];
}

void PPU::writeNameTable(std::uint16_t address, std::uint8_t value) {
    if (mapperHasExtendedNametableMapping) {
        mapper->ppuWrite(address, value);
        forgetBoardEvent();
        return;
    }
    nameTableData[nameTableIndex(address, mapper->mirroringMode())] = value;
}

std::uint8_t PPU::read(std::uint16_t address) {
    catchUpPixelsAndBoard();
    address &= 0x3FFF;
    if (address < 0x3F00) payOwedFetches();  // a board read may renew its pages
    if (address < 0x2000) return mapper->ppuRead(address);
    if (address >= 0x3F00) return paletteData[paletteIndex(address)];
    if (address < 0x3000) return readNameTable(address);
    return nameTableData[nameTableIndex(address, mapper->mirroringMode())];
}

void PPU::write(std::uint16_t address, std::uint8_t value) {
    catchUpPixelsAndBoard();
    address &= 0x3FFF;
    if (address < 0x3F00) payOwedFetches();  // they read what was there before
    if (address < 0x2000) {
        mapper->ppuWrite(address, value);
        forgetBoardEvent();
    } else if (address >= 0x3F00) {
        const std::size_t index = paletteIndex(address);
        paletteData[index] = value;
        if (pixelColoursValid) updatePixelColour(index);
    } else if (address < 0x3000) {
        writeNameTable(address, value);
    } else {
        nameTableData[nameTableIndex(address, mapper->mirroringMode())] = value;
    }
}

// ---- Timing

[[gnu::always_inline]] inline void PPU::tick() {
    if (f && scanline == preRenderScanline && cycle == oddFrameSkipDot && (flagShowBackground || flagShowSprites)) {
        // The odd frame is one dot shorter while rendering.
        cycle = 0;
        scanline = 0;
        ++frame;
        f = false;
        return;
    }
    if (++cycle > lastDot) {
        cycle = 0;
        if (++scanline > preRenderScanline) {
            scanline = 0;
            ++frame;
            f = !f;
        }
    }
}

// The board's step for one dot, or for the dots of one run inside a batch where
// neither the line nor the flags can change: a request folded the way the CPU
// folds it. Calls before the board's next event are counted off instead of made.
struct PPU::BoardSteps {
    BoardSteps(PPU& ppu, bool masked, InterruptRequest& request)
        : board(ppu.mapper.get()),
          hasEvents(ppu.boardHasEvents),
          toEvent(&ppu.boardStepsToEvent),
          leftOut(&ppu.boardStepsLeftOut),
          line(ppu.scanline),
          flags(ppu.boardFlags()),
          irqMasked(masked),
          folded(&request),
          irqRaised(&ppu.boardIrq) {}

    MapperProtocol* board;
    bool hasEvents;
    int* toEvent;
    bool* leftOut;
    int line;
    PpuStepFlags flags;
    bool irqMasked;
    InterruptRequest* folded;
    bool* irqRaised;  // the board's IRQ is a line the CPU polls, not a folded request

    [[gnu::always_inline]] void operator()(int dotCycle) const {
        if (*toEvent > 0) {
            --*toEvent;
            *leftOut = true;
            return;
        }
        if (*leftOut) {
            board->catchUp(line, dotCycle, flags, false);
            *leftOut = false;
        }
        const InterruptRequest request = board->step(line, dotCycle, flags);
        if (request) [[unlikely]] {
            if (*request == Interrupt::irq) {
                *irqRaised = true;
            } else if (!irqMasked) {
                *folded = request;
            }
        }
        if (hasEvents) *toEvent = board->nextEvent(line, dotCycle, flags) - 1;
    }
};

struct PPU::NoBoardSteps {
    NoBoardSteps() = default;
    NoBoardSteps(PPU&, bool, InterruptRequest&) {}
    void operator()(int) const {}
};

template <bool Render, bool HasStep>
InterruptRequest PPU::dot() {
    InterruptRequest result;
    if (nmiDelay > 0) [[unlikely]] {
        --nmiDelay;
        if (nmiDelay == 0 && nmiOutput && nmiOccurred) result = Interrupt::nmi;
    }

    tick();
    if (flagShowBackground || flagShowSprites) {
        renderWork<Render>();
    } else if constexpr (Render) {
        if (cycle >= 1 && cycle <= 256) drawBackdrop(cycle, cycle);
    }

    if (cycle == 1) [[unlikely]] {
        if (scanline == vblankScanline) {
            if constexpr (Render) std::swap(frontBuffer, backBuffer);
            if (!vblankSuppressed) {
                const bool alreadySet = nmiOccurred;
                nmiOccurred = true;
                if (!alreadySet && nmiOutput) nmiDelay = 16;
            }
            vblankSuppressed = false;
        } else if (scanline == preRenderScanline) {
            clearFrameFlags();
        }
    }

    if constexpr (HasStep) {
        // Unmasked: the board's IRQ is noted, any other request replaces the dot's own.
        BoardSteps(*this, false, result)(cycle);
    }
    return result;
}

InterruptRequest PPU::step(bool render) {
    takeBoardRead();
    catchUp();
    if (mapperHasStep) return render ? dot<true, true>() : dot<false, true>();
    return render ? dot<true, false>() : dot<false, false>();
}

// ---- Background and sprites

template <bool Render>
void PPU::renderWork() {
    const int c = cycle;
    const int line = scanline;
    const bool visibleLine = static_cast<unsigned>(line) < visibleScanlines;
    const bool preRenderLine = line == preRenderScanline;
    if (!visibleLine && !preRenderLine) {
        if (c == 257) clearLineSprites();
        return;
    }

    if (c >= 1 && c <= 256) {
        if (line >= pictureTopLine && line <= pictureBottomLine) composePixel<Render>(c - 1);
        fetchDot(c);
        if (c == 256) incrementY();
    } else if (c >= 321 && c <= 336) {
        fetchDot(c);
    } else if (c >= 257 && c <= 320) {
        // The sprite fetches of these dots leave the OAM address at 0.
        oamAddress = 0;
        if (c == 257) {
            copyX();
            if (visibleLine) {
                evaluateSprites();
            } else {
                clearLineSprites();
            }
        } else if (preRenderLine && c >= 280 && c <= 304) {
            copyY();
        }
    }
}

// The background fetches of dots base+from..base+to of one tile, `from` and `to`
// being their phases 1-8: the nametable byte at phase 1, the attribute bits at 3,
// the pattern bytes at 5 and 7, and at 8 the tile joins the shift data and v
// moves to the next tile. Each dot is followed by steps(dot). The board cannot
// reach the PPU and is never given the shift data, so v is read once and the
// shifts of all the dots are made at once; a tile's store comes at its last dot,
// after every shift. Every path that fetches comes through here: with constant
// phases 1 and 8 a whole tile folds into straight-line code.
template <typename Steps>
[[gnu::always_inline]] inline void PPU::fetchTileDots(int base, int from, int to, std::uint64_t& shiftData,
                                                      [[maybe_unused]] const Steps& steps) {
    const unsigned address = v;
    const unsigned patternRow = (flagBackgroundTable ? 0x1000u : 0u) + ((address >> 12) & 7);
    // With no step between them, the tile's two nametable reads share the page of
    // v's nametable (the console's or the board's own memory), and its two pattern reads one pattern page (the row's
    // two bytes lie in one 16-byte tile). A read off the pages may renew them, so a page not found is looked up again.
    constexpr bool stepless = std::is_same_v<Steps, NoBoardSteps>;
    const ReadPages& pages = mapper->readPages();
    const std::uint8_t* tablePage = nullptr;
    const auto nameTableByteAt = [&](unsigned within) -> unsigned {
        if (!stepless || tablePage == nullptr) {
            const unsigned table = (address >> 10) & 3;
            const int offset = pages.nameTables[table];
            tablePage = offset >= 0 ? nameTableData.data() + offset : pages.boardNameTables[table];
        }
        if (tablePage != nullptr) [[likely]]
            return tablePage[within];
        return readNameTable(static_cast<std::uint16_t>(0x2000 | (address & 0x0C00) | within));
    };
    const std::uint8_t* patternPage = nullptr;
    const auto patternByteAt = [&](unsigned patternAddress) -> unsigned {
        if (!stepless || patternPage == nullptr) patternPage = pages.pattern[(patternAddress >> 10) & 7];
        if (patternPage != nullptr) [[likely]]
            return patternPage[patternAddress & 0x3FF];
        return mapper->ppuRead(static_cast<std::uint16_t>(patternAddress));
    };
    unsigned name = nameTableByte;
    unsigned attribute = attributeTableByte;
    unsigned low = lowTileByte;
    unsigned high = highTileByte;
    shiftData <<= 4 * (to - from + 1);
    switch (from) {
        case 1:
            name = nameTableByteAt(address & 0x3FF);
            steps(base + 1);
            if (to < 2) break;
            [[fallthrough]];
        case 2:
            steps(base + 2);
            if (to < 3) break;
            [[fallthrough]];
        case 3: {
            const unsigned spot = attributeSpots[address & 0x3FF];
            attribute = ((nameTableByteAt(spot & 0x3FF) >> (spot >> 12)) & 3) << 2;
            steps(base + 3);
            if (to < 4) break;
            [[fallthrough]];
        }
        case 4:
            steps(base + 4);
            if (to < 5) break;
            [[fallthrough]];
        case 5:
            low = patternByteAt(patternRow + name * 16);
            steps(base + 5);
            if (to < 6) break;
            [[fallthrough]];
        case 6:
            steps(base + 6);
            if (to < 7) break;
            [[fallthrough]];
        case 7:
            high = patternByteAt(patternRow + name * 16 + 8);
            steps(base + 7);
            if (to < 8) break;
            [[fallthrough]];
        default:
            shiftData |= spreadBits[low] | spreadBits[high] << 1 | attribute * 0x11111111u;
            low = 0;
            high = 0;
            incrementX();
            steps(base + 8);
    }
    nameTableByte = static_cast<std::uint8_t>(name);
    attributeTableByte = static_cast<std::uint8_t>(attribute);
    lowTileByte = static_cast<std::uint8_t>(low);
    highTileByte = static_cast<std::uint8_t>(high);
}

// `count` whole tiles of fetches with no step between their dots, as that many
// calls of fetchTileDots(base, 1, 8, ...) would make them: each tile's 32 bits of
// shift data into `tiles`. Along one nametable row the page and the attribute row
// stay the same, so v is moved once per row. A read off the pages may renew them:
// its tile goes through fetchTileDots and the pages are looked up again after it.
[[gnu::always_inline]] inline void PPU::fetchWholeTiles(int count, std::uint32_t* tiles) {
    unsigned address = v;
    const ReadPages& pages = mapper->readPages();
    const unsigned patternRow = (flagBackgroundTable ? 0x1000u : 0u) + ((address >> 12) & 7);
    unsigned name = nameTableByte;
    unsigned attribute = attributeTableByte;
    for (int i = 0; i < count;) {
        const unsigned table = (address >> 10) & 3;
        const int offset = pages.nameTables[table];
        const std::uint8_t* const tablePage =
            offset >= 0 ? nameTableData.data() + offset : pages.boardNameTables[table];
        unsigned coarse = address & 0x1F;
        const int rowEnd = i + std::min(count - i, 32 - static_cast<int>(coarse));
        bool offPages = tablePage == nullptr;
        if (!offPages) {
            const std::uint8_t* const names = tablePage + (address & 0x3E0);
            const std::uint8_t* const attributes = tablePage + (0x3C0 | ((address >> 4) & 0x38));
            const unsigned quadrantY = (address >> 4) & 4;
            for (; i < rowEnd; ++i, ++coarse) {
                const unsigned tile = names[coarse];
                const unsigned pattern = patternRow + tile * 16;
                const std::uint8_t* const page = pages.pattern[pattern >> 10];
                if (page == nullptr) [[unlikely]] {
                    offPages = true;
                    break;
                }
                name = tile;
                attribute = ((attributes[coarse >> 2] >> (quadrantY | (coarse & 2))) & 3) << 2;
                const std::uint8_t* const bytes = page + (pattern & 0x3FF);
                tiles[i] = spreadBits[bytes[0]] | spreadBits[bytes[8]] << 1 | attribute * 0x11111111u;
            }
            address = coarse == 32 ? ((address & ~0x1Fu) ^ 0x400u) : ((address & ~0x1Fu) | coarse);
        }
        if (offPages) {
            v = static_cast<std::uint16_t>(address);
            nameTableByte = static_cast<std::uint8_t>(name);
            attributeTableByte = static_cast<std::uint8_t>(attribute);
            std::uint64_t one = 0;
            fetchTileDots(0, 1, 8, one, NoBoardSteps{});
            tiles[i++] = static_cast<std::uint32_t>(one);
            address = v;
            name = nameTableByte;
            attribute = attributeTableByte;
        }
    }
    v = static_cast<std::uint16_t>(address);
    nameTableByte = static_cast<std::uint8_t>(name);
    attributeTableByte = static_cast<std::uint8_t>(attribute);
    if (count > 0) {
        lowTileByte = 0;
        highTileByte = 0;
    }
}

// One dot's fetch, for the dot-by-dot path; the board's step follows in dot().
void PPU::fetchDot(int dotCycle) {
    const int base = (dotCycle - 1) & ~7;
    fetchTileDots(base, dotCycle - base, dotCycle - base, tileData, NoBoardSteps{});
}

[[gnu::always_inline]] inline void PPU::incrementX() {
    if ((v & 0x001F) == 31) {
        v = static_cast<std::uint16_t>((v & 0xFFE0) ^ 0x0400);
    } else {
        ++v;
    }
}

void PPU::incrementY() {
    if ((v & 0x7000) != 0x7000) {
        v = static_cast<std::uint16_t>(v + 0x1000);
        return;
    }
    const int y = (v & 0x03E0) >> 5;
    const int nextY = (y == 29 || y == 31) ? 0 : y + 1;
    v = static_cast<std::uint16_t>(((v & 0x8C1F) ^ (y == 29 ? 0x0800 : 0)) | (nextY << 5));
}

// For each line, which of the 64 sprites cover it (bit i for sprite i). Built
// from OAM and the sprite height when first needed, and forgotten when either
// changes, so a line's evaluation visits only the sprites on it, in OAM order.
void PPU::buildSpriteRows() {
    spriteRows.fill(0);
    const int height = flagSpriteSize ? 16 : 8;
    for (int i = 0; i < 64; ++i) {
        const int top = oamData[i * 4];
        const int bottom = std::min(top + height, static_cast<int>(spriteRows.size()));
        for (int line = top; line < bottom; ++line) spriteRows[line] |= std::uint64_t{1} << i;
    }
    spriteRowsValid = true;
}

void PPU::evaluateSprites() {
    if (!spriteRowsValid) buildSpriteRows();
    std::uint64_t onLine = static_cast<unsigned>(scanline) < spriteRows.size() ? spriteRows[scanline] : 0;
    const int found = onLine == 0 ? 0 : std::popcount(onLine);  // most lines have no sprite
    const int count = std::min(found, 8);
    for (int slot = 0; slot < count; ++slot) {
        const int i = std::countr_zero(onLine);
        onLine &= onLine - 1;
        spritePatterns[slot] = fetchSpritePattern(i, scanline - oamData[i * 4]);
        spritePositions[slot] = oamData[i * 4 + 3];
        spritePriorities[slot] = (oamData[i * 4 + 2] >> 5) & 1;
        spriteIndexes[slot] = static_cast<std::uint8_t>(i);
    }
    if (found > 8) flagSpriteOverflow = 1;
    spriteCount = count;
    spriteLineValid = false;
}

std::uint32_t PPU::fetchSpritePattern(int index, int row) {
    int tile = oamData[index * 4 + 1];
    const std::uint8_t attributes = oamData[index * 4 + 2];
    int address;
    if (!flagSpriteSize) {
        if (attributes & 0x80) row = 7 - row;
        address = (flagSpriteTable ? 0x1000 : 0) + tile * 16 + row;
    } else {
        if (attributes & 0x80) row = 15 - row;
        const int table = tile & 1;
        tile &= 0xFE;
        if (row > 7) {
            ++tile;
            row -= 8;
        }
        address = table * 0x1000 + tile * 16 + row;
    }
    // Both addresses are below $2000: pattern memory, straight from the board.
    const std::uint8_t low = readPattern(static_cast<std::uint16_t>(address));
    const std::uint8_t high = readPattern(static_cast<std::uint16_t>(address + 8));
    const auto& spread = (attributes & 0x40) ? spreadBitsFlipped : spreadBits;
    return spread[low] | spread[high] << 1 | ((attributes & 3u) << 2) * 0x11111111u;
}

// The picture colour of colour number `number` under the current grayscale and emphasis.
std::uint32_t PPU::colourOfNumber(std::uint8_t number) const {
    // Grayscale keeps only the brightness row of the colour number.
    const auto index = static_cast<std::uint8_t>(number & (flagGrayscale ? 0x30 : 0x3F));
    const unsigned tint = emphasis();
    return tint == 0 ? paletteColors[index] : emphasisedColour(paletteColors, index, tint);
}

namespace {

// Two pixels side by side; the first is the one at the lower address.
std::uint64_t pixelPair(std::uint32_t first, std::uint32_t second) {
    const unsigned firstShift = std::endian::native == std::endian::little ? 0 : 32;
    return std::uint64_t{first} << firstShift | std::uint64_t{second} << (32 - firstShift);
}

}  // namespace

void PPU::resolvePixelColours() {
    for (std::size_t i = 0; i < pixelColours.size(); ++i) pixelColours[i] = colourOfNumber(paletteData[i]);
    for (std::size_t i = 0; i < backgroundColours.size(); ++i) backgroundColours[i] = pixelColours[(i & 3) ? i : 0];
    blankColours.fill(pixelColours[0]);
    for (std::size_t b = 0; b < backgroundPairs.size(); ++b)
        backgroundPairs[b] = pixelPair(backgroundColours[b >> 4], backgroundColours[b & 0xF]);
    blankPairs.fill(pixelPair(pixelColours[0], pixelColours[0]));
    pixelColoursValid = true;
}

// After a write of palette entry `index` (already folded, see paletteIndex) with
// the tables valid: only what shows that entry changes. Entry 0 is every
// transparent background nibble and the whole of a hidden background; entries
// 4, 8 and 12 appear only as the backdrop v points at.
void PPU::updatePixelColour(std::size_t index) {
    const std::uint32_t colour = colourOfNumber(paletteData[index]);
    pixelColours[index] = colour;
    if (index >= backgroundColours.size() || (index != 0 && (index & 3) == 0)) return;
    const auto renewPairsOf = [this](std::size_t nibble) {
        for (std::size_t other = 0; other < 16; ++other) {
            backgroundPairs[nibble << 4 | other] = pixelPair(backgroundColours[nibble], backgroundColours[other]);
            backgroundPairs[other << 4 | nibble] = pixelPair(backgroundColours[other], backgroundColours[nibble]);
        }
    };
    if (index != 0) {
        backgroundColours[index] = colour;
        renewPairsOf(index);
        return;
    }
    for (std::size_t nibble = 0; nibble < 16; nibble += 4) backgroundColours[nibble] = colour;
    for (std::size_t nibble = 0; nibble < 16; nibble += 4) renewPairsOf(nibble);
    blankColours.fill(colour);
    blankPairs.fill(pixelPair(colour, colour));
}

// The sprite pixels of a line do not change while it is drawn: they come from
// the evaluation at dot 257 of the line before. So the first opaque slot for
// each x is worked out once per line instead of searching the slots per pixel.
// Each byte: spriteOpaque, spriteBehind, spriteZero, and the colour nibble.
void PPU::buildSpriteLine() {
    for (int slot = 0; slot < spriteLineSlots; ++slot) {
        std::fill_n(spriteLine.begin() + spriteLineStarts[slot], 8, std::uint8_t{0});
    }
    spriteZeroOnLine = false;
    const int count = std::clamp(spriteCount, 0, 8);
    // Later slots first, so that earlier ones overwrite them where they are opaque.
    for (int slot = count - 1; slot >= 0; --slot) {
        const std::uint32_t pattern = spritePatterns[slot];
        const int position = spritePositions[slot];
        const auto tag = static_cast<std::uint8_t>(spriteOpaque | (spritePriorities[slot] == 1 ? spriteBehind : 0) |
                                                   (spriteIndexes[slot] == 0 ? spriteZero : 0));
        for (int offset = 0; offset < 8; ++offset) {
            const auto nibble = static_cast<std::uint8_t>((pattern >> ((7 - offset) * 4)) & 0xF);
            if (nibble & 3) spriteLine[position + offset] = tag | nibble;
        }
        spriteLineStarts[slot] = static_cast<std::uint8_t>(position);
    }
    spriteLineSlots = count;
    for (int slot = 0; slot < count; ++slot) {
        if (spriteIndexes[slot] != 0) continue;
        for (int px = spritePositions[slot]; px < spritePositions[slot] + 8 && px < pictureWidth; ++px) {
            spriteZeroOnLine |= (spriteLine[px] & spriteZero) != 0;
        }
    }
    spriteLineValid = true;
}

// The line's sprite pixels are built only where sprite 0 is one of its sprites.
bool PPU::spriteZeroOnLineCanHit() {
    bool inSlots = false;
    for (int slot = 0; slot < std::clamp(spriteCount, 0, 8); ++slot) inSlots |= spriteIndexes[slot] == 0;
    if (!inSlots) return false;
    if (!spriteLineValid) buildSpriteLine();
    return spriteZeroOnLine;
}

template <bool Render>
void PPU::composePixel(int px) {
    if constexpr (Render) {
        if (!spriteLineValid) buildSpriteLine();
    } else if (!spriteZeroCanHit()) {
        return;  // without a picture, the only effect of a pixel is the sprite-zero hit
    }
    const bool left = px < 8;
    const std::uint32_t background = (flagShowBackground && (!left || flagShowLeftBackground))
                                         ? static_cast<std::uint32_t>(tileData >> (60 - 4 * (x & 7))) & 0xF
                                         : 0;
    const std::uint8_t sprite = (flagShowSprites && (!left || flagShowLeftSprites)) ? spriteLine[px] : 0;
    const std::uint8_t entry = composition[static_cast<std::size_t>(sprite) << 4 | background];
    if ((entry & zeroHit) && px < 255) flagSpriteZeroHit = 1;
    if constexpr (Render) {
        if (!pixelColoursValid) resolvePixelColours();
        (*backBuffer)[static_cast<std::size_t>(scanline - pictureTopLine) * pictureWidth +
                      static_cast<std::size_t>(px)] = pixelColours[entry & 0x1F];
    }
}

// While rendering is off every dot shows the backdrop: palette entry 0, or the
// entry v points at when it lies in the palette. Dots first..last of the line.
[[gnu::noinline]] void PPU::drawBackdrop(int first, int last) {
    if (static_cast<unsigned>(scanline - pictureTopLine) >= pictureHeight) return;
    first = std::max(first, 1);
    last = std::min(last, 256);
    if (first > last) return;
    if (!pixelColoursValid) resolvePixelColours();
    const std::uint32_t colour = pixelColours[(v & 0x3F00) == 0x3F00 ? paletteIndex(v) : 0];
    std::uint32_t* out =
        backBuffer->data() + static_cast<std::size_t>(scanline - pictureTopLine) * pictureWidth + (first - 1);
    int count = last - first + 1;
    // Two pixels per store.
    const std::uint64_t pair = std::uint64_t{colour} << 32 | colour;
    for (; count >= 2; count -= 2, out += 2) std::memcpy(out, &pair, sizeof pair);
    if (count != 0) *out = colour;
}

// ---- Batches

template <bool Render, bool HasStep>
[[gnu::always_inline]] inline void PPU::runIdleDots(int last, InterruptRequest& folded, bool irqMasked) {
    const int first = cycle + 1;
    if (!flagShowBackground && !flagShowSprites) {
        if constexpr (Render) {
            if (first <= 256) drawBackdrop(first, last);
        }
    } else if (first <= 320 && last >= 257 &&
               (static_cast<unsigned>(scanline) < visibleScanlines || scanline == preRenderScanline)) {
        oamAddress = 0;  // as at dots 257-320 in renderWork
    }
    if constexpr (HasStep) {
        const BoardSteps steps(*this, irqMasked, folded);
        for (int c = cycle + 1; c <= last; ++c) steps(c);
    }
    cycle = last;
}

// Fetch dots first..last of one line, tile by tile.
template <typename Steps>
[[gnu::always_inline]] inline void PPU::fetchDots(int first, int last, std::uint64_t& shiftData, const Steps& steps) {
    int c = first;
    if (((c - 1) & 7) != 0 || last - c < 7) {
        // A run that starts inside a tile, or is shorter than one.
        const int base = (c - 1) & ~7;
        const int tileEnd = std::min(last, base + 8);
        fetchTileDots(base, c - base, tileEnd - base, shiftData, steps);
        c = tileEnd + 1;
    }
    for (; last - c >= 7; c += 8) fetchTileDots(c - 1, 1, 8, shiftData, steps);
    if (c <= last) fetchTileDots(c - 1, 1, last - c + 1, shiftData, steps);
}

// Fetch dots whose pixels are not needed. Without board steps, a whole tile that
// completes at least 16 dots before the end has left the shift data by then, and
// one after it is fetched in full, so of such a tile only v's move and the reads
// that reach the board are seen (see skipUnseenTiles).
template <bool HasStep>
void PPU::runFetchDots(int last, InterruptRequest& folded, bool irqMasked) {
    std::uint64_t shiftData = tileData;
    int first = cycle + 1;
    if constexpr (!HasStep) {
        const int firstWhole = (first + 6) / 8 * 8 + 1;  // the first dot of a tile at or after `first`
        if (last - 16 - firstWhole >= 7) {
            const int unseen = (last - 16 - firstWhole + 1) / 8;
            if (unseenFetchesHaveNoEffect()) {
                // The tile begun before them is unseen as well: it only moves v on.
                v = coarseXMoved(v, static_cast<unsigned>(unseen + (firstWhole != first ? 1 : 0)));
            } else {
                if (firstWhole != first) fetchDots(first, firstWhole - 1, shiftData, NoBoardSteps{});
                skipUnseenTiles(unseen);
            }
            shiftData = 0;  // shifted out by the end in any case
            first = firstWhole + 8 * unseen;
        }
    }
    fetchDots(first, last, shiftData, StepsFor<HasStep>(*this, irqMasked, folded));
    tileData = shiftData;
    cycle = last;
}

bool PPU::unseenFetchesHaveNoEffect() const {
    const ReadPages& pages = mapper->readPages();
    return (pages.patternPagesOff & (flagBackgroundTable ? 0xF0 : 0x0F)) == 0 && pages.nameTablesOff == 0;
}

namespace {

// Of the name bytes row[from..to-1] (row being a nametable row of 32), the first
// whose tile lies in a quarter of the pattern table set in `quarters` (bit q for
// names q*64..q*64+63); `to` if none. Eight bytes are tested at once; a last
// shorter stretch is tested in the eight bytes around it that stay in the row.
int firstNameIn(const std::uint8_t* row, int from, int to, unsigned quarters) {
    if (quarters == 0) return to;
    if (quarters == 0xF) return from;
    const auto hitsIn = [&](int at) {
        std::uint64_t bytes;
        std::memcpy(&bytes, row + at, sizeof bytes);
        if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
        std::uint64_t hits = 0;
        for (unsigned rest = quarters; rest != 0; rest &= rest - 1) {
            const unsigned q = static_cast<unsigned>(std::countr_zero(rest));
            // A byte whose top two bits are q has both set after this.
            const std::uint64_t flipped = bytes ^ (((q ^ 3u) << 6) * 0x0101010101010101ull);
            hits |= flipped & (flipped << 1);
        }
        return hits & 0x8080808080808080ull;
    };
    int at = from;
    for (; to - at >= 8; at += 8) {
        if (const std::uint64_t hits = hitsIn(at)) return at + std::countr_zero(hits) / 8;
    }
    if (at == to) return to;
    const int window = std::max(0, to - 8);
    const int skip = at - window;  // bytes of the window before `at`
    std::uint64_t hits = hitsIn(window) >> (8 * skip);
    if (to - window < 8) hits &= (std::uint64_t{1} << (8 * (to - at))) - 1;
    return hits != 0 ? at + std::countr_zero(hits) / 8 : to;
}

}  // namespace

// `count` whole tiles whose fetched bytes nobody sees, with only the reads that
// may have an effect: those off the board's pages, in the order and at the
// addresses the full fetches would make them. A read through a page changes
// nothing, so along a nametable row on the pages only the name bytes are looked
// at, for tiles whose pattern page is off them; a tile whose nametable is off the
// pages is fetched in full. A read off the pages may renew them, so they are
// looked up again after each.
void PPU::skipUnseenTiles(int count) {
    const ReadPages& pages = mapper->readPages();
    const unsigned table0 = flagBackgroundTable ? 4 : 0;  // the background's first pattern page
    const unsigned patternRow = table0 * 0x400 + ((v >> 12) & 7u);
    const auto quartersOffPages = [&] {
        return (pages.pattern[table0] == nullptr ? 1u : 0u) | (pages.pattern[table0 + 1] == nullptr ? 2u : 0u) |
               (pages.pattern[table0 + 2] == nullptr ? 4u : 0u) | (pages.pattern[table0 + 3] == nullptr ? 8u : 0u);
    };
    unsigned quartersOff = quartersOffPages();
    unsigned address = v;
    while (count > 0) {
        const unsigned table = (address >> 10) & 3;
        const int offset = pages.nameTables[table];
        const std::uint8_t* const tablePage =
            offset >= 0 ? nameTableData.data() + offset : pages.boardNameTables[table];
        if (tablePage == nullptr) {
            v = static_cast<std::uint16_t>(address);
            std::uint64_t unseenShift = 0;
            fetchTileDots(0, 1, 8, unseenShift, NoBoardSteps{});
            address = v;
            quartersOff = quartersOffPages();
            --count;
            continue;
        }
        const std::uint8_t* const row = tablePage + (address & 0x3E0);
        const int coarse = static_cast<int>(address & 0x1F);
        const int rowEnd = coarse + std::min(count, 32 - coarse);
        int moved = firstNameIn(row, coarse, rowEnd, quartersOff);
        if (moved < rowEnd) {
            // The tile whose reads come to the board, as fetchTileDots makes them.
            const unsigned pattern = patternRow + row[moved] * 16u;
            mapper->ppuRead(static_cast<std::uint16_t>(pattern));
            if (pages.pattern[(pattern + 8) >> 10] == nullptr) mapper->ppuRead(static_cast<std::uint16_t>(pattern + 8));
            quartersOff = quartersOffPages();
            ++moved;
        }
        count -= moved - coarse;
        address = moved == 32 ? ((address & ~0x1Fu) ^ 0x400u) : ((address & ~0x1Fu) | static_cast<unsigned>(moved));
    }
    v = static_cast<std::uint16_t>(address);
}

// Pixels of dots first..last (all before dot 256 of a drawn line) with their fetches.
// Within one tile the pixels depend only on the shift data at its start, so each
// tile's pixels are composed in a tight loop and then its fetches are made.
//
// Replayed, the dots have run already: only their pixels are composed, from the
// shift data `start` at dot `first` and that of each later tile's first dot as
// runStepDotsKeepingPixels kept it.
template <bool Render, bool HasStep, bool Replay>
std::uint8_t PPU::runPixelDots(int first, int last, std::uint32_t backgroundMask, std::uint8_t spriteMask,
                               InterruptRequest& folded, bool irqMasked, [[maybe_unused]] std::uint64_t start) {
    // The pixel of the first dot of a tile sits in the top nibble of a 32-bit window
    // of the shift data, the next seven below it (each dot shifts by one nibble).
    const unsigned windowShift = 32 - 4 * (x & 7);
    std::uint32_t* const row = backBuffer->data() + static_cast<std::size_t>(scanline - pictureTopLine) * pictureWidth;
    const std::uint64_t spriteMask64 = spriteMask * 0x0101010101010101ull;
    // A hidden background shows entry 0 everywhere: the table of a blank tile.
    const std::uint32_t* const colours = backgroundMask != 0 ? backgroundColours.data() : blankColours.data();
    std::uint64_t shiftData = Replay ? start : tileData;
    std::uint8_t hits = 0;
    [[maybe_unused]] const StepsFor<HasStep> steps(*this, irqMasked, folded);
    // The fetches of dots c..tileEnd of one tile.
    const auto fetches = [&](int c, int tileEnd) __attribute__((always_inline)) {
        if constexpr (Replay) {
            if (tileEnd < last) shiftData = tileStarts[static_cast<std::size_t>(tileEnd >> 3)];
        } else {
            const int base = (c - 1) & ~7;
            fetchTileDots(base, c - base, tileEnd - base, shiftData, steps);
        }
    };
    // Dots c..c+count-1 of one tile; a count of 8 is a whole tile, unrolled.
    const auto pixels = [&](int c, int count) __attribute__((always_inline)) {
        std::uint32_t window = static_cast<std::uint32_t>(shiftData >> windowShift);
        std::uint32_t* const out = row + (c - 1);
        const std::uint8_t* const sprites = spriteLine.data() + (c - 1);
        std::uint64_t spriteBytes;
        std::memcpy(&spriteBytes, sprites, sizeof spriteBytes);
        if ((spriteBytes & spriteMask64) == 0) {
            // No sprite pixel here: the background's colour, entry 0 where it is transparent.
            if constexpr (Render) {
                if (count == 8) {
                    // Two pixels per look-up: the byte of two nibbles picks both colours.
                    const std::uint64_t* const pairs = backgroundMask != 0 ? backgroundPairs.data() : blankPairs.data();
                    const auto two = [&](int i, unsigned shift) {
                        const std::uint64_t both = pairs[(window >> shift) & 0xFF];
                        std::memcpy(out + i, &both, sizeof both);
                    };
                    two(0, 24);
                    two(2, 16);
                    two(4, 8);
                    two(6, 0);
                } else {
                    for (int i = 0; i < count; ++i) {
                        out[i] = colours[window >> 28];
                        window <<= 4;
                    }
                }
            }
            return;
        }
        const auto compose = [&](int i, unsigned shift) {
            const std::uint8_t entry = composition[static_cast<std::size_t>(sprites[i] & spriteMask) << 4 |
                                                   ((window >> shift) & backgroundMask)];
            hits |= entry;
            if constexpr (Render) out[i] = pixelColours[entry & 0x1F];
        };
        if (count == 8) {
            compose(0, 28);
            compose(1, 24);
            compose(2, 20);
            compose(3, 16);
            compose(4, 12);
            compose(5, 8);
            compose(6, 4);
            compose(7, 0);
        } else {
            for (int i = 0; i < count; ++i) {
                compose(i, 28);
                window <<= 4;
            }
        }
    };
    int c = first;
    if (((c - 1) & 7) != 0 || last - c < 7) {
        // A run that starts inside a tile, or is shorter than one.
        const int tileEnd = std::min(last, (c + 7) & ~7);
        pixels(c, tileEnd - c + 1);
        fetches(c, tileEnd);
        c = tileEnd + 1;
    }
    if constexpr (!Replay && !HasStep) {
        // With no step between them the whole tiles are fetched first, and their
        // pixels then composed from the shift data each tile would have met. Runs
        // end before dot 256: at most 31 whole tiles.
        const int whole = (last - c + 1) / 8;
        std::array<std::uint32_t, 32> tiles;
        fetchWholeTiles(whole, tiles.data());
        if (Render && (spriteLineSlots == 0 || spriteMask == 0)) {
            // No sprite pixel on the line: two background pixels per look-up, nothing else.
            const std::uint64_t* const pairs = backgroundMask != 0 ? backgroundPairs.data() : blankPairs.data();
            std::uint32_t* out = row + (c - 1);
            for (int i = 0; i < whole; ++i, out += 8) {
                const auto window = static_cast<std::uint32_t>(shiftData >> windowShift);
                std::memcpy(out, &pairs[window >> 24], sizeof(std::uint64_t));
                std::memcpy(out + 2, &pairs[(window >> 16) & 0xFF], sizeof(std::uint64_t));
                std::memcpy(out + 4, &pairs[(window >> 8) & 0xFF], sizeof(std::uint64_t));
                std::memcpy(out + 6, &pairs[window & 0xFF], sizeof(std::uint64_t));
                shiftData = shiftData << 32 | tiles[static_cast<std::size_t>(i)];
            }
            c += 8 * whole;
        } else {
            for (int i = 0; i < whole; ++i, c += 8) {
                pixels(c, 8);
                shiftData = shiftData << 32 | tiles[static_cast<std::size_t>(i)];
            }
        }
    } else {
        for (; last - c >= 7; c += 8) {
            pixels(c, 8);
            if constexpr (Replay) {
                if (c + 7 < last) shiftData = tileStarts[static_cast<std::size_t>((c + 7) >> 3)];
            } else {
                fetchTileDots(c - 1, 1, 8, shiftData, steps);
            }
        }
    }
    if (c <= last) {
        pixels(c, last - c + 1);
        fetches(c, last);
    }
    if constexpr (!Replay) {
        tileData = shiftData;
        cycle = last;
    }
    return hits;
}

template <bool Render, bool HasStep, bool Drawn>
void PPU::runVisibleDots(int last, InterruptRequest& folded, bool irqMasked) {
    if constexpr (Drawn) {
        if (Render && !spriteLineValid) buildSpriteLine();
        if (Render && !pixelColoursValid) resolvePixelColours();
        const std::uint32_t backgroundMask = flagShowBackground ? 0xF : 0;
        const std::uint8_t spriteMask = flagShowSprites ? 0xFF : 0;
        // Without a picture, the only effect of a pixel is the sprite-zero hit.
        if (Render || spriteZeroCanHit()) {
            // Nothing a pixel depends on besides the shift data changes inside a run, and
            // nothing inside a run looks at the hit flag, so hits are gathered and set at
            // the end. Runs stop before dot 256, so x = 255 never comes up here.
            std::uint8_t hits = 0;
            // The left column is a run of its own only where it hides something.
            if (cycle < 8 && !(flagShowLeftBackground && flagShowLeftSprites)) {
                hits = runPixelDots<Render, HasStep, false>(cycle + 1, std::min(last, 8),
                                                            flagShowLeftBackground ? backgroundMask : 0,
                                                            flagShowLeftSprites ? spriteMask : 0, folded, irqMasked, 0);
            }
            if (cycle < last) {
                hits |= runPixelDots<Render, HasStep, false>(cycle + 1, last, backgroundMask, spriteMask, folded,
                                                             irqMasked, 0);
            }
            if (hits & zeroHit) flagSpriteZeroHit = 1;
            return;
        }
    }
    runFetchDots<HasStep>(last, folded, irqMasked);
}

// Dots of a drawn line before dot 256 with a board that steps: the fetches and
// steps now, the pixels later (see composeWaitingPixels). Each tile's shift data
// at its first dot is kept for them.
void PPU::runStepDotsKeepingPixels(int last, InterruptRequest& folded, bool irqMasked) {
    std::uint64_t shiftData = tileData;
    const BoardSteps steps(*this, irqMasked, folded);
    for (int c = cycle + 1; c <= last;) {
        const int base = (c - 1) & ~7;
        const int tileEnd = std::min(last, base + 8);
        if (c == base + 1) {
            tileStarts[static_cast<std::size_t>(base >> 3)] = shiftData;
            if (tileEnd == base + 8) {
                fetchTileDots(base, 1, 8, shiftData, steps);
                c = tileEnd + 1;
                continue;
            }
        }
        fetchTileDots(base, c - base, tileEnd - base, shiftData, steps);
        c = tileEnd + 1;
    }
    tileData = shiftData;
    cycle = last;
}

// The pixels of dots pixelsFrom..cycle, all of one drawn line before dot 256, run
// since with nothing a pixel depends on changed (anything that could change it
// catches up first).
template <bool Render>
void PPU::composeWaitingPixels() {
    const int first = pixelsFrom;
    const int last = cycle;
    pixelsFrom = 0;
    // Only reachable with fields assigned over waiting pixels: nothing to draw then.
    if (first < 1 || last < first || last > 255 || static_cast<unsigned>(scanline - pictureTopLine) >= pictureHeight)
        return;
    if (Render && !spriteLineValid) buildSpriteLine();
    if (Render && !pixelColoursValid) resolvePixelColours();
    const std::uint32_t backgroundMask = flagShowBackground ? 0xF : 0;
    const std::uint8_t spriteMask = flagShowSprites ? 0xFF : 0;
    if (!Render && !spriteZeroCanHit()) return;
    InterruptRequest none;
    std::uint8_t hits = 0;
    int c = first;
    std::uint64_t start = pixelsStart;
    if (c <= 8) {
        const int end = std::min(last, 8);
        hits = runPixelDots<Render, false, true>(c, end, flagShowLeftBackground ? backgroundMask : 0,
                                                 flagShowLeftSprites ? spriteMask : 0, none, false, start);
        c = end + 1;
        start = tileStarts[1];
    }
    if (c <= last) hits |= runPixelDots<Render, false, true>(c, last, backgroundMask, spriteMask, none, false, start);
    if (hits & zeroHit) flagSpriteZeroHit = 1;
}

void PPU::composeWaitingPixels() {
    if (pixelsRender) {
        composeWaitingPixels<true>();
    } else {
        composeWaitingPixels<false>();
    }
}

// Dots whose work is known to be plain (no pending NMI, no event at dot 1 of
// lines 241 and 261, 280-304 of the pre-render line, or at 339 of an odd frame's pre-render line) are run
// in loops specialised for their kind, dots 256 and 257 of a fetching line on their own; every other
// dot goes through dot().
template <bool Render, bool HasStep>
InterruptRequest PPU::runBatch(int dots, bool irqMasked) {
    InterruptRequest folded;
    while (dots > 0) {
        const int next = cycle + 1;
        if (nmiDelay == 0 && cycle == lastDot) {
            // Dot 0 of the next line: only the count moves (the odd frame's skip leaves line
            // 261 at dot 339, never from here).
            cycle = 0;
            if (++scanline > preRenderScanline) {
                scanline = 0;
                ++frame;
                f = !f;
            }
            if constexpr (HasStep) BoardSteps(*this, irqMasked, folded)(0);
            --dots;
            continue;
        }
        // Dot 1 has events only on lines 241 and 261.
        if (nmiDelay == 0 && next <= lastDot &&
            (next >= 2 || (next == 1 && scanline != vblankScanline && scanline != preRenderScanline))) {
            const bool rendering = flagShowBackground || flagShowSprites;
            const int line = scanline;
            const bool visibleLine = static_cast<unsigned>(line) < visibleScanlines;
            const bool preRenderLine = line == preRenderScanline;
            const int reach = cycle + dots;
            int last = -1;
            if (!rendering) {
                last = std::min(lastDot, reach);
                runIdleDots<Render, HasStep>(last, folded, irqMasked);
            } else if (!visibleLine && !preRenderLine) {
                if (next != 257) {
                    last = std::min(next < 257 ? 256 : lastDot, reach);
                    runIdleDots<Render, HasStep>(last, folded, irqMasked);
                }
            } else if (next <= 255) {
                last = std::min(255, reach);
                if (line >= pictureTopLine && line <= pictureBottomLine) {
                    runVisibleDots<Render, HasStep, true>(last, folded, irqMasked);
                } else {
                    runVisibleDots<Render, HasStep, false>(last, folded, irqMasked);
                }
            } else if (next >= 321 && next <= 336) {
                last = std::min(336, reach);
                runFetchDots<HasStep>(last, folded, irqMasked);
            } else if (next >= 258 && next <= 320 && !(preRenderLine && next >= 280 && next <= 304)) {
                last = std::min(preRenderLine && next < 280 ? 279 : 320, reach);
                runIdleDots<Render, HasStep>(last, folded, irqMasked);
            } else if (next >= 337 && !(preRenderLine && f && next >= oddFrameSkipDot)) {
                // Dot 339 of an odd frame's pre-render line may be skipped: that one goes through dot().
                last = std::min(preRenderLine && f ? oddFrameSkipDot - 1 : lastDot, reach);
                runIdleDots<Render, HasStep>(last, folded, irqMasked);
            } else if (next == 256 || next == 257) {
                // The line's last fetch and move down, then the sprites and the move left:
                // the dot's own work without the checks for what these dots never have.
                cycle = next;
                renderWork<Render>();
                if constexpr (HasStep) BoardSteps(*this, irqMasked, folded)(next);
                last = next;
            }
            if (last >= 0) {
                dots -= last - (next - 1);
                continue;
            }
        }
        const InterruptRequest request = dot<Render, HasStep>();
        if (request && !(irqMasked && *request == Interrupt::irq)) folded = request;
        --dots;
    }
    return folded;
}

// Asked from where the PPU stands, as after the step there: the board is caught
// up to that step first, which also starts its count of left-out steps there when
// none was made yet (at power-on, after a state).
[[gnu::noinline]] void PPU::askBoardEvent() {
    boardEventToAsk = false;
    catchUpBoard();
    boardStepsToEvent = mapper->nextEvent(scanline, cycle, boardFlags()) - 1;
}

InterruptRequest PPU::stepMany(int dots, bool render, bool irqMasked) {
    takeBoardRead();
    catchUp();
    if (boardEventToAsk) askBoardEvent();
    if (mapperHasStep && boardStepsToEvent >= dots) {
        leaveOutBoardSteps(dots);
        return runDots(dots, render, irqMasked, false);
    }
    return runDots(dots, render, irqMasked, mapperHasStep);
}

InterruptRequest PPU::runDots(int dots, bool render, bool irqMasked, bool withSteps) {
    // Most batches lie inside the pixels of one drawn line.
    if (insideDrawnPixels(dots)) {
        InterruptRequest folded;
        const int last = cycle + dots;
        if (withSteps) {
            if (render) {
                runVisibleDots<true, true, true>(last, folded, irqMasked);
            } else {
                runVisibleDots<false, true, true>(last, folded, irqMasked);
            }
        } else if (render) {
            runVisibleDots<true, false, true>(last, folded, irqMasked);
        } else {
            runVisibleDots<false, false, true>(last, folded, irqMasked);
        }
        return folded;
    }
    if (render) return withSteps ? runBatch<true, true>(dots, irqMasked) : runBatch<true, false>(dots, irqMasked);
    return withSteps ? runBatch<false, true>(dots, irqMasked) : runBatch<false, false>(dots, irqMasked);
}

InterruptRequest PPU::advance(int dots, bool render, bool irqMasked) {
    if (dots <= 0) return std::nullopt;
    takeBoardRead();
    payOwedFetches();
    if (boardEventToAsk) askBoardEvent();
    if (mapperHasStep && boardStepsToEvent < dots && boardHasEvents)
        return runAroundBoardSteps(dots, render, irqMasked);
    if (mapperHasStep && boardStepsToEvent < dots) {
        if (insideDrawnPixels(dots)) {
            if (pixelsFrom != 0 && render != pixelsRender) composeWaitingPixels();
            if (pixelsFrom == 0) {
                pixelsFrom = cycle + 1;
                pixelsStart = tileData;
                pixelsRender = render;
            }
            InterruptRequest folded;
            runStepDotsKeepingPixels(cycle + dots, folded, irqMasked);
            return folded;
        }
        catchUp();
        const int last = cycle + dots;
        if (nmiDelay == 0 && cycle >= 1 && last <= lastDot && idleThrough(last)) {
            InterruptRequest folded;
            if (render) {
                runIdleDots<true, true>(last, folded, irqMasked);
            } else {
                runIdleDots<false, true>(last, folded, irqMasked);
            }
            return folded;
        }
        return render ? runBatch<true, true>(dots, irqMasked) : runBatch<false, true>(dots, irqMasked);
    }
    // The board's calls before its next event are left out, so its dots run as for a board without steps;
    // its waiting pixels go first, since these dots draw theirs at once.
    if (mapperHasStep && pixelsFrom != 0) composeWaitingPixels();
    return stepMany(dots, render, irqMasked);
}

// The quiet dots runQuietDots leaves: across a line's end or its dot 1, with an NMI
// counting down, or with rendering on.
void PPU::runOtherQuietDots(int dots, bool render) {
    if (dots <= 0) return;
    if (pixelsFrom != 0) composeWaitingPixels();
    if (mapperHasStep) leaveOutBoardSteps(dots);
    if (!render) {
        runUnseenDots(dots);
        return;
    }
    payOwedFetches();
    if (insideDrawnPixels(dots)) {
        // The batch would pick this loop for them.
        InterruptRequest none;
        runVisibleDots<true, false, true>(cycle + dots, none, false);
    } else {
        runBatch<true, false>(dots, false);
    }
}

// Dots without a pixel to draw and without an event (see dotsBeforeNextEvent).
// The shift data and fetch latches at the end depend only on the last two whole
// tiles fetched and the one begun, so only those are owed (see oweFetchDots);
// before them, as long as the fetches read through the board's pages, nothing
// but v, the sprites found at dot 257 and the OAM address is seen, and those are
// set in closed form. From a line whose sprite 0 may hit on, the dots run in full.
void PPU::runUnseenDots(int dots) {
    // Most catch-ups stay among one line's tiles, where only the fetches happen.
    if (nmiDelay == 0 && cycle >= 1 && cycle + dots <= 255 && (flagShowBackground || flagShowSprites) &&
        (static_cast<unsigned>(scanline) < visibleScanlines || scanline == preRenderScanline) &&
        unseenFetchesHaveNoEffect() && !spriteZeroMayHitAhead()) {
        oweFetchDots(cycle + 1, cycle + dots);
        cycle += dots;
        return;
    }
    const int from = framePosition(scanline, cycle);
    const int to = from + dots;
    if (nmiDelay != 0 || cycle < 0 || cycle > lastDot || scanline < 0 || (from < vblankStart && to >= vblankStart) ||
        to > dotsPerFrame - 2) {
        payOwedFetches();
        runBatch<false, false>(dots, false);
        return;
    }
    if (!flagShowBackground && !flagShowSprites) {
        // Only the clock moves, and the pre-render line clears the flags at its dot 1.
        constexpr int clearing = framePosition(preRenderScanline, 1);
        if (from < clearing && to >= clearing) clearFrameFlags();
        moveTo(to);
        return;
    }
    // From the line after the picture to the pre-render line nothing is fetched.
    if (from >= framePosition(visibleScanlines, 0) && to < framePosition(preRenderScanline, 0)) {
        int line = from / dotsPerLine;
        if (framePosition(line, 257) <= from) ++line;
        if (framePosition(line, 257) <= to) clearLineSprites();
        moveTo(to);
        return;
    }
    if (spriteZeroMayHitAhead() || !unseenFetchesHaveNoEffect()) {
        payOwedFetches();
        runBatch<false, false>(dots, false);
        return;
    }
    const int lastLine = to / dotsPerLine;
    for (int line = scanline;; ++line) {
        const int first = line == scanline ? cycle + 1 : 1;
        const int last = line == lastLine ? to - lastLine * dotsPerLine : lastDot;
        scanline = line;
        if (first == 1 && last == lastDot && line < visibleScanlines && spriteRowsValid && spriteRows[line] == 0) {
            // A whole line without sprites, as runUnseenLineDots runs it (its 32 tiles move
            // only v's coarse X, which copyX sets again); the next line's first two are owed.
            incrementY();
            oamAddress = 0;
            copyX();
            clearLineSprites();
            oweFetchDots(321, 336);
            if (line == lastLine) break;
            continue;
        }
        if (!runUnseenLineDots(line, first, last)) {
            // Stopped at dot 257, before a line whose sprite 0 may hit.
            payOwedFetches();
            cycle = 257;
            runBatch<false, false>(to - framePosition(line, 257), false);
            return;
        }
        if (line == lastLine) break;
    }
    cycle = to - lastLine * dotsPerLine;
}

// Dots first..last of a line, rendering being on, as runUnseenDots runs them: the
// background fetches owed (dot 0 has nothing to do). False if it stopped after dot
// 257: sprite 0 may hit on the next line, or the sprite fetches have taken the
// background's pages off the table.
bool PPU::runUnseenLineDots(int line, int first, int last) {
    if (line == preRenderScanline && first <= 1 && last >= 1) clearFrameFlags();
    if (first > last) return true;
    const bool visibleLine = line < visibleScanlines;
    const bool touches257 = first <= 257 && last >= 257;
    if (!visibleLine && line != preRenderScanline) {
        if (touches257) clearLineSprites();
        return true;
    }
    if (first <= 256) {
        const int end = std::min(last, 256);
        // Fetches that the next line's first two tiles overwrite by the end are only v's moves.
        if (last >= 336) {
            v = coarseXMoved(v, static_cast<unsigned>(end / 8 - (first - 1) / 8));
        } else {
            oweFetchDots(first, end);
        }
        if (last >= 256) incrementY();
    }
    if (first <= 320 && last >= 257) oamAddress = 0;
    if (touches257) {
        copyX();
        if (visibleLine) {
            // A sprite fetch off the pages may renew them, after the background fetches before it.
            const bool spriteFetchesHaveNoEffect = mapper->readPages().patternPagesOff == 0;
            if (!spriteFetchesHaveNoEffect) payOwedFetches();
            evaluateSprites();
            const bool pagesMayHaveMoved =
                spriteCount > 0 && !spriteFetchesHaveNoEffect && !unseenFetchesHaveNoEffect();
            if (last > 257 && (pagesMayHaveMoved || (static_cast<unsigned>(line + 1 - pictureTopLine) < pictureHeight &&
                                                     spriteZeroCanHit())))
                return false;
        } else {
            clearLineSprites();
        }
    }
    if (line == preRenderScanline && first <= 304 && last >= 280) copyY();
    if (last >= 321 && first <= 336) oweFetchDots(std::max(first, 321), std::min(last, 336));
    return true;
}

// Fetch dots first..last of one stretch that are fewer than the last two whole
// tiles and the one begun (see oweFetchDots), v having moved from `start`: a
// stretch that goes on from the last one owed, v unchanged between, joins it; what
// no longer shows in the latches or the shift data is let go.
void PPU::oweFewFetchDots(std::uint16_t start, int first, int last) {
    const int seen = 16 + (last & 7);
    OwedFetch* latest = owedFetchCount > 0 ? &owedFetches[static_cast<std::size_t>(owedFetchCount - 1)] : nullptr;
    if (latest != nullptr && latest->last + 1 == first && latest->vAfter == start) {
        latest->last = static_cast<std::int16_t>(last);
        latest->vAfter = v;
    } else {
        if (owedFetchCount == owedFetchCapacity) makeOwedFetches();
        owedFetches[static_cast<std::size_t>(owedFetchCount++)] = {start, v, static_cast<std::int16_t>(first),
                                                                   static_cast<std::int16_t>(last)};
    }
    owedFetchDots += last - first + 1;
    int excess = owedFetchDots - seen;
    if (excess <= 0) return;
    owedFetchDots -= excess;
    int dropped = 0;
    for (;; ++dropped) {
        OwedFetch& oldest = owedFetches[static_cast<std::size_t>(dropped)];
        const int dots = oldest.last - oldest.first + 1;
        if (excess < dots) {
            const int cutTo = oldest.first + excess;
            oldest.v = coarseXMoved(oldest.v, static_cast<unsigned>((cutTo - 1) / 8 - (oldest.first - 1) / 8));
            oldest.first = static_cast<std::int16_t>(cutTo);
            break;
        }
        excess -= dots;
    }
    if (dropped > 0) {
        std::copy(owedFetches.begin() + dropped, owedFetches.begin() + owedFetchCount, owedFetches.begin());
        owedFetchCount -= dropped;
    }
}

// The owed fetches made now, in order, each from the v it found.
[[gnu::noinline]] void PPU::makeOwedFetches() {
    const std::uint16_t current = v;
    for (int k = 0; k < owedFetchCount; ++k) {
        const OwedFetch& stretch = owedFetches[static_cast<std::size_t>(k)];
        v = stretch.v;
        fetchDots(stretch.first, stretch.last, tileData, NoBoardSteps{});
    }
    v = current;
    dropOwedFetches();
}

// Dots of a board that tells its next event, at least one of them at an event: the
// ones before it run as for a board without steps, each event dot on its own with
// its step (which asks for the next event).
InterruptRequest PPU::runAroundBoardSteps(int dots, bool render, bool irqMasked) {
    catchUp();
    InterruptRequest folded;
    while (dots > 0) {
        const int idle = std::min(boardStepsToEvent, dots);
        InterruptRequest request;
        if (idle > 0) {
            leaveOutBoardSteps(idle);
            request = runDots(idle, render, irqMasked, false);
            dots -= idle;
        } else {
            request = runDots(1, render, irqMasked, true);
            --dots;
        }
        if (request) folded = request;
    }
    return folded;
}

// Whether dots cycle+1..last (all after dot 1 and within this line) have no work
// but what runIdleDots does: no fetch, composed pixel, scroll copy, sprite
// evaluation or skipped dot.
bool PPU::idleThrough(int last) const {
    if (!flagShowBackground && !flagShowSprites) return true;
    const bool preRenderLine = scanline == preRenderScanline;
    if (static_cast<unsigned>(scanline) >= visibleScanlines && !preRenderLine) return cycle >= 257 || last < 257;
    if (cycle >= 257 && last <= 320) return !(preRenderLine && cycle < 304 && last >= 280);
    return cycle >= 336 && !(preRenderLine && f && last >= oddFrameSkipDot);
}

}  // namespace kestrel
