// The layout of the supernodal factor.
#include <tavik_core/linear_algebra/elimination_tree.h>
#include <tavik_core/linear_algebra/supernodal_storage.h>

namespace tavik {

template <int W>
LShape<W>::LShape(const SymbolicEliminationTree& tree, uint64_t blockSize) {
    const int S = tree.NumSupernodes();
    infos.reserve(static_cast<size_t>(S) + 1);
    uint64_t offset = 0;
    for (int s = 0; s < S; ++s) {
        // rowCounts and Width count blocks and blockSize scales them to scalar rows and columns: a
        // width of 2 with blockSize 6 gives 12.
        const SNInfo info{offset, blockSize * static_cast<uint64_t>(tree.rowCounts[s]),
                          blockSize * static_cast<uint64_t>(tree.Width(s))};
        infos.emplace_back(info);
        offset += StoredSize(info.rows, info.cols);
    }
    // The closing record holds the total stored size as its offset, even with no supernodes.
    infos.emplace_back(SNInfo{offset, 0, 0});
}

template struct LShape<96>;
template struct LShape<6>;

}  // namespace tavik
