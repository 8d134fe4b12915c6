/*
 * Computes reference results with plain loops that keep their running sums in double, independent
 * of Eigen's own factorization and product kernels; Eigen serves only as storage.
 */
#include "support/dense_references.h"

namespace tavik::test {

// Works column by column: each entry of column j is that of A less what the earlier columns
// already account for. For A = [4 2; 2 3], d(0) = 4, L(1, 0) = 2 / 4 = 0.5 and d(1) = 3 - 0.5 *
// 0.5 * 4 = 2. Only entries of A on or below the diagonal are read, so the upper triangle may hold
// anything. A needs at least n rows and n columns.
void ScalarLDLt(const Eigen::MatrixXd& A, int n, Eigen::MatrixXd& L, Eigen::VectorXd& d) {
    const int m = int(A.rows());
    // Entries above the diagonal are never written later, so they keep this zero. `L` must not be
    // the same matrix as `A`, which is still to be read.
    L = Eigen::MatrixXd::Zero(m, n);
    d.resize(n);
    for (int j = 0; j < n; ++j) {
        double djj = A(j, j);
        for (int k = 0; k < j; ++k) djj -= L(j, k) * L(j, k) * d(k);
        // There is no pivoting, so a zero here makes the divisions below yield infinities or NaNs.
        d(j) = djj;
        L(j, j) = 1;
        for (int i = j + 1; i < m; ++i) {
            double v = A(i, j);
            for (int k = 0; k < j; ++k) v -= L(i, k) * L(j, k) * d(k);
            L(i, j) = v / djj;
        }
    }
}

// Term l pairs column l of `a` with row l of `b`, each stored contiguously. With m = 2, n = 1, k =
// 2, a = {1, 2, 3, 4} and b = {5, 6}, the result is 1 * 5 + 3 * 6 = 23 over 2 * 5 + 4 * 6 = 34.
// For k = 0 every element is zero.
Eigen::MatrixXd ColTimesRowProduct(const float* a, const float* b, int m, int n, int k) {
    Eigen::MatrixXd c(m, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            // The product of two floats is exact in double, since 24 + 24 significant bits fit in
            // 53; only the additions round.
            double sum = 0;
            for (int l = 0; l < k; ++l)
                sum += double(a[size_t(l) * size_t(m) + size_t(i)]) * double(b[size_t(l) * size_t(n) + size_t(j)]);
            c(i, j) = sum;
        }
    return c;
}

}  // namespace tavik::test
