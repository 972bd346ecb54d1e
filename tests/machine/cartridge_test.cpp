/*
 * Checks how a cartridge file is taken apart: header flags, trainer, PRG and CHR blocks, and the
 * MD5 digest of the whole file. Most tests build an image with the nesImage fixture, damage or
 * extend it, and look at what Cartridge makes of it. The header can be valid while the cartridge
 * is not, so the two flags are checked separately.
 */
#include <gtest/gtest.h>

#include "machine/cartridge.h"
#include "machine/md5.h"
#include "support/nes_image.h"

namespace kestrel {
namespace {

using fixture::nesImage;

TEST(Md5, TextFormIsLowercaseHexOfTheDigest) {
    EXPECT_EQ(md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(md5Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "900150983cd24fb0d6963f7d28e17f72");
}

// One input is a byte short of the 16-byte header, the other has a wrong fourth magic byte. Both
// must give empty header fields and still keep the file name and a digest of the bytes as given.
TEST(Cartridge, ShortOrUnmarkedFilesAreInvalidButStillDigested) {
    const std::vector<std::uint8_t> fifteen(15, 0x4E);
    std::vector<std::uint8_t> wrongMagic = nesImage({});
    wrongMagic[3] = 0x1B;
    for (const auto& bytes : {fifteen, wrongMagic}) {
        Cartridge cartridge(bytes, "x.nes");
        EXPECT_FALSE(cartridge.isValid());
        EXPECT_FALSE(cartridge.header().isValid);
        EXPECT_FALSE(cartridge.header().mapperIdentifier.has_value());
        EXPECT_EQ(cartridge.header().numPrgBlocks, 0);
        EXPECT_TRUE(cartridge.prgBlocks().empty());
        EXPECT_EQ(cartridge.md5(), md5Hex(bytes));
        EXPECT_EQ(cartridge.fileName(), "x.nes");
    }
}

// The full image is 16 + 512 + 16384 + 8192 = 25104 bytes. With one byte missing no part is handed
// out, not even the trainer and PRG block that are still complete.
TEST(Cartridge, OneByteShortKeepsAValidHeaderButNoBlocks) {
    auto image = nesImage({.prgBlocks = 1, .chrBlocks = 1, .trainer = true});
    image.pop_back();
    Cartridge cartridge(image, "short.nes");
    EXPECT_FALSE(cartridge.isValid());
    EXPECT_TRUE(cartridge.header().isValid);
    EXPECT_TRUE(cartridge.prgBlocks().empty());
    EXPECT_TRUE(cartridge.chrBlocks().empty());
    EXPECT_TRUE(cartridge.trainerData().empty());
}

// In flags 6, bit 0 selects vertical mirroring, bit 1 battery, bit 2 trainer and bit 3 four
// screens, which wins over bit 0 as 0x0B shows. The mapper's low nibble is the high nibble of
// flags 6 and its high nibble that of flags 7: 0x46 and 0xE0 give 0xE4.
TEST(Cartridge, HeaderFlags) {
    struct Case {
        std::uint8_t flags6, flags7;
        MirroringMode mirroring;
        bool battery, trainer;
        int mapper;
    };
    const Case cases[] = {
        {0x0B, 0x00, MirroringMode::fourScreen, true, false, 0},
        {0x01, 0x00, MirroringMode::vertical, false, false, 0},
        {0x00, 0x00, MirroringMode::horizontal, false, false, 0},
        {0x10, 0x40, MirroringMode::horizontal, false, false, 65},
        {0x10, 0x4F, MirroringMode::horizontal, false, false, 65},  // low nibble of flags 7 ignored
        {0x46, 0xE0, MirroringMode::horizontal, true, true, 0xE4},
    };
    for (const auto& c : cases) {
        // The last eight bytes are non-zero filler, which must affect neither validity nor the
        // mapper number.
        std::vector<std::uint8_t> header = {'N', 'E', 'S', 0x1A, 1, 0, c.flags6, c.flags7, 9, 9, 9, 9, 9, 9, 9, 9};
        const RomHeader parsed = RomHeader::parse(header);
        SCOPED_TRACE(::testing::Message() << "flags6 " << int(c.flags6) << " flags7 " << int(c.flags7));
        EXPECT_TRUE(parsed.isValid);
        EXPECT_EQ(parsed.mirroringMode, c.mirroring);
        EXPECT_EQ(parsed.hasBattery, c.battery);
        EXPECT_EQ(parsed.hasTrainer, c.trainer);
        ASSERT_TRUE(parsed.mapperIdentifier.has_value());
        EXPECT_EQ(static_cast<int>(*parsed.mapperIdentifier), c.mapper);
    }
    EXPECT_EQ(RomHeader::parse(std::vector<std::uint8_t>{'N', 'E', 'S', 0x1A, 0, 0, 0x10, 0x40, 0, 0, 0, 0, 0, 0, 0, 0})
                  .mapperIdentifier,
              MapperIdentifier::Irem_H3001);
}

TEST(Cartridge, BlocksAreCutAfterTheTrainerAndTrailingBytesOnlyCountInTheDigest) {
    // The fill values depend on block and offset, so a block cut at the wrong place shows up as a
    // wrong byte.
    auto image = nesImage({.prgBlocks = 2, .chrBlocks = 2, .trainer = true},
                          [](int block, int offset) { return std::uint8_t(block * 16 + offset % 7); },
                          [](int block, int offset) { return std::uint8_t(0x80 + block * 16 + offset % 5); });
    image.insert(image.end(), {1, 2, 3});
    Cartridge cartridge(image, "t.nes");
    ASSERT_TRUE(cartridge.isValid());
    ASSERT_EQ(cartridge.trainerData().size(), 512u);
    EXPECT_EQ(cartridge.trainerData()[0], 0x7E);
    ASSERT_EQ(cartridge.prgBlocks().size(), 2u);
    ASSERT_EQ(cartridge.chrBlocks().size(), 2u);
    EXPECT_EQ(cartridge.prgBlocks()[0].size(), 16384u);
    EXPECT_EQ(cartridge.chrBlocks()[1].size(), 8192u);
    // PRG data starts at 16 header bytes + 512 trainer bytes = 528.
    EXPECT_EQ(cartridge.prgBlocks()[0][0], image[528]);
    // Block 1, offset 3 was filled with 1 * 16 + 3 % 7 = 19.
    EXPECT_EQ(cartridge.prgBlocks()[1][3], 16 + 3);
    EXPECT_EQ(cartridge.chrBlocks()[1][4], 0x80 + 16 + 4);
    // The image here includes the three appended bytes, so the digest covers them although no
    // block does.
    EXPECT_EQ(cartridge.md5(), md5Hex(image));
}

TEST(Cartridge, NoPrgBlocksIsStillValid) {
    Cartridge cartridge(nesImage({.prgBlocks = 0, .chrBlocks = 0}), "empty.nes");
    EXPECT_TRUE(cartridge.isValid());
    EXPECT_TRUE(cartridge.prgBlocks().empty());
}

}  // namespace
}  // namespace kestrel
