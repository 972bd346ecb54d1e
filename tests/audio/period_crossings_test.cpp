/*
 * Checks PeriodCrossings, which counts how many period boundaries a span of cycles crosses,
 * against quotients computed afresh with std::floor. The object keeps a stretch between calls, so
 * the tests reuse one instance over long walks, jumps and backward spans, where a stale stretch
 * would give a wrong count. Starting points near 2^52 and 2^60 bring in the rounding of large
 * cycle numbers to double.
 */
#include "audio/period_crossings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "audio/sample_rate.h"

namespace kestrel {
namespace {

// Counts the multiples of period in (from, to]. With period 100, 950 to 1001 gives 10 - 9 = 1. A
// backward span gives 0 instead of a negative difference turned into a huge unsigned number.
std::uint64_t plainCount(double period, std::uint64_t from, std::uint64_t to) {
    const double a = std::floor(static_cast<double>(from) / period);
    const double b = std::floor(static_cast<double>(to) / period);
    return b > a ? static_cast<std::uint64_t>(b - a) : 0;
}

TEST(PeriodCrossings, MatchesThePlainQuotientsForEveryPeriodInUse) {
    std::vector<double> periods = {7457.3875};
    for (SampleRate rate : allSampleRates) periods.push_back(cyclesPerSample(rate));
    std::mt19937_64 random(99);
    for (double period : periods) {
        // Starting points where the quotient is exact, where doubles are still dense, and
        // where they are so coarse that one quotient value spans many cycles.
        for (std::uint64_t start :
             {std::uint64_t{0}, std::uint64_t{123456789}, std::uint64_t{1} << 52, (std::uint64_t{1} << 60) + 17}) {
            PeriodCrossings crossings(period);
            std::uint64_t cycle = start;
            // Steps of 0 cover empty spans, and each span starts where the last ended, as a
            // running counter would.
            std::uniform_int_distribution<std::uint64_t> step(0, 300);
            for (int i = 0; i < 100000; ++i) {
                const std::uint64_t next = cycle + step(random);
                ASSERT_EQ(crossings.count(cycle, next), plainCount(period, cycle, next))
                    << period << " " << cycle << " -> " << next;
                cycle = next;
            }
        }
    }
}

TEST(PeriodCrossings, SingleCycleStepsHitEveryBoundary) {
    PeriodCrossings crossings(40.584421768707483);
    std::uint64_t total = 0;
    // The differences of neighbouring quotients telescope, so the sum must equal one count over
    // the whole range. A boundary missed or counted twice shows up in the total.
    for (std::uint64_t c = 0; c < 1789773; ++c) total += crossings.count(c, c + 1);
    EXPECT_EQ(total, plainCount(40.584421768707483, 0, 1789773));
}

TEST(PeriodCrossings, EndIsTheFirstCycleWithAnotherQuotient) {
    const double period = 7457.3875;
    const auto quotient = [&](std::uint64_t c) { return std::floor(static_cast<double>(c) / period); };
    PeriodCrossings crossings(period);
    std::mt19937_64 random(7);
    for (std::uint64_t start :
         {std::uint64_t{0}, std::uint64_t{7457}, std::uint64_t{1} << 52, (std::uint64_t{1} << 60) + 17}) {
        std::uint64_t cycle = start;
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t end = crossings.end(cycle);
            ASSERT_GT(end, cycle);
            EXPECT_GT(quotient(end), quotient(cycle)) << cycle;
            // Together with the check above, this pins end exactly: the cycle before it still has
            // the old quotient.
            EXPECT_EQ(quotient(end - 1), quotient(cycle)) << cycle;
            EXPECT_EQ(crossings.count(cycle, end - 1), 0u);
            cycle += std::uniform_int_distribution<std::uint64_t>(0, 3000)(random);
        }
    }
    constexpr auto last = std::numeric_limits<std::uint64_t>::max();
    // No later cycle can be represented, so end stays at the maximum instead of wrapping to 0.
    EXPECT_EQ(crossings.end(last), last);
}

TEST(PeriodCrossings, JumpsAndBackwardCountersAreRecounted) {
    PeriodCrossings crossings(100.0);
    EXPECT_EQ(crossings.count(0, 50), 0u);
    EXPECT_EQ(crossings.count(950, 1001), 1u);  // outside the remembered stretch
    EXPECT_EQ(crossings.count(10, 20), 0u);     // behind it
    // Reaching a boundary counts as crossing it: the quotient goes from 0 at 99 to 1 at 100.
    EXPECT_EQ(crossings.count(99, 100), 1u);
    EXPECT_EQ(crossings.count(500, 400), 0u);
    constexpr auto last = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(crossings.count(last - 1, last), plainCount(100.0, last - 1, last));
    EXPECT_EQ(crossings.count(last, last), 0u);
}

}  // namespace
}  // namespace kestrel
