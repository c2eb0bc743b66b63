#pragma once

// Second-order sections: their design, and one step of one filter or of two side by side.
namespace elo
{

// Second-order section, coefficients already divided by a0.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Two doubles processed side by side: two filters of the analysis, or the two channels of the
// delayed audio. Each lane does exactly the arithmetic of its own scalar filter.
using Double2 = double __attribute__ ((vector_size (16)));

// Two coefficient sets run as one, lane by lane.
struct BiquadPair
{
    Double2 b0 {}, b1 {}, b2 {}, a1 {}, a2 {};

    static BiquadPair of (const Biquad& first, const Biquad& second) noexcept
    {
        return { Double2 { first.b0, second.b0 }, Double2 { first.b1, second.b1 }, Double2 { first.b2, second.b2 },
                 Double2 { first.a1, second.a1 }, Double2 { first.a2, second.a2 } };
    }
};

// Transposed direct form II memories, of one filter (Value = double) or two (Value = Double2).
template <typename Value>
struct BiquadMemory
{
    Value s1 {}, s2 {};
};

using BiquadState = BiquadMemory<double>;
using BiquadStatePair = BiquadMemory<Double2>;

template <typename Coefficients, typename Value>
inline Value runBiquad (const Coefficients& c, BiquadMemory<Value>& s, Value x) noexcept
{
    const Value y = c.b0 * x + s.s1;
    s.s1 = c.b1 * x - c.a1 * y + s.s2;
    s.s2 = c.b2 * x - c.a2 * y;
    return y;
}

enum class FilterType
{
    lowPass,
    highPass
};

// Cookbook low/high-pass with Q = divisor / 2; the corner is limited to 0.45 x the rate.
Biquad designBiquad (FilterType type, double cornerHz, double divisor, double sampleRate) noexcept;

// Q = 0.7071: the flattest passband.
constexpr double butterworth = 1.4142;

} // namespace elo
