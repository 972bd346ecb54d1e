/*
 * Checks what writes to the audio registers do to an APU's state, and what a status read returns.
 * The parameterised test applies one write to a prepared APU and compares it with a copy that the
 * table row has edited by hand, so a stray change counts as a failure too. The tests after it
 * chain several writes, because the result depends on order: a length loads only after $4015 has
 * enabled its channel, and a DMC sample starts from whatever $4012 and $4013 held at that moment.
 * Time passes here through explicit frame counter steps, not through CPU cycles.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>

#include "audio/apu.h"
#include "support/saved_values.h"

namespace kestrel {
namespace {

// Filters are off and the rate is the lowest one, so copying this APU carries just a 200-entry
// sample buffer.
APU freshApu() {
    return APU(SampleRate::_12000Hz, false);
}

// One register write and how it changes an otherwise fresh APU; everything else must stay.
struct WriteCase {
    const char* name;
    std::uint16_t address;
    std::uint8_t value;
    // Turns a copy of the state before the write into the state expected after it. A field the
    // function leaves alone is thereby expected to stay unchanged, and an empty function says the
    // address must be ignored.
    std::function<void(APU&)> expect;
};

class RegisterWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RegisterWrite, ChangesExactlyTheDocumentedFields) {
    const WriteCase& c = GetParam();
    APU apu = freshApu();
    apu.triangle.timerPeriod = 0x0634;  // bits the timer-period writes must keep or replace
    apu.pulse1.timerPeriod = 0x2634;
    apu.pulse2.timerPeriod = 0x2634;
    // Length counters load only into enabled channels.
    apu.pulse1.enabled = apu.pulse2.enabled = apu.triangle.enabled = apu.noise.enabled = true;
    // The copy has to be taken after the preparation above and before the write below; otherwise
    // the two sides would differ for reasons that have nothing to do with the register.
    APU expected = apu;
    c.expect(expected);

    apu.writeRegister(c.address, c.value);

    // Comparing against an empty list makes a failure print the fields that differ.
    EXPECT_EQ(test_support::differingSavedFields(apu, expected), std::vector<std::string>{}) << c.name;
    // These values are asserted directly, so the check does not rest on the saved-field comparison
    // covering them.
    EXPECT_EQ(apu.pulse1.channel, 1);
    EXPECT_EQ(apu.pulse2.channel, 2);
    EXPECT_EQ(apu.framePeriod, expected.framePeriod);
}

const WriteCase writeCases[] = {
    {"pulse1 control", 0x4000, 0b1001'0111,
     [](APU& a) {
         // 0b1001'0111 splits into duty 0b10 = 2, a clear halt bit 5, a set constant-volume bit 4
         // and the low nibble 7. The nibble lands in both the envelope period and the constant
         // volume.
         a.pulse1.dutyMode = 2;
         a.pulse1.lengthEnabled = true;
         a.pulse1.envelopeLoop = false;
         a.pulse1.envelopeEnabled = false;
         a.pulse1.envelopePeriod = 7;
         a.pulse1.constantVolume = 7;
     }},
    {"pulse1 control halt+envelope", 0x4000, 0b0110'1010,
     [](APU& a) {
         a.pulse1.dutyMode = 1;
         // Bit 5 has two effects at once: it halts the length counter and makes the envelope loop.
         // Bit 4 is clear here, so the envelope is in use.
         a.pulse1.lengthEnabled = false;
         a.pulse1.envelopeLoop = true;
         a.pulse1.envelopeEnabled = true;
         a.pulse1.envelopePeriod = 10;
         a.pulse1.constantVolume = 10;
     }},
    {"pulse1 sweep", 0x4001, 0b1101'1010,
     [](APU& a) {
         a.pulse1.sweepEnabled = true;
         // The stored period is the three-bit field plus one: 0b101 = 5 gives 6. In the same way a
         // field of 0 gives 1 in the next row, and 7 gives 8 for pulse 2.
         a.pulse1.sweepPeriod = 6;
         a.pulse1.sweepNegate = true;
         a.pulse1.sweepShift = 2;
         a.pulse1.sweepReload = true;
     }},
    {"pulse1 sweep off", 0x4001, 0x00,
     [](APU& a) {
         a.pulse1.sweepPeriod = 1;
         a.pulse1.sweepReload = true;
     }},
    {"pulse1 timer low", 0x4002, 0xAB, [](APU& a) { a.pulse1.timerPeriod = 0x26AB; }},
    {"pulse1 length/timer high", 0x4003, 0b0000'1101,
     [](APU& a) {
         a.pulse1.lengthValue = 254;  // index 1
         // The low three bits, 0b101, replace the whole high byte: 0x2634 becomes 0x0534, so bit
         // 13 of the prepared period goes too. A write to the low register keeps the high byte
         // instead, giving 0x26AB.
         a.pulse1.timerPeriod = 0x0534;
         a.pulse1.envelopeStart = true;
         a.pulse1.dutyValue = 0;
     }},
    {"pulse2 control", 0x4004, 0b1111'0011,
     [](APU& a) {
         a.pulse2.dutyMode = 3;
         a.pulse2.lengthEnabled = false;
         a.pulse2.envelopeLoop = true;
         a.pulse2.envelopeEnabled = false;
         a.pulse2.envelopePeriod = 3;
         a.pulse2.constantVolume = 3;
     }},
    {"pulse2 sweep", 0x4005, 0b0111'0111,
     [](APU& a) {
         a.pulse2.sweepPeriod = 8;
         a.pulse2.sweepShift = 7;
         a.pulse2.sweepReload = true;
     }},
    {"pulse2 timer low", 0x4006, 0x01, [](APU& a) { a.pulse2.timerPeriod = 0x2601; }},
    {"pulse2 length/timer high", 0x4007, 0xFF,
     [](APU& a) {
         // 0xFF selects length index 31, the last table entry, and timer bits 7, which turn 0x2634
         // into 0x0734.
         a.pulse2.lengthValue = 30;
         a.pulse2.timerPeriod = 0x0734;
         a.pulse2.envelopeStart = true;
     }},
    {"triangle control", 0x4008, 0x85,
     [](APU& a) {
         // The triangle's halt flag is bit 7, not bit 5 as on the pulses, and the remaining seven
         // bits are the linear counter period: 0x85 gives halted and 5.
         a.triangle.lengthEnabled = false;
         a.triangle.counterPeriod = 5;
     }},
    {"triangle control counting", 0x4008, 0x7F,
     [](APU& a) {
         a.triangle.lengthEnabled = true;
         a.triangle.counterPeriod = 127;
     }},
    {"$4009 is no register", 0x4009, 0xFF, [](APU&) {}},
    {"triangle timer low", 0x400A, 0xCD, [](APU& a) { a.triangle.timerPeriod = 0x06CD; }},
    {"triangle length/timer high", 0x400B, 0b0001'1010,
     [](APU& a) {
         a.triangle.lengthValue = 2;  // index 3
         a.triangle.timerPeriod = 0x0234;
         // Besides the period, this write loads the running timer value with the new period, which
         // no pulse row expects.
         a.triangle.timerValue = 0x0234;
         a.triangle.counterReload = true;
     }},
    {"noise control", 0x400C, 0b0011'1100,
     [](APU& a) {
         a.noise.lengthEnabled = false;
         a.noise.envelopeLoop = true;
         a.noise.envelopeEnabled = false;
         a.noise.envelopePeriod = 12;
         a.noise.constantVolume = 12;
     }},
    {"$400D is no register", 0x400D, 0xFF, [](APU&) {}},
    {"noise period short mode", 0x400E, 0x8F,
     [](APU& a) {
         a.noise.mode = true;
         // The low nibble picks a period from a table: index 15 gives 4068 here, and index 8 gives
         // 202 in the next row. There bits 4 to 6 of 0x78 are set as well and must have no effect.
         a.noise.timerPeriod = 4068;
     }},
    {"noise period", 0x400E, 0x78, [](APU& a) { a.noise.timerPeriod = 202; }},
    {"noise length", 0x400F, 0xF8,
     [](APU& a) {
         a.noise.lengthValue = 30;
         a.noise.envelopeStart = true;
     }},
    {"dmc control", 0x4010, 0xCF,
     [](APU& a) {
         a.dmc.irq = true;
         a.dmc.loop = true;
         // The rate index is the low nibble, 15 here. The periods count in steps of two CPU
         // cycles, so the usual 54 cycles appear as 27, and the 428 of rate 0 as 214.
         a.dmc.tickPeriod = 27;
     }},
    {"dmc control rate 0", 0x4010, 0x40,
     [](APU& a) {
         a.dmc.loop = true;
         a.dmc.tickPeriod = 214;
     }},
    {"dmc level masked to 7 bits", 0x4011, 0xFF, [](APU& a) { a.dmc.value = 127; }},
    {"dmc level", 0x4011, 0x45, [](APU& a) { a.dmc.value = 0x45; }},
    {"dmc address", 0x4012, 0xFF, [](APU& a) { a.dmc.sampleAddress = 0xFFC0; }},
    {"dmc address low", 0x4012, 0x01, [](APU& a) { a.dmc.sampleAddress = 0xC040; }},
    {"dmc length", 0x4013, 0xFF, [](APU& a) { a.dmc.sampleLength = 0x0FF1; }},
    {"dmc length zero", 0x4013, 0x00, [](APU& a) { a.dmc.sampleLength = 1; }},
    {"$4014 is not the APU's", 0x4014, 0xFF, [](APU&) {}},
    {"$4016 is not the APU's", 0x4016, 0xFF, [](APU&) {}},
    {"$4018 is not the APU's", 0x4018, 0xFF, [](APU&) {}},
};

// GoogleTest finds this overload through the namespace of WriteCase and prints the row's name;
// without it a failure would show the struct as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants the names
// in a suite to be distinct. "$4009 is no register" becomes "_4009_is_no_register", so two rows
// must not differ in punctuation alone.
std::string caseName(const ::testing::TestParamInfo<WriteCase>& info) {
    std::string name;
    // The cast is needed because isalnum is undefined for a negative char.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Apu, RegisterWrite, ::testing::ValuesIn(writeCases), caseName);

TEST(LengthTable, EveryIndexLoadsItsEntryInEachChannel) {
    constexpr std::array<int, 32> table = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                           12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
    for (int index = 0; index < 32; ++index) {
        APU apu = freshApu();
        // Enabling has to come before the length writes, since a disabled channel ignores the
        // length.
        apu.writeRegister(0x4015, 0x0F);
        // Low bits belong to the timer; they must not change the length index.
        const auto value = static_cast<std::uint8_t>(index << 3 | 0x07);
        apu.writeRegister(0x4003, value);
        apu.writeRegister(0x4007, value);
        apu.writeRegister(0x400B, value);
        apu.writeRegister(0x400F, value);
        EXPECT_EQ(apu.pulse1.lengthValue, table[index]) << index;
        EXPECT_EQ(apu.pulse2.lengthValue, table[index]) << index;
        EXPECT_EQ(apu.triangle.lengthValue, table[index]) << index;
        EXPECT_EQ(apu.noise.lengthValue, table[index]) << index;
    }
}

TEST(LengthCounter, HaltBitStopsCountingAndClearingItResumes) {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x0F);
    apu.writeRegister(0x4000, 0x20);  // pulse 1 halted
    apu.writeRegister(0x4004, 0x00);
    apu.writeRegister(0x4008, 0x80);  // triangle halted
    apu.writeRegister(0x400C, 0x00);
    for (std::uint16_t reg : {0x4003, 0x4007, 0x400B, 0x400F}) apu.writeRegister(reg, 0x08);  // length 254
    // Bit 6 turns the frame interrupt off and the clear bit 7 selects the four-step sequence, in
    // which two of the four steps clock the length counters.
    apu.writeRegister(0x4017, 0x40);
    for (int i = 0; i < 8; ++i) apu.stepFrameCounter();  // four half-frame clocks
    EXPECT_EQ(apu.pulse1.lengthValue, 254);
    EXPECT_EQ(apu.pulse2.lengthValue, 250);
    EXPECT_EQ(apu.triangle.lengthValue, 254);
    EXPECT_EQ(apu.noise.lengthValue, 250);

    apu.writeRegister(0x4000, 0x00);
    apu.writeRegister(0x4008, 0x00);
    // Four more steps hold two half-frame clocks, so both counters go on from 254 to 252; lifting
    // the halt does not reload them.
    for (int i = 0; i < 4; ++i) apu.stepFrameCounter();
    EXPECT_EQ(apu.pulse1.lengthValue, 252);
    EXPECT_EQ(apu.triangle.lengthValue, 252);
}

TEST(LengthCounter, StopsAtZero) {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x01);
    apu.writeRegister(0x4000, 0x00);  // a new APU starts with every counter halted
    apu.writeRegister(0x4003, 0x18);  // length 2
    apu.writeRegister(0x4017, 0x40);
    // Forty steps give twenty clocks for a length of 2, so a counter that wrapped below zero would
    // show up here.
    for (int i = 0; i < 40; ++i) apu.stepFrameCounter();
    EXPECT_EQ(apu.pulse1.lengthValue, 0);
    EXPECT_EQ(apu.readStatus() & 0x01, 0);
}

TEST(Status, ReportsEachRunningCounterAndRemainingDmcBytes) {
    struct Case {
        std::uint16_t lengthRegister;
        std::uint8_t bit;
    };
    for (const Case c : {Case{0x4003, 0x01}, Case{0x4007, 0x02}, Case{0x400B, 0x04}, Case{0x400F, 0x08}}) {
        APU apu = freshApu();
        EXPECT_EQ(apu.readStatus(), 0);
        apu.writeRegister(0x4015, c.bit);
        // Index 0 loads a length of 10, so a zero value written here still starts the counter.
        apu.writeRegister(c.lengthRegister, 0x00);
        EXPECT_EQ(apu.readStatus(), c.bit) << std::hex << c.lengthRegister;
    }
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x10);
    EXPECT_EQ(apu.readStatus(), 0x00) << "the sample length is 0 until $4013 is written";
    apu.writeRegister(0x4015, 0x00);
    apu.writeRegister(0x4013, 0x00);
    apu.writeRegister(0x4015, 0x10);  // DMC sample of length 1 starts
    EXPECT_EQ(apu.readStatus(), 0x10);
}

TEST(Status, ReadShowsTheFrameInterruptOnceAndAcknowledgesIt) {
    APU apu = freshApu();
    apu.writeRegister(0x4017, 0x00);
    apu.advanceFrameCounter(4);
    // This first enable lets the length writes below load. It starts no DMC bytes, because the
    // sample length is still 0; the second $4015 write does that once $4013 has set 0x10 × 16 + 1
    // = 257.
    apu.writeRegister(0x4015, 0x1F);
    for (std::uint16_t reg : {0x4003, 0x4007, 0x400B, 0x400F}) apu.writeRegister(reg, 0x08);
    apu.writeRegister(0x4013, 0x10);
    apu.writeRegister(0x4015, 0x1F);
    EXPECT_FALSE(apu.stepFrameCounter());
    EXPECT_FALSE(apu.stepFrameCounter());
    EXPECT_FALSE(apu.stepFrameCounter());
    EXPECT_TRUE(apu.stepFrameCounter()) << "the fourth step sets the flag";
    EXPECT_TRUE(apu.irqLine());
    const APU before = apu;
    // 0x40 is the frame interrupt flag and 0x1F the four counters plus the DMC. The read returns
    // the flag and clears it, so the second read gives 0x1F.
    EXPECT_EQ(apu.readStatus(), 0x5F);
    EXPECT_FALSE(apu.irqLine());
    EXPECT_EQ(apu.readStatus(), 0x1F);
    // The copy was taken with the interrupt raised, yet no difference is reported: the flag is not
    // among the saved fields.
    EXPECT_EQ(test_support::differingSavedFields(apu, before), std::vector<std::string>{}) << "nothing saved changes";
}

TEST(Status, LengthIsNotLoadedWhileTheChannelIsDisabled) {
    for (std::uint16_t reg : {0x4003, 0x4007, 0x400B, 0x400F}) {
        APU apu = freshApu();
        apu.writeRegister(reg, 0x08);
        EXPECT_EQ(apu.readStatus() & 0x0F, 0) << std::hex << reg;
        apu.writeRegister(0x4015, 0x0F);
        EXPECT_EQ(apu.readStatus() & 0x0F, 0) << "enabling loads nothing";
        apu.writeRegister(reg, 0x08);
        // The registers lie four apart, so the distance from $4003 gives the status bit: $400B is
        // 8 away, 8 / 4 = 2, and the bit is 0x04.
        EXPECT_EQ(apu.readStatus() & 0x0F, 1 << ((reg - 0x4003) / 4));
    }
}

TEST(StatusWrite, ClearedBitsZeroTheirLengthCountersOnly) {
    APU apu = freshApu();
    apu.writeRegister(0x4015, 0x0F);
    for (std::uint16_t reg : {0x4003, 0x4007, 0x400B, 0x400F}) apu.writeRegister(reg, 0x08);
    // Pulse 1 and the triangle stay enabled and must keep their 254, while the zero bits silence
    // pulse 2 and the noise at once.
    apu.writeRegister(0x4015, 0b0000'0101);
    EXPECT_TRUE(apu.pulse1.enabled);
    EXPECT_FALSE(apu.pulse2.enabled);
    EXPECT_TRUE(apu.triangle.enabled);
    EXPECT_FALSE(apu.noise.enabled);
    EXPECT_FALSE(apu.dmc.enabled);
    EXPECT_EQ(apu.pulse1.lengthValue, 254);
    EXPECT_EQ(apu.pulse2.lengthValue, 0);
    EXPECT_EQ(apu.triangle.lengthValue, 254);
    EXPECT_EQ(apu.noise.lengthValue, 0);
    EXPECT_EQ(apu.readStatus(), 0b0000'0101);
}

TEST(StatusWrite, DmcStartsRestartsOnlyWhenIdleAndStops) {
    APU apu = freshApu();
    apu.writeRegister(0x4012, 0x10);  // $C400
    apu.writeRegister(0x4013, 0x02);  // 33 bytes
    apu.writeRegister(0x4015, 0x10);
    // The address is $C000 + 0x10 × 64 = $C400, and the length is 2 × 16 + 1 = 33.
    EXPECT_EQ(apu.dmc.currentAddress, 0xC400);
    EXPECT_EQ(apu.dmc.currentLength, 33);

    // Bytes remain: a second enable leaves the reader where it is.
    apu.dmc.currentAddress = 0xC40A;
    // This stands for a reader ten bytes into the sample: $C400 + 10 = $C40A, with 33 − 10 = 23
    // left.
    apu.dmc.currentLength = 23;
    // Changes just the sample register, not the running reader; the new $C800 is taken up at the
    // restart at the end of this test.
    apu.writeRegister(0x4012, 0x20);
    apu.writeRegister(0x4015, 0x10);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC40A);
    EXPECT_EQ(apu.dmc.currentLength, 23);

    // Disabling drops the remaining bytes but keeps the address.
    apu.writeRegister(0x4015, 0x00);
    EXPECT_EQ(apu.dmc.currentLength, 0);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC40A);
    EXPECT_EQ(apu.readStatus() & 0x10, 0);

    // Idle again: enabling restarts from the sample registers.
    apu.writeRegister(0x4015, 0x10);
    EXPECT_EQ(apu.dmc.currentAddress, 0xC800);
    EXPECT_EQ(apu.dmc.currentLength, 33);
}

}  // namespace
}  // namespace kestrel
