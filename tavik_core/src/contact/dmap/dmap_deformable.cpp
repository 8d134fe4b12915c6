/*
 * Fills contact Jacobians for nodes that carry their own DoFs, for nodes driven by a reduced
 * basis, and for targets that follow a weighted source. The first two write straight into their
 * output slice and leave it untouched when there are no contacts. Blending takes two steps:
 * RemapIndices lists the sources and gives each target a slot, then PropagateJacobianSlice scales
 * the source blocks found through those slots.
 */
#include <tavik_core/contact/dmap/dmap_deformable.h>

#include <algorithm>
#include <cstring>

namespace tavik::dmap {

template <int N>
void DMapDeformable<N>::WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const {
    if (!detail::HasSlice(outJacsY, _slice) || indsY.size() == 0) return;
    ContactJac& jac = outJacsY[size_t(_slice)];
    // The contacts share one identity block, and only their DoF rows differ. With N = 4, offset
    // 100 and node 5, the row is 120, 121, 122.
    jac.Resize(false, true, 3, 3, int(indsY.size()));
    float* identity = jac.data.valueStorage.data();
    std::fill_n(identity, 9, 0.0f);
    identity[0] = identity[4] = identity[8] = 1.0f;
    int* dofs = jac.data.dofStorage.data();
    for (size_t i = 0; i < indsY.size(); ++i) {
        // a rod node's fourth DoF gets no column
        const int b = N * indsY[i] + _dofOffset;
        dofs[3 * i] = b;
        dofs[3 * i + 1] = b + 1;
        dofs[3 * i + 2] = b + 2;
    }
}

template class DMapDeformable<3>;
template class DMapDeformable<4>;

void DMapRom::WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const {
    if (!detail::HasSlice(outJacsY, _slice) || indsY.size() == 0) return;
    const NodeRowsView& B = *_romJacobian;
    const int r = B.Cols();
    ContactJac& jac = outJacsY[size_t(_slice)];
    jac.Resize(true, false, r, r, int(indsY.size()));
    float* values = jac.data.valueStorage.data();
    for (size_t i = 0; i < indsY.size(); ++i) {
        const int x = indsY[i];
        // Each pointer runs along one row of B, while the output stores 3-float columns one after
        // another, so the copy transposes. With r = 2, contact 1 starts at float 6.
        const float* rows[3] = {&B(3 * x, 0), &B(3 * x + 1, 0), &B(3 * x + 2, 0)};
        float* block = values + 3 * i * size_t(r);
        for (int c = 0; c < r; ++c)
            for (int k = 0; k < 3; ++k) block[3 * c + k] = rows[k][c];
    }
    int* dofs = jac.data.dofStorage.data();
    for (int c = 0; c < r; ++c) dofs[c] = _dofOffset + c;
}

void DMapBlending::RemapIndices(Span<const int> indsY, Remapping& remap) const {
    remap.indsXStorage.reserve(indsY.size());
    remap.nodeSlots.reserve(indsY.size());
    for (const int target : indsY) {
        // Sources 7, -1, 9 give slots 0, -1, 1 and indsX {7, 9}; a repeated source is listed
        // again.
        const int source = _sourceOfTarget[size_t(target)];
        if (source == -1) {
            remap.nodeSlots.emplace_back(-1);
            continue;
        }
        remap.nodeSlots.emplace_back(int(remap.indsXStorage.size()));
        remap.indsXStorage.emplace_back(source);
    }
    remap.indsX = Span<const int>(remap.indsXStorage.data(), remap.indsXStorage.size());
}

void DMapBlending::PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                          ContactJac& jacY) const {
    if (!detail::Holds(remap.nodeSlots.size() == indsY.size(), "indsX.size() == indsY.size()",
                       "Sizes of indices don't match"))
        return;
    const size_t n = indsY.size();
    const int cols = jacX.numValueCols, dofs = jacX.numDofs;
    // Values are stored per contact even if jacX shares one block, because the weight depends on
    // the contact's source.
    jacY.Resize(jacX.sharedDofs, false, cols, dofs, int(n));
    const float* x = jacX.data.valueStorage.data();
    float* y = jacY.data.valueStorage.data();
    const size_t blockFloats = 3 * size_t(cols);
    for (size_t j = 0; j < n; ++j) {
        const int s = remap.nodeSlots[j];
        float* yj = y + j * blockFloats;
        if (s == -1) {
            std::fill_n(yj, blockFloats, 0.0f);
            continue;
        }
        const float w = _sourceWeights[size_t(remap.indsX[size_t(s)])];
        const float* xs = x + (jacX.sharedValues ? 0 : size_t(s) * blockFloats);
        for (size_t v = 0; v < blockFloats; ++v) yj[v] = w * xs[v];
    }
    if (dofs == 0) return;
    const int* dofsX = jacX.data.dofStorage.data();
    int* dofsY = jacY.data.dofStorage.data();
    if (jacY.sharedDofs) {
        std::memcpy(dofsY, dofsX, size_t(dofs) * sizeof(int));
        return;
    }
    for (size_t j = 0; j < n; ++j) {
        const int s = remap.nodeSlots[j];
        // An unmapped contact takes row 0 of jacX; its zero values leave those DoFs without
        // effect.
        detail::CopyDofs(dofsX + size_t(s == -1 ? 0 : s) * size_t(dofs), dofs, dofsY + j * size_t(dofs));
    }
}

}  // namespace tavik::dmap
