/*
 * Checks the JSON form of a console state in both directions, including the error texts for bad
 * input. Shared state files are decoded and compared with the JSON document of the same base name,
 * which is then read back into a state. Sample states go through text and back, and the error
 * cases each spoil one value of a good document and expect a message that names its path.
 */
#include "state_json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sample_state.h"
#include "savestate/state_codec.h"
#include "support/file_bytes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
const fs::path sharedStates = fs::path(KESTREL_SHARED_DIR) / "savestates";

using test_support::readFile;

// A missing or malformed file makes parse throw, which fails the running test.
nlohmann::json readJson(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

class Fixture : public ::testing::TestWithParam<const char*> {};

// The full JSON form of a shared file is its documented content, and that
// content reads back into the same state.
TEST_P(Fixture, FullFormIsTheDocumentedContent) {
    const std::string name = GetParam();
    const std::optional<ConsoleState> state = decodeState(readFile(sharedStates / (name + ".watchstate")));
    ASSERT_TRUE(state.has_value());
    const nlohmann::json expected = readJson(sharedStates / (name + ".json"));
    // Dumping and parsing again turns the ordered result into plain json, whose objects sort their
    // keys, so the order of the members does not affect the comparison.
    EXPECT_EQ(nlohmann::json::parse(stateToJson(*state, true).dump()), expected);

    std::string error;
    const std::optional<ConsoleState> fromJson = stateFromJson(expected, error);
    ASSERT_TRUE(fromJson.has_value()) << error;
    EXPECT_EQ(*fromJson, *state);
}

INSTANTIATE_TEST_SUITE_P(Shared, Fixture, ::testing::Values("nrom-basic", "mmc1-optional"));

TEST(StateJson, SummaryShortensOnlyLongArrays) {
    const nlohmann::ordered_json summary = stateToJson(testing::sampleState(), false);
    // The summary gives the element count and the first eight values as one string; the shorter
    // arrays below stay real arrays.
    EXPECT_EQ(summary["cpuState"]["ram"], "2048 values: 0 7 14 21 28 35 42 49 ...");
    EXPECT_TRUE(summary["ppuState"]["spritePatterns"].is_array());
    EXPECT_TRUE(summary["mapperState"]["ints"].is_array());
}

TEST(StateJson, EveryValueSurvivesTheFullForm) {
    // Lengths 0 to 5 meet each base64 remainder twice: 3 bytes fill a group, 4 leave one over and
    // 5 leave two. Length 0 must come back as a present but empty thumbnail, which does not equal
    // an absent one.
    for (std::size_t length = 0; length < 6; ++length) {
        ConsoleState state = testing::sampleState();
        state.thumbnail = std::vector<std::uint8_t>(length, static_cast<std::uint8_t>(0xF0 + length));
        std::string error;
        const std::optional<ConsoleState> back =
            stateFromJson(nlohmann::json::parse(stateToJson(state, true).dump()), error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_EQ(*back, state) << "thumbnail of " << length << " bytes";
    }
}

TEST(StateJson, BadValuesAreNamedByTheirPath) {
    const nlohmann::json good = nlohmann::json::parse(stateToJson(testing::sampleState(), true).dump());
    struct Case {
        // Pointers locate the value with slashes while messages use dots and brackets:
        // /ppuState/frontBuffer/3 is reported as ppuState.frontBuffer[3]. The 4294967296 placed
        // there is 2^32, one more than 32 bits can hold.
        nlohmann::json::json_pointer pointer;
        nlohmann::json value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/cpuState/a"_json_pointer, 256, "cpuState.a: out of range"},
        {"/cpuState/a"_json_pointer, -1, "cpuState.a: out of range"},
        {"/cpuState/a"_json_pointer, "12", "cpuState.a: not an integer"},
        {"/slotIndex"_json_pointer, -32769, "slotIndex: out of range"},
        {"/ppuState/frontBuffer/3"_json_pointer, 4294967296ll, "ppuState.frontBuffer[3]: out of range"},
        {"/mapperState/bools/0"_json_pointer, 1, "mapperState.bools[0]: not a boolean"},
        {"/date"_json_pointer, 5, "date: not a {\"date_seconds_since_2001\": S} date"},
        {"/thumbnail"_json_pointer, {{"data_base64", "abc"}}, "thumbnail: not base64"},
    };
    for (const Case& c : cases) {
        // Each case spoils its own copy, so the reported path can come only from that one change.
        nlohmann::json bad = good;
        bad[c.pointer] = c.value;
        std::string error;
        EXPECT_FALSE(stateFromJson(bad, error).has_value()) << c.message;
        EXPECT_EQ(error, c.message);
    }
    nlohmann::json missing = good;
    // Removing a nested key checks that the message carries the full path, and that absence is
    // reported differently from a wrong type.
    missing["apuState"]["dmc"].erase("irq");
    std::string error;
    EXPECT_FALSE(stateFromJson(missing, error).has_value());
    EXPECT_EQ(error, "apuState.dmc.irq: missing");
}

}  // namespace
}  // namespace kestrel
