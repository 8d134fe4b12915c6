#include <tavik_core/contact/dmap/dmap_quad.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace tavik::dmap {

namespace dmap_quad_detail {

// Bytes of the stack block behind the node lookup table and the shared-block product.
constexpr size_t kLookupScratchBytes = 32768;
constexpr size_t kProductScratchBytes = 1024;

// y[v] += N x[v] for v < count: eight and four values at a time, then one by one (a product
// rounded, then the sum, as a scalar loop would do it).
void AddScaled(float N, const float* x, int count, float* y) {
    using Lane8 = Simd<float, 8>;
    using Lane4 = Simd<float, 4>;
    int v = 0;
    for (; v + 8 <= count; v += 8)
        (Lane8::LoadUnaligned(y + v) + Lane8(N) * Lane8::LoadUnaligned(x + v)).StoreUnaligned(y + v);
    for (; v + 4 <= count; v += 4)
        (Lane4::LoadUnaligned(y + v) + Lane4(N) * Lane4::LoadUnaligned(x + v)).StoreUnaligned(y + v);
    for (; v < count; ++v) y[v] += N * x[v];
}

// `count` DoF indices from `from`; a node's three without a library call
void CopyDofs(const int* from, int count, int* to) {
    if (count == 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    } else {
        std::memcpy(to, from, size_t(count) * sizeof(int));
    }
}

}  // namespace dmap_quad_detail

template <typename ElementT>
void DMapQuad<ElementT>::RemapIndices(Span<const int> indsY, Remapping& remap) const {
    DynamicArray<int>& nodes = remap.indsXStorage;
    const size_t count = size_t(kNumNodes) * indsY.size();
    nodes.resize(count);
    int* node = nodes.data();
    int minNode = INT_MAX, maxNode = -1;
    for (const int sample : indsY) {
        const ElementT& element = _elements[size_t(sample / kNumQuadPoints)];
        for (int j = 0; j < kNumNodes; ++j, ++node) {
            *node = Family::Node(element, j);
            minNode = std::min(minNode, *node);
            maxNode = std::max(maxNode, *node);
        }
    }
    // a dense table by node number over the contacts' node range (a pair's contacts are close on
    // the mesh, so the range is short): one pass, no hashing, no sorting
    alignas(16) std::byte block[dmap_quad_detail::kLookupScratchBytes];
    FiloAllocator scratch(block, sizeof(block));
    DynamicArray<int> slotOfNode(&scratch);
    if (maxNode >= minNode) slotOfNode.resize(size_t(maxNode - minNode) + 1, -1);
    remap.nodeSlots.resize(count);
    int* slots = remap.nodeSlots.data();
    int* table = slotOfNode.data();
    // compact in place: position c receives the c-th distinct node
    int* distinct = nodes.data();
    int c = 0;
    for (size_t p = 0; p < count; ++p) {
        const int n = distinct[p];
        int& slot = table[n - minNode];
        if (slot == -1) {
            slot = c;
            distinct[c++] = n;
        }
        slots[p] = slot;
    }
    nodes.resize(size_t(c));
    remap.indsX = Span<const int>(nodes.data(), nodes.size());
}

template <typename ElementT>
void DMapQuad<ElementT>::AddCarried(const ToColliderJac& T, float N, const float* x, int columns, float* y) {
    using Lane4 = Simd<float, 4>;
    // T by columns, lane 3 zero: each lane sums T_r0 x0 + T_r1 x1 + T_r2 x2 in that order
    const Lane4 t0 = Lane4::Set(T[0][0], T[1][0], T[2][0], 0.0f);
    const Lane4 t1 = Lane4::Set(T[0][1], T[1][1], T[2][1], 0.0f);
    const Lane4 t2 = Lane4::Set(T[0][2], T[1][2], T[2][2], 0.0f);
    const Lane4 n(N);
    for (int c = 0; c < columns; ++c) {
        const float* xc = x + 3 * c;
        float* yc = y + 3 * c;
        const Lane4 Tx = (t0 * Lane4(xc[0]) + t1 * Lane4(xc[1])) + t2 * Lane4(xc[2]);
        // the fourth lane adds zero to the next column, which is updated after; the last stops at three
        if (c + 1 < columns) (Lane4::LoadUnaligned(yc) + n * Tx).StoreUnaligned(yc);
        else (Lane4::LoadPartial(yc, 3) + n * Tx).StorePartial(yc, 3);
    }
}

template <typename ElementT>
void DMapQuad<ElementT>::PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                                ContactJac& jacY) const {
    const size_t n = indsY.size();
    if (!detail::Holds(_toColliderJacs.size() == 1 || _toColliderJacs.size() == n,
                       "_toColliderJacs.size() == 1 || _toColliderJacs.size() == indsY.size()",
                       "Inconsistent to-collider Jacobians"))
        return;
    if (!detail::Holds(remap.nodeSlots.size() == size_t(kNumNodes) * n,
                       "indsX.size() == ElementT::kNumNodes * indsY.size()", "Sizes of indices don't match"))
        return;
    // shared DoFs: every node adds into the same columns; otherwise the nodes stand side by side
    const int nodeBlocks = jacX.sharedDofs ? 1 : kNumNodes;
    const int colsX = jacX.numValueCols, dofsX = jacX.numDofs;
    jacY.Resize(jacX.sharedDofs, false, nodeBlocks * colsX, nodeBlocks * dofsX, int(n));
    const int nodeOffset = jacY.sharedDofs ? 0 : colsX;
    const int colsY = jacY.numValueCols;
    float* y = jacY.data.valueStorage.data();
    if (!jacY.data.valueStorage.empty()) std::memset(y, 0, jacY.data.valueStorage.size() * sizeof(float));
    const float* x = jacX.data.valueStorage.data();
    const int* slots = remap.nodeSlots.data();
    if (colsX > 0 && _toColliderJacs.size() == 1 && jacX.sharedValues) {
        // one T and one node block: P = T X once, then N_j P per contact and node
        alignas(16) std::byte block[dmap_quad_detail::kProductScratchBytes];
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<float> P(&scratch);
        P.resize(size_t(3 * colsX), 0.0f);
        AddCarried(_toColliderJacs[0], 1.0f, x, colsX, P.data());
        for (size_t i = 0; i < n; ++i) {
            const ElementT& element = _elements[size_t(indsY[i] / kNumQuadPoints)];
            const int q = indsY[i] % kNumQuadPoints;
            float* yi = y + 3 * i * size_t(colsY);
            for (int j = 0; j < kNumNodes; ++j) {
                const float N = Family::Basis(element, q, j);
                dmap_quad_detail::AddScaled(N, P.data(), 3 * colsX, yi + 3 * j * nodeOffset);
            }
        }
    } else if (colsX > 0 && jacY.sharedDofs) {
        // the nodes add into the same DoF columns: J_i = T_i Σ_j N_j X_j, one product per column
        alignas(16) std::byte block[dmap_quad_detail::kProductScratchBytes];
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<float> sum(&scratch);
        sum.resize(size_t(3 * colsX), 0.0f);
        const bool oneT = _toColliderJacs.size() == 1;
        for (size_t i = 0; i < n; ++i) {
            const ElementT& element = _elements[size_t(indsY[i] / kNumQuadPoints)];
            const int q = indsY[i] % kNumQuadPoints;
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (int j = 0; j < kNumNodes; ++j) {
                const size_t slot = size_t(slots[i * kNumNodes + size_t(j)]);
                const float* xs = jacX.sharedValues ? x : x + 3 * slot * size_t(colsX);
                dmap_quad_detail::AddScaled(Family::Basis(element, q, j), xs, 3 * colsX, sum.data());
            }
            AddCarried(_toColliderJacs[oneT ? 0 : i], 1.0f, sum.data(), colsX, y + 3 * i * size_t(colsY));
        }
    } else if (colsX > 0 && jacX.sharedValues) {
        // one node block, a T per contact: P = T_i X once per contact, then N_j P per node
        alignas(16) std::byte block[dmap_quad_detail::kProductScratchBytes];
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<float> P(&scratch);
        P.resize(size_t(3 * colsX), 0.0f);
        for (size_t i = 0; i < n; ++i) {
            const ElementT& element = _elements[size_t(indsY[i] / kNumQuadPoints)];
            const int q = indsY[i] % kNumQuadPoints;
            std::fill(P.begin(), P.end(), 0.0f);
            AddCarried(_toColliderJacs[i], 1.0f, x, colsX, P.data());
            float* yi = y + 3 * i * size_t(colsY);
            for (int j = 0; j < kNumNodes; ++j) {
                const float N = Family::Basis(element, q, j);
                dmap_quad_detail::AddScaled(N, P.data(), 3 * colsX, yi + 3 * j * nodeOffset);
            }
        }
    } else if (colsX > 0) {
        const bool oneT = _toColliderJacs.size() == 1;
        for (size_t i = 0; i < n; ++i) {
            const ElementT& element = _elements[size_t(indsY[i] / kNumQuadPoints)];
            const int q = indsY[i] % kNumQuadPoints;
            const ToColliderJac& T = _toColliderJacs[oneT ? 0 : i];
            float* yi = y + 3 * i * size_t(colsY);
            for (int j = 0; j < kNumNodes; ++j) {
                const size_t slot = size_t(slots[i * kNumNodes + size_t(j)]);
                const float* xs = jacX.sharedValues ? x : x + 3 * slot * size_t(colsX);
                AddCarried(T, Family::Basis(element, q, j), xs, colsX, yi + 3 * j * nodeOffset);
            }
        }
    }
    // DoF rows: the shared row as it is, or the nodes' rows side by side (duplicates kept)
    int* dofsY = jacY.data.dofStorage.data();
    const int* dofsXRows = jacX.data.dofStorage.data();
    if (jacY.sharedDofs) {
        if (dofsX > 0) std::memcpy(dofsY, dofsXRows, size_t(dofsX) * sizeof(int));
        return;
    }
    if (dofsX == 0) return;
    for (size_t i = 0; i < n; ++i)
        for (int j = 0; j < kNumNodes; ++j) {
            const size_t slot = size_t(slots[i * kNumNodes + size_t(j)]);
            dmap_quad_detail::CopyDofs(dofsXRows + slot * size_t(dofsX), dofsX, dofsY + (i * kNumNodes + size_t(j)) * size_t(dofsX));
        }
}

template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>>;
template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 3>>;
template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 6>>;
template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 7>>;
template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>>;
template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 16>>;
template class DMapQuad<triangular::Pk2DElement<1, 1>>;
template class DMapQuad<triangular::Pk2DElement<1, 3>>;
template class DMapQuad<triangular::Pk2DElement<1, 6>>;
template class DMapQuad<triangular::Pk2DElement<1, 7>>;
template class DMapQuad<triangular::Pk2DElement<1, 12>>;
template class DMapQuad<triangular::Pk2DElement<1, 16>>;
template class DMapQuad<segment::Pk1DElement<1, 1>>;
template class DMapQuad<segment::Pk1DElement<1, 2>>;
template class DMapQuad<segment::Pk1DElement<1, 3>>;

}  // namespace tavik::dmap
