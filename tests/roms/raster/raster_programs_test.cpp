// The raster benchmark programs draw a picture and keep it moving: a benchmark
// of a blank or frozen screen would measure nothing of what they are for.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/cartridge.h"
#include "machine/console.h"
#include "machine/settings_store.h"
#include "support/file_bytes.h"

namespace kestrel {
namespace {

using test_support::readRom;

struct RasterCase {
    const char* rom;
    std::size_t minimumColours;  // in one picture
};

class RasterProgram : public ::testing::TestWithParam<RasterCase> {};

TEST_P(RasterProgram, DrawsAPictureThatChangesEveryFrame) {
    const auto image = readRom(GetParam().rom);
    ASSERT_FALSE(image.empty()) << GetParam().rom;
    const Cartridge cartridge(image, GetParam().rom);
    ASSERT_TRUE(cartridge.isValid());
    const InMemorySettings settings;
    auto console = std::make_unique<Console>(cartridge, settings);
    for (int frame = 0; frame < 60; ++frame) console->runFrame(true);

    PictureBuffer previous = console->frontBuffer();
    for (int frame = 0; frame < 4; ++frame) {
        console->runFrame(true);
        const PictureBuffer& picture = console->frontBuffer();
        const std::set<std::uint32_t> colours(picture.begin(), picture.end());
        EXPECT_GE(colours.size(), GetParam().minimumColours) << "frame " << frame;
        EXPECT_NE(picture, previous) << "frame " << frame << " repeats the one before";
        previous = picture;
    }
}

// The NROM program shows one background palette whose colour 1 changes on
// every line: far more colours than the four a palette holds. The MMC3 one
// keeps its palette and changes patterns.
INSTANTIATE_TEST_SUITE_P(Roms, RasterProgram,
                         ::testing::Values(RasterCase{"raster_nrom", 24}, RasterCase{"raster_mmc3", 4}),
                         [](const auto& test) { return std::string(test.param.rom); });

}  // namespace
}  // namespace kestrel
