#include <tavik_core/rom/linear_rom.h>
#include <tavik_core/utils/simd.h>

#include <cstddef>

namespace tavik::rom {

namespace {

using F8 = Simd<float, 8>;

// the three rows of node a dotted with q: lanes along the modes, fused, the tail masked
void NodeRows(const float* row0, std::ptrdiff_t ld, const float* q, int r, float* out) {
    const float *row1 = row0 + ld, *row2 = row1 + ld;
    F8 s0 = F8(0.0f), s1 = s0, s2 = s0;
    int j = 0;
    for (; j + 8 <= r; j += 8) {
        const F8 qj = F8::LoadUnaligned(q + j);
        s0 = Fma(F8::LoadUnaligned(row0 + j), qj, s0);
        s1 = Fma(F8::LoadUnaligned(row1 + j), qj, s1);
        s2 = Fma(F8::LoadUnaligned(row2 + j), qj, s2);
    }
    if (j < r) {
        const int w = r - j;
        const F8 qj = F8::LoadPartial(q + j, w);
        s0 = Fma(F8::LoadPartial(row0 + j, w), qj, s0);
        s1 = Fma(F8::LoadPartial(row1 + j, w), qj, s1);
        s2 = Fma(F8::LoadPartial(row2 + j, w), qj, s2);
    }
    out[0] = HorizontalSum(s0);
    out[1] = HorizontalSum(s1);
    out[2] = HorizontalSum(s2);
}

// one row dotted with q, for a row count that is not a whole number of nodes
float Row(const float* row, const float* q, int r) {
    F8 s = F8(0.0f);
    int j = 0;
    for (; j + 8 <= r; j += 8) s = Fma(F8::LoadUnaligned(row + j), F8::LoadUnaligned(q + j), s);
    if (j < r) s = Fma(F8::LoadPartial(row + j, r - j), F8::LoadPartial(q + j, r - j), s);
    return HorizontalSum(s);
}

}  // namespace

namespace linear::impl {

void DisplacementFromBasis(NodeSubset nodes, const ConstJacobianView& B, const ConstVectorView& q, const VectorView& out) {
    const int r = B.Cols();
    const std::ptrdiff_t ld = B.LeadingDimension();
    float* y = out.data();
    if (!nodes.empty()) {
        for (int32_t a : nodes) NodeRows(B.data() + 3 * std::ptrdiff_t(a) * ld, ld, q.data(), r, y + 3 * std::ptrdiff_t(a));
        return;
    }
    // last rows first, so that the first rows of B are the ones still in cache for the rotated
    // basis that the rigid transform reads from the first row on
    const int rows = B.Rows(), whole = rows - rows % 3;
    for (int i = rows - 1; i >= whole; --i) y[i] = Row(B.data() + i * ld, q.data(), r);
    for (int i = whole - 3; i >= 0; i -= 3) NodeRows(B.data() + i * ld, ld, q.data(), r, y + i);
}

}  // namespace linear::impl

void AddAffineShiftVector(NodeSubset nodes, const ConstVectorView& s, const VectorView& out) {
    const float* x = s.data();
    float* y = out.data();
    if (!nodes.empty()) {
        for (int32_t a : nodes)
            for (int c = 0; c < 3; ++c) y[3 * a + c] += x[3 * a + c];
        return;
    }
    const int n = out.Rows();
    int i = 0;
    for (; i + 8 <= n; i += 8) (F8::LoadUnaligned(y + i) + F8::LoadUnaligned(x + i)).StoreUnaligned(y + i);
    for (; i < n; ++i) y[i] += x[i];
}

}  // namespace tavik::rom
