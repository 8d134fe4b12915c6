#pragma once
// Range checks of values that reach the library as floats. A bound is written in decimal (1e-6 s,
// 1e-3 kg/m^3) and a user's value at it arrives rounded to float, or computed from floats (8e-6 kg
// over 0.008 m^3): a value within a few float roundings of a bound meets it. A refusal prints the
// value with the digits that tell it from the bound, so it never reads as inside the range it names.
#include <string>

namespace tavik {

// 2^-21: four roundings of a float, relative to the bound.
inline constexpr double kFloatBoundSlack = 4.76837158203125e-07;

// value >= bound, within the slack (false for NaN).
inline bool MeetsLowerBound(double value, double bound) {
    return value >= bound - kFloatBoundSlack * (bound < 0 ? -bound : bound);
}
// value <= bound, within the slack (false for NaN).
inline bool MeetsUpperBound(double value, double bound) {
    return value <= bound + kFloatBoundSlack * (bound < 0 ? -bound : bound);
}

// `value` as %g, with more significant digits (up to 17) where it would read back as `bound`
// printed with %g reads (a value equal to the bound is printed as %g prints it).
std::string FormatBeside(double value, double bound);

// `value` as %g, with more significant digits (up to 9) where %g would not read back as `value`:
// an input printed beside a value derived from it reads as what was given.
std::string FormatFloat(float value);

}  // namespace tavik
