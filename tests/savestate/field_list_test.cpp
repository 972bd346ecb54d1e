#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "savestate/live_fields.h"
#include "savestate/state_capture.h"
#include "support/field_by_name.h"
#include "support/field_walk.h"
#include "support/file_bytes.h"
#include "support/saved_values.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Every member is on its component's list -------------------------------------------

struct Member {
    std::string name;
    std::size_t offset;
    std::size_t size;
    std::size_t align;
};

using test_support::Entry;

// Where each listed member lies inside the object, in list order.
template <class T>
std::vector<Member> listedLayout(const T& object) {
    const auto* base = reinterpret_cast<const unsigned char*>(&object);
    std::vector<Member> members;
    const auto add = [&](const std::string& name, const auto& field) {
        const auto* at = reinterpret_cast<const unsigned char*>(&field);
        members.push_back({name, static_cast<std::size_t>(at - base), sizeof field, alignof(decltype(field))});
    };
    test_support::forEachEntry(object, [&](auto kind, const char* key, const auto&... fields) {
        constexpr Entry entry = decltype(kind)::value;
        if constexpr (entry == Entry::bits) {
            int bit = 0;
            (add(std::string(key) + "[" + std::to_string(bit++) + "]", fields), ...);
        } else if constexpr (entry != Entry::constant) {
            (add(key, fields), ...);
        }
    });
    return members;
}

std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Lists every way the members fail to tile the object in declaration order: a member
// listed out of order or twice, or bytes between two listed members (or after the
// last) that alignment does not explain, where an unlisted member must lie. A member
// small enough to sit in the padding before the next one is not seen here; for
// aggregates the member count below sees it.
template <class T>
std::vector<std::string> layoutGaps(const T& object) {
    const std::vector<Member> members = listedLayout(object);
    std::vector<std::string> gaps;
    std::size_t end = 0;
    std::string previous = "the start";
    for (const Member& m : members) {
        if (m.offset < end) {
            gaps.push_back(m.name + " is listed out of declaration order or twice");
        } else if (m.offset != alignUp(end, m.align)) {
            gaps.push_back(std::to_string(m.offset - end) + " bytes between " + previous + " and " + m.name);
        }
        end = std::max(end, m.offset + m.size);
        previous = m.name;
    }
    if (alignUp(end, alignof(T)) != sizeof(T))
        gaps.push_back(std::to_string(sizeof(T) - end) + " bytes after " + previous);
    return gaps;
}

// The number of members of an aggregate: the most initialisers it takes.
struct AnyValue {
    template <class U>
    operator U() const;
};

template <class T, class... A>
constexpr std::size_t memberCount() {
    if constexpr (requires { T{A{}..., AnyValue{}}; }) {
        return memberCount<T, A..., AnyValue>();
    } else {
        return sizeof...(A);
    }
}

template <class T>
std::size_t listedMembers(const T& object) {
    return listedLayout(object).size();
}

using test_support::readRom;

class FieldLists : public ::testing::Test {
protected:
    FieldLists() : cartridge_(readRom("demo"), "5bbca3131748e3a89c74212838413a28") {}

    std::unique_ptr<Console> newConsole() const { return std::make_unique<Console>(cartridge_, settings_); }

    Cartridge cartridge_;
    InMemorySettings settings_;
};

TEST_F(FieldLists, EveryMemberOfTheMachineIsListed) {
    const auto console = newConsole();
    const CPU& cpu = console->cpu;
    EXPECT_EQ(layoutGaps(cpu), std::vector<std::string>{}) << "CPU";
    EXPECT_EQ(layoutGaps(cpu.ppu), std::vector<std::string>{}) << "PPU";
    EXPECT_EQ(layoutGaps(cpu.apu), std::vector<std::string>{}) << "APU";
    EXPECT_EQ(layoutGaps(cpu.apu.pulse1), std::vector<std::string>{}) << "pulse";
    EXPECT_EQ(layoutGaps(cpu.apu.triangle), std::vector<std::string>{}) << "triangle";
    EXPECT_EQ(layoutGaps(cpu.apu.noise), std::vector<std::string>{}) << "noise";
    EXPECT_EQ(layoutGaps(cpu.apu.dmc), std::vector<std::string>{}) << "DMC";
}

TEST_F(FieldLists, EveryMemberOfAChannelIsListed) {
    const APU& apu = newConsole()->cpu.apu;
    EXPECT_EQ(listedMembers(apu.pulse1), (memberCount<APU::Pulse>()));
    EXPECT_EQ(listedMembers(apu.triangle), (memberCount<APU::Triangle>()));
    EXPECT_EQ(listedMembers(apu.noise), (memberCount<APU::Noise>()));
    EXPECT_EQ(listedMembers(apu.dmc), (memberCount<APU::DMC>()));
}

// ---- The lists and the records agree -------------------------------------------------------

template <class T>
std::string bytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <class T>
std::string bytesOfRange(const T& values) {
    std::string out;
    for (const auto& v : values) out += bytesOf(v);
    return out;
}

// Every value of a record, by its key path.
struct RecordFlattener {
    std::map<std::string, std::string>& out;
    std::string prefix;

    template <class F>
    void operator()(const char* key, const F& field) {
        const std::string path = prefix + key;
        if constexpr (state_fields::Record<F>) {
            RecordFlattener inner{out, path + "."};
            state_fields::visitRecord(inner, field);
        } else if constexpr (live_fields::IsVector<F>::value) {
            if constexpr (std::is_same_v<F, std::vector<bool>>) {
                out[path] = std::string(field.begin(), field.end());
            } else {
                out[path] = bytesOfRange(field);
            }
        } else {
            static_assert(std::is_arithmetic_v<F>);
            out[path] = bytesOf(field);
        }
    }
};

std::map<std::string, std::string> flatten(const ConsoleState& state) {
    std::map<std::string, std::string> out;
    RecordFlattener visit{out, ""};
    visit("cpuState", state.cpuState);
    visit("ppuState", state.ppuState);
    visit("apuState", state.apuState);
    return out;
}

// Keys of record fields with no member behind them.
template <class T>
void addConstantKeys(const T& component, const std::string& prefix, std::vector<std::string>& keys) {
    test_support::forEachEntry(component, [&](auto kind, const char* key, const auto&... members) {
        constexpr Entry entry = decltype(kind)::value;
        if constexpr (entry == Entry::constant) {
            keys.push_back(prefix + key);
        } else if constexpr (entry == Entry::saved) {
            const auto inner = [&](const auto& member) {
                if constexpr (HasFieldList<std::remove_cvref_t<decltype(member)>>)
                    addConstantKeys(member, prefix + key + ".", keys);
            };
            (inner(members), ...);
        }
    });
}

// Changes every saved value of a live component (a flag is flipped, a number moved by one,
// the first element of an array), leaving what only helps restore or is unsaved.
template <class T>
void mutate(T& component);

template <class F>
void change(F& value) {
    if constexpr (std::is_same_v<F, bool>) {
        value = !value;
    } else if constexpr (std::is_arithmetic_v<F>) {
        value = static_cast<F>(value + 1);
    } else if constexpr (std::is_enum_v<F>) {
        value = static_cast<F>(static_cast<std::underlying_type_t<F>>(value) + 1);
    } else if constexpr (HasFieldList<F>) {
        mutate(value);
    } else if constexpr (requires { value.begin(); }) {
        change(*value.begin());
    } else {
        change(*value);
    }
}

template <class T>
void mutate(T& component) {
    test_support::forEachEntry(component, [](auto kind, const char*, auto&... members) {
        constexpr Entry entry = decltype(kind)::value;
        if constexpr (entry == Entry::saved || entry == Entry::bits || entry == Entry::writtenOnly) {
            (change(members), ...);
        }
    });
}

std::vector<std::string> keysWithSameValue(const std::map<std::string, std::string>& a,
                                           const std::map<std::string, std::string>& b) {
    std::vector<std::string> same;
    for (const auto& [key, value] : a) {
        const auto other = b.find(key);
        if (other != b.end() && other->second == value) same.push_back(key);
    }
    return same;
}

// A change to any listed member reaches the record it is saved in (so no record field
// is left without its member), and comes back from it on restore (so no saved member
// is left without its record field).
TEST_F(FieldLists, EverySavedMemberReachesItsRecordAndComesBack) {
    auto console = newConsole();
    for (int k = 0; k < 40; ++k) console->runFrame(k % 2 == 1);
    for (int k = 0; k < 700; ++k) console->step(true);
    const ConsoleState before = captureState(*console, true);

    CPU& cpu = console->cpu;
    mutate(cpu);
    mutate(cpu.ppu);
    mutate(cpu.apu);
    const ConsoleState after = captureState(*console, true);

    std::vector<std::string> constants;
    addConstantKeys(cpu, "cpuState.", constants);
    addConstantKeys(cpu.ppu, "ppuState.", constants);
    addConstantKeys(cpu.apu, "apuState.", constants);
    EXPECT_EQ(constants, std::vector<std::string>{"ppuState.nmiPrevious"});
    EXPECT_EQ(keysWithSameValue(flatten(before), flatten(after)), constants)
        << "record fields that no listed member is saved in";

    auto restored = newConsole();
    ASSERT_TRUE(restoreState(*restored, after, settings_));
    const CPU& back = restored->cpu;
    EXPECT_EQ(test_support::differingSavedFields(cpu, back), std::vector<std::string>{}) << "CPU";
    EXPECT_EQ(test_support::differingSavedFields(cpu.ppu, back.ppu), std::vector<std::string>{}) << "PPU";
    EXPECT_EQ(test_support::differingSavedFields(cpu.apu, back.apu), std::vector<std::string>{}) << "APU";
    EXPECT_EQ(back.interrupt, Interrupt::none) << "written, never read back";
    EXPECT_EQ(after.cpuState.interrupt, static_cast<std::uint8_t>(cpu.interrupt));
}

// A test reaches a member by its key on the list: the member itself, whichever kind
// of entry names it; names that are no member's, and a wrong type, are refused.
TEST_F(FieldLists, AMemberFoundByNameIsTheMemberItself) {
    using test_support::fieldNamed;
    auto console = newConsole();
    PPU& ppu = console->cpu.ppu;
    ppu.writeRegister(0x2006, 0x21);
    ppu.writeRegister(0x2006, 0x08);
    EXPECT_EQ(fieldNamed<std::uint16_t>(ppu, "v"), 0x2108);
    fieldNamed<std::uint16_t>(ppu, "v") = 0x2345;  // where the next $2007 write lands
    ppu.writeRegister(0x2007, 0x5A);
    EXPECT_EQ(ppu.read(0x2345), 0x5A);
    EXPECT_EQ(fieldNamed<std::uint8_t>(ppu, "register"), 0x5A) << "a key other than the member's name";
    fieldNamed<bool>(ppu, "boardIrq") = true;  // unsaved
    EXPECT_TRUE(ppu.boardIrqRaised());
    EXPECT_EQ(fieldNamed<std::unique_ptr<MapperProtocol>>(ppu, "mapper").get(), &ppu.board()) << "a part";
    const PPU& seen = ppu;
    static_assert(std::is_same_v<decltype(fieldNamed<int>(seen, "cycle")), const int&>);
    EXPECT_EQ(&fieldNamed<int>(seen, "cycle"), &fieldNamed<int>(ppu, "cycle"));

    EXPECT_THROW(fieldNamed<bool>(ppu, "nmiPrevious"), std::logic_error) << "a constant has no member";
    EXPECT_THROW(fieldNamed<bool>(console->cpu, "flags"), std::logic_error) << "a bits key names several";
    EXPECT_THROW(fieldNamed<int>(ppu, "nothing"), std::logic_error);
    EXPECT_THROW(fieldNamed<int>(ppu, "v"), std::logic_error) << "v is 16 bits";
}

// Each bool of a bits entry is a saved member of its own, and copying saved members
// makes two machines alike again.
TEST_F(FieldLists, SavedMembersTellTheBoolsOfABitsEntryApart) {
    auto one = newConsole();
    auto other = newConsole();
    EXPECT_EQ(test_support::differingSavedFields(one->cpu, other->cpu), std::vector<std::string>{});
    other->cpu.z = !other->cpu.z;
    other->cpu.ppu.writeRegister(0x2005, 0x33);
    EXPECT_EQ(test_support::differingSavedFields(one->cpu, other->cpu), std::vector<std::string>{"flags.1"});
    EXPECT_EQ(test_support::differingSavedFields(one->cpu.ppu, other->cpu.ppu),
              (std::vector<std::string>{"register", "t", "w", "x"}));
    test_support::copySavedFields(one->cpu, other->cpu);
    test_support::copySavedFields(one->cpu.ppu, other->cpu.ppu);
    EXPECT_EQ(test_support::differingSavedFields(one->cpu, other->cpu), std::vector<std::string>{});
    EXPECT_EQ(test_support::differingSavedFields(one->cpu.ppu, other->cpu.ppu), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrel
