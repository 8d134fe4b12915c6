#include <constraint/tavik_compound_layout.h>

#include <articulated/tavik_articulated_creation.h>

#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_scatter.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tavik {

namespace tavik_compound_layout_detail {

// Fills the cache's globalDofs (and localColumns when a static actor leaves columns out) from
// the actors' current offsets.
void CollectGlobalDofs(const entt::registry& reg, const CConstraintInfo& info, CConstraintGlobalSparsityCache& cache) {
    cache.globalDofs.clear();
    cache.localColumns.clear();
    const ecs::PartialRegistryRead<const CArticulatedEntity> links(reg);
    bool skipped = false;
    int column = 0;
    for (size_t a = 0; a < info.actors.size(); ++a) {
        const entt::entity e = info.actors[a];
        const entt::entity owner = info.hasMixedLinks ? TryGetParentArticulatedActor(links, e) : entt::null;
        if (owner != entt::null) {
            // the link moves with every articulated DoF of its Jacobian's columns
            const int base = reg.get<CDofOffset>(owner).dofsOffset;
            for (int q : reg.get<CArticulatedRigidJacobian>(e).dofs) {
                cache.globalDofs.push_back(base + q);
                cache.localColumns.push_back(column++);
            }
            continue;
        }
        const std::vector<int>& dofs = info.actorDofs[a];
        if (reg.all_of<TagStaticActor>(e)) {
            // no unknowns: the static body holds the others as the world would
            skipped = true;
            column += isize(dofs);
            continue;
        }
        const int base = reg.get<CDofOffset>(e).dofsOffset;
        for (int l : dofs) {
            cache.globalDofs.push_back(base + l);
            cache.localColumns.push_back(column++);
        }
    }
    if (!skipped) cache.localColumns.clear();
}

// Position of column c in row r of the pattern: bisection over the row's sorted columns, a scan
// as the fallback; the value count when absent.
int ValuePosition(const SparseMatrix<float>& M, int r, int c) {
    const int begin = M._ptr[r];
    const int end = M._ptr[r + 1];
    const int* idx = M._idx.data();
    const int* at = std::lower_bound(idx + begin, idx + end, c);
    if (at != idx + end && *at == c) return int(at - idx);
    const int* found = std::find(idx + begin, idx + end, c);
    return found != idx + end ? int(found - idx) : isize(M._v);
}

}  // namespace tavik_compound_layout_detail

void compound::OnGlobalDofsChanged(entt::get_t<TagGlobalDofsChanged, TagCompoundActor>,
                                   ecs::OptionalTag<TagArticulatedActor> isArticulated, entt::registry& registry,
                                   entt::entity entity, const CGroupMembers& members, const CDofOffset& offset,
                                   const CDerivedStateOffset* derivedStateOffset,
                                   const CDiffInputOffset* diffInputOffset) {
    if (isArticulated) {
        // the links' layout of the articulated full-DoF problem, which starts at 0; that problem
        // absorbs the constraints between the links, and its pattern follows them
        articulated::compound::InitFullDofProblem(registry, entity);
        return;
    }
    UpdateDofInfo(registry, entity, members, offset.dofsOffset, offset.posesOffset,
                  derivedStateOffset != nullptr ? derivedStateOffset->offset : 0,
                  diffInputOffset != nullptr ? diffInputOffset->offset : 0);
}

void compound::UpdateDofInfo(entt::registry& registry, entt::entity compound, const CGroupMembers& members,
                             int dofsOffset, int solutionOffset, int derivedStateOffset, int diffInputOffset) {
    int d = dofsOffset, s = solutionOffset, ds = derivedStateOffset, di = diffInputOffset;
    for (entt::entity actor : members.actors) {
        registry.get<CDofOffset>(actor) = CDofOffset{d, s};
        if (CDerivedStateOffset* derived = registry.try_get<CDerivedStateOffset>(actor)) {
            derived->offset = ds;
            ds += registry.get<CActorDerivedStateInfo>(actor).size;
        }
        if (CDiffInputOffset* inputs = registry.try_get<CDiffInputOffset>(actor)) {
            inputs->offset = di;
            di += registry.get<CActorDiffInputInfo>(actor).size;
        }
        const CActorDofInfo& size = registry.get<CActorDofInfo>(actor);
        d += size.dofsSize;
        s += size.posesSize;
    }
    if (members.constraints.empty()) return;
    UpdateConstraintGlobalSparsity(registry, members, compound);
    if (registry.ctx().contains<TagDifferentiableScene>())
        UpdateConstraintGlobalInputSparsity(registry, members, compound);
}

void compound::UpdateConstraintGlobalSparsity(entt::registry& registry, const CGroupMembers& members,
                                              entt::entity compound) {
    TAVIK_ASSERT(registry.all_of<TagCompoundActor>(compound), "Not a compound");
    // the pattern row by row: each constraint's block is dense over its DoFs
    std::vector<std::vector<int>> rows;
    for (entt::entity constraint : members.constraints) {
        CConstraintGlobalSparsityCache& cache = registry.get_or_emplace<CConstraintGlobalSparsityCache>(constraint);
        tavik_compound_layout_detail::CollectGlobalDofs(registry, registry.get<CConstraintInfo>(constraint), cache);
        for (int r : cache.globalDofs) {
            if (r >= isize(rows)) rows.resize(size_t(r) + 1);
            rows[size_t(r)].insert(rows[size_t(r)].end(), cache.globalDofs.begin(), cache.globalDofs.end());
        }
    }
    const int numRows = isize(rows);
    SparseMatrix<float> M(numRows, MakeSparsityGraph(std::move(rows), std::nullopt));
    for (entt::entity constraint : members.constraints) {
        CConstraintGlobalSparsityCache& cache = registry.get<CConstraintGlobalSparsityCache>(constraint);
        const size_t n = cache.globalDofs.size();
        cache.hessianEntries.clear();
        cache.hessianEntries.reserve(n * n);
        for (int r : cache.globalDofs)
            for (int c : cache.globalDofs)
                cache.hessianEntries.push_back(tavik_compound_layout_detail::ValuePosition(M, r, c));
    }
    CCompoundConstraintSnle& block = registry.get<CCompoundConstraintSnle>(compound);
    block.dresiduals.clear();
    block.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(std::move(M)), std::nullopt);
    if (block.residuals.empty()) block.residuals.emplace_back(0, InteractionSnle::Vector());
    block.residuals.resize(1);
    block.residuals[0].first = 0;
    if (block.residuals[0].second.Rows() != numRows) block.residuals[0].second.Resize(numRows);
}

void compound::UpdateConstraintGlobalInputSparsity(entt::registry& registry, const CGroupMembers& members,
                                                   entt::entity compound) {
    TAVIK_ASSERT(registry.all_of<TagCompoundActor>(compound), "Not a compound");
    for (entt::entity constraint : members.constraints) {
        CConstraintGlobalInputSparsityCache* cache = registry.try_get<CConstraintGlobalInputSparsityCache>(constraint);
        if (cache == nullptr) continue;
        const CConstraintInfo& info = registry.get<CConstraintInfo>(constraint);
        cache->globalInputs.clear();
        for (size_t a = 0; a < info.actors.size(); ++a) {
            // a static actor has no differentiable inputs in the island
            const CDiffInputOffset* inputs = registry.try_get<CDiffInputOffset>(info.actors[a]);
            if (inputs == nullptr) continue;
            for (int t : info.actorTargets[a]) cache->globalInputs.push_back(inputs->offset + t);
        }
    }
}

}  // namespace tavik
