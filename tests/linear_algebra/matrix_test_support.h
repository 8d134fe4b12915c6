#pragma once
// Shared pieces of the dense matrix tests: conversion to and from Eigen (the oracle), seeded
// random values, and backing buffers with guard values around strided views.
#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tavik::test {

using krylov::Direction;
using krylov::Ownership;

template <typename T>
using EigenMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

// A rows x cols matrix of values in [-1, 1) drawn from `seed`.
template <typename T>
EigenMatrix<T> Random(int rows, int cols, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> values(-1.0, 1.0);
    EigenMatrix<T> m(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) m(i, j) = T(values(engine));
    return m;
}

// The elements of a matrix, view or Accessor-shaped object read through (i, j).
template <typename M>
auto ToEigen(const M& m) {
    using T = typename M::ValueType;
    EigenMatrix<T> e(m.Rows(), m.Cols());
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) e(i, j) = m(i, j);
    return e;
}

// Writes `e` into the elements of an owning matrix or a view of the same shape.
template <typename M, typename E>
void SetFrom(M& m, const E& e) {
    for (int i = 0; i < m.Rows(); ++i)
        for (int j = 0; j < m.Cols(); ++j) m(i, j) = e(i, j);
}

// An owning matrix of type M holding `e`.
template <typename M, typename E>
M Owning(const E& e) {
    M m;
    if constexpr (M::kHasAllocator) m.Resize(int(e.rows()), int(e.cols()));
    SetFrom(m, e);
    return m;
}

// Storage for a view of rows x cols with leading dimension ld in direction dir: every element
// starts as kGuard, so writes outside the view show.
template <typename T>
struct Backing {
    static constexpr T kGuard = T(-777);
    std::vector<T> values;
    int rows;
    int cols;
    int ld;
    Direction dir;

    Backing(int rows_, int cols_, int ld_, Direction dir_) : rows(rows_), cols(cols_), ld(ld_), dir(dir_) {
        const int lines = dir == Direction::ColMajor ? cols : rows;
        values.assign(size_t(std::max(lines, 1)) * size_t(std::max(ld, 1)) + 1, kGuard);
    }
    bool InView(size_t k) const {
        const size_t line = k / size_t(ld), pos = k % size_t(ld);
        return dir == Direction::ColMajor ? (line < size_t(cols) && pos < size_t(rows))
                                          : (line < size_t(rows) && pos < size_t(cols));
    }
    // Number of elements outside the view that no longer hold the guard value.
    int TouchedGaps() const {
        int touched = 0;
        for (size_t k = 0; k < values.size(); ++k)
            if (!InView(k) && values[k] != kGuard) ++touched;
        return touched;
    }
};

// Largest absolute difference.
template <typename A, typename B>
double MaxDiff(const A& a, const B& b) {
    if (a.size() == 0) return 0.0;
    return (a.template cast<double>() - b.template cast<double>()).cwiseAbs().maxCoeff();
}

}  // namespace tavik::test
