#pragma once
// The 7-point stencil on an m^3 grid that the Laplacian benchmark matrices share.
#include <array>
#include <utility>

namespace bench {

// The columns of grid row (i, j, k) in increasing order, each with whether it lies in the grid.
inline std::array<std::pair<bool, int>, 7> SevenPointRow(int m, int i, int j, int k) {
    const int row = i + m * (j + m * k);
    return {{{k > 0, row - m * m},
             {j > 0, row - m},
             {i > 0, row - 1},
             {true, row},
             {i + 1 < m, row + 1},
             {j + 1 < m, row + m},
             {k + 1 < m, row + m * m}}};
}

}  // namespace bench
