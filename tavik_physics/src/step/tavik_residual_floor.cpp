#include <step/tavik_residual_floor.h>

#include <soft/tavik_soft_dof_scales.h>

#include <articulated/tavik_articulated_skin.h>
#include <rod/tavik_rod_assembly.h>
#include <rom/tavik_rom_jacobian.h>
#include <shell/tavik_shell_assembly.h>
#include <skinned/tavik_soft_skinned.h>
#include <soft/tavik_soft_assembly.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_rod_components.h>
#include <world/tavik_skinned_components.h>

#include <tavik_core/solvers/residual_rounding.h>
#include <tavik_core/utils/simd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {

namespace {

// four DoFs a node: the displacement's three (the elements add them to their rest edges, whose
// coordinates round along each axis as the edge lies: a rod's stretch rounds along it, not across),
// then the twist of the element after it (over a radian: its frames are unit vectors)
void RodScales(const VectorXf& u, const CPolylineMesh* rest, std::vector<float>& s) {
    s.assign(size_t(u.Rows()), 0.0f);
    const auto fits = [&](int node) {
        return rest != nullptr && node >= 0 && size_t(node) < rest->nodes.size() && 4 * node + 3 < u.Rows();
    };
    if (rest != nullptr)
        for (size_t e = 0; e + 1 < rest->connectivity.size(); e += 2) {
            const int a = rest->connectivity[e], b = rest->connectivity[e + 1];
            if (!fits(a) || !fits(b)) continue;
            for (int c = 0; c < 3; ++c) {
                const float extent = std::abs(rest->nodes[size_t(a)][size_t(c)] - rest->nodes[size_t(b)][size_t(c)]);
                for (const int node : {a, b}) s[size_t(4 * node + c)] = std::max(s[size_t(4 * node + c)], extent);
            }
        }
    for (int node = 0; 4 * node + 3 < u.Rows(); ++node) {
        for (int c = 0; c < 3; ++c) s[size_t(4 * node + c)] += std::abs(u(4 * node + c));
        s[size_t(4 * node + 3)] = 1 + std::abs(u(4 * node + 3));
    }
}

// fullResidualMagnitude = |H| s over the scales s (already in units of rounding); false (and no
// magnitudes) when s does not cover H's columns
bool Spread(const std::vector<float>& s, ActorSnle& snle) {
    if (int64_t(s.size()) < NumRows(snle.fullDResidual)) {
        snle.fullResidualMagnitude.Reset();
        return false;
    }
    RoundingSpreadRows(snle.fullDResidual, Span<const float>(s.data(), s.size()), snle.fullResidualMagnitude);
    return true;
}

void Finish(std::vector<float>& s, CActorSnle& snle) {
    for (float& v : s) v *= kStateRounding;
    Spread(s, snle);
}

// The squares a projection J^T r rounds by, per full entry: the full magnitudes m and the terms r
// themselves (their sum through J rounds at each of them), w2 = m^2 + r^2.
void ProjectedSquares(const ActorSnle::Vector& m, const ActorSnle::Vector* r, std::vector<float>& w2) {
    w2.resize(size_t(m.Rows()));
    for (int i = 0; i < m.Rows(); ++i) {
        const float ri = r != nullptr && i < r->Rows() ? (*r)(i) : 0.0f;
        w2[size_t(i)] = std::fma(m(i), m(i), ri * ri);
    }
}

// out(j) = sqrt(sum_i (HJ)_ij^2 s_i^2 + J_ij^2 r_i^2) over row-major rows x cols J and HJ = H J:
// the state's rounding s moved through H and projected by J^T (so that a mode H does not load,
// such as a rigid one under stress, takes none of it), and the rounding of the projection's own
// terms r. HJ or r null: that part is left out.
void MovedAndProjected(const float* J, const float* HJ, int rows, int cols, const std::vector<float>& s,
                       const ActorSnle::Vector* r, ActorSnle::Vector& out) {
    if (HJ != nullptr && isize(s) < rows) HJ = nullptr;
    if (r != nullptr && r->Rows() < rows) r = nullptr;
    if (out.Rows() != cols) out.Resize(cols);
    // eight columns along the lanes, the rows in order: each sum takes its terms as one column alone would
    using V = Simd<float, 8>;
    for (int j0 = 0; j0 < cols; j0 += 8) {
        const int lanes = std::min(8, cols - j0);
        V sum(0.0f);
        for (int i = 0; i < rows; ++i) {
            const ptrdiff_t at = ptrdiff_t(i) * cols + j0;
            const V t = V::LoadFirst(J + at, lanes) * V(r != nullptr ? (*r)(i) : 0.0f);
            sum = Fma(t, t, sum);
            if (HJ != nullptr) {
                const V m = V::LoadFirst(HJ + at, lanes) * V(s[size_t(i)]);
                sum = Fma(m, m, sum);
            }
        }
        Sqrt(sum).StoreFirst(out.data() + j0, lanes);
    }
}

// The same through a block-diagonal J (3 x 3 block i in rows 3i .. 3i + 2).
void SpreadThroughBlocks(const VariantJacobian::MatrixBlockDiag& J, const std::vector<float>& w2,
                         ActorSnle::Vector& out) {
    const int rows = J.Rows();
    if (rows != isize(w2)) {
        out.Reset();
        return;
    }
    if (out.Rows() != rows) out.Resize(rows);
    for (int b = 0; 3 * b + 2 < rows; ++b)
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) {
                const float v = J(3 * b + k, c);
                sum = std::fma(v * v, w2[size_t(3 * b + k)], sum);
            }
            out(3 * b + c) = std::sqrt(sum);
        }
}

// A reduced-order soft body's reduced magnitudes. Under actor-level projection, from the full
// Hessian's product H J that Conjugate leaves in the Jacobian's scratch (empty when the terms have
// no Hessian): sqrt(sum_i (H J)_ij^2 s_i^2 + J_ij^2 r_i^2), the state's rounding s moved through
// H and projected (so that a rigid mode, which the stress does not load, takes none of it), and
// the projection's own terms r. Under element-level projection, the assembly summed the same
// squares element by element; their roots are taken here.
void ReducedOrderMagnitudes(entt::registry& registry, entt::entity e, const AssemblyParams& params,
                            std::vector<float>& s, CActorSnle& snle) {
    ActorSnle::Vector& out = snle.reducedResidualMagnitude;
    const auto* strategy = registry.try_get<CRomProjectionStrategy>(e);
    if (strategy != nullptr && strategy->value == experimental::RomProjectionStrategy::ElementLevelProjection) {
        for (int j = 0; j < out.Rows(); ++j) out(j) = std::sqrt(out(j));
        return;
    }
    const auto* map = registry.try_get<CLocal2GlobalMap>(e);
    const auto* mesh = registry.try_get<CSimplicialMesh>(e);
    const auto* u = registry.try_get<soft::DisplacementSlice<TimeStep::Current>>(e);
    const auto* jacobian = registry.try_get<rom::CRomJacobian>(e);
    const auto* J = jacobian != nullptr ? std::get_if<rom::DenseMatrix>(&jacobian->variant) : nullptr;
    if (map == nullptr || mesh == nullptr || mesh->mesh == nullptr || u == nullptr || J == nullptr) {
        out.Reset();
        return;
    }
    SoftDofScales(*map, mesh->mesh->GetCoordinates(), u->value, registry.try_get<CRestElementExtents>(e), s);
    const rom::DenseMatrix& HJ = jacobian->scratch;
    const bool moved = HJ.Rows() == J->Rows() && HJ.Cols() == J->Cols();
    MovedAndProjected(J->data(), moved ? HJ.data() : nullptr, J->Rows(), J->Cols(), s,
                      params.assemRes ? &snle.fullResidual : nullptr, out);
}

// The posed terms of a soft skinned actor, with H their Hessian as last assembled and g their
// gradient: onto the skeleton's coordinates through J_q with the product H J_q the assembly kept
// (as a reduced-order body's modes), onto a reduced-order part's modes the same through J_s and
// H J_s, onto a full part's nodes |H| s by row through its 3 x 3 blocks of J_s. They are the
// coupling block's magnitudes at the two offsets. |H| s, the costly part, is spread when H is
// assembled (`hessian`) and kept for the residual-only assemblies, as the soft bodies' own are.
void PosedMagnitudes(entt::registry& registry, entt::entity e, bool hessian, std::vector<float>& s,
                     std::vector<float>& w2) {
    auto* posed = registry.try_get<CSoftSkinnedUnposedSnle>(e);
    auto* coupling = registry.try_get<CSkinnedInteractionSnle>(e);
    const auto* map = registry.try_get<CLocal2GlobalMap>(e);
    const auto* mesh = registry.try_get<CSimplicialMesh>(e);
    const auto* skinned = registry.try_get<skinned::SkinnedDisplacement<TimeStep::Current>>(e);
    const auto* Js = registry.try_get<CSoftSkinnedJacobianDynamic>(e);
    const auto* Jq = registry.try_get<articulated::compound::CArticulatedSkinningData>(e);
    const auto* scratch = registry.try_get<CSoftSkinnedAssemblyScratchMemory>(e);
    if (posed == nullptr || coupling == nullptr) return;
    const int rows = posed->fullResidual.Rows();
    if (map == nullptr || mesh == nullptr || mesh->mesh == nullptr || skinned == nullptr || Js == nullptr ||
        Jq == nullptr || scratch == nullptr || coupling->residuals.size() != 2 ||
        NumRows(posed->fullDResidual) != rows) {
        coupling->residualMagnitudes.clear();
        return;
    }
    SoftDofScales(*map, mesh->mesh->GetCoordinates(), skinned->value, registry.try_get<CRestElementExtents>(e), s);
    // the two pieces are kept from one assembly to the next (their storage with them)
    coupling->residualMagnitudes.resize(2);
    for (int k = 0; k < 2; ++k) coupling->residualMagnitudes[size_t(k)].first = coupling->residuals[size_t(k)].first;
    ActorSnle::Vector& soft = coupling->residualMagnitudes[0].second;
    ActorSnle::Vector& bones = coupling->residualMagnitudes[1].second;
    const auto kept = [rows](const CSoftSkinnedAssemblyScratchMemory::RowMatrix& HJ, int cols) {
        return HJ.Rows() == rows && HJ.Cols() == cols ? HJ.data() : nullptr;
    };
    bool softMade = false;
    if (Js->IsBlockDiagonal()) {
        softMade = Js->Rows() == rows && (hessian ? Spread(s, *posed) : posed->fullResidualMagnitude.Rows() == rows);
        if (softMade) {
            ProjectedSquares(posed->fullResidualMagnitude, &posed->fullResidual, w2);
            SpreadThroughBlocks(Js->BlockDiag(), w2, soft);
        }
    } else if (Js->Rows() == rows) {
        const auto& J = Js->Dense();
        MovedAndProjected(J.data(), kept(scratch->hJs, J.Cols()), rows, J.Cols(), s, &posed->fullResidual, soft);
        softMade = true;
    }
    const articulated::JacobianMatrix& q = Jq->value.dJoints;
    const bool bonesMade = q.Rows() == rows;
    if (bonesMade)
        MovedAndProjected(q.data(), kept(scratch->hJq, q.Cols()), rows, q.Cols(), s, &posed->fullResidual, bones);
    // a piece that could not be made (sizes that disagree) is dropped with its offset
    if (!softMade) soft.Reset();
    if (!bonesMade) bones.Reset();
    std::erase_if(coupling->residualMagnitudes,
                  [](const InteractionSnle::Residual& m) { return m.second.Rows() == 0; });
}

}  // namespace


void UpdateDeformableResidualMagnitudes(entt::registry& registry, const CIslandDescendants& descendants,
                                        const AssemblyParams& params) {
    if (params.gradTarget != 0) return;
    // one scratch per thread, grown once
    thread_local std::vector<float> s, w2;
    // the posed terms' Hessian is kept between assemblies, their residual is not
    if (params.assemRes)
        for (entt::entity e : descendants.skinnedActors) PosedMagnitudes(registry, e, params.assemDRes, s, w2);
    if (!params.assemDRes) return;
    for (entt::entity e : descendants.softActors) {
        auto* snle = registry.try_get<CActorSnle>(e);
        if (snle != nullptr && snle->UseReduced()) {
            ReducedOrderMagnitudes(registry, e, params, s, *snle);
            continue;
        }
        const auto* map = registry.try_get<CLocal2GlobalMap>(e);
        const auto* mesh = registry.try_get<CSimplicialMesh>(e);
        const auto* u = registry.try_get<soft::DisplacementSlice<TimeStep::Current>>(e);
        if (snle == nullptr || map == nullptr || mesh == nullptr || mesh->mesh == nullptr || u == nullptr) continue;
        SoftDofScales(*map, mesh->mesh->GetCoordinates(), u->value, registry.try_get<CRestElementExtents>(e), s);
        Spread(s, *snle);
    }
    for (entt::entity e : descendants.shellActors) {
        auto* snle = registry.try_get<CActorSnle>(e);
        const auto* map = registry.try_get<CLocal2GlobalMap>(e);
        const auto* mesh = registry.try_get<CTriangularMesh>(e);
        const auto* u = registry.try_get<shell::DisplacementSlice<TimeStep::Current>>(e);
        if (snle == nullptr || map == nullptr || mesh == nullptr || mesh->mesh == nullptr || u == nullptr) continue;
        NodeScales(*map, mesh->mesh->GetCoordinates(), u->value, true, registry.try_get<CRestElementExtents>(e), s);
        Finish(s, *snle);
    }
    for (entt::entity e : descendants.rodActors) {
        auto* snle = registry.try_get<CActorSnle>(e);
        const auto* pose = registry.try_get<CRodPose<TimeStep::Current>>(e);
        if (snle == nullptr || pose == nullptr) continue;
        RodScales(pose->value.displacements, registry.try_get<CPolylineMesh>(e), s);
        Finish(s, *snle);
    }
}

}  // namespace tavik
