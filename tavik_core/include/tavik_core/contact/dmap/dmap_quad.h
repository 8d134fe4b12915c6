#pragma once
// The quadrature map, first map of every deformable surface's chain: contact sample s is point
// q = s mod k of element e = s / k (k quadrature points), and its Jacobian is
// J_s = T_s · Σ_j N_j(q) J_node(j), T_s the contact's to-collider Jacobian. Fifteen instances:
// tetrahedron faces and triangles with k = 1, 3, 6, 7, 12, 16, segments with k = 1, 2, 3.
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/contact/dmap/dmap.h>
#include <tavik_core/elements/segment_element.h>
#include <tavik_core/elements/tetrahedral_trace.h>
#include <tavik_core/elements/triangle_element.h>
#include <tavik_core/utils/simd.h>

namespace tavik::dmap {

// Per element family: the element's nodes in local order and their basis values at a point.
template <typename ElementT>
struct QuadFamily;

template <int k>
struct QuadFamily<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>> {
    using Element = tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, k>;
    static constexpr int kNumNodes = 3;
    static int Node(const Element& e, int j) {
        const tetrahedral::Pk3DElement<1, 1>& parent = *e.parent;
        return parent.connectivity[size_t(parent.elementIndex)][size_t(tetrahedral::TetFaces::kIndices[e.face][j])];
    }
    static float Basis(const Element& e, int q, int j) { return e.basisValues[q][tetrahedral::TetFaces::kIndices[e.face][j]]; }
};

template <int k>
struct QuadFamily<triangular::Pk2DElement<1, k>> {
    using Element = triangular::Pk2DElement<1, k>;
    static constexpr int kNumNodes = 3;
    static int Node(const Element& e, int j) { return e.triangles[size_t(e.elementIndex)][size_t(j)]; }
    static float Basis(const Element&, int q, int j) {
        // the centroid: one minus two single-precision thirds for node 0
        if constexpr (k == 1) return j == 0 ? 0.33333331f : 0.33333334f;
        else return Element::kBasisEvaluated[size_t(q)][size_t(j)];
    }
};

template <int k>
struct QuadFamily<segment::Pk1DElement<1, k>> {
    using Element = segment::Pk1DElement<1, k>;
    static constexpr int kNumNodes = 2;
    // element i joins nodes i and (i + 1) mod n: a closed polyline's last element ends at node 0
    static int Node(const Element& e, int j) { return j == 0 ? e.elementIndex : (e.elementIndex + 1) % e.numNodes; }
    static float Basis(const Element&, int q, int j) {
        if constexpr (k == 1) return 0.5f;
        else return Element::kBasisEvaluated[size_t(q)][size_t(j)];
    }
};

template <typename ElementT>
class DMapQuad final : public DMapImpl {
public:
    using Family = QuadFamily<ElementT>;
    static constexpr int kNumNodes = Family::kNumNodes;
    static constexpr int kNumQuadPoints = ElementT::kNumQuadPoints;

    // Over the discretization's elements and the pair's to-collider Jacobians (one for all
    // contacts or one per contact); both must outlive the chain call.
    DMapQuad(Span<const ElementT> elements, Span<const ToColliderJac> toColliderJacs)
        : _elements(elements), _toColliderJacs(toColliderJacs) {}

    // indsX: the contacts' distinct element nodes in order of first appearance; nodeSlots at
    // i × kNumNodes + j: the position in indsX of contact i's local node j.
    void RemapIndices(Span<const int> indsY, Remapping& remap) const override;
    // jacY: per contact, the nodes' blocks weighted by their basis values and carried by T, summed
    // into shared DoF columns or side by side in local node order.
    void PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                ContactJac& jacY) const override;

    Span<const ElementT> _elements;
    Span<const ToColliderJac> _toColliderJacs;
};

extern template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 1>>;
extern template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 3>>;
extern template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 6>>;
extern template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 7>>;
extern template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 12>>;
extern template class DMapQuad<tetrahedral::Pk3DElementTrace<tetrahedral::Pk3DElement<1, 1>, 16>>;
extern template class DMapQuad<triangular::Pk2DElement<1, 1>>;
extern template class DMapQuad<triangular::Pk2DElement<1, 3>>;
extern template class DMapQuad<triangular::Pk2DElement<1, 6>>;
extern template class DMapQuad<triangular::Pk2DElement<1, 7>>;
extern template class DMapQuad<triangular::Pk2DElement<1, 12>>;
extern template class DMapQuad<triangular::Pk2DElement<1, 16>>;
extern template class DMapQuad<segment::Pk1DElement<1, 1>>;
extern template class DMapQuad<segment::Pk1DElement<1, 2>>;
extern template class DMapQuad<segment::Pk1DElement<1, 3>>;

}  // namespace tavik::dmap
