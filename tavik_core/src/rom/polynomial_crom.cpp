/*
 * Builds a displacement basis from the monomials x^a y^b z^c up to a total degree, evaluated at
 * given positions. The sorted exponent list fixes the column order, so coefficients fit only a
 * matrix built with the same order of exponents.
 */
#include <tavik_core/rom/polynomial_crom.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <vector>

namespace tavik::rom::polynomial_crom {

DynamicArray<NdArray<int, 3>> ComputeMultiIndexSortedByTotalOrder(int order) {
    DynamicArray<NdArray<int, 3>> indices;
    TAVIK_CHECK(order >= 0);
    if (order < 0) return indices;
    // An upper bound: order 2 reserves 27 places, while the loops yield the 10 triples whose sum
    // is at most 2.
    indices.reserve(size_t(order + 1) * size_t(order + 1) * size_t(order + 1));
    for (int c = 0; c <= order; ++c)
        for (int b = 0; b <= order - c; ++b)
            for (int a = 0; a <= order - c - b; ++a) indices.emplace_back(NdArray<int, 3>{a, b, c});
    // std::sort's introsort is the order the models were trained on: equal degrees are not kept
    // in generation order, and a stable sort would give another column order
    std::sort(indices.begin(), indices.end(), [](const NdArray<int, 3>& u, const NdArray<int, 3>& v) {
        return u[0] + u[1] + u[2] < v[0] + v[1] + v[2];
    });
    return indices;
}

BasisMatrix CreateBasisMatrix(int order, Span<const NdArray<float, 3>> positions) {
    BasisMatrix B;
    TAVIK_CHECK(order >= 0);
    if (order < 0) return B;
    const DynamicArray<NdArray<int, 3>> indices = ComputeMultiIndexSortedByTotalOrder(order);
    const int N = int(positions.size()), M = int(indices.size());
    B.Resize(3 * N, 3 * M);
    B.Fill(0.0f);
    std::vector<double> powers(3 * size_t(order + 1));
    std::vector<float> monomials(static_cast<size_t>(M));
    for (int i = 0; i < N; ++i) {
        // x^e, y^e, z^e by repeated products from 1, in double
        for (int axis = 0; axis < 3; ++axis) {
            double* p = powers.data() + axis * (order + 1);
            p[0] = 1.0;
            for (int e = 1; e <= order; ++e) p[e] = p[e - 1] * double(positions[size_t(i)][axis]);
        }
        for (int k = 0; k < M; ++k) {
            const NdArray<int, 3>& abc = indices[size_t(k)];
            // The table holds order + 1 powers per axis, one axis after another. For order 2 and
            // exponents (1, 0, 1) the factors are entries 1, 3 and 7.
            monomials[size_t(k)] =
                float(powers[size_t(abc[0])] * powers[size_t(order + 1 + abc[1])] * powers[size_t(2 * (order + 1) + abc[2])]);
        }
        for (int d = 0; d < 3; ++d) {
            float* row = B.data() + ptrdiff_t(3 * i + d) * B.LeadingDimension();
            // Each monomial owns three columns, one per displacement component; the entries
            // between them stay at the zeros filled in above.
            for (int k = 0; k < M; ++k) row[3 * k + d] = monomials[size_t(k)];
        }
    }
    return B;
}

}  // namespace tavik::rom::polynomial_crom
