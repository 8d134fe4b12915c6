#pragma once
// Maps of rigid motion. A rigid body's six DoFs are its centre of mass's translation x, y, z and
// its rotation about the world axes through the centre of mass; its blocks are 3 x 6. Jacobians
// of a synchronous pair are in the collider's frame: the colliding side carries its world
// Jacobian by the to-collider Jacobian S, the collider side gives the derivative of the
// colliding point's collider-frame coordinates by the collider's own DoFs.
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik/span.h>
#include <tavik_core/contact/contact_detection_result.h>
#include <tavik_core/contact/dmap/dmap.h>

namespace tavik::dmap {

// A link's six rigid DoFs by the articulated coordinates, column-major; empty for a rigid actor.
using AuxJacobian = ContactJac::AuxView;

// A constant root transform inside a chain: carries local-frame Jacobians into world space
// (its rotation only; a constant translation moves points, not derivatives).
class DMapRTConst final : public DMapImpl {
public:
    explicit DMapRTConst(const TransformRT* transform) : _transform(transform) {}
    void PropagateJacobianSlice(const Remapping& remap, Span<const int> indsY, const ContactJac& jacX,
                                ContactJac& jacY) const override;

    const TransformRT* _transform;
};

// The colliding rigid body of a synchronous pair: per contact S · [I | −[r]×], r the sample's
// world position less the centre of mass.
class DMapRTInput final : public DMapImpl {
public:
    // `samples` are in the root frame, indexed by indsY; `toColliderJacs` one or one per contact.
    DMapRTInput(int slice, const TransformRT* comFrame, const TransformRT* rootFrame, int dofOffset,
                Span<const NdArray<float, 3>> samples, Span<const ToColliderJac> toColliderJacs,
                AuxJacobian jacAux = {}, Span<const int> dofsAux = {});
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    const TransformRT* _comFrame;
    const TransformRT* _rootFrame;
    int32_t _dofOffset;
    Span<const NdArray<float, 3>> _samples;
    Span<const ToColliderJac> _toColliderJacs;
    AuxJacobian _jacAux;
    Span<const int> _dofsAux;  // relative to _dofOffset, one per column of _jacAux
};

// The collider rigid body of a synchronous pair: per point y of _query, [−Rᵀ | [y − c]× Rᵀ].
class DMapRTOutput final : public DMapImpl {
public:
    DMapRTOutput(int slice, const TransformRT* transform, int dofOffset, const NdArray<float, 3>& centerOfMass,
                 AuxJacobian jacAux = {}, Span<const int> dofsAux = {});
    // indsY is not read: the contacts are the points of _query, which must be set.
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    const TransformRT* _transform;  // the centre-of-mass frame
    int32_t _dofOffset;
    NdArray<float, 3> _centerOfMass;  // in the root frame
    AuxJacobian _jacAux;
    Span<const int> _dofsAux;
    const ContactDetectionResult* _query = nullptr;
};

// Either side of a pair of two rigid actors: the shared DoF row and a sized, unwritten block.
class DMapSyncRigid final : public DMapImpl {
public:
    DMapSyncRigid(int slice, int dofOffset, AuxJacobian jacAux = {}, Span<const int> dofsAux = {});
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    int32_t _dofOffset;
    AuxJacobian _jacAux;
    Span<const int> _dofsAux;
};

// The collider side of a deformable or reduced-order collider: column j of point i is −M_i w_ij,
// w_ij the collider's motion at the point per unit of its DoF j.
class DMapInverse final : public DMapImpl {
public:
    DMapInverse(int slice, int dofOffset, bool sharedDofs) : _slice(slice), _dofOffset(dofOffset), _sharedDofs(sharedDofs) {}
    // indsY is not read: the contacts are the points of _query, which must be set. A result whose
    // to-collider, DoF-entry or DoF counts do not fit its points leaves the slice without contacts.
    void WriteJacobianSlice(Span<const int> indsY, Span<ContactJac> outJacsY) const override;

    int32_t _slice;
    int32_t _dofOffset;
    bool _sharedDofs;  // reduced-order collider: the same DoFs for every point
    const ContactDetectionResult* _query = nullptr;
};

}  // namespace tavik::dmap
