#pragma once

#include <memory>
#include <vector>

namespace kestrel {

// One sample in, one sample out; a filter keeps its memory between calls.
class Filter {
public:
    virtual ~Filter() = default;
    virtual float process(float x) = 0;
    // Filters live inside the APU, which is a copyable value.
    virtual std::unique_ptr<Filter> clone() const = 0;
};

// A single-pole IIR section in single precision.
class FirstOrderFilter final : public Filter {
public:
    FirstOrderFilter(float b0, float b1, float a1) : B0(b0), B1(b1), A1(a1) {}

    static FirstOrderFilter highPass(float sampleRate, float cutoff);
    static FirstOrderFilter lowPass(float sampleRate, float cutoff);

    float process(float x) override;
    std::unique_ptr<Filter> clone() const override { return std::make_unique<FirstOrderFilter>(*this); }

    float B0;
    float B1;
    float A1;
    float prevX = 0.0f;
    float prevY = 0.0f;
};

// Feeds a sample through each filter in order; an empty chain passes its input through.
class FilterChain final : public Filter {
public:
    FilterChain() = default;
    FilterChain(const FilterChain& other);
    FilterChain& operator=(const FilterChain& other);
    FilterChain(FilterChain&&) noexcept = default;
    FilterChain& operator=(FilterChain&&) noexcept = default;

    float process(float x) override;
    std::unique_ptr<Filter> clone() const override { return std::make_unique<FilterChain>(*this); }

    std::vector<std::unique_ptr<Filter>> filters;
};

}  // namespace kestrel
