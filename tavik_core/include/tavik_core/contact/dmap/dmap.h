#pragma once
// Derivative maps: the stages that carry a contact Jacobian from where a contact sits (a
// quadrature point, a skin node, a rigid sample) to the island's unknowns, and the chain that
// composes them by the chain rule. The chain's first map is nearest the contacts (Y side), each
// next map is the X side of the one before. A map holds views only; it owns nothing.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/simd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <tuple>

namespace tavik::dmap {

// 3 x 3 to-collider Jacobian S, three rows of four floats (the fourth not read): the derivative
// of a point's collider-frame coordinates by its world position.
using ToColliderJac = NdArray<Simd<float, 4>, 3>;

// A dense row-major matrix of per-node derivatives: node x owns rows 3x, 3x + 1, 3x + 2 (its
// position's x, y, z), one column per DoF.
using NodeRowsView = Matrix<const float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

class DMapImpl {
public:
    // What one map hands to the rest of its chain: the index list of the next map, and what the
    // map's own propagation needs to find each of its contacts in that list.
    struct Remapping {
        // Both vectors take their blocks from `allocator` (a chain level's scratch).
        explicit Remapping(Allocator* allocator = GetDefaultAllocator())
            : indsXStorage(allocator), nodeSlots(allocator) {}

        Span<const int> indsX;          // the caller's indsY, or indsXStorage
        DynamicArray<int> indsXStorage;  // a renumbered index list, when the map builds one
        DynamicArray<int> nodeSlots;     // per entry of indsY, its position in indsX; -1: none
    };

    virtual ~DMapImpl() = default;
    // Resizes and writes the map's own slice of `outJacsY` for the points `indsY`; default: none.
    virtual void WriteJacobianSlice(Span<const int> /*indsY*/, Span<ContactJac> /*outJacsY*/) const {}
    // Fills `remap` with the next map's indices; default: indsX = indsY, vectors untouched.
    virtual void RemapIndices(Span<const int> indsY, Remapping& remap) const { remap.indsX = indsY; }
    // Writes into `jacY` the slice `jacX` (the rest of the chain's, for remap.indsX) carried to
    // the points `indsY`; default: nothing.
    virtual void PropagateJacobianSlice(const Remapping& /*remap*/, Span<const int> /*indsY*/,
                                        const ContactJac& /*jacX*/, ContactJac& /*jacY*/) const {}
};

// Bytes of a chain level's scratch block, and the block with the allocator's header.
inline constexpr size_t kChainScratchBytes = 26624;
inline constexpr size_t kChainScratchBlockBytes = kChainScratchBytes + FiloAllocator::kHeaderBytes;

namespace detail {

// Reports a broken invariant of a map through the assertion handler; true when it held. A map
// goes on only then, so a handler that lets execution continue gets an untouched output.
inline bool Holds(bool condition, const char* expression, const char* message, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (condition) [[likely]]
        return true;
    if (OnAssertionFailure(file, line, expression, message)) __builtin_trap();
    return false;
}

// Whether `outJacsY` has a slice `slice`, reported when not.
inline bool HasSlice(Span<ContactJac> outJacsY, int slice, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
    return Holds(outJacsY.size() > size_t(slice), "outJacsY.size() > _slice", "Insufficient Jacobian slices", file, line);
}

// The columns of a 3 x 3 matrix held as three rows of four floats, lane 3 zero: one register
// transpose (the rows' fourth floats land in a fourth column that is dropped).
inline std::array<Simd<float, 4>, 3> ColumnsOf(const NdArray<Simd<float, 4>, 3>& rows) {
    __m128 r0 = rows[0].v, r1 = rows[1].v, r2 = rows[2].v, r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return {Simd<float, 4>(r0), Simd<float, 4>(r1), Simd<float, 4>(r2)};
}

// `count` DoF indices from `from`; a node's three without a library call.
inline void CopyDofs(const int* from, int count, int* to) {
    if (count == 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    } else {
        std::memcpy(to, from, size_t(count) * sizeof(int));
    }
}

// `count` empty slices whose arrays take their blocks from `allocator`.
class ScratchSlices {
public:
    ScratchSlices(size_t count, Allocator* allocator);
    Span<ContactJac> Slices() { return {_slices.data(), _slices.size()}; }

private:
    DynamicArray<ContactJac> _slices;
};

}  // namespace detail

// A chain of maps, the first nearest the contacts and the last nearest the unknowns. It holds
// the maps' addresses only; the maps must outlive it. Each map is called on its own class, never
// through the virtual table.
template <typename... Maps>
class DMap {
    static_assert(sizeof...(Maps) >= 1, "a chain has at least one map");

public:
    explicit DMap(const Maps&... maps) : _maps(&maps...) {}

    // Writes every slice that the chain's maps contribute, for the contacts `indsY`, into
    // `outJacsY` (one record per slice); slices that no map writes keep their contents.
    void GetJac(Span<const int> indsY, Span<ContactJac> outJacsY) const { Evaluate<0>(indsY, outJacsY); }

private:
    template <size_t I>
    using MapAt = std::tuple_element_t<I, std::tuple<Maps...>>;

    // GetJac of the chain from map I on: the map writes its slice, remaps, the rest of the chain
    // fills temporaries on this level's stack, and each filled temporary is propagated outwards.
    template <size_t I>
    void Evaluate(Span<const int> indsY, Span<ContactJac> outJacsY) const {
        using M = MapAt<I>;
        const M& map = *std::get<I>(_maps);
        map.M::WriteJacobianSlice(indsY, outJacsY);
        if constexpr (I + 1 < sizeof...(Maps)) {
            alignas(16) std::byte block[kChainScratchBlockBytes];
            FiloAllocator scratch(block, sizeof(block));
            DMapImpl::Remapping remap(&scratch);
            map.M::RemapIndices(indsY, remap);
            detail::ScratchSlices temporaries(outJacsY.size(), &scratch);
            const Span<ContactJac> jacsX = temporaries.Slices();
            Evaluate<I + 1>(remap.indsX, jacsX);
            for (size_t s = 0; s < jacsX.size(); ++s)
                if (jacsX[s].numContacts > 0) map.M::PropagateJacobianSlice(remap, indsY, jacsX[s], outJacsY[s]);
        }
    }

    std::tuple<const Maps*...> _maps;
};

}  // namespace tavik::dmap
