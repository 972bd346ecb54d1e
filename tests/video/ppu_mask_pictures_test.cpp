// Runs the PPUMASK scenes program on the whole console under every palette of the
// colour setting and checks each scene's picture once it has been shown for a few
// frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"
#include "video/screen_timing.h"

namespace kestrel {
namespace {

constexpr std::uint16_t sceneShown = 0x6100;

// The colour number of the tiles at x: columns of palette entry 1 ($16) and 2 ($2A).
std::uint8_t tileColour(int x) {
    return (x / 8) % 2 == 0 ? 0x16 : 0x2A;
}

class MaskPictures : public ::testing::TestWithParam<int> {};

TEST_P(MaskPictures, EachSceneShowsTheColoursOfItsMask) {
    std::ifstream file(std::filesystem::path(KESTREL_ROM_DIR) / "ppu_mask_pictures.nes", std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const Cartridge cartridge(image, "ppu_mask_pictures");
    ASSERT_TRUE(cartridge.isValid());
    InMemorySettings settings;
    settings.setInteger("colorPaletteKey", GetParam());
    const Palette& palette = selectedPalette(settings);
    const auto colour = [&](std::uint8_t number, unsigned emphasis = 0) {
        return emphasisedColour(palette, number, emphasis);
    };
    // The expected colour at (x, line) by scene, or nothing where the scene leaves it open.
    using Rule = std::function<std::optional<std::uint32_t>(int x, int line)>;
    const Rule scenes[] = {
        [&](int x, int) { return colour(tileColour(x)); },
        [&](int, int) { return colour(0x21); },  // the backdrop
        [&](int, int) { return colour(0x27); },  // palette entry 5, where v points
        [&](int x, int) { return colour(tileColour(x) & 0x30); },
        [&](int x, int) { return colour(tileColour(x), emphasisRed | emphasisBlue); },
        [&](int, int) { return colour(0x20, emphasisRed | emphasisGreen | emphasisBlue); },
        [&](int x, int line) -> std::optional<std::uint32_t> {
            if (line <= 100) return colour(tileColour(x));
            if (line >= 104) return colour(0x21);
            return std::nullopt;  // turned off somewhere on lines 101-103
        },
    };

    auto console = std::make_unique<Console>(cartridge, settings);
    MapperProtocol& board = console->cpu.ppu.board();
    std::set<int> checked;
    int shown = 0;
    int framesShown = 0;
    for (int frame = 0; frame < 300; ++frame) {
        console->runFrame(true);
        const int scene = board.cpuRead(sceneShown);
        framesShown = scene == shown ? framesShown + 1 : 0;
        shown = scene;
        // By then a whole picture has been drawn with the scene's settings.
        if (framesShown == 3 && scene >= 1 && scene <= static_cast<int>(std::size(scenes))) {
            const PictureBuffer& picture = console->frontBuffer();
            for (int line = pictureTopLine; line <= pictureBottomLine; ++line) {
                for (int x = 0; x < 256; ++x) {
                    const auto expected = scenes[scene - 1](x, line);
                    if (!expected) continue;
                    ASSERT_EQ(picture[static_cast<std::size_t>(line - pictureTopLine) * pictureWidth + x], *expected)
                        << "scene " << scene << " at " << x << ", " << line;
                }
            }
            checked.insert(scene);
        }
        if (board.cpuRead(0x6000) != 0x80 && board.cpuRead(0x6001) == 0xDE) break;
    }
    EXPECT_EQ(board.cpuRead(0x6000), 0) << "the program did not finish";
    EXPECT_EQ(checked.size(), std::size(scenes));
}

// 0 the base palette, then sepia, four green shades, high contrast, pale, cool.
INSTANTIATE_TEST_SUITE_P(EveryPalette, MaskPictures, ::testing::Range(0, 6));

}  // namespace
}  // namespace kestrel
