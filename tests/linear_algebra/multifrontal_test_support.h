#pragma once
// Shared fixtures of the supernodal multifrontal tests: seeded random symmetric block matrices
// (both triangles stored, every diagonal block present) in the block-sparse strip layout, and
// their dense Eigen form in double.
#include <Eigen/Dense>
#include <tavik_core/linear_algebra/elimination_tree.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace tavik::test {

// A symmetric block pattern and the values of its blocks.
struct BlockMatrixData {
    int B = 1;
    int blockRows = 0;
    std::vector<int> offsets{0};
    std::vector<int> columns;
    std::vector<double> values;  // strip layout of each block row

    BlockPattern Pattern() const {
        return BlockPattern(details::SpanCI<const int>(offsets.data(), int(offsets.size())),
                            details::SpanCI<const int>(columns.data(), int(columns.size())));
    }
    // Value index of entry (a, c) of the k-th block of block row r.
    size_t Index(int r, int k, int a, int c) const {
        const int d = offsets[r + 1] - offsets[r];
        return size_t(offsets[r]) * B * B + size_t(a) * d * B + size_t(k) * B + c;
    }
};

enum class Definiteness { Positive, Indefinite };

// Block rows of `n` nodes, each pair linked with probability `density` (and the chain i, i + 1
// with `chain`), the diagonal always. Values: symmetric, off-diagonal uniform in [-1, 1], the
// diagonal dominant; indefinite matrices get diagonals of random sign.
inline BlockMatrixData RandomBlockMatrix(int n, int B, double density, uint32_t seed,
                                         Definiteness kind = Definiteness::Positive, double chain = 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::set<int>> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows[i].insert(i);
        if (i + 1 < n && uniform(rng) < chain) {
            rows[i].insert(i + 1);
            rows[i + 1].insert(i);
        }
        for (int j = i + 1; j < n; ++j)
            if (uniform(rng) < density) {
                rows[i].insert(j);
                rows[j].insert(i);
            }
    }
    BlockMatrixData m;
    m.B = B;
    m.blockRows = n;
    for (int i = 0; i < n; ++i) {
        m.columns.insert(m.columns.end(), rows[i].begin(), rows[i].end());
        m.offsets.push_back(int(m.columns.size()));
    }
    m.values.assign(m.columns.size() * B * B, 0.0);
    // the upper blocks drawn, the lower ones mirrored
    std::vector<double> rowSums(size_t(n) * B, 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < m.offsets[i + 1] - m.offsets[i]; ++k) {
            const int j = m.columns[m.offsets[i] + k];
            if (j < i) continue;
            const int kt = int(std::find(m.columns.begin() + m.offsets[j], m.columns.begin() + m.offsets[j + 1], i) -
                               (m.columns.begin() + m.offsets[j]));
            for (int a = 0; a < B; ++a)
                for (int c = 0; c < B; ++c) {
                    if (j == i && c < a) continue;
                    const double v = 2 * uniform(rng) - 1;
                    m.values[m.Index(i, k, a, c)] = v;
                    m.values[m.Index(j, kt, c, a)] = v;
                    if (j != i || c != a) {
                        rowSums[size_t(i) * B + a] += std::abs(v);
                        rowSums[size_t(j) * B + c] += std::abs(v);
                    }
                }
        }
    for (int i = 0; i < n; ++i) {
        const int k = int(std::distance(rows[i].begin(), rows[i].find(i)));
        for (int a = 0; a < B; ++a) {
            const double sign = kind == Definiteness::Indefinite && uniform(rng) < 0.5 ? -1.0 : 1.0;
            m.values[m.Index(i, k, a, a)] = sign * (1.0 + rowSums[size_t(i) * B + a]);
        }
    }
    return m;
}

inline Eigen::MatrixXd ToEigenDense(const BlockMatrixData& m) {
    const int B = m.B;
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(m.blockRows * B, m.blockRows * B);
    for (int i = 0; i < m.blockRows; ++i)
        for (int k = 0; k < m.offsets[i + 1] - m.offsets[i]; ++k)
            for (int a = 0; a < B; ++a)
                for (int c = 0; c < B; ++c) A(i * B + a, m.columns[m.offsets[i] + k] * B + c) = m.values[m.Index(i, k, a, c)];
    return A;
}

}  // namespace tavik::test
