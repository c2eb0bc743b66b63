#include "Engine.h"

#include <algorithm>
#include <cstring>

// The hottest functions are built for wider vector units too, and the loader picks what the
// processor has. No clones under the sanitizers: their runtimes are not up yet when the loader
// resolves them. No fused multiply-adds in any clone: they would round differently from the
// others, and every build is to give the same result.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
    #define ELOCITA_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default"), optimize ("fp-contract=off")))
    #define ELOCITA_WIDE_VECTORS 1
#else
    #define ELOCITA_VECTOR_CLONES
#endif

namespace elo
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // 1 - e^(-1/1875): the phrase level averages over 2.5 s of voiced frames.
    constexpr double phraseCoeff = 0.0005331911363917197;

    // -24 dB, the lowest word gain that is applied.
    constexpr double minWordGain = 0.06309573444801933;

    // Sizes in samples and durations in frames. A frame is one hop, 1.33 ms at 48 kHz; every time
    // below is at 48 kHz and scales with the hop at other rates.

    // Preparation: a hop is the rate / 750 (64 samples, 1.33 ms at 48 kHz), at least 16 samples
    // (which only rates under 11.6 kHz need). The delay lines hold the lookahead plus 8 samples
    // (0.17 ms). The pitch ring takes every n-th sample to come near 12 kHz.
    constexpr double framesPerSecond = 750.0;
    constexpr int minHopSize = 16;
    constexpr int delayMarginSamples = 8;
    constexpr double pitchRate = 12000.0;

    // Analysis: the periodicity is measured every 4th frame (5.33 ms); a plosive is a jump of the
    // low band against the frame 8 frames earlier (10.7 ms).
    constexpr int periodicityInterval = 4;
    constexpr int plosiveJumpFrames = 8;

    // Segmentation and the word gain compare levels averaged over 8 frames (10.7 ms). A pause of
    // up to 25 silent frames (33 ms) stays inside the word. A dip splits a word only when it lies
    // at least 46 frames (61 ms) after the word's start.
    constexpr int levelWindowFrames = 8;
    constexpr int pauseBridgeFrames = 25;
    constexpr int minFramesBeforeSplit = 46;

    // Word span: a decision measures a word from at most 1125 frames (1.5 s) before the playback
    // frame, and never from further back than 4087 frames (5.45 s) before the newest analysed
    // frame, which keeps it inside the 4096-frame history.
    constexpr std::int64_t wordLookbackFrames = 1125;
    constexpr std::int64_t historyLookbackFrames = 4087;

    // Word gain: a breath has at least 91 non-silent frames (121 ms). Consonants lifts the first
    // 22 frames of a word (29 ms) unless 30 or more (40 ms) of its first 61 frames (81 ms) are
    // sibilant. Between words the last word gain fades by 2 % per frame, a time constant of about
    // 49.5 frames (66 ms).
    constexpr int breathMinFrames = 91;
    constexpr std::int64_t consonantFrames = 22;
    constexpr std::int64_t consonantSibilanceFrames = 61;
    constexpr int sibilantStartFrames = 30;
    constexpr double wordGainFade = 0.98;

    // S cut: from 3 frames (4 ms) before the first sibilant frame. P cut: from 4 frames (5.33 ms)
    // before a plosive frame to 29 frames (38.7 ms) after it, 34 frames (45 ms) in all.
    constexpr int sibilanceLeadFrames = 3;
    constexpr int plosiveLeadFrames = 4;
    constexpr int plosiveHoldFrames = 29;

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

    __attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) void crossCorrelateWide (const double* ref, int n, int minLag,
                                                                                                 int maxLag, double* cross) noexcept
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

    double dbToPower (float db) noexcept { return std::pow (10.0, (double) db / 10.0); }
    double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

Biquad designBiquad (FilterType type, double cornerHz, double divisor, double sampleRate) noexcept
{
    const double f0 = std::min (0.45 * sampleRate, cornerHz);
    const double w0 = f0 * twoPi / sampleRate;
    const double sinW = std::sin (w0), cosW = std::cos (w0);
    const double alpha = sinW / divisor;
    const double a0 = 1.0 + alpha;

    Biquad c;

    if (type == FilterType::lowPass)
    {
        c.b0 = c.b2 = (1.0 - cosW) * 0.5 / a0;
        c.b1 = (1.0 - cosW) / a0;
    }
    else
    {
        c.b0 = c.b2 = (1.0 + cosW) * 0.5 / a0;
        c.b1 = -(1.0 + cosW) / a0;
    }

    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

//==============================================================================
void Engine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    hopSize = std::max (roundHalfAway (sampleRate / framesPerSecond), minHopSize);

    lookaheadFrames = fixedLookaheadFrames;

    delaySize = 1;
    while (delaySize < hopSize * lookaheadFrames + delayMarginSamples)
        delaySize *= 2;
    delayLeft.resize ((size_t) delaySize);
    delayRight.resize ((size_t) delaySize);

    pitchDecimation = std::max (roundHalfAway (sampleRate / pitchRate), 1);
    pitchSize = pitchRingSize;
    pitchRing.resize ((size_t) pitchSize);

    setVoice (true);

    smoothing = BlockSettings {};
    smoothing.aWord = 1.0 - std::exp (-1.0 / (0.004 * sampleRate));
    smoothing.aFast = 1.0 - std::exp (-1.0 / (0.0008 * sampleRate));
    smoothing.aSRelease = 1.0 - std::exp (-1.0 / (0.012 * sampleRate));
    smoothing.aPRelease = 1.0 - std::exp (-1.0 / (0.05 * sampleRate));

    std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill (delayRight.begin(), delayRight.end(), 0.0f);
    std::fill (pitchRing.begin(), pitchRing.end(), 0.0f);

    pitchWrite = 0;
    pitchCount = 0;
    delayWrite = 0;
    frameIndex = 0;
    fullLowState = voiceSibState1 = voiceSibState2 = {};
    pitchState = {};
    plosiveSplitState = sibilanceSplitState = {};
    bandEnergy = {};
    hopCounter = 0;

    history.fill (FrameRecord {});
    fullPower.fill (dbToPower (FrameRecord {}.fullDb));
    wordOf.fill (-1);
    sums.fill (FrameSums {});
    for (auto& level : peaks)
        level.fill (FrameRecord {}.fullDb);
    spans.fill (WordSpan {});

    wordCounter = 0;
    currentWord = -1;
    silentRun = 0;
    wordPeakDb = -120.0f;
    dipDb = 0.0f;
    inDip = false;
    dipFrame = 0;
    phraseDb = -30.0;
    periodicity = 0.0;
    countedWord = -1;
    gainWord = gainS = gainP = 1.0;
    targetWord = targetS = targetP = 1.0;
    plosiveHold = 0;
}

void Engine::setVoice (bool high) noexcept
{
    highVoice = high;

    const double sr = sampleRate;
    constexpr double butterworth = 1.4142;
    fullBandHP = designBiquad (FilterType::highPass, 40.0, butterworth, sr);
    lowBandLP = designBiquad (FilterType::lowPass, 150.0, butterworth, sr);
    voiceHP = designBiquad (FilterType::highPass, 250.0, butterworth, sr);
    voiceLP = designBiquad (FilterType::lowPass, 3500.0, butterworth, sr);
    sibilanceHP = designBiquad (FilterType::highPass, high ? 6000.0 : 4500.0, 1.8, sr);
    pitchLP = designBiquad (FilterType::lowPass, 2000.0, butterworth, sr);
    plosiveSplitHP = designBiquad (FilterType::highPass, 160.0, butterworth, sr);
    sibilanceSplitLP = designBiquad (FilterType::lowPass, high ? 5500.0 : 4200.0, butterworth, sr);

    fullLowPair = BiquadPair::of (fullBandHP, lowBandLP);
    voiceSibPair1 = BiquadPair::of (voiceHP, sibilanceHP);
    voiceSibPair2 = BiquadPair::of (voiceLP, sibilanceHP);
    plosiveSplitPair = BiquadPair::of (plosiveSplitHP, plosiveSplitHP);
    sibilanceSplitPair = BiquadPair::of (sibilanceSplitLP, sibilanceSplitLP);
}

//==============================================================================
ELOCITA_VECTOR_CLONES
bool Engine::processRun (float* left, float* right, float* dryLeft, float* dryRight, int count, const BlockSettings& b) noexcept
{
    const auto fullLow = fullLowPair, voiceSib1 = voiceSibPair1, voiceSib2 = voiceSibPair2;
    const auto plosiveSplit = plosiveSplitPair, sibilanceSplit = sibilanceSplitPair;
    const auto pitchFilter = pitchLP;
    auto fullLowMemory = fullLowState, voiceSibMemory1 = voiceSibState1, voiceSibMemory2 = voiceSibState2;
    auto pitchMemory = pitchState;
    auto plosiveMemory = plosiveSplitState, sibilanceMemory = sibilanceSplitState;
    auto fullLowEnergy = bandEnergy[0], voiceSibEnergy = bandEnergy[1];
    double word = gainWord, sibilance = gainS, plosive = gainP;
    const double wordTarget = targetWord, sibilanceTarget = targetS, plosiveTarget = targetP;

    float* const pitch = pitchRing.data();
    float* const delayL = delayLeft.data();
    float* const delayR = delayRight.data();
    const int pitchMask = pitchSize - 1, delayMask = delaySize - 1;
    const int lookaheadSamples = hopSize * lookaheadFrames;
    int pitchIndex = pitchWrite, pitchSamples = pitchCount, delayIndex = delayWrite;

    for (int l = 0; l < count; ++l)
    {
        const float inL = std::isfinite (left[l]) ? left[l] : 0.0f;
        const float inR = std::isfinite (right[l]) ? right[l] : 0.0f;

        // Analysis (analyseSample)
        const double x = ((double) inL + (double) inR) * 0.5;
        const Double2 xx { x, x };
        const Double2 fl = runBiquad (fullLow, fullLowMemory, xx);
        fullLowEnergy += fl * fl;
        const Double2 stage1 = runBiquad (voiceSib1, voiceSibMemory1, xx);
        const Double2 vs = runBiquad (voiceSib2, voiceSibMemory2, stage1);
        voiceSibEnergy += vs * vs;

        const double p = runBiquad (pitchFilter, pitchMemory, x);
        if (++pitchSamples == pitchDecimation)
        {
            pitchSamples = 0;
            pitch[pitchIndex] = (float) p;
            pitchIndex = (pitchIndex + 1) & pitchMask;
        }

        // Lookahead delay (pushDelay)
        delayL[delayIndex] = inL;
        delayR[delayIndex] = inR;
        const int readIndex = (delayIndex + delaySize - lookaheadSamples) & delayMask;
        delayIndex = (delayIndex + 1) & delayMask;

        // Gains (advanceGains)
        word += b.aWord * (wordTarget - word);
        sibilance += (sibilanceTarget < sibilance ? b.aFast : b.aSRelease) * (sibilanceTarget - sibilance);
        plosive += (plosiveTarget < plosive ? b.aFast : b.aPRelease) * (plosiveTarget - plosive);

        // Band split and gains on the delayed sample (applyGains)
        const float dL = delayL[readIndex], dR = delayR[readIndex];
        dryLeft[l] = dL;
        dryRight[l] = dR;
        const Double2 d { dL, dR };
        const Double2 lo = d - runBiquad (plosiveSplit, plosiveMemory, d);
        const Double2 hs = d - runBiquad (sibilanceSplit, sibilanceMemory, d);
        const Double2 mid = d - lo - hs;
        const Double2 out = Double2 { word, word } * (Double2 { plosive, plosive } * lo + mid + Double2 { sibilance, sibilance } * hs);
        left[l] = (float) out[0];
        right[l] = (float) out[1];
    }

    fullLowState = fullLowMemory;
    voiceSibState1 = voiceSibMemory1;
    voiceSibState2 = voiceSibMemory2;
    pitchState = pitchMemory;
    plosiveSplitState = plosiveMemory;
    sibilanceSplitState = sibilanceMemory;
    bandEnergy = { fullLowEnergy, voiceSibEnergy };
    gainWord = word;
    gainS = sibilance;
    gainP = plosive;
    pitchWrite = pitchIndex;
    pitchCount = pitchSamples;
    delayWrite = delayIndex;

    hopCounter += count;
    if (hopCounter < hopSize)
        return false;

    hopCounter = 0;
    return true;
}

double Engine::meanLevelDb (std::int64_t last, int count) const noexcept
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += fullPower[ringIndex (last - i)];

    return levelDb (sum * (1.0 / count));
}

void Engine::writeRecord (std::int64_t frame, const FrameRecord& r) noexcept
{
    history[ringIndex (frame)] = r;
    fullPower[ringIndex (frame)] = dbToPower (r.fullDb);
    accumulate (frame);
}

void Engine::accumulate (std::int64_t frame) noexcept
{
    const auto& r = history[ringIndex (frame)];
    const auto& before = sums[ringIndex (frame - 1)];
    auto& now = sums[ringIndex (frame)];
    const bool live = (r.flags & FrameFlag::silent) == 0;
    auto counted = [live, &r] (std::uint8_t flag) { return live && (r.flags & flag) != 0 ? 1 : 0; };

    now.nonSilent = (std::uint16_t) (before.nonSilent + (live ? 1 : 0));
    now.voiced = (std::uint16_t) (before.voiced + counted (FrameFlag::voiced));
    now.soft = (std::uint16_t) (before.soft + counted (FrameFlag::soft));
    now.sibilant = (std::uint16_t) (before.sibilant + ((r.flags & FrameFlag::sibilant) != 0 ? 1 : 0));

    double sum = 0.0, error = 0.0;
    if ((frame & (sumEpoch - 1)) != 0)
    {
        sum = before.energy;
        error = before.energyError;
    }

    if (live)
    {
        // Knuth's two-sum: error collects exactly what the rounded sum leaves out.
        const double x = fullPower[ringIndex (frame)];
        const double total = sum + x;
        const double xPart = total - sum;
        error += (sum - (total - xPart)) + (x - xPart);
        sum = total;
    }

    now.energy = sum;
    now.energyError = error;

    // Silent frames take the peak's starting value, which no non-silent frame is below.
    auto& level = peaks[ringIndex (frame)];
    level[0] = live ? std::max (r.fullDb, -120.0f) : -120.0f;
    for (int k = 1; k < peakLevels; ++k)
        level[(size_t) k] = std::max (level[(size_t) k - 1], peaks[ringIndex (frame - (1 << (k - 1)))][(size_t) k - 1]);
}

double Engine::energyBetween (std::int64_t first, std::int64_t last) const noexcept
{
    // The sums of the epoch of `first` up to the frame before it, none at the epoch's start.
    FrameSums none;
    const auto& before = (first & (sumEpoch - 1)) == 0 ? none : sums[ringIndex (first - 1)];
    const auto& end = sums[ringIndex (last)];
    const std::int64_t epochStart = last & ~(std::int64_t) (sumEpoch - 1);

    if (first >= epochStart)
        return (end.energy - before.energy) + (end.energyError - before.energyError);

    // The stretch crosses into the epoch of `last`: the rest of the earlier epoch, then this one.
    const auto& total = sums[ringIndex (epochStart - 1)];
    return ((total.energy - before.energy) + (total.energyError - before.energyError)) + (end.energy + end.energyError);
}

float Engine::peakBetween (std::int64_t first, std::int64_t last) const noexcept
{
    auto length = (unsigned) (last - first + 1);
    int k = 0;
    while (length >>= 1)
        ++k;

    return std::max (peaks[ringIndex (last)][(size_t) k], peaks[ringIndex (first + (1 << k) - 1)][(size_t) k]);
}

StretchStatistics Engine::statistics (std::int64_t first, std::int64_t last) const noexcept
{
    StretchStatistics s;
    if (first > last)
        return s;

    const auto& before = sums[ringIndex (first - 1)];
    const auto& end = sums[ringIndex (last)];
    s.count = (std::uint16_t) (end.nonSilent - before.nonSilent);
    s.voicedCount = (std::uint16_t) (end.voiced - before.voiced);
    s.softCount = (std::uint16_t) (end.soft - before.soft);
    s.energy = energyBetween (first, last);
    s.peak = peakBetween (first, last);
    return s;
}

int Engine::sibilantCount (std::int64_t first, std::int64_t last) const noexcept
{
    if (first > last)
        return 0;

    return (std::uint16_t) (sums[ringIndex (last)].sibilant - sums[ringIndex (first - 1)].sibilant);
}

void Engine::rebuildRunningSums() noexcept
{
    const std::int64_t newest = frameIndex - 1;

    for (auto k = newest - historyMask; k <= newest; ++k)
        accumulate (k);

    // Decisions look back at most lookaheadFrames + wordLookbackFrames + 1 frames from the newest one.
    const std::int64_t oldest = newest - lookaheadFrames - (wordLookbackFrames + 1);
    for (auto k = oldest; k <= newest; ++k)
    {
        const int id = wordAt (k);
        if (id < 0)
            continue;

        auto& span = spans[(size_t) id & historyMask];
        if (k == oldest || wordAt (k - 1) != id)
            span.first = k;
        span.last = k;
    }
}

double Engine::measurePeriodicity() const noexcept
{
    const double fs = sampleRate / pitchDecimation;
    const int n = (int) (fs * 0.02);
    const int minLag = (int) (fs / 500.0);
    const int maxLag = (int) (fs / 80.0);

    if (n < 1)
        return 0.0;

    // Unwrap the newest n + maxLag samples, oldest first, so the sums run over plain arrays.
    // x[maxLag + i] is ref(i); x[maxLag + i - lag] is lagged(i).
    const int span = n + maxLag;
    // (In two straight pieces, before and after the ring's end.)
    std::array<double, pitchRingSize> x;
    const int first = (pitchWrite - span) & (pitchSize - 1);
    const int before = std::min (span, pitchSize - first);
    const float* ring = pitchRing.data();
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

    std::array<double, pitchRingSize> crossByLag;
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

void Engine::analyseHop() noexcept
{
    const std::int64_t f = frameIndex;

    FrameRecord r;
    r.fullDb = (float) levelDb (bandEnergy[0][0] / hopSize);
    r.lowDb = (float) levelDb (bandEnergy[0][1] / hopSize);
    r.voiceDb = (float) levelDb (bandEnergy[1][0] / hopSize);
    r.sibDb = (float) levelDb (bandEnergy[1][1] / hopSize);
    bandEnergy = {};

    if (f % periodicityInterval == 0)
        periodicity = measurePeriodicity();
    r.periodicity = (float) periodicity;

    const double gate = std::max (phraseDb - 38.0, -62.0);

    if (gate > r.fullDb)
    {
        r.flags = FrameFlag::silent;
    }
    else
    {
        r.flags = 0;
        const bool isVoiced = r.voiceDb > r.sibDb + 3.0f && periodicity > 0.55;

        if (isVoiced)
            r.flags |= FrameFlag::voiced;
        else if (r.sibDb > r.fullDb - 9.0f && r.sibDb > r.voiceDb - 2.0f && r.fullDb > phraseDb - 18.0)
            r.flags |= FrameFlag::sibilant;

        const float lowJump = r.lowDb - record (f - plosiveJumpFrames).lowDb;
        if (r.lowDb > r.voiceDb + 4.0f && periodicity < 0.7 && lowJump > 12.0f)
            r.flags |= FrameFlag::plosive;

        if (! isVoiced && r.fullDb < phraseDb - 6.0)
            r.flags |= FrameFlag::soft;
    }

    writeRecord (f, r);

    if ((r.flags & FrameFlag::voiced) != 0)
        phraseDb += (r.fullDb - phraseDb) * phraseCoeff;
}

//==============================================================================
void Engine::segmentWords() noexcept
{
    const std::int64_t f = frameIndex;
    auto& r = history[ringIndex (f)];
    auto& word = wordOf[ringIndex (f)];

    if ((r.flags & FrameFlag::silent) != 0)
    {
        word = -1;

        // The first silent frames of a pause still belong to the word.
        if (silentRun < pauseBridgeFrames)
        {
            if (currentWord >= 0)
            {
                word = currentWord;
                spans[(size_t) currentWord & historyMask].last = f;
            }
        }
        else
        {
            currentWord = -1;
        }

        ++silentRun;
        return;
    }

    silentRun = 0;

    if (currentWord < 0)
    {
        currentWord = ++wordCounter;
        wordPeakDb = r.fullDb;
        inDip = false;
        wordStartFrame = f;
        r.flags |= FrameFlag::wordStart;
        spans[(size_t) currentWord & historyMask].first = f;
    }

    word = currentWord;
    spans[(size_t) currentWord & historyMask].last = f;

    const auto level8 = (float) meanLevelDb (f, levelWindowFrames);

    if (level8 > wordPeakDb)
        wordPeakDb = level8;

    if (inDip)
    {
        if (level8 < dipDb)
        {
            dipDb = level8;
            dipFrame = f;
        }
    }
    else
    {
        if (! (level8 < wordPeakDb - 8.0f))
            return;

        inDip = true;
        dipDb = level8;
        dipFrame = f;
    }

    // The rise must come within half the lookahead (75 frames, 100 ms) of the dip's lowest point,
    // so that relabelling stays inside frames not yet played.
    const bool splits = level8 > dipDb + 6.0f
                        && (r.flags & FrameFlag::voiced) != 0
                        && f - dipFrame < lookaheadFrames / 2
                        && dipFrame - wordStartFrame >= minFramesBeforeSplit;

    if (! splits)
        return;

    const int oldId = currentWord;
    const int newId = ++wordCounter;

    for (auto k = dipFrame; k <= f; ++k)
        if (wordOf[ringIndex (k)] == oldId)
            wordOf[ringIndex (k)] = newId;

    history[ringIndex (dipFrame)].flags |= FrameFlag::wordStart;
    spans[(size_t) oldId & historyMask].last = dipFrame - 1;
    spans[(size_t) newId & historyMask] = { dipFrame, f };
    currentWord = newId;
    wordPeakDb = level8;
    inDip = false;
    wordStartFrame = dipFrame;
}

//==============================================================================
// The decision for the frame now leaving the lookahead, in the order it is made: the word gain,
// the S cut, the P cut, and from them the targets that the gains move toward sample by sample.
Decision Engine::decidePlaybackFrame (const BlockSettings& b) noexcept
{
    const std::int64_t p = playbackFrame();
    const int id = wordAt (p);

    Decision d;
    // Between words the last word gain fades toward 0 dB.
    d.wordGainDb = id < 0 ? wordGainDb * wordGainFade : decideWordGain (id, p, b, d);
    wordGainDb = d.wordGainDb;

    d.sDb = decideSCut (p, b);
    d.pDb = decidePCut (p, b);
    setTargets (d);
    return d;
}

// Where the word starts: at most wordLookbackFrames back, never beyond the ring. Where it ends,
// if that is already in view; otherwise the newest analysed frame. Segmentation keeps both ends
// of every word.
WordInView Engine::wordInView (int id, std::int64_t p) const noexcept
{
    const std::int64_t newest = frameIndex - 1; // p + lookaheadFrames - 1
    const std::int64_t lowerBound = std::max (p - wordLookbackFrames, newest - historyLookbackFrames);
    const auto& span = spans[(size_t) id & historyMask];

    WordInView word;
    word.start = std::max (lowerBound, span.first);
    word.endFound = span.last < newest;
    word.end = word.endFound ? span.last : newest;
    return word;
}

WordMeasures Engine::measureWord (const WordInView& word) const noexcept
{
    const auto stats = statistics (word.start, word.end);

    WordMeasures m;
    m.count = stats.count;
    m.voicedCount = stats.voicedCount;
    m.softCount = stats.softCount;
    m.peak = stats.peak;
    m.mean = stats.count == 0 ? -120.0f : (float) levelDb (stats.energy / stats.count);
    return m;
}

// Long enough, hardly voiced, mostly soft and well under the phrase level.
bool Engine::isBreath (const WordMeasures& m) const noexcept
{
    return m.count >= breathMinFrames
           && m.voicedCount < 0.15 * m.count
           && m.softCount > 0.4 * m.count
           && m.mean < phraseDb - 6.0;
}

// The word gain of a frame inside word id: the Breaths cut, or Even Words, Lift Endings and
// Consonants together. A word counts as heard at its first frame, unless that frame was a breath's.
double Engine::decideWordGain (int id, std::int64_t p, const BlockSettings& b, Decision& d) noexcept
{
    const auto word = wordInView (id, p);
    const auto m = measureWord (word);

    if (isBreath (m))
    {
        countedWord = id; // a breath is never counted as a word heard
        d.breath = true;
        return b.breathCutDb;
    }

    const bool playedVoiced = (record (p).flags & FrameFlag::voiced) != 0;
    double j = 0.0;

    // Even Words
    if (m.voicedCount > 0.25 * m.count && m.mean > phraseDb - 30.0)
        j = b.even * std::clamp (phraseDb - m.mean, -8.0, 8.0);

    // Lift Endings: only once the end is in view, and only on voiced sound.
    if (word.endFound && playedVoiced)
    {
        const auto level8P = (float) meanLevelDb (p, levelWindowFrames);
        const double depth = ((double) m.peak - 6.0) - level8P;
        j += b.endings * std::clamp (depth, 0.0, 7.0);
    }

    // Consonants: the unvoiced start of a word that is not mostly sibilance.
    if (p - word.start < consonantFrames && ! playedVoiced && ! startsWithSibilance (word))
        j += 4.0 * b.consonants;

    if (id != countedWord)
    {
        countedWord = id;
        d.wordHeard = true;
    }

    return j;
}

bool Engine::startsWithSibilance (const WordInView& word) const noexcept
{
    if (word.start > word.end)
        return false;

    const auto last = std::min (word.start + (consonantSibilanceFrames - 1), word.end);
    return sibilantCount (word.start, last) >= sibilantStartFrames;
}

// Lowered from a few frames before the first sibilant frame to the last one, by how far the
// sibilance band stands over the voice band.
double Engine::decideSCut (std::int64_t p, const BlockSettings& b) const noexcept
{
    double w = -100.0;
    for (int i = 0; i <= sibilanceLeadFrames; ++i)
    {
        const auto& r = record (p + i);
        if ((r.flags & FrameFlag::sibilant) != 0)
            w = std::max (w, (double) (r.sibDb - r.voiceDb));
    }

    return w > -50.0 ? b.sFactor * std::clamp (w + 8.0, 4.0, 14.0) : 0.0;
}

// From a few frames before a plosive frame to the end of the hold after it.
double Engine::decidePCut (std::int64_t p, const BlockSettings& b) noexcept
{
    bool plosiveAhead = false;
    for (int i = 0; i <= plosiveLeadFrames; ++i)
        plosiveAhead = plosiveAhead || (record (p + i).flags & FrameFlag::plosive) != 0;

    if (plosiveAhead)
    {
        plosiveHold = plosiveHoldFrames;
        return b.plosiveCutDb;
    }

    if (plosiveHold > 0)
    {
        --plosiveHold;
        return b.plosiveCutDb;
    }

    return 0.0;
}

// The applied word gain stays within -24 and +12 dB; the decided one is not limited.
void Engine::setTargets (const Decision& d) noexcept
{
    targetWord = d.wordGainDb < -24.0 ? minWordGain : dbToGain (std::min (d.wordGainDb, 12.0));
    targetS = dbToGain (d.sDb);
    targetP = dbToGain (d.pDb);
}

} // namespace elo
