#pragma once

namespace elo
{

// How far each amount reaches: the scales that turn a setting into dB, in one place. The
// parameter table hands the decisions a fraction (0 to 1) or the dB below at 100 %.
namespace tuning
{
    // Even Words moves a word toward the phrase level by the fraction of its distance, at most
    // this far either way.
    inline constexpr double evenReachDb = 8.0;
    // Lift Endings raises a fading ending by the fraction of how far it fell, at most this much.
    inline constexpr double endingsReachDb = 7.0;
    // Consonants, P and Breaths at 100 %.
    inline constexpr double consonantFullLiftDb = 4.0;
    inline constexpr double plosiveFullCutDb = -20.0;
    inline constexpr double breathFullCutDb = -20.0;
    // S at 100 % cuts by how far the sibilance band stands over the voice band, plus 8 dB, and
    // never less than 4 dB or more than 14 dB; a smaller S cuts that fraction of it.
    inline constexpr double sCutOverExcessDb = 8.0;
    inline constexpr double sCutMinDb = 4.0;
    inline constexpr double sCutMaxDb = 14.0;

    // The word gain applied stays within these, whatever the amounts decide; the floor's gain is
    // typed out because std::pow is not constexpr (10^(-24 / 20), the same double).
    inline constexpr double wordGainFloorDb = -24.0;
    inline constexpr double wordGainFloor = 0.06309573444801933;
    inline constexpr double wordGainCeilingDb = 12.0;

    // The time constants the gains move toward their targets with: the word gain, the S and P
    // cuts' attack, and each cut's release.
    inline constexpr double wordGainSeconds = 0.004;
    inline constexpr double cutAttackSeconds = 0.0008;
    inline constexpr double sCutReleaseSeconds = 0.012;
    inline constexpr double pCutReleaseSeconds = 0.05;
} // namespace tuning

// The amounts and smoothing coefficients of one block, read once per block.
struct BlockSettings
{
    double even = 0.0, endings = 0.0, sDepth = 0.0; // fractions
    double consonantLiftDb = 0.0, plosiveCutDb = 0.0, breathCutDb = 0.0;
    double aWord = 1.0, aFast = 1.0, aSRelease = 1.0, aPRelease = 1.0;
};

} // namespace elo
