/*
 * Assembles the objective, residual and Hessian of a reduced-order soft body by projecting each
 * element's contribution through the rows of the reduced Jacobian, so no full-size Hessian is
 * built. The body entry point clears the actor's reduced arrays and adds the volume terms; the
 * contact entry point only adds to them, so it has to run after the body one. Both wrap their
 * physics in a batched element operation and share one parallel loop, which evaluates eight
 * elements at once and projects them one by one. A small hook supplies the matrix each element's
 * Hessian starts from. Both entry points return at once unless the actor's strategy is
 * element-level projection.
 */
#include <rom/tavik_soft_rom_projection.h>

#include <rom/tavik_soft_rom_systems.h>
#include <soft/tavik_soft_dof_scales.h>
#include <soft/tavik_soft_body_op.h>
#include <soft/tavik_soft_material.h>
#include <deformable/tavik_boundary_traction_op.h>
#include <deformable/tavik_deformable_async_contact.h>

#include <tavik_core/element_operations/assembly_records.h>
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/dense_product.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <memory>
#include <variant>
#include <vector>

namespace tavik::rom {

namespace details {

using DenseHessian = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::Owner, 0>;
using ResidualView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ReducedHessianView = Matrix<float, -1, -1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using JacobianRows = Matrix<const float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::View, 0>;

// Four nodes with three DoFs each. Boundary elements pass through the same loop, so their
// operation must also produce 12 entries per element.
constexpr int kElementDofs = 12;
// This and the task cap fix how the float sums are grouped. Changing either can change the last
// bits of the results, even on one thread.
constexpr int kElementsPerTask = 20;
constexpr int kMaxTasks = 16;

// Where one task index writes: the actor's reduced arrays for the last index, a partial otherwise.
struct ProjectionTarget {
    // Double, unlike the arrays below, so that many small float-sized energies add up with little
    // loss.
    double* objective;
    // r entries. Like the other targets it is only added to, so whoever sets the pointer must have
    // cleared the memory or want its old content kept.
    float* residual;
    float* hessian;  // r x r, column-major
    // r squared rounding magnitudes of the reduced residual, added to with the Hessian; null: none
    float* magnitude2 = nullptr;
};

// The squares each reduced entry j rounds by from one element: its forces moved by their DoFs'
// rounding scales s, sum_k (T_jk s_k)^2 with T = J_e^T H_e (r x 12, row-major), and the terms of
// its projection, sum_k (E_jk r_k)^2 (E = J_e^T, r x 12, column-major).
void AddElementMagnitudes(int r, const float* T, const float* E, const float* re, const float* s, float* out) {
    // Squares are summed and no root is taken here, so contributions of elements and tasks combine
    // by plain addition and cannot cancel. With a single k where T = 2, s = 0.5, E = 3 and re = 1,
    // the entry grows by 1 + 9 = 10.
    for (int j = 0; j < r; ++j) {
        float sum = 0;
        for (int k = 0; k < kElementDofs; ++k) {
            const float moved = T[j * kElementDofs + k] * s[k];
            sum = std::fma(moved, moved, sum);
            // Null when the element has no residual to offer, because none was requested or the
            // operation reported nothing; only the moved-force term is then counted.
            if (re != nullptr) {
                const float t = E[j + k * r] * re[k];
                sum = std::fma(t, t, sum);
            }
        }
        out[j] += sum;
    }
}

// Per element: the start of its Hessian before the operation's part, and whether that start is
// non-zero (such an element is projected even in a batch the operation reports nothing for).
struct BodyHook {
    // Factor on the element mass matrix. Zero switches the mass start off, and masses is then
    // never read, so it may stay null.
    float inertia = 0;
    const CSoftPerElementMassMatrix* masses = nullptr;
    // Overwrites all 144 entries on both paths, because the caller reuses one buffer for
    // successive elements and adds the operation's part on top.
    bool Start(int e, float* H) const {
        if (inertia == 0) {
            std::fill(H, H + kElementDofs * kElementDofs, 0.0f);
            return false;
        }
        const NdArray<float, 12, 12>& M = masses->values[size_t(e)];
        for (int i = 0; i < kElementDofs; ++i)
            for (int j = 0; j < kElementDofs; ++j) H[i * kElementDofs + j] = inertia * M[i][j];
        return true;
    }
};

// Contact has no mass term: each element starts from zero, and returning false lets the loop skip
// elements of a batch without contact.
struct ContactHook {
    bool Start(int, float* H) const {
        std::fill(H, H + kElementDofs * kElementDofs, 0.0f);
        return false;
    }
};

template <bool WithDisp>
using Operation = ::tavik::details::ElementOperationOf<kElementDofs, WithDisp>;

// The element loop over one range of positions of the subset (or of all elements), adding each
// element's projection into the target through the fixed-shape products, the r modes along the
// lanes: with the Hessian, E = J_e^T (r x 12, gathered once) gives r += E r_e, T = E H_e and
// H += E T^T (E H_e^T E^T, which is J_e^T H_e J_e for the symmetric H_e); without it each node's
// three rows of J are read in place, r += J_a^T r_a.
template <bool WithDisp, typename Hook>
void ProjectRange(int first, int last, const Local2GlobalMap& map, Span<const int> dofs, const Operation<WithDisp>& op,
                  Span<const int> elements, const Hook& hook, const ::tavik::details::DisplacementView& u,
                  const JacobianRows& J, Span<const float> scales, const ProjectionTarget& out,
                  const AssemblyParams& params) {
    using namespace ::tavik::details;
    const int r = J.Cols();
    const bool obj = params.assemObj, res = params.assemRes, dres = params.assemDRes;
    // Both buffers stay empty when no Hessian is requested, since the residual is then projected
    // straight from J. Otherwise they are allocated once per range and overwritten for each
    // element.
    std::vector<float> Et(dres ? size_t(r) * kElementDofs : 0);
    std::vector<float> T(Et.size());
    DestinationAccessor<DestOp::Add, Accessor<float, 1, -1>> residual(Accessor<float, 1, -1>(out.residual, r));
    DestinationAccessor<DestOp::Add, Accessor<float, 1, -1>> hessian(Accessor<float, 1, -1>(out.hessian, r));
    const Accessor<const float, 1, -1> E(Et.data(), r);
    alignas(32) Simd<double, 8> batchObjective;
    alignas(32) DofBatch<kElementDofs> batchResidual;
    alignas(32) HessianBatch<kElementDofs> batchHessian;
    alignas(32) DofBatch<kElementDofs> batchDisplacements;
    float He[kElementDofs * kElementDofs];
    float re[kElementDofs];
    float se[kElementDofs];
    int nodes[4];
    for (int p = first; p < last; p += 8) {
        const int m = std::min(8, last - p);
        NdArray<int, 8> ids;
        for (int j = 0; j < 8; ++j) {
            // A short last batch repeats its final element so that all eight lanes hold valid
            // indices. For positions 0 to 19 the third batch has m = 4, and lanes 4 to 7 all
            // repeat position 19. The loops below stop at m, so the copies are never counted.
            const int position = p + std::min(j, m - 1);
            ids[j] = elements.empty() ? position : elements[size_t(position)];
        }
        // The batch buffers carry over from the previous eight elements, so each requested one is
        // cleared before the operation runs. Those not requested are passed as null and never
        // read.
        if (obj) batchObjective = Simd<double, 8>(0.0);
        if (res) std::fill(batchResidual.begin(), batchResidual.end(), Simd<float, 8>(0.0f));
        if (dres) std::fill(batchHessian.begin(), batchHessian.end(), Simd<float, 8>(0.0f));
        bool ok;
        if constexpr (WithDisp) {
            // Transposes to one SIMD vector per local DoF with the elements along its lanes, the
            // layout the operation takes. Padded lanes are filled too.
            for (int j = 0; j < 8; ++j)
                for (int k = 0; k < kElementDofs; ++k) batchDisplacements[k][j] = u(dofs[size_t(ids[j] * kElementDofs + k)]);
            ok = op(ids, dofs, batchDisplacements, obj ? &batchObjective : nullptr, res ? &batchResidual : nullptr,
                    dres ? &batchHessian : nullptr, params.psdProjection);
        } else {
            ok = op(ids, dofs, obj ? &batchObjective : nullptr, res ? &batchResidual : nullptr,
                    dres ? &batchHessian : nullptr, params.psdProjection);
        }
        if (ok && obj)
            for (int j = 0; j < m; ++j) *out.objective += batchObjective[j];
        for (int j = 0; j < m; ++j) {
            const int e = ids[j];
            // re is refreshed only under this condition; otherwise it still holds an earlier
            // element's forces, which is why later uses test ok && res again.
            if (ok && res)
                for (int i = 0; i < kElementDofs; ++i) re[i] = batchResidual[i][j];
            if (!dres) {
                if (!(ok && res)) continue;
                map.GetElementNodes(e, Span<int>(nodes, 4));
                // Row d of J starts at d * r, so node n's three rows are contiguous from 3 * n *
                // r. With r = 6, node 5 starts at entry 90. This avoids copying the rows when only
                // forces are projected.
                for (int a = 0; a < 4; ++a)
                    DirectProductSimdAlongM<float>(residual, Accessor<const float, 1, -1>(J.data() + size_t(3 * nodes[a]) * size_t(r), r),
                                                   Accessor<const float, 1, 3>(re + 3 * a), IntOrEmpty<-1>(r),
                                                   IntOrEmpty<1>(), IntOrEmpty<3>(), Multiplier<void>());
                continue;
            }
            const bool started = hook.Start(e, He);
            if (ok)
                for (int i = 0; i < kElementDofs * kElementDofs; ++i) He[i] += batchHessian[i][j];
            // With ok false but a mass start, the element still goes on, and He then holds the
            // mass part alone. Dropping it would lose its inertia from the reduced Hessian.
            if (!ok && !started) continue;
            map.GetElementNodes(e, Span<int>(nodes, 4));
            for (int i = 0; i < kElementDofs; ++i) {
                // Local DoF i belongs to node i / 3 and axis i % 3. For i = 7 that is the third
                // node's y row: with global node 5 and r = 6, row 16, starting at entry 96. Copied
                // one after another, the rows form the columns of E.
                const float* row = J.data() + size_t(3 * nodes[i / 3] + i % 3) * size_t(r);
                std::copy(row, row + r, Et.data() + size_t(i) * size_t(r));
            }
            if (ok && res)
                DirectProductSimdAlongM<float>(residual, E, Accessor<const float, 1, 12>(re), IntOrEmpty<-1>(r),
                                               IntOrEmpty<1>(), IntOrEmpty<12>(), Multiplier<void>());
            // He is stored by rows but read here by columns, so the product is really with its
            // transpose. The result is the same only while He is symmetric, which any new
            // operation or hook has to respect.
            DirectProductSimdAlongM<float>(DestinationAccessor<DestOp::Store, Accessor<float, 12, 1>>(
                                               Accessor<float, 12, 1>(T.data())),
                                           E, Accessor<const float, 1, 12>(He), IntOrEmpty<-1>(r), IntOrEmpty<12>(),
                                           IntOrEmpty<12>(), Multiplier<void>());
            // T was stored by rows; reading it with strides 1 and 12 yields its transpose without
            // a copy.
            DirectProductSimdAlongM<float>(hessian, E, Accessor<const float, 1, 12>(T.data()), IntOrEmpty<-1>(r),
                                           IntOrEmpty<-1>(r), IntOrEmpty<12>(), Multiplier<void>());
            // Must follow the product above that fills T, since the magnitudes are computed from T
            // and E of this same element.
            if (out.magnitude2 == nullptr) continue;
            // the scales by the element's 12 global DoFs
            for (int k = 0; k < kElementDofs; ++k) {
                const int d = dofs[size_t(e * kElementDofs + k)];
                // DoFs that are negative or beyond the scales count as exact: their scale is zero
                // and they add nothing to the moved-force term.
                se[k] = d >= 0 && size_t(d) < scales.size() ? scales[size_t(d)] : 0.0f;
            }
            AddElementMagnitudes(r, T.data(), Et.data(), ok && res ? re : nullptr, se, out.magnitude2);
        }
    }
}

// The element loop split over at most 16 tasks, at least 20 elements a task, whatever the workers
// (so that the sums are the same bits for any number of them); the last task writes the actor's
// arrays, the others partials added in task order.
template <bool WithDisp, typename Hook>
void AssembleAndProjectObjResDResImpl(const Local2GlobalMap& map, const Operation<WithDisp>& op,
                                      const AssemblyActiveSubset& subset, const Hook& hook,
                                      const ::tavik::details::DisplacementView& u, const JacobianRows& J,
                                      double& objective, ResidualView residual, ReducedHessianView hessian,
                                      Span<const float> scales, float* magnitude2, const AssemblyParams& params) {
    // An empty subset means all elements, not none. A caller with nothing to assemble has to
    // return before getting here.
    const int E = !subset.elements.empty() ? isize(subset.elements) : map.GetNumElements();
    const Span<const int> dofs = map.GetGlobalIndices();
    // The element count divided by 20, rounded up, and kept between 1 and 16. 45 elements give 3
    // tasks of 15, while 1000 give 16 tasks of 62 or 63. The number of workers plays no part.
    const int T = std::max(1, std::min((E + kElementsPerTask - 1) / kElementsPerTask, kMaxTasks));
    const int r = J.Cols();
    // Has to equal r: the partials are sized by nr, but the projection writes r entries through a
    // raw pointer.
    const int nr = residual.Rows();
    const int nh = hessian.Rows() * hessian.Cols();
    // The outer vectors get their full length before the loop, so tasks only touch their own slot
    // and nothing is reallocated while others write. A single task needs no partials.
    std::vector<double> partialObjectives(params.assemObj ? size_t(T - 1) : 0, 0.0);
    std::vector<std::vector<float>> partialResiduals(params.assemRes ? size_t(T - 1) : 0);
    std::vector<std::vector<float>> partialHessians(params.assemDRes ? size_t(T - 1) : 0);
    const bool magnitudes = params.assemDRes && magnitude2 != nullptr;
    std::vector<std::vector<float>> partialMagnitudes(magnitudes ? size_t(T - 1) : 0);
    TAVIK_ASSERT(!params.assemDRes || (hessian.Rows() == r && hessian.Cols() == r));
    ParallelForN("rom::AssembleAndProject", T, 1, [&](int b) {
        // Neighbouring tasks share the same bound, so the ranges cover every position once. The
        // 64-bit product keeps E * b from overflowing for large meshes.
        const int first = int(int64_t(E) * b / T), last = int(int64_t(E) * (b + 1) / T);
        // These defaults serve the last task, the only one to write the actor's arrays during the
        // loop; the earlier tasks replace each requested pointer below.
        ProjectionTarget target{&objective, residual.data(), hessian.data(), magnitudes ? magnitude2 : nullptr};
        if (b < T - 1) {
            if (params.assemObj) target.objective = &partialObjectives[size_t(b)];
            if (params.assemRes) {
                partialResiduals[size_t(b)].assign(size_t(nr), 0.0f);
                target.residual = partialResiduals[size_t(b)].data();
            }
            if (params.assemDRes) {
                partialHessians[size_t(b)].assign(size_t(nh), 0.0f);
                target.hessian = partialHessians[size_t(b)].data();
            }
            if (magnitudes) {
                partialMagnitudes[size_t(b)].assign(size_t(r), 0.0f);
                target.magnitude2 = partialMagnitudes[size_t(b)].data();
            }
        }
        ProjectRange<WithDisp>(first, last, map, dofs, op, subset.elements, hook, u, J, scales, target, params);
    });
    // Runs after all tasks are done, serially and in fixed order, because float addition depends
    // on order. Adding partials as tasks finish would make the result vary between runs.
    for (int b = 0; b < T - 1; ++b) {
        if (params.assemObj) objective += partialObjectives[size_t(b)];
        if (params.assemRes)
            for (int i = 0; i < nr; ++i) residual(i) += partialResiduals[size_t(b)][size_t(i)];
        if (params.assemDRes)
            for (int i = 0; i < nh; ++i) hessian.data()[i] += partialHessians[size_t(b)][size_t(i)];
        if (magnitudes)
            for (int j = 0; j < r; ++j) magnitude2[j] += partialMagnitudes[size_t(b)][size_t(j)];
    }
}

// A view, not a copy: it is valid only while the Jacobian's matrix lives and keeps its size.
// std::get throws if the variant holds another kind of matrix.
JacobianRows RowsOf(const CRomJacobian& jacobian) {
    const DenseMatrix& J = std::get<DenseMatrix>(jacobian.variant);
    return JacobianRows(J.data(), J.Rows(), J.Cols());
}

}  // namespace details

// Starts the reduced system afresh, then adds stress, inertia and gravity in one pass over the
// volume elements. Only the requested quantities are cleared and rebuilt; the others keep their
// earlier values.
void AssembleAndProjectBody(const AssemblyParams& params, entt::get_t<TagSoftActor, TagRomActor>,
                            ecs::CtxGlobal<const CSceneGravity> gravity, ecs::OptionalTag<TagUseGravity> useGravity,
                            ecs::OptionalTag<TagUseInertia> useInertia, ecs::OptionalTag<TagUseStress> useStress,
                            const CSkinnedEnergy& skinned, const CRomProjectionStrategy& strategy,
                            const CLocal2GlobalMap& map, const FemDiscretization<soft::Tet1>& stressElements,
                            const FemDiscretization<soft::Tet4>& massElements, const CRootTransform& root,
                            const CSoftMaterialParams& material, const CTimeIntegratorState& state,
                            const soft::DisplacementSlice<TimeStep::Current>& u,
                            const soft::DisplacementSlice<TimeStep::StageStart>& us,
                            const soft::VelocitySlice<TimeStep::StageStart>& vs,
                            const CSoftPerElementMassMatrix& elementMasses, const CRomJacobian& jacobian,
                            CActorSnle& snle, const CActiveVolumeElements* active, const CSimplicialMesh* mesh,
                            const CRestElementExtents* extents) {
    using namespace details;
    if (strategy.value != experimental::RomProjectionStrategy::ElementLevelProjection) return;
    // Fetched even when no Hessian is requested, so the variant must already hold a dense matrix.
    // It is not resized here and has to be r x r beforehand.
    DenseHessian& reduced = std::get<DenseHessian>(snle.reducedDResidual);
    // the squares of the rounding floor's magnitudes, finished by the island's floor pass
    const bool magnitudes = params.assemDRes && params.gradTarget == 0 && mesh != nullptr && mesh->mesh != nullptr;
    // read by the element tasks: the caller's own, as a fiber may resume on another thread
    std::vector<float> scales;
    if (magnitudes) {
        SoftDofScales(map, mesh->mesh->GetCoordinates(), u.value, extents, scales);
        if (snle.reducedResidualMagnitude.Rows() != reduced.Rows())
            snle.reducedResidualMagnitude.Resize(reduced.Rows());
        snle.reducedResidualMagnitude.Fill(0.0f);
    } else if (params.assemDRes) {
        // A Hessian assembled without magnitudes discards the old ones, so they cannot be paired
        // with a newer matrix.
        snle.reducedResidualMagnitude.Reset();
    }
    // A term is assembled here only if its tag is present and the skinned energy does not already
    // cover it; otherwise it would be counted twice.
    const bool g = bool(useGravity) && !skinned.skinnedGravity;
    const bool i = bool(useInertia) && !skinned.skinnedInertia;
    const bool s = bool(useStress) && !skinned.skinnedStress;
    if (params.assemObj) snle.objective = 0.0;
    if (params.assemRes) snle.reducedResidual.Fill(0.0f);
    if (params.assemDRes) {
        reduced.Fill(0.0f);
        // Set once per assembly, before any element adds to the matrix. It stays in place even
        // when the early return below skips the elements.
        for (int k = 0; k < reduced.Rows(); ++k) reduced(k, k) = kReducedHessianRegularization;
    }
    AssemblyParams request = params;
    // Gravity is a constant force and has no Hessian. With gravity alone the request is dropped,
    // the matrix keeps just its diagonal, and the loop takes the cheaper residual-only path.
    request.assemDRes = params.assemDRes && (i || s);
    if (!request.assemObj && !request.assemRes && !request.assemDRes) return;

    // Divided by below, so it must be non-zero whenever inertia or damping is active.
    const float h = state.stageStepSize;
    const float alpha = material.massDampingCoefficient, beta = material.stiffnessDampingCoefficient;
    const float rM = i && alpha > 0 ? alpha / h : 0.0f;
    // The mass matrix's factor in the Hessian: inertia gives 1 / h^2 and mass damping alpha / h.
    // With h = 0.01 and alpha = 2 it is 10000 + 200 = 10200. Without inertia both parts vanish,
    // and the hook sees exactly zero.
    const float c = (i ? 1.0f / (h * h) : 0.0f) + rM;
    const float rK = s && beta > 0 ? beta / h : 0.0f;
    // World gravity turned into the actor's frame; for a unit quaternion the conjugate is the
    // inverse rotation.
    const NdArray<float, 3> gLocal = Rotate(Conjugate(root.worldFromLocal.rotation), gravity->gravity);

    AssemblyActiveSubset subset;
    Span<const float> weights;
    if (active != nullptr) {
        // An active set with an empty list selects all elements, as a missing set does. The
        // weights are then left out as well.
        subset.elements = Span<const int>(active->_activeElements.data(), active->_activeElements.size());
        subset.elementMask = Span<const bool>(active->_isActive.data(), active->_isActive.size());
        if (!active->_activeElements.empty()) weights = Span<const float>(active->_weights.data(), active->_weights.size());
    }
    const Span<const float> usSpan(us.value.data(), size_t(us.value.Rows()));
    const Span<const float> vsSpan(vs.value.data(), size_t(vs.value.Rows()));
    const BodyHook hook{c, &elementMasses};
    soft::VisitBatchedResponse<8>(material, [&](const auto& response) {
        const auto op = soft::MakeBatchedBodyOp<soft::Tet1, soft::Tet4>(
            ElementsOf(stressElements), ElementsOf(massElements), response, material.referenceStiffness, s, g, i, gLocal,
            material.density, usSpan, vsSpan, h, rM, rK, material.stiffnessDampingIncludeGeometricTerm, weights);
        // Wraps a reference, so op has to outlive the call; it does, as the loop finishes before
        // returning. All tasks call this one object at the same time, so it must not change shared
        // state.
        const Operation<true> entry = std::cref(op);
        AssembleAndProjectObjResDResImpl<true>(
            map, entry, subset, hook, ::tavik::details::DisplacementView(u.value.data(), u.value.Rows()),
            RowsOf(jacobian), snle.objective, ResidualView(snle.reducedResidual.data(), snle.reducedResidual.Rows()),
            ReducedHessianView(reduced.data(), reduced.Rows(), reduced.Cols()),
            magnitudes ? Span<const float>(scales.data(), scales.size()) : Span<const float>(),
            magnitudes ? snle.reducedResidualMagnitude.data() : nullptr, request);
    });
}

// Computes the contact response for the current samples, then projects it onto the reduced system.
// Nothing in the system is cleared, so the contact terms come on top of what the body assembly
// left.
void AssembleAndProjectAsyncContact(const AssemblyParams& params, entt::entity entity,
                                    entt::get_t<TagSoftActor, TagRomActor, TagUseContact>,
                                    entt::exclude_t<TagSoftSkinnedActor>,
                                    ecs::OptionalTag<TagQueryActiveContacts> queryActiveContacts,
                                    ecs::CtxGlobal<const CSimulationParams> simulation, ContactResponseRead read,
                                    const CRomProjectionStrategy& strategy, const CFemBoundaryDiscretization& boundary,
                                    const CBoundaryLocal2GlobalMap& map, const CContactSamples<TimeStep::Current>& samples,
                                    const CColliderInfo& collider,
                                    CActiveCollisions<ContactType::Async, TimeStep::Current>& activeCollisions,
                                    const CRootTransform& root, const CTimeIntegratorState& state,
                                    const CRomJacobian& jacobian, CDeformablePointAsyncCollisionsResponse& response,
                                    CActorSnle& snle, const CActiveBoundaryFaces* activeFaces) {
    using namespace details;
    if (strategy.value != experimental::RomProjectionStrategy::ElementLevelProjection) return;
    // Without collisions or active faces the system stays as it is, but the response is still
    // reset to the size of the boundary, so that the last contact's data does not linger.
    if (activeCollisions.empty() || (activeFaces != nullptr && activeFaces->_activeFaces.empty())) {
        std::visit(
            [&response](const auto& d) {
                using E = typename std::remove_cvref_t<decltype(d)>::Element;
                response.Reset(int(d.femElements.size()), E::kNumQuadPoints);
            },
            boundary.variant);
        return;
    }
    const Span<const bool> flags =
        activeFaces != nullptr ? Span<const bool>(activeFaces->_isActive.data(), activeFaces->_isActive.size())
                               : Span<const bool>();
    deformable::ComputeAsyncContactResponse<CFemBoundaryDiscretization, 3>(
        read, entity, simulation->experimentalEval, queryActiveContacts, boundary, samples, collider, activeCollisions,
        state, root, params, response, flags);
    // Candidates may yield no contact samples. Returning here also keeps an empty element list
    // from being taken as the whole boundary.
    if (response.samples.empty()) return;
    TAVIK_ASSERT(!response.activeElements.empty(), "!_activeContactElementIndices.empty()",
                 "Cannot view an empty active contact element subset: empty AssemblyActiveSubset means all elements.");
    const AssemblyActiveSubset subset{
        Span<const int>(response.activeElements.data(), response.activeElements.size()),
        Span<const bool>(response.isElementActive.data(), response.isElementActive.size())};
    const Span<const float> weights =
        activeFaces != nullptr && !activeFaces->_activeFaces.empty()
            ? Span<const float>(activeFaces->_weights.data(), activeFaces->_weights.size())
            : Span<const float>();
    std::visit(
        [&](const auto& discretization) {
            using E = typename std::remove_cvref_t<decltype(discretization)>::Element;
            DenseHessian& reduced = std::get<DenseHessian>(snle.reducedDResidual);
            // Reads the response computed above instead of nodal displacements, hence the variant
            // without them and the empty view passed below.
            const Operation<false> op = deformable::MakeBatchedBoundaryOp<E, 3, 8>(ElementsOf(discretization), response, weights);
            // Null magnitudes leave the body's rounding magnitudes untouched: contact adds nothing
            // to them.
            AssembleAndProjectObjResDResImpl<false>(
                map, op, subset, ContactHook{}, ::tavik::details::DisplacementView(), RowsOf(jacobian), snle.objective,
                ResidualView(snle.reducedResidual.data(), snle.reducedResidual.Rows()),
                ReducedHessianView(reduced.data(), reduced.Rows(), reduced.Cols()), Span<const float>(), nullptr,
                params);
        },
        boundary.variant);
}

}  // namespace tavik::rom
