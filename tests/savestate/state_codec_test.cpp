/*
 * Checks the savestate codec by round trips and against two other property list implementations:
 * plistlib, run as a Python subprocess, and libplist, called directly. The StateCodec tests work
 * on bare property lists, while the StateFiles tests work on LZFSE-compressed files from the
 * shared folder or made on the spot. Most refusal tests follow one path: encode a shortened
 * sample, parse it into a libplist tree, change one node, write it out as XML and decode that.
 * Data passes to and from the Python script through files in a scratch folder that lives as long
 * as its ScratchDir object.
 */
#include "savestate/state_codec.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_state.h"
#include "savestate/console_state_fields.h"
#include "savestate/lzfse/lzfse.h"
#include "support/file_bytes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path sharedStates = fs::path(KESTREL_SHARED_DIR) / "savestates";
const fs::path script = fs::path(KESTREL_SAVESTATE_TEST_DIR) / "state_plist.py";

using test_support::readFile;

// Binary mode keeps the bytes free of newline translation. The stream closes on return, so the
// data is flushed before a later python() call opens the file.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder per test, removed afterwards.
class ScratchDir {
public:
    // Must be built while a test is running, because current_test_info() is null otherwise. The
    // process id keeps test processes running side by side out of each other's folders.
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("kestrel-savestate-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // A parameterised test's name contains a slash, as in "SurvivesOurDecoderAndEncoder/0", so
        // the path can be two levels deep and needs create_directories.
        fs::create_directories(path_);
    }
    ~ScratchDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Single quotes stop the shell from splitting a path at spaces or expanding it. The path must not
// contain a single quote itself, which would end the quoting early.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs the plistlib-based reader; its complaints go to the test log.
int python(const std::string& arguments) {
    const std::string command = "python3 " + quoted(script) + " " + arguments;
    // Zero means the script ran and succeeded. Other values are a platform-dependent status, so
    // callers compare with 0 only.
    return std::system(command.c_str());
}

struct PlistDeleter {
    // plist_free releases the whole tree below the node. Only roots belong in a PlistPtr; a node
    // got from a dictionary or handed to one is owned by its tree.
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Accepts binary and XML lists alike. The root stays null when parsing fails, so the result is
// then an empty pointer.
PlistPtr parse(const Bytes& bytes) {
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    return PlistPtr(root);
}

Bytes toBinary(plist_t root) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The copy lets libplist's buffer go back through the library's own free function before
    // returning.
    Bytes result(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return result;
}

Bytes toXml(plist_t root) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &bytes, &length);
    Bytes result(bytes, bytes + length);
    plist_to_xml_free(bytes);
    return result;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets an empty list, which does not decode.
Bytes encoded(const ConsoleState& state) {
    std::optional<Bytes> bytes = encodeStatePropertyList(state);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes{});
}

// Every required key of the format as a path from the root, gathered from the
// records' own key lists (the plistlib check guards the spelling independently).
struct KeyPaths {
    std::vector<std::vector<std::string>> paths;
    // Keys from the root down to the record being visited; pushes and pops must stay paired, or
    // later paths would start with the wrong parents.
    std::vector<std::string> prefix;

    // Stores a record's own key before those of its members: visiting cpuState yields {"cpuState"}
    // and then {"cpuState", "a"}. The tests therefore remove or replace whole dictionaries as well
    // as single values.
    template <class T>
    void operator()(const char* key, const T&) {
        prefix.push_back(key);
        paths.push_back(prefix);
        // A default-constructed record is enough here, since only keys and types are looked at and
        // values are ignored.
        if constexpr (state_fields::Record<T>) state_fields::visitRecord(*this, T{});
        prefix.pop_back();
    }
    // Overload resolution prefers this more specialised form for optional members. Its empty body
    // keeps them out of the list of required paths.
    template <class T>
    void operator()(const char*, const std::optional<T>&) {}
};

std::vector<std::vector<std::string>> requiredKeyPaths() {
    KeyPaths collector;
    state_fields::visitRecord(collector, ConsoleState{});
    return collector.paths;
}

std::string joined(const std::vector<std::string>& path) {
    std::string text;
    for (const auto& part : path) text += (text.empty() ? "" : ".") + part;
    return text;
}

// Stops one key short of the end: {"cpuState", "a"} gives the cpuState dictionary, and a
// single-key path gives the root. The returned node still belongs to the tree.
plist_t parentOf(plist_t root, const std::vector<std::string>& path) {
    plist_t node = root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) node = plist_dict_get_item(node, path[i].c_str());
    return node;
}

// The sample state with short arrays: the decoder does not look at lengths.
ConsoleState compactState() {
    // decodeWith encodes, parses and rewrites this state anew for each case, so the array sizes
    // count once per path tested.
    ConsoleState state = testing::sampleState();
    state.cpuState.ram.resize(4);
    state.ppuState.nameTableData.resize(4);
    state.ppuState.frontBuffer.resize(4);
    state.mapperState.uint8s.resize(4);
    return state;
}

// Replaces the value at a path of the compact state and decodes the result.
std::optional<ConsoleState> decodeWith(const std::vector<std::string>& path, plist_t replacement) {
    // A fresh tree per call keeps one case's edit from leaking into the next.
    PlistPtr root = parse(encoded(compactState()));
    plist_t parent = parentOf(root.get(), path);
    // A null replacement stands for removing the key.
    if (replacement == nullptr) {
        plist_dict_remove_item(parent, path.back().c_str());
    } else {
        // The dictionary takes ownership of the replacement and frees it with the root, so a
        // caller must build a new node for each call.
        plist_dict_set_item(parent, path.back().c_str(), replacement);
    }
    // XML keeps the sign of every integer libplist holds; its binary writer does not.
    return decodeStatePropertyList(toXml(root.get()));
}

// A negative value is passed as its two's complement bits, so -1 goes in as 2^64-1. libplist
// treats such a node as negative, which the INT64_MIN case further down depends on.
plist_t integerNode(long long value) { return plist_new_uint(static_cast<std::uint64_t>(value)); }

// An unsigned integer of 2^63 or more, which libplist only builds when parsing.
plist_t wideIntegerNode(std::uint64_t value) {
    const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
    plist_t node = nullptr;
    // The integer is the document's top element, so the parsed root is the wanted node itself. The
    // caller must put it into a tree, which then owns it.
    plist_from_xml(xml.c_str(), static_cast<std::uint32_t>(xml.size()), &node);
    return node;
}

TEST(StateCodec, EncodesAndDecodesEveryField) {
    const ConsoleState state = testing::sampleState();
    const std::optional<ConsoleState> decoded = decodeStatePropertyList(encoded(state));
    ASSERT_TRUE(decoded.has_value());
    // A field skipped by both encoder and decoder shows up here only if the sample gives it a
    // value other than its default.
    EXPECT_EQ(*decoded, state);
}

TEST(StateCodec, WritesBinaryPropertyListVersion00) {
    const Bytes bytes = encoded(testing::sampleState());
    // Without this size check, the iterator at begin() + 8 could lie past the end of a shorter
    // result.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
}

// plistlib reads our bytes: every key and type of the format is checked there,
// and what it read, written back by plistlib, decodes to the original record.
TEST(StateCodec, PlistlibReadsEveryKeyAndTypeWeWrite) {
    ScratchDir dir;
    const ConsoleState state = testing::sampleState();
    writeFile(dir / "ours.plist", encoded(state));
    ASSERT_EQ(python("roundtrip " + quoted(dir / "ours.plist") + " " + quoted(dir / "theirs.plist")), 0);
    const std::optional<ConsoleState> back = decodeStatePropertyList(readFile(dir / "theirs.plist"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, state);
}

// The shared fixtures' content, written by plistlib, decodes; our encoding of
// the result is read by plistlib as exactly that content again.
class FixtureContent : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureContent, SurvivesOurDecoderAndEncoder) {
    ScratchDir dir;
    const fs::path json = sharedStates / GetParam();
    ASSERT_EQ(python("from-json " + quoted(json) + " " + quoted(dir / "theirs.plist")), 0);
    const std::optional<ConsoleState> state = decodeStatePropertyList(readFile(dir / "theirs.plist"));
    ASSERT_TRUE(state.has_value());
    writeFile(dir / "ours.plist", encoded(*state));
    EXPECT_EQ(python("check " + quoted(dir / "ours.plist") + " " + quoted(json)), 0);

    // The same content goes through the XML form too, so both list formats have to lead to the
    // same record.
    ASSERT_EQ(python("from-json " + quoted(json) + " " + quoted(dir / "theirs.xml") + " xml"), 0);
    std::optional<ConsoleState> fromXml = decodeStatePropertyList(readFile(dir / "theirs.xml"));
    ASSERT_TRUE(fromXml.has_value());
    // XML dates have whole seconds only.
    EXPECT_EQ(std::floor(fromXml->date.secondsSince2001), std::floor(state->date.secondsSince2001));
    // With the whole seconds already compared, taking over the exact date lets a single comparison
    // cover the remaining fields.
    fromXml->date = state->date;
    EXPECT_EQ(*fromXml, *state);
}

INSTANTIATE_TEST_SUITE_P(SharedJson, FixtureContent, ::testing::Values("nrom-basic.json", "mmc1-optional.json"));

TEST(StateCodec, AbsentOptionalFieldsAreLeftOutAndStayAbsent) {
    ConsoleState state = testing::sampleState();
    state.name.reset();
    state.thumbnail.reset();
    state.romMD5Hash.reset();
    const Bytes bytes = encoded(state);
    PlistPtr root = parse(bytes);
    ASSERT_TRUE(root);
    // Looks for the keys with libplist instead of our decoder, which could hide a key written with
    // a placeholder value by reading it as absent.
    for (const char* key : {"name", "thumbnail", "romMD5Hash"}) {
        EXPECT_EQ(plist_dict_get_item(root.get(), key), nullptr) << key;
    }
    const std::optional<ConsoleState> decoded = decodeStatePropertyList(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded->name || decoded->thumbnail || decoded->romMD5Hash);
    EXPECT_EQ(*decoded, state);
}

TEST(StateCodec, UnknownKeysAreIgnored) {
    PlistPtr root = parse(encoded(testing::sampleState()));
    // The extra key sits in the top-level dictionary; unknown keys inside nested records are not
    // exercised here.
    plist_dict_set_item(root.get(), "laterAddition", plist_new_string("x"));
    EXPECT_TRUE(decodeStatePropertyList(toBinary(root.get())).has_value());
}

TEST(StateCodec, EachMissingRequiredKeyFailsTheDecoding) {
    const auto paths = requiredKeyPaths();
    // Guards the loop below: if the collector returned few or no paths, the test would otherwise
    // pass with hardly anything checked.
    ASSERT_GT(paths.size(), 150u);
    for (const auto& path : paths) {
        EXPECT_FALSE(decodeWith(path, nullptr).has_value()) << joined(path);
    }
}

TEST(StateCodec, EachValueOfTheWrongTypeFailsTheDecoding) {
    for (const auto& path : requiredKeyPaths()) {
        // md5 is the one required string; give it a number instead.
        plist_t wrong = path.back() == "md5" ? plist_new_uint(5) : plist_new_string("5");
        EXPECT_FALSE(decodeWith(path, wrong).has_value()) << joined(path);
    }
    // Optional keys are missing from requiredKeyPaths, so they are listed by hand. One that is
    // present with the wrong type fails the whole decoding and is not treated as absent.
    for (const char* key : {"name", "thumbnail", "romMD5Hash"}) {
        EXPECT_FALSE(decodeWith({key}, plist_new_bool(1)).has_value()) << key;
    }
}

TEST(StateCodec, IntegersAreNotBooleansNorReals) {
    EXPECT_FALSE(decodeWith({"isAutoSave"}, integerNode(1)).has_value());
    EXPECT_FALSE(decodeWith({"cpuState", "a"}, plist_new_bool(1)).has_value());
    EXPECT_FALSE(decodeWith({"cpuState", "a"}, plist_new_real(1.0)).has_value());
    // Even a 0, which a real could hold exactly, is refused as an integer element of an array of
    // reals.
    plist_t buffer = plist_new_array();
    plist_array_append_item(buffer, integerNode(0));
    EXPECT_FALSE(decodeWith({"apuState", "audioBuffer"}, buffer).has_value());
}

struct RangeCase {
    std::vector<std::string> path;
    // A function instead of a ready node, so each node is created only when its case runs and
    // passes straight to the tree that frees it.
    plist_t (*make)();
    bool accepted;
};

// Limits are mostly paired with the value one step beyond: 255 and 256 for a, 65535 and 65536 for
// pc, -32768 and -32769 for slotIndex. The two cycles cases share the same 64 bits, yet -1 is
// refused and 2^64-1 accepted, so the sign has to survive up to the decoder.
TEST(StateCodec, IntegersOutsideTheirTypeAreRefusedAndTheLimitsAccepted) {
    const std::vector<RangeCase> cases = {
        {{"cpuState", "a"}, [] { return integerNode(256); }, false},
        {{"cpuState", "a"}, [] { return integerNode(-1); }, false},
        {{"cpuState", "a"}, [] { return integerNode(255); }, true},
        {{"cpuState", "pc"}, [] { return integerNode(65536); }, false},
        {{"cpuState", "pc"}, [] { return integerNode(65535); }, true},
        {{"apuState", "audioBufferIndex"}, [] { return integerNode(1ll << 32); }, false},
        {{"apuState", "audioBufferIndex"}, [] { return integerNode((1ll << 32) - 1); }, true},
        {{"cpuState", "cycles"}, [] { return integerNode(-1); }, false},
        {{"cpuState", "cycles"}, [] { return wideIntegerNode(~0ull); }, true},
        {{"ppuState", "tileData"}, [] { return wideIntegerNode(1ull << 63); }, true},
        {{"slotIndex"}, [] { return integerNode(32768); }, false},
        {{"slotIndex"}, [] { return integerNode(-32769); }, false},
        {{"slotIndex"}, [] { return integerNode(-32768); }, true},
        {{"slotIndex"}, [] { return wideIntegerNode(1ull << 63); }, false},
        {{"mapperState", "mirroringMode"}, [] { return integerNode(256); }, false},
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(decodeWith(c.path, c.make()).has_value(), c.accepted) << joined(c.path);
    }
}

TEST(StateCodec, BoardIntegersAreSigned64Bit) {
    // The array takes ownership of the item, and decodeWith's tree then takes the array.
    auto ints = [](plist_t item) {
        plist_t array = plist_new_array();
        plist_array_append_item(array, item);
        return array;
    };
    const std::optional<ConsoleState> low = decodeWith({"mapperState", "ints"}, ints(integerNode(INT64_MIN)));
    ASSERT_TRUE(low.has_value());
    EXPECT_EQ(low->mapperState.ints, std::vector<std::int64_t>{INT64_MIN});
    // 2^63 has the same bit pattern as the INT64_MIN accepted above. It must be refused and not
    // wrapped round to that negative number.
    EXPECT_FALSE(decodeWith({"mapperState", "ints"}, ints(wideIntegerNode(1ull << 63))).has_value());
}

TEST(StateCodec, RealsBeyondSinglePrecisionAreRefused) {
    plist_t buffer = plist_new_array();
    // The largest finite float is about 3.4e38, so narrowing 1e39 would lose the value; the
    // decoder refuses it instead.
    plist_array_append_item(buffer, plist_new_real(1e39));
    EXPECT_FALSE(decodeWith({"apuState", "audioBuffer"}, buffer).has_value());
}

TEST(StateCodec, TextThatIsNotUtf8CannotBeEncoded) {
    ConsoleState state = testing::sampleState();
    // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it, but "(" is
    // 0x28.
    state.name = std::string("\xC3(", 2);
    EXPECT_FALSE(encodeStatePropertyList(state).has_value());
}

TEST(StateCodec, MalformedPropertyListsDoNotDecode) {
    const Bytes good = encoded(testing::sampleState());
    // A binary list is read starting from the trailer at its end, which the cut removes.
    EXPECT_FALSE(decodeStatePropertyList(Bytes(good.begin(), good.begin() + good.size() / 2)).has_value());
    EXPECT_FALSE(decodeStatePropertyList(Bytes{}).has_value());
    const std::string notAList = "hello";
    EXPECT_FALSE(decodeStatePropertyList(Bytes(notAList.begin(), notAList.end())).has_value());
    // This list is well formed, but its root is an array where the record needs a dictionary.
    PlistPtr array(plist_new_array());
    EXPECT_FALSE(decodeStatePropertyList(toBinary(array.get())).has_value());
}

// ---- compressed files

// The content of a shared JSON fixture as a record, by way of plistlib.
ConsoleState fixtureContent(const char* jsonName) {
    // Has the same path as a ScratchDir held by the calling test, and removes that folder on
    // return. A caller must therefore be done with its own scratch files before calling this.
    ScratchDir dir;
    EXPECT_EQ(python("from-json " + quoted(sharedStates / jsonName) + " " + quoted(dir / "theirs.plist")), 0);
    std::optional<ConsoleState> state = decodeStatePropertyList(readFile(dir / "theirs.plist"));
    EXPECT_TRUE(state.has_value());
    return state.value_or(ConsoleState{});
}

TEST(StateFiles, NromBasicDecodesToItsDocumentedContent) {
    const std::optional<ConsoleState> state = decodeState(readFile(sharedStates / "nrom-basic.watchstate"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, fixtureContent("nrom-basic.json"));
    EXPECT_FALSE(state->name || state->thumbnail || state->romMD5Hash);
    EXPECT_EQ(state->mapperState.uint8s.size(), 8192u);
    EXPECT_TRUE(state->mapperState.ints.empty() && state->mapperState.bools.empty() && state->mapperState.chr.empty());
}

TEST(StateFiles, Mmc1WithOptionalFieldsDecodesToItsDocumentedContent) {
    const std::optional<ConsoleState> state = decodeState(readFile(sharedStates / "mmc1-optional.watchstate"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, fixtureContent("mmc1-optional.json"));
    EXPECT_TRUE(state->name && state->thumbnail && state->romMD5Hash);
    // Both sides of the comparison above come out of our own decoder, so these literal values
    // catch a mistake that would affect both alike.
    EXPECT_EQ(state->slotIndex, 3);
    EXPECT_FALSE(state->isAutoSave);
    EXPECT_EQ(state->apuState.dmc.value, 200);
    EXPECT_EQ(state->apuState.audioBuffer.size(), 735u);
    EXPECT_EQ(state->mapperState.ints.size(), 4u);
    EXPECT_EQ(state->mapperState.bools.size(), 2u);
    EXPECT_EQ(state->mapperState.uint8s.size(), 40969u);
}

TEST(StateFiles, XmlPropertyListInsideDecodesLikeTheBinaryOne) {
    std::optional<ConsoleState> xml = decodeState(readFile(sharedStates / "nrom-xml.watchstate"));
    const std::optional<ConsoleState> binary = decodeState(readFile(sharedStates / "nrom-basic.watchstate"));
    ASSERT_TRUE(xml.has_value() && binary.has_value());
    // XML dates carry whole seconds.
    EXPECT_EQ(std::floor(xml->date.secondsSince2001), std::floor(binary->date.secondsSince2001));
    xml->date = binary->date;
    EXPECT_EQ(*xml, *binary);
}

TEST(StateFiles, BrokenFilesDoNotDecode) {
    for (const char* name : {"missing-slotIndex.watchstate", "wrong-type-cpu-a.watchstate",
                             "out-of-range-cpu-a.watchstate", "missing-frontBuffer.watchstate",
                             "not-lzfse.watchstate"}) {
        const Bytes bytes = readFile(sharedStates / name);
        // An empty buffer would fail to decode as well, so without this check a fixture that could
        // not be read would count as a correct refusal.
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_FALSE(decodeState(bytes).has_value()) << name;
    }
}

// Decoding does not enforce array lengths, so code that uses a decoded state cannot assume a full
// frame buffer.
TEST(StateFiles, ShortFrontBufferIsWellFormed) {
    const std::optional<ConsoleState> state = decodeState(readFile(sharedStates / "short-frontBuffer.watchstate"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->ppuState.frontBuffer.size(), 1000u);
}

TEST(StateFiles, OurFilesDecodeBackToTheSameState) {
    const ConsoleState state = testing::sampleState();
    const std::optional<Bytes> file = encodeState(state);
    ASSERT_TRUE(file.has_value());
    const lzfse::Result<lzfse::Bytes> list = lzfse::decode(*file, maximumStatePropertyListSize);
    ASSERT_TRUE(list.ok());
    // Byte equality shows that the file holds exactly the compressed property list, and that
    // encoding the same state twice gives the same bytes.
    EXPECT_EQ(list.value(), encoded(state));
    const std::optional<ConsoleState> decoded = decodeState(*file);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, state);
}

// Joins a list written by plistlib with compression done by our encoder, a pairing that the shared
// files and our own round trip do not cover.
TEST(StateFiles, PlistlibBinaryCompressedByOurEncoderDecodes) {
    ScratchDir dir;
    ASSERT_EQ(python("from-json " + quoted(sharedStates / "mmc1-optional.json") + " " + quoted(dir / "theirs.plist")), 0);
    const lzfse::Result<lzfse::Bytes> file = lzfse::encode(readFile(dir / "theirs.plist"));
    ASSERT_TRUE(file.ok());
    const std::optional<ConsoleState> state = decodeState(file.value());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, fixtureContent("mmc1-optional.json"));
}

TEST(StateFiles, StreamsDecompressingPastTheCapAreRefused) {
    // One byte above the cap is the smallest size that has to be refused. The encoder itself
    // accepts it, so the refusal comes from decodeState.
    const Bytes huge(maximumStatePropertyListSize + 1, ' ');
    const lzfse::Result<lzfse::Bytes> file = lzfse::encode(huge);
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(decodeState(file.value()).has_value());
}

}  // namespace
}  // namespace kestrel
