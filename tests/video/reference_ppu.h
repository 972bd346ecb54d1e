/*
 * Moves a PPU forward one dot per step() call and does that dot's work: background fetches, the
 * choice of sprites for the next line, the pixel, and NMI or board requests. Background data goes
 * from v through the tile bytes into tileData, sprite data from OAM into the slots, and pixel()
 * merges the two. The state lives in the PPU's own fields, so the order of the work inside a dot
 * is part of the result.
 */
#pragma once

#include <utility>

#include "ppu_fields.h"
#include "video/ppu.h"
#include "video/screen_timing.h"

namespace kestrel::testing {

// The PPU dot written the plain way, step by step as the rendering rules read:
// no tables, no per-line sprite pixels, no batching. It works on the fields of
// a PPU, reached through its field list (registers and memory accesses are shared
// with the real one), so that the real dot can be checked against it field by field.
class ReferencePpu {
public:
    explicit ReferencePpu(PPU& ppu) : ppu_(ppu), p(ppu) {}

    // The NMI countdown runs first, then the counters move, and everything after that acts on the
    // new dot. With render false no pixel is stored and the buffers are not swapped, but timing,
    // fetches and flags go on.
    InterruptRequest step(bool render) {
        InterruptRequest result;
        if (p.nmiDelay > 0) {
            p.nmiDelay = static_cast<std::uint8_t>(p.nmiDelay - 1);
            if (p.nmiDelay == 0 && p.nmiOutput && p.nmiOccurred) result = Interrupt::nmi;
        }
        tick();
        if (p.flagShowBackground || p.flagShowSprites) {
            backgroundAndSprites(render);
        } else if (render && p.scanline >= pictureTopLine && p.scanline <= pictureBottomLine && p.cycle >= 1 &&
                   p.cycle <= 256) {
            // Rendering off: the backdrop, or the palette entry v points at.
            int entry = 0;
            if ((p.v & 0x3F00) == 0x3F00) {
                entry = p.v & 0x1F;
                // Entries 0x10, 0x14, 0x18 and 0x1C mirror 0x00, 0x04, 0x08 and 0x0C: v = 0x3F14
                // gives 0x14, then 0x04.
                if (entry % 4 == 0) entry &= 0x0F;
            }
            (*p.backBuffer)[(p.scanline - pictureTopLine) * pictureWidth + p.cycle - 1] = colourOf(entry);
        }
        if (p.scanline == vblankScanline && p.cycle == 1) {
            if (render) std::swap(p.frontBuffer, p.backBuffer);
            if (!p.vblankSuppressed) {
                const bool wasSet = p.nmiOccurred;
                p.nmiOccurred = true;
                // Only a change from clear to set starts the delay. The countdown begins with the
                // next call, so the request comes 16 steps later.
                if (!wasSet && p.nmiOutput) p.nmiDelay = 16;
            }
            p.vblankSuppressed = false;
        }
        if (p.scanline == preRenderScanline && p.cycle == 1) {
            p.nmiOccurred = false;
            p.flagSpriteZeroHit = 0;
            p.flagSpriteOverflow = 0;
        }
        if (p.mapperHasStep) {
            const InterruptRequest request =
                p.mapper->step(p.scanline, p.cycle, {p.flagShowBackground, p.flagShowSprites, p.flagSpriteSize});
            // The board's IRQ is a line the CPU polls; only other requests are results.
            if (request && *request == Interrupt::irq) {
                p.boardIrq = true;
            } else if (request) {
                result = request;
            }
        }
        return result;
    }

private:
    void tick() {
        const bool rendering = p.flagShowBackground || p.flagShowSprites;
        if (rendering && p.f && p.scanline == preRenderScanline && p.cycle == oddFrameSkipDot) {
            p.cycle = 0;
            p.scanline = 0;
            p.frame += 1;
            p.f = false;
            return;
        }
        p.cycle += 1;
        if (p.cycle > lastDot) {
            p.cycle = 0;
            p.scanline += 1;
            if (p.scanline > preRenderScanline) {
                p.scanline = 0;
                p.frame += 1;
                p.f = !p.f;
            }
        }
    }

    void backgroundAndSprites(bool render) {
        const bool visibleLine = p.scanline < visibleScanlines;
        const bool preRenderLine = p.scanline == preRenderScanline;
        const bool renderLine = visibleLine || preRenderLine;
        const bool visibleCycle = p.cycle >= 1 && p.cycle <= 256;
        const bool prefetchCycle = p.cycle >= 321 && p.cycle <= 336;
        const bool fetchCycle = visibleCycle || prefetchCycle;

        // Must come before the shift below: dot 1 reads x = 0 from the unshifted data, and
        // shifting first would move the background one pixel left. It also runs with render false,
        // because it sets the sprite zero flag.
        if (p.scanline >= pictureTopLine && p.scanline <= pictureBottomLine && visibleCycle) pixel(render);
        if (renderLine && fetchCycle) {
            // Sixteen pixels of 4 bits: the upper 32 bits are the tile being drawn, the lower 32
            // the next one. Eight shifts empty the lower half before a new tile is ORed in. Dots
            // 321 to 336 load two tiles, so the next line starts with both halves filled.
            p.tileData <<= 4;
            switch (p.cycle % 8) {
                case 1:
                    p.nameTableByte = ppu_.read(static_cast<std::uint16_t>(0x2000 | (p.v & 0x0FFF)));
                    break;
                case 3: {
                    // An attribute byte covers 4 by 4 tiles, with two bits for each 2 by 2 block.
                    // Coarse X 6 and coarse Y 3 (v = 0x0066) give address 0x23C1 and shift 6, the
                    // top two bits. They are stored two places up, above the pattern bits.
                    const int address = 0x23C0 | (p.v & 0x0C00) | ((p.v >> 4) & 0x38) | ((p.v >> 2) & 0x07);
                    const int shift = ((p.v >> 4) & 4) | (p.v & 2);
                    p.attributeTableByte =
                        static_cast<std::uint8_t>(((ppu_.read(static_cast<std::uint16_t>(address)) >> shift) & 3) << 2);
                    break;
                }
                case 5:
                    p.lowTileByte = ppu_.read(patternAddress());
                    break;
                case 7:
                    p.highTileByte = ppu_.read(static_cast<std::uint16_t>(patternAddress() + 8));
                    break;
                case 0: {
                    std::uint32_t data = 0;
                    for (int bit = 7; bit >= 0; --bit) {
                        const std::uint32_t low = (p.lowTileByte >> bit) & 1;
                        const std::uint32_t high = (p.highTileByte >> bit) & 1;
                        data = (data << 4) | p.attributeTableByte | low | (high << 1);
                    }
                    p.tileData |= data;
                    p.lowTileByte = 0;
                    p.highTileByte = 0;
                    break;
                }
                default:
                    break;
            }
        }
        if (preRenderLine && p.cycle >= 280 && p.cycle <= 304) {
            p.v = static_cast<std::uint16_t>((p.v & 0x841F) | (p.t & 0x7BE0));
        }
        if (renderLine) {
            if (fetchCycle && p.cycle % 8 == 0) {
                // Coarse X wraps into the name table beside it: v = 0x001F becomes 0x0400. The
                // fetches above still need the old v.
                if ((p.v & 0x1F) == 31) {
                    p.v = static_cast<std::uint16_t>((p.v & 0xFFE0) ^ 0x0400);
                } else {
                    p.v = static_cast<std::uint16_t>(p.v + 1);
                }
            }
            if (p.cycle == 256) {
                if ((p.v & 0x7000) != 0x7000) {
                    p.v = static_cast<std::uint16_t>(p.v + 0x1000);
                } else {
                    const int y = (p.v & 0x03E0) >> 5;
                    // Row 29 is the last row of tiles, so it wraps and flips the vertical name
                    // table: v = 0x73A0 becomes 0x0800. Row 31 lies in the attribute area and
                    // wraps without the flip.
                    const int newY = (y == 29 || y == 31) ? 0 : y + 1;
                    p.v = static_cast<std::uint16_t>(((p.v & 0x8C1F) ^ (y == 29 ? 0x0800 : 0)) | (newY << 5));
                }
            }
            if (p.cycle == 257) p.v = static_cast<std::uint16_t>((p.v & 0xFBE0) | (p.t & 0x041F));
            if (p.cycle >= 257 && p.cycle <= 320) p.oamAddress = 0;
        }
        if (p.cycle == 257) {
            if (visibleLine) {
                evaluateSprites();
            } else {
                p.spriteCount = 0;
            }
        }
    }

    std::uint16_t patternAddress() const {
        return static_cast<std::uint16_t>((p.flagBackgroundTable ? 0x1000 : 0) + p.nameTableByte * 16 +
                                          ((p.v >> 12) & 7));
    }

    void evaluateSprites() {
        const int h = p.flagSpriteSize ? 16 : 8;
        int count = 0;
        // Slots fill in OAM order, which decides in pixel() which sprite wins. Past eight, matches
        // are counted only to detect the overflow and are not stored.
        for (int i = 0; i < 64; ++i) {
            const int row = p.scanline - p.oamData[4 * i];
            if (row >= 0 && row < h) {
                if (count < 8) {
                    p.spritePatterns[count] = spriteRow(i, row);
                    p.spritePositions[count] = p.oamData[4 * i + 3];
                    p.spritePriorities[count] = (p.oamData[4 * i + 2] >> 5) & 1;
                    p.spriteIndexes[count] = static_cast<std::uint8_t>(i);
                }
                count += 1;
            }
        }
        if (count > 8) {
            count = 8;
            p.flagSpriteOverflow = 1;
        }
        p.spriteCount = count;
    }

    // Packs one sprite row into nibbles, leftmost pixel highest, as pixel() expects. In 8 by 16
    // mode bit 0 of the tile picks the table: tile 0x25, row 10 reads row 2 of tile 0x25 at
    // 0x1252. Flipped vertically, row 10 becomes 5 and reads tile 0x24 at 0x1245.
    std::uint32_t spriteRow(int i, int r) {
        int tile = p.oamData[4 * i + 1];
        const int attributes = p.oamData[4 * i + 2];
        int address;
        if (!p.flagSpriteSize) {
            if (attributes & 0x80) r = 7 - r;
            address = (p.flagSpriteTable ? 0x1000 : 0) + tile * 16 + r;
        } else {
            if (attributes & 0x80) r = 15 - r;
            const int table = tile & 1;
            tile &= 0xFE;
            if (r > 7) {
                tile += 1;
                r -= 8;
            }
            address = table * 0x1000 + tile * 16 + r;
        }
        const int low = ppu_.read(static_cast<std::uint16_t>(address));
        const int high = ppu_.read(static_cast<std::uint16_t>(address + 8));
        const std::uint32_t paletteBits = static_cast<std::uint32_t>((attributes & 3) << 2);
        std::uint32_t data = 0;
        for (int n = 0; n < 8; ++n) {
            const int bit = (attributes & 0x40) ? n : 7 - n;
            data = (data << 4) | paletteBits | ((low >> bit) & 1) | (((high >> bit) & 1) << 1);
        }
        return data;
    }

    void pixel(bool render) {
        const int x = p.cycle - 1;
        const int y = p.scanline;
        std::uint32_t b = 0;
        // Fine X moves the window: 0 takes the top nibble of the upper half, 3 the fourth one,
        // with a shift of 16.
        if (p.flagShowBackground) b = static_cast<std::uint32_t>(p.tileData >> 32) >> ((7 - p.x) * 4) & 0xF;
        bool haveSprite = false;
        std::uint32_t s = 0;
        int j = 0;
        if (p.flagShowSprites) {
            for (int slot = 0; slot < p.spriteCount; ++slot) {
                const int offset = x - p.spritePositions[slot];
                if (offset < 0 || offset > 7) continue;
                const std::uint32_t nibble = (p.spritePatterns[slot] >> ((7 - offset) * 4)) & 0xF;
                // The first slot with an opaque pixel wins, whatever its priority bit, so a sprite
                // behind the background hides a later one that would be in front.
                if ((nibble & 3) == 0) continue;
                haveSprite = true;
                s = nibble;
                j = slot;
                break;
            }
        }
        // Clipping comes before the opacity tests, so a clipped pixel counts as transparent and
        // cannot set the sprite zero flag.
        if (x < 8) {
            if (!p.flagShowLeftBackground) b = 0;
            if (!p.flagShowLeftSprites) haveSprite = false;
        }
        const bool backgroundOpaque = (b & 3) != 0;
        const bool spriteOpaque = haveSprite && (s & 3) != 0;
        std::uint32_t c;
        if (!backgroundOpaque && !spriteOpaque) {
            c = 0;
        } else if (!backgroundOpaque) {
            c = s | 0x10;
        } else if (!spriteOpaque) {
            c = b;
        } else {
            // Both pixels are opaque here. The last column, x = 255, gives no hit, and the flag is
            // set even where the background covers the sprite.
            if (p.spriteIndexes[j] == 0 && x < 255) p.flagSpriteZeroHit = 1;
            c = p.spritePriorities[j] == 1 ? b : s | 0x10;
        }
        if (c >= 0x10 && (c & 3) == 0) c -= 0x10;
        if (render) (*p.backBuffer)[(y - pictureTopLine) * pictureWidth + x] = colourOf(static_cast<int>(c));
    }

    // The picture colour of palette entry `entry`, through grayscale and emphasis.
    std::uint32_t colourOf(int entry) const {
        const auto number = static_cast<std::uint8_t>(p.paletteData[entry] & (p.flagGrayscale ? 0x30 : 0x3F));
        const unsigned emphasis = (p.flagRedTint ? emphasisRed : 0) | (p.flagGreenTint ? emphasisGreen : 0) |
                                  (p.flagBlueTint ? emphasisBlue : 0);
        return emphasisedColour(p.paletteColors, number, emphasis);
    }

    PPU& ppu_;
    PpuFields p;
};

}  // namespace kestrel::testing
