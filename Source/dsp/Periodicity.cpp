#include "dsp/Periodicity.h"

#include "dsp/VectorClones.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

namespace elo
{

namespace
{
    // The ring takes every n-th sample to come near 12 kHz.
    constexpr double pitchRate = 12000.0;

    // The decimation rounds, so the decimated rate stays under 1.5 times pitchRate: the newest
    // 20 ms and the longest lag (80 Hz) always fit the ring.
    constexpr double highestDecimatedRate = 1.5 * pitchRate;
    static_assert ((int) (highestDecimatedRate * 0.02) + (int) (highestDecimatedRate / 80.0) <= Periodicity::ringSize,
                   "a measurement's window and lags fit the pitch ring");
    static_assert ((Periodicity::ringSize & (Periodicity::ringSize - 1)) == 0, "the pitch ring is indexed by masking");

    int roundHalfAway (double v) noexcept { return (int) std::lround (v); }

    // Eight independent partial sums per lag: the order is fixed by the code, not by the
    // instruction set, so every build gives the same result, while wider vector units can still
    // run the lanes side by side. acc[j] sums the products i = j, j + 8, j + 16 ...; the products
    // left over after the last group of eight go into acc[0]. This is the engine's hottest loop
    // (about 30,000 products every fourth hop), so four lags share each load of the reference
    // and keep their sums apart, which also hides the latency of the additions.
    using Double4 = double __attribute__ ((vector_size (32)));

    // The windows start at any sample: a vector is loaded through memcpy, which compilers turn
    // into one unaligned load, rather than through a pointer that claims the vector's alignment.
    template <typename Vector>
    __attribute__ ((always_inline)) inline void loadVector (Vector& v, const double* p) noexcept
    {
        std::memcpy (&v, p, sizeof (v));
    }

    template <int lags>
    __attribute__ ((always_inline)) inline void correlateLags (const double* ref, const double* lagged, int n, double* out) noexcept
    {
        // lagged - q is the start of the window of the q-th lag of this group; low and high hold
        // the partial sums 0-3 and 4-7.
        Double4 low[(size_t) lags] = {}, high[(size_t) lags] = {};
        const int groups = n / 8;
        for (int g = 0; g < groups; ++g)
        {
            Double4 r0, r1;
            loadVector (r0, ref + 8 * g);
            loadVector (r1, ref + 8 * g + 4);
            for (int q = 0; q < lags; ++q)
            {
                Double4 x0, x1;
                loadVector (x0, lagged - q + 8 * g);
                loadVector (x1, lagged - q + 8 * g + 4);
                const Double4 p0 = r0 * x0;
                const Double4 p1 = r1 * x1;
                low[q] = low[q] + p0;
                high[q] = high[q] + p1;
            }
        }

        for (int q = 0; q < lags; ++q)
        {
            double a[8];
            for (int j = 0; j < 4; ++j)
            {
                a[j] = low[q][j];
                a[j + 4] = high[q][j];
            }
            for (int i = 8 * groups; i < n; ++i)
                a[0] += ref[i] * lagged[i - q];

            out[q] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
        }
    }

    // cross[k] = the sum over i < n of ref[i] x ref[i - minLag - k], for the lags minLag to maxLag.
    ELOCITA_VECTOR_CLONES
    void crossCorrelate (const double* ref, int n, int minLag, int maxLag, double* cross) noexcept
    {
        int lag = minLag;
        for (; lag + 4 <= maxLag + 1; lag += 4)
            correlateLags<4> (ref, ref - lag, n, cross + (lag - minLag));
        for (; lag + 2 <= maxLag + 1; lag += 2)
            correlateLags<2> (ref, ref - lag, n, cross + (lag - minLag));
        for (; lag <= maxLag; ++lag)
            correlateLags<1> (ref, ref - lag, n, cross + (lag - minLag));
    }

#ifdef ELOCITA_WIDE_VECTORS
    // The same sums with all eight partial sums of a lag in one 512-bit register.
    using Double8 = double __attribute__ ((vector_size (64)));

    template <int lags>
    __attribute__ ((always_inline, target ("avx512f"))) inline void correlateLagsWide (const double* ref, const double* lagged, int n,
                                                                                       double* out) noexcept
    {
        Double8 acc[(size_t) lags] = {};
        const int groups = n / 8;
        for (int g = 0; g < groups; ++g)
        {
            Double8 r;
            loadVector (r, ref + 8 * g);
            for (int q = 0; q < lags; ++q)
            {
                Double8 x;
                loadVector (x, lagged - q + 8 * g);
                const Double8 product = r * x;
                acc[q] = acc[q] + product;
            }
        }

        for (int q = 0; q < lags; ++q)
        {
            double a[8];
            for (int j = 0; j < 8; ++j)
                a[j] = acc[q][j];
            for (int i = 8 * groups; i < n; ++i)
                a[0] += ref[i] * lagged[i - q];

            out[q] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
        }
    }

    __attribute__ ((target ("avx512f"))) void crossCorrelateWide (const double* ref, int n, int minLag, int maxLag, double* cross) noexcept
    {
        int lag = minLag;
        for (; lag + 8 <= maxLag + 1; lag += 8)
            correlateLagsWide<8> (ref, ref - lag, n, cross + (lag - minLag));
        for (; lag + 2 <= maxLag + 1; lag += 2)
            correlateLagsWide<2> (ref, ref - lag, n, cross + (lag - minLag));
        for (; lag <= maxLag; ++lag)
            correlateLagsWide<1> (ref, ref - lag, n, cross + (lag - minLag));
    }

    const bool wideVectors = __builtin_cpu_supports ("avx512f");
#endif

} // namespace

void Periodicity::prepare (double newSampleRate)
{
    assert (std::isfinite (newSampleRate) && newSampleRate > 0.0);
    sampleRate = newSampleRate;
    s.decimation = std::max (roundHalfAway (sampleRate / pitchRate), 1);
    s.ring.resize ((size_t) ringSize);
    s.lowPass = designBiquad (FilterType::lowPass, 2000.0, butterworth, sampleRate);

    std::fill (s.ring.begin(), s.ring.end(), 0.0f);
    s.write = 0;
    s.count = 0;
    s.memory = {};
}

double Periodicity::measure() const noexcept
{
    const double fs = sampleRate / s.decimation;
    const int n = (int) (fs * 0.02);
    const int minLag = (int) (fs / 500.0);
    const int maxLag = (int) (fs / 80.0);

    if (n < 1)
        return 0.0;

    // Unwrap the newest n + maxLag samples, oldest first, so the sums run over plain arrays.
    // x[maxLag + i] is ref(i); x[maxLag + i - lag] is lagged(i).
    const int span = n + maxLag;
    assert (minLag >= 0 && span <= ringSize);
    // (In two straight pieces, before and after the ring's end.)
    std::array<double, ringSize> x;
    const int first = (s.write - span) & (ringSize - 1);
    const int before = std::min (span, ringSize - first);
    const float* ring = s.ring.data();
    for (int j = 0; j < before; ++j)
        x[(size_t) j] = ring[first + j];
    for (int j = before; j < span; ++j)
        x[(size_t) j] = ring[j - before];

    const double* ref = x.data() + maxLag;

    // The reference energy, and that of the first lag, which then slides by one sample per lag
    // and is updated rather than summed anew. (Two sums side by side, each in its own order.)
    const double* lagged = ref - minLag;
    double e0 = 0.0, el = 0.0;
    for (int i = 0; i < n; ++i)
    {
        e0 += ref[i] * ref[i];
        el += lagged[i] * lagged[i];
    }

    if (e0 < 1e-9)
        return 0.0;

    std::array<double, ringSize> crossByLag;
#ifdef ELOCITA_WIDE_VECTORS
    if (wideVectors)
        crossCorrelateWide (ref, n, minLag, maxLag, crossByLag.data());
    else
#endif
        crossCorrelate (ref, n, minLag, maxLag, crossByLag.data());

    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        lagged = ref - lag;
        const double cross = crossByLag[(size_t) (lag - minLag)];

        // A lag that does not correlate positively cannot raise best (which starts at 0).
        if (cross > 0.0)
            best = std::max (best, cross / std::sqrt (e0 * std::max (el, 0.0) + 1e-12));

        // Next lag: one older sample enters, the newest one leaves (none after the last lag,
        // whose older neighbour lies outside the unwrapped span).
        if (lag < maxLag)
        {
            const double entering = lagged[-1];
            const double leaving = lagged[n - 1];
            el += entering * entering - leaving * leaving;
        }
    }

    return std::clamp (best, 0.0, 1.0);
}

} // namespace elo
