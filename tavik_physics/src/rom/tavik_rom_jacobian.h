#pragma once
// What other actor kinds read of a reduced-order soft actor: its markers and the reduced-order
// Jacobian J, the derivative of the actor's 3N node displacements by its reduced degrees of
// freedom (row 3n + c derives component c of node n), read in place by its users.
#include <tavik/experimental_rom_params.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/rom/rom_types.h>
#include <tavik_core/utils/no_copy.h>

#include <world/tavik_discretization_components.h>

namespace tavik {

// The actor has no rigid degrees of freedom in its solve: its rigid state stays fixed.
struct TagRomActorFixRigidTransformInSolve {};

// How the actor's full-order system is projected (a copy of the settings' choice).
struct CRomProjectionStrategy : NoCopy {
    experimental::RomProjectionStrategy value = experimental::RomProjectionStrategy::ActorLevelProjection;
};

namespace rom {

// The empty type registered with the Jacobian.
struct CRomJacobianTypes {};

// J (3N x numDofs), zero at creation and filled every stage; `scratch` holds H J while Conjugate
// forms J^T H J. A variant without a value throws std::bad_variant_access from every member.
struct CRomJacobian : CVariant<DenseMatrix>, CRomJacobianTypes, NoCopy {
    using InView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using OutView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
    using HessianView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

    // numDofs.
    int Cols() const;
    // out = J in; in has Cols() entries, out J's row count; out is overwritten.
    void Apply(const InView& in, const OutView& out) const;
    // out = J^T in; in has J's row count, out Cols() entries; out is overwritten.
    void ApplyTranspose(const InView& in, const OutView& out) const;
    // out (Cols() x Cols()) = J^T H J for the actor's block-sparse Hessian H (3N x 3N), through H J
    // in `scratch` (reallocated only when its size changes); sizes that disagree are failed checks
    // that leave out alone.
    void Conjugate(const BlockSparseMatrixView<const float, 3>& H, const HessianView& out);

    DenseMatrix scratch;
};

// The Jacobian before the rigid frame is applied.
struct CIntermediateRomJacobian : CRomJacobian {};

namespace jacobian {
// Registers CIntermediateRomJacobian, CRomJacobian and CRomJacobianTypes, in that order.
void InitializeOnce(entt::basic_registry<entt::entity>& registry);
}  // namespace jacobian

}  // namespace rom

}  // namespace tavik
