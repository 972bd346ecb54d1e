// The binary reader against the libplist path: the same record or both refused,
// on every shared sample, every fixture and many mutated lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "sample_state.h"
#include "savestate/lzfse/lzfse.h"
#include "savestate/state_codec.h"
#include "support/file_bytes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path sharedStates = fs::path(KESTREL_SHARED_DIR) / "savestates";
const fs::path script = fs::path(KESTREL_SAVESTATE_TEST_DIR) / "state_plist.py";

using test_support::readFile;

// Records with a NaN are not equal to themselves; their encodings are.
bool sameRecord(const std::optional<ConsoleState>& a, const std::optional<ConsoleState>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a || *a == *b) return true;
    const auto encodedA = encodeStatePropertyList(*a);
    return encodedA && encodedA == encodeStatePropertyList(*b);
}

::testing::AssertionResult decodeAlike(const Bytes& list) {
    const std::optional<ConsoleState> ours = decodeStatePropertyList(list);
    const std::optional<ConsoleState> reference = decodeStatePropertyListWithLibplist(list);
    if (sameRecord(ours, reference)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "binary reader " << (ours ? "decoded" : "refused") << ", libplist "
                                         << (reference ? "decoded" : "refused") << " (differently)";
}

// Every binary list the shared files hold, plistlib's lists of the JSON
// fixtures and ours of the sample state.
std::vector<Bytes> binaryLists() {
    std::vector<Bytes> lists;
    for (const auto& entry : fs::directory_iterator(sharedStates)) {
        if (entry.path().extension() != ".watchstate") continue;
        const Bytes file = readFile(entry.path());
        const lzfse::Result<lzfse::Bytes> list = lzfse::decode(file, maximumStatePropertyListSize);
        lists.push_back(list ? Bytes(list.value().begin(), list.value().end()) : file);
    }
    const fs::path scratch = fs::temp_directory_path() / ("kestrel-differential-" + std::to_string(::getpid()));
    for (const char* json : {"nrom-basic.json", "mmc1-optional.json"}) {
        const std::string command = "python3 '" + script.string() + "' from-json '" + (sharedStates / json).string() +
                                    "' '" + scratch.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        lists.push_back(readFile(scratch));
        fs::remove(scratch);
    }
    ConsoleState sample = testing::sampleState();
    lists.push_back(encodeStatePropertyList(sample).value());
    sample.name = "Stage 1 \u2014 \U0001F600";  // UTF-16 with a surrogate pair
    sample.thumbnail = Bytes{1, 2, 3};
    sample.romMD5Hash = "0123456789abcdef";
    lists.push_back(encodeStatePropertyList(sample).value());
    return lists;
}

// Small lists, so that mutations mostly hit structure, with the rarer forms:
// 16-byte integers, a negative fractional date, UTF-16 text with and without a
// NUL, ASCII text with a NUL, a set of small arrays.
std::vector<Bytes> smallLists() {
    std::vector<Bytes> lists;
    ConsoleState small;
    small.cpuState.cycles = 0x8000'0000'0000'0001u;
    small.cpuState.stall = ~std::uint64_t{0};
    small.cpuState.ram = {0, 1, 255};
    small.ppuState.frontBuffer = {0xFFFF'FFFFu, 7};
    small.date.secondsSince2001 = -1.5;
    small.md5 = "ab\0cd";
    small.name = "caf\u00e9";
    small.thumbnail = Bytes{9, 8};
    lists.push_back(encodeStatePropertyList(small).value());
    small.name = "caf\u00e9\0x";
    small.date.secondsSince2001 = 1e12;
    small.apuState.audioBuffer = {0.5f, -1.0f};
    lists.push_back(encodeStatePropertyList(small).value());
    return lists;
}

TEST(StateCodecDifferential, EverySampleAndFixtureDecodesAlike) {
    std::vector<Bytes> lists = binaryLists();
    ASSERT_GE(lists.size(), 12u);
    int decoded = 0;
    for (const Bytes& list : smallLists()) lists.push_back(list);
    for (const Bytes& list : lists) {
        EXPECT_TRUE(decodeAlike(list));
        decoded += decodeStatePropertyList(list).has_value();
    }
    EXPECT_GE(decoded, 5);  // the good samples and ours, not only refusals
}

struct Layout {
    std::size_t offsetSize = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t offsetTable = 0;
};

Layout layoutOf(const Bytes& list) {
    const std::uint8_t* trailer = list.data() + list.size() - 32;
    auto field = [&](int at) {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | trailer[at + k];
        return v;
    };
    return {trailer[6], field(8), field(24)};
}

std::uint64_t objectOffset(const Bytes& list, const Layout& layout, std::uint64_t index) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < layout.offsetSize; ++k) v = (v << 8) | list[layout.offsetTable + index * layout.offsetSize + k];
    return v;
}

// One to three edits, mostly where the structure is: object markers and the
// bytes after them, the offset table and the trailer.
Bytes mutated(const Bytes& list, const Layout& layout, std::mt19937& random) {
    Bytes out = list;
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
    const int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits; ++e) {
        const auto value = static_cast<std::uint8_t>(pick(256));
        switch (pick(6)) {
        case 0:
        case 1: {  // an object's marker or the bytes just after it
            const std::uint64_t at = objectOffset(list, layout, pick(layout.objectCount)) + pick(3);
            if (at < out.size()) out[at] = pick(2) ? value : static_cast<std::uint8_t>((out[at] & 0xF0) | (value & 0x0F));
            break;
        }
        case 2:  // an offset-table entry now names another object's offset
            if (layout.objectCount > 1) {
                const std::uint64_t to = layout.offsetTable + pick(layout.objectCount) * layout.offsetSize;
                const std::uint64_t from = layout.offsetTable + pick(layout.objectCount) * layout.offsetSize;
                std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(from), layout.offsetSize,
                            out.begin() + static_cast<std::ptrdiff_t>(to));
            }
            break;
        case 3:  // the trailer
            out[out.size() - 32 + pick(32)] = value;
            break;
        case 4:  // any byte
            out[pick(out.size())] = value;
            break;
        default:  // a reference inside a container: some byte just before the offset table
            out[layout.offsetTable - 1 - pick(std::min<std::uint64_t>(layout.offsetTable - 8, 4096))] = value;
            break;
        }
    }
    if (pick(20) == 0) out.resize(pick(out.size()));
    return out;
}

TEST(StateCodecDifferential, MutatedListsDecodeAlike) {
    std::mt19937 random(20261218);
    int accepted = 0;
    int refused = 0;
    std::vector<Bytes> lists = smallLists();
    for (const Bytes& list : binaryLists()) {
        if (list.size() <= (256u << 10)) lists.push_back(list);  // not the XML one
    }
    for (const Bytes& list : lists) {
        if (list.size() < 40) continue;
        const Layout layout = layoutOf(list);
        if (layout.offsetTable >= list.size() - 32) continue;  // the truncated sample
        // Fewer of the full states, for time.
        const int count = list.size() < (64u << 10) ? 1000 : 25;
        for (int k = 0; k < count; ++k) {
            const Bytes candidate = mutated(list, layout, random);
            ASSERT_TRUE(decodeAlike(candidate)) << "mutation " << k;
            (decodeStatePropertyList(candidate) ? accepted : refused)++;
        }
    }
    // Both outcomes are exercised.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

// The name's four UTF-16 units replaced by surrogates paired, unpaired and out
// of order, and by a NUL.
TEST(StateCodecDifferential, Utf16EdgeCasesDecodeAlike) {
    const Bytes list = smallLists()[0];
    const Bytes name = {0x00, 'c', 0x00, 'a', 0x00, 'f', 0x00, 0xE9};
    const auto at = std::search(list.begin(), list.end(), name.begin(), name.end());
    ASSERT_NE(at, list.end());
    const std::vector<std::vector<std::uint16_t>> cases = {
        {0xD83D, 0xDE00, 0x0041, 0x0042}, {0xDE00, 0x0041, 0x0042, 0x0043}, {0xD83D, 0xD83D, 0xDE00, 0x0041},
        {0xD83D, 0x0041, 0xDE00, 0x0042}, {0x0041, 0x0000, 0x0042, 0x0043}, {0x07FF, 0x0800, 0xFFFF, 0xDBFF}};
    int decoded = 0;
    for (const auto& units : cases) {
        Bytes edited = list;
        auto out = edited.begin() + (at - list.begin());
        for (const std::uint16_t unit : units) {
            *out++ = static_cast<std::uint8_t>(unit >> 8);
            *out++ = static_cast<std::uint8_t>(unit);
        }
        EXPECT_TRUE(decodeAlike(edited)) << std::hex << units[0] << " " << units[1];
        decoded += decodeStatePropertyList(edited).has_value();
    }
    EXPECT_EQ(decoded, 5);  // all but the one with a NUL
    Bytes paired = list;
    const Bytes pair = {0xD8, 0x3D, 0xDE, 0x00, 0x00, 'A', 0x00, 'B'};
    std::copy(pair.begin(), pair.end(), paired.begin() + (at - list.begin()));
    EXPECT_EQ(decodeStatePropertyList(paired).value().name, "\U0001F600AB");
}

}  // namespace
}  // namespace kestrel
