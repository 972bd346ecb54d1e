#pragma once

// How the picture unit's dots and lines make up a frame (NTSC). Everything that
// counts dots, lines or frames takes its numbers from here.

namespace kestrel {

inline constexpr int dotsPerLine = 341;  // dots 0-340
inline constexpr int lastDot = dotsPerLine - 1;
inline constexpr int linesPerFrame = 262;  // lines 0-261
inline constexpr int dotsPerFrame = linesPerFrame * dotsPerLine;

// Lines 0-239 are fetched and drawn; 240 is idle.
inline constexpr int visibleScanlines = 240;
inline constexpr int postRenderScanline = 240;
// Vertical blank starts at dot 1 of this line: the NMI flag is set and the finished picture handed over.
inline constexpr int vblankScanline = 241;
// The line before line 0: fetches like a visible one, draws nothing, clears the status flags at dot 1.
inline constexpr int preRenderScanline = linesPerFrame - 1;
// While rendering, an odd frame leaves out the pre-render line's last dot: this one goes straight to line 0.
inline constexpr int oddFrameSkipDot = lastDot - 1;

// The picture leaves out the top and bottom eight visible lines.
inline constexpr int pictureTopLine = 8;
inline constexpr int pictureBottomLine = visibleScanlines - pictureTopLine - 1;  // the last line shown

inline constexpr int dotsPerCpuCycle = 3;

// A place in the frame as one number, line * dotsPerLine + dot: frame positions
// order as the dots run, and their difference is a count of dots.
constexpr int framePosition(int line, int dot) {
    return line * dotsPerLine + dot;
}

inline constexpr int vblankStart = framePosition(vblankScanline, 1);

}  // namespace kestrel
