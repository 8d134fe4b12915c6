#pragma once
// Islands for the island-operator tests: actor and coupling blocks of the four storage forms,
// owned here and viewed by the operator, with the dense sum of all blocks at their places (the
// oracle).
#include <support/sparse_matrices.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/solvers/island_operators.h>

#include <Eigen/Dense>
#include <deque>
#include <random>
#include <vector>

namespace tavik::test {

// The storage of a block; CsrOf3 and CsrOf4 are compressed rows made of whole 3 x 3 or 4 x 4 blocks.
enum class BlockKind { Bsr3, Bsr4, Csr, Dense, CsrOf3, CsrOf4 };

// The block of `kind` holding the non-zeros of `e` (B x B blocks with a non-zero, for the
// block-sparse kinds; every entry for a dense block). `e`'s sizes must suit the kind.
template <typename T>
OwningMatrixVariant<T> BlockFromDense(BlockKind kind, const EigenDense& e) {
    const int rows = int(e.rows());
    const int cols = int(e.cols());
    const auto blockSparse = [&](auto blockSize) {
        constexpr int B = decltype(blockSize)::value;
        DynamicArray<int> ptr, idx;
        DynamicArray<T> v;
        ptr.emplace_back(0);
        for (int i = 0; i < rows / B; ++i) {
            std::vector<int> columns;
            for (int j = 0; j < cols / B; ++j)
                if (e.block(B * i, B * j, B, B).cwiseAbs().maxCoeff() != 0) columns.push_back(j);
            for (int r = 0; r < B; ++r)
                for (int j : columns)
                    for (int c = 0; c < B; ++c) v.emplace_back(T(e(B * i + r, B * j + c)));
            for (int j : columns) idx.emplace_back(j);
            ptr.emplace_back(isize(idx));
        }
        return BlockSparseMatrix<T, B>(cols / B, std::move(ptr), std::move(idx), std::move(v));
    };
    switch (kind) {
        case BlockKind::Bsr3:
            return OwningMatrixVariant<T>(std::in_place_index<0>, blockSparse(std::integral_constant<int, 3>()));
        case BlockKind::Bsr4:
            return OwningMatrixVariant<T>(std::in_place_index<1>, blockSparse(std::integral_constant<int, 4>()));
        case BlockKind::Csr: {
            DynamicArray<int> ptr, idx;
            DynamicArray<T> v;
            ptr.emplace_back(0);
            for (int i = 0; i < rows; ++i) {
                for (int j = 0; j < cols; ++j)
                    if (e(i, j) != 0) {
                        idx.emplace_back(j);
                        v.emplace_back(T(e(i, j)));
                    }
                ptr.emplace_back(isize(idx));
            }
            return OwningMatrixVariant<T>(std::in_place_index<2>,
                                          SparseMatrix<T>(cols, std::move(ptr), std::move(idx), std::move(v)));
        }
        case BlockKind::CsrOf3:
            return OwningMatrixVariant<T>(std::in_place_index<2>,
                                          ToSparseMatrix(blockSparse(std::integral_constant<int, 3>()).AsConstView()));
        case BlockKind::CsrOf4:
            return OwningMatrixVariant<T>(std::in_place_index<2>,
                                          ToSparseMatrix(blockSparse(std::integral_constant<int, 4>()).AsConstView()));
        case BlockKind::Dense:
            break;
    }
    return OwningMatrixVariant<T>(std::in_place_index<3>, FromEigen<Matrix<T, -1, -1>>(e));
}

// A rows x cols random matrix in [-1, 1), exact in T, with about a sixth of its entries zero
// and, above 12 rows or columns, about a third of its 12 x 12 blocks (12: a multiple of 3 and 4),
// so that every kind has gaps and a block-sparse block has missing blocks.
template <typename T>
EigenDense RandomSparseDense(int rows, int cols, uint32_t seed) {
    EigenDense e = RandomDense<T>(rows, cols, seed);
    std::mt19937 engine(seed + 100);
    if (rows > 12 || cols > 12)
        for (int i = 0; i < rows; i += 12)
            for (int j = 0; j < cols; j += 12)
                if (engine() % 3 == 0) e.block(i, j, std::min(12, rows - i), std::min(12, cols - j)).setZero();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (engine() % 6 == 0) e(i, j) = 0;
    return e;
}

// An island under construction: actors appended in row order, couplings at any place.
template <typename T>
class IslandBuilder {
public:
    using Ops = IslandOperators<T>;

    // Appends an actor block (square) after the previous one.
    void AddActor(const EigenDense& block, BlockKind kind) {
        const int offset = _rows;
        _rows += int(block.rows());
        Grow(_rows);
        _dense.block(offset, offset, block.rows(), block.cols()) += block;
        _magnitude.block(offset, offset, block.rows(), block.cols()) += block.cwiseAbs();
        _actors.push_back({offset, AsConstView(_storage.emplace_back(BlockFromDense<T>(kind, block)))});
    }
    // Adds a coupling block at (r, c); the island must already have those rows and columns.
    void AddCoupling(int r, int c, const EigenDense& block, BlockKind kind) {
        _dense.block(r, c, block.rows(), block.cols()) += block;
        _magnitude.block(r, c, block.rows(), block.cols()) += block.cwiseAbs();
        _couplings.emplace_back(r, c, AsConstView(_storage.emplace_back(BlockFromDense<T>(kind, block))), std::nullopt);
    }

    // A new operator over the blocks added so far; no preconditioner slots.
    Ops Build() const { return Ops(_actors, _couplings, {}, {}); }
    // The island matrix: the sum of all blocks at their places.
    const EigenDense& Dense() const { return _dense; }
    // The sum of the blocks' magnitudes: the scale of the rounding of a summed entry.
    const EigenDense& Magnitude() const { return _magnitude; }
    int Rows() const { return _rows; }

private:
    void Grow(int n) {
        for (EigenDense* e : {&_dense, &_magnitude}) {
            EigenDense grown = EigenDense::Zero(n, n);
            grown.topLeftCorner(e->rows(), e->cols()) = *e;
            *e = grown;
        }
    }

    std::deque<OwningMatrixVariant<T>> _storage;
    std::vector<typename Ops::ActorMatrix> _actors;
    std::vector<typename Ops::InteractionMatrix> _couplings;
    EigenDense _dense;
    EigenDense _magnitude;
    int _rows = 0;
};

// The mixed island of the tests: dense, CSR, BSR3 and BSR4 actors (24, 12, 24 and 24 rows), two
// couplings overlapping each other and the actors, a symmetric pair across actors, and a
// coupling over the whole island.
template <typename T>
IslandBuilder<T> MixedIsland(uint32_t seed) {
    IslandBuilder<T> island;
    island.AddActor(RandomSparseDense<T>(24, 24, seed), BlockKind::Dense);
    island.AddActor(RandomSparseDense<T>(12, 12, seed + 1), BlockKind::Csr);
    island.AddActor(RandomSparseDense<T>(24, 24, seed + 2), BlockKind::Bsr3);
    island.AddActor(RandomSparseDense<T>(24, 24, seed + 3), BlockKind::Bsr4);
    island.AddCoupling(12, 24, RandomSparseDense<T>(24, 36, seed + 4), BlockKind::Bsr3);
    island.AddCoupling(24, 12, RandomSparseDense<T>(36, 24, seed + 5), BlockKind::Csr);
    const EigenDense pair = RandomSparseDense<T>(12, 24, seed + 6);
    island.AddCoupling(0, 60, pair, BlockKind::Dense);
    island.AddCoupling(60, 0, pair.transpose(), BlockKind::Dense);
    island.AddCoupling(0, 0, RandomSparseDense<T>(84, 84, seed + 7), BlockKind::Csr);
    return island;
}

// The symmetric matrix with e's lower triangle (exact: entries are copied).
inline EigenDense SymmetricFromLower(const EigenDense& e) {
    EigenDense s = e.triangularView<Eigen::Lower>();
    s.triangularView<Eigen::StrictlyUpper>() = e.transpose();
    return s;
}

// An island whose coupling blocks all sit square on the diagonal, inside one actor or straddling
// two (so that every actor's pseudo-matrix takes parts of them), plus a pair coupling actors 0
// and 3 off the diagonal, which meets no actor's square. Actors: BSR3 12 rows, BSR3 24, BSR4 24,
// CSR 10, dense 6, their diagonals shifted by `shift`; every block is symmetric. With `blockSparseAddable` every coupling
// that touches a block-sparse actor can be added into its pattern (compressed rows, or
// block-sparse of its size on its grid, or empty in its rows); otherwise they include a dense
// one, a block-sparse 3 one off the 3-grid and a block-sparse 4 one with blocks in a 3 x 3
// actor's rows.
template <typename T>
IslandBuilder<T> DiagonalCouplingIsland(uint32_t seed, bool blockSparseAddable, double shift) {
    IslandBuilder<T> island;
    const int sizes[] = {12, 24, 24, 10, 6};
    const BlockKind kinds[] = {BlockKind::Bsr3, BlockKind::Bsr3, BlockKind::Bsr4, BlockKind::Csr, BlockKind::Dense};
    for (int a = 0; a < 5; ++a) {
        EigenDense block = SymmetricFromLower(RandomSparseDense<T>(sizes[a], sizes[a], seed + a));
        block.diagonal().array() += shift;
        island.AddActor(block, kinds[a]);
    }
    const auto coupling = [&](int at, int n, BlockKind kind, uint32_t s) {
        island.AddCoupling(at, at, SymmetricFromLower(RandomSparseDense<T>(n, n, s)), kind);
    };
    coupling(6, 12, BlockKind::Csr, seed + 10);    // actors 0 and 1
    coupling(15, 9, BlockKind::Bsr3, seed + 11);   // inside actor 1
    coupling(12, 12, BlockKind::Csr, seed + 12);   // over the same rows as the two above
    coupling(65, 4, BlockKind::Csr, seed + 13);    // actor 3, only the last row of its block 1
    coupling(68, 4, BlockKind::Csr, seed + 14);    // actors 3 and 4
    // a 4 x 4 block-sparse coupling over actors 1 and 2, nothing stored in actor 1's rows
    EigenDense straddle = SymmetricFromLower(RandomSparseDense<T>(8, 8, seed + 15));
    straddle.topRows(4).setZero();
    straddle.leftCols(4).setZero();
    if (!straddle.bottomRightCorner(4, 4).any()) straddle(4, 4) = 1;
    island.AddCoupling(32, 32, straddle, BlockKind::Bsr4);
    if (blockSparseAddable) {
        coupling(56, 8, BlockKind::Csr, seed + 16);  // actors 2 and 3
    } else {
        coupling(10, 6, BlockKind::Bsr3, seed + 17);   // offset 2 before actor 1, off its grid
        coupling(56, 8, BlockKind::Dense, seed + 16);  // actors 2 and 3
        coupling(30, 12, BlockKind::Bsr3, seed + 18);  // actors 1 and 2, blocks in actor 2's rows
    }
    const EigenDense pair = RandomSparseDense<T>(12, 10, seed + 19);
    island.AddCoupling(0, 60, pair, BlockKind::Csr);
    island.AddCoupling(60, 0, pair.transpose(), BlockKind::Csr);
    return island;
}

}  // namespace tavik::test
