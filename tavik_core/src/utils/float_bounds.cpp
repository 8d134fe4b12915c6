/*
 * Prints numbers with %g and adds digits only while the text misleads: FormatBeside until value
 * and bound read differently, FormatFloat until the float reads back exactly.
 */
#include <tavik_core/utils/float_bounds.h>

#include <tavik_core/utils/log.h>

#include <cmath>
#include <cstdlib>

namespace tavik {

std::string FormatBeside(double value, double bound) {
    // compared as read back: "1000000" reads as the bound "1e+06" does
    const double shown = std::strtod(Format("%g", bound).c_str(), nullptr);
    std::string text = Format("%g", value);
    // 1000000.5 beside 1e6 goes through "1e+06" and "1000000" to "1000000.5".
    for (int digits = 7; value != bound && std::strtod(text.c_str(), nullptr) == shown && digits <= 17; ++digits)
        text = Format("%.*g", digits, value);
    return text;
}

std::string FormatFloat(float value) {
    std::string text = Format("%g", double(value));
    // NaN never equals itself, so the finite test ends the loop for it.
    for (int digits = 7; std::strtof(text.c_str(), nullptr) != value && std::isfinite(value) && digits <= 9; ++digits)
        text = Format("%.*g", digits, double(value));
    return text;
}

}  // namespace tavik
