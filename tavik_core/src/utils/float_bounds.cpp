#include <tavik_core/utils/float_bounds.h>

#include <tavik_core/utils/log.h>

namespace tavik {

std::string FormatBeside(double value, double bound) {
    const std::string shown = Format("%g", bound);
    std::string text = Format("%g", value);
    for (int digits = 7; text == shown && digits <= 17; ++digits) text = Format("%.*g", digits, value);
    return text;
}

}  // namespace tavik
