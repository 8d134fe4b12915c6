#pragma once
// The maps that end chains in nodal or reduced-order coordinates, and the blending map that
// carries a skin node to the source node it follows.
#include <tavik/span.h>
#include <tavik_core/contact/dmap/dmap.h>

namespace tavik::dmap {

// A node's position by its own DoFs: N per node (3 soft and shell, 4 rod), the first three its
// displacement; one shared identity block, DoFs N·node + offset .. + 2 per contact.
template <int N>
class DMapDeformable final : public DMapImpl {
    static_assert(N == 3 || N == 4, "nodes have 3 or 4 DoFs");

public:
    DMapDeformable(int slice, int dofOffset) : _slice(slice), _dofOffset(dofOffset) {}
    // indsY: node numbers. An empty indsY leaves the slice untouched.
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    int32_t _dofOffset;
};

// A node's position by the reduced coordinates: per contact the node's three basis rows, one
// shared DoF row offset .. offset + r − 1.
class DMapRom final : public DMapImpl {
public:
    // `romJacobian`: node positions by the r reduced coordinates (3·nodes x r).
    DMapRom(int slice, const NodeRowsView* romJacobian, int dofOffset)
        : _slice(slice), _romJacobian(romJacobian), _dofOffset(dofOffset) {}
    // indsY: node numbers. An empty indsY leaves the slice untouched.
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    const NodeRowsView* _romJacobian;
    int32_t _dofOffset;
};

// A blended skin (target) node follows its source node with the source node's weight.
class DMapBlending final : public DMapImpl {
public:
    // `sourceWeights`: the blending weight of every source node; `sourceOfTarget`: the source node
    // of every target node, −1 for none. Both must outlive the chain call.
    DMapBlending(Span<const float> sourceWeights, Span<const int> sourceOfTarget)
        : _sourceWeights(sourceWeights), _sourceOfTarget(sourceOfTarget) {}
    // indsX: the source node of each contact that has one, in order, repeats kept; nodeSlots: its
    // position there, −1 for a contact without source node.
    void RemapIndices(Span<const int> indsY, Remapping& remap) const override;
    // Each contact's block is w times its source node's; a contact without source node gets a
    // zero block and the first DoF row.
    void PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                ContactJac& jacY) const override;

    Span<const float> _sourceWeights;
    Span<const int> _sourceOfTarget;
};

extern template class DMapDeformable<3>;
extern template class DMapDeformable<4>;

}  // namespace tavik::dmap
