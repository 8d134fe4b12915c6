#pragma once
// Maps across skinned surfaces: a skin moved by a skeleton (DMapSkinning), whose unposed nodes may
// themselves be unknowns further down the chain (DMapSkinning<true>), and a rod's visual mesh
// moved by the rod's DoFs through a sparse per-node Jacobian (DMapSparseSkinning). indsY holds
// skin (or visual) mesh node numbers.
#include <tavik/model_data.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/dmap/dmap.h>

namespace tavik::dmap {

// A 3 x 3 matrix as three rows of four floats (the fourth not read).
using Rows3x4 = NdArray<Simd<float, 4>, 3>;

// Writes the skeleton's slice: per contact on node n and listed column c, (J[3n][c], J[3n+1][c],
// J[3n+2][c]), one shared DoF row dofOffset + c. With `kPropagates`, also carries the rest of
// the chain's slices from unposed to posed node positions through the blended bone rotations
// B_n = Σ_j w_nj R_{b_nj}.
template <bool kPropagates>
class DMapSkinning final : public DMapImpl {
public:
    // `jacobian`: skinned node positions by the skeleton DoFs (3·nodes rows); `columns`: the
    // columns the slice carries; `dofOffset`: the skeleton's first island DoF.
    DMapSkinning(int slice, const NodeRowsView& jacobian, Span<const int> columns, int dofOffset)
        requires(!kPropagates)
        : _slice(slice), _jacobian(jacobian), _columns(columns), _dofOffset(dofOffset) {}
    // `skinningData`: every node's bones and weights; `boneRotations`: per bone the map from unposed
    // to posed offsets. Both must outlive the chain call.
    DMapSkinning(int slice, const NodeRowsView& jacobian, Span<const int> columns, int dofOffset,
                 const SkinningData* skinningData, Span<const Rows3x4> boneRotations)
        requires kPropagates
        : _slice(slice), _jacobian(jacobian), _columns(columns), _dofOffset(dofOffset), _skinningData(skinningData),
          _boneRotations(boneRotations) {}

    // An empty indsY leaves the slice untouched.
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;
    // kPropagates: jacY = B_n · jacX per contact, one value block per contact, DoF rows copied.
    // Otherwise nothing.
    void PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                ContactJac& jacY) const override;

    int32_t _slice;
    NodeRowsView _jacobian;
    Span<const int> _columns;
    int32_t _dofOffset;
    const SkinningData* _skinningData = nullptr;
    Span<const Rows3x4> _boneRotations;
};

// Compressed rows of a visual mesh's node derivatives: node n's entries rowOffsets[n] ..
// rowOffsets[n + 1] − 1, each the derivative of its position by DoF dofOffset + columnNumbers[e].
struct SparseNodeJacobianView {
    int32_t numColumns = 0;
    Span<const int> rowOffsets;  // nodes + 1
    Span<const int> columnNumbers;
    Span<const NdArray<float, 3>> values;
};

// The rod's slice of its visual mesh: per contact its node's entries, padded to the widest
// node's count with zero blocks and repeats of the row's first DoF (dofOffset for a node
// without entries).
class DMapSparseSkinning final : public DMapImpl {
public:
    DMapSparseSkinning(int slice, int dofOffset, const SparseNodeJacobianView& sparseJacobian)
        : _slice(slice), _dofOffset(dofOffset), _sparseJacobian(sparseJacobian) {}
    // An empty indsY leaves the slice untouched; a node outside the rows counts as one without
    // entries.
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    int32_t _dofOffset;
    SparseNodeJacobianView _sparseJacobian;
};

extern template class DMapSkinning<false>;
extern template class DMapSkinning<true>;

}  // namespace tavik::dmap
