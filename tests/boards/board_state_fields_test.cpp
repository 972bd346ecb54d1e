/*
 * Checks that the values a board lists in visitState survive a save and a restore. For each board,
 * checkBoard takes a record, lets Mutator change the listed members in place and takes a second
 * record; slots that stayed the same belong to no listed member. The second record then goes into
 * fresh boards, once through the setter and once through the constructor, and must come out again.
 * The mapper numbers gathered on the way let the test find factory boards without a case, so that
 * search has to come after the checkBoard calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "boards/discrete_logic.h"
#include "boards/mmc1.h"
#include "boards/mmc2_mmc4.h"
#include "boards/mmc3_family.h"
#include "boards/mmc5.h"
#include "boards/vrc.h"
#include "machine/mapper_factory.h"
#include "machine/mapper_nrom.h"
#include "machine/mapper_unsupported_placeholder.h"
#include "synthetic_cartridge.h"

namespace kestrel {
namespace {

using testing::SyntheticCartridge;

// Changes every value a board's list places in its record: a flag is flipped, a number
// moved by one, every element of a memory, and the mirroring to the next mode.
struct Mutator {
    // Set only when the visited list names the mirroring; checkBoard reads it to know whether a
    // restore takes the mirroring over.
    std::optional<MirroringRule> mirroringRule;

    template <class F>
    static void change(F& value) {
        // Flags need their own branch: adding one to true gives true again, and the slot would
        // look unsaved.
        if constexpr (std::is_same_v<F, bool>) {
            value = !value;
        } else if constexpr (std::is_enum_v<F>) {
            value = static_cast<F>(static_cast<std::underlying_type_t<F>>(value) + 1);
        } else {
            // The cast wraps a full byte, 255 + 1 to 0, which still differs from the old value.
            value = static_cast<F>(value + 1);
        }
    }
    template <class M>
    static void changeAll(M& memory) {
        for (auto&& element : memory) {
            // Elements of a vector<bool> come as proxy objects, not as bool&, so change() would
            // not see them as flags; they are flipped here.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(element)>, std::vector<bool>::reference>) {
                element = !element;
            } else {
                change(element);
            }
        }
    }

    void mirroring(MirroringMode& mode, MirroringRule rule) {
        // The remainder keeps the mode within 0 to 4 and always different from before: 4 becomes
        // (4 + 1) % 5 = 0.
        mode = static_cast<MirroringMode>((static_cast<int>(mode) + 1) % 5);
        mirroringRule = rule;
    }
    // Slot numbers and IfMissing arguments are ignored here and below: only the member is changed,
    // and the board's own mapperState() decides where the change shows up.
    template <class F>
    void intAt(std::size_t, F& field, IfMissing = {}) {
        change(field);
    }
    template <class A>
    void intsAt(std::size_t, A& array) {
        changeAll(array);
    }
    template <class F>
    void boolAt(std::size_t, F& field) {
        change(field);
    }
    template <class A>
    void boolsAt(std::size_t, A& array, IfMissing = {}) {
        changeAll(array);
    }
    template <class F>
    void byteAt(std::size_t, F& field) {
        change(field);
    }
    template <class M>
    void bytesAt(std::size_t, M& memory, IfMissing = {}) {
        changeAll(memory);
    }
    void flagAt(std::size_t, std::uint8_t, bool& flag) { flag = !flag; }
    template <class M>
    void chr(M& memory, ChrRule) {
        changeAll(memory);
    }
};

// The record's lengths as the board's layout fixes them.
struct Lengths {
    std::size_t ints = 0;
    std::size_t bools = 0;
    std::size_t uint8s = 0;
    std::size_t chr = 0;
    bool operator==(const Lengths&) const = default;
};

Lengths lengthsOf(const MapperState& state) {
    return {state.ints.size(), state.bools.size(), state.uint8s.size(), state.chr.size()};
}

// GoogleTest finds this by its name and prints the lengths with it when a comparison fails.
void PrintTo(const Lengths& l, std::ostream* out) {
    *out << l.ints << " ints, " << l.bools << " bools, " << l.uint8s << " uint8s, " << l.chr << " chr";
}

// The slots whose values are the same in both records (same true) or differ, the
// first few of them; a slot that only one record has differs.
std::vector<std::string> slots(const MapperState& a, const MapperState& b, bool same) {
    std::vector<std::string> found;
    if ((a.mirroringMode == b.mirroringMode) == same) found.push_back("mirroringMode");
    auto compare = [&](const char* name, const auto& x, const auto& y) {
        for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
            // Past the end of the shorter record a slot counts as unequal: with sizes 2 and 3,
            // index 2 is reported when differences are asked for, and left out when same is true.
            const bool equal = i < x.size() && i < y.size() && x[i] == y[i];
            if (equal == same) found.push_back(std::string(name) + "[" + std::to_string(i) + "]");
        }
    };
    compare("ints", a.ints, b.ints);
    compare("bools", a.bools, b.bools);
    compare("uint8s", a.uint8s, b.uint8s);
    compare("chr", a.chr, b.chr);
    if (found.size() > 8) found.resize(8);
    return found;
}

constexpr std::size_t prgBlocks = 4;
constexpr std::size_t chrBlocks = 2;

template <class Board>
std::unique_ptr<Board> newBoard(const CartridgeProtocol& cartridge, const std::optional<MapperState>& state) {
    // The placeholder is built from a mirroring mode alone, so state is dropped for it; checkBoard
    // therefore skips the constructor check on that board.
    if constexpr (std::is_same_v<Board, Mapper_UnsupportedPlaceholder>) {
        return std::make_unique<Board>(cartridge.header().mirroringMode);
    } else {
        return std::make_unique<Board>(cartridge, state);
    }
}

// One set shared by all instantiations of checkBoard, which a static inside the template would not
// be.
std::set<int>& checkedMappers() {
    static std::set<int> mappers;
    return mappers;
}

// A change to any value on the board's list reaches the record slot the layout gives
// it (no slot is left without its member, and the lengths are the layout's), and comes
// back from the record on restore, also when the board is built with it.
template <class Board>
void checkBoard(int mapper, Lengths withChrRom, Lengths withChrRam) {
    checkedMappers().insert(mapper);
    // Zero CHR blocks stands for a cartridge with CHR RAM and selects the second set of lengths.
    for (const std::size_t chr : {chrBlocks, std::size_t{0}}) {
        SCOPED_TRACE("mapper " + std::to_string(mapper) + (chr ? " with CHR ROM" : " with CHR RAM"));
        const SyntheticCartridge cartridge(static_cast<MapperIdentifier>(mapper), prgBlocks, chr);
        const auto made = makeMapper(cartridge);
        // typeid gives the dynamic type only through a reference or dereferenced pointer, not for
        // the unique_ptr itself.
        const MapperProtocol& fromFactory = *made;
        EXPECT_EQ(typeid(fromFactory), typeid(Board)) << "the factory's board for the number";

        auto board = newBoard<Board>(cartridge, std::nullopt);
        const MapperState before = board->mapperState();
        Mutator mutate;
        Board::visitState(mutate, *board);
        const MapperState after = board->mapperState();

        const Lengths expected = chr ? withChrRom : withChrRam;
        EXPECT_EQ(lengthsOf(after), expected);
        EXPECT_EQ(lengthsOf(before), lengthsOf(after));
        EXPECT_EQ(slots(before, after, true), std::vector<std::string>{}) << "slots that no listed member is saved in";

        MapperState expectedBack = after;
        // A savedOnly mirroring is written to the record but not read back, so the fresh board
        // keeps its own, the same as before the change because both come from one cartridge.
        if (mutate.mirroringRule == MirroringRule::savedOnly) expectedBack.mirroringMode = before.mirroringMode;
        auto restored = newBoard<Board>(cartridge, std::nullopt);
        restored->setMapperState(after);
        EXPECT_EQ(slots(restored->mapperState(), expectedBack, false), std::vector<std::string>{})
            << "slots not taken back by the setter";
        if constexpr (!std::is_same_v<Board, Mapper_UnsupportedPlaceholder>) {
            EXPECT_EQ(slots(newBoard<Board>(cartridge, after)->mapperState(), expectedBack, false),
                      std::vector<std::string>{})
                << "slots not taken back by a board built with the state";
        }
    }
}

TEST(BoardStateFields, EverySavedMemberReachesItsSlotAndComesBack) {
    constexpr Lengths none{};
    const std::size_t chrRom = chrBlocks * 8192;
    // Lengths are in the order ints, bools, uint8s, chr, first for CHR ROM, then for CHR RAM. This
    // board records no chr bytes with ROM and 8192 with RAM.
    checkBoard<Mapper_NROM>(0, {0, 0, 8192, 0}, {0, 0, 8192, 8192});
    checkBoard<Mapper_MMC1>(1, {4, 2, 40969, 0}, {4, 2, 40969, 0});
    checkBoard<Mapper_UNROM>(2, {1, 0, 0, 0}, {1, 0, 8192, 0});
    checkBoard<Mapper_CNROM>(3, {1, 0, 0, 0}, {1, 0, 0, 8192});
    checkBoard<Mapper_MMC3>(4, {12, 1, 13 + 8192 + 8192, 0}, {12, 1, 13 + 8192 + 8192, 0});
    checkBoard<Mapper_MMC5>(5, {16, 12, 131072 + 3 * 1024 + 4 + 8, 0}, {16, 12, 131072 + 3 * 1024 + 4 + 8, 8192});
    checkBoard<Mapper_AxROM>(7, {1, 0, 8192, 0}, {1, 0, 8192, 0});
    checkBoard<Mapper_MMC2>(9, {7, 0, 8192, 0}, {7, 0, 8192, 8192});
    checkBoard<Mapper_MMC4>(10, {7, 0, 8192, 0}, {7, 0, 8192, 8192});
    checkBoard<Mapper_ColorDreams>(11, {2, 0, 0, 0}, {2, 0, 0, 8192});
    // 10258 bytes, shared by the two VRC boards below; with CHR ROM they also record all chrRom =
    // 2 * 8192 = 16384 bytes.
    const std::size_t vrcBytes = 16 + 8192 + 2048 + 2;
    checkBoard<Mapper_VRC2b_VRC4e_VRC4f>(23, {14, 6, vrcBytes, chrRom}, {14, 6, vrcBytes, 8192});
    checkBoard<Mapper_VRC2c_VRC4b_VRC4d>(25, {14, 6, vrcBytes, chrRom}, {14, 6, vrcBytes, 8192});
    checkBoard<Mapper_NTDEC2722>(40, {2, 0, 0, chrRom}, {2, 0, 0, 8192});
    checkBoard<Mapper_GxROM>(66, {2, 0, 0, 0}, {2, 0, 0, 8192});
    checkBoard<Mapper_78>(78, {2, 0, 0, 0}, {2, 0, 0, 8192});
    checkBoard<Mapper_VRC7>(85, {13, 5, 8192 + 2, 262144}, {13, 5, 8192 + 2, 262144});
    checkBoard<Mapper_87>(87, {1, 0, 0, 0}, {1, 0, 0, 8192});
    checkBoard<Mapper_TxSROM>(118, {16, 1, 13 + 2048, chrRom}, {16, 1, 13 + 2048, 8192});
    checkBoard<Mapper_TQROM>(119, {12, 1, 13 + 8192, 0}, {12, 1, 13 + 8192, 0});
    checkBoard<Mapper_Namcot118_TengenMimic1>(206, {12, 0, 11, chrRom}, {12, 0, 11, 8192});
    checkBoard<Mapper_CamericaQuattro>(232, {2, 0, 8192, 0}, {2, 0, 8192, 0});
    checkBoard<Mapper_UnsupportedPlaceholder>(255, none, none);

    std::vector<int> unchecked;
    // Goes through all 8-bit mapper numbers, so a board added to the factory fails here, with its
    // number shown, until it gets a checkBoard call above.
    for (int n = 0; n < 256; ++n) {
        if (hasBoard(static_cast<MapperIdentifier>(n)) && !checkedMappers().contains(n)) unchecked.push_back(n);
    }
    EXPECT_EQ(unchecked, std::vector<int>{}) << "boards of the factory without a case here";
}

}  // namespace
}  // namespace kestrel
