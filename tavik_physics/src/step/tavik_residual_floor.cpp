#include <step/tavik_residual_floor.h>

#include <rod/tavik_rod_assembly.h>
#include <shell/tavik_shell_assembly.h>
#include <soft/tavik_soft_assembly.h>
#include <world/tavik_discretization_components.h>

#include <tavik_core/solvers/residual_rounding.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavik {

namespace {

float MaxAbs(const NdArray<float, 3>& v) { return std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])}); }

// s[d] = the largest extent (largest coordinate difference) of the elements around DoF d's node,
// `per` DoFs a node, rest positions X.
void ElementLengths(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, int per, std::vector<float>& s) {
    for (int e = 0; e < map.GetNumElements(); ++e) {
        const Span<const int> dofs = map.GetGlobalIndices(e);
        float extent = 0;
        for (size_t a = 0; a < dofs.size(); a += size_t(per)) {
            if (dofs[a] < 0) continue;
            const NdArray<float, 3>& p = X[size_t(dofs[a] / per)];
            for (size_t b = a + size_t(per); b < dofs.size(); b += size_t(per)) {
                if (dofs[b] < 0) continue;
                const NdArray<float, 3>& q = X[size_t(dofs[b] / per)];
                extent = std::max(extent, MaxAbs({p[0] - q[0], p[1] - q[1], p[2] - q[2]}));
            }
        }
        for (int d : dofs)
            if (d >= 0 && size_t(d) < s.size()) s[size_t(d)] = std::max(s[size_t(d)], extent);
    }
}

// the scales of a soft body (its elements read the displacements u) or of a shell (node positions X + u)
template <typename Vector>
void NodeScales(const CLocal2GlobalMap& map, Span<const NdArray<float, 3>> X, const Vector& u, bool positions,
                std::vector<float>& s) {
    s.assign(size_t(u.Rows()), 0.0f);
    // a position's rounding is its own; the deformation gradient rounds at 1 across an element
    if (!positions) ElementLengths(map, X, 3, s);
    for (int node = 0; 3 * node + 2 < u.Rows(); ++node)
        for (int c = 0; c < 3; ++c) {
            const float d = u(3 * node + c);
            const float read = positions && size_t(node) < X.size() ? X[size_t(node)][size_t(c)] + d : d;
            s[size_t(3 * node + c)] += std::abs(read);
        }
}

// four DoFs a node: the displacement's three (the elements add them to their rest edges), then the
// twist of the element after it (over a radian: its frames are unit vectors)
void RodScales(const VectorXf& u, std::vector<float>& s) {
    s.assign(size_t(u.Rows()), 0.0f);
    for (int node = 0; 4 * node + 3 < u.Rows(); ++node) {
        for (int c = 0; c < 3; ++c) s[size_t(4 * node + c)] = std::abs(u(4 * node + c));
        s[size_t(4 * node + 3)] = 1 + std::abs(u(4 * node + 3));
    }
}

// The stop test's floor is two units of rounding times the magnitudes: each coordinate moved by one
// unit of its rounding (half the scale), a few times what rounding to nearest leaves in it.
constexpr float kStateRounding = 0.5f;

void Finish(std::vector<float>& s, CActorSnle& snle) {
    for (float& v : s) v *= kStateRounding;
    if (int64_t(s.size()) < NumRows(snle.fullDResidual)) {
        snle.fullResidualMagnitude.Reset();
        return;
    }
    RoundingSpreadRows(snle.fullDResidual, Span<const float>(s.data(), s.size()), snle.fullResidualMagnitude);
}

}  // namespace

void UpdateDeformableResidualMagnitudes(entt::registry& registry, const CIslandDescendants& descendants,
                                        const AssemblyParams& params) {
    if (!params.assemDRes || params.gradTarget != 0) return;
    // one scratch per thread, grown once
    thread_local std::vector<float> s;
    for (entt::entity e : descendants.softActors) {
        auto* snle = registry.try_get<CActorSnle>(e);
        const auto* map = registry.try_get<CLocal2GlobalMap>(e);
        const auto* mesh = registry.try_get<CSimplicialMesh>(e);
        const auto* u = registry.try_get<soft::DisplacementSlice<TimeStep::Current>>(e);
        if (snle == nullptr || snle->UseReduced() || map == nullptr || mesh == nullptr || mesh->mesh == nullptr ||
            u == nullptr)
            continue;
        NodeScales(*map, mesh->mesh->GetCoordinates(), u->value, false, s);
        Finish(s, *snle);
    }
    for (entt::entity e : descendants.shellActors) {
        auto* snle = registry.try_get<CActorSnle>(e);
        const auto* map = registry.try_get<CLocal2GlobalMap>(e);
        const auto* mesh = registry.try_get<CTriangularMesh>(e);
        const auto* u = registry.try_get<shell::DisplacementSlice<TimeStep::Current>>(e);
        if (snle == nullptr || map == nullptr || mesh == nullptr || mesh->mesh == nullptr || u == nullptr) continue;
        NodeScales(*map, mesh->mesh->GetCoordinates(), u->value, true, s);
        Finish(s, *snle);
    }
    for (entt::entity e : descendants.rodActors) {
        auto* snle = registry.try_get<CActorSnle>(e);
        const auto* pose = registry.try_get<CRodPose<TimeStep::Current>>(e);
        if (snle == nullptr || pose == nullptr) continue;
        RodScales(pose->value.displacements, s);
        Finish(s, *snle);
    }
}

}  // namespace tavik
