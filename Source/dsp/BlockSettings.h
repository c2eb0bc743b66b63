#pragma once

namespace elo
{

// The amounts and smoothing coefficients of one block, read once per block.
struct BlockSettings
{
    double even = 0.0, endings = 0.0, consonants = 0.0;
    double sFactor = 0.0, plosiveCutDb = 0.0, breathCutDb = 0.0;
    double aWord = 1.0, aFast = 1.0, aSRelease = 1.0, aPRelease = 1.0;
};

} // namespace elo
