#include "audio/filter.h"

namespace kestrel {

namespace {

// Deliberately the single-precision value just below pi (0x40490FDA), not the nearest
// one (0x40490FDB): the coefficients, and so every filtered sample, depend on it.
constexpr float filterPi = 3.1415925f;

float cutoffRatio(float sampleRate, float cutoff) {
    return (sampleRate / filterPi) / cutoff;
}

}  // namespace

FirstOrderFilter FirstOrderFilter::highPass(float sampleRate, float cutoff) {
    const float c = cutoffRatio(sampleRate, cutoff);
    const float a0i = 1.0f / (1.0f + c);
    const float b0 = c * a0i;
    return FirstOrderFilter(b0, -b0, (1.0f - c) * a0i);
}

FirstOrderFilter FirstOrderFilter::lowPass(float sampleRate, float cutoff) {
    const float c = cutoffRatio(sampleRate, cutoff);
    const float a0i = 1.0f / (1.0f + c);
    return FirstOrderFilter(a0i, a0i, (1.0f - c) * a0i);
}

float FirstOrderFilter::process(float x) {
    // Evaluated term by term; the build forbids contracting this into fused multiply-adds.
    const float y = (B0 * x + B1 * prevX) - A1 * prevY;
    prevX = x;
    prevY = y;
    return y;
}

FilterChain::FilterChain(const FilterChain& other) {
    filters.reserve(other.filters.size());
    for (const auto& filter : other.filters) filters.push_back(filter->clone());
}

FilterChain& FilterChain::operator=(const FilterChain& other) {
    if (this != &other) {
        FilterChain copy(other);
        filters = std::move(copy.filters);
    }
    return *this;
}

float FilterChain::process(float x) {
    for (const auto& filter : filters) x = filter->process(x);
    return x;
}

}  // namespace kestrel
