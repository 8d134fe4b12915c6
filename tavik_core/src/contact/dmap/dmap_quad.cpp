#include <tavik_core/contact/dmap/dmap_quad.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

namespace tavik::dmap {

namespace dmap_quad_detail {

// Bytes of the stack block behind the node lookup table and the shared-block product.
constexpr size_t kLookupScratchBytes = 32768;
constexpr size_t kProductScratchBytes = 1024;

// y[v] += N x[v] for v < count: eight and four values at a time, then one by one (a product
// rounded, then the sum, as a scalar loop would do it). With kFresh, y is taken as zeros that are
// not read: y[v] = 0 + N x[v], the same bits as adding into a cleared block.
template <bool kFresh = false>
[[gnu::always_inline]] inline void AddScaled(float N, const float* x, int count, float* y) {
    using Lane8 = Simd<float, 8>;
    using Lane4 = Simd<float, 4>;
    const auto old8 = [&](int v) { return kFresh ? Lane8(0.0f) : Lane8::LoadUnaligned(y + v); };
    const auto old4 = [&](int v) { return kFresh ? Lane4(0.0f) : Lane4::LoadUnaligned(y + v); };
    int v = 0;
    for (; v + 8 <= count; v += 8) (old8(v) + Lane8(N) * Lane8::LoadUnaligned(x + v)).StoreUnaligned(y + v);
    for (; v + 4 <= count; v += 4) (old4(v) + Lane4(N) * Lane4::LoadUnaligned(x + v)).StoreUnaligned(y + v);
    for (; v < count; ++v) y[v] = (kFresh ? 0.0f : y[v]) + N * x[v];
}

// y += N T x for the first `columns` 3-vectors of x (adjacent columns of 3 floats); with kFresh
// y is taken as zeros that are not read, as in AddScaled.
template <bool kFresh = false>
[[gnu::always_inline]] inline void AddCarried(const ToColliderJac& T, float N, const float* x, int columns, float* y) {
    using Lane4 = Simd<float, 4>;
    // T by columns, lane 3 zero: each lane sums T_r0 x0 + T_r1 x1 + T_r2 x2 in that order
    const std::array<Lane4, 3> t = detail::ColumnsOf(T);
    const Lane4 &t0 = t[0], &t1 = t[1], &t2 = t[2];
    const Lane4 n(N);
    for (int c = 0; c < columns; ++c) {
        const float* xc = x + 3 * c;
        float* yc = y + 3 * c;
        const Lane4 Tx = (t0 * Lane4(xc[0]) + t1 * Lane4(xc[1])) + t2 * Lane4(xc[2]);
        // the fourth lane adds zero to the next column, which is updated after; the last stops at three
        if (c + 1 < columns) ((kFresh ? Lane4(0.0f) : Lane4::LoadUnaligned(yc)) + n * Tx).StoreUnaligned(yc);
        else ((kFresh ? Lane4(0.0f) : Lane4::LoadPartial(yc, 3)) + n * Tx).StorePartial(yc, 3);
    }
}

// The nine floats of a 3 x 3 block held as three columns of four lanes (lane 3 not read), the
// first eight in one register: columns 0 and 1 and the first two rows of column 2.
inline __m256 FirstEightOf(const Simd<float, 4> (&P)[3]) {
    const __m128 low = _mm_insert_ps(P[0].v, P[1].v, 0x30);                     // P0 rows 0-2, P1 row 0
    const __m128 high = _mm_shuffle_ps(P[1].v, P[2].v, _MM_SHUFFLE(1, 0, 2, 1));  // P1 rows 1-2, P2 rows 0-1
    return _mm256_set_m128(high, low);
}

// The node blocks of three columns and three DoFs that the chains ending in nodal coordinates
// hand back, the nodes side by side in jacY. With kSharedX one block X serves every node (a soft,
// shell or rod chain) and contact i's block j is 0 + N_j (0 + T_i X); otherwise node j brings its
// own X_j (a blended or skinned chain) and the block is 0 + N_j (T_i X_j). These are the general
// paths' bits (a product by one changes nothing), formed in registers and written once, with the
// contact's DoF rows: a block as eight lanes and then its last column's four (the first two
// again, the fourth landing on the next block), a DoF row as four (the fourth landing on the next
// row). Contacts go in order, so what lands on the next is overwritten; the very last block and
// row store three.
template <int kNumNodes, bool kSharedX, typename BasisOf>
void PropagateNodeBlocks(Span<const ToColliderJac> toCollider, const float* x, const int* slots, const int* dofsX,
                         size_t n, BasisOf&& basis, float* y, int* dofsY) {
    using Lane4 = Simd<float, 4>;
    const Lane4 zero(0.0f);
    const __m256 zero8 = _mm256_setzero_ps();
    const __m128i firstThree = _mm_setr_epi32(-1, -1, -1, 0);
    for (size_t i = 0; i < n; ++i) {
        const std::array<Lane4, 3> t = detail::ColumnsOf(toCollider[toCollider.size() == 1 ? 0 : i]);
        const auto carried = [&](const float* xc) {
            return (t[0] * Lane4(xc[0]) + t[1] * Lane4(xc[1])) + t[2] * Lane4(xc[2]);
        };
        Lane4 P[3];
        __m256 P8{};
        if constexpr (kSharedX) {
            for (int c = 0; c < 3; ++c) P[c] = zero + carried(x + 3 * c);
            P8 = FirstEightOf(P);
        }
        float* yi = y + 9 * kNumNodes * i;
        int* di = dofsY + 3 * kNumNodes * i;
        float N[kNumNodes];
        for (int j = 0; j < kNumNodes; ++j) N[j] = basis(i, j);
        for (int j = 0; j < kNumNodes; ++j) {
            const size_t slot = size_t(slots[i * kNumNodes + size_t(j)]);
            if constexpr (!kSharedX) {
                for (int c = 0; c < 3; ++c) P[c] = carried(x + 9 * slot + 3 * c);
                P8 = FirstEightOf(P);
            }
            const __m256 N8 = _mm256_set1_ps(N[j]);
            float* yj = yi + 9 * j;
            _mm256_storeu_ps(yj, _mm256_add_ps(zero8, _mm256_mul_ps(N8, P8)));
            const Lane4 last = zero + Lane4(_mm256_castps256_ps128(N8)) * P[2];
            const __m128i row = _mm_maskload_epi32(dofsX + 3 * slot, firstThree);
            int* dj = di + 3 * j;
            if (i + 1 < n || j + 1 < kNumNodes) {
                last.StoreUnaligned(yj + 6);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dj), row);
            } else {
                last.StoreFirst(yj + 6, 3);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dj), row);
                dj[2] = _mm_extract_epi32(row, 2);
            }
        }
    }
}

}  // namespace dmap_quad_detail

template <typename ElementT>
void DMapQuad<ElementT>::RemapIndices(Span<const int> indsY, Remapping& remap) const {
    DynamicArray<int>& nodes = remap.indsXStorage;
    const size_t n = indsY.size(), count = size_t(kNumNodes) * n;
    nodes.resize_noinit(count);
    int* node = nodes.data();
    // element records are large and a pair's contacts sit on scattered ones: every record's head,
    // where the node numbers are found, is asked for before the first is read, so that the misses
    // overlap instead of following one another (each contact's element number waits in its first
    // node's place)
    for (size_t i = 0; i < n; ++i) {
        const int e = indsY[i] / kNumQuadPoints;
        node[size_t(kNumNodes) * i] = e;
        const char* head = reinterpret_cast<const char*>(&_elements[size_t(e)]);
        __builtin_prefetch(head);
        __builtin_prefetch(head + 31);
    }
    remap.nodeSlots.resize_noinit(count);
    for (size_t i = 0; i < n; ++i, node += kNumNodes) {
        const ElementT& element = _elements[size_t(node[0])];
        int row[kNumNodes];
        for (int j = 0; j < kNumNodes; ++j) row[j] = Family::Node(element, j);
        for (int j = 0; j < kNumNodes; ++j) node[j] = row[j];
    }
    // the range apart, over the whole list at once (kept in the loop above, it went through memory)
    int* distinct = nodes.data();
    int minNode = INT_MAX, maxNode = -1;
    for (size_t p = 0; p < count; ++p) {
        minNode = std::min(minNode, distinct[p]);
        maxNode = std::max(maxNode, distinct[p]);
    }
    // a dense table by node number over the contacts' node range (a pair's contacts are close on
    // the mesh, so the range is short): one pass, no hashing, no sorting
    alignas(16) std::byte block[dmap_quad_detail::kLookupScratchBytes];
    FiloAllocator scratch(block, sizeof(block));
    DynamicArray<int> slotOfNode(&scratch);
    if (maxNode >= minNode) {
        slotOfNode.resize_noinit(size_t(maxNode - minNode) + 1);
        std::fill_n(slotOfNode.data(), slotOfNode.size(), -1);
    }
    int* table = slotOfNode.data();
    int* slots = remap.nodeSlots.data();
    // compact in place: position c receives the c-th distinct node
    int c = 0;
    for (size_t p = 0; p < count; ++p) {
        // without a branch on first appearance (it follows the mesh, not a pattern, and a
        // select is turned back into a branch): an entry is -1 or a slot, so its sign bit masks
        // in c. Position c <= p was read already, and is overwritten or cut off unless the node
        // is new
        const int v = distinct[p];
        int& entry = table[v - minNode];
        const int old = entry;
        const int isNew = old >> 31;
        const int slot = old ^ ((old ^ c) & isNew);
        entry = slot;
        distinct[c] = v;
        c -= isNew;
        slots[p] = slot;
    }
    nodes.resize(size_t(c));
    remap.indsX = Span<const int>(nodes.data(), nodes.size());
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
    const float* x = jacX.data.valueStorage.data();
    const int* slots = remap.nodeSlots.data();
    using dmap_quad_detail::AddCarried;
    using dmap_quad_detail::AddScaled;
    const bool oneT = _toColliderJacs.size() == 1;
    // Every path adds into a block of zeros. Where each block is added to once (the nodes side by
    // side, or one product per contact), the zeros are not stored first: 0 + v is written directly.
    const bool sumsNodes = jacY.sharedDofs && oneT && jacX.sharedValues;
    if (sumsNodes && !jacY.data.valueStorage.empty()) std::memset(y, 0, jacY.data.valueStorage.size() * sizeof(float));
    // the basis value of local node j at contact i
    // (the spans by value: the stores into jacY would otherwise have them read again per contact)
    const auto basis = [elements = _elements, indsY](size_t i, int j) {
        return Family::Basis(elements[size_t(indsY[i] / kNumQuadPoints)], indsY[i] % kNumQuadPoints, j);
    };
    if (colsX == 3 && dofsX == 3 && !jacY.sharedDofs) {
        const int* dofsXRows = jacX.data.dofStorage.data();
        int* dofsY = jacY.data.dofStorage.data();
        using dmap_quad_detail::PropagateNodeBlocks;
        if (jacX.sharedValues)
            PropagateNodeBlocks<kNumNodes, true>(_toColliderJacs, x, slots, dofsXRows, n, basis, y, dofsY);
        else
            PropagateNodeBlocks<kNumNodes, false>(_toColliderJacs, x, slots, dofsXRows, n, basis, y, dofsY);
        return;
    }
    if (colsX > 0 && oneT && jacX.sharedValues) {
        // one T and one node block: P = T X once, then N_j P per contact and node
        alignas(16) std::byte block[dmap_quad_detail::kProductScratchBytes];
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<float> P(&scratch);
        P.resize(size_t(3 * colsX), 0.0f);
        AddCarried(_toColliderJacs[0], 1.0f, x, colsX, P.data());
        for (size_t i = 0; i < n; ++i) {
            float* yi = y + 3 * i * size_t(colsY);
            for (int j = 0; j < kNumNodes; ++j) {
                if (sumsNodes) AddScaled(basis(i, j), P.data(), 3 * colsX, yi);
                else AddScaled<true>(basis(i, j), P.data(), 3 * colsX, yi + 3 * j * nodeOffset);
            }
        }
    } else if (colsX > 0 && jacY.sharedDofs) {
        // the nodes add into the same DoF columns: J_i = T_i Σ_j N_j X_j, one product per column
        alignas(16) std::byte block[dmap_quad_detail::kProductScratchBytes];
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<float> sum(&scratch);
        sum.resize(size_t(3 * colsX), 0.0f);
        for (size_t i = 0; i < n; ++i) {
            for (int j = 0; j < kNumNodes; ++j) {
                const size_t slot = size_t(slots[i * kNumNodes + size_t(j)]);
                const float* xs = jacX.sharedValues ? x : x + 3 * slot * size_t(colsX);
                if (j == 0) AddScaled<true>(basis(i, j), xs, 3 * colsX, sum.data());
                else AddScaled(basis(i, j), xs, 3 * colsX, sum.data());
            }
            AddCarried<true>(_toColliderJacs[oneT ? 0 : i], 1.0f, sum.data(), colsX, y + 3 * i * size_t(colsY));
        }
    } else if (colsX > 0 && jacX.sharedValues) {
        // one node block, a T per contact, the nodes side by side: P = T_i X once per contact,
        // then N_j P per node
        alignas(16) std::byte block[dmap_quad_detail::kProductScratchBytes];
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<float> P(&scratch);
        P.resize(size_t(3 * colsX), 0.0f);
        for (size_t i = 0; i < n; ++i) {
            AddCarried<true>(_toColliderJacs[i], 1.0f, x, colsX, P.data());
            float* yi = y + 3 * i * size_t(colsY);
            for (int j = 0; j < kNumNodes; ++j)
                AddScaled<true>(basis(i, j), P.data(), 3 * colsX, yi + 3 * j * nodeOffset);
        }
    } else if (colsX > 0) {
        // the nodes side by side (the shared DoF row took the branch above)
        for (size_t i = 0; i < n; ++i) {
            const ToColliderJac& T = _toColliderJacs[oneT ? 0 : i];
            float* yi = y + 3 * i * size_t(colsY);
            for (int j = 0; j < kNumNodes; ++j) {
                const size_t slot = size_t(slots[i * kNumNodes + size_t(j)]);
                const float* xs = jacX.sharedValues ? x : x + 3 * slot * size_t(colsX);
                AddCarried<true>(T, basis(i, j), xs, colsX, yi + 3 * j * nodeOffset);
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
            detail::CopyDofs(dofsXRows + slot * size_t(dofsX), dofsX, dofsY + (i * kNumNodes + size_t(j)) * size_t(dofsX));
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
