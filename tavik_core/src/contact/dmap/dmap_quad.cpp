#include <tavik_core/contact/dmap/dmap_quad.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace tavik::dmap {

namespace {

// Bytes of the stack block behind the node lookup table and the shared-block product.
constexpr size_t kLookupScratchBytes = 32768;
constexpr size_t kProductScratchBytes = 1024;

}  // namespace

template <typename ElementT>
void DMapQuad<ElementT>::RemapIndices(Span<const int> indsY, Remapping& remap) const {
    DynamicArray<int>& nodes = remap.indsXStorage;
    nodes.reserve(size_t(kNumNodes) * indsY.size());
    int minNode = INT_MAX, maxNode = -1;
    for (const int sample : indsY) {
        const ElementT& element = _elements[size_t(sample / kNumQuadPoints)];
        for (int j = 0; j < kNumNodes; ++j) {
            const int node = Family::Node(element, j);
            nodes.emplace_back(node);
            minNode = std::min(minNode, node);
            maxNode = std::max(maxNode, node);
        }
    }
    // a dense table by node number over the contacts' node range (a pair's contacts are close on
    // the mesh, so the range is short): one pass, no hashing, no sorting
    alignas(16) std::byte block[kLookupScratchBytes];
    FiloAllocator scratch(block, sizeof(block));
    DynamicArray<int> slotOfNode(&scratch);
    if (maxNode >= minNode) slotOfNode.resize(size_t(maxNode - minNode) + 1, -1);
    remap.nodeSlots.reserve(nodes.size());
    // compact in place: position c receives the c-th distinct node
    int c = 0;
    for (size_t p = 0; p < nodes.size(); ++p) {
        const int node = nodes[p];
        int& slot = slotOfNode[size_t(node - minNode)];
        if (slot == -1) {
            slot = c;
            nodes[size_t(c++)] = node;
        }
        remap.nodeSlots.emplace_back(slot);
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
    if (!jacY.data.valueStorage.empty()) std::fill_n(y, jacY.data.valueStorage.size(), 0.0f);
    const float* x = jacX.data.valueStorage.data();
    const int* slots = remap.nodeSlots.data();
    if (colsX > 0 && _toColliderJacs.size() == 1 && jacX.sharedValues) {
        // one T and one node block: P = T X once, then N_j P per contact and node
        alignas(16) std::byte block[kProductScratchBytes];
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
                float* yij = yi + 3 * j * nodeOffset;
                for (int v = 0; v < 3 * colsX; ++v) yij[v] += N * P[size_t(v)];
            }
        }
    } else if (colsX > 0 && jacY.sharedDofs) {
        // the nodes add into the same DoF columns: J_i = T_i Σ_j N_j X_j, one product per column
        alignas(16) std::byte block[kProductScratchBytes];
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
                const float N = Family::Basis(element, q, j);
                for (int v = 0; v < 3 * colsX; ++v) sum[size_t(v)] += N * xs[v];
            }
            AddCarried(_toColliderJacs[oneT ? 0 : i], 1.0f, sum.data(), colsX, y + 3 * i * size_t(colsY));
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
            std::memcpy(dofsY + (i * kNumNodes + size_t(j)) * size_t(dofsX), dofsXRows + slot * size_t(dofsX),
                        size_t(dofsX) * sizeof(int));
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
