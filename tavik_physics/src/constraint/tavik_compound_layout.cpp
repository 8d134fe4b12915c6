#include <constraint/tavik_compound_layout.h>

#include <articulated/tavik_articulated_creation.h>

#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_scatter.h>
#include <tavik_core/linear_algebra/sparse_matrix.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tavik {

namespace tavik_compound_layout_detail {

// Fills the cache's globalDofs (and localColumns once a static actor leaves columns out) from
// the actors' current offsets.
void CollectGlobalDofs(const entt::registry& reg, const CConstraintInfo& info, CConstraintGlobalSparsityCache& cache) {
    cache.globalDofs.clear();
    cache.localColumns.clear();
    const ecs::PartialRegistryRead<const CArticulatedEntity> links(reg);
    bool skipped = false;
    int column = 0;
    auto keep = [&](int globalDof) {
        cache.globalDofs.push_back(globalDof);
        if (skipped) cache.localColumns.push_back(column);
        ++column;
    };
    for (size_t a = 0; a < info.actors.size(); ++a) {
        const entt::entity e = info.actors[a];
        const entt::entity owner = info.hasMixedLinks ? TryGetParentArticulatedActor(links, e) : entt::null;
        if (owner != entt::null) {
            // the link moves with every articulated DoF of its Jacobian's columns
            const int base = reg.get<CDofOffset>(owner).dofsOffset;
            for (int q : reg.get<CArticulatedRigidJacobian>(e).dofs) keep(base + q);
            continue;
        }
        const std::vector<int>& dofs = info.actorDofs[a];
        if (reg.all_of<TagStaticActor>(e)) {
            // no unknowns: the static body holds the others as the world would
            if (!skipped)
                for (int k = 0; k < column; ++k) cache.localColumns.push_back(k);
            skipped = true;
            column += isize(dofs);
            continue;
        }
        const int base = reg.get<CDofOffset>(e).dofsOffset;
        for (int l : dofs) keep(base + l);
    }
}

// Position of column c among the sorted columns idx[begin, end) of a row: bisection, with a scan
// as the fallback; `absent` when the row lacks it.
inline int FindColumn(const int* idx, int begin, int end, int c, int absent) {
    const int* at = std::lower_bound(idx + begin, idx + end, c);
    if (at != idx + end && *at == c) return int(at - idx);
    const int* found = std::find(idx + begin, idx + end, c);
    return found != idx + end ? int(found - idx) : absent;
}

// A run of consecutive global DoFs of a constraint: first, first + 1, ..., first + count - 1, at
// entries local .. local + count - 1 of its globalDofs (an actor's DoFs usually make one run).
struct Run {
    int first;
    int count;
    int local;
};

// Appends the runs of `globalDofs` to `runs`.
void AppendRuns(const std::vector<int>& globalDofs, std::vector<Run>& runs) {
    const int n = isize(globalDofs);
    for (int k = 0; k < n;) {
        int count = 1;
        while (k + count < n && globalDofs[size_t(k + count)] == globalDofs[size_t(k)] + count) ++count;
        runs.push_back(Run{globalDofs[size_t(k)], count, k});
        k += count;
    }
}

// hessianEntries of one constraint (its runs given): per (r, c) of its DoFs, the value position of
// column c in row r; the columns of a run sit side by side in every row, so one search per run.
void FillHessianEntries(const SparseMatrix<float>& M, const Run* runs, int numRuns,
                        CConstraintGlobalSparsityCache& cache) {
    const int n = isize(cache.globalDofs);
    cache.hessianEntries.resize(size_t(n) * size_t(n));
    const int* idx = M._idx.data();
    const int absent = isize(M._v);
    int* out = cache.hessianEntries.data();
    cache.hessianRunColumns.resize(size_t(numRuns));
    for (int q = 0; q < numRuns; ++q) cache.hessianRunColumns[size_t(q)] = {runs[q].local, runs[q].count};
    cache.hessianRunStarts.resize(size_t(n) * size_t(numRuns));
    bool whole = true;
    for (int i = 0; i < n; ++i) {
        const int r = cache.globalDofs[size_t(i)];
        const int begin = M._ptr[r];
        const int end = M._ptr[r + 1];
        for (int q = 0; q < numRuns; ++q) {
            const Run& run = runs[q];
            const int p = FindColumn(idx, begin, end, run.first, absent);
            int* row = out + i * n + run.local;
            for (int t = 0; t < run.count; ++t) row[t] = p == absent ? absent : p + t;
            cache.hessianRunStarts[size_t(i * numRuns + q)] = p;
            whole = whole && p != absent;
        }
    }
    // an entry without a value position is added one by one, where the entries say
    if (whole) return;
    cache.hessianRunColumns.clear();
    cache.hessianRunStarts.clear();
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
    // the caches stay in place while others are emplaced (paged storage)
    std::vector<CConstraintGlobalSparsityCache*> caches;
    caches.reserve(members.constraints.size());
    int numRows = 0;
    for (entt::entity constraint : members.constraints) {
        CConstraintGlobalSparsityCache& cache = registry.get_or_emplace<CConstraintGlobalSparsityCache>(constraint);
        tavik_compound_layout_detail::CollectGlobalDofs(registry, registry.get<CConstraintInfo>(constraint), cache);
        for (int r : cache.globalDofs) numRows = std::max(numRows, r + 1);
        caches.push_back(&cache);
    }
    // each constraint's DoFs as runs of consecutive indices
    std::vector<tavik_compound_layout_detail::Run> runs;
    std::vector<int> runBegin{0};
    runBegin.reserve(caches.size() + 1);
    size_t bound = 0;
    for (CConstraintGlobalSparsityCache* cache : caches) {
        tavik_compound_layout_detail::AppendRuns(cache->globalDofs, runs);
        runBegin.push_back(isize(runs));
        bound += cache->globalDofs.size() * cache->globalDofs.size();
    }
    // the constraints touching each row (counting sort)
    std::vector<int> rowStart(size_t(numRows) + 1, 0);
    for (CConstraintGlobalSparsityCache* cache : caches)
        for (int r : cache->globalDofs) ++rowStart[size_t(r) + 1];
    for (int r = 0; r < numRows; ++r) rowStart[size_t(r) + 1] += rowStart[size_t(r)];
    std::vector<int> rowConstraints(size_t(rowStart.back()));
    {
        std::vector<int> fill(rowStart.begin(), rowStart.end() - 1);
        for (int k = 0; k < isize(caches); ++k)
            for (int r : caches[size_t(k)]->globalDofs) rowConstraints[size_t(fill[size_t(r)]++)] = k;
    }
    // row r's columns: the union of the runs of the constraints touching it, as sorted merged
    // intervals [first, last)
    DynamicArray<int> ptr(size_t(numRows) + 1);
    DynamicArray<int> idx;
    idx.reserve(bound);
    std::vector<std::pair<int, int>> intervals;
    ptr[0] = 0;
    for (int r = 0; r < numRows; ++r) {
        intervals.clear();
        for (int q = rowStart[size_t(r)]; q < rowStart[size_t(r) + 1]; ++q) {
            const int k = rowConstraints[size_t(q)];
            for (int u = runBegin[size_t(k)]; u < runBegin[size_t(k) + 1]; ++u)
                intervals.emplace_back(runs[size_t(u)].first, runs[size_t(u)].first + runs[size_t(u)].count);
        }
        std::sort(intervals.begin(), intervals.end());
        // the intervals ascend by first: columns below `next` are out already
        int next = 0;
        for (const auto& [first, last] : intervals) {
            for (int c = std::max(first, next); c < last; ++c) idx.emplace_back(c);
            next = std::max(next, last);
        }
        ptr[size_t(r) + 1] = int(idx.size());
    }
    DynamicArray<float> values(idx.size(), GetDefaultAllocator());
    std::fill(values.begin(), values.end(), 0.0f);
    SparseMatrix<float> M(numRows, std::move(ptr), std::move(idx), std::move(values));
    for (int k = 0; k < isize(caches); ++k) {
        const int numRuns = runBegin[size_t(k) + 1] - runBegin[size_t(k)];
        tavik_compound_layout_detail::FillHessianEntries(M, runs.data() + runBegin[size_t(k)], numRuns,
                                                         *caches[size_t(k)]);
    }
    CCompoundConstraintSnle& block = registry.get<CCompoundConstraintSnle>(compound);
    block.dresiduals.clear();
    block.dresiduals.emplace_back(0, 0, OwningMatrixVariant<float>(std::move(M)), std::nullopt);
    if (block.residuals.empty()) block.residuals.emplace_back(0, InteractionSnle::Vector());
    block.residuals.resize(1);
    block.residuals[0].first = 0;
    InteractionSnle::Vector& residual = block.residuals[0].second;
    if (residual.Rows() != numRows) residual.Resize(numRows);
    // zero until the first assembly writes it (a block is never read uninitialized)
    residual.SetZero();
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
