#pragma once

#include <cmath>
#include <cstdint>

namespace kestrel {

// Counts how often floor(cycle / period), computed in double precision, changes
// while the cycle counter moves forward. The result is exactly that of the plain
// quotients; the counter only remembers the stretch of cycles in which the
// quotient cannot change, so that most calls divide nothing.
class PeriodCrossings {
public:
    explicit PeriodCrossings(double period) : period_(period) {}

    // How many times floor(c / period) changes as c goes from `from` to `to`.
    std::uint64_t count(std::uint64_t from, std::uint64_t to) {
        if (from >= base_ && from <= to && to < limit_) return 0;
        return recount(from, to);
    }

    // The first cycle after c at which floor(c / period) changes (the largest cycle when
    // none does). count(c, d) is 0 for every d before it, as long as the counter only
    // moves forward from c and count and end see no other cycles meanwhile.
    std::uint64_t end(std::uint64_t c) {
        if (c < base_ || c >= limit_) {
            base_ = c;
            limit_ = firstCycleAfter(c, index(c));
        }
        return limit_;
    }

    double period() const { return period_; }

    std::uint64_t index(std::uint64_t c) const {
        return static_cast<std::uint64_t>(std::floor(static_cast<double>(c) / period_));
    }

private:
    std::uint64_t recount(std::uint64_t from, std::uint64_t to);
    std::uint64_t firstCycleAfter(std::uint64_t c, std::uint64_t k) const;

    double period_;
    // The quotient is the same for every cycle in [base_, limit_); empty until first used.
    std::uint64_t base_ = 1;
    std::uint64_t limit_ = 0;
};

}  // namespace kestrel
