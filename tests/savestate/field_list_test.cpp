#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "savestate/live_fields.h"
#include "savestate/state_capture.h"
#include "support/file_bytes.h"
#include "support/saved_values.h"

namespace kestrel {
namespace {

// ---- Every member is on its component's list -------------------------------------------

struct Member {
    std::string name;
    std::size_t offset;
    std::size_t size;
    std::size_t align;
};

// Where each listed member lies inside the object, in list order.
struct LayoutVisitor {
    const unsigned char* base;
    std::vector<Member>& members;

    template <class F>
    void add(const std::string& name, const F& field) {
        const auto* at = reinterpret_cast<const unsigned char*>(&field);
        members.push_back({name, static_cast<std::size_t>(at - base), sizeof(F), alignof(F)});
    }
    template <class F>
    void operator()(const char* key, const F& f) { add(key, f); }
    template <class... F>
    void bits(const char* key, const F&... flags) {
        int bit = 0;
        (add(std::string(key) + "[" + std::to_string(bit++) + "]", flags), ...);
    }
    template <class F>
    void writtenOnly(const char* key, const F& f) { add(key, f); }
    template <class F>
    void unsaved(const char* name, const F& f) { add(name, f); }
    template <class F>
    void part(const char* name, const F& f) { add(name, f); }
    template <class F>
    void constant(const char*, const F&) {}
};

std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Lists every way the members fail to tile the object in declaration order: a member
// listed out of order or twice, or bytes between two listed members (or after the
// last) that alignment does not explain, where an unlisted member must lie. A member
// small enough to sit in the padding before the next one is not seen here; for
// aggregates the member count below sees it.
template <class T>
std::vector<std::string> layoutGaps(const T& object) {
    std::vector<Member> members;
    LayoutVisitor visit{reinterpret_cast<const unsigned char*>(&object), members};
    T::visitFields(visit, object);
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
    std::vector<Member> members;
    LayoutVisitor visit{reinterpret_cast<const unsigned char*>(&object), members};
    T::visitFields(visit, object);
    return members.size();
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
struct ConstantKeys : IgnoringFieldVisitor {
    std::vector<std::string>& keys;
    std::string prefix;

    template <class F>
    void operator()(const char* key, const F& f) {
        if constexpr (HasFieldList<F>) {
            ConstantKeys inner{{}, keys, prefix + key + "."};
            F::visitFields(inner, f);
        }
    }
    template <class F>
    void constant(const char* key, const F&) { keys.push_back(prefix + key); }
};

// Changes every saved value of a live component (a flag is flipped, a number moved by one,
// the first element of an array), leaving what only helps restore or is unsaved.
struct Mutator : IgnoringFieldVisitor {
    template <class F>
    static void change(F& value) {
        if constexpr (std::is_same_v<F, bool>) {
            value = !value;
        } else if constexpr (std::is_arithmetic_v<F>) {
            value = static_cast<F>(value + 1);
        } else if constexpr (std::is_enum_v<F>) {
            value = static_cast<F>(static_cast<std::underlying_type_t<F>>(value) + 1);
        } else if constexpr (HasFieldList<F>) {
            Mutator inner;
            F::visitFields(inner, value);
        } else if constexpr (requires { value.begin(); }) {
            change(*value.begin());
        } else {
            change(*value);
        }
    }
    template <class F>
    void operator()(const char*, F& f) { change(f); }
    template <class... F>
    void bits(const char*, F&... flags) { (change(flags), ...); }
    template <class F>
    void writtenOnly(const char*, F& f) { change(f); }
};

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
    Mutator mutate;
    CPU::visitFields(mutate, cpu);
    PPU::visitFields(mutate, cpu.ppu);
    APU::visitFields(mutate, cpu.apu);
    const ConsoleState after = captureState(*console, true);

    std::vector<std::string> constants;
    ConstantKeys cpuConstants{{}, constants, "cpuState."};
    CPU::visitFields(cpuConstants, cpu);
    ConstantKeys ppuConstants{{}, constants, "ppuState."};
    PPU::visitFields(ppuConstants, cpu.ppu);
    ConstantKeys apuConstants{{}, constants, "apuState."};
    APU::visitFields(apuConstants, cpu.apu);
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

}  // namespace
}  // namespace kestrel
