#include "audio/period_crossings.h"

#include <limits>

namespace kestrel {

std::uint64_t PeriodCrossings::recount(std::uint64_t from, std::uint64_t to) {
    const std::uint64_t kFrom = index(from);
    const std::uint64_t kTo = index(to);
    base_ = to;
    limit_ = firstCycleAfter(to, kTo);
    // The quotient never decreases with the cycle; a counter that ran backwards counts nothing.
    return kTo > kFrom ? kTo - kFrom : 0;
}

// The smallest cycle after c whose quotient exceeds k = index(c), or the largest
// cycle when there is none. The product (k + 1) · period is only a first guess:
// the rounding of the quotient may move the real boundary by a cycle or more, so
// the answer is settled with the quotient itself, which never decreases.
std::uint64_t PeriodCrossings::firstCycleAfter(std::uint64_t c, std::uint64_t k) const {
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (c == last) return last;

    const double guess = std::ceil((static_cast<double>(k) + 1.0) * period_);
    std::uint64_t lo = c;  // index(lo) <= k
    std::uint64_t hi;      // index(hi) > k
    if (guess >= 18446744073709551616.0) {
        hi = last;
    } else {
        hi = static_cast<std::uint64_t>(guess);
        if (hi <= c) hi = c + 1;
    }

    if (index(hi) <= k) {
        lo = hi;
        std::uint64_t stride = 1;
        for (;;) {
            if (last - lo < stride) {
                hi = last;
                if (index(hi) <= k) return last;
                break;
            }
            hi = lo + stride;
            if (index(hi) > k) break;
            lo = hi;
            stride *= 2;
        }
    } else if (hi - 1 > lo && index(hi - 1) <= k) {
        return hi;  // the guess was right, the usual case
    }

    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (index(mid) > k) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

}  // namespace kestrel
