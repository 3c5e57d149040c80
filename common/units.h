// Lengths in the units the kit meets: PostScript points (1/72 in, PPDs
// and raster headers), hundredths of a millimetre (IPP and PWG) and dots.
// Each conversion keeps one order of operations, so that every caller
// rounds alike.
#pragma once

#include <algorithm>
#include <cmath>

namespace thermkit {

inline constexpr double kPointsPerInch = 72.0;
inline constexpr double kMmPerInch = 25.4;
inline constexpr double kHundredthsMmPerInch = 2540.0;

constexpr double HundredthsMmFromPoints(double points) {
    return points * kHundredthsMmPerInch / kPointsPerInch;
}

constexpr double PointsFromHundredthsMm(double hundredths) {
    return hundredths * kPointsPerInch / kHundredthsMmPerInch;
}

constexpr double MmFromPoints(double points) { return points * kMmPerInch / kPointsPerInch; }

// Whole dots at dpi that cover a length in hundredths of a millimetre.
inline unsigned DotsCovering(double hundredths, int dpi) {
    return static_cast<unsigned>(
        std::max(0.0, std::ceil(hundredths * static_cast<double>(dpi) / kHundredthsMmPerInch)));
}

} // namespace thermkit
