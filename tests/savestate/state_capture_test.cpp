/*
 * Exercises capture and restore of a console's state: a machine is run to some point, recorded
 * with captureState, perhaps passed through encodeState and decodeState, and written back with
 * restoreState. Success is mostly judged by comparing records taken before and after, and by
 * running two machines on for the same frames and comparing their pictures. Other tests alter
 * single fields of a good record to show what restore rebuilds, folds, clamps or refuses. A
 * refused record must leave the console as it was, and the last test repeats the round trip for a
 * directory of board images.
 */
#include "savestate/state_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "savestate/live_fields.h"
#include "savestate/state_codec.h"
#include "support/file_bytes.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test_support::readFile;
using test_support::readRom;

// GoogleTest builds a new fixture for each test, so no cartridge or settings change carries over
// from one test to the next.
class Machine : public ::testing::Test {
protected:
    // The second argument comes back as the console's fileName, which a capture records as md5.
    Machine() : cartridge_(readRom("demo"), "5bbca3131748e3a89c74212838413a28") {}

    // Consoles made here share one cartridge image and one settings object, so two of them in a
    // test differ only by how they were run or restored.
    std::unique_ptr<Console> newConsole() const { return std::make_unique<Console>(cartridge_, settings_); }

    // The alternation starts again with runFrame(false) at each call, so runFrames(3) twice is not
    // runFrames(6). Machines that are to be compared must therefore be run with the same split of
    // counts.
    static void runFrames(Console& console, int count) {
        // The engine's pattern: one frame skipped, one drawn.
        for (int k = 0; k < count; ++k) console.runFrame(k % 2 == 1);
    }

    // A capture to compare machines by: everything but the moment of capture.
    static ConsoleState snapshot(Console& console) {
        // The flag is the same for every snapshot, so isAutoSave cannot make two of them differ.
        ConsoleState state = captureState(console, true);
        state.date = Date{};
        return state;
    }

    Cartridge cartridge_;
    InMemorySettings settings_;
};

TEST_F(Machine, CaptureRecordsTheRunningMachine) {
    auto console = newConsole();
    runFrames(*console, 41);
    // Set after the last frame and directly before the capture, so no instruction runs in between
    // that could take the interrupt.
    console->cpu.interrupt = Interrupt::irq;
    const ConsoleState state = captureState(*console, false);

    EXPECT_FALSE(state.isAutoSave);
    EXPECT_EQ(state.md5, console->fileName);
    // The capture reads the clock itself, a little before this line does, so the times are
    // compared with a minute's tolerance.
    EXPECT_NEAR(state.date.secondsSince2001, Date::now().secondsSince2001, 60.0);
    // All three optional fields must be empty; one that is set makes the whole condition true.
    EXPECT_FALSE(state.name || state.thumbnail || state.romMD5Hash);
    EXPECT_EQ(state.slotIndex, 0);
    // The record holds the interrupt as a number, and irq is written as 2.
    EXPECT_EQ(state.cpuState.interrupt, 2);
    EXPECT_EQ(state.cpuState.flags, console->cpu.flags());
    EXPECT_EQ(state.cpuState.pc, console->cpu.pc);
    EXPECT_EQ(state.cpuState.cycles, console->cpu.cycles);
    EXPECT_EQ(state.ppuState.frame, console->cpu.ppu.frameCount());
    // No PPU member stands behind this field; the record gets a constant.
    EXPECT_FALSE(state.ppuState.nmiPrevious);
    // Copied into a vector so that the comparison covers the length as well as the pixels.
    EXPECT_EQ(state.ppuState.frontBuffer, std::vector<std::uint32_t>(console->frontBuffer().begin(),
                                                                     console->frontBuffer().end()));
    EXPECT_EQ(state.apuState.framePeriod, console->cpu.apu.framePeriod);
    EXPECT_EQ(state.mapperState, console->cpu.ppu.board().mapperState());
}

TEST_F(Machine, CaptureThenRestoreGivesBackTheSameMachine) {
    auto console = newConsole();
    runFrames(*console, 37);
    while (console->cpu.ppu.currentScanline() < 200) console->step(true);  // inside the picture, below the sky
    const ConsoleState saved = snapshot(*console);
    // Kept to show that restore loads the board already in place instead of putting a new one
    // there, which would leave pointers to the old board dangling.
    const MapperProtocol* board = &console->cpu.ppu.board();

    runFrames(*console, 9);
    console->setButton(ControllerButton::buttonRight, true);
    // Without a real difference at this point, the equality after the restore would prove nothing.
    ASSERT_NE(snapshot(*console), saved);

    ASSERT_TRUE(restoreState(*console, saved, settings_));
    EXPECT_EQ(&console->cpu.ppu.board(), board);
    EXPECT_EQ(snapshot(*console), saved);
    // The button was pressed after the capture, and restore must let go of it.
    EXPECT_FALSE(console->cpu.controllers[0].buttons[static_cast<int>(ControllerButton::buttonRight)]);
}

// A state written after frame N, read back into another console and run for M
// frames, shows what running N + M frames without a stop shows.
TEST_F(Machine, LoadedStateRunsOnExactlyLikeTheUninterruptedMachine) {
    constexpr int n = 60;
    constexpr int m = 45;
    auto straight = newConsole();
    runFrames(*straight, n);
    // Going through the encoded file, not just the record in memory, makes a field lost by the
    // codec show up as a difference later on.
    const std::optional<Bytes> file = encodeState(captureState(*straight, true));
    ASSERT_TRUE(file.has_value());
    runFrames(*straight, m);

    auto resumed = newConsole();
    // Gives the second console a history of its own, so that whatever the restore fails to
    // overwrite can disturb the comparison.
    runFrames(*resumed, 7);
    const std::optional<ConsoleState> loaded = decodeState(*file);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(restoreState(*resumed, *loaded, settings_));
    // Both machines run these 45 frames as one call, so they skip and draw the same ones.
    runFrames(*resumed, m);

    EXPECT_EQ(resumed->frontBuffer(), straight->frontBuffer());
    EXPECT_EQ(snapshot(*resumed), snapshot(*straight));
}

// Mid-frame the PPU may hold dots it has not run yet; a capture there still
// describes the machine exactly.
TEST_F(Machine, AStateCapturedMidFrameRunsOnLikeTheOriginal) {
    auto original = newConsole();
    runFrames(*original, 30);
    for (int k = 0; k < 500; ++k) original->step(true);
    const ConsoleState saved = captureState(*original, true);

    auto copy = newConsole();
    ASSERT_TRUE(restoreState(*copy, saved, settings_));
    // The original goes on from the middle of its frame and the copy from the restored middle, so
    // both have the same rest of a frame to finish first.
    runFrames(*original, 5);
    runFrames(*copy, 5);
    EXPECT_EQ(copy->frontBuffer(), original->frontBuffer());
    EXPECT_EQ(snapshot(*copy), snapshot(*original));
}

TEST_F(Machine, RestoreShowsTheSavedPictureUntilTheNextFrame) {
    auto console = newConsole();
    runFrames(*console, 20);
    ConsoleState state = snapshot(*console);
    for (std::size_t k = 0; k < state.ppuState.frontBuffer.size(); ++k) {
        // Each pixel gets a value of its own, for example 0xFF00012C at index 300, so shifted or
        // swapped pixels are noticed as well as missing ones.
        state.ppuState.frontBuffer[k] = 0xFF000000u | static_cast<std::uint32_t>(k);
    }
    ASSERT_TRUE(restoreState(*console, state, settings_));
    // This form of std::equal takes its length from the console's buffer alone. That is enough
    // because restore refuses a front buffer of another length.
    EXPECT_TRUE(std::equal(console->frontBuffer().begin(), console->frontBuffer().end(),
                           state.ppuState.frontBuffer.begin()));
    // The picture being drawn is not taken from the state: it starts out as zeros.
    EXPECT_TRUE(std::all_of(console->cpu.ppu.pictureInProgress().begin(), console->cpu.ppu.pictureInProgress().end(),
                            [](std::uint32_t pixel) { return pixel == 0; }));
}

TEST_F(Machine, RestoreRebuildsWhatIsNotSaved) {
    auto console = newConsole();
    runFrames(*console, 12);
    ConsoleState state = snapshot(*console);
    // A pending interrupt in the record must not come back; the check below expects none.
    state.cpuState.interrupt = 1;
    // 0x24 is binary 0010 0100, so only bits 2 and 5 are set. They come back as i and u, with the
    // other six flags clear.
    state.cpuState.flags = 0x24;
    // Out of range on purpose: 200 is clamped to 127, whereas masking to seven bits would give 72.
    state.apuState.dmc.value = 200;
    // From here the live console is given leftovers that the record does not describe, so the
    // resets checked below cannot pass by chance.
    console->cpu.isHalted = true;
    console->cpu.interrupt = Interrupt::nmi;
    console->cpu.controllers[0].strobe = 1;
    console->cpu.controllers[1].index = 5;

    ASSERT_TRUE(restoreState(*console, state, settings_));
    const CPU& cpu = console->cpu;
    EXPECT_EQ(cpu.interrupt, Interrupt::none);
    EXPECT_FALSE(cpu.isHalted);
    EXPECT_TRUE(cpu.i && cpu.u);
    EXPECT_FALSE(cpu.c || cpu.z || cpu.d || cpu.b || cpu.v || cpu.n);
    EXPECT_EQ(cpu.apu.dmc.value, 127);
    // The two pulse channels must still know which one they are after the restore, since they are
    // otherwise the same type.
    EXPECT_EQ(cpu.apu.pulse1.channel, 1);
    EXPECT_EQ(cpu.apu.pulse2.channel, 2);
    for (const Controller& joypad : cpu.controllers) {
        EXPECT_EQ(joypad.strobe, 0);
        EXPECT_EQ(joypad.index, 0);
        EXPECT_EQ(joypad.buttons, (std::array<bool, 8>{}));
    }
}

TEST_F(Machine, RestoreKeepsSampleRateFilterChoiceAndSteppingMode) {
    struct Case {
        SampleRate rate;
        bool filters;
        bool audioTiming;
    };
    // The two cases hold opposite values for both switches, so whatever the defaults are, each
    // switch is tested once against its default.
    for (const Case c : {Case{SampleRate::_12000Hz, false, false}, Case{SampleRate::_44100Hz, true, true}}) {
        auto console = newConsole();
        runFrames(*console, 5);
        ConsoleState state = snapshot(*console);
        // Replaced after the snapshot, so the record comes from a differently built APU and the
        // values checked below can only be the live console's.
        console->cpu.apu = APU(c.rate, c.filters);
        console->cpu.emulatesAudioTiming = c.audioTiming;
        ASSERT_TRUE(restoreState(*console, state, settings_));
        EXPECT_EQ(console->cpu.apu.sampleRate, c.rate);
        // With filtering on the chain has three filters, with it off none.
        EXPECT_EQ(console->cpu.apu.filterChain.filters.size(), c.filters ? 3u : 0u);
        EXPECT_EQ(console->cpu.emulatesAudioTiming, c.audioTiming);
    }
}

TEST_F(Machine, AudioBufferIsKeptOnlyAtTheSameSampleRate) {
    auto console = newConsole();
    ConsoleState state = snapshot(*console);
    // 200 samples is the length this console's own buffer has, so contents and index are both
    // taken over.
    state.apuState.audioBuffer.assign(200, 0.5f);
    state.apuState.audioBufferIndex = 17;
    ASSERT_TRUE(restoreState(*console, state, settings_));
    EXPECT_EQ(console->cpu.apu.audioBuffer, state.apuState.audioBuffer);
    EXPECT_EQ(console->cpu.apu.audioBufferIndex, 17);

    // 735 is the length for another rate (44100 / 60 = 735, as 12000 / 60 = 200). The state is
    // still accepted, but its audio is dropped.
    state.apuState.audioBuffer.assign(735, 0.5f);
    state.apuState.audioBufferIndex = 700;
    ASSERT_TRUE(restoreState(*console, state, settings_));
    // The previous restore left 0.5 in the buffer and 17 in the index, so the zeros show that both
    // were reset and not merely left alone.
    EXPECT_EQ(console->cpu.apu.audioBuffer, std::vector<float>(200, 0.0f));
    EXPECT_EQ(console->cpu.apu.audioBufferIndex, 0);
}

// The phone writes an index at the buffer's end, or 0 with an empty buffer: both are its start.
TEST_F(Machine, AudioBufferIndexAtTheEndIsFoldedToTheStart) {
    auto console = newConsole();
    runFrames(*console, 2);
    const ConsoleState good = snapshot(*console);
    // One record to restore: the length and index written into it, and the buffer the console
    // should have afterwards. The index should be 0 in every case.
    struct Case {
        const char* name;
        std::size_t length;
        std::uint32_t index;
        std::vector<float> restoredBuffer;
    };
    // Only the first buffer has the console's length and keeps its samples; the other two are
    // replaced by 200 zeros.
    const std::vector<Case> cases = {
        {"index == length", 200, 200, std::vector<float>(200, 0.25f)},
        {"empty buffer, index 0", 0, 0, std::vector<float>(200, 0.0f)},
        {"other rate, index == its length", 735, 735, std::vector<float>(200, 0.0f)},
    };
    for (const Case& c : cases) {
        ConsoleState state = good;
        state.apuState.audioBuffer.assign(c.length, 0.25f);
        state.apuState.audioBufferIndex = c.index;
        // A value that is neither 0 nor any index in the table, so the 0 expected below must have
        // been written by the restore.
        console->cpu.apu.audioBufferIndex = 99;
        ASSERT_TRUE(restoreState(*console, state, settings_)) << c.name;
        EXPECT_EQ(console->cpu.apu.audioBufferIndex, 0) << c.name;
        EXPECT_EQ(console->cpu.apu.audioBuffer, c.restoredBuffer) << c.name;
        // Shows that the rest of the state was taken over as well, not only the audio part.
        EXPECT_EQ(console->cpu.pc, good.cpuState.pc) << c.name;
    }
}

TEST_F(Machine, BoardIsHandedTheSavedRecord) {
    auto console = newConsole();
    ConsoleState state = snapshot(*console);
    // Every byte is the same, so the read at 0x6123 does not depend on where in the record that
    // address lies.
    state.mapperState.uint8s.assign(8192, 0x5A);
    ASSERT_TRUE(restoreState(*console, state, settings_));
    EXPECT_EQ(console->cpu.read(0x6123), 0x5A);
    // NROM refuses a short record and keeps its RAM.
    state.mapperState.uint8s.assign(100, 0x11);
    // The board's refusal does not fail the restore as a whole: the call returns true, and the
    // read still gives 0x5A instead of 0x11.
    ASSERT_TRUE(restoreState(*console, state, settings_));
    EXPECT_EQ(console->cpu.read(0x6123), 0x5A);
}

TEST_F(Machine, StatesWithWrongArrayLengthsAreRefusedAndChangeNothing) {
    using Mutation = void (*)(ConsoleState&);
    // Each entry spoils one thing in a good record, some arrays by shortening and some by
    // lengthening. Index 201 is the first one refused for 200 samples, since 200 itself is folded
    // to 0; with an empty buffer 1 is already too far.
    const std::vector<std::pair<const char*, Mutation>> cases = {
        {"ram", [](ConsoleState& s) { s.cpuState.ram.pop_back(); }},
        {"paletteData", [](ConsoleState& s) { s.ppuState.paletteData.push_back(0); }},
        {"nameTableData", [](ConsoleState& s) { s.ppuState.nameTableData.resize(1024); }},
        {"oamData", [](ConsoleState& s) { s.ppuState.oamData.clear(); }},
        {"spritePatterns", [](ConsoleState& s) { s.ppuState.spritePatterns.resize(9); }},
        {"spritePositions", [](ConsoleState& s) { s.ppuState.spritePositions.resize(7); }},
        {"spritePriorities", [](ConsoleState& s) { s.ppuState.spritePriorities.resize(0); }},
        {"spriteIndexes", [](ConsoleState& s) { s.ppuState.spriteIndexes.resize(64); }},
        {"frontBuffer", [](ConsoleState& s) { s.ppuState.frontBuffer.resize(57343); }},
        {"audioBufferIndex", [](ConsoleState& s) { s.apuState.audioBufferIndex = 201; }},
        {"audioBufferIndex, empty buffer",
         [](ConsoleState& s) {
             s.apuState.audioBuffer.clear();
             s.apuState.audioBufferIndex = 1;
         }},
    };
    auto console = newConsole();
    runFrames(*console, 15);
    const ConsoleState good = snapshot(*console);
    // The console is moved away from the good state, with a button held, so that a restore that
    // wrote some fields before refusing would be seen.
    console->setButton(ControllerButton::buttonA, true);
    console->cpu.interrupt = Interrupt::nmi;
    runFrames(*console, 3);
    const ConsoleState before = snapshot(*console);
    for (const auto& [name, mutate] : cases) {
        // Copied anew each time, so a record carries only its own fault.
        ConsoleState bad = good;
        mutate(bad);
        EXPECT_FALSE(restoreState(*console, bad, settings_)) << name;
        EXPECT_EQ(snapshot(*console), before) << name;
        // A successful restore releases the buttons, so one still held shows that the refusal came
        // before that step.
        EXPECT_TRUE(console->cpu.controllers[0].buttons[static_cast<int>(ControllerButton::buttonA)]) << name;
    }
}

// Lengthens the record array at `target` in the records' own key order and names it
// in `path`; `path` stays empty when there are fewer arrays.
struct LengthenNthArray {
    // Counted from 0 across all the records visited with the same object.
    int target;
    std::string prefix{};
    // Arrays met so far; it keeps counting through nested records and from one top-level call to
    // the next.
    int seen = 0;
    std::string path{};

    // Records are entered by passing this same visitor on, which keeps the count and path in one
    // place; fields that are neither record nor vector are passed over uncounted.
    template <class F>
    void operator()(const char* key, F& field) {
        if constexpr (state_fields::Record<F>) {
            // The prefix is put back after the nested record, so the next sibling's path does not
            // start with this record's key.
            const std::string outer = prefix;
            prefix += std::string(key) + ".";
            state_fields::visitRecord(*this, field);
            prefix = outer;
        } else if constexpr (live_fields::IsVector<F>::value) {
            // The count is compared before it goes up: with target 2, the arrays seen as 0 and 1
            // are left alone and the third is lengthened.
            if (seen++ == target) {
                field.emplace_back();
                path = prefix + key;
            }
        }
    }
};

// Every array of the machine's records, found through the records' key lists so that
// a new one is covered too: only the audio buffer may have another length. (The
// board's record goes to the board, which judges it.)
TEST_F(Machine, EveryRecordArrayButTheAudioBufferMustHaveTheMachinesLength) {
    auto console = newConsole();
    runFrames(*console, 3);
    const ConsoleState good = snapshot(*console);
    std::vector<std::string> accepted;
    int arrays = 0;
    // Goes on until a target lies past the last array. The break skips the increment, so `arrays`
    // ends as the number of arrays found.
    for (;; ++arrays) {
        ConsoleState state = good;
        LengthenNthArray visit{arrays};
        visit("cpuState", state.cpuState);
        visit("apuState", state.apuState);
        visit("ppuState", state.ppuState);
        if (visit.path.empty()) break;
        if (restoreState(*console, state, settings_)) accepted.push_back(visit.path);
    }
    // Guards against a visitor that finds too few arrays, which would end the loop early with
    // little tested.
    EXPECT_GE(arrays, 10);  // the nine of fixed length and the audio buffer
    // One more sample cannot push the audio index out of range, so that record is accepted.
    EXPECT_EQ(accepted, std::vector<std::string>{"apuState.audioBuffer"});
}

TEST_F(Machine, SharedFixturesRestoreAsDocumented) {
    const fs::path dir = fs::path(KESTREL_SHARED_DIR) / "savestates";
    auto console = newConsole();
    runFrames(*console, 4);
    const ConsoleState before = snapshot(*console);

    const std::optional<ConsoleState> shortBuffer = decodeState(readFile(dir / "short-frontBuffer.watchstate"));
    ASSERT_TRUE(shortBuffer.has_value());
    // The file decodes without complaint; it is restore that compares array lengths with the
    // machine's.
    EXPECT_FALSE(restoreState(*console, *shortBuffer, settings_));
    EXPECT_EQ(snapshot(*console), before);

    const std::optional<ConsoleState> mmc1 = decodeState(readFile(dir / "mmc1-optional.watchstate"));
    ASSERT_TRUE(mmc1.has_value());
    ASSERT_TRUE(restoreState(*console, *mmc1, settings_));
    EXPECT_EQ(console->cpu.apu.dmc.value, 127);
    EXPECT_EQ(console->cpu.apu.audioBuffer, std::vector<float>(200, 0.0f));
    EXPECT_EQ(console->cpu.pc, mmc1->cpuState.pc);
    EXPECT_EQ(console->cpu.interrupt, Interrupt::none);
    // The console keeps the name of its own cartridge after taking over the state.
    EXPECT_EQ(console->fileName, "5bbca3131748e3a89c74212838413a28");
}

// Every board family: a state saved, read back into a fresh console of the same
// cartridge, gives the same machine, and both run on alike.
TEST(EveryBoard, SavedStateRestoresIntoAFreshConsoleAndRunsOnAlike) {
    const fs::path images = KESTREL_BOARD_IMAGES;
    int boards = 0;
    for (const auto& entry : fs::directory_iterator(images)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("mapper_")) continue;
        ++boards;
        const Cartridge cartridge(readFile(entry.path()), name);
        // An ASSERT ends the whole test at the first board that fails it, while the EXPECTs below
        // let the remaining boards be tried.
        ASSERT_TRUE(cartridge.isValid()) << name;
        InMemorySettings settings;
        Console original(cartridge, settings);
        for (int k = 0; k < 20; ++k) original.runFrame(k % 2 == 1);
        // Written before the original's interrupt and halt are cleared, so the file may still hold
        // a pending interrupt that restore has to ignore.
        const std::optional<Bytes> file = encodeState(captureState(original, true));
        ASSERT_TRUE(file.has_value()) << name;
        // What a restore does not bring back, the original gives up too.
        original.cpu.interrupt = Interrupt::none;
        original.cpu.isHalted = false;

        Console restored(cartridge, settings);
        // Makes the receiving console differ from a newly built one before the state is loaded.
        for (int k = 0; k < 3; ++k) restored.runFrame(true);
        const std::optional<ConsoleState> state = decodeState(*file);
        ASSERT_TRUE(state.has_value()) << name;
        ASSERT_TRUE(restoreState(restored, *state, settings)) << name;

        // Drops the capture time and the interrupt, which is written to the record but not read
        // back from it.
        auto without = [](ConsoleState s) {
            s.date = Date{};
            s.cpuState.interrupt = 0;
            return s;
        };
        // Compared at once and again after 20 frames: the first finds recorded fields that were
        // not restored, the second finds differences outside the record that only running brings
        // out.
        EXPECT_EQ(without(captureState(restored, true)), without(captureState(original, true))) << name;
        for (int k = 0; k < 20; ++k) {
            original.runFrame(k % 2 == 1);
            restored.runFrame(k % 2 == 1);
        }
        EXPECT_EQ(without(captureState(restored, true)), without(captureState(original, true))) << name;
        EXPECT_EQ(restored.frontBuffer(), original.frontBuffer()) << name;
    }
    // Without a minimum, an empty or wrongly named image directory would let the test pass with no
    // board tried.
    EXPECT_GE(boards, 20);
}

}  // namespace
}  // namespace kestrel
