#include <tavik_core/contact/dmap/dmap_skinning.h>
#include <tavik_core/utils/log_once.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tavik::dmap {

template <bool kPropagates>
void DMapSkinning<kPropagates>::WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const {
    if (!detail::HasSlice(outJacsY, _slice) || indsY.size() == 0) return;
    const int m = int(_columns.size());
    ContactJac& jac = outJacsY[size_t(_slice)];
    jac.Resize(true, false, m, m, int(indsY.size()));
    float* values = jac.data.valueStorage.data();
    // a run of consecutive columns (a partition's DoFs usually are) is read four at a time from
    // each row and transposed in registers
    bool run = true;
    for (int e = 1; e < m; ++e) run = run && _columns[size_t(e)] == _columns[0] + e;
    const int runColumns = run ? m - m % 4 : 0;
    using Lane4 = Simd<float, 4>;
    for (size_t i = 0; i < indsY.size(); ++i) {
        const int node = indsY[i];
        const float* rows[3] = {&_jacobian(3 * node, 0), &_jacobian(3 * node + 1, 0), &_jacobian(3 * node + 2, 0)};
        float* block = values + 3 * i * size_t(m);
        for (int e = 0; e < runColumns; e += 4) {
            const size_t c = size_t(_columns[0] + e);
            __m128 r0 = Lane4::LoadUnaligned(rows[0] + c).v, r1 = Lane4::LoadUnaligned(rows[1] + c).v;
            __m128 r2 = Lane4::LoadUnaligned(rows[2] + c).v, r3 = _mm_setzero_ps();
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            // four lanes a column, the fourth overwritten by the next column; the block's last column
            // of the last contact stores three
            Lane4(r0).StoreUnaligned(block + 3 * e);
            Lane4(r1).StoreUnaligned(block + 3 * e + 3);
            Lane4(r2).StoreUnaligned(block + 3 * e + 6);
            if (i + 1 < indsY.size() || e + 4 < m) Lane4(r3).StoreUnaligned(block + 3 * e + 9);
            else Lane4(r3).StoreFirst(block + 3 * e + 9, 3);
        }
        for (int e = runColumns; e < m; ++e) {
            const size_t c = size_t(_columns[size_t(e)]);
            for (int k = 0; k < 3; ++k) block[3 * e + k] = rows[k][c];
        }
    }
    int* dofs = jac.data.dofStorage.data();
    for (int e = 0; e < m; ++e) dofs[e] = _dofOffset + _columns[size_t(e)];
}

template <bool kPropagates>
void DMapSkinning<kPropagates>::PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY,
                                                       const ContactJac& jacX, ContactJac& jacY) const {
    if constexpr (kPropagates) {
        if (!detail::Holds(remap.indsX.size() == indsY.size(), "remap.indsX.size() == indsY.size()",
                           "Sizes of indices don't match"))
            return;
        const size_t n = indsY.size();
        const int cols = jacX.numValueCols, dofs = jacX.numDofs;
        jacY.Resize(jacX.sharedDofs, false, cols, dofs, int(n));
        const int w = _skinningData->weightsPerNode;
        const int32_t* bones = _skinningData->indices.data();
        const float* weights = _skinningData->weights.data();
        const float* x = jacX.data.valueStorage.data();
        float* y = jacY.data.valueStorage.data();
        using Lane4 = Simd<float, 4>;
        for (size_t i = 0; i < n; ++i) {
            // B = Σ_j w_nj R_{b_nj} in storage order, every stored entry included, a row per register
            Lane4 B[3] = {Lane4(0.0f), Lane4(0.0f), Lane4(0.0f)};
            const size_t first = size_t(indsY[i]) * size_t(w);
            for (size_t j = first; j < first + size_t(w); ++j) {
                const Rows3x4& R = _boneRotations[size_t(bones[j])];
                const Lane4 weight(weights[j]);
                for (int r = 0; r < 3; ++r) B[r] = B[r] + weight * R[size_t(r)];
            }
            // B by columns, lane 3 zero: each lane sums B_r0 s0 + B_r1 s1 + B_r2 s2 in that order
            const std::array<Lane4, 3> b = detail::ColumnsOf(Rows3x4{B[0], B[1], B[2]});
            const Lane4 &b0 = b[0], &b1 = b[1], &b2 = b[2];
            const float* xi = x + (jacX.sharedValues ? 0 : 3 * i * size_t(cols));
            float* yi = y + 3 * i * size_t(cols);
            for (int e = 0; e < cols; ++e) {
                const float* s = xi + 3 * e;
                const Lane4 Bs = (b0 * Lane4(s[0]) + b1 * Lane4(s[1])) + b2 * Lane4(s[2]);
                // the fourth lane writes zero over the next column's first value, written after
                if (e + 1 < cols) Bs.StoreUnaligned(yi + 3 * e);
                else Bs.StorePartial(yi + 3 * e, 3);
            }
        }
        // the default remapping: contact i of jacX is contact i of jacY
        const size_t rows = size_t(jacY.dofs.Rows());
        if (dofs > 0 && rows > 0)
            std::memcpy(jacY.data.dofStorage.data(), jacX.data.dofStorage.data(), rows * size_t(dofs) * sizeof(int));
    } else {
        (void)remap, (void)indsY, (void)jacX, (void)jacY;
    }
}

template class DMapSkinning<false>;
template class DMapSkinning<true>;

void DMapSparseSkinning::WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const {
    if (!detail::HasSlice(outJacsY, _slice) || indsY.size() == 0) return;
    const Span<const int> rowOffsets = _sparseJacobian.rowOffsets;
    const size_t numNodes = rowOffsets.size() == 0 ? 0 : rowOffsets.size() - 1;
    bool outside = false;
    // entries of a node; a node outside the rows has none
    const auto entries = [&](int node) {
        if (node < 0 || size_t(node) >= numNodes) {
            outside = true;
            return 0;
        }
        return rowOffsets[size_t(node) + 1] - rowOffsets[size_t(node)];
    };
    int a = 0;
    for (const int node : indsY) a = std::max(a, entries(node));
    if (outside)
        LogOnce(LogChannel::Warning, [] {
            return std::string("A visual-mesh contact names a node outside the rod's skinning rows; it gets no derivative.");
        });
    ContactJac& jac = outJacsY[size_t(_slice)];
    jac.Resize(false, false, a, a, int(indsY.size()));
    float* values = jac.data.valueStorage.data();
    int* dofs = jac.data.dofStorage.data();
    for (size_t i = 0; i < indsY.size(); ++i) {
        const int node = indsY[i];
        const int k = entries(node);
        float* block = values + 3 * i * size_t(a);
        int* row = dofs + i * size_t(a);
        const size_t begin = k > 0 ? size_t(rowOffsets[size_t(node)]) : 0;
        for (int e = 0; e < k; ++e) {
            const NdArray<float, 3>& v = _sparseJacobian.values[begin + size_t(e)];
            std::memcpy(block + 3 * e, &v[0], 3 * sizeof(float));
            row[e] = _dofOffset + _sparseJacobian.columnNumbers[begin + size_t(e)];
        }
        std::fill(block + 3 * k, block + 3 * a, 0.0f);
        // padding repeats the row's first DoF, or the rod's own first DoF for a node without entries
        std::fill(row + k, row + a, k > 0 ? row[0] : _dofOffset);
    }
}

}  // namespace tavik::dmap
