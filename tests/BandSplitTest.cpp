// What the S and P reductions really do to the spectrum: the band application with fixed gains,
// measured from its impulse response, and end to end on steady noise.
#include "EngineTestAccess.h"
#include "TestSignals.h"

#include <complex>
#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

namespace
{
// Checks gain against frequency in two ways. measure() pins the S and P gains of an engine, sends
// one impulse through it and returns a Response, whose gainDb() the first three tests read at
// log-spaced frequencies over each rate and voice in configs, or at one setting for unity gains.
// The last test leaves the gains to the whole processor and compares the summed power spectra of
// noise before and after it. Both paths shift the output back by the reported latency first, so a
// wrong latency would upset the results.
struct Response
{
    // Starts at the engine's latency, so index 0 is the moment the impulse went in.
    std::vector<double> impulse;
    double sampleRate;

    // Gain in dB at one frequency: the impulse response's Fourier sum.
    double gainDb (double hz) const
    {
        std::complex<double> sum = 0.0;
        const double w = -2.0 * M_PI * hz / sampleRate;
        for (size_t n = 0; n < impulse.size(); ++n)
            sum += impulse[n] * std::polar (1.0, w * (double) n);
        return 20.0 * std::log10 (std::abs (sum));
    }
};

// The band application of one channel with the S and P gains held fixed: an impulse through the
// engine, its gains and their targets set alike, so that they stay put, and no hop ever ended, so
// that no decision moves them.
Response measure (double sampleRate, bool highVoice, double sDb, double pDb)
{
    auto e = std::make_unique<elo::Engine>();
    e->prepare (sampleRate);
    e->setVoice (highVoice);
    auto& gains = elo::EngineTestAccess::gains (*e).state();
    gains.gainWord = 1.0;
    // Decibels to a linear factor: -6 dB gives 10^(-0.3), about 0.50, and 0 dB gives exactly 1.
    gains.gainS = std::pow (10.0, sDb / 20.0);
    gains.gainP = std::pow (10.0, pDb / 20.0);
    elo::EngineTestAccess::decisions (*e).state().targets = { gains.gainWord, gains.gainS, gains.gainP };

    const auto latency = (size_t) e->latencySamples();
    Response r { std::vector<double> ((size_t) sampleRate / 2), sampleRate };
    // Longer than the response by the latency, so that the delayed output still has its full half
    // second. All start at zero, and only the left channel gets the impulse.
    std::vector<float> left (latency + r.impulse.size()), right (left.size()), dryLeft (left.size()), dryRight (left.size());
    left[0] = 1.0f;
    for (size_t l = 0; l < left.size();)
    {
        // No run goes past the end of the hop, and the last one is cut to what is left of the
        // buffer.
        const auto n = std::min (left.size() - l, (size_t) e->samplesLeftInHop());
        e->processRun (left.data() + l, right.data() + l, dryLeft.data() + l, dryRight.data() + l, (int) n, elo::BlockSettings {});
        l += n;
    }

    for (size_t n = 0; n < r.impulse.size(); ++n)
        r.impulse[n] = left[latency + n];
    return r;
}

// Evenly spaced by ratio, both ends included: 40 to 80 in 6 steps gives 40, 45.9, 52.8, 60.6,
// 69.6, 80. The count must be at least 2, as count - 1 divides.
std::vector<double> logFrequencies (double from, double to, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back (from * std::pow (to / from, i / (double) (count - 1)));
    return f;
}

struct Config
{
    double rate;
    bool high;
    std::string name() const { return std::to_string ((int) rate) + (high ? " high voice" : " low voice"); }
};

const Config configs[] = { { 44100, true }, { 44100, false }, { 48000, true }, { 48000, false }, { 96000, true }, { 96000, false } };
} // namespace

TEST (BandSplit, SCutsTheSibilanceBandAndBoostsNothing)
{
    for (const auto& c : configs)
    {
        const double corner = c.high ? 5500.0 : 4200.0;
        for (double depth = 4.0; depth <= 14.0; depth += 2.0)
        {
            SCOPED_TRACE (c.name() + ", S -" + std::to_string ((int) depth) + " dB");
            const auto r = measure (c.rate, c.high, -depth, 0.0);

            // Stops just under half the sample rate: 21609 Hz at 44100.
            for (double hz : logFrequencies (20.0, 0.49 * c.rate, 60))
            {
                const double g = r.gainDb (hz);
                EXPECT_LE (g, 0.2) << hz << " Hz";
                // Below 2200 Hz (high voice) or 1680 Hz (low voice) the signal must stay nearly
                // whole. From there up to 1.5 times the corner only a boost fails, since the cut
                // sets in somewhere between.
                if (hz < 0.4 * corner)
                {
                    EXPECT_GT (g, -0.5) << hz << " Hz";
                }
            }
            for (double hz : logFrequencies (1.5 * corner, 3.0 * corner, 8))
            {
                const double cut = -r.gainDb (hz);
                // The band allowed grows with the depth: a 4 dB setting must cut 3 to 5.6 dB, a 14
                // dB one 10.5 to 19.6 dB.
                EXPECT_GE (cut, 0.75 * depth) << hz << " Hz";
                EXPECT_LE (cut, 1.4 * depth) << hz << " Hz";
            }
        }
    }
}

TEST (BandSplit, PCutsTheThumpBandAndBoostsNothing)
{
    for (const auto& c : configs)
    {
        for (double depth = 4.0; depth <= 20.0; depth += 4.0)
        {
            SCOPED_TRACE (c.name() + ", P -" + std::to_string ((int) depth) + " dB");
            const auto r = measure (c.rate, c.high, 0.0, -depth);

            for (double hz : logFrequencies (20.0, 0.49 * c.rate, 60))
            {
                const double g = r.gainDb (hz);
                EXPECT_LE (g, 0.2) << hz << " Hz";
                // Above 480 Hz P must leave the signal nearly whole; between 80 and 480 Hz only
                // the limit on boost applies.
                if (hz > 3.0 * 160.0)
                {
                    EXPECT_GT (g, -0.5) << hz << " Hz";
                }
            }
            for (double hz : logFrequencies (40.0, 80.0, 6))
            {
                const double cut = -r.gainDb (hz);
                EXPECT_GE (cut, 0.75 * depth) << hz << " Hz";
                EXPECT_LE (cut, 1.4 * depth) << hz << " Hz";
            }
        }
    }
}

TEST (BandSplit, UnityGainsReturnTheSample)
{
    const auto r = measure (48000.0, true, 0.0, 0.0);
    // Neighbouring floats near 1 lie much further apart than 1e-12, so this passes only for
    // exactly 1.
    EXPECT_NEAR (r.impulse[0], 1.0, 1e-12);
    for (size_t n = 1; n < r.impulse.size(); ++n)
        ASSERT_NEAR (r.impulse[n], 0.0, 1e-12) << n;
}

TEST (BandSplit, SteadyNoiseWithSEngagedLosesOnlyItsSibilanceBand)
{
    // White noise keeps the S decision at its deepest (14 dB x amount) for the whole take.
    constexpr double rate = 48000.0;
    const auto input = testsig::whiteNoise (4.0, rate, 0.3f, 123);

    ElocitaProcessor p;
    testsig::setAllAmountsToZero (p);
    // Has to follow the reset of all amounts, which would otherwise take S back to zero.
    testsig::setParameter (p, paramid::s, 100.0f);
    testsig::setLayout (p, 1, 1);
    p.prepareToPlay (rate, 512);
    const auto out = testsig::run (p, { input }, 512)[0];
    const size_t latency = (size_t) p.getLatencySamples();

    // Averaged power spectra of input and aligned output, after the first second.
    constexpr int order = 11, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> inPower (size / 2), outPower (size / 2);
    // Twice the transform size, because JUCE's frequency-only transform works in place and needs
    // the extra room.
    std::vector<float> frame (2 * size);
    auto accumulate = [&] (const testsig::Signal& s, size_t offset, std::vector<double>& power)
    {
        // The previous transform left its results here, so the half that the window loop doesn't
        // write must be cleared too.
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = s[offset + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));
        fft.performFrequencyOnlyForwardTransform (frame.data());
        // The sums are never scaled, as only the ratio of output to input is used.
        for (int k = 0; k < size / 2; ++k)
            power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    };
    // Windows of 2048 samples overlap by half. The latency is part of the bound because the output
    // is read that much further on.
    for (size_t pos = 48000; pos + size + latency < input.size(); pos += size / 2)
    {
        accumulate (input, pos, inPower);
        accumulate (out, pos + latency, outPower);
    }

    auto bandChangeDb = [&] (double fromHz, double toHz)
    {
        double in = 0, o = 0;
        // Bins are 23.4 Hz apart and the edges round down: 200 Hz starts at bin 8, while 8250 to
        // 16500 Hz is bins 352 to 704.
        for (int k = (int) (fromHz / rate * size); k <= (int) (toHz / rate * size); ++k)
        {
            in += inPower[(size_t) k];
            o += outPower[(size_t) k];
        }
        // Factor 10, not the 20 of gainDb, because these are powers.
        return 10.0 * std::log10 (o / in);
    };

    EXPECT_NEAR (bandChangeDb (200.0, 2000.0), 0.0, 0.5);
    // This range takes in the corner at 5500 Hz, where the cut is partial, so only a boost is
    // ruled out.
    EXPECT_LT (bandChangeDb (2000.0, 6000.0), 0.2);
    const double sibilanceBand = bandChangeDb (1.5 * 5500.0, 3.0 * 5500.0);
    // The same limits as for the fixed gains at 14 dB: the band must lose between 10.5 and 19.6
    // dB.
    EXPECT_LT (sibilanceBand, -0.75 * 14.0);
    EXPECT_GT (sibilanceBand, -1.4 * 14.0);
}
