#include <tavik_core/utils/array_utils_inl.h>
#include <tavik_core/utils/simd_points8.h>

namespace tavik::detail {
namespace {

using Simd8 = Simd<float, 8>;
using Simd4 = Simd<float, 4>;

// ((c1 y + x c0) + z c2) + c3: the product first, then two fused steps, then the plain sum
template <typename V>
V Affine(V x, V y, V z, V c0, V c1, V c2, V c3) {
    return Fma(z, c2, Fma(x, c0, c1 * y)) + c3;
}

}  // namespace

void TransformPointsRange(NdArray<float, 3>* dst, const NdArray<float, 3>* src, const NdArray<Simd4, 4>& m,
                          int first, int last) {
    static_assert(sizeof(NdArray<float, 3>) == 3 * sizeof(float), "points are packed");
    // entry j of every column, broadcast: row j of the matrix
    NdArray<Simd8, 4> row[3];
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 4; ++c) row[j][c] = Simd8(m[c][j]);

    int i = first;
    for (; i + 8 <= last; i += 8) {
        Simd8 x, y, z;
        DeinterleavePoints8(src[i].data(), x, y, z);
        Simd8 out[3];
        for (int j = 0; j < 3; ++j) out[j] = Affine(x, y, z, row[j][0], row[j][1], row[j][2], row[j][3]);
        InterleavePoints8(out[0], out[1], out[2], dst[i].data());
    }
    for (; i < last; ++i) {
        const NdArray<float, 3>& p = src[i];
        const Simd4 q = Affine(Simd4(p[0]), Simd4(p[1]), Simd4(p[2]), m[0], m[1], m[2], m[3]);
        for (int j = 0; j < 3; ++j) dst[i][j] = q[j];
    }
}

}  // namespace tavik::detail
