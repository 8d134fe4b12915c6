// The posed energy terms of a soft skinned actor, evaluated once on its skinned coordinates and
// carried to the soft unknowns and the skeleton's reduced coordinates by the chain rule.
#include <skinned/tavik_soft_skinned.h>

#include <articulated/tavik_articulated_skin.h>
#include <rom/tavik_rom_jacobian.h>
#include <soft/tavik_soft_assembly.h>
#include <soft/tavik_soft_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>

#include <tavik_core/linear_algebra/parallel_product_along_k.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace tavik::skinned {

namespace soft_skinned_assembly {
namespace {

using articulated::compound::CArticulatedSkinningData;
using Dense = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using DenseView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstDenseView = Matrix<const float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using RowView = Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
using ConstRowView = Matrix<const float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;
using ConstVector = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Vector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using Tet1 = tetrahedral::Pk3DElement<1, 1>;
using Tet4 = tetrahedral::Pk3DElement<1, 4>;
using V = Simd<float, 8>;
// Must equal the lane count of V: the column loop advances by it, so changing one alone would skip
// columns or process them twice.
constexpr int kLanes = 8;

// Which energy terms are evaluated on the skinned coordinates, and whether the soft Hessian
// already holds something that must be kept.
struct Terms {
    bool gravity = false;
    bool inertia = false;
    bool stress = false;
    bool unposed = false;  // the soft actor's own assembly adds inertia or stress of its own
    // Leaves out unposed on purpose: an actor with only unposed terms has nothing to assemble on
    // the skinned coordinates.
    bool Any() const { return gravity || inertia || stress; }
};

// A term is posed when the actor both uses it and flags it as skinned. With inertia in use but not
// skinned and stress in use and skinned, the result is stress = true and unposed = true. Gravity
// does not enter unposed, since that flag only guards Hessian values and uniform gravity has no
// second derivative. Without the energy component everything stays false.
Terms PosedTerms(const entt::registry& registry, entt::entity e) {
    const auto* energy = registry.try_get<CSkinnedEnergy>(e);
    Terms t;
    if (energy == nullptr) return t;
    const bool g = registry.all_of<TagUseGravity>(e), i = registry.all_of<TagUseInertia>(e),
               s = registry.all_of<TagUseStress>(e);
    t.gravity = g && energy->skinnedGravity;
    t.inertia = i && energy->skinnedInertia;
    t.stress = s && energy->skinnedStress;
    t.unposed = (i && !energy->skinnedInertia) || (s && !energy->skinnedStress);
    return t;
}

// J_q^T, the skeleton-by-node Jacobian's row-major storage read column-major.
ConstDenseView TransposedJq(const articulated::JacobianMatrix& Jq) {
    // Swapping the dimensions is enough, no data moves. For a 6 x 2 J_q, entry (4, 1) lies at 4 *
    // 2 + 1 = 9; read as a 2 x 6 column-major matrix, entry (1, 4) lies at 1 + 4 * 2 = 9 too. The
    // view is valid only as long as J_q keeps its storage.
    return ConstDenseView(Jq.data(), Jq.Cols(), Jq.Rows());
}

// The variant must already hold the dense alternative, otherwise std::get throws. With matching
// dimensions the old values stay: the reduced-order branch relies on this when it adds to unposed
// terms, and other callers must overwrite every entry.
void SetDense(OwningMatrixVariant<float>& matrix, int rows, int cols) {
    Dense& m = std::get<Dense>(matrix);
    if (m.Rows() != rows || m.Cols() != cols) m.Resize(rows, cols);
}

// W = J_s^-1 J_q node by node (each node's 3 x 3 block of J_s inverted), zero on the constrained
// DOFs: a skeleton motion dq with the soft motion -W dq leaves the skinned positions in place and
// costs only the unposed stress, the soft modes of the coupled pair that the per-actor
// preconditioner's coarse space solves exactly. Only for a block-diagonal J_s.
void SetPreconditionerCoupling(const VariantJacobian& Js, const articulated::JacobianMatrix& Jq,
                               const CDirichletBC<float>* dirichlet, int softOffset, int skeletonOffset,
                               CSkinnedInteractionSnle& coupling) {
    const int rows = Js.Rows(), nq = Jq.Cols();
    if (!Js.IsBlockDiagonal() || Jq.Rows() != rows || nq == 0 || rows == 0) {
        // Dropping the coupling keeps a W from an earlier assembly from being used with a Jacobian
        // it no longer fits.
        coupling.preconditionerCouplings.clear();
        return;
    }
    coupling.preconditionerCouplings.resize(1);
    InteractionSnle::Coupling& c = coupling.preconditionerCouplings[0];
    c.fineOffset = softOffset;
    c.coarseOffset = skeletonOffset;
    Matrix<float, -1, -1>& W = c.W;
    if (W.Rows() != rows || W.Cols() != nq) W.Resize(rows, nq);
    const float* B = Js.BlockDiag().data();
    const int nodes = rows / 3;
    // Each node writes only its own three rows of W, so the ranges need no synchronisation.
    ParallelForRange("SkinnedPreconditionerCoupling", 0, nodes, 256, nodes, [&](int first, int last) {
        for (int m = first; m < last; ++m) {
            const float* b = B + 9 * size_t(m);
            // the adjugate over the determinant; a degenerate block leaves its node uncoupled
            const float inverse[9] = {b[4] * b[8] - b[5] * b[7], b[2] * b[7] - b[1] * b[8], b[1] * b[5] - b[2] * b[4],
                                      b[5] * b[6] - b[3] * b[8], b[0] * b[8] - b[2] * b[6], b[2] * b[3] - b[0] * b[5],
                                      b[3] * b[7] - b[4] * b[6], b[1] * b[6] - b[0] * b[7], b[0] * b[4] - b[1] * b[3]};
            // The first row of the block times the first column of the adjugate, with both stored
            // by rows. For a block of 2 on the diagonal, the adjugate has 4 there, det is 2 * 4 =
            // 8, and scaling by 1/8 gives the expected 0.5.
            const float det = b[0] * inverse[0] + b[1] * inverse[3] + b[2] * inverse[6];
            // The finite test is needed besides the threshold because an infinite determinant
            // would pass the latter.
            const bool regular = std::isfinite(det) && std::abs(det) > 1e-6f;
            const V scale(regular ? 1.0f / det : 0.0f);
            // the node's rows of J_q, eight columns at a time along the lanes
            const float* jq = Jq.data() + ptrdiff_t(3 * m) * nq;
            for (int j = 0; j < nq; j += kLanes) {
                // The last group may be partial: nq = 10 gives 8 and then 2 columns. A full load
                // there would run into the next row of J_q, or past the end of the storage at the
                // last node.
                const int n = std::min(kLanes, nq - j);
                const V node[3] = {V::LoadPartial(jq + j, n), V::LoadPartial(jq + nq + j, n),
                                   V::LoadPartial(jq + 2 * nq + j, n)};
                // Row a of the inverse times the node's three rows of J_q. The store strides by
                // the row count because W is column-major, so neighbouring columns lie that far
                // apart. A degenerate block stores an explicit zero instead of multiplying by the
                // zero scale, since a non-finite sum times zero would be NaN.
                for (int a = 0; a < 3; ++a) {
                    V sum(0.0f);
                    for (int k = 0; k < 3; ++k) sum = sum + V(inverse[3 * a + k]) * node[k];
                    (regular ? sum * scale : V(0.0f)).StoreStrided(W.data() + ptrdiff_t(j) * rows + 3 * m + a, rows, n);
                }
            }
        }
    });
    if (dirichlet == nullptr) return;
    // Must follow the loop above, which writes all rows. The indices name single DoFs, not nodes:
    // 7 clears only the second component of node 2. Indices outside the matrix are ignored.
    for (const int32_t d : dirichlet->dofIndices)
        if (d >= 0 && d < rows)
            for (int j = 0; j < nq; ++j) W(d, j) = 0.0f;
}

}  // namespace
}  // namespace soft_skinned_assembly

// Evaluates the posed terms into the actor's own posed system, then projects that one result onto
// each set of unknowns. The parts follow the request: objective, residuals, and second derivatives
// last. Without posed terms it returns before touching any output.
void EntityAssembleBody(const AssemblyParams& params, entt::registry& registry, entt::entity e) {
    using namespace soft_skinned_assembly;
    const Terms terms = PosedTerms(registry, e);
    if (!terms.Any()) return;
    const auto* stageStartVelocity = registry.try_get<SkinnedVelocity<TimeStep::StageStart>>(e);
    TAVIK_ASSERT(!terms.inertia || stageStartVelocity != nullptr, "Expected stage-start velocity.");
    const bool isRom = registry.all_of<TagRomActor>(e);
    const auto* strategy = registry.try_get<CRomProjectionStrategy>(e);
    TAVIK_ASSERT(!isRom || strategy != nullptr, "Missing ROM projection strategy.");
    TAVIK_ASSERT(!isRom || strategy == nullptr ||
                     strategy->value == experimental::RomProjectionStrategy::ActorLevelProjection,
                 "The dedicated assembly logic for soft skinned actors requires actor-level projection for ROMs.");
    // Only inertia needs the stage-start velocity. With gravity or stress alone the work goes on
    // and an empty vector is passed in its place.
    if (terms.inertia && stageStartVelocity == nullptr) return;

    const CSkinnedComposition& composition = registry.get<CSkinnedComposition>(e);
    const entt::entity skeleton = composition.articulatedEntity;
    const auto& s = registry.get<SkinnedDisplacement<TimeStep::Current>>(e);
    const auto& ss = registry.get<SkinnedDisplacement<TimeStep::StageStart>>(e);
    const ConstVector none(nullptr, 0, 1);
    const ConstVector vs = stageStartVelocity != nullptr ? ConstVector(stageStartVelocity->value) : none;
    const auto* gravity = std::as_const(registry).ctx().find<CSceneGravity>();
    // A scene without a gravity entry counts as zero gravity.
    const NdArray<float, 3> g = gravity != nullptr ? gravity->gravity : NdArray<float, 3>{0, 0, 0};
    CSoftSkinnedUnposedSnle& posed = registry.get<CSoftSkinnedUnposedSnle>(e);
    // The skinned displacements s stand in for the soft unknowns here, so the gradient and Hessian
    // in posed are by skinned node positions. They mean nothing to the solver's unknowns until
    // multiplied by J_s and J_q below.
    soft::AssembleBodyImpl(params, g, terms.gravity, terms.inertia, terms.stress, registry.get<CLocal2GlobalMap>(e),
                           registry.get<CNodalBasedStructure>(e), registry.get<FemDiscretization<Tet1>>(e),
                           registry.get<FemDiscretization<Tet4>>(e), TransformRT{}, registry.get<CSoftMaterialParams>(e),
                           registry.get<CTimeIntegratorState>(e), ConstVector(s.value), ConstVector(ss.value), vs,
                           registry.get<CMassMatrix>(e), posed, registry.try_get<CActiveVolumeElements>(e));

    const int softOffset = registry.get<CDofOffset>(e).dofsOffset;
    const int skeletonOffset = registry.get<CDofOffset>(skeleton).dofsOffset;
    const articulated::JacobianMatrix& Jq = registry.get<CArticulatedSkinningData>(e).value.dJoints;
    const CSoftSkinnedJacobianDynamic& Js = registry.get<CSoftSkinnedJacobianDynamic>(e);
    CSkinnedInteractionSnle& coupling = registry.get<CSkinnedInteractionSnle>(e);
    const int nq = Jq.Cols();
    // The number of soft unknowns as J_s sees them; together with nq it sizes all the projected
    // blocks.
    const int r = Js.Cols();

    // Energy is a scalar and needs no chain rule, so it is carried over unchanged. It is stored
    // once, in the coupling block.
    if (params.assemObj) coupling.objective = posed.objective;
    if (params.assemRes) {
        TAVIK_ASSERT(coupling.residuals.size() == 2, "Expected 2 residuals.");
        // One skinned gradient feeds both residuals: entry 0 receives r values at the soft actor's
        // offset, entry 1 receives nq values at the skeleton's offset.
        const ConstVector gradient(posed.fullResidual);
        auto& soft = coupling.residuals[0];
        soft.first = softOffset;
        if (soft.second.Rows() != r) soft.second.Resize(r, 1);
        Js.TransposeMultiply<false, 1, krylov::Direction::ColMajor, krylov::Direction::ColMajor, 0, 0>(
            gradient, Vector(soft.second.data(), r, 1));
        auto& bones = coupling.residuals[1];
        bones.first = skeletonOffset;
        if (bones.second.Rows() != nq) bones.second.Resize(nq, 1);
        Vector out(bones.second.data(), nq, 1);
        // The false argument overwrites the previous residual; the skeleton's Hessian at the end
        // uses true, which adds.
        ParallelMatMatAlongK<false>(TransposedJq(Jq), gradient, out);
    }
    if (!params.assemDRes) return;

    TAVIK_ASSERT((std::holds_alternative<BlockSparseMatrix<float, 3>>(posed.fullDResidual)),
                 "The posed Hessian must be 3 x 3 block-sparse");
    TAVIK_ASSERT(coupling.dresiduals.size() == 2, "Expected 2 dresiduals.");
    TAVIK_ASSERT(std::holds_alternative<Dense>(coupling.dresiduals[0].matrix) &&
                     std::holds_alternative<Dense>(coupling.dresiduals[1].matrix),
                 "Expected dense storage.");
    const auto& H = std::get<BlockSparseMatrix<float, 3>>(posed.fullDResidual);
    CSoftSkinnedAssemblyScratchMemory& scratch = registry.get<CSoftSkinnedAssemblyScratchMemory>(e);
    // The soft actor's own system, not the posed one. Its assembly has to come before this point,
    // because the additions below build on what it wrote.
    CActorSnle& soft = registry.get<CActorSnle>(e);

    // soft x soft: J_s^T H J_s, onto the unposed terms when the soft actor's assembly wrote some
    if (isRom) {
        auto& K = soft.reducedDResidual;
        SetDense(K, r, r);
        Dense& reduced = std::get<Dense>(K);
        // Holds the intermediate product H J_s and is kept on the actor, so its memory is
        // allocated again only when the dimensions change.
        if (scratch.hJs.Rows() != H.Rows() || scratch.hJs.Cols() != r) scratch.hJs.Resize(H.Rows(), r);
        const RowView hJs(scratch.hJs.data(), H.Rows(), r);
        const DenseView out(reduced.data(), r, r);
        if (terms.unposed)
            Js.FrontTransposeAndBackMultiply<true>(H.AsConstView(), hJs, out);
        else
            Js.FrontTransposeAndBackMultiply<false>(H.AsConstView(), hJs, out);
    } else {
        auto& own = std::get<BlockSparseMatrix<float, 3>>(soft.fullDResidual);
        const BlockSparseMatrixView<float, 3> out(own);
        // Adding is right only if fresh unposed terms were written for this request. Otherwise the
        // overwriting variant is needed, or the values of earlier assemblies would pile up.
        if (terms.unposed)
            Js.FrontTransposeAndBackMultiply<true>(H.AsConstView(), out);
        else
            Js.FrontTransposeAndBackMultiply<false>(H.AsConstView(), out);
    }

    // H J_q, then the coupling J_s^T (H J_q) laid over entry 1 (n_q x r column-major holds its
    // transpose) and entry 0 its transpose again
    if (scratch.hJq.Rows() != H.Rows() || scratch.hJq.Cols() != nq) scratch.hJq.Resize(H.Rows(), nq);
    // Computed once and used twice, for the coupling with the soft unknowns and for the skeleton's
    // own block at the end, so the scratch matrix must not be reused in between.
    H.AsConstView().Apply(Jq, RowView(scratch.hJq.data(), H.Rows(), nq));
    InteractionSnle::DResidual& softBones = coupling.dresiduals[0];
    InteractionSnle::DResidual& bonesSoft = coupling.dresiduals[1];
    SetDense(bonesSoft.matrix, nq, r);
    SetDense(softBones.matrix, r, nq);
    Dense& upper = std::get<Dense>(softBones.matrix);
    Dense& lower = std::get<Dense>(bonesSoft.matrix);
    const ConstRowView hJq(scratch.hJq.data(), H.Rows(), nq);
    // Writes the r x nq product by rows straight into the storage of lower. With r = 5 and nq = 2,
    // product entry (3, 1) goes to 3 * 2 + 1 = 7, which is where lower keeps entry (1, 3).
    Js.TransposeMultiply<false, -1, krylov::Direction::RowMajor, krylov::Direction::RowMajor, 0, 0>(
        hJq, RowView(lower.data(), r, nq));
    // A real copy, because each of the two entries owns its matrix.
    for (int j = 0; j < nq; ++j)
        for (int i = 0; i < r; ++i) upper(i, j) = lower(j, i);
    softBones.rOffset = softOffset;
    softBones.cOffset = skeletonOffset;
    bonesSoft.rOffset = skeletonOffset;
    bonesSoft.cOffset = softOffset;
    // Each entry points into the other's storage. The views are therefore set after both matrices
    // have their final size, and renewed on each assembly, since a resize may move the data.
    softBones.symmetricPair.emplace(ConstDenseView(lower.data(), nq, r));
    bonesSoft.symmetricPair.emplace(ConstDenseView(upper.data(), r, nq));
    SetPreconditionerCoupling(Js, Jq, registry.try_get<CDirichletBC<float>>(e), softOffset, skeletonOffset, coupling);

    // skeleton x skeleton: J_q^T H J_q added to its reduced Hessian
    auto* skeletonSnle = registry.try_get<CActorSnle>(skeleton);
    TAVIK_ASSERT(skeletonSnle != nullptr && std::holds_alternative<Dense>(skeletonSnle->reducedDResidual),
                 "The skeleton's reduced Hessian must be dense");
    // The coupling block is complete by now, so stopping here leaves out only the skeleton's
    // diagonal contribution.
    if (skeletonSnle == nullptr || !std::holds_alternative<Dense>(skeletonSnle->reducedDResidual)) return;
    Dense& K = std::get<Dense>(skeletonSnle->reducedDResidual);
    TAVIK_ASSERT(K.Rows() == nq && K.Cols() == nq, "The skeleton's reduced Hessian is n_q x n_q");
    // The product writes through a raw nq x nq view, so a matrix of another size must not get past
    // this line.
    if (K.Rows() != nq || K.Cols() != nq) return;
    DenseView skeletonBlock(K.data(), nq, nq);
    // Adds to the skeleton's own terms and to those of parts handled before. If an entry holds 10
    // and two parts contribute 3 and 4, it ends at 17.
    ParallelMatMatAlongK<true>(TransposedJq(Jq), hJq, skeletonBlock);
}

// Stays serial over the actors; the products inside run in parallel instead. The filter checks the
// posed system and the coupling block, while the composition, Jacobians, mass matrix and other
// components that EntityAssembleBody reads with get must be present on each listed actor with
// posed terms.
void AssembleBodyPipeline(entt::registry& registry, Entities actors, const AssemblyParams& params) {
    for (const entt::entity e : actors)
        if (registry.all_of<TagSoftSkinnedActor, CSoftSkinnedUnposedSnle, CSkinnedInteractionSnle>(e))
            EntityAssembleBody(params, registry, e);
}

}  // namespace tavik::skinned
