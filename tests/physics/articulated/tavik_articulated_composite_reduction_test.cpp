// The composite-block reduction against the entry-by-entry form it replaced (each entry's products
// and sums in the same order, stored one at a time): the same bits in every entry written, and the
// entries left alone untouched, on random trees whose links carry 0, 1, 3 or 6 DoFs, both layouts.
#include <articulated/tavik_articulated_composite.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace tavik {
namespace tavik_articulated_composite_reduction_test {

using articulated::Block6;

// The entry-by-entry form: u = C jb and w = Cᵀ jb one entry at a time, K stored through put(a, b).
template <typename DofsOf, typename Put>
void ReduceOneByOne(Span<const int> parents, Span<const TransformRT> links, Span<const ArticulatedDofInfo> dofInfos,
                    Span<Block6> C, DofsOf&& dofsOf, const float* J, size_t stride, Put&& put) {
    using V = Simd<float, 8>;
    const size_t L = parents.size();
    // Backwards, so that a block has taken in all its children before it is itself carried to its
    // parent. This needs each parent's index to be below its child's; a forward pass would hand on
    // incomplete blocks.
    for (size_t l = L; l-- > 0;) {
        const int p = parents[l];
        if (p < 0) continue;
        const float d[3] = {links[l].translation[0] - links[size_t(p)].translation[0],
                            links[l].translation[1] - links[size_t(p)].translation[1],
                            links[l].translation[2] - links[size_t(p)].translation[2]};
        articulated::AddCarried(C[l], d, C[size_t(p)]);
    }
    for (size_t m = 0; m < L; ++m) {
        const auto& dofs = dofsOf(m);
        const int k = int(dofs.size());
        // A link's own DoFs are the last entries of its list, so with k = 9 and own = 3 the loop
        // below takes positions 6 to 8. Pairs of two ancestor DoFs are not formed here.
        const int own = std::min(k, dofInfos[m].numLinear + dofInfos[m].numAngular);
        const float* rows = J + 6 * m * stride;
        for (int pb = k - own; pb < k; ++pb) {
            const int b = dofs[size_t(pb)];
            float jb[6], u[6] = {}, w[6] = {};
            for (int r = 0; r < 6; ++r) jb[r] = rows[size_t(r) * stride + size_t(b)];
            for (int i = 0; i < 6; ++i)
                for (int q = 0; q < 6; ++q) {
                    // C need not be symmetric, so K(a, b) = ja · (C jb) and K(b, a) = ja · (Cᵀ jb)
                    // need a vector each.
                    u[i] += C[m][i][q] * jb[q];
                    w[i] += C[m][q][i] * jb[q];
                }
            articulated::ForEachColumnRun(dofs, [&](int first, int last) {
                for (int a = first; a < last; a += 8) {
                    // A run of 10 columns gives a batch of 8 and one of 2. A full load for the
                    // short one could read past the end of J.
                    const int n = std::min(8, last - a);
                    V ab{}, ba{};
                    for (int r = 0; r < 6; ++r) {
                        const float* row = rows + size_t(r) * stride + size_t(a);
                        const V ja = n == 8 ? V::LoadUnaligned(row) : V::LoadFirst(row, n);
                        // Summed from zero over r = 0 to 5; another order could round differently
                        // and break the comparison of bits.
                        ab = ab + ja * V(u[r]);
                        ba = ba + V(w[r]) * ja;
                    }
                    alignas(32) float abValues[8], baValues[8];
                    ab.Store(abValues);
                    ba.Store(baValues);
                    for (int t = 0; t < n; ++t) {
                        // The order of the writes matters. Two own DoFs a < b meet in both passes,
                        // and the pass of b, the later one, leaves the final values; on the
                        // diagonal the second put wins.
                        put(a + t, b, abValues[t]);
                        put(b, a + t, baValues[t]);
                    }
                }
            });
        }
    }
}

struct Tree {
    std::vector<int> parents;
    std::vector<ArticulatedDofInfo> dofInfos;
    std::vector<std::vector<int>> dofs;  // per link: its ancestors' DoFs, then its own
    std::vector<TransformRT> links;
    std::vector<Block6> blocks;
    std::vector<float> J;  // 6 L x D, row-major
    int D = 0;
};

// L links, each parent among the earlier links (or none), DoF counts drawn from {0, 1, 3, 6}.
Tree RandomTree(size_t L, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Tree t;
    for (size_t l = 0; l < L; ++l) {
        // Ranges from -1 to l - 1: for l = 3 the remainder is 0 to 3 and the parent -1 to 2. A
        // later link may also be a root, so the result can be several trees.
        const int parent = l == 0 ? -1 : int(rng() % (l + 1)) - 1;
        t.parents.push_back(parent);
        static constexpr int kCounts[4] = {0, 1, 3, 6};
        const int count = kCounts[rng() % 4];
        // Six DoFs split into 3 linear and 3 angular, a single one is either kind, and three are
        // all angular.
        const int linear = count == 6 ? 3 : count == 1 ? int(rng() % 2) : 0;
        t.dofInfos.push_back({t.D, linear, count - linear});
        // The parent's list comes first and the new, higher columns follow, which keeps each list
        // ascending with the link's own DoFs at its end.
        std::vector<int> dofs = parent < 0 ? std::vector<int>{} : t.dofs[size_t(parent)];
        for (int k = 0; k < count; ++k) dofs.push_back(t.D + k);
        t.dofs.push_back(dofs);
        t.D += count;
        TransformRT x;
        x.translation = {value(rng), value(rng), value(rng)};
        t.links.push_back(x);
        Block6 block;
        // Each entry is drawn on its own, so the blocks are not symmetric and swapping C with Cᵀ
        // would show.
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) block[i][j] = value(rng);
        t.blocks.push_back(block);
    }
    // Only now is D final. It is 0 when no link drew a DoF, and J is then empty.
    t.J.resize(6 * L * size_t(t.D));
    for (float& v : t.J) v = value(rng);
    return t;
}

TEST(ArticulatedComposite, TheRowAndColumnRunsKeepTheBitsOfTheEntryByEntryForm) {
    std::mt19937 rng(17);
    // Both matrices start from this value, so an entry that only one form writes shows up as a
    // difference.
    constexpr float kUntouched = 7.25f;
    for (int trial = 0; trial < 200; ++trial) {
        const size_t L = 1 + size_t(trial % 23);
        const Tree t = RandomTree(L, rng);
        const size_t D = size_t(t.D);
        const auto dofsOf = [&](size_t m) -> const std::vector<int>& { return t.dofs[m]; };
        std::vector<Block6> expectedC = t.blocks;
        std::vector<float> expected(D * D, kUntouched);
        ReduceOneByOne(Span<const int>(t.parents), Span<const TransformRT>(t.links),
                       Span<const ArticulatedDofInfo>(t.dofInfos), Span<Block6>(expectedC.data(), L), dofsOf,
                       t.J.data(), D, [&](int a, int b, float v) { expected[size_t(a) * D + size_t(b)] = v; });
        for (const bool columnMajor : {false, true}) {
            // The reduction accumulates into the blocks in place, so each layout starts from a
            // fresh copy.
            std::vector<Block6> C = t.blocks;
            std::vector<float> K(D * D, kUntouched);
            articulated::ReduceCompositeBlocks(Span<const int>(t.parents), Span<const TransformRT>(t.links),
                                               Span<const ArticulatedDofInfo>(t.dofInfos), Span<Block6>(C.data(), L),
                                               dofsOf, t.J.data(), D, K.data(), columnMajor ? 1 : D,
                                               columnMajor ? D : 1);
            for (size_t a = 0; a < D; ++a)
                for (size_t b = 0; b < D; ++b) {
                    const float got = columnMajor ? K[b * D + a] : K[a * D + b];
                    // Comparing bytes also tells -0 from 0, which == would not.
                    ASSERT_EQ(std::memcmp(&got, &expected[a * D + b], sizeof(float)), 0)
                        << "trial " << trial << " K(" << a << ", " << b << ") " << got << " vs "
                        << expected[a * D + b] << (columnMajor ? " column-major" : " row-major");
                }
            ASSERT_EQ(std::memcmp(C.data(), expectedC.data(), L * sizeof(Block6)), 0) << "trial " << trial;
        }
    }
}

}  // namespace tavik_articulated_composite_reduction_test
}  // namespace tavik
